/*
 * Tags a socket with FlowMarks::ownSocket through SO_MARK, so the queue rules let its packets
 * through unqueued; on failure it returns the errno text.
 */
#include "Platform/ContentFilter/OwnSocket.h"

#include "Platform/ContentFilter/FlowMarks.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace halvora::platform {

Result<void, std::string> markOwnSocket(int fd)
{
    const unsigned mark = FlowMarks::ownSocket;
    if (setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        // errno is read straight after the failing setsockopt, before another call could change
        // it.
        return Unexpected(std::string("Cannot mark the socket: ") + std::strerror(errno));
    }
    return {};
}

} // namespace halvora::platform
