#include "Platform/ContentFilter/ClientHelloAssembly.h"

#include <algorithm>
#include <cstring>

namespace halvora::platform {
namespace {

constexpr std::uint8_t handshakeRecord = 0x16;
constexpr std::uint8_t clientHello = 0x01;
constexpr std::size_t recordHeader = 5;
constexpr std::size_t handshakeHeader = 4;
constexpr std::size_t serverNameExtension = 0;

} // namespace

std::optional<std::size_t> ClientHelloAssembly::helloLength(std::span<const std::uint8_t> firstBytes)
{
    if (firstBytes.size() < recordHeader || firstBytes[0] != handshakeRecord || firstBytes[1] != 3
        || firstBytes[2] > 4) {
        return std::nullopt;
    }
    const std::size_t recordLength = static_cast<std::size_t>(firstBytes[3]) << 8 | firstBytes[4];
    if (recordLength < handshakeHeader || recordLength > maxBytes) {
        return std::nullopt;
    }
    if (firstBytes.size() > recordHeader && firstBytes[recordHeader] != clientHello) {
        return std::nullopt;
    }
    std::size_t length = recordHeader + recordLength;
    if (firstBytes.size() >= recordHeader + handshakeHeader) {
        const std::size_t helloBody = static_cast<std::size_t>(firstBytes[6]) << 16
            | static_cast<std::size_t>(firstBytes[7]) << 8 | firstBytes[8];
        length = std::min(length, recordHeader + handshakeHeader + helloBody);
    }
    return std::min(length, maxBytes);
}

std::size_t ClientHelloAssembly::shownLength(std::span<const std::uint8_t> firstBytes, std::size_t peek)
{
    const auto hello = helloLength(firstBytes);
    return std::min(firstBytes.size(), hello ? std::max(*hello, peek) : peek);
}

bool ClientHelloAssembly::nameReadable() const
{
    const auto data = bytes();
    const auto u8 = [&](std::size_t at) { return static_cast<std::size_t>(data[at]); };
    const auto u16 = [&](std::size_t at) { return u8(at) << 8 | u8(at + 1); };
    std::size_t at = recordHeader + handshakeHeader + 2 + 32; // legacy version, random
    if (at + 1 > data.size()) {
        return false;
    }
    at += 1 + u8(at); // session id
    if (at + 2 > data.size()) {
        return false;
    }
    at += 2 + u16(at); // cipher suites
    if (at + 1 > data.size()) {
        return false;
    }
    at += 1 + u8(at); // compression methods
    if (at + 2 > data.size()) {
        return false;
    }
    const std::size_t extensionsEnd = at + 2 + u16(at);
    at += 2;
    while (at + 4 <= std::min(extensionsEnd, data.size())) {
        const std::size_t type = u16(at);
        const std::size_t length = u16(at + 2);
        at += 4;
        if (type == serverNameExtension) {
            return at + length <= std::min(extensionsEnd, data.size());
        }
        at += length;
    }
    return false;
}

ClientHelloAssembly::ClientHelloAssembly(
    std::uint32_t firstSequence, std::span<const std::uint8_t> firstPayload, std::size_t length)
    : m_start(firstSequence)
    , m_data(std::min(length, maxBytes))
{
    add(firstSequence, firstPayload);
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
    if (begin >= m_data.size() || payload.empty()) {
        return;
    }
    const std::size_t end = std::min(m_data.size(), begin + payload.size());
    std::memcpy(m_data.data() + begin, payload.data(), end - begin);

    // Insert [begin, end) and merge it with the ranges it meets or touches.
    auto at = std::lower_bound(m_have.begin(), m_have.end(), std::pair { begin, std::size_t { 0 } });
    if (at != m_have.begin() && std::prev(at)->second >= begin) {
        --at;
    }
    std::size_t mergedBegin = begin;
    std::size_t mergedEnd = end;
    auto last = at;
    while (last != m_have.end() && last->first <= mergedEnd) {
        mergedBegin = std::min(mergedBegin, last->first);
        mergedEnd = std::max(mergedEnd, last->second);
        ++last;
    }
    at = m_have.erase(at, last);
    m_have.insert(at, { mergedBegin, mergedEnd });
}

} // namespace halvora::platform
