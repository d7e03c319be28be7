/*
 * Renders a FilterStatus as one readable line for progress output, with each list name quoted and
 * the names separated by ", ".
 */
#include "NetworkFilter/Shared/FilterStatus.h"

namespace halvora {
namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // Backslash and double quote are escaped, so a name a"b prints as "a\"b". Other characters
        // go out unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string listText(const std::vector<std::string>& names)
{
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        out += (i > 0 ? ", " : "") + quoted(names[i]);
    }
    return out + "]";
}

} // namespace

std::string FilterStatus::description() const
{
    return std::string("FilterStatus(filterMalware: ") + (filterMalware ? "true" : "false")
        + ", filterParental: " + (filterParental ? "true" : "false") + ", listMalware: " + listText(listMalware)
        + ", listParental: " + listText(listParental) + ")";
}

} // namespace halvora
