/*
 * Converts between a list of category names and its one stored text: join puts "," between the
 * names, and split cuts at every ",".
 */
#include "NetworkFilter/Shared/CategoryList.h"

namespace halvora {

std::string CategoryList::join(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += names[i];
    }
    return text;
}

std::vector<std::string> CategoryList::split(std::string_view text)
{
    std::vector<std::string> names;
    for (;;) {
        const size_t comma = text.find(',');
        // substr with npos takes the rest of the text, so "a,,b" gives "a", "", "b", and "" gives
        // one empty name.
        names.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            return names;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace halvora
