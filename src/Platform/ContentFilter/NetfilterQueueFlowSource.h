#pragma once
// The daemon's flow source: the machine's outbound connections, through netfilter queues.
//
// applySettings() installs queue rules (iptables/ip6tables, chains of our own; see QueueRules) that
// send the first payload packet of every new outbound TCP connection and the first datagram of
// every UDP flow, IPv4 and IPv6, loopback included, to a few kernel queues. One thread per queue
// reads them and never waits on a decision: it asks the provider for each new flow (handleNewFlow,
// then immediateOutboundVerdict with up to the bytes it asked for, from that packet; a TLS
// ClientHello up to its server name, gathered from the segments that carry it while they go on,
// see ClientHelloAssembly and docs/flow-interception.md), and a flow
// the provider cannot decide at once goes to a worker thread, which calls handleOutboundData, may
// block there for seconds, and gives the verdict: the packet returns to the rules marked allow or block;
// the mark is saved into the connection, so no later packet of an allowed flow is queued again;
// blocked TCP flows get a reset at once (the verdict is then taken out of the connection again,
// so that it never refuses the next connection on the same addresses and ports, and their later
// packets are refused from the queue's memory), blocked UDP flows an ICMP administratively-
// prohibited error. A verdict belongs to its connection alone (see FlowTracker). When every worker
// is busy a new flow is allowed at once (fail-open), as it is when the kernel queue is full or the
// daemon is gone (queue bypass).
//
// stop() (and the destructor) removes the rules; removeLeftoverRules() clears those of a run that
// crashed. The daemon's own sockets stay out of the queues when marked with markOwnSocket().
//
// Other programs may remove the rules (a firewall's `nft flush ruleset`, `iptables -F`, `-X`): the
// owner polls rulesFd() and calls keepRules(), which looks at them when nf_tables reports a change
// (and every 30 s), or every 2 s with the legacy iptables back end, which reports none, and puts
// back what is missing once it is still missing a second later. Putting them back touches neither
// the queues nor the verdicts given, nor the order of OUTPUT while the jump is still there. A look
// that cannot run (the legacy back end's lock held) changes nothing for up to 10 s.
//
// Threads: applySettings, stop, rulesFd and keepRules from the owner's thread (serialised by
// m_controlMutex, which the flow path never takes, so the firewall tools run under it while
// packets flow); each queue has its reading thread, and its bookkeeping and verdicts sit under its
// own mutex, which the reading thread and the workers (giving their verdicts) hold only briefly;
// counters are atomic.

#include "Platform/ContentFilter/FilterProvider.h"
#include "Platform/ContentFilter/FirewallWatch.h"
#include "Platform/ContentFilter/FlowKey.h"
#include "Platform/ContentFilter/FlowSource.h"
#include "Platform/ContentFilter/FlowTracker.h"
#include "Platform/ContentFilter/QueueRules.h"
#include "Platform/Dispatch/Mutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace halvora::platform {

class WorkerPool;

class NetfilterQueueFlowSource final : public FlowSource {
public:
    static constexpr const char* defaultChain = "HALVORA_ID";

    struct Options {
        // Prefix of the chains ("<chain>", "<chain>_FLOWS", "<chain>_ALLOWED"); at most 20 characters.
        std::string chain = defaultChain;
        // Kernel queue numbers firstQueue .. firstQueue + queueCount - 1, one reading thread each.
        std::uint16_t firstQueue = 4750;
        unsigned queueCount = 4;
        // Decisions running at once; beyond that new flows are allowed without a decision.
        std::size_t maxWorkers = 256;
        // Packets one kernel queue holds waiting for a verdict; beyond that packets pass unjudged.
        std::uint32_t queueLength = 4096;
        // How long the bytes of a ClientHello that goes on past its first segment are gathered (the
        // segments themselves go on; the client sends the rest at once). Past it the flow is judged
        // on what came.
        std::chrono::milliseconds helloWait { 250 };
        // Where the filter tables that iptables-nft made for our rules are recorded (FilterTables),
        // so that a run after a crash, and removeLeftoverRules(), know them as ours. Empty: none.
        std::filesystem::path tableRecord;
    };

