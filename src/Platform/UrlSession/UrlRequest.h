#pragma once
// One HTTP request for UrlSession: method, absolute http(s) URL, headers, body, an optional
// time-out (the session's default when absent) and an optional socket hook. A plain value; any
// thread.

#include <chrono>
#include <functional>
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
    // Called on the session's worker thread with each new socket the request connects on, before it
    // connects (a reused connection was prepared when it was made); false fails the request. For
    // socket options such as the daemon's firewall mark on its own connections.
    std::function<bool(int socket)> prepareSocket;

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
