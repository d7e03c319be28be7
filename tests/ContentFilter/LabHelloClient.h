#pragma once
// A raw TLS client's first flight, for tests of how the filter judges ClientHellos: a server that
// answers "ok <bytes>" once it has a whole ClientHello (every address of its namespace, IPv4 and
// IPv6; Fast Open where its namespace allows it), and a client that sends a hello in the writes a
// test chooses (TCP_NODELAY, one send() each, optional pauses, optionally on the SYN, with IP
// options or with a write sent again carrying other bytes; the kernel's other settings as they
// are) and says how the connection ended. Server: its accept thread and one thread per connection
// are joined on destruction; counters from any thread.

#include "NetnsLab.h"
#include "Platform/ContentFilter/FlowMarks.h"
#include "Support/ChromiumClientHello.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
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
        // Data on a SYN is taken when the namespace's net.ipv4.tcp_fastopen allows a server.
        const int fastOpenQueue = 64;
        setsockopt(m_listener, IPPROTO_TCP, TCP_FASTOPEN, &fastOpenQueue, sizeof fastOpenQueue);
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

    // Connections that delivered a whole ClientHello.
    std::size_t wholeHellos() const { return m_wholeHellos; }

    // How many bytes from the start reach the end of the handshake message that the records
    // carry, as a server reads it; absent until that is known (or when the bytes are no records).
    static std::optional<std::size_t> helloEnd(const std::vector<std::uint8_t>& received)
    {
        std::size_t at = 0;
        std::vector<std::uint8_t> message;
        while (at + 5 <= received.size()) {
            const std::size_t length = static_cast<std::size_t>(received[at + 3] << 8 | received[at + 4]);
            const std::size_t available = std::min(length, received.size() - at - 5);
            message.insert(message.end(), received.begin() + static_cast<std::ptrdiff_t>(at + 5),
                received.begin() + static_cast<std::ptrdiff_t>(at + 5 + available));
            if (message.size() >= 4) {
                const std::size_t whole
                    = 4 + (static_cast<std::size_t>(message[1]) << 16 | message[2] << 8 | message[3]);
                if (message.size() >= whole) {
                    return at + 5 + available - (message.size() - whole);
                }
            }
            if (available < length) {
                return std::nullopt;
            }
            at += 5 + length;
        }
        return std::nullopt;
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
        std::vector<std::uint8_t> received;
        std::uint8_t buffer[4096];
        for (;;) {
            // No idle limit of its own: a client's hello may wait for a filter's verdict, however
            // long that takes; the connection ends with the client or the server.
            pollfd fds[2] = { { fd, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
            if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0) {
                break;
            }
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0) {
                break;
            }
            received.insert(received.end(), buffer, buffer + count);
            if (helloEnd(received)) {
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

namespace lab_hello_detail {

// Puts IP options on a socket's packets (root only for IPv6): IPv4 four no-op options, IPv6 a
// destination options header holding padding.
inline void putIpOptions(int fd)
{
    int family = 0;
    socklen_t length = sizeof family;
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &length);
    bool set = false;
    if (family == AF_INET6) {
        const std::uint8_t header[8] = { 0, 0, 1, 4, 0, 0, 0, 0 }; // next header, length, PadN of 4 bytes
        set = setsockopt(fd, IPPROTO_IPV6, IPV6_DSTOPTS, header, sizeof header) == 0;
    } else {
        const std::uint8_t options[4] = { IPOPT_NOP, IPOPT_NOP, IPOPT_NOP, IPOPT_NOP };
        set = setsockopt(fd, IPPROTO_IP, IP_OPTIONS, options, sizeof options) == 0;
    }
    if (!set) {
        throw std::runtime_error(std::string("IP options: ") + std::strerror(errno));
    }
}

} // namespace lab_hello_detail

struct HelloSegment {
    std::size_t end; // the segment holds the hello's bytes up to here (from the previous end)
    std::chrono::milliseconds pauseBefore { 0 };
};

// sendHello's outcome for a Fast Open attempt whose SYN the kernel sent again, without its data:
// the SYN waited over a second for its verdict, so the name went after the handshake instead.
inline constexpr const char* synSentAgain = "the SYN was sent again";

// One connection's sending of a hello.
struct HelloAttempt {
    std::vector<std::uint8_t> hello;
    std::vector<HelloSegment> segments;
    // The first write goes out on the SYN (MSG_FASTOPEN), once a connection that the filter does
    // not see has fetched the server's Fast Open cookie.
    bool fastOpen = false;
    // When not empty: once the first write is acknowledged, its bytes are sent again, as a
    // retransmission would be, carrying these bytes (from a raw socket) before the next write.
    std::vector<std::uint8_t> resend;
    // After the writes the connection is reset rather than waiting for the answer.
    bool abort = false;
    // Sees the socket before it connects.
    std::function<void(int)> prepare;
};

// The shapes in which clients send a browser's ClientHello, for tables of cases: how large it is,
// where its server name lies and in how many writes it goes out (the last one carries the rest).
struct HelloShape {
    const char* what;
    ChromiumHello::Placement placement;
    std::size_t padding; // bytes of a padding extension (0: none)
    std::vector<HelloSegment> segments;
    // Bytes of the handshake message in a first record of their own; the rest follows in a second
    // record (0: one record).
    std::size_t firstRecord = 0;
    bool fastOpen = false;
    // The first write ends two bytes before the server name does; once acknowledged, it is sent
    // again carrying the other name's hello, and then the rest follows (`segments` is not used).
    bool resent = false;
    // Every packet of the connection, the handshake's too, carries IP options: IPv4 a 24-byte
    // header, IPv6 a destination options header before TCP.
    bool ipOptions = false;

    std::vector<std::uint8_t> bytes(const std::string& name, std::uint32_t seed) const
    {
        auto hello = ChromiumHello { name, seed, placement, padding }.bytes();
        if (firstRecord == 0) {
            return hello;
        }
        const std::vector<std::uint8_t> message(hello.begin() + 5, hello.end());
        std::vector<std::uint8_t> records { 0x16, 3, 1, static_cast<std::uint8_t>(firstRecord >> 8),
            static_cast<std::uint8_t>(firstRecord) };
        records.insert(records.end(), message.begin(), message.begin() + static_cast<std::ptrdiff_t>(firstRecord));
        const std::size_t rest = message.size() - firstRecord;
        records.insert(
            records.end(), { 0x16, 3, 3, static_cast<std::uint8_t>(rest >> 8), static_cast<std::uint8_t>(rest) });
        records.insert(records.end(), message.begin() + static_cast<std::ptrdiff_t>(firstRecord), message.end());
        return records;
    }

    // The hello for `name`, sent in this shape; `other` (a name of the same length) is the one a
    // resent write carries.
    HelloAttempt attempt(const std::string& name, const std::string& other, std::uint32_t seed) const
    {
        HelloAttempt attempt { bytes(name, seed), segments, fastOpen, {}, false, {} };
        if (ipOptions) {
            attempt.prepare = lab_hello_detail::putIpOptions;
        }
        if (resent) {
            const auto nameEnd = *ChromiumHello { name, seed, placement, padding }.serverNameOffset() + name.size();
            attempt.segments = { { nameEnd - 2 }, { attempt.hello.size() } };
            attempt.resend = bytes(other, seed);
        }
        return attempt;
    }
};

inline const std::vector<HelloShape>& helloShapes()
{
    using namespace std::chrono_literals;
    using Placement = ChromiumHello::Placement;
    constexpr auto rest = std::numeric_limits<std::size_t>::max();
    static const std::vector<HelloShape> shapes {
        { "one write", Placement::Last, 0, { { rest } } },
        { "two writes 50 ms apart, the name in the second", Placement::Last, 0, { { 1460 }, { rest, 50ms } } },
        { "three writes, the name in the last", Placement::Last, 0, { { 500 }, { 1000 }, { rest } } },
        { "two writes 50 ms apart, the name in the first", Placement::First, 0, { { 1460 }, { rest, 50ms } } },
        { "one write of 4.5 KB (an offloaded packet of several segments)", Placement::Last, 2700, { { rest } } },
        { "four writes of 4.5 KB, the name in the last", Placement::Last, 2700,
            { { 1000 }, { 2000, 20ms }, { 3000 }, { rest } } },
        { "a first write of 1 byte", Placement::Last, 0, { { 1 }, { rest, 20ms } } },
        { "a first write of 2 bytes", Placement::Last, 0, { { 2 }, { rest, 20ms } } },
        { "a first write of 3 bytes", Placement::Last, 0, { { 3 }, { rest, 20ms } } },
        { "a first write of 4 bytes, shorter than a record header", Placement::Last, 0, { { 4 }, { rest, 20ms } } },
        { .what = "two records, the first holding 40 bytes of the hello, in one write",
            .placement = Placement::Last,
            .padding = 0,
            .segments = { { rest } },
            .firstRecord = 40 },
        { .what = "two records, the first holding 40 bytes of the hello, the name in the second write",
            .placement = Placement::Last,
            .padding = 0,
            .segments = { { 1460 }, { rest, 20ms } },
            .firstRecord = 40 },
        { .what = "Fast Open, the name in the SYN's data",
            .placement = Placement::First,
            .padding = 0,
            .segments = { { 1460 }, { rest } },
            .fastOpen = true },
        { .what = "Fast Open, the name past the SYN's data",
            .placement = Placement::Last,
            .padding = 0,
            .segments = { { 1460 }, { rest } },
            .fastOpen = true },
        { .what = "the first write sent again carrying the other name",
            .placement = Placement::Last,
            .padding = 0,
            .segments = {},
            .resent = true },
        { .what = "IP options on every packet, the name in the second write",
            .placement = Placement::Last,
            .padding = 0,
            .segments = { { 1460 }, { rest, 20ms } },
            .ipOptions = true },
    };
    return shapes;
}

namespace lab_hello_detail {

inline void putAddress(sockaddr_storage& storage, socklen_t& length, const std::string& address, std::uint16_t port)
{
    storage = {};
    if (address.find(':') != std::string::npos) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
        length = sizeof in6;
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &in4.sin_addr);
        length = sizeof in4;
    }
}

inline std::optional<tcp_info> tcpInfo(int fd)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return std::nullopt;
    }
    return info;
}

