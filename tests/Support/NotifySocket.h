#pragma once
// The service manager's end of a daemon's notifications ($NOTIFY_SOCKET): a datagram socket the
// test binds and hands to the daemon, which reads back the status texts it sent, in order. Owned by
// one test thread.

#include "Platform/Xpc/UniqueFd.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace halvora::test {

class NotifySocket {
public:
    explicit NotifySocket(std::filesystem::path path)
        : m_path(std::move(path))
        , m_fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        std::filesystem::remove(m_path);
        EXPECT_EQ(bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }

    const std::filesystem::path& path() const { return m_path; }

    // Every status text sent so far.
    const std::vector<std::string>& statuses()
    {
        char datagram[4096];
        for (ssize_t size; (size = recv(m_fd.get(), datagram, sizeof datagram, 0)) > 0;) {
            std::istringstream lines(std::string(datagram, static_cast<std::size_t>(size)));
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("STATUS=")) {
                    m_statuses.push_back(line.substr(7));
                }
            }
        }
        return m_statuses;
    }

    // The last status text sent; empty before the first.
    std::string last() { return statuses().empty() ? std::string() : statuses().back(); }

private:
    std::filesystem::path m_path;
    platform::UniqueFd m_fd;
    std::vector<std::string> m_statuses;
};

} // namespace halvora::test
