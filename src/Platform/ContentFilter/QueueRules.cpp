#include "Platform/ContentFilter/QueueRules.h"

#include "Platform/ContentFilter/FlowMarks.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <sstream>

namespace halvora::platform {
namespace {

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// "address/prefix" with the address as inet_ntop writes it; absent when the text is no address or
// the prefix is too long for its family.
std::optional<std::pair<int, std::string>> network(const std::string& address, unsigned prefix)
{
    unsigned char binary[16];
    for (const int family : { AF_INET, AF_INET6 }) {
        if (inet_pton(family, address.c_str(), binary) != 1) {
            continue;
        }
        if (prefix > (family == AF_INET ? 32u : 128u)) {
            return std::nullopt;
        }
        char text[INET6_ADDRSTRLEN];
        inet_ntop(family, binary, text, sizeof text);
        return std::pair { family, std::string(text) + "/" + std::to_string(prefix) };
    }
    return std::nullopt;
}

// The rule by which a TCP segment without payload (the handshake, a bare acknowledgement, FIN,
// RST) leaves the flows chain unqueued; every segment with a byte of payload or more goes on to the
// queues. The u32 match reads 4-byte words at positions that only move forward and fails when a
// word lies past the packet's end, so it cannot compare a length field with another; it can ask
// whether the packet reaches one byte past the TCP header, where the IP header's length is known:
// from 20 + doff * 4 - 3 (IPv4, data offset at byte 32) or 40 + doff * 4 - 3 (IPv6, at byte 52)
// there are no 4 bytes. That holds the IP header to its plain form: IPv4 without options (first
// byte 0x45), IPv6 with TCP right after the fixed header (next header 6). Other segments (IP
// options, IPv6 extension headers: rare on outbound TCP) all go to the queues until their
// connection is judged, and the flow source lets those without payload pass without a verdict.
QueueRules::Command bareSegmentsLeave(int family, const std::string& chain)
{
    if (family == AF_INET) {
        return { "-A", chain, "-p", "tcp", "-m", "u32", "--u32", "0>>24=0x45", "-m", "u32", "!", "--u32",
            "32>>26&0x3C@17&0x0=0x0", "-j", "RETURN" };
    }
    return { "-A", chain, "-p", "tcp", "-m", "u32", "--u32", "4>>8&0xFF=0x6", "-m", "u32", "!", "--u32",
        "52>>26&0x3C@37&0x0=0x0", "-j", "RETURN" };
}

} // namespace

QueueRules::QueueRules(std::string chain, std::uint16_t firstQueue, unsigned queueCount)
    : m_chain(std::move(chain))
    , m_firstQueue(firstQueue)
    , m_queueCount(queueCount == 0 ? 1 : queueCount)
{
}

QueueRules::Translation QueueRules::translate(const FilterSettings& settings)
{
    Translation result;
    if (settings.defaultAction != FilterAction::Allow) {
        result.error = "Only the allow default action is supported";
        return result;
    }
    for (const auto& rule : settings.rules) {
        const auto& match = rule.networkRule;
        FlowMatch flow;
        switch (rule.action) {
        case FilterAction::FilterData:
            break;
        case FilterAction::Allow:
            flow.queue = false;
            break;
        default:
            result.error = "Only filter-data and allow rules are supported";
            return result;
        }
        switch (match.direction) {
        case NetworkRule::Direction::Outbound:
        case NetworkRule::Direction::Any:
            break;
        default:
            result.error = "Only outbound flows can be filtered";
            return result;
        }
        switch (match.protocol) {
        case NetworkRule::Protocol::Any:
            break;
        case NetworkRule::Protocol::Tcp:
            flow.udp = false;
            break;
        case NetworkRule::Protocol::Udp:
            flow.tcp = false;
            break;
        default:
            result.error = "Unknown protocol in a filter rule";
            return result;
        }
        const auto addNetwork = [&](const std::optional<std::string>& text, unsigned prefix,
                                    std::optional<std::string>& target, const char* name) {
            if (!text) {
                return true;
            }
            const auto parsed = network(*text, prefix);
            if (!parsed || (flow.family != 0 && flow.family != parsed->first)) {
                result.error = std::string("Invalid ") + name + " network in a filter rule: " + *text + "/"
                    + std::to_string(prefix);
                return false;
            }
            flow.family = parsed->first;
            target = parsed->second;
            return true;
        };
        if (!addNetwork(match.remoteNetwork, match.remotePrefix, flow.remote, "remote")
            || !addNetwork(match.localNetwork, match.localPrefix, flow.local, "local")) {
            return result;
        }
        result.matches.push_back(std::move(flow));
    }
    return result;
}

QueueRules::Command QueueRules::inTable(Command command) const
{
    // -w: wait for the xtables lock that the legacy back end takes, rather than fail at once.
    Command full { "-w", "5", "-t", "filter" };
    full.insert(full.end(), command.begin(), command.end());
    return full;
}

QueueRules::Command QueueRules::queueTarget() const
{
    // Bypass: with no program bound to the queue, packets pass. Balancing hashes a packet's
    // addresses, so all packets of one connection meet the same queue and the same thread.
    if (m_queueCount == 1) {
        return { "-j", "NFQUEUE", "--queue-num", std::to_string(m_firstQueue), "--queue-bypass" };
    }
    return { "-j", "NFQUEUE", "--queue-balance",
        std::to_string(m_firstQueue) + ":" + std::to_string(m_firstQueue + m_queueCount - 1), "--queue-bypass" };
}

std::vector<QueueRules::Command> QueueRules::create(int family) const
{
    std::vector<Command> commands {
        inTable({ "-N", m_chain }),
        inTable({ "-N", m_chain + "_FLOWS" }),
        inTable({ "-N", m_chain + "_ALLOWED" }),
    };
    for (auto& command : allowedRules()) {
        commands.push_back(std::move(command));
    }
    for (auto& command : fixedRules(family)) {
        commands.push_back(std::move(command));
    }
    return commands;
}

std::vector<QueueRules::Command> QueueRules::allowedRules() const
{
    return { inTable({ "-A", m_chain + "_ALLOWED", "-j", "MARK", "--set-mark", "0x0" }) };
}

std::vector<QueueRules::Command> QueueRules::fixedRules(int family) const
{
    const std::string flowsChain = m_chain + "_FLOWS";
    const std::string allowedChain = m_chain + "_ALLOWED";
    const std::string allow = hex(FlowMarks::allow);
    const std::string block = hex(FlowMarks::block);
    const std::string mask = hex(FlowMarks::verdictMask);
    const auto rule = [this](Command words) {
        words.insert(words.begin(), { "-A", m_chain });
        return inTable(std::move(words));
    };
    return {
        // Replies to any connection, and the resets and errors sent below, are not outbound flows.
        rule({ "-m", "conntrack", "--ctdir", "REPLY", "-j", "RETURN" }),
        // A packet the queue just judged comes back (NF_REPEAT) carrying its verdict as packet mark.
        rule({ "-m", "mark", "--mark", allow, "-j", "CONNMARK", "--save-mark", "--nfmask", mask, "--ctmask", mask }),
        rule({ "-m", "mark", "--mark", block, "-j", "CONNMARK", "--save-mark", "--nfmask", mask, "--ctmask", mask }),
        // First of all for every other packet: its connection's verdict, if it has one.
        rule({ "-m", "mark", "--mark", "0x0", "-j", "CONNMARK", "--restore-mark", "--nfmask", mask, "--ctmask", mask }),
        rule({ "-m", "mark", "--mark", allow, "-g", allowedChain }),
        rule({ "-p", "tcp", "-m", "mark", "--mark", block, "-j", "REJECT", "--reject-with", "tcp-reset" }),
        rule({ "-p", "udp", "-m", "mark", "--mark", block, "-j", "REJECT", "--reject-with",
            family == AF_INET ? "icmp-admin-prohibited" : "icmp6-adm-prohibited" }),
        rule({ "-m", "mark", "--mark", block, "-j", "DROP" }),
        // Marked by its socket's owner: this daemon's own connections, VPN clients routing by mark.
        rule({ "-m", "mark", "!", "--mark", "0x0", "-j", "RETURN" }),
        rule({ "-m", "conntrack", "!", "--ctstate", "NEW,ESTABLISHED", "-j", "RETURN" }),
        rule({ "-j", flowsChain }),
    };
}

std::vector<QueueRules::Command> QueueRules::flows(int family, const std::vector<FlowMatch>& matches) const
{
    std::vector<Command> commands { inTable({ "-F", m_chain + "_FLOWS" }) };
    for (auto& command : flowRules(family, matches)) {
        commands.push_back(std::move(command));
    }
    return commands;
}

std::vector<QueueRules::Command> QueueRules::flowRules(int family, const std::vector<FlowMatch>& matches) const
{
    const std::string flowsChain = m_chain + "_FLOWS";
    std::vector<Command> commands {
        // The handshake and bare acknowledgements pass; a connection is judged on its first data,
        // however short.
        inTable(bareSegmentsLeave(family, flowsChain)),
    };
    for (const auto& match : matches) {
        if (match.family != 0 && match.family != family) {
            continue;
        }
        Command networks;
        if (match.local) {
            networks.insert(networks.end(), { "-s", *match.local });
        }
        if (match.remote) {
            networks.insert(networks.end(), { "-d", *match.remote });
        }
        std::vector<Command> protocols;
        if (!match.queue && match.tcp && match.udp) {
            protocols.push_back({});
        } else {
            if (match.tcp) {
                protocols.push_back({ "-p", "tcp" });
            }
            if (match.udp) {
                protocols.push_back({ "-p", "udp" });
            }
        }
        for (auto command : protocols) {
            command.insert(command.begin(), { "-A", flowsChain });
            command.insert(command.end(), networks.begin(), networks.end());
            const Command target = match.queue ? queueTarget() : Command { "-j", "RETURN" };
            command.insert(command.end(), target.begin(), target.end());
            commands.push_back(inTable(std::move(command)));
        }
    }
    return commands;
}

std::vector<QueueRules::Command> QueueRules::remake(
    int family, const std::string& name, bool exists, const std::vector<FlowMatch>& matches) const
{
    std::vector<Command> commands { inTable({ exists ? "-F" : "-N", name }) };
    auto rules = name == m_chain + "_FLOWS" ? flowRules(family, matches)
        : name == m_chain + "_ALLOWED"      ? allowedRules()
                                            : fixedRules(family);
    for (auto& command : rules) {
        commands.push_back(std::move(command));
    }
    return commands;
}

QueueRules::Command QueueRules::hook() const
{
    return inTable({ "-I", "OUTPUT", "1", "-j", m_chain });
}

QueueRules::Command QueueRules::unhook() const
{
    return inTable({ "-D", "OUTPUT", "-j", m_chain });
}

std::vector<QueueRules::Command> QueueRules::destroy() const
{
    std::vector<Command> commands;
    for (const char* verb : { "-F", "-X" }) {
        for (const auto& name : { m_chain, m_chain + "_FLOWS", m_chain + "_ALLOWED" }) {
            commands.push_back(inTable({ verb, name }));
        }
    }
    return commands;
}

QueueRules::Command QueueRules::listTable() const
{
    return inTable({ "-S" });
}

QueueRules::Command QueueRules::listChain(const std::string& name) const
{
    return inTable({ "-S", name });
}

QueueRules::Command QueueRules::checkHook() const
{
    return inTable({ "-C", "OUTPUT", "-j", m_chain });
}

std::vector<std::string> QueueRules::chains() const
{
    return { m_chain, m_chain + "_FLOWS", m_chain + "_ALLOWED" };
}

std::vector<std::string> QueueRules::ownLines(const std::string& listing) const
{
    const auto names = chains();
    const std::string hook = hookLine();
    std::vector<std::pair<std::string, std::string>> lines; // chain, line
    std::istringstream stream(listing);
    for (std::string line; std::getline(stream, line);) {
        if (line == hook) {
            lines.emplace_back("OUTPUT", line);
            continue;
        }
        std::istringstream words(line);
        std::string verb;
        std::string chain;
        words >> verb >> chain;
        if ((verb == "-N" || verb == "-A") && std::find(names.begin(), names.end(), chain) != names.end()) {
            lines.emplace_back(chain, line);
        }
    }
    // A whole table lists every "-N" before any "-A"; chain by chain, each "-N" comes with its rules.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> result;
    result.reserve(lines.size());
    for (auto& [chain, line] : lines) {
        result.push_back(std::move(line));
    }
    return result;
}

std::string QueueRules::hookLine() const
{
    return "-A OUTPUT -j " + m_chain;
}

bool QueueRules::hooked(const std::vector<std::string>& own) const
{
    return std::find(own.begin(), own.end(), hookLine()) != own.end();
}

bool QueueRules::complete(const std::vector<std::string>& own) const
{
    const auto has = [&](const std::string& line) { return std::find(own.begin(), own.end(), line) != own.end(); };
    const auto names = chains();
    return hooked(own)
        && std::all_of(names.begin(), names.end(), [&](const std::string& name) { return has("-N " + name); });
}

std::vector<std::string> QueueRules::chainLines(const std::vector<std::string>& own, const std::string& name)
{
    std::vector<std::string> lines;
    for (const auto& line : own) {
        std::istringstream words(line);
        std::string verb;
        std::string chain;
        words >> verb >> chain;
        if (chain == name) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string QueueRules::describe(const std::vector<std::string>& own) const
{
    std::vector<std::string> chains;
    for (const auto& name : this->chains()) {
        if (std::find(own.begin(), own.end(), "-N " + name) != own.end()) {
            chains.push_back(name);
        }
    }
    std::string text;
    if (hooked(own)) {
        text = "the jump from OUTPUT";
    }
    if (!chains.empty()) {
        text += std::string(text.empty() ? "" : " and ") + (chains.size() == 1 ? "chain " : "chains ");
        for (std::size_t i = 0; i < chains.size(); ++i) {
            text += (i == 0 ? "" : i + 1 == chains.size() ? " and " : ", ") + chains[i];
        }
    }
    return text;
}

std::vector<QueueRules::Command> QueueRules::probe() const
{
    const std::string probeChain = m_chain + "_PROBE";
    return { inTable({ "-N", probeChain }),
        inTable({ "-A", probeChain, "-j", "NFQUEUE", "--queue-num", std::to_string(m_firstQueue), "--queue-bypass" }) };
}

std::vector<QueueRules::Command> QueueRules::removeProbe() const
{
    const std::string probeChain = m_chain + "_PROBE";
    return { inTable({ "-F", probeChain }), inTable({ "-X", probeChain }) };
}

QueueRules::Command QueueRules::nftListTable(int family)
{
    return { "-j", "list", "table", family == AF_INET6 ? "ip6" : "ip", "filter" };
}

QueueRules::Command QueueRules::nftDeleteTable(int family)
{
    return { "delete", "table", family == AF_INET6 ? "ip6" : "ip", "filter" };
}

bool QueueRules::nftTableHoldsNothing(const std::string& listing)
{
    const auto json = nlohmann::json::parse(listing, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("nftables") || !json["nftables"].is_array()) {
        return false;
    }
    // Only these keys, each as iptables-nft leaves it; any other (flags, comment, device, ...) is
    // someone's setting.
    const auto keysWithin = [](const nlohmann::json& object, std::initializer_list<const char*> allowed) {
        for (const auto& item : object.items()) {
            const std::string& key = item.key();
            if (std::none_of(allowed.begin(), allowed.end(), [&](const char* name) { return key == name; })) {
                return false;
            }
        }
        return true;
    };
    bool sawTable = false;
    for (const auto& entry : json["nftables"]) {
        if (!entry.is_object() || entry.size() != 1) {
            return false;
        }
        const std::string kind = entry.begin().key();
        const nlohmann::json& object = entry.begin().value();
        if (!object.is_object()) {
            return false;
        }
        if (kind == "metainfo") {
            continue;
        }
        if (kind == "table") {
            if (!keysWithin(object, { "family", "name", "handle" })) {
                return false;
            }
            sawTable = true;
            continue;
        }
        if (kind != "chain"
            || !keysWithin(object, { "family", "table", "name", "handle", "type", "hook", "prio", "policy" })) {
            return false; // a rule, set, map, element, object or flowtable
        }
        const auto text = [&](const char* key) {
            const auto it = object.find(key);
            return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        // A built-in chain is named after its hook, in capitals.
        const std::string name = text("name");
        std::string hook = name;
        std::transform(hook.begin(), hook.end(), hook.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto prio = object.find("prio");
        if ((name != "INPUT" && name != "FORWARD" && name != "OUTPUT") || text("type") != "filter"
            || text("hook") != hook || text("policy") != "accept" || prio == object.end() || !prio->is_number_integer()
            || prio->get<long long>() != 0) {
            return false;
        }
    }
    return sawTable;
}

std::optional<std::uint64_t> QueueRules::nftTableHandle(const std::string& listing)
{
    const auto json = nlohmann::json::parse(listing, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("nftables") || !json["nftables"].is_array()) {
        return std::nullopt;
    }
    for (const auto& entry : json["nftables"]) {
        if (!entry.is_object() || !entry.contains("table")) {
            continue;
        }
        const auto& table = entry["table"];
        if (!table.is_object()) {
            continue;
        }
        const auto handle = table.find("handle");
        if (handle != table.end() && handle->is_number_unsigned()) {
            return handle->get<std::uint64_t>();
        }
    }
    return std::nullopt;
}

} // namespace halvora::platform
