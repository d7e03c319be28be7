#pragma once
// The daemon's flow source while this build has no way to intercept flows: it takes the provider's
// settings and says plainly in the log that no flow will reach the provider. The rest of the
// daemon (store, IPC link, block lists, status) works as usual. Any thread.

#include "Platform/ContentFilter/FlowSource.h"

namespace halvora {

class NoInterceptionFlowSource final : public platform::FlowSource {
public:
    std::optional<std::string> applySettings(const platform::FilterSettings& settings) override;
};

} // namespace halvora