// Connects a socket that the filter does not see (it carries an owner mark) with Fast Open, so
// that the server's cookie is cached for the real attempt.
inline void fetchFastOpenCookie(const std::string& ns, const sockaddr_storage& peer, socklen_t peerLength)
{
    const int fd = NetnsLab::socketIn(ns, peer.ss_family, SOCK_STREAM);
    const std::uint32_t mark = platform::FlowMarks::ownSocket;
    setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    const char byte = 'x';
    sendto(fd, &byte, 1, MSG_FASTOPEN | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&peer), peerLength);
    close(fd);
}

inline std::uint16_t checksum(const std::vector<std::uint8_t>& bytes)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// Sends `bytes` as the connection's stream from its first byte on, from the raw socket `raw` (made
// in the connection's namespace): a retransmission of what the socket sent first, with other
// content. The socket's own sequence numbers are read in repair mode (root only).
inline std::string resend(int raw, int fd, std::size_t sent, const std::vector<std::uint8_t>& bytes)
{
    int repair = 1;
    std::uint32_t next = 0;
    std::uint32_t acknowledged = 0;
    socklen_t length = sizeof next;
    int queue = TCP_SEND_QUEUE;
    bool read = setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &repair, sizeof repair) == 0
        && setsockopt(fd, IPPROTO_TCP, TCP_REPAIR_QUEUE, &queue, sizeof queue) == 0
        && getsockopt(fd, IPPROTO_TCP, TCP_QUEUE_SEQ, &next, &length) == 0;
    queue = TCP_RECV_QUEUE;
    read = read && setsockopt(fd, IPPROTO_TCP, TCP_REPAIR_QUEUE, &queue, sizeof queue) == 0
        && getsockopt(fd, IPPROTO_TCP, TCP_QUEUE_SEQ, &acknowledged, &length) == 0;
    repair = TCP_REPAIR_OFF_NO_WP;
    setsockopt(fd, IPPROTO_TCP, TCP_REPAIR, &repair, sizeof repair);
    if (!read) {
        return std::string("repair mode: ") + std::strerror(errno);
    }

    sockaddr_storage local {};
    sockaddr_storage peer {};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    const bool v6 = local.ss_family == AF_INET6;
    const auto port = [](const sockaddr_storage& address) {
        return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                                   : reinterpret_cast<const sockaddr_in&>(address).sin_port);
    };
    const auto addressBytes = [](const sockaddr_storage& address) {
        const auto* start = address.ss_family == AF_INET6
            ? reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
            : reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
        return std::vector<std::uint8_t>(start, start + (address.ss_family == AF_INET6 ? 16 : 4));
    };

    const std::uint32_t sequence = next - static_cast<std::uint32_t>(sent);
    std::vector<std::uint8_t> segment {
        static_cast<std::uint8_t>(port(local) >> 8), static_cast<std::uint8_t>(port(local)),
        static_cast<std::uint8_t>(port(peer) >> 8), static_cast<std::uint8_t>(port(peer)),
        static_cast<std::uint8_t>(sequence >> 24), static_cast<std::uint8_t>(sequence >> 16),
        static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
        static_cast<std::uint8_t>(acknowledged >> 24), static_cast<std::uint8_t>(acknowledged >> 16),
        static_cast<std::uint8_t>(acknowledged >> 8), static_cast<std::uint8_t>(acknowledged), 0x50, 0x18, 0xff, 0xff,
        0, 0, 0, 0, // header length 20, ACK and PSH, window, checksum, urgent
    };
    segment.insert(segment.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sent));
    auto pseudo = addressBytes(local);
    const auto destination = addressBytes(peer);
    pseudo.insert(pseudo.end(), destination.begin(), destination.end());
    pseudo.insert(pseudo.end(),
        { 0, 0, static_cast<std::uint8_t>(segment.size() >> 8), static_cast<std::uint8_t>(segment.size()), 0,
            IPPROTO_TCP });
    pseudo.insert(pseudo.end(), segment.begin(), segment.end());
    const auto sum = checksum(pseudo);
    segment[16] = static_cast<std::uint8_t>(sum >> 8);
    segment[17] = static_cast<std::uint8_t>(sum);

    auto source = local;
    auto target = peer;
    if (v6) {
        reinterpret_cast<sockaddr_in6&>(source).sin6_port = 0;
        reinterpret_cast<sockaddr_in6&>(target).sin6_port = 0;
    } else {
        reinterpret_cast<sockaddr_in&>(source).sin_port = 0;
        reinterpret_cast<sockaddr_in&>(target).sin_port = 0;
    }
    std::string outcome;
    if (bind(raw, reinterpret_cast<sockaddr*>(&source), localLength) != 0
        || sendto(raw, segment.data(), segment.size(), 0, reinterpret_cast<sockaddr*>(&target), peerLength) < 0) {
        outcome = std::string("raw socket: ") + std::strerror(errno);
    }
    return outcome;
}

} // namespace lab_hello_detail

