#pragma once
// Reads a strings table: a property-list dictionary of texts, in XML or binary form, or in the
// classic text form ("key" = "value"; with /* */ and // comments). Stateless.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvora {

class StringsFile {
public:
    // Absent when the file cannot be read, does not parse, or holds a value that is not text.
    static std::optional<std::map<std::string, std::string>> read(const std::filesystem::path& file);
    static std::optional<std::map<std::string, std::string>> parseText(std::string_view text);
};

} // namespace halvora
