#pragma once
// The daemon's content-filter provider: owns the one filter object and answers the flow source.
// Every new flow is asked for its first 1000 outbound bytes (inbound traffic is never looked at),
// and those bytes get the filter object's verdict. Start hands the classification client
// identifier to the filter object and installs the one rule; stop changes nothing (the store and
// the IPC endpoint live as long as the provider).
//
// Threads: made and started on the entry's thread; flow callbacks on the source's threads, several
// at once, handleOutboundData blocking for at most the classification wait, the immediate verdict
// for no longer than a store lookup. Its own fields never change after
// construction.

#include "NetworkFilter/Daemon/ClassifierConfiguration.h"
#include "NetworkFilter/Daemon/NetworkFilter.h"
#include "Platform/ContentFilter/FilterProvider.h"

#include <memory>
#include <string>

namespace halvora {

class FilterDataProvider final : public platform::FilterProvider {
public:
    static constexpr std::size_t peekOutboundBytes = 1000;

    // The daemon's provider: the filter object on the daemon's store, with the classification
    // service and the built-in client identifier named in the daemon's bundle.
    FilterDataProvider();
    // On a given filter object and client identifier (tests).
    FilterDataProvider(std::shared_ptr<NetworkFilter> networkFilter, std::string clientIdentifier);

    ~FilterDataProvider() override = default;
    FilterDataProvider(const FilterDataProvider&) = delete;
    FilterDataProvider& operator=(const FilterDataProvider&) = delete;

    NetworkFilter& networkFilter() { return *m_networkFilter; }

    void startFilter(Completion completion) override;
    void stopFilter(StopReason reason, std::function<void()> completion) override;
    platform::NewFlowVerdict handleNewFlow(const platform::FilterFlow& flow) override;
    platform::DataVerdict handleOutboundData(const platform::FilterFlow& flow, std::size_t readBytesStartOffset,
        std::span<const std::uint8_t> readBytes) override;
    // Local, allow-listed and already classified names (NetworkFilter::immediateVerdict).
    std::optional<platform::DataVerdict> immediateOutboundVerdict(
        const platform::FilterFlow& flow, std::span<const std::uint8_t> readBytes) override;

private:
    explicit FilterDataProvider(const ClassifierConfiguration& configuration);

    const std::shared_ptr<NetworkFilter> m_networkFilter;
    const std::string m_clientIdentifier;
};

} // namespace halvora
