#pragma once
// What one kernel queue knows of its connections between queueing and verdict: the connections
// being judged, with the packets that wait for the same verdict (segments of one write,
// retransmissions, repeated datagrams), and the verdicts given lately, for packets that were
// already queued when the connection got its mark. Owned by the queue's thread.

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

    // How long a verdict is remembered for packets still in flight when it was given.
    explicit FlowTracker(Clock::duration remember = std::chrono::seconds(2));

    // A queued packet with payload: the first of its connection is judged, later ones wait for
    // that verdict or get the one given lately.
    Admission admit(const FlowKey& key, std::uint32_t packetId, Clock::time_point now);
    // The verdict for a connection being judged; returns every packet that waited for it, the
    // first one included. Nothing when the connection was not being judged.
    std::vector<std::uint32_t> decide(const FlowKey& key, Verdict verdict, Clock::time_point now);
    // Forgets verdicts older than the remembering time.
    void expire(Clock::time_point now);
    // Every waiting packet, forgetting all connections (the queue is closing).
    std::vector<std::uint32_t> takeAllWaiting();

    std::size_t judging() const { return m_judging.size(); }
    std::size_t remembered() const { return m_decided.size(); }

private:
    struct Decided {
        Verdict verdict;
        Clock::time_point at;
    };
    Clock::duration m_remember;
    std::unordered_map<FlowKey, std::vector<std::uint32_t>, FlowKeyHash> m_judging;
    std::unordered_map<FlowKey, Decided, FlowKeyHash> m_decided;
    std::deque<std::pair<Clock::time_point, FlowKey>> m_decidedOrder; // oldest first, for expiry
};

} // namespace halvora::platform
