#pragma once
// Gathers the TLS ClientHello that a TCP flow's first payload segment begins, from the segments
// that carry it, and reads it as the server will: browsers' hellos (post-quantum key shares,
// GREASE, encrypted-hello padding) are often larger than one segment, with the server name in the
// second, and a first write may be shorter than a record header. The flow source keeps this copy
// while the segments themselves go on.
//
// As a receiving TCP does, bytes are placed by sequence number, whatever order segments come in,
// and the first copy of every byte is kept: a retransmission carrying other bytes for a range
// already gathered changes nothing there. As a TLS server does, the handshake message is followed
// across the records that carry it (a hello may be split over several), and the hello ends where
// that message ends. Bytes before the first segment's start and past the hello's end or 16 KiB are
// ignored. A value owned by one queue; its owner serialises the calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace halvora::platform {

class ClientHelloAssembly {
public:
    // The most bytes gathered for one hello, record headers included (a TLS plaintext record holds
    // at most 16 KiB, and browsers' hellos fit in one).
    static constexpr std::size_t maxBytes = 16384;

    // Whether a flow's first payload bytes may begin a ClientHello: a handshake record's header, as
    // far as the bytes go (a first write may hold only part of it), and the ClientHello type once
    // the record's payload has begun.
    static bool beginsHello(std::span<const std::uint8_t> firstBytes);

    // Whether a flow's first bytes, which begin a hello, already tell all the flow is judged on:
    // the server name is readable, or the whole hello is there, or they stop being a hello.
    static bool readyIn(std::span<const std::uint8_t> firstBytes);

    // How many of a flow's first outbound bytes a provider that asked to peek at `peek` bytes is
    // shown: a ClientHello up to its end over all its records (however short the peek), anything
    // else up to the peek.
    static std::size_t shownLength(std::span<const std::uint8_t> firstBytes, std::size_t peek);

    // Starts from the flow's first payload segment, which begins a hello (beginsHello).
    ClientHelloAssembly(std::uint32_t firstSequence, std::span<const std::uint8_t> firstPayload);

    // A later segment of the flow, whatever its place in the stream.
    void add(std::uint32_t sequence, std::span<const std::uint8_t> payload);

    // Whether the flow can be judged now: the name is readable or nothing more is to come.
    bool ready() const { return m_state.nameReadable || complete(); }
    // Whether nothing more is waited for: every byte of the hello arrived (or 16 KiB of it), or the
    // bytes that arrived in order stopped being a hello (a record of another kind, a bad header).
    bool complete() const;
    // Whether the bytes that arrived in order hold the whole server_name extension: the name the
    // flow is judged by is readable before the rest of the hello has come.
    bool nameReadable() const { return m_state.nameReadable; }
    // The bytes from the stream's start up to the first gap, and at most to the hello's end (the
    // whole hello, records and all, when complete).
    std::span<const std::uint8_t> bytes() const;

private:
    // What the records in a stream's first bytes tell of the hello they carry.
    struct State {
        bool broken = false; // the bytes stop being a ClientHello's records ...
        std::size_t brokenAt = 0; // ... at this offset
        std::optional<std::size_t> end; // the offset just past the hello, once known
        bool nameReadable = false;
    };
    static State read(std::span<const std::uint8_t> bytes);

    std::size_t contiguous() const { return m_have.empty() || m_have.front().first != 0 ? 0 : m_have.front().second; }

    std::uint32_t m_start;
    std::vector<std::uint8_t> m_data; // the bytes, by offset from the stream's start; grows as they come
    std::vector<std::pair<std::size_t, std::size_t>> m_have; // received [begin, end), sorted, merged
    State m_state; // of the bytes up to the first gap
};

} // namespace halvora::platform
