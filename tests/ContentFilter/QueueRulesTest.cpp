/*
 * Tests for QueueRules, which turns filter settings into flow matches and builds the iptables
 * arguments for its chains, the OUTPUT hook, removal and rebuilding, and which reads iptables -S
 * and nft JSON listings back. Most tests compare command words as text built by line(). One test
 * runs the flows chain inside a NetnsLab: it sends hand-built segments from a raw socket and reads
 * the rules' packet counters. The last test checks that NetfilterQueueFlowSource refuses settings
 * it cannot carry out.
 */
#include "Platform/ContentFilter/QueueRules.h"
#include "NetnsLab.h"
#include "Platform/ContentFilter/NetfilterQueueFlowSource.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <sstream>

using halvora::test::NetnsLab;
using namespace halvora::platform;

namespace {

// Judges the rule's data unless another action is given, so most cases only spell out the network
// part.
FilterRule rule(NetworkRule network, FilterAction action = FilterAction::FilterData)
{
    return FilterRule { std::move(network), action };
}

// Only protocol and direction are set; each case changes just the fields it is about.
NetworkRule outbound(NetworkRule::Protocol protocol = NetworkRule::Protocol::Any)
{
    NetworkRule network;
    network.protocol = protocol;
    network.direction = NetworkRule::Direction::Outbound;
    return network;
}

// Joins with single spaces and no leading space, so {"-F", "X"} reads "-F X", exactly as the
// expected strings are written.
std::string line(const QueueRules::Command& command)
{
    std::string text;
    for (const auto& word : command) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// Use this where a command's position among the others does not matter.
bool hasLine(const std::vector<QueueRules::Command>& commands, const std::string& text)
{
    return std::any_of(commands.begin(), commands.end(), [&](const auto& c) { return line(c) == text; });
}

} // namespace

// A rule that can be translated gives exactly one FlowMatch; one that cannot gives an error and no
// matches at all, never a partial list.
TEST(QueueRulesTest, TranslatesWhatItCanCarryOutAndNamesWhatItCannot)
{
    auto remote = outbound(NetworkRule::Protocol::Tcp);
    // The zero group is written out so the expected "2001:db8::1/64" shows the address comes back
    // in its compressed form.
    remote.remoteNetwork = "2001:db8:0:0::1";
    remote.remotePrefix = 64;
    // An IPv4 remote network and an IPv6 local network in one rule, which no single address family
    // can hold.
    auto mixed = outbound();
    mixed.remoteNetwork = "192.0.2.0";
    mixed.remotePrefix = 24;
    mixed.localNetwork = "2001:db8::";
    auto longPrefix = outbound();
    // One bit more than an IPv4 address has.
    longPrefix.remoteNetwork = "192.0.2.1";
    longPrefix.remotePrefix = 33;
    auto notAnAddress = outbound();
    // Text that is not an address must be refused, not passed on as an iptables word.
    notAnAddress.remoteNetwork = "example.com; rm -rf /";
    auto inbound = outbound();
    inbound.direction = NetworkRule::Direction::Inbound;

    struct Case {
        const char* name;
        FilterSettings settings;
        std::optional<QueueRules::FlowMatch> expected; // absent: an error is expected
    };
    // Expected FlowMatch values are listed in the struct's declared order. The remote network
    // comes back with its prefix, and the family is the one taken from that address. A rule with
    // no network has family 0.
    const Case cases[] = {
        { "all outbound traffic", { { rule(outbound()) }, FilterAction::Allow }, QueueRules::FlowMatch {} },
        { "any direction counts as outbound", { { rule(NetworkRule {}) }, FilterAction::Allow },
            QueueRules::FlowMatch {} },
        { "tcp to a network, address normalised", { { rule(remote) }, FilterAction::Allow },
            QueueRules::FlowMatch { true, false, "2001:db8::1/64", std::nullopt, AF_INET6, true } },
        { "an allow rule passes its flows unjudged",
            { { rule(outbound(NetworkRule::Protocol::Udp), FilterAction::Allow) }, FilterAction::Allow },
            QueueRules::FlowMatch { false, true, std::nullopt, std::nullopt, 0, false } },
        { "networks of two families", { { rule(mixed) }, FilterAction::Allow }, std::nullopt },
        { "prefix too long", { { rule(longPrefix) }, FilterAction::Allow }, std::nullopt },
        { "not an address", { { rule(notAnAddress) }, FilterAction::Allow }, std::nullopt },
        { "inbound", { { rule(inbound) }, FilterAction::Allow }, std::nullopt },
        { "drop rule", { { rule(outbound(), FilterAction::Drop) }, FilterAction::Allow }, std::nullopt },
        { "drop by default", { { rule(outbound()) }, FilterAction::Drop }, std::nullopt },
    };
    // The ASSERT on the match count returns from the whole test, so later cases go unchecked after
    // one failure; SCOPED_TRACE names the case that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto translation = QueueRules::translate(c.settings);
        if (c.expected) {
            EXPECT_EQ(translation.error, std::nullopt);
            ASSERT_EQ(translation.matches.size(), 1u);
            EXPECT_EQ(translation.matches[0], *c.expected);
        } else {
            EXPECT_TRUE(translation.error.has_value());
            EXPECT_TRUE(translation.matches.empty());
        }
    }
    EXPECT_TRUE(QueueRules::translate(FilterSettings {}).matches.empty()); // no rules: nothing is queued
}

