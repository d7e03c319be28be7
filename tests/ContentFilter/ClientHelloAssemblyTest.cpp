// Recognising a ClientHello's start and gathering the rest of it from TCP segments as its server
// reads it: in sequence order, whatever order, repetition or cut the segments come in, the first
// copy of every byte kept, and the handshake message followed over the records that carry it.

#include "Platform/ContentFilter/ClientHelloAssembly.h"
#include "Support/ChromiumClientHello.h"

#include <gtest/gtest.h>

using halvora::platform::ClientHelloAssembly;
using halvora::test::ChromiumHello;
using halvora::test::helloInRecords;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> part(const Bytes& bytes, std::size_t from, std::size_t to)
{
    return std::span(bytes).subspan(from, std::min(to, bytes.size()) - from);
}

Bytes gathered(const ClientHelloAssembly& assembly)
{
    return { assembly.bytes().begin(), assembly.bytes().end() };
}

} // namespace

TEST(ClientHelloAssemblyTest, RecognisesTheStartOfAClientHello)
{
    const Bytes hello = ChromiumHello { "www.example.com", 7, ChromiumHello::Placement::Last }.bytes();
    ASSERT_GT(hello.size(), 1700u);
    const Bytes split = helloInRecords(hello, { 40 });
    struct Case {
        const char* what;
        Bytes bytes;
        bool begins;
        bool ready; // for those that begin one: judged on these bytes alone
    };
    const std::vector<Case> cases {
        { "a whole hello", hello, true, true },
        { "its first segment, before the name", Bytes(hello.begin(), hello.begin() + 1448), true, false },
        { "the record header alone", Bytes(hello.begin(), hello.begin() + 5), true, false },
        { "a first write of 4 bytes", Bytes(hello.begin(), hello.begin() + 4), true, false },
        { "a first write of 1 byte", { 0x16 }, true, false },
        { "a first record of 40 bytes, the rest to come in another", Bytes(split.begin(), split.begin() + 45), true,
            false },
        { "a hello over two records, whole", split, true, true },
        { "a 16 KiB record", { 0x16, 3, 1, 0x40, 0x00, 1, 0x00, 0x3f, 0xfc }, true, false },
        { "a first record followed by application data",
            [&] {
                auto bytes = split;
                bytes[45] = 0x17;
                return bytes;
            }(),
            true, true },
        { "a record over 16 KiB", { 0x16, 3, 1, 0x40, 0x01, 1 }, false, false },
        { "an empty record", { 0x16, 3, 1, 0, 0, 0x16 }, false, false },
        { "a server hello", { 0x16, 3, 3, 0, 40, 2 }, false, false },
        { "application data", { 0x17, 3, 3, 0, 40, 1 }, false, false },
        { "an unknown record version", { 0x16, 3, 9, 0, 40, 1 }, false, false },
        { "an HTTP request", { 'G', 'E', 'T', ' ', '/', ' ' }, false, false },
        { "nothing", {}, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClientHelloAssembly::beginsHello(c.bytes), c.begins);
        if (c.begins) {
            EXPECT_EQ(ClientHelloAssembly::readyIn(c.bytes), c.ready);
        }
    }
}

// A provider peeking at 1000 bytes is shown a hello whole, over all its records and no further,
// anything else up to its peek.
TEST(ClientHelloAssemblyTest, ShowsAHelloWholeAndAnythingElseUpToThePeek)
{
    const Bytes hello = ChromiumHello { "www.example.com", 8 }.bytes();
    const Bytes records = helloInRecords(hello, { 40, 600 });
    Bytes withData = records;
    withData.resize(records.size() + 3000, 0x17);
    const Bytes request(3000, 'a');
    EXPECT_EQ(ClientHelloAssembly::shownLength(hello, 1000), hello.size());
    EXPECT_EQ(ClientHelloAssembly::shownLength(records, 1000), records.size());
    EXPECT_EQ(ClientHelloAssembly::shownLength(withData, 1000), records.size());
    EXPECT_EQ(ClientHelloAssembly::shownLength(withData, 3000), 3000u);
    EXPECT_EQ(ClientHelloAssembly::shownLength(Bytes(hello.begin(), hello.begin() + 4), 1000), 4u);
    EXPECT_EQ(ClientHelloAssembly::shownLength(request, 1000), 1000u);
    EXPECT_EQ(ClientHelloAssembly::shownLength(Bytes(request.begin(), request.begin() + 10), 1000), 10u);
}

