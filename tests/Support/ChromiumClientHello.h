#pragma once
// ClientHellos shaped like those of Chromium-based browsers today: GREASE cipher, group, version
// and extension values, a hybrid post-quantum key share (X25519MLKEM768, group 0x11ec, 1,216
// bytes) next to an x25519 one, an encrypted_client_hello GREASE extension, and the extension
// order shuffled on every connection (a GREASE extension first and one last). 1.7 to 2.0 KB, so
// more than one TCP segment, with the server name anywhere among the extensions. Deterministic for
// a seed. Plain functions; any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace halvora::test {

struct ChromiumHello {
    enum class Placement {
        Shuffled, // where the shuffle puts it
        First, // the first extension after the leading GREASE one: well before byte 1000
        Last, // the last before the trailing GREASE one: past the key share, in a second segment
    };

    std::string serverName; // empty: no server_name extension
    std::uint32_t seed = 1;
    Placement placement = Placement::Shuffled;
    // A padding extension of this many bytes (0: none), for hellos larger than usual.
    std::size_t padding = 0;

    std::vector<std::uint8_t> bytes() const;
    // Where the server name's first byte lies in bytes(); absent without one.
    std::optional<std::size_t> serverNameOffset() const;
};

namespace chromium_hello_detail {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void put24(Bytes& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    put16(out, value & 0xffff);
}

inline void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

struct Extension {
    std::uint16_t type;
    Bytes body;
};

inline Bytes random(std::mt19937& generator, std::size_t count)
{
    Bytes bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// One of the 16 GREASE values 0x0a0a, 0x1a1a, ... 0xfafa.
inline std::uint16_t grease(std::mt19937& generator)
{
    const auto nibble = static_cast<std::uint16_t>(generator() % 16);
    return static_cast<std::uint16_t>((nibble << 12) | 0x0a00 | (nibble << 4) | 0x0a);
}

struct Built {
    Bytes bytes;
    std::optional<std::size_t> nameOffset;
};

inline Built build(const ChromiumHello& shape)
{
    std::mt19937 generator(shape.seed);
    std::vector<Extension> middle;
    const auto list16 = [](std::initializer_list<std::uint16_t> values, std::size_t lengthBytes) {
        Bytes body;
        if (lengthBytes == 2) {
            put16(body, values.size() * 2);
        } else {
            body.push_back(static_cast<std::uint8_t>(values.size() * 2));
        }
        for (const auto value : values) {
            put16(body, value);
        }
        return body;
    };

    Bytes serverName;
    if (!shape.serverName.empty()) {
        put16(serverName, shape.serverName.size() + 3);
        serverName.push_back(0); // host_name
        put16(serverName, shape.serverName.size());
        serverName.insert(serverName.end(), shape.serverName.begin(), shape.serverName.end());
    }
    middle.push_back({ 0x0017, {} }); // extended_master_secret
    middle.push_back({ 0xff01, { 0 } }); // renegotiation_info
    middle.push_back({ 0x000a, list16({ grease(generator), 0x11ec, 0x001d, 0x0017, 0x0018 }, 2) });
    middle.push_back({ 0x000b, { 1, 0 } }); // ec_point_formats
    middle.push_back({ 0x0023, {} }); // session_ticket
    middle.push_back({ 0x0010, { 0, 12, 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1' } }); // ALPN
    middle.push_back({ 0x0005, { 1, 0, 0, 0, 0 } }); // status_request
    middle.push_back({ 0x000d,
        list16({ 0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601 }, 2) }); // signature_algorithms
    middle.push_back({ 0x0012, {} }); // signed_certificate_timestamp
    {
        Bytes shares;
        put16(shares, grease(generator));
        put16(shares, 1);
        shares.push_back(0);
        put16(shares, 0x11ec);
        put16(shares, 1216);
        append(shares, random(generator, 1216));
        put16(shares, 0x001d);
        put16(shares, 32);
        append(shares, random(generator, 32));
        Bytes body;
        put16(body, shares.size());
        append(body, shares);
        middle.push_back({ 0x0033, body }); // key_share
    }
    middle.push_back({ 0x002d, { 1, 1 } }); // psk_key_exchange_modes
    middle.push_back({ 0x002b, list16({ grease(generator), 0x0304, 0x0303 }, 1) }); // supported_versions
    middle.push_back({ 0x001b, { 2, 0, 2 } }); // compress_certificate: brotli
    middle.push_back({ 0x44cd, { 0, 3, 2, 'h', '2' } }); // application_settings
    {
        // encrypted_client_hello GREASE: outer hello, HKDF-SHA256 / AES-128-GCM, a random config id,
        // a 32-byte encapsulated key and a random payload of one of Chromium's sizes.
        Bytes body { 0 };
        put16(body, 1);
        put16(body, 1);
        body.push_back(static_cast<std::uint8_t>(generator()));
        put16(body, 32);
        append(body, random(generator, 32));
        const std::size_t payload = 144 + 32 * (generator() % 4);
        put16(body, payload);
        append(body, random(generator, payload));
        middle.push_back({ 0xfe0d, body });
    }
    if (shape.padding > 0) {
        middle.push_back({ 0x0015, Bytes(shape.padding, 0) });
    }
    std::shuffle(middle.begin(), middle.end(), generator);
    if (!serverName.empty()) {
        std::size_t at = 0;
        switch (shape.placement) {
        case ChromiumHello::Placement::Shuffled:
            at = generator() % (middle.size() + 1);
            break;
        case ChromiumHello::Placement::First:
            at = 0;
            break;
        case ChromiumHello::Placement::Last:
            at = middle.size();
            break;
        }
        middle.insert(middle.begin() + static_cast<std::ptrdiff_t>(at), { 0x0000, serverName });
    }
    std::vector<Extension> extensions { { grease(generator), {} } };
    extensions.insert(extensions.end(), middle.begin(), middle.end());
    extensions.push_back({ grease(generator), { 0 } });

    Bytes hello { 3, 3 };
    append(hello, random(generator, 32));
    hello.push_back(32);
    append(hello, random(generator, 32)); // session id
    const std::uint16_t suites[] { grease(generator), 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9,
        0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035 };
    put16(hello, sizeof suites);
    for (const auto suite : suites) {
        put16(hello, suite);
    }
    hello.insert(hello.end(), { 1, 0 }); // compression: null
    Bytes extensionBytes;
    std::optional<std::size_t> nameOffsetInExtensions;
    for (const auto& extension : extensions) {
        if (extension.type == 0x0000) {
            nameOffsetInExtensions = extensionBytes.size() + 4 + 5;
        }
        put16(extensionBytes, extension.type);
        put16(extensionBytes, extension.body.size());
        append(extensionBytes, extension.body);
    }
    put16(hello, extensionBytes.size());
    const std::size_t extensionsStart = hello.size();
    append(hello, extensionBytes);

    Built built;
    built.bytes = { 0x16, 3, 1 };
    put16(built.bytes, hello.size() + 4);
    built.bytes.push_back(1); // ClientHello
    put24(built.bytes, hello.size());
    if (nameOffsetInExtensions) {
        built.nameOffset = built.bytes.size() + extensionsStart + *nameOffsetInExtensions;
    }
    append(built.bytes, hello);
    return built;
}

} // namespace chromium_hello_detail

inline std::vector<std::uint8_t> ChromiumHello::bytes() const
{
    return chromium_hello_detail::build(*this).bytes;
}

inline std::optional<std::size_t> ChromiumHello::serverNameOffset() const
{
    return chromium_hello_detail::build(*this).nameOffset;
}

// A hello's handshake message (the bytes after its 5-byte record header) carried in records of the
// given payload sizes, the last one taking the rest, as a sender that splits it writes them. The
// records after the first have the content type laterType (a handshake record unless a test says
// otherwise).
inline std::vector<std::uint8_t> helloInRecords(
    const std::vector<std::uint8_t>& hello, const std::vector<std::size_t>& sizes, std::uint8_t laterType = 0x16)
{
    const std::vector<std::uint8_t> message(hello.begin() + 5, hello.end());
    std::vector<std::uint8_t> records;
    std::size_t at = 0;
    for (std::size_t i = 0; at < message.size(); ++i) {
        const std::size_t size = i < sizes.size() ? sizes[i] : message.size() - at;
        records.insert(records.end(),
            { i == 0 ? std::uint8_t { 0x16 } : laterType, 3, static_cast<std::uint8_t>(i == 0 ? 1 : 3),
                static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size) });
        records.insert(records.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
            message.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return records;
}

} // namespace halvora::test
