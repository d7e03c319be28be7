#pragma once
// One HTTP request for UrlSession: method, absolute http(s) URL, headers, body and an optional
// time-out (the session's default when absent). A plain value; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvora::platform {

struct UrlRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::chrono::milliseconds> timeout;

    static UrlRequest get(std::string url)
    {
        UrlRequest request;
        request.url = std::move(url);
        return request;
    }
    static UrlRequest post(std::string url, std::string body, std::string contentType)
    {
        UrlRequest request;
        request.method = "POST";
        request.url = std::move(url);
        request.body = std::move(body);
        request.headers.emplace_back("Content-Type", std::move(contentType));
        return request;
    }
};

} // namespace halvora::platform
