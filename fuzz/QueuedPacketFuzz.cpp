// The queued-packet reader on arbitrary bytes: it must stay within the buffer, and a packet it
// accepts must have its payload inside the buffer, after the headers it read.

#include "Platform/ContentFilter/QueuedPacket.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sys/socket.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const auto packet = halvora::platform::QueuedPacket::parse(bytes);
    if (!packet) {
        return 0;
    }
    const bool inside
        = packet->payload.data() >= data && packet->payload.data() + packet->payload.size() <= data + size;
    const bool afterHeaders = packet->payload.data() >= data + (packet->key.family == AF_INET ? 28 : 48);
    const bool knownFamily = packet->key.family == AF_INET || packet->key.family == AF_INET6;
    if (!inside || !afterHeaders || !knownFamily || (packet->payload.size() > 0 && !packet->hasPayload)) {
        std::fprintf(stderr, "invariant broken\n");
        std::abort();
    }
    return 0;
}