// Checks the relative order of the fixed chain's rules rather than the exact listing: replies
// return first, the mark is saved, then restored onto unmarked packets, marked TCP and UDP are
// rejected, marked packets return, and the jump to the flows chain comes last.
TEST(QueueRulesTest, FixedChainRestoresVerdictsBeforeQueueingAndRefusesBlockedFlowsAloud)
{
    const QueueRules rules("HALVORA_ID", 4750, 4);
    for (const int family : { AF_INET, AF_INET6 }) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        const auto commands = rules.create(family);
        std::vector<std::string> lines;
        for (const auto& command : commands) {
            lines.push_back(line(command));
        }
        // Returns the index of the exact appended line, or lines.size() when no line matches; this
        // is why every index is first checked to be below size.
        const auto position = [&](const std::string& text) {
            return std::find(lines.begin(), lines.end(), "-w 5 -t filter -A HALVORA_ID " + text) - lines.begin();
        };
        const auto replies = position("-m conntrack --ctdir REPLY -j RETURN");
        const auto saveAllow
            = position("-m mark --mark 0x10000000 -j CONNMARK --save-mark --nfmask 0x30000000 --ctmask 0x30000000");
        const auto restore
            = position("-m mark --mark 0x0 -j CONNMARK --restore-mark --nfmask 0x30000000 --ctmask 0x30000000");
        const auto reset = position("-p tcp -m mark --mark 0x20000000 -j REJECT --reject-with tcp-reset");
        // The reject type's name differs between iptables and ip6tables, so the expected text is
        // picked by family.
        const auto unreachable = position(std::string("-p udp -m mark --mark 0x20000000 -j REJECT --reject-with ")
            + (family == AF_INET ? "icmp-admin-prohibited" : "icmp6-adm-prohibited"));
        const auto ownerMarked = position("-m mark ! --mark 0x0 -j RETURN");
        const auto toFlows = position("-j HALVORA_ID_FLOWS");
        const auto size = static_cast<long>(lines.size());
        for (const auto at : { replies, saveAllow, restore, reset, unreachable, ownerMarked, toFlows }) {
            EXPECT_LT(at, size);
        }
        EXPECT_LT(replies, saveAllow);
        EXPECT_LT(saveAllow, restore);
        EXPECT_LT(restore, reset);
        EXPECT_LT(reset, ownerMarked);
        EXPECT_LT(ownerMarked, toFlows);
        // The jump must be the chain's final rule, so every RETURN above it gets the first chance
        // at a packet.
        EXPECT_EQ(toFlows, size - 1);
        EXPECT_TRUE(hasLine(commands, "-w 5 -t filter -A HALVORA_ID_ALLOWED -j MARK --set-mark 0x0"));
    }
    // The hook inserts at position 1 of OUTPUT, ahead of rules other programs appended, rather
    // than appending with -A.
    EXPECT_EQ(line(rules.hook()), "-w 5 -t filter -I OUTPUT 1 -j HALVORA_ID");
}

