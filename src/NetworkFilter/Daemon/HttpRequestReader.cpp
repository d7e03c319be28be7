#include "NetworkFilter/Daemon/HttpRequestReader.h"

#include <array>
#include <cstddef>

namespace halvora {
namespace {

// Methods longer than this are not worth recognising.
constexpr std::size_t kMaxMethodLength = 24;

// RFC 9110 token characters, the alphabet of methods and header names.
constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table {};
    for (int c = '0'; c <= '9'; ++c) {
        table[static_cast<std::size_t>(c)] = true;
    }
    for (int c = 'a'; c <= 'z'; ++c) {
        table[static_cast<std::size_t>(c)] = true;
        table[static_cast<std::size_t>(c - 'a' + 'A')] = true;
    }
    for (const char c : std::string_view("!#$%&'*+-.^_`|~")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}();

bool isTokenChar(char c)
{
    return kTokenChars[static_cast<unsigned char>(c)];
}

bool isToken(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!isTokenChar(c)) {
            return false;
        }
    }
    return true;
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase)
{
    if (text.size() != lowerCase.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lowerCase[i]) {
            return false;
        }
    }
    return true;
}

// Splits off the next line, ended by LF (a CR before it dropped). Absent when no LF is left: the
// line may continue past the buffer.
std::optional<std::string_view> nextLine(std::string_view& rest)
{
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

bool isRequestLine(std::string_view line)
{
    const auto methodEnd = line.find(' ');
    if (methodEnd == std::string_view::npos || methodEnd > kMaxMethodLength || !isToken(line.substr(0, methodEnd))) {
        return false;
    }
    const auto targetEnd = line.find(' ', methodEnd + 1);
    if (targetEnd == std::string_view::npos || targetEnd == methodEnd + 1) {
        return false;
    }
    for (const char c : line.substr(methodEnd + 1, targetEnd - methodEnd - 1)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) {
            return false;
        }
    }
    const std::string_view version = line.substr(targetEnd + 1);
    return version.size() == 8 && version.starts_with("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
}

bool isDigits(std::string_view text)
{
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// uri-host [ ":" port ]. A port that is not digits leaves the value whole, for the caller to reject.
std::string_view hostOfHostValue(std::string_view value)
{
    if (value.starts_with('[')) {
        const auto close = value.find(']');
        if (close == std::string_view::npos) {
            return value;
        }
        const std::string_view after = value.substr(close + 1);
        if (after.empty() || (after.front() == ':' && isDigits(after.substr(1)))) {
            return value.substr(0, close + 1);
        }
        return value;
    }
    const auto colon = value.find(':');
    if (colon != std::string_view::npos && isDigits(value.substr(colon + 1))) {
        return value.substr(0, colon);
    }
    return value;
}

std::string_view trimmedOfSpaceAndTab(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::optional<std::string_view> HttpRequestReader::host(std::span<const std::uint8_t> data)
{
    std::string_view rest(reinterpret_cast<const char*>(data.data()), data.size());
    // Binary flows are turned away at their first bytes, before any search for a line end.
    const auto methodEnd = rest.substr(0, kMaxMethodLength + 1).find(' ');
    if (methodEnd == std::string_view::npos || !isToken(rest.substr(0, methodEnd))) {
        return std::nullopt;
    }
    const auto requestLine = nextLine(rest);
    if (!requestLine || !isRequestLine(*requestLine)) {
        return std::nullopt;
    }
    while (const auto line = nextLine(rest)) {
        if (line->empty()) {
            return std::nullopt; // end of the header block, no Host header
        }
        const auto colon = line->find(':');
        if (colon == std::string_view::npos || !isToken(line->substr(0, colon))) {
            return std::nullopt; // not a header line (folded lines included): not a request we read
        }
        if (equalsIgnoringAsciiCase(line->substr(0, colon), "host")) {
            return hostOfHostValue(trimmedOfSpaceAndTab(line->substr(colon + 1)));
        }
    }
    return std::nullopt;
}

} // namespace halvora
