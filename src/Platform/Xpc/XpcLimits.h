#pragma once
// Size limits of one IPC connection. A plain value type.

#include "Platform/Xpc/XpcFrameCodec.h"

#include <cstddef>

namespace halvora::platform {

struct XpcLimits {
    std::size_t maxBodySize = XpcFrameCodec::kDefaultMaxBodySize;
    // Bytes queued for a peer that does not read; past this the connection ends.
    std::size_t maxPendingOutput = 8 * 1024 * 1024;
};

} // namespace halvora::platform
