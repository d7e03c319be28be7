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
using Bytes = std::vector<std::uint8_t>;

Bytes cut(const Bytes& bytes, std::size_t length)
{
    return { bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())) };
}

} // namespace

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
