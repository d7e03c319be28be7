#pragma once
// What one kernel queue knows of its connections between queueing and verdict: the connections
// being judged, with the packets that wait for the same verdict (segments of one write,
// retransmissions, repeated datagrams), and the verdicts given lately. One per queue; its owner
// serialises the calls (the queue's mutex).
//
// A verdict belongs to one connection, never to the next one on the same addresses and ports (a
// client that binds its source port, a port used again). A TCP connection is told apart by where
// its bytes lie in the sequence space: the kernel starts each new connection's numbers from a
// clock that runs ahead 1 every 64 ns, so a new connection's bytes lie past the stretch an earlier
// one on the same addresses and ports was seen to send, unless it began within a millisecond or
// so of that one. The tracker keeps each connection's stretch and answers only the packets that
// fall in it (with some slack for packets that passed without reaching the queue).
//
// TCP verdicts are remembered because not every later packet of the connection meets its mark:
// packets already queued when the mark was set, and, for a verdict that no packet waited for (a
// hello judged at the end of its wait), the connection's next packet, which carries it into the
// connection. Allowed connections are remembered briefly, blocked ones longer. UDP verdicts are
// not remembered: a datagram that reaches the queue after its flow was decided comes with a
// connection-tracking entry of its own (the kernel drops a refused datagram's entry with it) and
// is judged on its own bytes; datagrams queued while their flow is being judged share its verdict.

#include "Platform/ContentFilter/FlowKey.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

namespace halvora::platform {

class FlowTracker {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { Allow, Block };

    // One connection: its addresses and ports, and a number that tells it from the others on them.
    struct Connection {
        FlowKey key;
        std::uint64_t serial = 0;
        bool operator==(const Connection&) const = default;
    };
    struct ConnectionHash {
        std::size_t operator()(const Connection& connection) const noexcept
        {
            return FlowKeyHash()(connection.key) ^ static_cast<std::size_t>(connection.serial * 0x9e3779b97f4a7c15ull);
        }
    };

    struct Admission {
        enum class Kind { Judge, Wait, Decided };
        Kind kind = Kind::Judge;
        Verdict verdict = Verdict::Allow; // for Decided
        Connection connection; // for Judge and Wait: the connection being judged
    };

    struct Limits {
        Clock::duration rememberAllowed = std::chrono::seconds(2);
        Clock::duration rememberBlocked = std::chrono::seconds(30);
        std::size_t maxRemembered = 65536; // beyond it the oldest verdicts are forgotten first
    };

    FlowTracker();
    explicit FlowTracker(Limits limits);

    // A queued packet with payload, whose first byte has the TCP sequence number `sequence` and
    // which carries `length` bytes (both unused for UDP): the first packet of a connection is
    // judged, later ones wait for that verdict or get the one remembered.
    Admission admit(
        const FlowKey& key, std::uint32_t sequence, std::size_t length, std::uint32_t packetId, Clock::time_point now);
    // The verdict for a connection being judged; returns every packet that waited for it, the
    // first one included. Nothing when the connection was not being judged. A verdict no packet
    // waited for (a hello judged at the end of its wait) is remembered as long as a block: only
    // the connection's next packet carries it into the connection.
    std::vector<std::uint32_t> decide(const Connection& connection, Verdict verdict, Clock::time_point now);
    // A packet of a connection being judged that was let through on its own (a segment of a
    // ClientHello still being gathered): the verdict no longer goes to it.
    void release(const Connection& connection, std::uint32_t packetId);
    // Whether the connection is being judged (with or without packets waiting).
    bool isJudging(const Connection& connection) const;
    // Forgets verdicts older than their remembering time.
    void expire(Clock::time_point now);
    // Every waiting packet, forgetting all connections being judged (the queue is closing).
    std::vector<std::uint32_t> takeAllWaiting();

    std::size_t judging() const { return m_judging; }
    std::size_t remembered() const { return m_remembered; }

private:
    struct Entry {
        std::uint64_t serial = 0;
        std::uint32_t start = 0; // TCP: the sequence number of the first byte seen
        std::uint64_t reach = 0; // TCP: bytes from start to the furthest one seen
        bool judging = true;
        std::vector<std::uint32_t> waiting; // while judging
        Verdict verdict = Verdict::Allow; // once decided
        Clock::time_point at;
        Clock::duration keep {};
    };
    struct Remembered {
        Clock::time_point at;
        FlowKey key;
        std::uint64_t serial;
    };
    using Order = std::deque<Remembered>; // oldest first

    static bool holds(const FlowKey& key, const Entry& entry, std::uint32_t sequence);
    Entry* find(const Connection& connection);
    void erase(const FlowKey& key, std::uint64_t serial);
    void forgetFront(Order& order);

    Limits m_limits;
    std::unordered_map<FlowKey, std::vector<Entry>, FlowKeyHash> m_flows; // a key's connections, oldest first
    std::uint64_t m_nextSerial = 1;
    std::size_t m_judging = 0;
    std::size_t m_remembered = 0;
    Order m_allowedOrder;
    Order m_blockedOrder;
};

} // namespace halvora::platform
