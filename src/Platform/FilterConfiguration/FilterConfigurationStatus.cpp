/*
 * Renders and reads back the one-line status that says whether the daemon filters and which record
 * fingerprint it acted on. text() writes a prefix, the fingerprint in parentheses and an optional
 * ": detail". parse() accepts only that shape.
 */
#include "Platform/FilterConfiguration/FilterConfigurationStatus.h"

#include <algorithm>

namespace halvora::platform {
namespace {

constexpr std::string_view kOn = "Filter on (configuration ";
constexpr std::string_view kOff = "Filter off (configuration ";
constexpr std::size_t kLongestDetail = 400;

} // namespace

std::string FilterConfigurationStatus::text() const
{
    std::string text(filtering ? kOn : kOff);
    text += fingerprint + ")";
    if (detail.empty()) {
        return text;
    }
    // One line, short enough to read in `systemctl status`, cut between characters (the service
    // manager drops a status that is not valid UTF-8).
    std::string line = detail.substr(0, std::min(detail.size(), kLongestDetail + 1));
    for (char& c : line) {
        c = (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    if (line.size() > kLongestDetail) {
        std::size_t end = kLongestDetail;
        // Backs off from the cut point past UTF-8 continuation bytes (10xxxxxx). For example, a
        // 600-byte detail whose byte 400 continues a two-byte character starting at 399 keeps
        // bytes 0 to 398 and then gets the ellipsis.
        while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) {
            --end;
        }
        line = line.substr(0, end) + "…";
    }
    return text + ": " + line;
}

std::optional<FilterConfigurationStatus> FilterConfigurationStatus::parse(std::string_view text)
{
    FilterConfigurationStatus status;
    if (text.starts_with(kOn)) {
        status.filtering = true;
        text.remove_prefix(kOn.size());
    } else if (text.starts_with(kOff)) {
        text.remove_prefix(kOff.size());
    } else {
        return std::nullopt;
    }
    const auto end = text.find(')');
    // The fingerprint runs to the first ')' and may not be empty, so "Filter on (configuration )"
    // is rejected.
    if (end == std::string_view::npos || end == 0) {
        return std::nullopt;
    }
    status.fingerprint = std::string(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (text.starts_with(": ")) {
        status.detail = std::string(text.substr(2));
    } else if (!text.empty()) {
        return std::nullopt;
    }
    return status;
}

} // namespace halvora::platform
