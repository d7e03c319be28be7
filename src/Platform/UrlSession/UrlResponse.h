#pragma once
// What a server answered: the status code of the final response, its headers in arrival order and
// its body. A plain value; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvora::platform {

struct UrlResponse {
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size()) {
                bool same = true;
                for (std::size_t i = 0; i < key.size() && same; ++i) {
                    same = lower(key[i]) == lower(name[i]);
                }
                if (same) {
                    return value;
                }
            }
        }
        return std::nullopt;
    }

private:
    static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
};

} // namespace halvora::platform
