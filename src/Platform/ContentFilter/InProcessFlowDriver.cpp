/*
 * Records the applied filter settings, or fails them with an error set by failApplyWith, under one
 * mutex. play() runs one flow through the provider on the caller's thread: the new-flow verdict
 * first, then the first outbound bytes, cut to what was asked, for an immediate verdict and
 * otherwise for handleOutboundData.
 */
#include "Platform/ContentFilter/InProcessFlowDriver.h"

#include "Platform/ContentFilter/ClientHelloAssembly.h"

namespace halvora::platform {

InProcessFlowDriver::InProcessFlowDriver(FilterProvider& provider)
    : m_provider(provider)
{
    m_provider.attach(*this);
}

Result<void, std::string> InProcessFlowDriver::applySettings(const FilterSettings& settings)
{
    std::lock_guard lock(m_mutex);
    // A failure set by failApplyWith wins, and m_applied then keeps the earlier settings.
    if (m_failure) {
        return Unexpected(*m_failure);
    }
    m_applied = settings;
    return {};
}

std::optional<FilterSettings> InProcessFlowDriver::appliedSettings() const
{
    std::lock_guard lock(m_mutex);
    return m_applied;
}

void InProcessFlowDriver::failApplyWith(std::optional<std::string> error)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

DataVerdict InProcessFlowDriver::play(const FilterFlow& flow, std::span<const std::uint8_t> outboundBytes)
{
    const NewFlowVerdict verdict = m_provider.handleNewFlow(flow);
    switch (verdict.kind) {
    case NewFlowVerdict::Kind::Allow:
        return DataVerdict::Allow;
    case NewFlowVerdict::Kind::Drop:
        return DataVerdict::Drop;
    case NewFlowVerdict::Kind::FilterData:
        break;
    }
    if (!verdict.filterOutbound) {
        // No lock here: play() touches neither m_applied nor m_failure, so calls from several
        // threads meet only in the provider.
        return DataVerdict::Allow; // inbound is never shown by this driver
    }
    const auto shown = outboundBytes.first(ClientHelloAssembly::shownLength(outboundBytes, verdict.peekOutboundBytes));
    if (const auto immediate = m_provider.immediateOutboundVerdict(flow, shown)) {
        return *immediate;
    }
    // Offset 0, because the bytes shown are the flow's first outbound ones.
    return m_provider.handleOutboundData(flow, 0, shown);
}

} // namespace halvora::platform
