#pragma once
// What the filter provider is asked to look at: socket flows, packets, and which provider bundle
// does each. A plain value; any thread.

#include <optional>
#include <string>

namespace halvora::platform {

struct FilterProviderConfiguration {
    bool filterSockets = false;
    bool filterPackets = false;
    std::optional<std::string> filterDataProviderBundleIdentifier;

    bool operator==(const FilterProviderConfiguration&) const = default;
};

} // namespace halvora::platform
