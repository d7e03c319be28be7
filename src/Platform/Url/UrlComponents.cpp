/*
 * Parses an absolute URL with libcurl into its scheme, a non-empty host if there is one, and the
 * query's name/value items. Parts are fetched still encoded and split on & and = before
 * percentDecode runs, so an encoded %26 or %3D stays inside its item. A bad escape or a missing
 * scheme rejects the whole URL.
 */
#include "Platform/Url/UrlComponents.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace halvora::platform {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlFreeDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> rawPart(CURLU* handle, CURLUPart which)
{
    char* raw = nullptr;
    if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, CurlFreeDeleter> text(raw);
    return std::string(text.get());
}

// Value of one hex digit in either case; -1 for any other character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::string> UrlComponents::percentDecode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // An escape needs two characters after '%': a final "%4" or "%G1" fails. Example: "a%2Fb"
        // gives "a/b", and '+' stays '+'.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Any byte can result, %00 included; nothing checks UTF-8.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::optional<UrlComponents> UrlComponents::parse(std::string_view text)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle) {
        return std::nullopt;
    }
    const std::string copy(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlComponents components;
    components.m_scheme = rawPart(handle.get(), CURLUPART_SCHEME).value_or("");
    if (components.m_scheme.empty()) {
        return std::nullopt;
    }
    components.m_host = rawPart(handle.get(), CURLUPART_HOST);
    if (components.m_host && components.m_host->empty()) {
        components.m_host.reset();
    }
    // Example: the query "a=1&b&c=%3D" gives (a, "1"), (b, no value), (c, "="); no query gives no
    // items. The loop ends when start passes the end of the text.
    const std::string query = rawPart(handle.get(), CURLUPART_QUERY).value_or("");
    std::size_t start = 0;
    while (!query.empty() && start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item(query.data() + start, end - start);
        QueryItem parsed;
        // Only the first '=' splits: "k=x=y" has the value "x=y".
        const std::size_t equals = item.find('=');
        auto name = percentDecode(item.substr(0, equals));
        if (!name) {
            return std::nullopt;
        }
        parsed.name = std::move(*name);
        if (equals != std::string_view::npos) {
            auto value = percentDecode(item.substr(equals + 1));
            if (!value) {
                return std::nullopt;
            }
            parsed.value = std::move(*value);
        }
        components.m_queryItems.push_back(std::move(parsed));
        start = end + 1;
    }
    return components;
}

// Searches in query order, so the first of duplicate names wins; null when no name matches.
const UrlComponents::QueryItem* UrlComponents::firstQueryItem(std::string_view name) const
{
    for (const auto& item : m_queryItems) {
        if (item.name == name) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace halvora::platform
