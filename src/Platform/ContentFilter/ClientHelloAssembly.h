#pragma once
// Gathers the whole TLS ClientHello that a TCP flow's first payload segment begins, from the
// segments that carry it, in sequence order: browsers' hellos (post-quantum key shares, GREASE,
// encrypted-hello padding) are often larger than one segment, and the server name may lie in the
// second. The flow source keeps this copy while the segments themselves go on. Later segments may repeat bytes
// (retransmissions, resegmented retransmissions) or come out of order; bytes before the first segment's start or past
// the hello's end are ignored. A value owned by one queue; its owner serialises the calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace halvora::platform {

class ClientHelloAssembly {
public:
    // The most bytes gathered for one hello (a TLS plaintext record holds at most 16 KiB).
    static constexpr std::size_t maxBytes = 16384;

    // When the bytes begin a TLS handshake record holding a ClientHello: how many bytes from their
    // start reach the end of that hello (record header included), cut at the end of its record
    // and at maxBytes. Absent for anything else, and for fewer than the record header's 5 bytes.
    static std::optional<std::size_t> helloLength(std::span<const std::uint8_t> firstBytes);

    // How many of a flow's first outbound bytes a provider that asked to peek at `peek` bytes is
    // shown: a ClientHello up to its end (however long the peek), anything else up to the peek.
    static std::size_t shownLength(std::span<const std::uint8_t> firstBytes, std::size_t peek);

    // Starts from the flow's first payload segment, which begins the hello of `length` bytes.
    ClientHelloAssembly(std::uint32_t firstSequence, std::span<const std::uint8_t> firstPayload, std::size_t length);

    // A later segment of the flow, whatever its place in the stream.
    void add(std::uint32_t sequence, std::span<const std::uint8_t> payload);

    // Whether every byte of the hello has arrived.
    bool complete() const { return contiguous() >= m_data.size(); }
    // Whether the bytes that arrived in order hold the whole server_name extension: the name the
    // flow is judged by is readable before the rest of the hello has come.
    bool nameReadable() const;
    // The bytes from the stream's start up to the first gap (the whole hello when complete).
    std::span<const std::uint8_t> bytes() const { return std::span(m_data).first(contiguous()); }

private:
    std::size_t contiguous() const { return m_have.empty() || m_have.front().first != 0 ? 0 : m_have.front().second; }

    std::uint32_t m_start;
    std::vector<std::uint8_t> m_data; // the hello's bytes, by offset from the stream's start
    std::vector<std::pair<std::size_t, std::size_t>> m_have; // received [begin, end), sorted, merged
};

} // namespace halvora::platform
