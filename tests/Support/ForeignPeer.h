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

namespace foreign_peer_detail {
inline int connectTo(const std::filesystem::path& socketPath)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool becomeUser(uid_t uid, gid_t gid)
{
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}
} // namespace foreign_peer_detail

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

// A peer under another identity that opens count connections to the socket and holds them, idle,
// until the object goes. Needs root.
class ConnectionHog {
public:
    ConnectionHog(uid_t uid, gid_t gid, const std::filesystem::path& socketPath, int count)
    {
        int ready[2];
        int hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(hold[1]);
            if (!foreign_peer_detail::becomeUser(uid, gid)) {
                _exit(4);
            }
            int opened = 0;
            for (int i = 0; i < count; ++i) {
                opened += foreign_peer_detail::connectTo(socketPath) >= 0 ? 1 : 0; // kept open until the exit
            }
            const char report = static_cast<char>(opened);
            [[maybe_unused]] const auto ignored = write(ready[1], &report, 1);
            char byte;
            [[maybe_unused]] const auto waited = read(hold[0], &byte, 1); // ends when the parent closes it
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        m_hold = hold[1];
        char report = 0;
        if (read(ready[0], &report, 1) == 1) {
            m_opened = static_cast<unsigned char>(report);
        }
        close(ready[0]);
    }
    ~ConnectionHog()
    {
        if (m_hold >= 0) {
            close(m_hold);
        }
        if (m_pid > 0) {
            waitpid(m_pid, nullptr, 0);
        }
    }
    ConnectionHog(const ConnectionHog&) = delete;
    ConnectionHog& operator=(const ConnectionHog&) = delete;

    pid_t pid() const { return m_pid; }
    // Connections that the kernel took (the daemon may close some of them at once).
    int opened() const { return m_opened; }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    int m_opened = 0;
};

// Connects as the given user, sends the first bytes of a frame and then nothing: true when the
// service ends the connection within 60 seconds. Needs root.
inline bool halfFrameIsCutOffAs(
    uid_t uid, gid_t gid, const std::filesystem::path& socketPath, const std::vector<std::uint8_t>& frame)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (!foreign_peer_detail::becomeUser(uid, gid)) {
            _exit(4);
        }
        const int fd = foreign_peer_detail::connectTo(socketPath);
        if (fd < 0 || send(fd, frame.data(), frame.size() / 2, MSG_NOSIGNAL) <= 0) {
            _exit(4);
        }
        pollfd pfd { fd, POLLIN, 0 };
        char byte;
        _exit(poll(&pfd, 1, 60000) == 1 && recv(fd, &byte, 1, 0) == 0 ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace halvora::test
