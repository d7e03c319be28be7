/*
 * Tests how QueuedPacket::parse turns raw IPv4 and IPv6 packets into a flow key, a payload view
 * and a TCP sequence number. The helpers below build packets byte by byte, with a TCP or UDP
 * header from 40000 to port 443 or 53 and a text payload, and each test feeds them to parse. The
 * cases cover IP and TCP options, IPv6 extension and fragment headers, payloads cut short by the
 * copy range, and inputs that parse must refuse with an empty optional.
 */
#include "Platform/ContentFilter/QueuedPacket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <string>
#include <vector>

using halvora::platform::FlowKey;
using halvora::platform::QueuedPacket;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes big-endian (network order), so 443 becomes the bytes 0x01, 0xbb.
void put16(Bytes& bytes, std::size_t at, unsigned value)
{
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

Bytes transport(bool tcp, unsigned tcpOptions, const std::string& payload)
{
    // A TCP header is 20 bytes plus its options and a UDP header is 8, all zero before the fields
    // below are set.
    Bytes header(tcp ? 20 + tcpOptions : 8, 0);
    put16(header, 0, 40000);
    put16(header, 2, tcp ? 443 : 53);
    if (tcp) {
        // The TCP data offset counts 32-bit words in the high nibble of byte 12, so 12 option
        // bytes give 32 / 4 = 8, that is 0x80.
        header[12] = static_cast<std::uint8_t>(((20 + tcpOptions) / 4) << 4);
    } else {
        // The UDP length covers header and payload, so "query" gives 8 + 5 = 13.
        put16(header, 4, 8 + payload.size());
    }
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

Bytes ipv4(bool tcp, const std::string& payload, unsigned ipOptions = 0, unsigned tcpOptions = 0)
{
    Bytes packet(20 + ipOptions, 0);
    // Version 4 in the high nibble and header length in 32-bit words in the low one, so 8 option
    // bytes give 28 / 4 = 7, that is 0x47.
    packet[0] = static_cast<std::uint8_t>(0x40 | ((20 + ipOptions) / 4));
    // Protocol numbers 6 for TCP and 17 for UDP.
    packet[9] = tcp ? 6 : 17;
    inet_pton(AF_INET, "10.200.1.1", &packet[12]);
    inet_pton(AF_INET, "10.200.1.2", &packet[16]);
    const auto rest = transport(tcp, tcpOptions, payload);
    packet.insert(packet.end(), rest.begin(), rest.end());
    // The total length is written last so that it counts the IP header, the transport header and
    // the payload.
    put16(packet, 2, packet.size());
    return packet;
}

// IPv6 with the given extension headers (each 8 bytes, next-header chained) before the transport.
Bytes ipv6(bool tcp, const std::string& payload, const std::vector<std::uint8_t>& extensions = {})
{
    Bytes packet(40, 0);
    packet[0] = 0x60;
    inet_pton(AF_INET6, "fd00:200:1::1", &packet[8]);
    inet_pton(AF_INET6, "fd00:200:1::2", &packet[24]);
    const std::uint8_t transportProtocol = tcp ? 6 : 17;
    // The next-header field at byte 6 names the first extension, or the transport when there is
    // none.
    packet[6] = extensions.empty() ? transportProtocol : extensions[0];
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        Bytes extension(8, 0);
        // Each extension's first byte names the one after it and the last names the transport, so
        // { 0, 60 } chains 0 -> 60 -> 17. The length byte stays 0, which means 8 bytes.
        extension[0] = i + 1 < extensions.size() ? extensions[i + 1] : transportProtocol;
        packet.insert(packet.end(), extension.begin(), extension.end());
    }
    const auto rest = transport(tcp, 0, payload);
    packet.insert(packet.end(), rest.begin(), rest.end());
    // The IPv6 payload length leaves out the 40-byte fixed header.
    put16(packet, 4, packet.size() - 40);
    return packet;
}

std::string text(std::span<const std::uint8_t> bytes)
{
    return { bytes.begin(), bytes.end() };
}

} // namespace