// Two matches: a UDP allow rule for an IPv4 network, and a rule that judges everything outbound.
TEST(QueueRulesTest, FlowsQueueFirstPayloadOnBalancedQueuesPerFamily)
{
    auto v4Only = outbound(NetworkRule::Protocol::Udp);
    v4Only.remoteNetwork = "192.0.2.0";
    v4Only.remotePrefix = 24;
    const auto matches
        = QueueRules::translate({ { rule(v4Only, FilterAction::Allow), rule(outbound()) }, FilterAction::Allow })
              .matches;
    ASSERT_EQ(matches.size(), 2u);

    const QueueRules balanced("HALVORA_ID", 4750, 4);
    const auto v4 = balanced.flows(AF_INET, matches);
    // flows() begins with a flush, so issuing the list again replaces the chain's rules instead of
    // adding to them.
    EXPECT_EQ(line(v4.front()), "-w 5 -t filter -F HALVORA_ID_FLOWS");
    // The u32 expressions are compared as exact text. The kernel test below checks which segments
    // this RETURN rule lets leave unqueued.
    EXPECT_EQ(line(v4[1]),
        "-w 5 -t filter -A HALVORA_ID_FLOWS -p tcp -m u32 --u32 0>>24=0x45 -m u32 ! --u32 32>>26&0x3C@17&0x0=0x0 -j "
        "RETURN");
    // The allow rule becomes a RETURN for its network, placed ahead of the queue rules so its
    // flows are never queued.
    EXPECT_TRUE(hasLine(v4, "-w 5 -t filter -A HALVORA_ID_FLOWS -p udp -d 192.0.2.0/24 -j RETURN"));
    // The first queue 4750 and a count of 4 give the range 4750:4753, from first to first + count
    // - 1. --queue-bypass lets packets pass when nothing is bound to the queue.
    EXPECT_TRUE(
        hasLine(v4, "-w 5 -t filter -A HALVORA_ID_FLOWS -p tcp -j NFQUEUE --queue-balance 4750:4753 --queue-bypass"));
    EXPECT_TRUE(
        hasLine(v4, "-w 5 -t filter -A HALVORA_ID_FLOWS -p udp -j NFQUEUE --queue-balance 4750:4753 --queue-bypass"));

    const auto v6 = balanced.flows(AF_INET6, matches);
    EXPECT_EQ(v6.size(), v4.size() - 1); // the IPv4 network's rule stays out
    // The IPv6 expression differs from the IPv4 one because it is written against the IPv6 header
    // layout.
    EXPECT_EQ(line(v6[1]),
        "-w 5 -t filter -A HALVORA_ID_FLOWS -p tcp -m u32 --u32 4>>8&0xFF=0x6 -m u32 ! --u32 52>>26&0x3C@37&0x0=0x0 -j "
        "RETURN");

    // A count of 1 gives --queue-num with the single number instead of a balance range.
    const QueueRules single("HALVORA_ID", 4750, 1);
    EXPECT_TRUE(hasLine(single.flows(AF_INET, matches),
        "-w 5 -t filter -A HALVORA_ID_FLOWS -p tcp -j NFQUEUE --queue-num 4750 --queue-bypass"));
}

