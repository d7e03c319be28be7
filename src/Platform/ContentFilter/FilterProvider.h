#pragma once
// Base of a content-filter provider. The daemon's provider overrides the four callbacks; the flow
// source it is attached to calls them. startFilter/stopFilter come from the daemon's entry (one
// thread); flow callbacks come from the source's threads, several at a time, and may block.

#include "Platform/ContentFilter/FilterFlow.h"
#include "Platform/ContentFilter/FilterSettings.h"
#include "Platform/ContentFilter/FilterVerdicts.h"
#include "Platform/ContentFilter/FlowSource.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace halvora::platform {

class FilterProvider {
public:
    using Completion = std::function<void(std::optional<std::string> error)>;
    enum class StopReason { None, UserInitiated, ProviderFailed, ConfigurationDisabled, Other };

    virtual ~FilterProvider() = default;

    virtual void startFilter(Completion completion) = 0;
    virtual void stopFilter(StopReason reason, std::function<void()> completion) = 0;
    virtual NewFlowVerdict handleNewFlow(const FilterFlow& flow) = 0;
    virtual DataVerdict handleOutboundData(
        const FilterFlow& flow, std::size_t readBytesStartOffset, std::span<const std::uint8_t> readBytes)
        = 0;

    // The verdict on a flow's first outbound bytes when it is known at once, without waiting on
    // anything (a local or allow-listed name, one already classified); absent when only
    // handleOutboundData can tell. Sources call it where they read flows, before they hand a flow
    // to a thread that may wait, so it must never block; a verdict given here is final, and
    // handleOutboundData is then not called. Called after handleNewFlow asked for the outbound data.
    virtual std::optional<DataVerdict> immediateOutboundVerdict(
        const FilterFlow& /*flow*/, std::span<const std::uint8_t> /*readBytes*/)
    {
        return std::nullopt;
    }

    // The source this provider's settings go to; set once, before startFilter.
    void attach(FlowSource& source) { m_source = &source; }

protected:
    // Hands the settings to the attached source and reports its answer.
    void apply(const FilterSettings& settings, const Completion& completion)
    {
        if (m_source == nullptr) {
            completion("No flow source is attached");
            return;
        }
        auto applied = m_source->applySettings(settings);
        completion(applied ? std::nullopt : std::optional<std::string>(std::move(applied).error()));
    }

private:
    FlowSource* m_source = nullptr; // not owned: the entry owns both and stops the source before either goes
};

} // namespace halvora::platform
