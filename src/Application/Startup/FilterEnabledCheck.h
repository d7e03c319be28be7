#pragma once
// The start-up check whether the content filter is enabled: makes an ExtensionFilter without a
// delegate, loads the filter configuration (setup) and answers isEnabled(); false when the
// configuration cannot be loaded or the check is gone. The filter object is released before the
// completion runs. The completion runs where the filter manager answers setup. Made and started
// on the main queue; one check per object.

#include "NetworkFilter/App/ExtensionFilter.h"

#include <functional>
#include <memory>

namespace halvora::app {

class FilterEnabledCheck final : public std::enable_shared_from_this<FilterEnabledCheck> {
public:
    explicit FilterEnabledCheck(ExtensionFilter::Environment environment);

    void checkServiceEnabled(std::function<void(bool)> completion);

private:
    const ExtensionFilter::Environment m_environment;
    std::shared_ptr<ExtensionFilter> m_extensionFilter;
};

} // namespace halvora::app
