#pragma once
// An error from a platform service: a domain, a numeric code within it and a text for people.
// A plain value; any thread.

#include <cstdint>
#include <string>

namespace halvora::platform {

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;

    // The textual form written into log lines: Error Domain=<domain> Code=<code> "<text>".
    std::string description() const
    {
        return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription + "\"";
    }

    bool operator==(const Error&) const = default;
};

} // namespace halvora::platform