// The flows chain's rules in the kernel, against segments sent from a raw socket: each TCP segment
// with a byte of payload or more reaches the queue rule, however long its TCP header; one without
// payload leaves unqueued when its IP header is the plain one, and goes to the queue (where the flow
// source lets it pass) when IP options or an IPv6 extension header come before TCP.
TEST(QueueRulesTest, FlowsChainQueuesEverySegmentWithPayloadAndPassesBareOnesInTheKernel)
{
    // The reason from unavailable() (no root, a missing tool, or namespaces refused) goes into the
    // skip message.
    if (const auto reason = NetnsLab::unavailable(); !reason.empty()) {
        GTEST_SKIP() << "Skipped: " << reason;
    }
    NetnsLab lab;
    // Only the flows chain is installed here, under the name HVQR_FLOWS. The fixed chain and the
    // hook are not used.
    const QueueRules rules("HVQR", 4790, 1);
    // Runs iptables or ip6tables in the client namespace, so the rules and counters are that
    // namespace's and not the host's.
    const auto run = [&](const std::string& program, const QueueRules::Command& words) {
        std::vector<std::string> argv { program };
        argv.insert(argv.end(), words.begin(), words.end());
        return lab.run(lab.client(), argv);
    };
    // Packets of the chain's rule with this target.
    const auto packets = [&](const std::string& program, const std::string& chain, const std::string& target) {
        // -v adds the counters, -x prints them as exact numbers, and -n keeps addresses numeric.
        // In each rule row the first column is packets, the second bytes and the third the target.
        std::istringstream listing(run(program, { "-w", "5", "-t", "filter", "-L", chain, "-v", "-x", "-n" }).output);
        std::string text;
        while (std::getline(listing, text)) {
            std::istringstream words(text);
            std::string count, bytes, name;
            if (words >> count >> bytes >> name && name == target) {
                return std::stoi(count);
            }
        }
        // -1 when no row has that target; it fails the equality checks below just as a wrong count
        // would.
        return -1;
    };
    // Both families are set up before any packet is sent.
    for (const int family : { AF_INET, AF_INET6 }) {
        const std::string program = family == AF_INET ? "iptables" : "ip6tables";
        const std::string server = family == AF_INET ? NetnsLab::serverAddress : NetnsLab::serverAddress6;
        std::vector<QueueRules::Command> setup { { "-w", "5", "-t", "filter", "-N", "HVQR_FLOWS" } };
        // A default FlowMatch judges all TCP; its list begins with -F, which finds the new chain
        // already empty.
        const auto flows = rules.flows(family, { QueueRules::FlowMatch {} });
        setup.insert(setup.end(), flows.begin(), flows.end());
        // The jump only takes TCP to the server, so other traffic in the namespace leaves the
        // counters alone.
        setup.push_back({ "-w", "5", "-t", "filter", "-A", "OUTPUT", "-p", "tcp", "-d", server, "-j", "HVQR_FLOWS" });
        for (const auto& command : setup) {
            const auto outcome = run(program, command);
            // Any setup command that fails stops the whole test, because the cases below depend on
            // all of it.
            ASSERT_EQ(outcome.exitCode, 0) << line(command) << ": " << outcome.output;
        }
    }

    struct Case {
        int family;
        bool ipOptions; // IPv4: 4 bytes of options; IPv6: a destination options header
        unsigned tcpHeaderWords; // the data offset
        std::size_t payload;
        bool queued;
    };
    // Without IP options or an extension header, only segments with payload are queued, whatever
    // the TCP header length. With them, even a bare segment is queued.
    const Case cases[] = {
        { AF_INET, false, 5, 0, false },
        { AF_INET, false, 5, 1, true },
        { AF_INET, false, 5, 2, true },
        { AF_INET, false, 5, 3, true },
        { AF_INET, false, 5, 4, true },
        { AF_INET, false, 5, 1400, true },
        { AF_INET, false, 8, 0, false }, // timestamps, as Linux sends them
        { AF_INET, false, 8, 1, true },
        { AF_INET, false, 15, 0, false },
        { AF_INET, false, 15, 3, true },
        { AF_INET, true, 8, 0, true },
        { AF_INET, true, 8, 1, true },
        { AF_INET6, false, 5, 0, false },
        { AF_INET6, false, 5, 1, true },
        { AF_INET6, false, 5, 3, true },
        { AF_INET6, false, 5, 4, true },
        { AF_INET6, false, 8, 0, false },
        { AF_INET6, false, 8, 2, true },
        { AF_INET6, false, 15, 0, false },
        { AF_INET6, false, 15, 1, true },
        { AF_INET6, true, 8, 0, true },
        { AF_INET6, true, 8, 3, true },
    };
    for (const auto& c : cases) {
        const bool v6 = c.family == AF_INET6;
        SCOPED_TRACE(std::string(v6 ? "IPv6" : "IPv4") + (c.ipOptions ? " with options" : "") + ", TCP header "
            + std::to_string(c.tcpHeaderWords * 4) + ", payload " + std::to_string(c.payload));
        // The length comes from the data offset; for example, 8 words gives 32 bytes. The first 20
        // bytes are overwritten below with the fixed header.
        std::vector<std::uint8_t> tcp(c.tcpHeaderWords * 4, 1); // options: no-ops
        // The data offset goes in the high four bits of byte 12, so 8 words becomes 8 << 4 = 0x80.
        const std::uint8_t header[14] = { 0x9c, 0x40, 0, 9, 0, 0, 0, 1, 0, 0, 0, 1,
            static_cast<std::uint8_t>(c.tcpHeaderWords << 4), 0x10 }; // ports 40000 and 9, ACK
        std::copy(std::begin(header), std::end(header), tcp.begin());
        tcp[14] = 0xff; // window
        tcp[15] = 0xff;
        std::fill(tcp.begin() + 16, tcp.begin() + 20, 0); // checksum (the rules do not read it), urgent pointer
        // The payload follows the whole TCP header, so data offset × 4 is where it starts.
        tcp.insert(tcp.end(), c.payload, 'x');

        std::vector<std::uint8_t> packet;
        sockaddr_storage target {};
        socklen_t targetLength = 0;
        if (!v6) {
            // Worked example: with options, headerLength is 24 and the first byte is 0x40 | 6 =
            // 0x46. With 8 TCP header words and 1 byte of payload, total = 24 + 33 = 57, stored
            // high byte first in bytes 2 and 3.
            const std::size_t headerLength = c.ipOptions ? 24 : 20;
            const std::size_t total = headerLength + tcp.size();
            packet = { static_cast<std::uint8_t>(0x40 | headerLength / 4), 0, static_cast<std::uint8_t>(total >> 8),
                static_cast<std::uint8_t>(total), 0, 0, 0x40, 0, 64, IPPROTO_TCP, 0, 0 };
            // The twelve listed bytes are padded to the 20-byte fixed header, so the addresses can
            // be written at offsets 12 and 16.
            packet.resize(20);
            inet_pton(AF_INET, NetnsLab::clientAddress, packet.data() + 12);
            inet_pton(AF_INET, NetnsLab::serverAddress, packet.data() + 16);
            packet.resize(headerLength, 1); // options: no-ops
            auto& in4 = reinterpret_cast<sockaddr_in&>(target);
            in4.sin_family = AF_INET;
            inet_pton(AF_INET, NetnsLab::serverAddress, &in4.sin_addr);
            targetLength = sizeof in4;
        } else {
            // This 8-byte header goes between the fixed header and TCP, and its first byte names
            // TCP as what follows it.
            const std::vector<std::uint8_t> options { IPPROTO_TCP, 0, 1, 4, 0, 0, 0, 0 }; // padding
            // The IPv6 payload length counts the extension header and TCP, but not the 40-byte
            // fixed header. For example, options with 8 words and 3 bytes of payload give 8 + 35 =
            // 43.
            const std::size_t length = (c.ipOptions ? options.size() : 0) + tcp.size();
            packet = { 0x60, 0, 0, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                static_cast<std::uint8_t>(c.ipOptions ? int { IPPROTO_DSTOPTS } : int { IPPROTO_TCP }), 64 };
            packet.resize(40);
            inet_pton(AF_INET6, NetnsLab::clientAddress6, packet.data() + 8);
            inet_pton(AF_INET6, NetnsLab::serverAddress6, packet.data() + 24);
            if (c.ipOptions) {
                packet.insert(packet.end(), options.begin(), options.end());
            }
            auto& in6 = reinterpret_cast<sockaddr_in6&>(target);
            in6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, NetnsLab::serverAddress6, &in6.sin6_addr);
            targetLength = sizeof in6;
        }
        packet.insert(packet.end(), tcp.begin(), tcp.end());

        const std::string tables = v6 ? "ip6tables" : "iptables";
        // Counters are zeroed before each case, so the counts below come from this one packet.
        ASSERT_EQ(run(tables, { "-w", "5", "-t", "filter", "-Z" }).exitCode, 0);
        // The socket is made inside the client namespace, so the packet crosses that namespace's
        // OUTPUT rules. An IPPROTO_RAW socket sends the buffer's own IP header.
        const int raw = NetnsLab::socketIn(lab.client(), c.family, SOCK_RAW, IPPROTO_RAW);
        const auto sent
            = sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&target), targetLength);
        // errno is saved before close() can overwrite it.
        const int error = errno;
        close(raw);
        ASSERT_EQ(sent, static_cast<ssize_t>(packet.size())) << std::strerror(error);
        // One packet through the jump shows the packet reached the chain, so a zero queue count
        // means it was left unqueued rather than never sent.
        EXPECT_EQ(packets(tables, "OUTPUT", "HVQR_FLOWS"), 1); // it went through the chain
        EXPECT_EQ(packets(tables, "HVQR_FLOWS", "NFQUEUE"), c.queued ? 1 : 0);
    }
}