    struct Statistics {
        std::uint64_t flowsJudged = 0; // flows the provider decided (at once or on a worker)
        std::uint64_t flowsAllowed = 0; // verdicts: allow (provider or fail-open)
        std::uint64_t flowsBlocked = 0; // verdicts: block
        std::uint64_t flowsUnjudged = 0; // allowed without a decision: every worker busy
        std::uint64_t packetsPassed = 0; // queued packets let through unmarked (no payload, not TCP/UDP)
        std::uint64_t receiveOverruns = 0; // times the kernel could not hand us packets (receive buffer full)
        std::uint64_t hellosGathered = 0; // ClientHellos judged on bytes gathered from more than one segment
        std::uint64_t hellosCut = 0; // ClientHellos judged on what arrived within the wait
        std::uint64_t flowsDecidedAtOnce = 0; // judged flows decided on the queue's thread, without a worker
    };

    // Attaches itself to the provider, which must outlive it (or stop() must be called first).
    explicit NetfilterQueueFlowSource(FilterProvider& provider);
    NetfilterQueueFlowSource(FilterProvider& provider, Options options);
    ~NetfilterQueueFlowSource() override;
    NetfilterQueueFlowSource(const NetfilterQueueFlowSource&) = delete;
    NetfilterQueueFlowSource& operator=(const NetfilterQueueFlowSource&) = delete;

    // The first call detects what the kernel offers, removes rules and forgets connection verdicts
    // left by an earlier run, opens the queues and installs the rules; later calls replace the
    // provider's rules only.
    Result<void, std::string> applySettings(const FilterSettings& settings) override EXCLUDES(m_controlMutex);

    // Removes the rules, lets waiting packets pass, closes the queues and waits for decisions under
    // way (at most as long as the provider takes). After it, no provider callback runs. Idempotent.
    // What could not be removed (FlowSource::stop); a removal that fails on the legacy back end's
    // lock ends there, so that the other commands do not wait for the lock in turn.
    std::optional<std::string> stop() override EXCLUDES(m_controlMutex);

    int rulesFd() const override EXCLUDES(m_controlMutex);
    std::optional<RulesCheck> keepRules(bool now) override EXCLUDES(m_controlMutex);

    // Removes the chains of a run that ended without stop() (IPv4 and IPv6), and the filter tables
    // the record names when nothing else is in them. Quiet when none exist. What could not be
    // removed, in one line (absent: nothing is left); a family's table stays recorded while rules
    // of ours may be left in it.
    static std::optional<std::string> removeLeftoverRules(
        const std::string& chain = defaultChain, const std::filesystem::path& tableRecord = {});

    Statistics statistics() const;

private:
    struct Queue;
    struct Tool {
        int family = 0; // AF_INET or AF_INET6
        std::string path; // iptables or ip6tables
        bool nfTables = false; // iptables-nft, not the legacy back end
        // The nf_tables filter table is ours (FilterTables): removed at stop when left empty.
        bool tableCreated = false;
        // Our rules as iptables listed them once in place (QueueRules::ownLines): a later listing
        // that differs means another program changed them. Absent until listed.
        std::optional<std::vector<std::string>> installed;
    };

    Result<void, std::string> start(const std::vector<QueueRules::FlowMatch>& matches) REQUIRES(m_controlMutex);
    Result<void, std::string> detectTools() REQUIRES(m_controlMutex);
    Result<void, std::string> openQueues() REQUIRES(m_controlMutex);
    Result<void, std::string> installRules(const std::vector<QueueRules::FlowMatch>& matches) REQUIRES(m_controlMutex);
    Result<void, std::string> replaceFlows(const std::vector<QueueRules::FlowMatch>& matches) REQUIRES(m_controlMutex);
    // What could not be removed; a table of ours is released only where nothing of ours is left.
    std::optional<std::string> removeRules() REQUIRES(m_controlMutex);
    void shutdown() REQUIRES(m_controlMutex);

    // The families (AF_INET, AF_INET6, each with its tool) whose chains were removed whole, and
    // what is left of the others.
    struct FamiliesRemoval {
        std::set<int> cleared;
        std::optional<std::string> left;
    };
    static FamiliesRemoval removeFamilies(
        const QueueRules& rules, const std::vector<std::pair<int, std::string>>& families);

