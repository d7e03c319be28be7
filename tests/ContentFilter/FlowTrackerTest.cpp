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

// Where a connection's first payload byte lies, and where the next connection's on the same
// addresses and ports lies when it starts 0.2 s later (its numbers run 1 ahead every 64 ns).
constexpr std::uint32_t firstByte = 0xfffff000u; // the numbers wrap within the connection
constexpr std::uint32_t nextConnection = firstByte + 3'125'000u;

} // namespace

TEST(FlowTrackerTest, LaterPacketsOfAConnectionBeingJudgedWaitAndShareItsVerdict)
{
    FlowTracker tracker;
    const auto t0 = FlowTracker::Clock::now();
    const auto first = tracker.admit(key(1), firstByte, 1448, 10, t0);
    EXPECT_EQ(first.kind, Kind::Judge);
    const auto second = tracker.admit(key(1), firstByte + 1448, 1448, 11, t0); // the next segment
    EXPECT_EQ(second.kind, Kind::Wait);
    EXPECT_EQ(second.connection, first.connection);
    EXPECT_EQ(tracker.admit(key(1), firstByte, 1448, 12, t0).kind, Kind::Wait); // a retransmission
    EXPECT_EQ(tracker.admit(key(2), firstByte, 100, 13, t0).kind, Kind::Judge); // another connection
    EXPECT_EQ(tracker.decide(first.connection, Verdict::Block, t0), (std::vector<std::uint32_t> { 10, 11, 12 }));
    EXPECT_TRUE(tracker.decide(first.connection, Verdict::Allow, t0).empty()); // decided once only

    // A packet that was on its way when the mark was set gets the same verdict, unjudged.
    const auto straggler = tracker.admit(key(1), firstByte + 2896, 1448, 14, t0 + 100ms);
    EXPECT_EQ(straggler.kind, Kind::Decided);
    EXPECT_EQ(straggler.verdict, Verdict::Block);
    EXPECT_EQ(tracker.judging(), 1u);
    EXPECT_EQ(tracker.takeAllWaiting(), (std::vector<std::uint32_t> { 13 }));
    EXPECT_EQ(tracker.judging(), 0u);
}

// A hello's first segments go on before the verdict: the connection is judged with no packet
// waiting, and its verdict is still remembered for the packet that comes next.
TEST(FlowTrackerTest, ReleasedPacketsMissTheVerdictWhichIsStillRemembered)
{
    FlowTracker tracker({ 2s, 30s, 10 });
    const auto t0 = FlowTracker::Clock::now();
    const auto first = tracker.admit(key(1), firstByte, 1448, 10, t0);
    EXPECT_EQ(first.kind, Kind::Judge);
    tracker.release(first.connection, 10);
    EXPECT_TRUE(tracker.isJudging(first.connection));
    EXPECT_FALSE(tracker.isJudging({ key(2), first.connection.serial }));
    EXPECT_TRUE(tracker.decide(first.connection, Verdict::Allow, t0).empty());
    EXPECT_FALSE(tracker.isJudging(first.connection));
    // Only the next packet carries it into the connection, however late the client sends it.
    tracker.expire(t0 + 10s);
    const auto next = tracker.admit(key(1), firstByte + 1448, 500, 11, t0 + 10s);
    EXPECT_EQ(next.kind, Kind::Decided);
    EXPECT_EQ(next.verdict, Verdict::Allow);
}