// The first three commands flush and the last three delete; word 4 follows "-w 5 -t filter".
// Deleting a chain fails while another chain still jumps to it, so every chain is emptied first.
TEST(QueueRulesTest, RemovalFlushesEveryChainBeforeDeletingAny)
{
    const auto commands = QueueRules("HALVORA_ID", 4750, 4).destroy();
    ASSERT_EQ(commands.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(commands[i][4], "-F");
        EXPECT_EQ(commands[i + 3][4], "-X");
    }
    EXPECT_EQ(line(QueueRules("HALVORA_ID", 4750, 4).unhook()), "-w 5 -t filter -D OUTPUT -j HALVORA_ID");
}

// The daemon deletes a filter table it made only while nft's own listing shows nothing of anyone
// else's in it: iptables -S shows neither sets, maps, named objects nor flowtables. The listings are
// nft 1.0.6's (nft -j list table ip filter).
TEST(QueueRulesTest, AFilterTableHoldsNothingOnlyWithTheEmptyBuiltInChainsOfIptables)
{
    // Builds one nft JSON chain object. The default tail is priority 0 with an accept policy;
    // cases pass another tail to vary these.
    const auto chain = [](const char* name, const char* hook, const char* more = R"(, "prio": 0, "policy": "accept")") {
        return std::string(R"({"chain": {"family": "ip", "table": "filter", "name": ")") + name
            + R"(", "handle": 2, "type": "filter", "hook": ")" + hook + "\"" + more + "}}";
    };
    // Wraps the entries after the metainfo and table objects; the table argument lets a case add
    // flags to the table.
    const auto listing = [&](const std::string& entries, const std::string& table = R"("handle": 1)") {
        return R"({"nftables": [{"metainfo": {"version": "1.0.6", "json_schema_version": 1}}, )"
               R"({"table": {"family": "ip", "name": "filter", )"
            + table + "}}" + (entries.empty() ? "" : ", " + entries) + "]}";
    };
    const std::string output = chain("OUTPUT", "output");
    struct Case {
        const char* what;
        std::string listing;
        bool holdsNothing;
    };
    // Only a table holding nothing but hooked chains at priority 0 with an accept policy and no
    // rules counts as empty. Anything else, including text that cannot be read, counts as holding
    // something, so a failed listing never leads to deletion.
    const Case cases[] = {
        { "iptables' OUTPUT chain, empty", listing(output), true },
        { "the three built-in chains, empty",
            listing(chain("INPUT", "input") + ", " + chain("FORWARD", "forward") + ", " + output), true },
        { "an empty table", listing(""), true },
        { "another program's set",
            listing(
                R"({"set": {"family": "ip", "name": "theirs", "table": "filter", "type": "ipv4_addr", "handle": 4}}, )"
                + output),
            false },
        { "a map",
            listing(R"({"map": {"family": "ip", "name": "m", "table": "filter", "type": "ipv4_addr", "map": "mark"}}, )"
                + output),
            false },
        { "a named counter",
            listing(R"({"counter": {"family": "ip", "name": "c1", "table": "filter", "packets": 0}}, )" + output),
            false },
        { "a flowtable",
            listing(R"({"flowtable": {"family": "ip", "name": "f", "table": "filter", "hook": "ingress"}}, )" + output),
            false },
        { "a rule in OUTPUT",
            listing(output
                + R"(, {"rule": {"family": "ip", "table": "filter", "chain": "OUTPUT", "handle": 3, "expr": []}})"),
            false },
        { "a chain of its own",
            listing(R"({"chain": {"family": "ip", "table": "filter", "name": "THEIRS", "handle": 5}}, )" + output),
            false },
        { "OUTPUT dropping by default", listing(chain("OUTPUT", "output", R"(, "prio": 0, "policy": "drop")")), false },
        { "OUTPUT at another priority", listing(chain("OUTPUT", "output", R"(, "prio": 10, "policy": "accept")")),
            false },
        { "a chain named OUTPUT on another hook", listing(chain("OUTPUT", "input")), false },
        { "a table with flags", listing(output, R"("handle": 1, "flags": ["dormant"])"), false },
        { "no listing", "", false },
        { "an error text", "Error: No such file or directory", false },
        { "no table in the listing", R"({"nftables": [{"metainfo": {"version": "1.0.6"}}]})", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueueRules::nftTableHoldsNothing(c.listing), c.holdsNothing) << c.what << ": " << c.listing;
    }
    // Gives nft's arguments with the ip6 family for AF_INET6.
    EXPECT_EQ(line(QueueRules::nftListTable(AF_INET6)), "-j list table ip6 filter");
}

