#pragma once
// A flow source that plays flows given by the caller through a provider, on the caller's thread,
// the way the kernel source does: new-flow verdict first, then, when the provider asks to see
// outbound bytes, the first of them (cut to what it asked for, a ClientHello whole), for an
// immediate verdict and, when there is none, for handleOutboundData. Tests call play() from several
// threads at once. The last applied settings are kept for inspection (under a mutex).

#include "Platform/ContentFilter/FilterProvider.h"

#include <mutex>
#include <vector>

namespace halvora::platform {

class InProcessFlowDriver final : public FlowSource {
public:
    explicit InProcessFlowDriver(FilterProvider& provider);

    Result<void, std::string> applySettings(const FilterSettings& settings) override;
    std::optional<FilterSettings> appliedSettings() const;
    // Makes applySettings fail with this description (absent: succeed).
    void failApplyWith(std::optional<std::string> error);

    // The final verdict for one flow with the given first outbound bytes.
    DataVerdict play(const FilterFlow& flow, std::span<const std::uint8_t> outboundBytes);

private:
    FilterProvider& m_provider;
    mutable std::mutex m_mutex; // guards m_applied and m_failure
    std::optional<FilterSettings> m_applied;
    std::optional<std::string> m_failure;
};

} // namespace halvora::platform
