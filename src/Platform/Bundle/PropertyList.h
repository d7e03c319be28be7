#pragma once
// Reads property lists (XML or binary) into PropertyValue. Stateless; any thread.

#include "Platform/Bundle/PropertyValue.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace halvora::platform {

class PropertyList {
public:
    // Absent when the bytes are not a property list.
    static std::optional<PropertyValue> parse(std::string_view bytes);
    // Absent when the file cannot be read or is not a property list.
    static std::optional<PropertyValue> readFile(const std::filesystem::path& path);
};

} // namespace halvora::platform
