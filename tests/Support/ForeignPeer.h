#pragma once
// A peer under another identity, for tests of who may use a local socket: a forked child takes the
// given uid and gid (needs root), connects to the socket, sends the request bytes and waits for the
// first bytes of an answer. Owned by one test thread; the child uses only async-signal-safe calls.

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace halvora::test {

enum class ForeignPeerResult {
    answered = 0, // connected and got an answer
    cutOff = 2, // connected, then the service closed the link without an answer
    keptOut = 3, // the socket file's mode refused the connect (EACCES)
    failed = 4, // anything else (could not change identity, no such socket...)
};

inline ForeignPeerResult probeSocketAs(
    uid_t uid, gid_t gid, const std::filesystem::path& socketPath, const std::vector<std::uint8_t>& request)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(4);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            _exit(errno == EACCES ? 3 : 4);
        }
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            _exit(2);
        }
        pollfd pfd { fd, POLLIN, 0 };
        char header[4];
        if (poll(&pfd, 1, 10000) != 1 || recv(fd, header, sizeof header, MSG_WAITALL) != 4) {
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<ForeignPeerResult>(WEXITSTATUS(status)) : ForeignPeerResult::failed;
}

} // namespace halvora::test
