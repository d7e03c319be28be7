#pragma once
// The byte scan written the plain way, one byte and one string at a time, as the reference that
// the filter's mask-based scan must agree with. For tests and the fuzz target only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::test {

inline bool literalScanTest(const std::string& name)
{
    std::vector<std::string_view> pieces;
    std::string_view rest(name);
    while (true) {
        const auto dot = rest.find('.');
        const auto piece = rest.substr(0, dot);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    if (pieces.size() < 2) {
        return false;
    }
    // An internationalised top-level label in its ASCII-compatible form.
    if (pieces.back().size() > 4 && pieces.back().substr(0, 4) == "xn--"
        && pieces.back().find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos) {
        return true;
    }
    if (pieces.back().size() < 2) {
        return false;
    }
    for (const char c : pieces.back()) {
        if (c < 'a' || c > 'z') {
            return false;
        }
    }
    return true;
}

inline std::optional<std::string> literalHostnameScan(std::span<const std::uint8_t> data)
{
    const auto isHostChar
        = [](std::uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || b == '-' || b == '_'; };
    std::string current;
    bool previousWasHost = false;
    std::vector<std::string> kept;
    for (std::size_t i = 2; i < data.size(); ++i) {
        if (isHostChar(data[i])) {
            current.push_back(static_cast<char>(data[i]));
            previousWasHost = true;
        } else if (previousWasHost) {
            current.push_back('.');
            previousWasHost = false;
        } else if (!current.empty()) {
            if (current.size() >= 6) {
                current.pop_back();
                if (literalScanTest(current)) {
                    kept.push_back(current);
                }
            }
            current.clear();
            previousWasHost = false;
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    return kept.front();
}

} // namespace halvora::test
