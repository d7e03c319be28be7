#pragma once
// Why the warning page is shown; travels as its integer raw value in the page data under
// "warningType". A plain value.

#include <cstdint>
#include <optional>

namespace halvora::app {

enum class WarningViewControllerType : std::int64_t {
    deactivatedServices = 1, // signed in, but the content filter is not enabled
    installApp = 2, // the application does not run from the applications folder
};

// The case with the raw value; none for any other value.
inline std::optional<WarningViewControllerType> warningViewControllerTypeFromRawValue(std::int64_t rawValue)
{
    if (rawValue != 1 && rawValue != 2) {
        return std::nullopt;
    }
    return static_cast<WarningViewControllerType>(rawValue);
}

} // namespace halvora::app
