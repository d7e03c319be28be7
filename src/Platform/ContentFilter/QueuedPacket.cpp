/*
 * Parses an outgoing IPv4 or IPv6 datagram, possibly truncated, in three steps. The IP header
 * yields the addresses, the datagram length and the transport protocol, and for IPv6 the extension
 * headers are walked until TCP or UDP is reached. The transport header then yields the ports,
 * where the payload starts and, for TCP, its sequence number. Any failed check returns nothing
 * rather than a partial result, and the payload span views the caller's buffer.
 */
#include "Platform/ContentFilter/QueuedPacket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace halvora::platform {
namespace {

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // Reads 16 bits in network (big-endian) order; each caller first checks that at + 1 lies
    // within the captured bytes.
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// The IPv6 extension headers a locally sent packet may carry before its transport header.
constexpr std::uint8_t hopByHop = 0, routing = 43, fragment = 44, authentication = 51, destinationOptions = 60;

constexpr std::uint8_t synFlag = 0x02;

} // namespace

std::optional<QueuedPacket> QueuedPacket::parse(std::span<const std::uint8_t> packet)
{
    const std::size_t captured = packet.size();
    if (captured < 1) {
        return std::nullopt;
    }
    QueuedPacket result;
    std::uint8_t protocol = 0;
    std::size_t transport = 0; // offset of the transport header
    std::size_t length = 0; // the datagram's length as its header gives it

    const int version = packet[0] >> 4;
    if (version == 4) {
        if (captured < 20) {
            return std::nullopt;
        }
        // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, the minimum without
        // options, so anything below 20 is malformed.
        transport = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        const std::size_t total = read16(packet, 2);
        // A nonzero 13-bit fragment offset marks a later fragment, which carries no transport
        // header.
        const bool laterFragment = (read16(packet, 6) & 0x1fff) != 0;
        if (transport < 20 || transport > captured || laterFragment) {
            return std::nullopt;
        }
        // A zero total length is how the kernel writes a segmentation-offload packet over 64 KiB.
        length = total == 0 ? captured : total;
        protocol = packet[9];
        result.key.family = AF_INET;
        std::copy_n(packet.begin() + 12, 4, result.key.source.begin());
        std::copy_n(packet.begin() + 16, 4, result.key.destination.begin());
    } else if (version == 6) {
        if (captured < 40) {
            return std::nullopt;
        }
        const std::size_t payloadLength = read16(packet, 4);
        // The payload length leaves out the fixed 40-byte header, so it is added back; zero falls
        // back to the captured size, as for IPv4.
        length = payloadLength == 0 ? captured : 40 + payloadLength;
        protocol = packet[6];
        result.key.family = AF_INET6;
        std::copy_n(packet.begin() + 8, 16, result.key.source.begin());
        std::copy_n(packet.begin() + 24, 16, result.key.destination.begin());
        transport = 40;
        // Walks at most 8 extension headers until TCP (6) or UDP (17). Each step needs the 8 bytes
        // that every such header has at least, and an unknown next header ends parsing.
        for (int hops = 0; protocol != 6 && protocol != 17; ++hops) {
            if (hops == 8 || transport + 8 > captured) {
                return std::nullopt;
            }
            const std::uint8_t next = packet[transport];
            switch (protocol) {
            case hopByHop:
            case routing:
            case destinationOptions:
                // The length byte counts 8-byte units beyond the first: 0 skips 8 bytes, 1 skips
                // 16.
                transport += (static_cast<std::size_t>(packet[transport + 1]) + 1) * 8;
                break;
            case fragment:
                // The offset sits in the top 13 bits of bytes 2 and 3; the low 3 bits are flags,
                // hence the mask.
                if ((read16(packet, transport + 2) & 0xfff8) != 0) {
                    return std::nullopt; // a later fragment has no transport header
                }
                transport += 8;
                break;
            case authentication:
                // The authentication header counts 4-byte units minus two: a length byte of 4
                // skips (4 + 2) * 4 = 24 bytes.
                transport += (static_cast<std::size_t>(packet[transport + 1]) + 2) * 4;
                break;
            default:
                return std::nullopt;
            }
            protocol = next;
        }
    } else {
        return std::nullopt;
    }

    std::size_t payloadStart = 0;
    if (protocol == 6) {
        if (transport + 20 > captured) {
            return std::nullopt;
        }
        // The TCP data offset is in 32-bit words, like the IPv4 header length: 5 means 20 bytes.
        const std::size_t headerLength = static_cast<std::size_t>(packet[transport + 12] >> 4) * 4;
        payloadStart = transport + headerLength;
        if (headerLength < 20 || payloadStart > captured) {
            return std::nullopt;
        }
        result.key.protocol = FlowKey::Protocol::Tcp;
        result.sequence
            = static_cast<std::uint32_t>(read16(packet, transport + 4)) << 16 | read16(packet, transport + 6);
        // A SYN takes its own sequence number; data it carries (Fast Open) begins one past it.
        if ((packet[transport + 13] & synFlag) != 0) {
            ++result.sequence;
        }
    } else if (protocol == 17) {
        payloadStart = transport + 8;
        if (payloadStart > captured) {
            return std::nullopt;
        }
        result.key.protocol = FlowKey::Protocol::Udp;
    } else {
        return std::nullopt;
    }
    // The declared length must reach the payload's start. For example, IPv4 total 40 with 20-byte
    // IP and TCP headers gives payloadStart 40 and no payload, while total 30 is refused.
    if (length < payloadStart) {
        return std::nullopt;
    }
    result.key.sourcePort = read16(packet, transport);
    result.key.destinationPort = read16(packet, transport + 2);
    result.hasPayload = length > payloadStart;
    // The span ends at the smaller of the declared length and the copy. Bytes past the datagram
    // are left out, and a copy cut short yields a shorter payload while hasPayload still reports
    // it.
    result.payload = packet.subspan(payloadStart, std::min(length, captured) - payloadStart);
    return result;
}

} // namespace halvora::platform
