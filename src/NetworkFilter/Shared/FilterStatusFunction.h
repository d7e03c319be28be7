#pragma once
// Builds the status report from the store (daemon side) and reads it back (application side).
// Stateless; any thread. Both write one progress line to standard output.

#include "NetworkFilter/Shared/FilterStatus.h"

#include <optional>
#include <string>

namespace halvora {

class Database;

class FilterStatusFunction {
public:
    FilterStatusFunction() = delete;

    // The report of the stored settings as compact JSON: a switch is on when its text reads as an
    // integer above 0; a list is its text split at every "," (a missing row gives an empty list).
    // Absent only when encoding fails.
    static std::optional<std::string> encode(Database& database);

    // The report in the text; absent for an absent text, text that is no JSON object, or a missing
    // or mistyped member (booleans, arrays of strings). Other members are ignored.
    static std::optional<FilterStatus> decode(const std::optional<std::string>& text);
};

} // namespace halvora
