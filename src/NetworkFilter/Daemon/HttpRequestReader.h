#pragma once
// Reads the host that a plain-text HTTP/1.x request names in its Host header, from the first bytes
// of a TCP flow. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace halvora {

class HttpRequestReader {
public:
    // The Host header's host as written (not lower-cased, not checked), its port dropped, viewing
    // `data`; an IPv6 literal keeps its brackets. The bytes must open with a request line
    // "METHOD SP target SP HTTP/1.x" and a well-formed header block. Absent when they do not, when
    // the headers end without a Host header, or when the buffer ends before the Host line does.
    static std::optional<std::string_view> host(std::span<const std::uint8_t> data);
};

} // namespace halvora
