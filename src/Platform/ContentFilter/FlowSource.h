#pragma once
// Where flows come from: the kernel (netfilter queue) in the daemon, an in-process driver in tests.
// A source carries out the provider's filter settings and then calls the provider's flow callbacks
// from threads of its own, possibly several at a time.

#include "Platform/ContentFilter/FilterSettings.h"
#include "Platform/Error/Result.h"

#include <optional>
#include <string>

namespace halvora::platform {

class FlowSource {
public:
    virtual ~FlowSource() = default;
    // Installs the settings (replacing earlier ones); the error is its description.
    virtual Result<void, std::string> applySettings(const FilterSettings& settings) = 0;
};

} // namespace halvora::platform
