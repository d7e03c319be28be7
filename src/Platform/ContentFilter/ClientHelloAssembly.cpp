/*
 * Reassembles a TLS ClientHello from a TCP flow's segments and reads its record layer to learn
 * where the hello ends and whether its server_name extension has fully arrived. The static read
 * walks records from offset 0, follows the handshake message across records and returns a State;
 * the static helpers apply it to a flow's first bytes alone. An instance stores bytes in m_data
 * with sorted, merged ranges in m_have. It reruns read on the contiguous prefix whenever a segment
 * extends it.
 */
#include "Platform/ContentFilter/ClientHelloAssembly.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace halvora::platform {
namespace {

constexpr std::uint8_t handshakeRecord = 0x16;
constexpr std::uint8_t clientHello = 0x01;
constexpr std::size_t recordHeader = 5;
constexpr std::size_t handshakeHeader = 4;
constexpr std::size_t maxRecord = 16384;
constexpr std::size_t serverNameExtension = 0;

// Whether the bytes of a record header that are there (up to its 5) may be a handshake record's:
// record versions 3.0 to 3.4, and a length a sender may use (TLS forbids empty handshake records).
bool plausibleHeader(std::span<const std::uint8_t> header)
{
    // Each check applies only to the bytes present, so a cut-short header passes if what is there
    // fits; 0x16 0x03 alone is plausible.
    if ((header.size() > 0 && header[0] != handshakeRecord) || (header.size() > 1 && header[1] != 3)
        || (header.size() > 2 && header[2] > 4)) {
        return false;
    }
    if (header.size() >= recordHeader) {
        const std::size_t length = static_cast<std::size_t>(header[3]) << 8 | header[4];
        return length > 0 && length <= maxRecord;
    }
    return true;
}

// Whether a handshake message's first bytes hold its whole server_name extension.
bool nameIn(std::span<const std::uint8_t> message)
{
    const auto u8 = [&](std::size_t at) { return static_cast<std::size_t>(message[at]); };
    const auto u16 = [&](std::size_t at) { return u8(at) << 8 | u8(at + 1); };
    // Skips the 4-byte handshake header, 2-byte version and 32-byte random, reaching the session
    // id length at offset 38.
    std::size_t at = handshakeHeader + 2 + 32; // legacy version, random
    if (at + 1 > message.size()) {
        return false;
    }
    at += 1 + u8(at); // session id
    if (at + 2 > message.size()) {
        return false;
    }
    at += 2 + u16(at); // cipher suites
    if (at + 1 > message.size()) {
        return false;
    }
    at += 1 + u8(at); // compression methods
    if (at + 2 > message.size()) {
        return false;
    }
    // The declared end is clipped to the bytes present, so a server_name whose body runs past them
    // gives false.
    const std::size_t extensionsEnd = std::min(at + 2 + u16(at), message.size());
    at += 2;
    while (at + 4 <= extensionsEnd) {
        const std::size_t type = u16(at);
        const std::size_t length = u16(at + 2);
        at += 4;
        if (type == serverNameExtension) {
            return at + length <= extensionsEnd;
        }
        at += length;
    }
    return false;
}

} // namespace

ClientHelloAssembly::State ClientHelloAssembly::read(std::span<const std::uint8_t> bytes)
{
    State state;
    // The handshake message's bytes as far as the bytes go: in place while one record holds them,
    // else joined.
    std::span<const std::uint8_t> inPlace;
    std::vector<std::uint8_t> joined;
    std::size_t records = 0; // records the message's bytes came from
    std::size_t gathered = 0; // message bytes in the records before the current one
    std::array<std::uint8_t, handshakeHeader> head {};
    std::size_t headHave = 0;
    // Set once all four handshake-header bytes are seen, possibly gathered from several records: 4
    // plus the 24-bit body length, so 00 01 fc gives 512.
    std::optional<std::size_t> messageLength;
    for (std::size_t at = 0;;) {
        // At the end of the bytes this span is empty, which plausibleHeader accepts, and the size
        // check below then ends the loop.
        const auto header = bytes.subspan(at, std::min(recordHeader, bytes.size() - at));
        if (!plausibleHeader(header)) {
            state.broken = true;
            state.brokenAt = at;
            break;
        }
        if (header.size() < recordHeader) {
            break;
        }
        const std::size_t length = static_cast<std::size_t>(header[3]) << 8 | header[4];
        const std::size_t payloadStart = at + recordHeader;
        const std::size_t available = std::min(length, bytes.size() - payloadStart);
        for (std::size_t i = 0; headHave < handshakeHeader && i < available; ++i) {
            head[headHave++] = bytes[payloadStart + i];
        }
        if (headHave > 0 && head[0] != clientHello) {
            state.broken = true;
            state.brokenAt = at;
            break;
        }
        if (headHave == handshakeHeader && !messageLength) {
            messageLength = handshakeHeader
                + (static_cast<std::size_t>(head[1]) << 16 | static_cast<std::size_t>(head[2]) << 8 | head[3]);
        }
        std::size_t take = available;
        // What remains of the message is messageLength minus gathered. Example: message 512, 300
        // gathered and record length 300 gives end = payloadStart + 212.
        if (messageLength && *messageLength - gathered <= length) {
            // The message ends in this record.
            state.end = payloadStart + (*messageLength - gathered);
            take = std::min(available, *messageLength - gathered);
        }
        const auto fragment = bytes.subspan(payloadStart, take);
        // The first record's fragment stays a view into bytes. From the second record on, that
        // view is copied into joined and later fragments are appended, so nameIn sees the message
        // without record headers.
        if (records++ == 0) {
            inPlace = fragment;
        } else {
            if (joined.empty()) {
                joined.assign(inPlace.begin(), inPlace.end());
            }
            joined.insert(joined.end(), fragment.begin(), fragment.end());
        }
        gathered += take;
        // Stops once the hello's end is known or this record is cut off by the end of the bytes.
        if (state.end || available < length) {
            break;
        }
        at = payloadStart + length;
    }

    state.nameReadable = nameIn(records > 1 ? std::span<const std::uint8_t>(joined) : inPlace);
    return state;
}

