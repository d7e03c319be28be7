#pragma once
// Who is at the other end of a local socket, as the kernel recorded it when the peer connected
// (SO_PEERCRED). A plain value type.

#include <sys/types.h>

#include <cstdint>

namespace halvora::platform {

struct XpcPeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // The process's start time in clock ticks after boot (/proc/<pid>/stat), read while the peer was
    // known to be alive; with the pid it names the process even once the pid is reused. 0: unknown.
    std::uint64_t startTime = 0;
};

} // namespace halvora::platform
