#include "Platform/ContentFilter/FlowTracker.h"

namespace halvora::platform {

FlowTracker::FlowTracker(Clock::duration remember) : m_remember(remember) {}

FlowTracker::Admission FlowTracker::admit(const FlowKey& key, std::uint32_t packetId, Clock::time_point now)
{
    if (const auto judging = m_judging.find(key); judging != m_judging.end()) {
        judging->second.push_back(packetId);
        return {Admission::Kind::Wait};
    }
    if (const auto decided = m_decided.find(key); decided != m_decided.end()) {
        if (now - decided->second.at < m_remember) {
            return {Admission::Kind::Decided, decided->second.verdict};
        }
        m_decided.erase(decided);
    }
    m_judging.emplace(key, std::vector<std::uint32_t>{packetId});
    return {Admission::Kind::Judge};
}

std::vector<std::uint32_t> FlowTracker::decide(const FlowKey& key, Verdict verdict, Clock::time_point now)
{
    const auto judging = m_judging.find(key);
    if (judging == m_judging.end()) {
        return {};
    }
    auto waiting = std::move(judging->second);
    m_judging.erase(judging);
    m_decided[key] = Decided{verdict, now};
    m_decidedOrder.emplace_back(now, key);
    return waiting;
}

void FlowTracker::expire(Clock::time_point now)
{
    while (!m_decidedOrder.empty() && now - m_decidedOrder.front().first >= m_remember) {
        const auto found = m_decided.find(m_decidedOrder.front().second);
        // A connection decided again later keeps its newer entry.
        if (found != m_decided.end() && found->second.at == m_decidedOrder.front().first) {
            m_decided.erase(found);
        }
        m_decidedOrder.pop_front();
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
