// Chromium-shaped ClientHellos (post-quantum key share, GREASE, shuffled extensions): the whole
// hello, as the flow source shows it, yields its server name wherever the shuffle put it; a hello
// cut short yields its name only when the name lies within the bytes, and a hello without one
// yields nothing, whatever its random values and key material look like to the plain scan.

#include "NetworkFilter/Daemon/HostnameExtraction.h"
#include "NetworkFilter/Daemon/TlsClientHelloReader.h"
#include "Support/ChromiumClientHello.h"

#include <gtest/gtest.h>

namespace halvora {
namespace {

using test::ChromiumHello;
using test::helloInRecords;
using Bytes = std::vector<std::uint8_t>;

Bytes cut(const Bytes& bytes, std::size_t length)
{
    return { bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())) };
}

} // namespace

// A sender may split the hello over several handshake records; the server joins them, and so does
// the reader: the name is read across record boundaries, and only from records that go on with
// the handshake.
TEST(HostnameExtractionChromium, HellosSplitOverRecordsYieldTheirNameAsTheServerReadsIt)
{
    const std::string name = "www.example-shop.com";
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const ChromiumHello shape { name, seed, ChromiumHello::Placement::Last };
        const Bytes hello = shape.bytes();
        const std::size_t nameEnd = *shape.serverNameOffset() + name.size() - 5; // in the message
        struct Case {
            const char* what;
            std::vector<std::size_t> sizes;
        };
        for (const auto& c :
            std::vector<Case> { { "a first record of 40 bytes", { 40 } }, { "the handshake header split", { 2 } },
                { "the name split by a record header", { 40, nameEnd - 40 - 4 } },
                { "one record per byte of the header", { 1, 1, 1, 1 } } }) {
            SCOPED_TRACE(c.what);
            const Bytes records = helloInRecords(hello, c.sizes);
            EXPECT_EQ(TlsClientHelloReader::serverName(records), name);
            EXPECT_EQ(HostnameExtraction::extractHostnameFromData(records), name);
            // Cut before the name's last byte: nothing.
            std::size_t headers = 5;
            for (std::size_t i = 0, at = 0; i < c.sizes.size() && at + c.sizes[i] < nameEnd; at += c.sizes[i], ++i) {
                headers += 5;
            }
            EXPECT_EQ(TlsClientHelloReader::serverName(cut(records, nameEnd + headers - 1)), std::nullopt);
            EXPECT_EQ(TlsClientHelloReader::serverName(cut(records, nameEnd + headers)), name);
        }
        // A record of another kind, or an empty one, ends the hello: its bytes are never read as it.
        EXPECT_EQ(TlsClientHelloReader::serverName(helloInRecords(hello, { 40 }, 0x17)), std::nullopt);
        EXPECT_EQ(TlsClientHelloReader::serverName(helloInRecords(hello, { 0 })), std::nullopt);
        EXPECT_EQ(TlsClientHelloReader::serverName(helloInRecords(hello, { 40, 0 })), std::nullopt);
    }
}

TEST(HostnameExtractionChromium, WholeHellosYieldTheirNameWhereverItLies)
{
    const std::string name = "www.example-shop.com";
    std::size_t pastByte1000 = 0;
    std::size_t pastFirstSegment = 0;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        const ChromiumHello shape { name, seed };
        const Bytes hello = shape.bytes();
        ASSERT_GE(hello.size(), 1700u);
        ASSERT_LE(hello.size(), 2100u);
        const std::size_t nameEnd = *shape.serverNameOffset() + name.size();
        pastByte1000 += nameEnd > 1000 ? 1 : 0;
        pastFirstSegment += *shape.serverNameOffset() >= 1448 ? 1 : 0;

        EXPECT_EQ(HostnameExtraction::extractHostnameAndUrl(platform::FilterFlow {}, hello).host, name);
        // Cut where the old peek and the first segment end: the name when it lies within.
        for (const std::size_t length : { std::size_t { 1000 }, std::size_t { 1448 } }) {
            const Bytes part = cut(hello, length);
            if (nameEnd <= length) {
                EXPECT_EQ(HostnameExtraction::extractHostnameFromData(part), name) << length;
            } else {
                // Cut before its name: no name, not one the scan makes up from the key share.
                EXPECT_EQ(HostnameExtraction::extractHostnameFromData(part), std::nullopt) << length;
            }
        }
    }
    // The shuffle puts the name past byte 1000 on about half of the connections.
    EXPECT_GT(pastByte1000, 120u);
    EXPECT_GT(pastFirstSegment, 40u);
}

TEST(HostnameExtractionChromium, HellosWithoutANameYieldNone)
{
    std::size_t madeUp = 0; // hellos in which the plain scan finds something that looks like a name
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes hello = ChromiumHello { "", seed }.bytes();
        for (const std::size_t length : { std::size_t { 1000 }, std::size_t { 1448 }, hello.size() }) {
            const Bytes part = cut(hello, length);
            madeUp += HostnameExtraction::scanForHostname(part) ? 1 : 0;
            EXPECT_EQ(HostnameExtraction::extractHostnameFromData(part), std::nullopt) << length;
            EXPECT_EQ(HostnameExtraction::extractHostnameAndUrl(platform::FilterFlow {}, part).host, "");
        }
    }
    EXPECT_GT(madeUp, 4u); // the fixture does reach the made-up names
}

} // namespace halvora