// Connects from the namespace to the address (IPv4 or IPv6 text) and port, sends the hello as the
// attempt says and waits up to 30 s for the server's answer (longer than a filter's decision may
// take, 10 s, on a loaded machine too): "ok <n>" when the server had the
// whole hello, "reset" when the connection was refused, "aborted" when the attempt reset it
// itself, "no answer", or what else went wrong.
inline std::string sendHello(
    const std::string& ns, const std::string& address, std::uint16_t port, const HelloAttempt& attempt)
{
    using namespace std::chrono_literals;
    sockaddr_storage peer {};
    socklen_t peerLength = 0;
    lab_hello_detail::putAddress(peer, peerLength, address, port);
    if (attempt.fastOpen) {
        lab_hello_detail::fetchFastOpenCookie(ns, peer, peerLength);
    }
    const int fd = NetnsLab::socketIn(ns, peer.ss_family, SOCK_STREAM);
    // Made beforehand: between the first write and the rest the daemon gathers the hello for a
    // quarter of a second only, and a socket made in a namespace costs a thread.
    const int raw = attempt.resend.empty() ? -1 : NetnsLab::socketIn(ns, peer.ss_family, SOCK_RAW, IPPROTO_TCP);
    if (attempt.prepare) {
        attempt.prepare(fd);
    }
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const timeval limit { 30, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto failed = [](const char* what) {
        return errno == ECONNRESET || errno == EPIPE || errno == ECONNREFUSED
            ? std::string("reset")
            : what + std::string(std::strerror(errno));
    };
    const auto& hello = attempt.hello;
    std::string outcome;
    std::size_t sent = 0;
    if (!attempt.fastOpen && connect(fd, reinterpret_cast<sockaddr*>(&peer), peerLength) != 0) {
        outcome = failed("connect: ");
    }
    for (std::size_t i = 0; outcome.empty() && i < attempt.segments.size(); ++i) {
        std::this_thread::sleep_for(attempt.segments[i].pauseBefore);
        const std::size_t end = std::min(attempt.segments[i].end, hello.size());
        while (outcome.empty() && sent < end) {
            // Fast Open puts what fits on the SYN and returns once connected; the rest goes after.
            const ssize_t count = attempt.fastOpen && i == 0 && sent == 0
                ? sendto(
                    fd, hello.data(), end, MSG_FASTOPEN | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&peer), peerLength)
                : send(fd, hello.data() + sent, end - sent, MSG_NOSIGNAL);
            if (count < 0) {
                outcome = failed("send: ");
            } else {
                sent += static_cast<std::size_t>(count);
            }
        }
        if (outcome.empty() && i == 0 && !attempt.resend.empty()) {
            // The server has the first copy before the second is sent.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (lab_hello_detail::tcpInfo(fd).value_or(tcp_info {}).tcpi_unacked != 0
                && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            outcome = lab_hello_detail::resend(raw, fd, sent, attempt.resend);
            std::this_thread::sleep_for(20ms);
        }
    }
    if (outcome.empty() && attempt.fastOpen) {
        const tcp_info info = lab_hello_detail::tcpInfo(fd).value_or(tcp_info {});
        if ((info.tcpi_options & TCPI_OPT_SYN_DATA) == 0) {
            // With the cookie fetched and a server that takes data on a SYN, only a SYN sent again
            // (its first answer took over a second) leaves its data to go after the handshake.
            outcome = info.tcpi_total_retrans > 0 ? std::string(synSentAgain) : std::string("the SYN carried no data");
        }
    }
    if (outcome.empty() && attempt.abort) {
        const linger reset { 1, 0 };
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        outcome = "aborted";
    }
    if (outcome.empty()) {
        char reply[64] = {};
        const ssize_t count = recv(fd, reply, sizeof reply - 1, 0);
        if (count > 0) {
            outcome = reply;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            outcome = "no answer";
        } else {
            outcome = count == 0 ? "closed" : failed("recv: ");
        }
    }
    close(fd);
    if (raw >= 0) {
        close(raw);
    }
    return outcome;
}

// The hello in the given segments, from a socket that `prepare` (when given) sees before it connects.
inline std::string sendHello(const std::string& ns, const std::string& address, std::uint16_t port,
    const std::vector<std::uint8_t>& hello, const std::vector<HelloSegment>& segments,
    const std::function<void(int)>& prepare = {})
{
    return sendHello(ns, address, port, HelloAttempt { hello, segments, false, {}, false, prepare });
}

} // namespace halvora::test
