#pragma once
// Why ExtensionFilter calls its delegate. Raw values are fixed: 0 to 3.

#include <cstdint>
#include <optional>

namespace halvora {

enum class ExtensionFilterErrorType : std::int64_t {
    rebootRequired = 0, // an activation completes only after a restart
    requestNeedsUserApproval = 1, // the system waits for the user's approval
    requestDidFail = 2, // a system-extension request failed
    configurationDidFail = 3, // loading or saving the filter configuration after an activation failed
};

// The case with the raw value; none for any value outside 0...3.
inline std::optional<ExtensionFilterErrorType> extensionFilterErrorTypeFromRawValue(std::int64_t rawValue)
{
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<ExtensionFilterErrorType>(rawValue);
}

} // namespace halvora