    // The rules' upkeep (keepRules).
    void noteInstalled() REQUIRES(m_controlMutex);
    std::optional<RulesCheck> lookAfterRules(bool now, FirewallWatch::Clock::time_point time) REQUIRES(m_controlMutex);
    // Whether a listing of our lines (QueueRules::ownLines) holds the jump and each chain as installed.
    bool intact(const std::vector<std::string>& installed, const std::vector<std::string>& now) const;
    // Makes again each chain of the family that differs from the one installed, in place, and the
    // jump only when it is missing, first in OUTPUT as at a start: OUTPUT keeps its order.
    Result<void, std::string> remakeMissing(const Tool& tool, const std::vector<std::string>& now)
        REQUIRES(m_controlMutex);
    // `now`: our lines as listed just before.
    Result<void, std::string> putBack(Tool& tool, const std::vector<std::string>& now) REQUIRES(m_controlMutex);

    // On a queue's thread.
    void runQueue(Queue& queue);
    void onPacket(Queue& queue, std::uint32_t packetId, std::span<const std::uint8_t> packet);
    void drain(Queue& queue);
    int pollTimeout(Queue& queue); // milliseconds until the next hello's wait ends, at most 1000
    void judgeOverdueHellos(Queue& queue);
    void submit(Queue& queue, const FlowTracker::Connection& connection, std::uint64_t identifier,
        std::vector<std::uint8_t> payload);
    // On the queue's thread: the new-flow verdict and the provider's immediate verdict; absent when
    // the flow must go to a worker (with the first `shown` bytes of the payload).
    std::optional<FlowTracker::Verdict> decideAtOnce(
        const FilterFlow& flow, std::span<const std::uint8_t> payload, std::size_t& shown);
    // On a worker.
    FlowTracker::Verdict decideOnWorker(const FilterFlow& flow, std::span<const std::uint8_t> shown);
    // Once a blocked TCP connection's packet was refused (any thread, without the queue's mutex).
    void forgetBlocked(Queue& queue, const FlowKey& key);

    FilterProvider& m_provider;
    const Options m_options;
    const QueueRules m_rules;

    mutable Mutex m_controlMutex; // serialises the owner's calls; guards the fields below
    bool m_started GUARDED_BY(m_controlMutex) = false;
    // iptables, and ip6tables when IPv6 can be filtered.
    std::vector<Tool> m_tools GUARDED_BY(m_controlMutex);
    // The provider's rules as last applied, to put them back.
    std::vector<QueueRules::FlowMatch> m_matches GUARDED_BY(m_controlMutex);
    // The rules' upkeep: when to look (a change reported since, the next look) and since when
    // rules were seen missing.
    std::unique_ptr<FirewallWatch> m_watch GUARDED_BY(m_controlMutex);
    std::optional<FirewallWatch::Clock::time_point> m_changedSince GUARDED_BY(m_controlMutex);
    FirewallWatch::Clock::time_point m_lastChange GUARDED_BY(m_controlMutex);
    FirewallWatch::Clock::time_point m_nextLook GUARDED_BY(m_controlMutex);
    std::optional<FirewallWatch::Clock::time_point> m_missingSince GUARDED_BY(m_controlMutex);
    // Since when looks at the rules have failed (the legacy back end's lock held by another program).
    std::optional<FirewallWatch::Clock::time_point> m_unlookedSince GUARDED_BY(m_controlMutex);
    std::vector<std::unique_ptr<Queue>> m_queues GUARDED_BY(m_controlMutex);
    // Set under m_controlMutex before the queue threads start and reset after they end; they use it
    // without the lock in between.
    std::unique_ptr<WorkerPool> m_workers;

    std::atomic<std::uint64_t> m_nextFlow { 1 };
    std::atomic<std::uint64_t> m_flowsJudged { 0 };
    std::atomic<std::uint64_t> m_flowsAllowed { 0 };
    std::atomic<std::uint64_t> m_flowsBlocked { 0 };
    std::atomic<std::uint64_t> m_flowsUnjudged { 0 };
    std::atomic<std::uint64_t> m_packetsPassed { 0 };
    std::atomic<std::uint64_t> m_receiveOverruns { 0 };
    std::atomic<std::uint64_t> m_hellosGathered { 0 };
    std::atomic<std::uint64_t> m_hellosCut { 0 };
    std::atomic<std::uint64_t> m_flowsDecidedAtOnce { 0 };
};

} // namespace halvora::platform
