/*
 * Sends one notification datagram to the socket named by $NOTIFY_SOCKET. Each call opens a fresh
 * socket and closes it before returning, so nothing is kept between calls.
 */
#include "Platform/ServiceNotify/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace halvora::platform {

bool ServiceNotify::send(std::string_view state)
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(name);
    // Only a path or an abstract name is accepted, and the name must fit in sun_path; with a
    // 108-byte sun_path, for example, at most 107 characters pass.
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') {
        address.sun_path[0] = '\0'; // abstract namespace
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The length counts the name's bytes with no trailing NUL, which an abstract name needs
    // because every byte of it is part of the name.
    const auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const ssize_t sent = sendto(
        fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), addressLength);
    close(fd);
    // A short send counts as a failure, as does any error from sendto.
    return sent == static_cast<ssize_t>(state.size());
}

} // namespace halvora::platform
