#pragma once
// The iptables/ip6tables rules that carry a provider's filter settings out with netfilter queues,
// as argument lists (the words after the program name). Builds lists only; runs nothing. A value;
// any thread.
//
// All rules live in chains of our own in the filter table, hooked in first in OUTPUT:
//   <chain>          replies are skipped; a verdict just given by the queue (packet mark) is saved into
//                    the connection mark; the connection mark is restored onto unmarked packets;
//                    allowed connections leave (their packet mark put back to 0); blocked ones are
//                    refused (TCP reset, ICMP administratively prohibited); packets whose socket
//                    carries a mark of its owner leave unjudged; the rest goes on to <chain>_FLOWS.
//   <chain>_FLOWS    the provider's rules: TCP packets without payload leave (those with a plain IP
//                    header; with IP options or IPv6 extension headers they are queued as well), and
//                    the first payload packet of a connection, however short, or its first UDP
//                    datagram, goes to the queues.
//   <chain>_ALLOWED  puts the packet mark back to 0.

#include "Platform/ContentFilter/FilterSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvora::platform {

class QueueRules {
public:
    using Command = std::vector<std::string>;

    // One provider rule as this source carries it out.
    struct FlowMatch {
        bool tcp = true;
        bool udp = true;
        std::optional<std::string> remote; // "address/prefix", normalised
        std::optional<std::string> local;
        int family = 0; // AF_INET or AF_INET6 when a network names one, else 0 (both)
        bool queue = true; // false: an allow rule, whose flows pass unjudged
        bool operator==(const FlowMatch&) const = default;
    };

    struct Translation {
        std::vector<FlowMatch> matches;
        std::optional<std::string> error; // set when the settings ask for what this source cannot do
    };

    QueueRules(std::string chain, std::uint16_t firstQueue, unsigned queueCount);

    // Turns filter settings into matches: filter-data and allow rules, outbound (or any direction,
    // of which only outbound flows are seen), any protocol or TCP or UDP, optional networks; the
    // default action must be allow.
    static Translation translate(const FilterSettings& settings);

    // Creates the chains and fills the fixed one; each command must succeed. Not yet hooked in.
    std::vector<Command> create(int family) const;
    // Replaces the flows chain's rules with the matches (those of other families are left out).
    std::vector<Command> flows(int family, const std::vector<FlowMatch>& matches) const;
    // One of this source's chains (a name chains() gives) made again: created when `exists` is
    // false, else emptied, then filled as create() and flows() fill it. The chains it jumps to
    // must exist.
    std::vector<Command> remake(
        int family, const std::string& name, bool exists, const std::vector<FlowMatch>& matches) const;
    // Hooks the chain in first in OUTPUT.
    Command hook() const;
    // Unhooks and deletes the chains. iptables answers a command whose rule or chain is not there
    // with exit status 1 (or 2); a listing afterwards shows what is left.
    Command unhook() const;
    std::vector<Command> destroy() const;

    // A scratch chain holding one queue rule, to learn whether the NFQUEUE target works, and its removal.
    std::vector<Command> probe() const;
    std::vector<Command> removeProbe() const;

    // The filter table of iptables-nft as nft names it ("ip filter", "ip6 filter"): nft's words to
    // list it as JSON (which fails when it does not exist) and to delete it. iptables-nft makes the
    // table on first use; the daemon removes it at stop when it made it and nobody else put
    // anything there (FilterTables).
    static Command nftListTable(int family);
    static Command nftDeleteTable(int family);
    // True when nft's JSON listing of a filter table holds nothing but the built-in chains that
    // iptables-nft makes (INPUT, FORWARD, OUTPUT: type filter on their own hook, priority 0, policy
    // accept), without a rule. Another chain, a rule, a set, a map, a named object (counter, quota,
    // limit, ...), a flowtable or anything this does not know holds something, and so does a
    // listing that cannot be read. (iptables -S shows neither sets, maps, objects nor flowtables.)
    static bool nftTableHoldsNothing(const std::string& listing);
    // The handle nft gave the table in its JSON listing: a number it never gives again while the
    // machine runs (per network namespace), so a table deleted and made again has another one.
    // Absent when the listing cannot be read.
    static std::optional<std::uint64_t> nftTableHandle(const std::string& listing);

    // Lists the whole filter table, one chain, or checks the jump from OUTPUT (exit status 0: there).
    Command listTable() const;
    Command listChain(const std::string& name) const;
    Command checkHook() const;
    // Names of the chains this source makes.
    std::vector<std::string> chains() const;
    // The lines of an iptables -S listing that are this source's (its chains, their rules and the
    // jump from OUTPUT), in an order that does not depend on how they were listed (whole table or
    // chain by chain): by chain, each chain's lines as listed.
    std::vector<std::string> ownLines(const std::string& listing) const;
    // The jump from OUTPUT as iptables -S lists it.
    std::string hookLine() const;
    // Whether such lines hold the jump from OUTPUT.
    bool hooked(const std::vector<std::string>& own) const;
    // Whether such lines hold each of this source's chains and the jump to them.
    bool complete(const std::vector<std::string>& own) const;
    // Of such lines, those of one chain ("-N" and "-A" lines; "OUTPUT": the jump), in their order.
    static std::vector<std::string> chainLines(const std::vector<std::string>& own, const std::string& name);
    // Such lines named for a person: "the jump from OUTPUT and chains A and B"; empty for none.
    std::string describe(const std::vector<std::string>& own) const;

    const std::string& chain() const { return m_chain; }

private:
    Command inTable(Command command) const;
    Command queueTarget() const;
    // The rules of one chain, for it when empty.
    std::vector<Command> fixedRules(int family) const; // <chain>
    std::vector<Command> allowedRules() const; // <chain>_ALLOWED
    std::vector<Command> flowRules(int family, const std::vector<FlowMatch>& matches) const; // <chain>_FLOWS

    std::string m_chain;
    std::uint16_t m_firstQueue;
    unsigned m_queueCount;
};

} // namespace halvora::platform
