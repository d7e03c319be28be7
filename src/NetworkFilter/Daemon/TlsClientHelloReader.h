#pragma once
// Reads the server name that a TLS client sends in the clear in its ClientHello (the host_name
// entry of the server_name extension), from the first bytes of a TCP flow, as the server reads
// it: the hello is one handshake message, which its sender may split over several handshake
// records. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace halvora {

class TlsClientHelloReader {
public:
    // The host_name entry as sent (not lower-cased, not checked). Absent when the bytes are not
    // ClientHello records, when the hello is malformed, when it has no server_name extension, or
    // when the buffer ends before the name does. A hello longer than the buffer still yields its
    // name when the extension lies wholly within the bytes given.
    static std::optional<std::string> serverName(std::span<const std::uint8_t> data);

    // Whether the bytes begin a TLS handshake record holding a ClientHello (its record header and
    // handshake type), whole or cut, whatever follows.
    static bool beginsClientHello(std::span<const std::uint8_t> data);
};

} // namespace halvora
