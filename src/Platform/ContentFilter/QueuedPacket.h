#pragma once
// Reads what the flow source needs from a packet the kernel queued: its connection and its
// transport payload. The packet is an IPv4 or IPv6 datagram as it leaves the machine, possibly cut
// short by the queue's copy range. A plain value viewing the caller's buffer; any thread.

#include "Platform/ContentFilter/FlowKey.h"

#include <cstdint>
#include <optional>
#include <span>

namespace halvora::platform {

struct QueuedPacket {
    FlowKey key;
    // The transport payload as far as the copy holds it.
    std::span<const std::uint8_t> payload;
    // Whether the packet carries payload at all (the copy may hold less of it than there is).
    bool hasPayload = false;
    // TCP: the sequence number of the payload's first byte (one past a SYN's own number, for data
    // carried on a SYN). UDP: 0.
    std::uint32_t sequence = 0;

    // Absent for what is not a whole TCP or UDP header over IPv4 or IPv6 (other protocols,
    // later fragments, truncated or malformed headers).
    static std::optional<QueuedPacket> parse(std::span<const std::uint8_t> packet);
};

} // namespace halvora::platform
