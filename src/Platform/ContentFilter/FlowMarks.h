#pragma once
// The firewall marks the netfilter-queue flow source and its rules agree on. Constants; any thread.
//
// A verdict travels as a packet mark given with the queue verdict, is saved into the connection
// mark, and from then on every packet of the connection has it restored and is let through or
// refused by a plain rule. Only the bits under verdictMask of the connection mark are ours; other
// software's connection-mark bits are left as they are.

#include <cstdint>

namespace halvora::platform::FlowMarks {

inline constexpr std::uint32_t verdictMask = 0x30000000;
inline constexpr std::uint32_t allow = 0x10000000;
inline constexpr std::uint32_t block = 0x20000000;

// The mark the daemon puts on its own sockets (markOwnSocket). Packets whose socket carries any
// mark of its owner (this daemon, VPN clients routing by mark) are never queued.
inline constexpr std::uint32_t ownSocket = 0x48490000;

static_assert((allow & ~verdictMask) == 0 && (block & ~verdictMask) == 0);
static_assert(ownSocket != 0 && (ownSocket & verdictMask) == 0);

} // namespace halvora::platform::FlowMarks