TEST(ClientHelloAssemblyTest, GathersSegmentsInSequenceOrderWhateverTheirArrival)
{
    const Bytes hello = ChromiumHello { "www.example.com", 3, ChromiumHello::Placement::Last }.bytes();
    const std::size_t n = hello.size();
    struct Segment {
        std::size_t from, to;
    };
    struct Case {
        const char* what;
        std::uint32_t start;
        std::size_t first; // the first segment: [0, first)
        std::vector<Segment> later;
    };
    const std::vector<Case> cases {
        { "in order", 1000, 1000, { { 1000, n } } },
        { "three segments out of order", 5, 1000, { { 1500, n }, { 1000, 1500 } } },
        { "a retransmission of the first, then the rest", 77, 1000, { { 0, 1000 }, { 1000, n } } },
        { "overlapping retransmissions", 0, 1000, { { 900, 1400 }, { 1200, 1600 }, { 1300, n } } },
        { "the sequence number wraps inside the hello", 0xffffff00u, 1000, { { 1000, n } } },
        { "a resegmented retransmission covering everything", 0xfffffc00u, 1000, { { 0, n } } },
        { "bytes past the hello's end are left out", 42, 1000, { { 1000, n + 500 } } },
        { "a first write of 4 bytes", 9, 4, { { 4, 1400 }, { 1400, n } } },
        { "a first write of 4 bytes, the rest out of order", 9, 4, { { 1400, n }, { 4, 1400 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientHelloAssembly assembly(c.start, part(hello, 0, c.first));
        EXPECT_FALSE(assembly.complete());
        EXPECT_FALSE(assembly.ready());
        EXPECT_EQ(assembly.bytes().size(), c.first);
        Bytes withTail = hello;
        withTail.resize(n + 500, 0xee);
        for (const auto& segment : c.later) {
            assembly.add(c.start + static_cast<std::uint32_t>(segment.from), part(withTail, segment.from, segment.to));
        }
        ASSERT_TRUE(assembly.complete());
        EXPECT_EQ(gathered(assembly), hello);
    }
}

// Bytes sent twice with other content: the first copy of each byte counts, as it does for the
// server's TCP, whichever segments carry them and whatever they overlap.
TEST(ClientHelloAssemblyTest, KeepsTheFirstCopyOfEveryByte)
{
    const Bytes first = ChromiumHello { "blocked.test", 31, ChromiumHello::Placement::Last }.bytes();
    const Bytes other = ChromiumHello { "allowed.test", 31, ChromiumHello::Placement::Last }.bytes();
    ASSERT_EQ(first.size(), other.size());
    const std::size_t n = first.size();
    const std::size_t nameEnd = *ChromiumHello { "blocked.test", 31, ChromiumHello::Placement::Last }.serverNameOffset()
        + std::string("blocked.test").size();
    struct Sent {
        bool other; // carries the other hello's bytes
        std::size_t from, to;
    };
    struct Case {
        const char* what;
        std::vector<Sent> later; // after the first copy of [0, 1000)
        std::vector<Sent> expected; // which copy each stretch of the result is
    };
    const std::vector<Case> cases {
        { "the first write again, carrying the other name, before the rest",
            { { false, 1000, nameEnd - 2 }, { true, 0, nameEnd - 2 }, { false, nameEnd - 2, n } },
            { { false, 0, n } } },
        { "a resend from the start that reaches past the first copy", { { true, 0, 1500 }, { false, 1500, n } },
            { { false, 0, 1000 }, { true, 1000, 1500 }, { false, 1500, n } } },
        { "a resend over a gap between two copies", { { false, 1200, 1400 }, { true, 800, 1600 }, { false, 1600, n } },
            { { false, 0, 1000 }, { true, 1000, 1200 }, { false, 1200, 1400 }, { true, 1400, 1600 },
                { false, 1600, n } } },
        { "the other copy first out of order, then the first one over it", { { true, 1300, 1500 }, { false, 1000, n } },
            { { false, 0, 1300 }, { true, 1300, 1500 }, { false, 1500, n } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientHelloAssembly assembly(700, part(first, 0, 1000));
        for (const auto& sent : c.later) {
            assembly.add(
                700 + static_cast<std::uint32_t>(sent.from), part(sent.other ? other : first, sent.from, sent.to));
        }
        Bytes expected;
        for (const auto& stretch : c.expected) {
            const auto bytes = part(stretch.other ? other : first, stretch.from, stretch.to);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        ASSERT_TRUE(assembly.complete());
        EXPECT_EQ(gathered(assembly), expected);
    }
}

// The hello is one handshake message however many records carry it: its end is where the message
// ends, known once the record that holds its last byte has begun, and its name is read across
// record boundaries.
TEST(ClientHelloAssemblyTest, FollowsTheHelloAcrossItsRecords)
{
    const ChromiumHello shape { "www.example.com", 11, ChromiumHello::Placement::Last };
    const Bytes hello = shape.bytes();
    const std::size_t nameEnd = *shape.serverNameOffset() + shape.serverName.size();
    struct Case {
        const char* what;
        std::vector<std::size_t> records; // payload sizes of all records but the last
    };
    const std::vector<Case> cases {
        { "one record", {} },
        { "a first record of 40 bytes", { 40 } },
        { "the handshake header split over two records", { 2 } },
        { "three records, the name split by the third's header", { 40, nameEnd - 5 - 40 - 3 } },
        { "a record of one byte each for the header", { 1, 1, 1, 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes records = helloInRecords(hello, c.records);
        // Where the name's last byte lies in the stream: past every header before it.
        std::size_t streamNameEnd = nameEnd;
        for (std::size_t i = 0, payload = 5; i < c.records.size() && payload + c.records[i] < nameEnd; ++i) {
            payload += c.records[i];
            streamNameEnd += 5;
        }
        // Segment by segment, seven bytes each after a first write of 4: not complete until the
        // last byte is there, the name readable exactly once its last byte is.
        ClientHelloAssembly assembly(1, part(records, 0, 4));
        for (std::size_t have = 4; have < records.size(); have += 7) {
            ASSERT_FALSE(assembly.complete()) << have;
            ASSERT_EQ(assembly.nameReadable(), have >= streamNameEnd) << have;
            assembly.add(1 + static_cast<std::uint32_t>(have), part(records, have, have + 7));
        }
        ASSERT_TRUE(assembly.complete());
        EXPECT_TRUE(assembly.nameReadable());
        EXPECT_EQ(gathered(assembly), records);
        // Bytes past the hello's last record are no part of it.
        Bytes more = records;
        more.insert(more.end(), { 0x17, 3, 3, 0, 10 });
        ClientHelloAssembly whole(1, more);
        EXPECT_EQ(gathered(whole), records);
    }
    // The bytes stop being a hello: nothing more is waited for, and what came is judged.
    Bytes broken = helloInRecords(hello, { 40 });
    broken[45] = 0x17; // the second record is application data
    ClientHelloAssembly afterFirst(1, part(broken, 0, 30));
    EXPECT_FALSE(afterFirst.complete());
    afterFirst.add(31, part(broken, 30, 60));
    EXPECT_TRUE(afterFirst.complete());
    EXPECT_FALSE(afterFirst.nameReadable());
    ClientHelloAssembly emptyRecord(1, Bytes { 0x16, 3, 1, 0 });
    emptyRecord.add(5, Bytes { 0 }); // a record length of 0
    EXPECT_TRUE(emptyRecord.complete());
}

TEST(ClientHelloAssemblyTest, StopsAtTheFirstGapAndIgnoresBytesBeforeTheStart)
{
    const Bytes hello = ChromiumHello { "www.example.com", 5 }.bytes();
    const std::uint32_t start = 1'000'000;
    ClientHelloAssembly assembly(start, part(hello, 0, 600));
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
    EXPECT_EQ(gathered(assembly), hello);
}

TEST(ClientHelloAssemblyTest, NeverGathersMoreThanSixteenKibibytes)
{
    // One record of 16 KiB, and a hello declared larger than that over two records.
    Bytes huge { 0x16, 3, 1, 0x40, 0x00, 1, 0x00, 0x3f, 0xfc };
    huge.resize(5 + 0x4000, 0x61);
    Bytes larger { 0x16, 3, 1, 0x40, 0x00, 1, 0x00, 0x7f, 0xf0 };
    larger.resize(5 + 0x4000, 0x61);
    larger.insert(larger.end(), { 0x16, 3, 3, 0x3f, 0xf4 });
    larger.resize(larger.size() + 0x3ff4, 0x62);
    for (const auto& bytes : { huge, larger }) {
        ClientHelloAssembly assembly(9, part(bytes, 0, 1448));
        assembly.add(9 + 1448, part(bytes, 1448, bytes.size()));
        ASSERT_TRUE(assembly.complete());
        EXPECT_EQ(assembly.bytes().size(), ClientHelloAssembly::maxBytes);
    }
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
            ClientHelloAssembly assembly(0, part(hello, 0, have));
            ASSERT_EQ(assembly.nameReadable(), have >= nameEnd) << have;
            ASSERT_EQ(assembly.ready(), have >= nameEnd) << have;
        }
        // A gap before the name hides it, however much comes after.
        if (offset) {
            ClientHelloAssembly gapped(0, part(hello, 0, 60));
            gapped.add(100, part(hello, 100, hello.size()));
            EXPECT_FALSE(gapped.nameReadable());
        }
    }
}
