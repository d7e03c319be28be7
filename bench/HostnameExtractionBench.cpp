// Host-name extraction on the kinds of first bytes the filter sees: a TLS ClientHello, a plain
// HTTP request, a DNS query, and 1000 bytes of nothing recognisable (the scan runs to the end).

#include "NetworkFilter/Daemon/HostnameExtraction.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using halvora::HostnameExtraction;

void appendU16(Bytes& out, std::size_t value)
{
    // Writes the low 16 bits big-endian, the byte order TLS uses for types and lengths. Any higher
    // bits are dropped.
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void appendRandom(Bytes& out, std::size_t count, std::mt19937& random)
{
    for (std::size_t i = 0; i < count; ++i) {
        // Keeps only the low byte of each 32-bit draw.
        out.push_back(static_cast<std::uint8_t>(random()));
    }
}

void appendExtension(Bytes& out, std::uint16_t type, const Bytes& body)
{
    // Each TLS extension is laid out as a two-byte type, a two-byte body length, and then the
    // body.
    appendU16(out, type);
    appendU16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// A browser-like TLS 1.3 hello padded to 512 bytes, its server name the last extension so the
// reader walks all the others first.
Bytes clientHello(const std::string& name)
{
    // A fixed seed makes the hello byte-for-byte the same on every run.
    std::mt19937 random(1);
    // The body starts with version 0x0303 and 32 random bytes, then a session id of 32 random
    // bytes preceded by its length byte.
    Bytes body { 0x03, 0x03 };
    appendRandom(body, 32, random);
    body.push_back(32);
    appendRandom(body, 32, random);
    // The cipher-suite list length is in bytes: 17 two-byte codes give 34.
    appendU16(body, 2 * 17);
    for (int i = 0; i < 17; ++i) {
        appendU16(body, 0xc000 + i);
    }
    // One compression method, the null method 0.
    body.push_back(1);
    body.push_back(0);

    Bytes extensions;
    appendExtension(extensions, 0x000b, { 0x03, 0x00, 0x01, 0x02 }); // ec_point_formats
    appendExtension(extensions, 0x000a, { 0x00, 0x06, 0x00, 0x1d, 0x00, 0x17, 0x00, 0x18 }); // supported_groups
    appendExtension(extensions, 0x0023, {}); // session_ticket
    appendExtension(extensions, 0x0010, { 0x00, 0x0c, 0x02, 'h', '2', 0x08, 'h', 't', 't', 'p', '/', '1', '.', '1' });
    appendExtension(extensions, 0x0016, {}); // encrypt_then_mac
    appendExtension(extensions, 0x0017, {}); // extended_master_secret
    appendExtension(
        extensions, 0x000d, { 0x00, 0x08, 0x04, 0x03, 0x08, 0x04, 0x04, 0x01, 0x05, 0x03 }); // signature_algorithms
    appendExtension(extensions, 0x002b, { 0x04, 0x03, 0x04, 0x03, 0x03 }); // supported_versions
    appendExtension(extensions, 0x002d, { 0x01, 0x01 }); // psk_key_exchange_modes
    Bytes keyShare { 0x00, 0x24, 0x00, 0x1d, 0x00, 0x20 };
    appendRandom(keyShare, 32, random);
    appendExtension(extensions, 0x0033, keyShare);
    Bytes serverName;
    // The server_name body holds a list length of the name plus 3 (one type byte and two length
    // bytes), type 0 for a host name, and then the name with its own length.
    appendU16(serverName, name.size() + 3);
    serverName.push_back(0);
    appendU16(serverName, name.size());
    serverName.insert(serverName.end(), name.begin(), name.end());
    // The size of the handshake message without padding is 4 header bytes, plus the body, plus 2
    // for the extensions length, plus the name extension's 4-byte header and its body. The padding
    // extension adds 4 header bytes plus 508 minus that size, so the message comes to exactly 512.
    // If the message is already 508 bytes or more, the padding is empty and the message ends up
    // larger.
    const std::size_t unpadded = 4 + body.size() + 2 + extensions.size() + 4 + serverName.size();
    appendExtension(extensions, 0x0015, Bytes(unpadded < 508 ? 508 - unpadded : 0, 0)); // padding
    appendExtension(extensions, 0x0000, serverName);

    appendU16(body, extensions.size());
    body.insert(body.end(), extensions.begin(), extensions.end());
    // The record header is type 0x16 (handshake), version 0x0301 and a length equal to the body
    // plus the 4-byte handshake header. That header is type 1 (ClientHello) with a three-byte
    // length whose top byte is 0.
    Bytes record { 0x16, 0x03, 0x01 };
    appendU16(record, body.size() + 4);
    record.push_back(0x01);
    record.push_back(0x00);
    appendU16(record, body.size());
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

Bytes httpRequest()
{
    // The Host line comes last, after long headers, so the reader has to pass every other line to
    // reach it.
    const std::string text = "GET /images/logo.png?v=3 HTTP/1.1\r\n"
                             "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
                             "Accept: image/avif,image/webp,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5\r\n"
                             "Accept-Language: en-US,en;q=0.5\r\n"
                             "Accept-Encoding: gzip, deflate\r\n"
                             "Connection: keep-alive\r\n"
                             "Referer: http://www.example.com/\r\n"
                             "Host: static.example.com\r\n"
                             "\r\n";
    return Bytes(text.begin(), text.end());
}

Bytes dnsQuery()
{
    // The 12-byte header holds the id, the flags, one question, no answers or authority records,
    // and one additional record.
    Bytes query { 0x5a, 0x17, 0x01, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01 };
    for (const std::string label : { "www", "example", "com" }) {
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
    }
    // A zero byte ends the name, then come type 1 and class 1, followed by an additional record of
    // type 41 (OPT).
    const Bytes tail { 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x29, 0x04, 0xd0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };
    query.insert(query.end(), tail.begin(), tail.end());
    return query;
}

// 1000 random bytes in which the scan keeps no candidate, so it reads them all.
Bytes unrecognisable()
{
    // Seeds are tried in order from 1, and the first data in which extractHostnameFromData finds
    // nothing is kept. The data therefore stays the same between runs for as long as the
    // extraction's behaviour does.
    for (unsigned seed = 1;; ++seed) {
        std::mt19937 random(seed);
        Bytes data;
        appendRandom(data, 1000, random);
        if (!HostnameExtraction::extractHostnameFromData(data)) {
            return data;
        }
    }
}

void run(benchmark::State& state, const Bytes& data, const char* expected)
{
    // A default-constructed flow, so the host can only come from the bytes.
    const halvora::platform::FilterFlow flow;
    // The result is checked once before timing, so no figure is reported for a wrong answer. For
    // the random data the expected host is empty.
    if (HostnameExtraction::extractHostnameAndUrl(flow, data).host != expected) {
        state.SkipWithError("unexpected host");
        return;
    }
    for (auto _ : state) {
        auto result = HostnameExtraction::extractHostnameAndUrl(flow, data);
        benchmark::DoNotOptimize(result);
    }
    // Reports throughput in bytes per second, so the four inputs can be compared despite their
    // different sizes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_ClientHello(benchmark::State& state)
{
    run(state, clientHello("www.example-shop.com"), "www.example-shop.com");
}
void BM_HttpRequest(benchmark::State& state)
{
    run(state, httpRequest(), "static.example.com");
}
void BM_DnsQuery(benchmark::State& state)
{
    run(state, dnsQuery(), "www.example.com");
}
void BM_Scan1000Bytes(benchmark::State& state)
{
    run(state, unrecognisable(), "");
}

} // namespace

BENCHMARK(BM_ClientHello);
BENCHMARK(BM_HttpRequest);
BENCHMARK(BM_DnsQuery);
BENCHMARK(BM_Scan1000Bytes);
