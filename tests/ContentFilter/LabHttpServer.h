#pragma once
// A small HTTP/1.1 server listening on every address of one namespace (IPv4 and IPv6): answers
// each request "200 ok" on a kept-alive connection (kept until its client closes it) and records
// the Host header of each. Its accept thread and one thread per connection are joined on
// destruction; hosts() from any thread.

#include "NetnsLab.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>

namespace halvora::test {

class LabHttpServer {
public:
    // extraHeaders: more response header lines, each ending in "\r\n".
    LabHttpServer(const std::string& ns, std::uint16_t port, std::string extraHeaders = {})
        : m_extraHeaders(std::move(extraHeaders))
    {
        m_listener = NetnsLab::socketIn(ns, AF_INET6, SOCK_STREAM);
        const int no = 0;
        const int yes = 1;
        setsockopt(m_listener, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(m_listener, 64) != 0) {
            throw std::runtime_error(std::string("http server: ") + std::strerror(errno));
        }
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LabHttpServer()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_stop, &one, sizeof one);
        m_acceptor.join();
        for (auto& connection : m_connections) {
            connection.join();
        }
        close(m_listener);
        close(m_stop);
    }
    LabHttpServer(const LabHttpServer&) = delete;
    LabHttpServer& operator=(const LabHttpServer&) = delete;

    std::vector<std::string> hosts() const
    {
        std::lock_guard lock(m_mutex);
        return m_hosts;
    }
    std::size_t requestsFor(const std::string& host) const
    {
        const auto all = hosts();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), host));
    }

private:
    void acceptLoop()
    {
        pollfd fds[2] = { { m_listener, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
        while (poll(fds, 2, -1) >= 0 && fds[1].revents == 0) {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                m_connections.emplace_back([this, fd] { serve(fd); });
            }
        }
    }

    void serve(int fd)
    {
        std::string received;
        char buffer[4096];
        for (;;) {
            // No idle limit of its own: a kept-alive connection stays until its client closes it or
            // the server stops, however long a test's steps between two requests take.
            pollfd fds[2] = { { fd, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
            if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0) {
                break;
            }
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(count));
            std::size_t end;
            while ((end = received.find("\r\n\r\n")) != std::string::npos) {
                const std::string request = received.substr(0, end);
                received.erase(0, end + 4);
                std::string host;
                if (const auto at = request.find("\r\nHost: "); at != std::string::npos) {
                    host = request.substr(at + 8, request.find("\r\n", at + 8) - at - 8);
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_hosts.push_back(host);
                }
                const std::string reply = "HTTP/1.1 200 OK\r\n" + m_extraHeaders + "Content-Length: 2\r\n\r\nok";
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        close(fd);
    }

    const std::string m_extraHeaders;
    int m_listener = -1;
    int m_stop = -1;
    std::thread m_acceptor;
    std::list<std::thread> m_connections; // the acceptor's; joined after it ends
    mutable std::mutex m_mutex; // guards m_hosts
    std::vector<std::string> m_hosts;
};

} // namespace halvora::test
