#pragma once
// Keeps the daemon's own connections out of its flow filter. Any thread.
//
// Call markOwnSocket() on every socket the daemon opens for its own outbound traffic (the
// classification service) before it connects: the socket then carries FlowMarks::ownSocket, and the
// queue rules let its packets through unqueued, so the daemon never waits on itself. Setting a
// socket mark needs CAP_NET_ADMIN or CAP_NET_RAW, which the daemon has. With libcurl:
//
//     int markSocket(void*, curl_socket_t fd, curlsocktype purpose)
//     {
//         if (purpose == CURLSOCKTYPE_IPCXN) {
//             halvora::platform::markOwnSocket(fd);
//         }
//         return CURL_SOCKOPT_OK;
//     }
//     curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, markSocket);
//
// Name look-ups that the C library makes for the daemon go out on sockets it does not see; they are
// queued like anyone's, and the name they carry is decided without waiting when it is allow-listed.

#include "Platform/Error/Result.h"

#include <string>

namespace halvora::platform {

// The error says why the mark could not be set (the socket then goes through the filter).
Result<void, std::string> markOwnSocket(int fd);

} // namespace halvora::platform
