#pragma once
// The parts of a URL that callers pick apart: scheme, host and the query's items, percent-decoded
// ('+' stays '+'). Immutable value; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvora::platform {

class UrlComponents {
public:
    struct QueryItem {
        std::string name;
        std::optional<std::string> value; // absent for an item without '='
    };

    // Absent when the text is not an absolute URL with a scheme.
    static std::optional<UrlComponents> parse(std::string_view text);

    const std::string& scheme() const { return m_scheme; }
    const std::optional<std::string>& host() const { return m_host; }
    const std::vector<QueryItem>& queryItems() const { return m_queryItems; }
    // The first item of that name.
    const QueryItem* firstQueryItem(std::string_view name) const;

    // Percent-decoding of one query component; absent when an escape is malformed.
    static std::optional<std::string> percentDecode(std::string_view text);

private:
    std::string m_scheme;
    std::optional<std::string> m_host;
    std::vector<QueryItem> m_queryItems;
};

} // namespace halvora::platform
