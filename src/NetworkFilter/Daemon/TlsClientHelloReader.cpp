#include "NetworkFilter/Daemon/TlsClientHelloReader.h"

#include "NetworkFilter/Daemon/ByteCursor.h"

#include <limits>
#include <vector>

namespace halvora {
namespace {

constexpr std::uint8_t kHandshakeRecord = 0x16;
constexpr std::uint8_t kClientHello = 0x01;
constexpr std::uint16_t kServerNameExtension = 0x0000;
constexpr std::uint8_t kHostNameEntry = 0x00;
// A plaintext record is at most 2^14 bytes; anything longer is not TLS.
constexpr std::uint16_t kMaxRecordLength = 16384;

// The host_name entry of a server_name extension's body.
std::optional<std::string> hostNameEntry(ByteCursor extension)
{
    const auto listLength = extension.u16();
    if (!listLength) {
        return std::nullopt;
    }
    auto list = extension.nested(*listLength);
    if (!list) {
        return std::nullopt;
    }
    while (!list->atDeclaredEnd()) {
        const auto type = list->u8();
        const auto length = list->u16();
        if (!type || !length) {
            return std::nullopt;
        }
        const auto name = list->bytes(*length);
        if (!name) {
            return std::nullopt;
        }
        if (*type == kHostNameEntry) {
            return std::string(reinterpret_cast<const char*>(name->data()), name->size());
        }
    }
    return std::nullopt;
}

} // namespace

bool TlsClientHelloReader::beginsClientHello(std::span<const std::uint8_t> data)
{
    return data.size() >= 6 && data[0] == kHandshakeRecord && data[1] == 3 && data[2] <= 4
        && (static_cast<std::uint16_t>(data[3] << 8) | data[4]) <= kMaxRecordLength && data[5] == kClientHello;
}

std::optional<std::string> TlsClientHelloReader::serverName(std::span<const std::uint8_t> data)
{
    auto buffer = ByteCursor::streamPrefix(data);
    const auto contentType = buffer.u8();
    const auto versionMajor = buffer.u8();
    const auto versionMinor = buffer.u8();
    const auto recordLength = buffer.u16();
    // Record versions 3.0 (SSL 3) to 3.4; clients write 3.1 or 3.3 in their first record.
    if (!recordLength || *contentType != kHandshakeRecord || *versionMajor != 3 || *versionMinor > 4
        || *recordLength == 0 || *recordLength > kMaxRecordLength) {
        return std::nullopt; // TLS forbids empty handshake records
    }
    auto record = buffer.nested(*recordLength);
    if (!record) {
        return std::nullopt;
    }
    // The hello is one handshake message, which may go on in further handshake records: a server
    // joins their payloads (their headers are no part of it). It is read from a joined copy then.
    std::span<const std::uint8_t> message = record->available();
    std::vector<std::uint8_t> joined;
    const auto declaredLength = [](std::span<const std::uint8_t> bytes) {
        return bytes.size() < 4
            ? std::numeric_limits<std::size_t>::max()
            : 4 + (static_cast<std::size_t>(bytes[1]) << 16 | static_cast<std::size_t>(bytes[2]) << 8 | bytes[3]);
    };
    if (message.size() == *recordLength && declaredLength(message) > message.size()) {
        joined.assign(message.begin(), message.end());
        while (joined.size() < declaredLength(joined)) {
            const auto nextType = buffer.u8();
            const auto nextMajor = buffer.u8();
            const auto nextMinor = buffer.u8();
            const auto nextLength = buffer.u16();
            if (!nextLength || *nextType != kHandshakeRecord || *nextMajor != 3 || *nextMinor > 4 || *nextLength == 0
                || *nextLength > kMaxRecordLength) {
                break; // cut, or not a hello's record: the hello ends where its bytes do
            }
            const auto payload = buffer.nested(*nextLength)->available();
            joined.insert(joined.end(), payload.begin(), payload.end());
            if (payload.size() < *nextLength) {
                break;
            }
        }
        message = joined;
    }
    auto handshake = ByteCursor::streamPrefix(message);
    const auto handshakeType = handshake.u8();
    const auto handshakeLength = handshake.u24();
    if (!handshakeLength || *handshakeType != kClientHello) {
        return std::nullopt;
    }
    // Its declared length may pass the bytes given, while its available bytes stop there.
    ByteCursor hello(handshake.available(), *handshakeLength);

    const auto legacyVersionMajor = hello.u8();
    if (!legacyVersionMajor || *legacyVersionMajor != 3 || !hello.skip(1 + 32)) { // minor, random
        return std::nullopt;
    }
    const auto sessionIdLength = hello.u8();
    if (!sessionIdLength || *sessionIdLength > 32 || !hello.skip(*sessionIdLength)) {
        return std::nullopt;
    }
    const auto cipherSuitesLength = hello.u16();
    if (!cipherSuitesLength || *cipherSuitesLength < 2 || *cipherSuitesLength % 2 != 0
        || !hello.skip(*cipherSuitesLength)) {
        return std::nullopt;
    }
    const auto compressionMethodsLength = hello.u8();
    if (!compressionMethodsLength || *compressionMethodsLength < 1 || !hello.skip(*compressionMethodsLength)) {
        return std::nullopt;
    }
    const auto extensionsLength = hello.u16();
    if (!extensionsLength) {
        return std::nullopt; // none at all (SSL 3 style), or cut off
    }
    auto extensions = hello.nested(*extensionsLength);
    if (!extensions) {
        return std::nullopt;
    }
    while (!extensions->atDeclaredEnd()) {
        const auto type = extensions->u16();
        const auto length = extensions->u16();
        if (!type || !length) {
            return std::nullopt;
        }
        auto body = extensions->nested(*length);
        if (!body) {
            return std::nullopt;
        }
        if (*type == kServerNameExtension) {
            return hostNameEntry(*body);
        }
        // Skipping needs only the declared length: the next header's read checks the buffer.
    }
    return std::nullopt;
}

} // namespace halvora
