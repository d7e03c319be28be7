#include "Platform/ContentFilter/FlowTracker.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace halvora::platform;
using namespace std::chrono_literals;
using Kind = FlowTracker::Admission::Kind;
using Verdict = FlowTracker::Verdict;

namespace {

FlowKey key(std::uint16_t port, FlowKey::Protocol protocol = FlowKey::Protocol::Tcp)
{
    FlowKey k;
    k.family = AF_INET;
    k.protocol = protocol;
    k.source = { 10, 200, 1, 1 };
    k.destination = { 10, 200, 1, 2 };
    k.sourcePort = port;
    k.destinationPort = 443;
    return k;
}

} // namespace

TEST(FlowTrackerTest, LaterPacketsOfAFlowBeingJudgedWaitAndShareItsVerdict)
{
    FlowTracker tracker;
    const auto t0 = FlowTracker::Clock::now();
    EXPECT_EQ(tracker.admit(key(1), 10, t0).kind, Kind::Judge);
    EXPECT_EQ(tracker.admit(key(1), 11, t0).kind, Kind::Wait); // a second segment, a retransmission
    EXPECT_EQ(tracker.admit(key(2), 12, t0).kind, Kind::Judge); // another connection
    EXPECT_EQ(tracker.decide(key(1), Verdict::Block, t0), (std::vector<std::uint32_t> { 10, 11 }));
    EXPECT_TRUE(tracker.decide(key(1), Verdict::Allow, t0).empty()); // decided once only

    // A packet that was on its way when the mark was set gets the same verdict, unjudged.
    const auto straggler = tracker.admit(key(1), 13, t0 + 100ms);
    EXPECT_EQ(straggler.kind, Kind::Decided);
    EXPECT_EQ(straggler.verdict, Verdict::Block);
    EXPECT_EQ(tracker.judging(), 1u);
    EXPECT_EQ(tracker.takeAllWaiting(), (std::vector<std::uint32_t> { 12 }));
    EXPECT_EQ(tracker.judging(), 0u);
}

// A hello's first segments go on before the verdict: the flow is judged with no packet waiting,
// and its verdict is still remembered for the packets that come later.
TEST(FlowTrackerTest, ReleasedPacketsMissTheVerdictWhichIsStillRemembered)
{
    FlowTracker tracker({ 2s, 30s, 10 });
    const auto t0 = FlowTracker::Clock::now();
    EXPECT_EQ(tracker.admit(key(1), 10, t0).kind, Kind::Judge);
    tracker.release(key(1), 10);
    EXPECT_TRUE(tracker.isJudging(key(1)));
    EXPECT_FALSE(tracker.isJudging(key(2)));
    EXPECT_TRUE(tracker.decide(key(1), Verdict::Allow, t0).empty());
    EXPECT_FALSE(tracker.isJudging(key(1)));
    // Only the next packet carries it into the connection, however late the client sends it.
    tracker.expire(t0 + 10s);
    const auto next = tracker.admit(key(1), 11, t0 + 10s);
    EXPECT_EQ(next.kind, Kind::Decided);
    EXPECT_EQ(next.verdict, Verdict::Allow);
}

TEST(FlowTrackerTest, BlockedFlowsAreRememberedLongerThanAllowedOnesAndMemoryIsBounded)
{
    FlowTracker tracker({ 2s, 30s, 3 });
    const auto t0 = FlowTracker::Clock::now();
    for (std::uint16_t port : { 1, 2 }) {
        tracker.admit(key(port, FlowKey::Protocol::Udp), port, t0);
    }
    tracker.decide(key(1, FlowKey::Protocol::Udp), Verdict::Allow, t0);
    tracker.decide(key(2, FlowKey::Protocol::Udp), Verdict::Block, t0);

    tracker.expire(t0 + 3s);
    EXPECT_EQ(tracker.remembered(), 1u);
    EXPECT_EQ(tracker.admit(key(1, FlowKey::Protocol::Udp), 3, t0 + 3s).kind, Kind::Judge); // allowed: forgotten
    const auto retry = tracker.admit(key(2, FlowKey::Protocol::Udp), 4, t0 + 20s); // a DNS retry
    EXPECT_EQ(retry.kind, Kind::Decided);
    EXPECT_EQ(retry.verdict, Verdict::Block);
    EXPECT_EQ(tracker.admit(key(2, FlowKey::Protocol::Udp), 5, t0 + 31s).kind, Kind::Judge);

    FlowTracker small({ 2s, 30s, 3 });
    for (std::uint16_t port = 10; port < 20; ++port) {
        small.admit(key(port), port, t0);
        small.decide(key(port), Verdict::Block, t0 + std::chrono::milliseconds(port));
    }
    EXPECT_EQ(small.remembered(), 3u);
    EXPECT_EQ(small.admit(key(19), 1, t0 + 1s).kind, Kind::Decided); // the newest are kept
    EXPECT_EQ(small.admit(key(10), 2, t0 + 1s).kind, Kind::Judge);
}
