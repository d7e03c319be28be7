#pragma once
// Which connection a queued packet belongs to: address family, transport protocol, both addresses
// and ports, as the packet's own headers give them. A plain value; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvora::platform {

struct FlowKey {
    enum class Protocol : std::uint8_t { Tcp = 6, Udp = 17 };

    int family = 0; // AF_INET or AF_INET6
    Protocol protocol = Protocol::Tcp;
    std::array<std::uint8_t, 16> source {}; // IPv4 addresses fill the first 4 bytes
    std::array<std::uint8_t, 16> destination {};
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;

    bool operator==(const FlowKey&) const = default;

    // "tcp 10.0.0.1:40000 -> 10.0.0.2:443", "udp [fd00::1]:5353 -> [fd00::2]:53", for logs.
    std::string description() const;
};

struct FlowKeyHash {
    std::size_t operator()(const FlowKey& key) const noexcept;
};

} // namespace halvora::platform
