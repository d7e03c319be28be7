/*
 * Tests how HostnameExtraction picks a host name from the first bytes of a flow. Captured client
 * messages must yield their known host. Every prefix of them must yield either nothing or the
 * whole name from the TLS, HTTP and DNS readers, and extraction allocates at most once.
 * Parameterised tables cover the HTTP Host and DNS question readers, the plain byte scan, domain
 * validation, and the order in which a flow's URL, remote name and bytes are tried. The scan is
 * also checked against a byte-by-byte reference on random buffers.
 */
#include "NetworkFilter/Daemon/HostnameExtraction.h"

#include "NetworkFilter/AllocationCounter.h"
#include "NetworkFilter/Daemon/DnsQueryReader.h"
#include "NetworkFilter/Daemon/HttpRequestReader.h"
#include "NetworkFilter/Daemon/TlsClientHelloReader.h"
#include "NetworkFilter/LiteralHostnameScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace halvora {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

// A test name from a case's description: letters and digits, the rest as "_".
template <class Case> std::string nameOf(const testing::TestParamInfo<Case>& param)
{
    std::string name = param.param.what;
    // gtest accepts only letters, digits and underscores in parameter names, so "no Host header"
    // becomes "no_Host_header".
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes readFlow(const std::string& name)
{
    // The file is opened in binary mode so that zero bytes and line ends in a captured flow reach
    // the test unchanged.
    std::ifstream file(std::string(HALVORA_TEST_DATA_DIR) + "/flows/" + name, std::ios::binary);
    // A missing file is a non-fatal failure here and reads as an empty buffer; callers catch that
    // with their own size check.
    EXPECT_TRUE(file) << name;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What real clients sent first to a local listener (tools/capture-flow-fixtures.sh).
struct FlowCase {
    const char* file;
    const char* host; // "" for no host
};

// Cases print as their words, not as a dump of their bytes.
void PrintTo(const FlowCase& c, std::ostream* os)
{
    *os << c.file;
}

class CapturedFlowTest : public testing::TestWithParam<FlowCase> { };

TEST_P(CapturedFlowTest, YieldsTheNamedHost)
{
    const Bytes data = readFlow(GetParam().file);
    // A missing fixture, read as empty, fails here rather than later as a wrong host.
    ASSERT_GE(data.size(), 5u);
    // An empty FilterFlow has no URL or remote name, so the host must come from the bytes alone,
    // and the result must carry no URL.
    const auto result = HostnameExtraction::extractHostnameAndUrl(platform::FilterFlow {}, data);
    EXPECT_EQ(result.host, GetParam().host);
    EXPECT_FALSE(result.url);
}

// Every cut of a message either yields nothing from its reader or exactly the whole name: a
// length is never trusted past the bytes given.
TEST_P(CapturedFlowTest, EveryPrefixYieldsTheWholeNameOrNothingFromItsReader)
{
    const Bytes data = readFlow(GetParam().file);
    // The name from the whole message is the reference for every prefix; value_or("") makes it
    // empty when the whole message yields none.
    const std::string whole = HostnameExtraction::extractHostnameFromData(data).value_or("");
    // Length runs from 0, the empty buffer, to one short of the full size, since the whole message
    // was read just above.
    for (std::size_t length = 0; length < data.size(); ++length) {
        // An exact-size copy, so that the sanitizers see any read past the cut.
        const Bytes prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        // A reader that returns a name from a cut message must return exactly the whole name,
        // never a shorter one taken from the truncated bytes.
        if (const auto name = TlsClientHelloReader::serverName(prefix)) {
            EXPECT_EQ(*name, whole) << length;
        }
        // The HTTP reader is checked more loosely: when the whole message yields no name, any Host
        // it finds in a prefix is accepted; otherwise it must match.
        if (const auto host = HttpRequestReader::host(prefix)) {
            EXPECT_TRUE(whole.empty() || whole == *host) << length;
        }
        if (const auto question = DnsQueryReader::questionName(prefix)) {
            EXPECT_EQ(*question, whole) << length;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, CapturedFlowTest,
    testing::Values(FlowCase { "tls-openssl.bin", "www.example.com" },
        FlowCase { "tls-openssl-tls12.bin", "shop.example.net" }, FlowCase { "tls-gnutls.bin", "mail.example.org" },
        FlowCase { "tls-curl.bin", "static.cdn.example.com" },
        // The path "/images/logo.png" comes first and is what the plain scan would return.
        FlowCase { "http-curl.bin", "www.example.org" },
        // Host: 127.0.0.1:<port> names no domain; the path must not stand in for one.
        FlowCase { "http-curl-ip-literal.bin", "" }, FlowCase { "dns-dig-udp.bin", "news.example.co.uk" },
        FlowCase { "dns-dig-tcp.bin", "api.example.io" }),
    [](const testing::TestParamInfo<FlowCase>& param) {
        // The test name is the file name up to its first dot with dashes made underscores, so
        // "tls-openssl-tls12.bin" becomes "tls_openssl_tls12".
        std::string name = param.param.file;
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// The filter runs this for every new flow: one allocation for the name it keeps, none otherwise.
TEST(HostnameExtraction, AllocatesOnlyForTheNameItReturns)
{
    for (const char* file :
        { "tls-curl.bin", "http-curl.bin", "http-curl-ip-literal.bin", "dns-dig-udp.bin", "dns-dig-tcp.bin" }) {
        const Bytes data = readFlow(file);
        // The counter is made after the flow is read, so only allocations inside extraction are
        // counted.
        const test::AllocationCounter allocations;
        const auto name = HostnameExtraction::extractHostnameFromData(data);
        EXPECT_LE(allocations.count(), name ? 1u : 0u) << file; // short names need none
    }
    // Texts the scan looks at and throws away cost nothing.
    std::string rejected = "\0\0"s;
    while (rejected.size() < 1000) {
        rejected += "www.example.c0m\r\n";
    }
    const Bytes data = bytesOf(rejected);
    // As above, the counter starts only after the buffer is built.
    const test::AllocationCounter allocations;
    EXPECT_FALSE(HostnameExtraction::extractHostnameFromData(data));
    EXPECT_EQ(allocations.count(), 0u);
}

TEST(HostnameExtraction, ScanMisreadsAClientHelloWhoseRandomBytesLookLikeAName)
{
    Bytes hello = readFlow("tls-openssl.bin");
    // The 32 random bytes follow the record header (5), handshake header (4) and version (2).
    const std::string lookalike = "\x01z.w.fy\x02\x03"s;
    // The copy starts at 5 + 4 + 2 = 11. The scan then reports the look-alike run from the random
    // bytes, while full extraction still reads the server name from the hello.
    std::copy(lookalike.begin(), lookalike.end(), hello.begin() + 11);
    EXPECT_EQ(HostnameExtraction::scanForHostname(hello), "z.w.fy");
    EXPECT_EQ(HostnameExtraction::extractHostnameFromData(hello), "www.example.com");
}

// Names read from messages, and what happens when a message holds no usable one.
struct StructuredCase {
    const char* what;
    std::string bytes;
    // nullopt where extraction must yield no name at all.
    std::optional<std::string> expected;
};

void PrintTo(const StructuredCase& c, std::ostream* os)
{
    *os << c.what;
}

class StructuredNameTest : public testing::TestWithParam<StructuredCase> { };

TEST_P(StructuredNameTest, Extracts)
{
    EXPECT_EQ(HostnameExtraction::extractHostnameFromData(bytesOf(GetParam().bytes)), GetParam().expected)
        << GetParam().what;
}

// A twelve-byte DNS header for a query with one question and no other records; kDnsResponseHeader
// differs only in its flag bytes.
const std::string kDnsHeader = "\xab\xcd\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"s;
const std::string kDnsResponseHeader = "\xab\xcd\x81\x80\x00\x01\x00\x00\x00\x00\x00\x00"s;
// The question type and class that follow a name: type A in the Internet class.
const std::string kTypeA = "\x00\x01\x00\x01"s;

// A name in label form: each label after its length byte, then the terminating zero.
std::string labels(std::initializer_list<std::string> parts)
{
    // Each label gets its length as one byte in front, so labels({ "www", "example", "com" })
    // gives 3 www 7 example 3 com and a final zero byte.
    std::string wire;
    for (const auto& part : parts) {
        wire += static_cast<char>(part.size());
        wire += part;
    }
    return wire + '\0';
}

// HTTP outcomes from the table: the Host value is lower-cased, trimmed and stripped of its port
// and one trailing dot. A Host that is no valid domain (an empty label, an IPv6 literal, a single
// label, a bad port) gives no name at all. A request without a complete Host line, or not
// HTTP/1.x, falls back to the scan, which returns the path run "images.logo.png". DNS queries
// yield the question name lower-cased, with or without the two-byte TCP length prefix. A label
// holding a dot or a space rejects the name.
INSTANTIATE_TEST_SUITE_P(Messages, StructuredNameTest,
    testing::Values(
        StructuredCase { "Host in any case, port dropped",
            "GET /a/b.css HTTP/1.1\r\nUser-Agent: x\r\nhOST:  WWW.Example.COM:8080 \r\n\r\n", "www.example.com" },
        StructuredCase {
            "bare LF line ends, HTTP/1.0", "POST /x.y.z HTTP/1.0\nHost: api.example.net\n\n", "api.example.net" },
        StructuredCase {
            "trailing dot of a fully qualified Host", "GET / HTTP/1.1\r\nHost: example.com.\r\n\r\n", "example.com" },
        StructuredCase {
            "empty last label", "GET /images/logo.png HTTP/1.1\r\nHost: www.example.com..\r\n\r\n", std::nullopt },
        StructuredCase {
            "IPv6 literal Host", "GET /images/logo.png HTTP/1.1\r\nHost: [2001:db8::1]:80\r\n\r\n", std::nullopt },
        StructuredCase {
            "single-label Host", "GET /images/logo.png HTTP/1.1\r\nHost: localhost:3000\r\n\r\n", std::nullopt },
        StructuredCase {
            "Host with a bad port", "GET /images/logo.png HTTP/1.1\r\nHost: a.example.com:x\r\n\r\n", std::nullopt },
        // Without a Host header, or cut before it, the bytes are scanned as they stand.
        StructuredCase { "no Host header", "GET /images/logo.png HTTP/1.0\r\nAccept: */*\r\n\r\n", "images.logo.png" },
        StructuredCase {
            "cut before the Host line ends", "GET /images/logo.png HTTP/1.1\r\nHost: www.exa", "images.logo.png" },
        StructuredCase {
            "not HTTP/1.x", "GET /images/logo.png HTTP/2.0\r\nHost: www.example.com\r\n\r\n", "images.logo.png" },
        StructuredCase { "DNS name in mixed case (0x20 randomisation)",
            kDnsHeader + labels({ "wWw", "ExAmPlE", "CoM" }) + kTypeA, "www.example.com" },
        StructuredCase { "DNS over TCP", "\x00\x21"s + kDnsHeader + labels({ "www", "example", "org" }) + kTypeA,
            "www.example.org" },
        StructuredCase { "DNS reverse lookup",
            kDnsHeader + labels({ "4", "3", "2", "1", "in-addr", "arpa" }) + "\x00\x0c\x00\x01"s,
            "4.3.2.1.in-addr.arpa" },
        StructuredCase {
            "DNS label holding a dot", kDnsHeader + labels({ "evil.com.to", "uk" }) + kTypeA, std::nullopt },
        StructuredCase { "DNS name with a space (service instance)",
            kDnsHeader + labels({ "My Printer", "_ipp", "_tcp", "local" }) + kTypeA, std::nullopt },
        // A response, or a name using a compression pointer, is not a query we read: scanned.
        StructuredCase {
            "DNS response", kDnsResponseHeader + labels({ "www", "example", "com" }) + kTypeA, "www.example.com" },
        StructuredCase { "DNS compression pointer",
            kDnsHeader + "\xc0\x0c"s + kTypeA + "\x00\x00"s + labels({ "www", "example", "net" }) + "\x00"s,
            "www.example.net" }),
    nameOf<StructuredCase>);

// The plain scan, which flows of any other kind still get.
struct ScanCase {
    const char* what;
    std::string bytes;
    std::optional<std::string> expected;
};

void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << c.what;
}

class ScanTest : public testing::TestWithParam<ScanCase> { };

TEST_P(ScanTest, FindsTheFirstCandidate)
{
    // The bytes are copied out of the case's string, so embedded zero bytes built with the s
    // suffix are kept.
    const Bytes data = bytesOf(GetParam().bytes);
    EXPECT_EQ(HostnameExtraction::scanForHostname(data), GetParam().expected) << GetParam().what;
    // The same case runs through the byte-by-byte reference, so the table pins both scans to the
    // same answers.
    EXPECT_EQ(test::literalHostnameScan(data), GetParam().expected) << GetParam().what << " (reference)";
}

INSTANTIATE_TEST_SUITE_P(Scan, ScanTest,
    testing::Values(ScanCase { "plain text", "\0\0www.example.com\r\n"s, "www.example.com" },
        ScanCase { "any single byte separates labels",
            "\0\0ab\x01"
            "cd\xff"
            "ef\0\0"s,
            "ab.cd.ef" },
        ScanCase { "DNS label form", kDnsHeader + labels({ "www", "example", "com" }) + kTypeA, "www.example.com" },
        ScanCase { "lower-case Host header after a short request line",
            "GET / HTTP/1.1\r\nHost: www.example.com\r\n\r\n", "www.example.com" },
        ScanCase { "an earlier run wins", "GET /images/logo.png HTTP/1.1\r\nHost: www.example.com\r\n\r\n",
            "images.logo.png" },
        ScanCase { "upper case breaks a name", "\0\0Www.Example.com\r\n"s, "xample.com" },
        ScanCase { "name at the very end", "\0\0www.example.com"s, std::nullopt },
        ScanCase { "name followed by one other byte only", "\0\0www.example.com\r"s, std::nullopt },
        ScanCase { "6 characters with the closing dot", "\0\0ab.cd\r\n"s, "ab.cd" },
        ScanCase { "5 characters with the closing dot", "\0\0a.cd\r\n"s, std::nullopt },
        ScanCase { "digit in the last label", "\0\0www.example.c0m\r\n"s, std::nullopt },
        ScanCase { "dash in the last label", "\0\0www.example.co-m\r\n"s, std::nullopt },
        ScanCase { "underscore in the last label", "\0\0www.example.co_m\r\n"s, std::nullopt },
        ScanCase { "one-letter last label", "\0\0www.example.c\r\n"s, std::nullopt },
        ScanCase { "internationalised top-level label", "\0\0www.example.xn--p1ai\r\n"s, "www.example.xn--p1ai" },
        ScanCase { "nothing after xn--", "\0\0www.example.xn--\r\n"s, std::nullopt },
        ScanCase { "xn- with one hyphen", "\0\0www.example.xn-p1ai\r\n"s, std::nullopt },
        ScanCase { "underscore after xn--", "\0\0www.example.xn--p_ai\r\n"s, std::nullopt },
        ScanCase { "single label", "\0\0localhost\r\n"s, std::nullopt },
        ScanCase { "first two bytes never count", "abc.de.fg\r\n", "c.de.fg" },
        ScanCase {
            "a failed candidate does not stop the scan", "\0\0no.c0m\r\n\r\nyes.example.org\0\0"s, "yes.example.org" },
        ScanCase { "no bytes", "", std::nullopt }),
    nameOf<ScanCase>);

// The mask-based scan against the byte-by-byte reference, on buffers rich in name-like runs and
// crossing the 64-byte blocks the scan works in.
TEST(HostnameExtraction, ScanAgreesWithTheByteByByteReference)
{
    std::mt19937 random(1234);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    const std::string others = "0123456789-_";
    // Separators include a dot, a zero byte, a space, line ends, a colon, a slash, an upper-case
    // letter and two other byte values, so runs end in many different ways.
    const std::string separators = ".\0 \r\n:/A\xff\x03"s;
    int found = 0;
    for (int round = 0; round < 20000; ++round) {
        // Lengths from 0 to 300 make buffers that end anywhere inside one of several 64-byte
        // blocks.
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 300)(random);
        // Each round picks its own separator share. At 20 percent, for example, rolls 0 to 19 pick
        // a separator, 20 to 27 a digit, hyphen or underscore, and 28 to 99 a lower-case letter.
        const int separatorPercent = std::uniform_int_distribution<int>(5, 60)(random);
        Bytes data(length);
        for (auto& byte : data) {
            const int roll = std::uniform_int_distribution<int>(0, 99)(random);
            const std::string& from = roll < separatorPercent ? separators
                : roll < separatorPercent + 8                 ? others
                                                              : alphabet;
            byte = static_cast<std::uint8_t>(
                from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)]);
        }
        const auto expected = test::literalHostnameScan(data);
        // ASSERT stops at the first disagreement, so a failure reports one round number instead of
        // thousands of repeats.
        ASSERT_EQ(HostnameExtraction::scanForHostname(data), expected) << "round " << round;
        found += expected ? 1 : 0;
    }
    EXPECT_GT(found, 1000); // the generator does reach the kept-candidate paths
}

TEST(HostnameExtraction, IsValidDomain)
{
    struct Case {
        std::string text;
        bool valid;
    };
    // From the table, empty pieces between dots are dropped, at least two labels must remain, and
    // the last label must be two or more letters or an xn-- form. The letters may be non-ASCII, as
    // in "рф" or "日本". Digits of any script, a combining mark, and bytes that are not well-formed
    // UTF-8 (cut or overlong) all make the text invalid, and so does a single label such as
    // "xn--p1ai".
    const std::vector<Case> cases {
        { "example.com", true },
        { "a.bc", true },
        { ".example.com.", true }, // empty pieces are dropped
        { "www..example.com", true },
        { "Example.COM", true },
        { "example.c", false },
        { "example.", false },
        { "..com", false },
        { "com", false },
        { "", false },
        { "192.168.1.1", false },
        { "example.c0m", false },
        { "example.co-m", false },
        { "пример.рф", true },
        { "example.日本", true },
        { "example.ελ", true },
        { "example.a\u0301", false }, // a combining mark is not a letter
        { "example.\u0663\u0664", false }, // Arabic-Indic digits are not letters
        { "example.\xff\xfe"s, false }, // not UTF-8
        { "example.\xc3"s, false }, // a cut sequence
        { "example.\xc0\xa1\xc0\xa1"s, false }, // overlong "!!"
        // Internationalised top-level labels in their ASCII-compatible form.
        { "xn--e1afmkfd.xn--p1ai", true },
        { "shop.example.xn--fiqs8s", true },
        { "www.site.XN--MGBAAM7A8H", true },
        { "example.xn--", false },
        { "xn--p1ai", false },
        { "example.xn--p1_ai", false },
        { "example.xx--p1ai", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostnameExtraction::isValidDomain(c.text), c.valid) << c.text;
    }
}

struct FlowRuleCase {
    const char* what;
    platform::FilterFlow flow;
    std::string bytes;
    HostnameExtraction::Result expected;
};

void PrintTo(const FlowRuleCase& c, std::ostream* os)
{
    *os << c.what;
}

class FlowRuleTest : public testing::TestWithParam<FlowRuleCase> { };

TEST_P(FlowRuleTest, PicksTheSource)
{
    // Both fields are compared, so a case fails if the right host comes with a URL it should not
    // carry, or without one it should.
    const auto result = HostnameExtraction::extractHostnameAndUrl(GetParam().flow, bytesOf(GetParam().bytes));
    EXPECT_EQ(result.host, GetParam().expected.host) << GetParam().what;
    EXPECT_EQ(result.url, GetParam().expected.url) << GetParam().what;
}

// Bytes whose scan gives "bytes.example.net", the answer whenever the flow's own fields yield no
// host.
const std::string kNamedBytes = "\0\0bytes.example.net\r\n"s;

// socket defaults to true; passing false shows that a flow which is not a socket flow has its URL
// and remote name passed over.
platform::FilterFlow flowWith(std::optional<std::string> url, std::optional<std::string> remote, bool socket = true)
{
    platform::FilterFlow flow;
    flow.url = std::move(url);
    flow.remoteHostname = std::move(remote);
    flow.isSocketFlow = socket;
    return flow;
}

// Order from the table: for a socket flow, a URL with a host wins and is returned along with that
// host. A URL without a host falls back to the remote name, with no URL returned. A remote name
// that is an IPv4 address or fails the domain rule falls back to the scan of the bytes. With
// nothing found, the host is empty and no URL is given.
INSTANTIATE_TEST_SUITE_P(Rules, FlowRuleTest,
    testing::Values(FlowRuleCase { "URL host wins over remote name",
                        flowWith("https://www.example.com/path?q=1", "remote.example.org"), kNamedBytes,
                        { "www.example.com", "https://www.example.com/path?q=1" } },
        FlowRuleCase { "URL without host", flowWith("mailto:someone@example.com", "remote.example.org"), kNamedBytes,
            { "remote.example.org", std::nullopt } },
        FlowRuleCase { "remote IPv4 address is scanned past", flowWith(std::nullopt, "93.184.216.34"), kNamedBytes,
            { "bytes.example.net", std::nullopt } },
        FlowRuleCase { "remote name with a one-letter last label", flowWith(std::nullopt, "host.example.x"),
            kNamedBytes, { "bytes.example.net", std::nullopt } },
        FlowRuleCase { "not a socket flow", flowWith("https://www.example.com/", "remote.example.org", false),
            kNamedBytes, { "bytes.example.net", std::nullopt } },
        FlowRuleCase { "no bytes", platform::FilterFlow {}, "", { "", std::nullopt } },
        FlowRuleCase { "no candidate", platform::FilterFlow {}, "\0\0\0\0\0\0\0\0"s, { "", std::nullopt } }),
    nameOf<FlowRuleCase>);

} // namespace
} // namespace halvora
