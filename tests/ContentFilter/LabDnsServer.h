/*
 * The constructor binds one socket to port 53 in the namespace and starts a thread that polls it
 * alongside an eventfd. Each query's question name is stored under a mutex and answered in place.
 * The destructor writes to the eventfd so the poll wakes and the loop ends, then joins before
 * closing both descriptors, so the thread never reads a closed socket. questionsFor counts stored
 * names, so a name asked twice counts twice.
 */
#pragma once
// A DNS responder on UDP port 53 of one namespace (IPv4 and IPv6): answers every question with
// one A record, 10.200.1.2, and records the names asked. Its thread is joined on destruction;
// names() from any thread.

#include "NetnsLab.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace halvora::test {

class LabDnsServer {
public:
    explicit LabDnsServer(const std::string& ns)
    {
        m_socket = NetnsLab::socketIn(ns, AF_INET6, SOCK_DGRAM);
        const int no = 0;
        // Clearing IPV6_V6ONLY lets this one IPv6 socket also receive IPv4 queries, as mapped
        // addresses.
        setsockopt(m_socket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(53);
        address.sin6_addr = in6addr_any;
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error(std::string("dns server: ") + std::strerror(errno));
        }
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { loop(); });
    }

    ~LabDnsServer()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(m_stop, &one, sizeof one);
        m_thread.join();
        close(m_socket);
        close(m_stop);
    }
    LabDnsServer(const LabDnsServer&) = delete;
    LabDnsServer& operator=(const LabDnsServer&) = delete;

    std::size_t questionsFor(const std::string& name) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_names.begin(), m_names.end(), name));
    }

private:
    void loop()
    {
        pollfd fds[2] = { { m_socket, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
        std::uint8_t query[1500];
        // The loop ends once poll fails or the eventfd is readable; a query pending at that moment
        // goes unanswered.
        while (poll(fds, 2, -1) >= 0 && fds[1].revents == 0) {
            sockaddr_in6 peer {};
            socklen_t peerLength = sizeof peer;
            const ssize_t length
                = recvfrom(m_socket, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
            // The 12-byte header plus a root label, type and class make 17 bytes, the shortest
            // question.
            if (length < 17) {
                continue;
            }
            std::string name;
            std::size_t at = 12;
            // Labels are read from offset 12 up to the zero label; a length byte of 64 or more
            // stops the read. Example: 3 'w' 'w' 'w' 0 gives "www", with at on the zero byte.
            while (at < static_cast<std::size_t>(length) && query[at] != 0 && query[at] < 64) {
                const std::size_t labelLength = query[at];
                if (at + 1 + labelLength >= static_cast<std::size_t>(length)) {
                    break;
                }
                name += (name.empty() ? "" : ".") + std::string(reinterpret_cast<char*>(query + at + 1), labelLength);
                at += 1 + labelLength;
            }
            // The five bytes past at are the zero label, type and class, which the reply copies
            // back.
            if (at + 5 > static_cast<std::size_t>(length)) {
                continue;
            }
            {
                std::lock_guard lock(m_mutex);
                m_names.push_back(name);
            }
            // Header (answer, one question, one answer), the question, then A 10.200.1.2.
            std::vector<std::uint8_t> reply { query[0], query[1], 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0 };
            // Echoes the question section from its name through its type and class.
            reply.insert(reply.end(), query + 12, query + at + 5);
            const std::uint8_t answer[] = { 0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 200, 1, 2 };
            reply.insert(reply.end(), std::begin(answer), std::end(answer));
            sendto(m_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
        }
    }

    int m_socket = -1;
    int m_stop = -1;
    std::thread m_thread;
    mutable std::mutex m_mutex; // guards m_names
    std::vector<std::string> m_names;
};

} // namespace halvora::test