TEST(QueuedPacketTest, ReadsConnectionAndPayloadOfEachKind)
{
    struct Case {
        const char* name;
        Bytes packet;
        int family;
        FlowKey::Protocol protocol;
        const char* payload;
    };
    // 44 is the fragment header, and its offset is left at zero, so it is a first fragment that
    // still carries the TCP header.
    const Case cases[] = {
        { "ipv4 tcp", ipv4(true, "GET / HTTP/1.1"), AF_INET, FlowKey::Protocol::Tcp, "GET / HTTP/1.1" },
        { "ipv4 tcp with ip and tcp options", ipv4(true, "hello", 8, 12), AF_INET, FlowKey::Protocol::Tcp, "hello" },
        { "ipv4 udp", ipv4(false, "query"), AF_INET, FlowKey::Protocol::Udp, "query" },
        { "ipv6 tcp", ipv6(true, "hello"), AF_INET6, FlowKey::Protocol::Tcp, "hello" },
        { "ipv6 udp after hop-by-hop and destination options", ipv6(false, "query", { 0, 60 }), AF_INET6,
            FlowKey::Protocol::Udp, "query" },
        { "ipv6 first fragment", ipv6(true, "data", { 44 }), AF_INET6, FlowKey::Protocol::Tcp, "data" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packet = QueuedPacket::parse(c.packet);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->key.family, c.family);
        EXPECT_EQ(packet->key.protocol, c.protocol);
        EXPECT_EQ(packet->key.sourcePort, 40000);
        EXPECT_EQ(packet->key.destinationPort, c.protocol == FlowKey::Protocol::Tcp ? 443 : 53);
        EXPECT_TRUE(packet->hasPayload);
        EXPECT_EQ(text(packet->payload), c.payload);
    }
    auto sequenced = ipv6(true, "x");
    for (std::size_t i = 0; i < 4; ++i) {
        // Offset 40 + 4 is the TCP sequence field when there are no extension headers.
        sequenced[40 + 4 + i] = static_cast<std::uint8_t>(0xfe - i); // sequence number 0xfefdfcfb
    }
    EXPECT_EQ(QueuedPacket::parse(sequenced)->sequence, 0xfefdfcfbu);
    // Data on a SYN (Fast Open) begins one past the SYN's own number, where the next segment's
    // data goes on.
    auto syn = sequenced;
    // Byte 13 of the TCP header holds the flags, and 0x02 is SYN.
    syn[40 + 13] = 0x02;
    EXPECT_EQ(QueuedPacket::parse(syn)->sequence, 0xfefdfcfcu);
    for (std::size_t i = 0; i < 4; ++i) {
        // 0xffffffff plus one wraps to 0.
        syn[40 + 4 + i] = 0xff;
    }
    EXPECT_EQ(QueuedPacket::parse(syn)->sequence, 0u); // and wraps
    const auto v6 = QueuedPacket::parse(ipv6(false, "x"));
    // IPv6 addresses are bracketed so that the port colon stays distinct.
    EXPECT_EQ(v6->key.description(), "udp [fd00:200:1::1]:40000 -> [fd00:200:1::2]:53");
    EXPECT_EQ(QueuedPacket::parse(ipv4(true, "x"))->key.description(), "tcp 10.200.1.1:40000 -> 10.200.1.2:443");
}

TEST(QueuedPacketTest, PayloadCutByTheCopyRangeStillCountsAsPayload)
{
    // A 1500-byte payload, so the IPv4 total length field says 1540.
    auto full = ipv4(true, std::string(1500, 'a'));
    const Bytes copied(full.begin(), full.begin() + 100); // the kernel copied the first 100 bytes
    const auto packet = QueuedPacket::parse(copied);
    ASSERT_TRUE(packet.has_value());
    EXPECT_TRUE(packet->hasPayload);
    // 100 copied bytes minus 20 for IP and 20 for TCP leaves 60.
    EXPECT_EQ(packet->payload.size(), 60u);

    // Headers with nothing after them give no payload.
    const auto bare = QueuedPacket::parse(ipv4(true, ""));
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->hasPayload);
    EXPECT_TRUE(bare->payload.empty());
}

TEST(QueuedPacketTest, RefusesWhatIsNoWholeTcpOrUdpHeader)
{
    auto icmp = ipv4(true, "x");
    // Protocol 1 is ICMP, which has no ports.
    icmp[9] = 1;
    auto laterFragment = ipv4(false, "x");
    // A nonzero fragment offset marks a later fragment, which carries no transport header.
    put16(laterFragment, 6, 0x0010);
    auto badHeaderLength = ipv4(true, "x");
    // A header-length nibble of 4 means 16 bytes, shorter than the 20-byte minimum.
    badHeaderLength[0] = 0x44;
    auto badDataOffset = ipv4(true, "x");
    badDataOffset[20 + 12] = 0x40; // 16 bytes: shorter than a TCP header
    auto lengthBelowHeaders = ipv4(true, "x");
    // A total length of 30 is below the 40 bytes that the IP and TCP headers need.
    put16(lengthBelowHeaders, 2, 30);
    auto unknownExtension = ipv6(true, "x", { 99 });
    auto v6LaterFragment = ipv6(true, "x", { 44 });
    // The fragment offset sits in the top 13 bits of bytes 2 and 3, so 0x0008 is offset 1, a
    // non-first fragment.
    put16(v6LaterFragment, 40 + 2, 0x0008);
    const Bytes v4Full = ipv4(true, "x");
    // 30 bytes end 10 bytes into the TCP header.
    const Bytes truncatedTcp(v4Full.begin(), v4Full.begin() + 30);
    // The version nibble is 5, neither 4 nor 6.
    const Bytes notIp { 0x50, 0, 0, 0 };

    // An empty buffer must be refused as well.
    for (const auto& bytes : { icmp, laterFragment, badHeaderLength, badDataOffset, lengthBelowHeaders,
             unknownExtension, v6LaterFragment, truncatedTcp, notIp, Bytes {} }) {
        EXPECT_FALSE(QueuedPacket::parse(bytes).has_value());
    }
}