// The source's own lines of an iptables -S listing, whether it listed the whole table (every "-N"
// first, other programs' chains and rules between) or chain by chain: the same lines either way, so
// that a later listing is compared with the one taken when the rules went in.
TEST(QueueRulesTest, ItsOwnRulesReadTheSameFromAWholeTableOrChainByChain)
{
    const QueueRules rules("HALVORA_ID", 4750, 4);
    // Every -N line comes first, with the DOCKER chain's lines and a look-alike HALVORA_ID_PROBEX
    // chain mixed in.
    const std::string whole = "-P INPUT ACCEPT\n-P FORWARD ACCEPT\n-P OUTPUT ACCEPT\n-N DOCKER\n-N HALVORA_ID\n"
                              "-N HALVORA_ID_ALLOWED\n-N HALVORA_ID_FLOWS\n-N HALVORA_ID_PROBEX\n"
                              "-A OUTPUT -j HALVORA_ID\n-A OUTPUT -j DOCKER\n"
                              "-A HALVORA_ID -m conntrack --ctdir REPLY -j RETURN\n-A HALVORA_ID -j HALVORA_ID_FLOWS\n"
                              "-A HALVORA_ID_ALLOWED -j MARK --set-xmark 0x0/0xffffffff\n"
                              "-A HALVORA_ID_FLOWS -p udp -j NFQUEUE --queue-balance 4750:4753 --queue-bypass\n"
                              "-A DOCKER -j RETURN\n";
    const std::string byChain = "-N HALVORA_ID\n-A HALVORA_ID -m conntrack --ctdir REPLY -j RETURN\n"
                                "-A HALVORA_ID -j HALVORA_ID_FLOWS\n"
                                "-N HALVORA_ID_FLOWS\n"
                                "-A HALVORA_ID_FLOWS -p udp -j NFQUEUE --queue-balance 4750:4753 --queue-bypass\n"
                                "-N HALVORA_ID_ALLOWED\n-A HALVORA_ID_ALLOWED -j MARK --set-xmark 0x0/0xffffffff\n"
                                "-A OUTPUT -j HALVORA_ID\n";
    // The two inputs give their lines in different orders, so equal results show ownLines does not
    // depend on input order. The 8 lines are the three -N lines, the OUTPUT jump, the two
    // HALVORA_ID rules, and one rule each in ALLOWED and FLOWS. PROBEX and DOCKER are left out.
    const auto own = rules.ownLines(whole);
    EXPECT_EQ(own, rules.ownLines(byChain));
    EXPECT_EQ(own.size(), 8u);
    EXPECT_TRUE(rules.complete(own));
    // Without the hook line, or without one chain's -N line, the set counts as incomplete.
    for (const std::string gone : { "-A OUTPUT -j HALVORA_ID", "-N HALVORA_ID_FLOWS" }) {
        auto less = own;
        less.erase(std::find(less.begin(), less.end(), gone));
        EXPECT_FALSE(rules.complete(less)) << gone;
    }
    // Policy lines are never own lines.
    EXPECT_TRUE(rules.ownLines("-P OUTPUT ACCEPT\n").empty());
    EXPECT_EQ(line(rules.listTable()), "-w 5 -t filter -S");
    // -C exits nonzero when the jump is missing, which lets the hook be checked without listing.
    EXPECT_EQ(line(rules.checkHook()), "-w 5 -t filter -C OUTPUT -j HALVORA_ID");
}

