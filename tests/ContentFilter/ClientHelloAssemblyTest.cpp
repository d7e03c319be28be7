// Recognising a ClientHello's start and gathering the rest of it from TCP segments in sequence
// order, whatever order, repetition or cut the segments come in.

#include "Platform/ContentFilter/ClientHelloAssembly.h"
#include "Support/ChromiumClientHello.h"

#include <gtest/gtest.h>

#include <random>

using halvora::platform::ClientHelloAssembly;
using halvora::test::ChromiumHello;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> part(const Bytes& bytes, std::size_t from, std::size_t to)
{
    return std::span(bytes).subspan(from, std::min(to, bytes.size()) - from);
}

} // namespace

TEST(ClientHelloAssemblyTest, RecognisesTheStartOfAClientHelloAndItsLength)
{
    const Bytes hello = ChromiumHello { "www.example.com", 7 }.bytes();
    ASSERT_GT(hello.size(), 1700u);
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<std::size_t> length;
    };
    const Bytes header(hello.begin(), hello.begin() + 9);
    Bytes twoRecords = hello; // a hello that goes on in a second record: its first record's end
    twoRecords[3] = 0x01;
    twoRecords[4] = 0x00;
    Bytes huge { 0x16, 3, 1, 0x40, 0x00, 1, 0x00, 0x3f, 0xfc }; // 16 KiB record, the largest allowed
    const std::vector<Case> cases {
        { "a whole hello", hello, hello.size() },
        { "its first segment", Bytes(hello.begin(), hello.begin() + 1448), hello.size() },
        { "its headers alone", header, hello.size() },
        { "the record header alone", Bytes(hello.begin(), hello.begin() + 5), hello.size() },
        { "a hello continued in a second record", twoRecords, 5u + 256u },
        { "a 16 KiB record", huge, ClientHelloAssembly::maxBytes },
        { "a record over 16 KiB", { 0x16, 3, 1, 0x40, 0x01, 1 }, std::nullopt },
        { "a server hello", { 0x16, 3, 3, 0, 40, 2 }, std::nullopt },
        { "application data", { 0x17, 3, 3, 0, 40, 1 }, std::nullopt },
        { "an unknown record version", { 0x16, 3, 9, 0, 40, 1 }, std::nullopt },
        { "an HTTP request", { 'G', 'E', 'T', ' ', '/', ' ' }, std::nullopt },
        { "four bytes", { 0x16, 3, 1, 0 }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClientHelloAssembly::helloLength(c.bytes), c.length);
    }
    // A provider peeking at 1000 bytes is shown a hello whole, anything else up to its peek.
    EXPECT_EQ(ClientHelloAssembly::shownLength(hello, 1000), hello.size());
    const Bytes request(3000, 'a');
    EXPECT_EQ(ClientHelloAssembly::shownLength(request, 1000), 1000u);
    EXPECT_EQ(ClientHelloAssembly::shownLength(Bytes(request.begin(), request.begin() + 10), 1000), 10u);
}

