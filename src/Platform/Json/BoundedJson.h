#pragma once
// Parses JSON that comes from outside the process (a server's answer, a file anyone may have
// written) with its nesting bounded. nlohmann parses iteratively, but copying, printing and
// comparing a value recurse once per level, so 200 KB of "[[[[..." ends the process with a stack
// overflow long after the parse. A document that nests deeper than kMaxJsonDepth is therefore
// malformed, like one that is not JSON at all: the result is a discarded value (is_discarded()),
// which is what nlohmann's own parse gives for malformed input with exceptions off.
//
// Our documents nest a handful of levels (a translation template five); the bound leaves room for
// anything honest and keeps the recursion far from any thread's stack limit. Stateless; any thread.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace halvora::platform {

// Containers (objects and arrays) nested in each other, the outermost counting as one.
inline constexpr std::size_t kMaxJsonDepth = 128;

namespace detail {
struct JsonTooDeep { };
} // namespace detail

// The document, or a discarded value when it is not one JSON value nesting at most maxDepth levels.
// When problem is given, a failure is described there ("syntax error while parsing value ..." or
// "the document nests deeper than 128 levels").
template <class BasicJson>
BasicJson parseBoundedJson(std::string_view text, std::string* problem = nullptr, std::size_t maxDepth = kMaxJsonDepth)
{
    using Event = typename BasicJson::parse_event_t;
    // Called as each container opens, with the number of containers around it: the parse stops at
    // the first one past the bound instead of reading the rest.
    const auto bound = [maxDepth](int depth, Event event, BasicJson&) {
        if ((event == Event::object_start || event == Event::array_start)
            && static_cast<std::size_t>(depth) >= maxDepth) {
            throw detail::JsonTooDeep {};
        }
        return true;
    };
    try {
        return BasicJson::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/true);
    } catch (const detail::JsonTooDeep&) {
        if (problem != nullptr) {
            *problem = "the document nests deeper than " + std::to_string(maxDepth) + " levels";
        }
    } catch (const typename BasicJson::exception& error) {
        // A syntax error, or a number beyond double's range. nlohmann's messages open with
        // "[json.exception.parse_error.101] "; the rest is the description.
        if (problem != nullptr) {
            std::string_view what = error.what();
            if (const auto end = what.find("] "); !what.empty() && what.front() == '[' && end != what.npos) {
                what.remove_prefix(end + 2);
            }
            *problem = std::string(what);
        }
    }
    return BasicJson(BasicJson::value_t::discarded);
}

} // namespace halvora::platform
