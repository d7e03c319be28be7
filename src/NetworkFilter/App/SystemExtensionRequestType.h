#pragma once
// The kind of system-extension request an ExtensionFilter has in progress; text raw values.

#include <optional>
#include <string_view>

namespace halvora {

enum class SystemExtensionRequestType { activation, deactivation };

inline std::string_view rawValue(SystemExtensionRequestType type)
{
    return type == SystemExtensionRequestType::activation ? "activation" : "deactivation";
}

// The case with the raw text; none for any other text.
inline std::optional<SystemExtensionRequestType> systemExtensionRequestTypeFromRawValue(std::string_view rawValue)
{
    if (rawValue == "activation") {
        return SystemExtensionRequestType::activation;
    }
    if (rawValue == "deactivation") {
        return SystemExtensionRequestType::deactivation;
    }
    return std::nullopt;
}

} // namespace halvora
