#pragma once
// Who is at the other end of a local socket, as the kernel recorded it when the peer connected
// (SO_PEERCRED). A plain value type.

#include <sys/types.h>

namespace halvora::platform {

struct XpcPeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

} // namespace halvora::platform