TEST(ClientHelloAssemblyTest, GathersSegmentsInSequenceOrderWhateverTheirArrival)
{
    const Bytes hello = ChromiumHello { "www.example.com", 3 }.bytes();
    const std::size_t n = hello.size();
    struct Segment {
        std::size_t from, to;
    };
    struct Case {
        const char* what;
        std::uint32_t start;
        std::vector<Segment> later; // after the first segment [0, 1000)
    };
    const std::vector<Case> cases {
        { "in order", 1000, { { 1000, n } } },
        { "three segments out of order", 5, { { 1500, n }, { 1000, 1500 } } },
        { "a retransmission of the first, then the rest", 77, { { 0, 1000 }, { 1000, n } } },
        { "overlapping retransmissions", 0, { { 900, 1400 }, { 1200, 1600 }, { 1300, n } } },
        { "the sequence number wraps inside the hello", 0xffffff00u, { { 1000, n } } },
        { "a resegmented retransmission covering everything", 0xfffffc00u, { { 0, n } } },
        { "bytes past the hello's end are left out", 42, { { 1000, n + 500 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientHelloAssembly assembly(c.start, part(hello, 0, 1000), n);
        EXPECT_FALSE(assembly.complete());
        EXPECT_EQ(assembly.bytes().size(), 1000u);
        Bytes withTail = hello;
        withTail.resize(n + 500, 0xee);
        for (const auto& segment : c.later) {
            assembly.add(c.start + static_cast<std::uint32_t>(segment.from), part(withTail, segment.from, segment.to));
        }
        ASSERT_TRUE(assembly.complete());
        EXPECT_EQ(Bytes(assembly.bytes().begin(), assembly.bytes().end()), hello);
    }
}

TEST(ClientHelloAssemblyTest, StopsAtTheFirstGapAndIgnoresBytesBeforeTheStart)
{
    const Bytes hello = ChromiumHello { "www.example.com", 5 }.bytes();
    const std::uint32_t start = 1'000'000;
    ClientHelloAssembly assembly(start, part(hello, 0, 600), hello.size());
    assembly.add(start + 1200, part(hello, 1200, hello.size())); // a gap at [600, 1200)
    EXPECT_FALSE(assembly.complete());
    EXPECT_EQ(assembly.bytes().size(), 600u);
    // Data from before the flow's first payload byte (never part of the hello) changes nothing,
    // and a segment that starts before it counts from the start on.
    const Bytes earlier(300, 0xaa);
    assembly.add(start - 300, earlier);
    Bytes straddling(200, 0xbb);
    straddling.insert(straddling.end(), hello.begin(), hello.begin() + 900);
    assembly.add(start - 200, straddling);
    EXPECT_EQ(assembly.bytes().size(), 900u);
    assembly.add(start + 900, part(hello, 900, 1200));
    ASSERT_TRUE(assembly.complete());
    EXPECT_EQ(Bytes(assembly.bytes().begin(), assembly.bytes().end()), hello);
}

TEST(ClientHelloAssemblyTest, NeverGathersMoreThanSixteenKibibytes)
{
    Bytes huge { 0x16, 3, 1, 0x40, 0x00, 1, 0x00, 0x3f, 0xfc };
    huge.resize(5 + 0x4000, 0x61);
    const auto length = ClientHelloAssembly::helloLength(huge);
    ASSERT_EQ(length, ClientHelloAssembly::maxBytes);
    ClientHelloAssembly assembly(9, part(huge, 0, 1448), *length);
    assembly.add(9 + 1448, part(huge, 1448, huge.size()));
    ASSERT_TRUE(assembly.complete());
    EXPECT_EQ(assembly.bytes().size(), ClientHelloAssembly::maxBytes);
}

TEST(ClientHelloAssemblyTest, TellsWhenTheServerNameIsReadableBeforeTheHelloIsWhole)
{
    struct Case {
        const char* what;
        ChromiumHello shape;
    };
    const std::vector<Case> cases {
        { "the name near the start", { "first.example", 21, ChromiumHello::Placement::First } },
        { "the name past the key share", { "last.example", 22, ChromiumHello::Placement::Last } },
        { "the name after a large padding", { "padded.example", 23, ChromiumHello::Placement::Last, 3000 } },
        { "no name at all", { "", 24 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes hello = c.shape.bytes();
        const auto offset = c.shape.serverNameOffset();
        const std::size_t nameEnd = offset ? *offset + c.shape.serverName.size() : hello.size() + 1;
        // Byte by byte from the headers on: readable exactly once the name's last byte is there.
        for (std::size_t have = 9; have < hello.size(); have += have < nameEnd + 2 && have + 2 > nameEnd ? 1 : 7) {
            ClientHelloAssembly assembly(0, part(hello, 0, have), hello.size());
            ASSERT_EQ(assembly.nameReadable(), have >= nameEnd) << have;
        }
        // A gap before the name hides it, however much comes after.
        if (offset) {
            ClientHelloAssembly gapped(0, part(hello, 0, 60), hello.size());
            gapped.add(100, part(hello, 100, hello.size()));
            EXPECT_FALSE(gapped.nameReadable());
        }
    }
}
