#include "Platform/ContentFilter/FlowTracker.h"

#include <vector>

namespace halvora::platform {

FlowTracker::FlowTracker()
    : FlowTracker(Limits())
{
}

FlowTracker::FlowTracker(Limits limits)
    : m_limits(limits)
{
}

FlowTracker::Admission FlowTracker::admit(const FlowKey& key, std::uint32_t packetId, Clock::time_point now)
{
    if (const auto judging = m_judging.find(key); judging != m_judging.end()) {
        judging->second.push_back(packetId);
        return { Admission::Kind::Wait };
    }
    if (const auto decided = m_decided.find(key); decided != m_decided.end()) {
        if (now - decided->second.at < decided->second.keep) {
            return { Admission::Kind::Decided, decided->second.verdict };
        }
        m_decided.erase(decided);
    }
    m_judging.emplace(key, std::vector<std::uint32_t> { packetId });
    return { Admission::Kind::Judge };
}

std::vector<std::uint32_t> FlowTracker::decide(const FlowKey& key, Verdict verdict, Clock::time_point now)
{
    const auto judging = m_judging.find(key);
    if (judging == m_judging.end()) {
        return {};
    }
    auto waiting = std::move(judging->second);
    m_judging.erase(judging);
    const bool longer = verdict == Verdict::Block || waiting.empty();
    m_decided[key] = Decided { verdict, now, longer ? m_limits.rememberBlocked : m_limits.rememberAllowed };
    (longer ? m_blockedOrder : m_allowedOrder).emplace_back(now, key);
    while (m_decided.size() > m_limits.maxRemembered && !(m_allowedOrder.empty() && m_blockedOrder.empty())) {
        const bool allowedOlder = !m_allowedOrder.empty()
            && (m_blockedOrder.empty() || m_allowedOrder.front().first <= m_blockedOrder.front().first);
        forgetFront(allowedOlder ? m_allowedOrder : m_blockedOrder);
    }
    return waiting;
}

void FlowTracker::release(const FlowKey& key, std::uint32_t packetId)
{
    if (const auto judging = m_judging.find(key); judging != m_judging.end()) {
        std::erase(judging->second, packetId);
    }
}

void FlowTracker::forgetFront(Order& order)
{
    const auto found = m_decided.find(order.front().second);
    // A connection decided again later keeps its newer verdict.
    if (found != m_decided.end() && found->second.at == order.front().first) {
        m_decided.erase(found);
    }
    order.pop_front();
}

void FlowTracker::expire(Clock::time_point now)
{
    while (!m_allowedOrder.empty() && now - m_allowedOrder.front().first >= m_limits.rememberAllowed) {
        forgetFront(m_allowedOrder);
    }
    while (!m_blockedOrder.empty() && now - m_blockedOrder.front().first >= m_limits.rememberBlocked) {
        forgetFront(m_blockedOrder);
    }
}

std::vector<std::uint32_t> FlowTracker::takeAllWaiting()
{
    std::vector<std::uint32_t> all;
    for (auto& [key, packets] : m_judging) {
        all.insert(all.end(), packets.begin(), packets.end());
    }
    m_judging.clear();
    return all;
}

} // namespace halvora::platform
