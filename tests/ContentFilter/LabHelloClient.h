#pragma once
// A raw TLS client's first flight, for tests of how the filter judges ClientHellos: a server that
// answers "ok <bytes>" once it has one whole TLS record (every address of its namespace, IPv4 and
// IPv6), and a client that sends a hello in the writes a test chooses (TCP_NODELAY, one send()
// each, optional pauses; the kernel's other settings as they are) and says how the connection
// ended. Server: its accept thread and one
// thread per connection are joined on destruction; counters from any thread.

#include "NetnsLab.h"
#include "Support/ChromiumClientHello.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <list>

namespace halvora::test {

class LabHelloServer {
public:
    LabHelloServer(const std::string& ns, std::uint16_t port)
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
            throw std::runtime_error(std::string("hello server: ") + std::strerror(errno));
        }
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LabHelloServer()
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
    LabHelloServer(const LabHelloServer&) = delete;
    LabHelloServer& operator=(const LabHelloServer&) = delete;

    // Connections that delivered a whole record.
    std::size_t wholeHellos() const { return m_wholeHellos; }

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
        std::vector<std::uint8_t> received;
        std::uint8_t buffer[4096];
        for (;;) {
            pollfd fds[2] = { { fd, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
            if (poll(fds, 2, 10000) <= 0 || fds[1].revents != 0) {
                break;
            }
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0) {
                break;
            }
            received.insert(received.end(), buffer, buffer + count);
            if (received.size() >= 5 && received.size() >= 5u + (received[3] << 8 | received[4])) {
                ++m_wholeHellos;
                const std::string reply = "ok " + std::to_string(received.size());
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                break;
            }
        }
        close(fd);
    }

    int m_listener = -1;
    int m_stop = -1;
    std::thread m_acceptor;
    std::list<std::thread> m_connections; // the acceptor's; joined after it ends
    std::atomic<std::size_t> m_wholeHellos { 0 };
};

struct HelloSegment {
    std::size_t end; // the segment holds the hello's bytes up to here (from the previous end)
    std::chrono::milliseconds pauseBefore { 0 };
};

// The shapes in which clients send a browser's ClientHello, for tables of cases: how large it is,
// where its server name lies and in how many writes it goes out (the last one carries the rest).
struct HelloShape {
    const char* what;
    ChromiumHello::Placement placement;
    std::size_t padding; // bytes of a padding extension (0: none)
    std::vector<HelloSegment> segments;

    std::vector<std::uint8_t> bytes(const std::string& name, std::uint32_t seed) const
    {
        return ChromiumHello { name, seed, placement, padding }.bytes();
    }
};

inline const std::vector<HelloShape>& helloShapes()
{
    using namespace std::chrono_literals;
    constexpr auto rest = std::numeric_limits<std::size_t>::max();
    static const std::vector<HelloShape> shapes {
        { "one write", ChromiumHello::Placement::Last, 0, { { rest } } },
        { "two writes 50 ms apart, the name in the second", ChromiumHello::Placement::Last, 0,
            { { 1460 }, { rest, 50ms } } },
        { "three writes, the name in the last", ChromiumHello::Placement::Last, 0, { { 500 }, { 1000 }, { rest } } },
        { "two writes 50 ms apart, the name in the first", ChromiumHello::Placement::First, 0,
            { { 1460 }, { rest, 50ms } } },
        { "one write of 4.5 KB (an offloaded packet of several segments)", ChromiumHello::Placement::Last, 2700,
            { { rest } } },
        { "four writes of 4.5 KB, the name in the last", ChromiumHello::Placement::Last, 2700,
            { { 1000 }, { 2000, 20ms }, { 3000 }, { rest } } },
    };
    return shapes;
}

// Connects from the namespace to the address (IPv4 or IPv6 text) and port, sends the bytes in the
// given segments and waits up to 5 s for the server's answer: "ok <n>" when the server had the
// whole hello, "reset" when the connection was refused, "no answer", or what else went wrong.
// `prepare`, when given, sees the socket before it connects.
inline std::string sendHello(const std::string& ns, const std::string& address, std::uint16_t port,
    const std::vector<std::uint8_t>& hello, const std::vector<HelloSegment>& segments,
    const std::function<void(int)>& prepare = {})
{
    const bool v6 = address.find(':') != std::string::npos;
    const int fd = NetnsLab::socketIn(ns, v6 ? AF_INET6 : AF_INET, SOCK_STREAM);
    if (prepare) {
        prepare(fd);
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const timeval limit { 5, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_storage peer {};
    socklen_t peerLength = 0;
    if (v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(peer);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
        peerLength = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(peer);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &in4.sin_addr);
        peerLength = sizeof in4;
    }
    std::string outcome;
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), peerLength) != 0) {
        outcome = std::string("connect: ") + std::strerror(errno);
    } else {
        std::size_t sent = 0;
        for (const auto& segment : segments) {
            std::this_thread::sleep_for(segment.pauseBefore);
            const std::size_t end = std::min(segment.end, hello.size());
            if (end > sent && send(fd, hello.data() + sent, end - sent, MSG_NOSIGNAL) < 0) {
                outcome
                    = errno == ECONNRESET || errno == EPIPE ? "reset" : std::string("send: ") + std::strerror(errno);
                break;
            }
            sent = std::max(sent, end);
        }
    }
    if (outcome.empty()) {
        char reply[64] = {};
        const ssize_t count = recv(fd, reply, sizeof reply - 1, 0);
        if (count > 0) {
            outcome = reply;
        } else if (count < 0 && errno == ECONNRESET) {
            outcome = "reset";
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            outcome = "no answer";
        } else {
            outcome = count == 0 ? "closed" : std::string("recv: ") + std::strerror(errno);
        }
    }
    close(fd);
    return outcome;
}

} // namespace halvora::test