// A client that binds its source port, or a port used again: whatever became of the connection
// before on the same addresses and ports, the new one is judged on its own, and a verdict goes
// only to the connection it was given for.
TEST(FlowTrackerTest, ANewConnectionOnTheSameAddressesAndPortsIsJudgedAfresh)
{
    struct Case {
        const char* what;
        bool decided;
        Verdict verdict;
        bool packetWaited;
    };
    const std::vector<Case> cases {
        { "the one before still being judged", false, Verdict::Allow, true },
        { "the one before allowed", true, Verdict::Allow, true },
        { "the one before blocked", true, Verdict::Block, true },
        { "the one before judged at the end of its hello's wait", true, Verdict::Allow, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlowTracker tracker;
        const auto t0 = FlowTracker::Clock::now();
        const auto old = tracker.admit(key(1), firstByte, 1448, 1, t0);
        if (!c.packetWaited) {
            tracker.release(old.connection, 1);
        }
        if (c.decided) {
            tracker.decide(old.connection, c.verdict, t0);
        }
        // The old connection's own late packet, after a segment of 3 bytes the rules never queue.
        const auto late = tracker.admit(key(1), firstByte + 1451, 100, 2, t0 + 50ms);
        EXPECT_EQ(late.kind, c.decided ? Kind::Decided : Kind::Wait);
        EXPECT_EQ(late.verdict, c.decided ? c.verdict : Verdict::Allow);

        const auto fresh = tracker.admit(key(1), nextConnection, 1448, 3, t0 + 200ms);
        EXPECT_EQ(fresh.kind, Kind::Judge);
        EXPECT_NE(fresh.connection, old.connection);
        EXPECT_EQ(tracker.admit(key(1), nextConnection + 1448, 300, 4, t0 + 200ms).connection, fresh.connection);
        if (!c.decided) {
            EXPECT_EQ(
                tracker.decide(old.connection, Verdict::Block, t0 + 300ms), (std::vector<std::uint32_t> { 1, 2 }));
        }
        EXPECT_EQ(tracker.decide(fresh.connection, Verdict::Allow, t0 + 300ms), (std::vector<std::uint32_t> { 3, 4 }));
        const auto after = tracker.admit(key(1), nextConnection + 1748, 100, 5, t0 + 400ms);
        EXPECT_EQ(after.kind, Kind::Decided);
        EXPECT_EQ(after.verdict, Verdict::Allow);
    }
}

// A datagram that reaches the queue after its flow was decided comes with a connection-tracking
// entry of its own (the kernel drops a refused datagram's entry with it): a client on a fixed port
// has each query judged. Datagrams queued while the flow is being judged share its verdict.
TEST(FlowTrackerTest, UdpVerdictsAreNotCarriedToLaterDatagrams)
{
    FlowTracker tracker;
    const auto t0 = FlowTracker::Clock::now();
    const auto udp = key(53, FlowKey::Protocol::Udp);
    const auto query = tracker.admit(udp, 0, 40, 1, t0);
    EXPECT_EQ(query.kind, Kind::Judge);
    EXPECT_EQ(tracker.admit(udp, 0, 40, 2, t0 + 1s).kind, Kind::Wait); // a retry meanwhile
    EXPECT_EQ(tracker.decide(query.connection, Verdict::Block, t0 + 2s), (std::vector<std::uint32_t> { 1, 2 }));
    const auto next = tracker.admit(udp, 0, 40, 3, t0 + 2s);
    EXPECT_EQ(next.kind, Kind::Judge);
    EXPECT_TRUE(tracker.decide(next.connection, Verdict::Allow, t0 + 2s).size() == 1);
    EXPECT_EQ(tracker.admit(udp, 0, 40, 4, t0 + 2s).kind, Kind::Judge);
    EXPECT_EQ(tracker.remembered(), 0u);
}

TEST(FlowTrackerTest, BlockedConnectionsAreRememberedLongerThanAllowedOnesAndMemoryIsBounded)
{
    FlowTracker tracker({ 2s, 30s, 3 });
    const auto t0 = FlowTracker::Clock::now();
    const auto allowed = tracker.admit(key(1), firstByte, 100, 1, t0);
    const auto blocked = tracker.admit(key(2), firstByte, 100, 2, t0);
    tracker.decide(allowed.connection, Verdict::Allow, t0);
    tracker.decide(blocked.connection, Verdict::Block, t0);

    tracker.expire(t0 + 3s);
    EXPECT_EQ(tracker.remembered(), 1u);
    EXPECT_EQ(tracker.admit(key(1), firstByte + 100, 100, 3, t0 + 3s).kind, Kind::Judge); // allowed: forgotten
    const auto retransmission = tracker.admit(key(2), firstByte, 100, 4, t0 + 20s);
    EXPECT_EQ(retransmission.kind, Kind::Decided);
    EXPECT_EQ(retransmission.verdict, Verdict::Block);
    EXPECT_EQ(tracker.admit(key(2), firstByte, 100, 5, t0 + 31s).kind, Kind::Judge);

    FlowTracker small({ 2s, 30s, 3 });
    for (std::uint16_t port = 10; port < 20; ++port) {
        const auto admitted = small.admit(key(port), firstByte, 100, port, t0);
        small.decide(admitted.connection, Verdict::Block, t0 + std::chrono::milliseconds(port));
    }
    EXPECT_EQ(small.remembered(), 3u);
    EXPECT_EQ(small.admit(key(19), firstByte, 100, 1, t0 + 1s).kind, Kind::Decided); // the newest are kept
    EXPECT_EQ(small.admit(key(10), firstByte, 100, 2, t0 + 1s).kind, Kind::Judge);
}
