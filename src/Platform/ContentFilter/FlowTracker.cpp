#include "Platform/ContentFilter/FlowTracker.h"

#include <algorithm>
#include <vector>

namespace halvora::platform {
namespace {

// How far outside the stretch of a connection's bytes seen so far a packet may start and still
// belong to it: packets the kernel let pass while a queue was full, or that came after the verdict
// with their connection's mark, leave gaps; retransmissions may reach back before the first byte
// seen when its first bytes were such a packet.
constexpr std::int64_t slack = 16384;

} // namespace

FlowTracker::FlowTracker()
    : FlowTracker(Limits())
{
}

FlowTracker::FlowTracker(Limits limits)
    : m_limits(limits)
{
}

bool FlowTracker::holds(const FlowKey& key, const Entry& entry, std::uint32_t sequence)
{
    if (key.protocol != FlowKey::Protocol::Tcp) {
        return true;
    }
    // Sequence numbers wrap: the distance from the start, read as signed.
    const auto distance = static_cast<std::int64_t>(static_cast<std::int32_t>(sequence - entry.start));
    return distance >= -slack && distance <= static_cast<std::int64_t>(entry.reach) + slack;
}

FlowTracker::Admission FlowTracker::admit(
    const FlowKey& key, std::uint32_t sequence, std::size_t length, std::uint32_t packetId, Clock::time_point now)
{
    auto& entries = m_flows[key];
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (!holds(key, *entry, sequence)) {
            continue;
        }
        if (!entry->judging && now - entry->at >= entry->keep) {
            break; // forgotten: this packet is judged as a connection of its own
        }
        const auto distance = static_cast<std::int32_t>(sequence - entry->start);
        if (key.protocol == FlowKey::Protocol::Tcp && distance >= 0) {
            entry->reach = std::max<std::uint64_t>(entry->reach, static_cast<std::uint64_t>(distance) + length);
        }
        if (entry->judging) {
            entry->waiting.push_back(packetId);
            return { Admission::Kind::Wait, Verdict::Allow, { key, entry->serial } };
        }
        return { Admission::Kind::Decided, entry->verdict, {} };
    }
    // A new connection. The kernel lets one begin on these addresses and ports only once the one
    // before has ended, so what is remembered of earlier ones is of no more use.
    const auto decided
        = std::remove_if(entries.begin(), entries.end(), [](const Entry& entry) { return !entry.judging; });
    m_remembered -= static_cast<std::size_t>(entries.end() - decided);
    entries.erase(decided, entries.end());
    Entry entry;
    entry.serial = m_nextSerial++;
    entry.start = sequence;
    entry.reach = length;
    entry.waiting.push_back(packetId);
    entries.push_back(std::move(entry));
    ++m_judging;
    return { Admission::Kind::Judge, Verdict::Allow, { key, entries.back().serial } };
}

FlowTracker::Entry* FlowTracker::find(const Connection& connection)
{
    const auto found = m_flows.find(connection.key);
    if (found == m_flows.end()) {
        return nullptr;
    }
    const auto entry = std::find_if(found->second.begin(), found->second.end(),
        [&](const Entry& candidate) { return candidate.serial == connection.serial; });
    return entry == found->second.end() ? nullptr : &*entry;
}

bool FlowTracker::isJudging(const Connection& connection) const
{
    const auto found = m_flows.find(connection.key);
    return found != m_flows.end() && std::any_of(found->second.begin(), found->second.end(), [&](const Entry& entry) {
        return entry.serial == connection.serial && entry.judging;
    });
}

void FlowTracker::erase(const FlowKey& key, std::uint64_t serial)
{
    const auto found = m_flows.find(key);
    if (found == m_flows.end()) {
        return;
    }
    std::erase_if(found->second, [&](const Entry& entry) { return entry.serial == serial; });
    if (found->second.empty()) {
        m_flows.erase(found);
    }
}

std::vector<std::uint32_t> FlowTracker::decide(const Connection& connection, Verdict verdict, Clock::time_point now)
{
    Entry* entry = find(connection);
    if (entry == nullptr || !entry->judging) {
        return {};
    }
    auto waiting = std::move(entry->waiting);
    entry->waiting.clear();
    entry->judging = false;
    --m_judging;
    if (connection.key.protocol != FlowKey::Protocol::Tcp) {
        erase(connection.key, connection.serial);
        return waiting;
    }
    const bool longer = verdict == Verdict::Block || waiting.empty();
    entry->verdict = verdict;
    entry->at = now;
    entry->keep = longer ? m_limits.rememberBlocked : m_limits.rememberAllowed;
    ++m_remembered;
    (longer ? m_blockedOrder : m_allowedOrder).push_back({ now, connection.key, connection.serial });
    while (m_remembered > m_limits.maxRemembered && !(m_allowedOrder.empty() && m_blockedOrder.empty())) {
        const bool allowedOlder = !m_allowedOrder.empty()
            && (m_blockedOrder.empty() || m_allowedOrder.front().at <= m_blockedOrder.front().at);
        forgetFront(allowedOlder ? m_allowedOrder : m_blockedOrder);
    }
    return waiting;
}

void FlowTracker::release(const Connection& connection, std::uint32_t packetId)
{
    if (Entry* entry = find(connection); entry != nullptr) {
        std::erase(entry->waiting, packetId);
    }
}

void FlowTracker::forgetFront(Order& order)
{
    const auto& front = order.front();
    // A connection already forgotten (replaced by a newer one on its addresses and ports) is skipped.
    if (const Entry* entry = find({ front.key, front.serial }); entry != nullptr && !entry->judging) {
        erase(front.key, front.serial);
        --m_remembered;
    }
    order.pop_front();
}

void FlowTracker::expire(Clock::time_point now)
{
    while (!m_allowedOrder.empty() && now - m_allowedOrder.front().at >= m_limits.rememberAllowed) {
        forgetFront(m_allowedOrder);
    }
    while (!m_blockedOrder.empty() && now - m_blockedOrder.front().at >= m_limits.rememberBlocked) {
        forgetFront(m_blockedOrder);
    }
}

std::vector<std::uint32_t> FlowTracker::takeAllWaiting()
{
    std::vector<std::uint32_t> all;
    for (auto flow = m_flows.begin(); flow != m_flows.end();) {
        auto& entries = flow->second;
        for (const auto& entry : entries) {
            if (entry.judging) {
                all.insert(all.end(), entry.waiting.begin(), entry.waiting.end());
            }
        }
        std::erase_if(entries, [](const Entry& entry) { return entry.judging; });
        flow = entries.empty() ? m_flows.erase(flow) : std::next(flow);
    }
    m_judging = 0;
    return all;
}

} // namespace halvora::platform