bool ClientHelloAssembly::beginsHello(std::span<const std::uint8_t> firstBytes)
{
    // A lone 0x16 byte passes; the ClientHello type is checked only once a sixth byte exists.
    return !firstBytes.empty() && plausibleHeader(firstBytes.first(std::min(recordHeader, firstBytes.size())))
        && (firstBytes.size() <= recordHeader || firstBytes[recordHeader] == clientHello);
}

bool ClientHelloAssembly::readyIn(std::span<const std::uint8_t> firstBytes)
{
    const auto state = read(firstBytes);
    return state.nameReadable || state.broken || (state.end && firstBytes.size() >= *state.end)
        || firstBytes.size() >= maxBytes;
}

std::size_t ClientHelloAssembly::shownLength(std::span<const std::uint8_t> firstBytes, std::size_t peek)
{
    if (!beginsHello(firstBytes)) {
        return std::min(firstBytes.size(), peek);
    }
    const auto state = read(firstBytes);
    // With no end known and nothing broken, all bytes so far count as hello. Example: 600 bytes,
    // end 517, peek 100 gives min(600, max(517, 100)) = 517.
    const std::size_t helloEnd = state.end ? *state.end : state.broken ? state.brokenAt : firstBytes.size();
    return std::min(firstBytes.size(), std::max(helloEnd, peek));
}

ClientHelloAssembly::ClientHelloAssembly(std::uint32_t firstSequence, std::span<const std::uint8_t> firstPayload)
    : m_start(firstSequence)
    , m_state(read(firstPayload.first(std::min(firstPayload.size(), maxBytes))))
{
    // Room for the whole hello at once when its first bytes tell its end; bytes past it are left out.
    const std::size_t limit = std::min(maxBytes, m_state.end.value_or(maxBytes));
    const std::size_t kept = std::min(firstPayload.size(), limit);
    m_data.reserve(std::min(limit, std::max(kept, m_state.end.value_or(0))));
    m_data.assign(firstPayload.begin(), firstPayload.begin() + static_cast<std::ptrdiff_t>(kept));
    // An empty first payload leaves m_have empty, so contiguous() is 0 until a segment at offset 0
    // arrives.
    if (kept > 0) {
        m_have.emplace_back(0, kept);
    }
}

bool ClientHelloAssembly::complete() const
{
    const std::size_t have = contiguous();
    return m_state.broken || (m_state.end && have >= *m_state.end) || have >= maxBytes;
}

std::span<const std::uint8_t> ClientHelloAssembly::bytes() const
{
    return std::span(m_data).first(std::min(contiguous(), m_state.end.value_or(maxBytes)));
}

void ClientHelloAssembly::add(std::uint32_t sequence, std::span<const std::uint8_t> payload)
{
    // Sequence numbers wrap: the distance from the start, read as signed, places the segment.
    const auto offset = static_cast<std::int32_t>(sequence - m_start);
    std::size_t begin = 0;
    if (offset < 0) {
        const auto before = static_cast<std::size_t>(-static_cast<std::int64_t>(offset));
        if (before >= payload.size()) {
            return;
        }
        payload = payload.subspan(before);
    } else {
        begin = static_cast<std::size_t>(offset);
    }
    const std::size_t limit = std::min(maxBytes, m_state.end.value_or(maxBytes));
    if (begin >= limit || payload.empty()) {
        return;
    }
    const std::size_t end = std::min(limit, begin + payload.size());
    if (m_data.size() < end) {
        m_data.resize(end);
    }

    // Only the bytes not there yet are taken: a receiver keeps the first copy of each.
    auto at = std::lower_bound(m_have.begin(), m_have.end(), std::pair { begin, std::size_t { 0 } });
    // Steps back to the range that ends at or after begin, since a range ending exactly at begin
    // must merge too.
    if (at != m_have.begin() && std::prev(at)->second >= begin) {
        --at;
    }
    std::size_t cursor = begin;
    // Only gaps between existing ranges are copied; cursor jumps past each range, so earlier bytes
    // stay.
    for (auto range = at; range != m_have.end() && range->first < end; ++range) {
        if (range->first > cursor) {
            std::memcpy(m_data.data() + cursor, payload.data() + (cursor - begin), range->first - cursor);
        }
        cursor = std::max(cursor, range->second);
    }
    if (cursor < end) {
        std::memcpy(m_data.data() + cursor, payload.data() + (cursor - begin), end - cursor);
    }

    // Insert [begin, end) and merge it with the ranges it meets or touches.
    const std::size_t before = contiguous();
    std::size_t mergedBegin = begin;
    std::size_t mergedEnd = end;
    auto last = at;
    // Ranges starting at or before mergedEnd overlap or touch, so [0,100) and [100,150) become
    // [0,150).
    while (last != m_have.end() && last->first <= mergedEnd) {
        mergedBegin = std::min(mergedBegin, last->first);
        mergedEnd = std::max(mergedEnd, last->second);
        ++last;
    }
    at = m_have.erase(at, last);
    m_have.insert(at, { mergedBegin, mergedEnd });
    // read reruns only when the prefix from offset 0 grew; a segment beyond a gap only fills
    // m_data.
    if (contiguous() != before) {
        m_state = read(std::span(m_data).first(contiguous()));
    }
}

} // namespace halvora::platform
