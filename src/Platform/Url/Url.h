#pragma once
// A parsed absolute URL (RFC 3986, as libcurl reads it): scheme, host and the query's items,
// percent-decoded ('+' stays '+'). Immutable value; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::platform {

class Url {
public:
    struct QueryItem {
        std::string name;
        std::optional<std::string> value; // absent for an item without '='
    };

    // Absent when the text is not an absolute URL with a scheme.
    static std::optional<Url> parse(std::string_view text);

    // The URL as it was given.
    const std::string& absoluteString() const { return m_absoluteString; }
    const std::string& scheme() const { return m_scheme; }
    // The host component, absent when the URL has none (such as "file:///x").
    const std::optional<std::string>& host() const { return m_host; }
    // The query's items in order; absent when an escape in the query is malformed.
    const std::optional<std::vector<QueryItem>>& queryItems() const { return m_queryItems; }
    // The first item of that name; nullptr when there is none or the query is malformed.
    const QueryItem* firstQueryItem(std::string_view name) const;

    // Percent-decoding of one query component; absent when an escape is malformed.
    static std::optional<std::string> percentDecode(std::string_view text);

private:
    std::string m_absoluteString;
    std::string m_scheme;
    std::optional<std::string> m_host;
    std::optional<std::vector<QueryItem>> m_queryItems;
};

} // namespace halvora::platform
