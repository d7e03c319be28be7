#pragma once
// What one kernel queue knows of its connections between queueing and verdict: the connections
// being judged, with the packets that wait for the same verdict (segments of one write,
// retransmissions, repeated datagrams), and the verdicts given lately. One per queue; its owner
// serialises the calls (the queue's mutex).
//
// Verdicts are remembered because not every later packet meets its connection's mark: packets
// already queued when the mark was set, and the datagrams of a blocked UDP flow, whose connection
// entry the kernel drops together with the refused first datagram, so that each retry starts a new
// one. Allowed flows are remembered briefly; blocked ones as long as a UDP flow lives unanswered.

#include "Platform/ContentFilter/FlowKey.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace halvora::platform {

class FlowTracker {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { Allow, Block };

    struct Admission {
        enum class Kind { Judge, Wait, Decided };
        Kind kind = Kind::Judge;
        Verdict verdict = Verdict::Allow; // for Decided
    };

    struct Limits {
        Clock::duration rememberAllowed = std::chrono::seconds(2);
        Clock::duration rememberBlocked = std::chrono::seconds(30);
        std::size_t maxRemembered = 65536; // beyond it the oldest verdicts are forgotten first
    };

    FlowTracker();
    explicit FlowTracker(Limits limits);

    // A queued packet with payload: the first of its connection is judged, later ones wait for
    // that verdict or get the one remembered.
    Admission admit(const FlowKey& key, std::uint32_t packetId, Clock::time_point now);
    // The verdict for a connection being judged; returns every packet that waited for it, the
    // first one included. Nothing when the connection was not being judged. A verdict no packet
    // waited for (a hello judged at the end of its wait) is remembered as long as a block: only
    // the connection's next packet carries it into the connection.
    std::vector<std::uint32_t> decide(const FlowKey& key, Verdict verdict, Clock::time_point now);
    // A packet of a connection being judged that was let through on its own (a segment of a
    // ClientHello still being gathered): the verdict no longer goes to it.
    void release(const FlowKey& key, std::uint32_t packetId);
    // Whether the connection is being judged (with or without packets waiting).
    bool isJudging(const FlowKey& key) const { return m_judging.contains(key); }
    // Forgets verdicts older than their remembering time.
    void expire(Clock::time_point now);
    // Every waiting packet, forgetting all connections being judged (the queue is closing).
    std::vector<std::uint32_t> takeAllWaiting();

    std::size_t judging() const { return m_judging.size(); }
    std::size_t remembered() const { return m_decided.size(); }

private:
    struct Decided {
        Verdict verdict;
        Clock::time_point at;
        Clock::duration keep;
    };
    using Order = std::deque<std::pair<Clock::time_point, FlowKey>>; // oldest first

    void forgetFront(Order& order);

    Limits m_limits;
    std::unordered_map<FlowKey, std::vector<std::uint32_t>, FlowKeyHash> m_judging;
    std::unordered_map<FlowKey, Decided, FlowKeyHash> m_decided;
    Order m_allowedOrder;
    Order m_blockedOrder;
};

} // namespace halvora::platform
