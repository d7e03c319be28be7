#include "Platform/ContentFilter/FlowKey.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <functional>
#include <string_view>

namespace halvora::platform {
namespace {

std::string endpoint(int family, const std::array<std::uint8_t, 16>& address, std::uint16_t port)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, address.data(), text, sizeof text);
    return family == AF_INET6 ? "[" + std::string(text) + "]:" + std::to_string(port)
                              : std::string(text) + ":" + std::to_string(port);
}

} // namespace

std::string FlowKey::description() const
{
    return std::string(protocol == Protocol::Tcp ? "tcp " : "udp ") + endpoint(family, source, sourcePort) + " -> "
        + endpoint(family, destination, destinationPort);
}

std::size_t FlowKeyHash::operator()(const FlowKey& key) const noexcept
{
    // FNV-1a over the fields; the keys come from the kernel, not from anyone choosing collisions
    // for a table that holds only the flows waiting for a verdict.
    std::uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    mix(static_cast<std::uint8_t>(key.family));
    mix(static_cast<std::uint8_t>(key.protocol));
    for (const auto byte : key.source) {
        mix(byte);
    }
    for (const auto byte : key.destination) {
        mix(byte);
    }
    for (const auto port : { key.sourcePort, key.destinationPort }) {
        mix(static_cast<std::uint8_t>(port >> 8));
        mix(static_cast<std::uint8_t>(port & 0xff));
    }
    return static_cast<std::size_t>(hash);
}

} // namespace halvora::platform
