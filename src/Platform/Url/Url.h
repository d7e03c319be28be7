#pragma once
// A parsed absolute URL (RFC 3986, as libcurl reads it). Immutable value; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace halvora::platform {

class Url {
public:
    // Absent when the text is not an absolute URL with a scheme.
    static std::optional<Url> parse(std::string_view text);

    // The URL as it was given.
    const std::string& absoluteString() const { return m_absoluteString; }
    const std::string& scheme() const { return m_scheme; }
    // The host component, absent when the URL has none (such as "file:///x").
    const std::optional<std::string>& host() const { return m_host; }

private:
    std::string m_absoluteString;
    std::string m_scheme;
    std::optional<std::string> m_host;
};

} // namespace halvora::platform
