#pragma once
// Reads the name asked for in a DNS query (the first question), from a flow's first bytes: a UDP
// datagram, or a TCP stream whose message carries the two-byte length prefix. Stateless; any
// thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halvora {

class DnsQueryReader {
public:
    // The question name, its labels joined by "." with no trailing dot, bytes as sent (not
    // lower-cased, not checked). Empty for the root and for a name with a "." inside a label,
    // which no dotted text can stand for. Absent when the bytes are not a standard query (QR=0,
    // opcode 0) whose first question is in plain label form (no compression pointer) with a known
    // class, or when the buffer ends before the question's type and class.
    static std::optional<std::string> questionName(std::span<const std::uint8_t> data);
};

} // namespace halvora