// A chain made again, when another program emptied or deleted it, holds what a start puts in it,
// whichever of the three it is; the lines of a listing, chain by chain, and what is left of them
// named for the log.
TEST(QueueRulesTest, AChainMadeAgainHoldsWhatAStartPutsInIt)
{
    const QueueRules rules("HALVORA_ID", 4750, 4);
    const std::vector<QueueRules::FlowMatch> matches { QueueRules::FlowMatch {} };
    for (const int family : { AF_INET, AF_INET6 }) {
        std::vector<std::string> started;
        // Every command a start issues for this family, in order: create, then flows.
        for (const auto& commands : { rules.create(family), rules.flows(family, matches) }) {
            for (const auto& command : commands) {
                started.push_back(line(command));
            }
        }
        // For each chain, the expected contents are the -A lines a start appends to it, in the
        // same order.
        for (const auto& name : rules.chains()) {
            std::vector<std::string> filled;
            for (const auto& text : started) {
                if (text.starts_with("-w 5 -t filter -A " + name + " ")) {
                    filled.push_back(text);
                }
            }
            // An emptied chain is flushed and a deleted one is made with -N; after that first
            // command, either way the rest must equal what a start puts in.
            for (const bool exists : { false, true }) {
                SCOPED_TRACE(name + (exists ? ", emptied" : ", deleted"));
                const auto commands = rules.remake(family, name, exists, matches);
                ASSERT_FALSE(commands.empty());
                EXPECT_EQ(line(commands.front()), "-w 5 -t filter " + std::string(exists ? "-F " : "-N ") + name);
                std::vector<std::string> made;
                for (auto command = commands.begin() + 1; command != commands.end(); ++command) {
                    made.push_back(line(*command));
                }
                EXPECT_EQ(made, filled);
            }
        }
    }

    // Lines of two chains and the OUTPUT jump, mixed together.
    const std::vector<std::string> own { "-A OUTPUT -j HALVORA_ID", "-N HALVORA_ID",
        "-A HALVORA_ID -j HALVORA_ID_FLOWS", "-N HALVORA_ID_FLOWS" };
    // Picks one chain's -N and -A lines; for OUTPUT only the jump line is picked.
    EXPECT_EQ(QueueRules::chainLines(own, "HALVORA_ID"),
        (std::vector<std::string> { "-N HALVORA_ID", "-A HALVORA_ID -j HALVORA_ID_FLOWS" }));
    EXPECT_EQ(QueueRules::chainLines(own, "OUTPUT"), (std::vector<std::string> { "-A OUTPUT -j HALVORA_ID" }));
    // The jump comes first, then the chains in the order of these inputs. Two chains are joined
    // with "and"; three with commas and a final "and".
    EXPECT_EQ(rules.describe(own), "the jump from OUTPUT and chains HALVORA_ID and HALVORA_ID_FLOWS");
    EXPECT_EQ(rules.describe({ "-N HALVORA_ID", "-N HALVORA_ID_FLOWS", "-N HALVORA_ID_ALLOWED" }),
        "chains HALVORA_ID, HALVORA_ID_FLOWS and HALVORA_ID_ALLOWED");
    EXPECT_EQ(rules.describe({ "-N HALVORA_ID_ALLOWED" }), "chain HALVORA_ID_ALLOWED");
    // No lines give an empty description.
    EXPECT_EQ(rules.describe({}), "");
}

