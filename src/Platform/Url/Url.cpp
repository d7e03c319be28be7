/*
 * Parses text with libcurl's URL API and keeps the text as given, the scheme, and the host only
 * when it is non-empty. The deleters free the curl handle and each fetched part on every return.
 */
#include "Platform/Url/Url.h"

#include <curl/curl.h>

#include <memory>

namespace halvora::platform {
namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlFreeDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// Absent when curl cannot give the part, such as the host of a URL without one.
std::optional<std::string> part(CURLU* handle, CURLUPart which)
{
    char* raw = nullptr;
    if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, CurlFreeDeleter> text(raw);
    return std::string(text.get());
}

} // namespace

std::optional<Url> Url::parse(std::string_view text)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle) {
        return std::nullopt;
    }
    const std::string copy(text);
    // Any scheme is accepted, and a host may be missing ("file:///x"): the caller decides.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), flags) != CURLUE_OK) {
        return std::nullopt;
    }
    Url url;
    url.m_absoluteString = copy;
    url.m_scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
    url.m_host = part(handle.get(), CURLUPART_HOST);
    // An empty host counts as none, so host() is either missing or non-empty.
    if (url.m_host && url.m_host->empty()) {
        url.m_host.reset();
    }
    return url;
}

} // namespace halvora::platform
