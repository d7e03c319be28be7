#pragma once
// Size limits of one IPC connection. A plain value type.

#include "Platform/Xpc/XpcFrameCodec.h"

#include <chrono>
#include <cstddef>

namespace halvora::platform {

struct XpcLimits {
    std::size_t maxBodySize = XpcFrameCodec::kDefaultMaxBodySize;
    // Bytes queued for a peer that does not read; past this the connection ends.
    std::size_t maxPendingOutput = 8 * 1024 * 1024;
    // A frame must arrive whole within this time from its first byte; otherwise the connection
    // ends, so that a peer cannot hold a connection with half a message. Idle links stay open.
    std::chrono::milliseconds frameTimeout = std::chrono::seconds(5);
};

} // namespace halvora::platform