// nft numbers each table it makes and never gives a number twice: the handle in its listing tells
// the table the daemon made from one made anew after a flush.
TEST(QueueRulesTest, AFilterTablesHandleIsReadFromNftsListing)
{
    // The handle comes back as an unsigned number.
    EXPECT_EQ(QueueRules::nftTableHandle(R"({"nftables": [{"metainfo": {"version": "1.0.6"}}, )"
                                         R"({"table": {"family": "ip", "name": "filter", "handle": 42}}]})"),
        42u);
    // Empty text, error text, no table, no handle, and a negative handle all give nullopt.
    for (const char* listing : { "", "Error: No such file or directory", R"({"nftables": []})",
             R"({"nftables": [{"table": {"family": "ip", "name": "filter"}}]})",
             R"({"nftables": [{"table": {"family": "ip", "name": "filter", "handle": -1}}]})" }) {
        EXPECT_EQ(QueueRules::nftTableHandle(listing), std::nullopt) << listing;
    }
}

TEST(QueueRulesTest, SourceRefusesSettingsItCannotCarryOutBeforeTouchingTheSystem)
{
    // The provider's start applies a Drop default action, which the first test shows cannot be
    // translated.
    class Provider final : public FilterProvider {
    public:
        void startFilter(Completion completion) override
        {
            apply(FilterSettings { { rule(outbound()) }, FilterAction::Drop }, completion);
        }
        void stopFilter(StopReason, std::function<void()> completion) override { completion(); }
        NewFlowVerdict handleNewFlow(const FilterFlow&) override { return NewFlowVerdict::allow(); }
        DataVerdict handleOutboundData(const FilterFlow&, std::size_t, std::span<const std::uint8_t>) override
        {
            return DataVerdict::Allow;
        }
    } provider;
    NetfilterQueueFlowSource source(provider);
    std::optional<std::string> error;
    provider.startFilter([&](std::optional<std::string> result) { error = std::move(result); });
    // error is read right after startFilter returns, so this expects the completion to have run by
    // then, carrying the refusal text.
    EXPECT_EQ(error, "Only the allow default action is supported");
}
