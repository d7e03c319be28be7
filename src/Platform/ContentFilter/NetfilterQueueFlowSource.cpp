#include "Platform/ContentFilter/NetfilterQueueFlowSource.h"

#include "Platform/ContentFilter/ClientHelloAssembly.h"
#include "Platform/ContentFilter/CommandRunner.h"
#include "Platform/ContentFilter/ConntrackMarks.h"
#include "Platform/ContentFilter/FilterTables.h"
#include "Platform/ContentFilter/FlowMarks.h"
#include "Platform/ContentFilter/QueuedPacket.h"
#include "Platform/ContentFilter/WorkerPool.h"
#include "Platform/Log/LogSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libnetfilter_queue/libnetfilter_queue.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace halvora::platform {
namespace {

// Bytes of each queued packet the kernel copies to us: all of it (the kernel's largest copy range).
// A ClientHello is gathered up to 16 KiB, and a segmentation-offload packet may carry a whole hello
// of several segments' worth; a shorter range would cut it. Only a flow's first payload packets are
// queued, so copying them whole costs little.
constexpr int copyRange = 0xffff;
// The most payload bytes kept from a flow's first packet for its decision.
constexpr std::size_t keptPayload = ClientHelloAssembly::maxBytes;
// ClientHellos one queue gathers at once (up to 16 KiB each); beyond it a hello is judged on its
// first segment, so a flood of hellos that never end cannot take the daemon's memory.
constexpr std::size_t maxPendingHellos = 1024;
// The netlink receive buffer of each queue, so a burst of new flows is not lost on the way to us.
constexpr int receiveBuffer = 8 << 20;
// Messages read from one queue before the thread looks at finished decisions again.
constexpr int readBatch = 256;

// When the rules are looked at (keepRules). A burst of firewall changes is looked at once it has
// been quiet this long, or this long after it began; rules seen missing are put back when they are
// still missing this much later, so that a firewall script between its flush and its next command
// (`iptables -X`, which cannot delete a chain in use) is not overtaken by ours.
constexpr auto changeQuiet = std::chrono::milliseconds(500);
constexpr auto changeLongest = std::chrono::seconds(2);
constexpr auto missingSettle = std::chrono::seconds(1);
// Looks without a change reported: the legacy back end reports none; with reports, now and then
// all the same. After a failed look or put-back, again after a while (and on the next change).
constexpr auto lookEvery = std::chrono::seconds(2);
constexpr auto lookEveryHeard = std::chrono::seconds(30);
constexpr auto lookAgainAfterFailure = std::chrono::seconds(10);
// A look that cannot run (iptables waiting in vain for the legacy back end's lock, which another
// program holds for a few seconds) says nothing of the rules: it is tried again this soon, and
// only once looks have failed for longer than unlookedLongest are the rules taken for missing.
constexpr auto lookSoon = std::chrono::seconds(2);
constexpr auto unlookedLongest = std::chrono::seconds(10);

void log(const std::string& text)
{
    logLine("NetfilterQueueFlowSource: " + text);
}

std::string joined(const std::string& program, const std::vector<std::string>& words)
{
    std::string text = program.substr(program.rfind('/') + 1);
    for (const auto& word : words) {
        text += " " + word;
    }
    return text;
}

// The error text of a failed command: the command and what the tool said.
std::string failureText(
    const std::string& program, const std::vector<std::string>& words, const CommandRunner::Outcome& outcome)
{
    return joined(program, words) + " failed: " + (outcome.output.empty() ? "no output" : outcome.output);
}

// Runs one command; the error text names the command and what the tool said.
Result<void, std::string> run(const std::string& program, const std::vector<std::string>& words)
{
    const auto outcome = CommandRunner::run(program, words);
    if (outcome.succeeded()) {
        return {};
    }
    return Unexpected(failureText(program, words, outcome));
}

void runQuietly(const std::string& program, const std::vector<std::string>& words)
{
    CommandRunner::run(program, words);
}

// How iptables answers a command whose rule or chain is not there: 1 (no such chain, rule or
// target; also the legacy back end's refusal to delete a chain that is in use or not empty, which
// the listing after a removal shows), 2 (a jump to a chain that does not exist, legacy).
bool foundNothing(const CommandRunner::Outcome& outcome)
{
    return outcome.exitStatus == 1 || outcome.exitStatus == 2;
}

// The legacy back end's lock, held by another program for longer than the command waits for it
// (-w). Both families share it: every further command would wait as long, in vain.
bool lockHeld(const CommandRunner::Outcome& outcome)
{
    return outcome.exitStatus == 4 && outcome.output.find("xtables lock") != std::string::npos;
}

std::string familyName(int family)
{
    return family == AF_INET6 ? "IPv6" : "IPv4";
}

// A tool's words on one line, for a log line or a status.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A command that failed, and whether it failed on the xtables lock.
struct CommandFailure {
    std::string text;
    bool lockHeld = false;
};

// The source's lines as iptables lists them now (QueueRules::ownLines).
Result<std::vector<std::string>, CommandFailure> listOwnRules(const std::string& program, const QueueRules& rules)
{
    // Exit status 1 (2 for a check naming a chain that is not there): what was asked for is not
    // there, or iptables cannot show what nft put beside it. Any other failure (the legacy back
    // end's lock, held too long): nothing is known.
    const auto failed = [&](const std::vector<std::string>& words, const CommandRunner::Outcome& outcome) {
        return Unexpected(CommandFailure { oneLine(failureText(program, words, outcome)), lockHeld(outcome) });
    };
    const auto whole = CommandRunner::run(program, rules.listTable());
    if (whole.succeeded()) {
        return rules.ownLines(whole.output);
    }
    if (whole.exitStatus != 1) {
        return failed(rules.listTable(), whole);
    }
    // The table holds rules iptables cannot show (nft's own): our chains one by one, and the jump.
    std::string listing;
    for (const auto& chain : rules.chains()) {
        const auto one = CommandRunner::run(program, rules.listChain(chain));
        if (one.succeeded()) {
            listing += one.output + "\n";
        } else if (one.exitStatus != 1) {
            return failed(rules.listChain(chain), one);
        }
    }
    const auto hook = CommandRunner::run(program, rules.checkHook());
    if (hook.succeeded()) {
        listing += rules.hookLine() + "\n";
    } else if (hook.exitStatus != 1 && hook.exitStatus != 2) {
        return failed(rules.checkHook(), hook);
    }
    return rules.ownLines(listing);
}

// What a removal of one family's chains left.
struct Removal {
    std::optional<std::string> left; // what is left, and why; absent: nothing
    bool lockHeld = false; // it ended on the xtables lock: the other family is not tried either
};

// Removes one family's chains and the jump to them, then lists what is left of them. A command that
// finds nothing to remove is no failure; one that fails on the xtables lock ends the removal, so
// that the rest does not wait for the lock in turn.
Removal removeChains(const std::string& program, const QueueRules& rules)
{
    std::string failure; // the first command that failed for another reason than finding nothing
    bool held = false;
    const auto attempt = [&](const std::vector<std::string>& words) {
        const auto outcome = CommandRunner::run(program, words);
        if (!outcome.succeeded() && !foundNothing(outcome) && failure.empty()) {
            failure = oneLine(failureText(program, words, outcome));
        }
        held = held || lockHeld(outcome);
        return outcome.succeeded();
    };
    // Unhook every jump (a crashed run and this one may each have left one).
    for (int i = 0; i < 16 && !held && attempt(rules.unhook()); ++i) { }
    for (const auto& command : rules.destroy()) {
        if (!held) {
            attempt(command);
        }
    }
    for (const auto& command : rules.removeProbe()) {
        if (!held) {
            attempt(command);
        }
    }
    if (held) {
        return { "its rules may be left (" + failure + ")", true };
    }
    const auto listed = listOwnRules(program, rules);
    if (!listed) {
        return { "its rules may be left (" + listed.error().text + ")", listed.error().lockHeld };
    }
    if (listed.value().empty()) {
        return {};
    }
    return { rules.describe(listed.value()) + " left" + (failure.empty() ? "" : " (" + failure + ")"), false };
}

// Logs a recurring condition at most every ten seconds, with how often it happened. Owned by one
// queue thread.
class RateLimitedLog {
public:
    void note(const std::string& text)
    {
        const auto now = std::chrono::steady_clock::now();
        ++m_count;
        if (m_count == 1 || now - m_last >= std::chrono::seconds(10)) {
            m_last = now;
            log(text + " (" + std::to_string(m_count) + " so far)");
        }
    }

private:
    std::chrono::steady_clock::time_point m_last;
    std::uint64_t m_count = 0;
};

} // namespace

struct NetfilterQueueFlowSource::Queue {
    explicit Queue(std::uint16_t queueNumber)
        : number(queueNumber)
        , buffer((1 << 16) + 4096) // a whole copied packet and its netlink attributes
    {
    }
    ~Queue()
    {
        if (queue != nullptr) {
            nfq_destroy_queue(queue);
        }
        if (handle != nullptr) {
            nfq_close(handle);
        }
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    const std::uint16_t number;
    NetfilterQueueFlowSource* source = nullptr;
    nfq_handle* handle = nullptr;
    nfq_q_handle* queue = nullptr;
    int wakeFd = -1; // wakes the queue's thread to stop
    std::thread thread;
    std::atomic<bool> stopping { false };

    // The queue thread's own.
    std::vector<char> buffer;
    RateLimitedLog saturationLog;
    RateLimitedLog overrunLog;

    // The queue thread reads packets and workers give verdicts: both under this mutex, which is
    // held only for bookkeeping and sending (the netlink handle numbers what it sends, unguarded).
    Mutex mutex;
    FlowTracker tracker GUARDED_BY(mutex);
    RateLimitedLog verdictErrorLog GUARDED_BY(mutex);
    // Flows whose first segment began a ClientHello that goes on in later segments: a copy of its
    // bytes is gathered here while the segments themselves go on (the flow is being judged in the
    // tracker, with no packet waiting), until its server name or the whole hello can be read, or
    // its wait is over.
    struct PendingHello {
        std::uint64_t identifier;
        ClientHelloAssembly assembly;
        FlowTracker::Clock::time_point deadline;
    };
    std::unordered_map<FlowTracker::Connection, PendingHello, FlowTracker::ConnectionHash> hellos GUARDED_BY(mutex);

    void pass(std::uint32_t packetId) REQUIRES(mutex)
    {
        if (nfq_set_verdict(queue, packetId, NF_ACCEPT, 0, nullptr) < 0) {
            verdictErrorLog.note("A verdict was refused: " + std::string(std::strerror(errno)));
        }
    }

    // The packet goes through the rules again carrying its verdict, which they save into the
    // connection and act on (a blocked TCP flow's reset is sent from there, at once).
    void give(std::uint32_t packetId, FlowTracker::Verdict verdict) REQUIRES(mutex)
    {
        const std::uint32_t mark = verdict == FlowTracker::Verdict::Allow ? FlowMarks::allow : FlowMarks::block;
        if (nfq_set_verdict2(queue, packetId, NF_REPEAT, mark, 0, nullptr) < 0) {
            verdictErrorLog.note("A verdict was refused: " + std::string(std::strerror(errno)));
        }
    }

    // From a worker, or the queue's thread: the verdict to every packet waiting for it. Whether
    // a packet had it.
    bool finish(const FlowTracker::Connection& connection, FlowTracker::Verdict verdict) REQUIRES(mutex)
    {
        // A hello judged at the end of its wait may have no packet held: the verdict is remembered
        // and given to the flow's next packet.
        if (!tracker.isJudging(connection)) {
            return false;
        }
        const auto packets = tracker.decide(connection, verdict, FlowTracker::Clock::now());
        ++(verdict == FlowTracker::Verdict::Allow ? source->m_flowsAllowed : source->m_flowsBlocked);
        for (const auto packetId : packets) {
            give(packetId, verdict);
        }
        return !packets.empty();
    }
};

NetfilterQueueFlowSource::NetfilterQueueFlowSource(FilterProvider& provider)
    : NetfilterQueueFlowSource(provider, Options())
{
}

NetfilterQueueFlowSource::NetfilterQueueFlowSource(FilterProvider& provider, Options options)
    : m_provider(provider)
    , m_options(std::move(options))
    , m_rules(m_options.chain, m_options.firstQueue, std::max(1u, m_options.queueCount))
{
    m_provider.attach(*this);
}

NetfilterQueueFlowSource::~NetfilterQueueFlowSource()
{
    stop();
}

Result<void, std::string> NetfilterQueueFlowSource::applySettings(const FilterSettings& settings)
{
    const auto translation = QueueRules::translate(settings);
    if (translation.error) {
        return Unexpected(*translation.error);
    }
    MutexLock lock(m_controlMutex);
    if (!m_started) {
        return start(translation.matches);
    }
    return replaceFlows(translation.matches);
}

Result<void, std::string> NetfilterQueueFlowSource::start(const std::vector<QueueRules::FlowMatch>& matches)
{
    if (m_options.chain.empty() || m_options.chain.size() > 20
        || !std::all_of(m_options.chain.begin(), m_options.chain.end(),
            [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; })) {
        return Unexpected("Invalid chain name: " + m_options.chain);
    }
    if (auto detected = detectTools(); !detected) {
        return detected;
    }
    // The queues first: binding fails while another instance holds them, before anything of
    // that instance (its rules, its verdicts) is touched.
    m_workers = std::make_unique<WorkerPool>("halvora-flow", m_options.maxWorkers);
    if (auto opened = openQueues(); !opened) {
        shutdown();
        return opened;
    }
    for (const auto& tool : m_tools) {
        removeChains(tool.path, m_rules);
    }
    // A run that ended (cleanly or not) left its verdicts in connection marks; they are forgotten,
    // so its connections are judged again under the current lists. Done with no rules in place.
    const auto cleared = ConntrackMarks::clear(FlowMarks::verdictMask, { FlowMarks::allow, FlowMarks::block });
    if (!cleared.error.empty()) {
        log("Verdicts of an earlier run could not be forgotten: " + cleared.error);
    } else if (cleared.cleared > 0) {
        log("Forgot the verdicts of " + std::to_string(cleared.cleared) + " connections from an earlier run");
    }
    if (auto installed = installRules(matches); !installed) {
        removeRules();
        shutdown();
        return installed;
    }
    m_started = true;
    m_matches = matches;
    noteInstalled();
    const bool nfTables = std::any_of(m_tools.begin(), m_tools.end(), [](const Tool& tool) { return tool.nfTables; });
    m_watch = std::make_unique<FirewallWatch>(nfTables);
    if (m_watch->problem()) {
        log("The rules are looked at " + std::string(m_watch->fd() < 0 ? "only when asked" : "on a timer only") + ": "
            + *m_watch->problem());
    }
    m_changedSince.reset();
    m_missingSince.reset();
    m_unlookedSince.reset();
    m_nextLook = FirewallWatch::Clock::now() + (m_watch->hearsChanges() ? lookEveryHeard : lookEvery);
    m_watch->wakeAt(m_nextLook);
    const unsigned last = m_options.firstQueue + std::max(1u, m_options.queueCount) - 1;
    log("Filtering outbound flows through queues " + std::to_string(m_options.firstQueue) + "-" + std::to_string(last)
        + (m_tools.size() > 1 ? " (IPv4 and IPv6)" : " (IPv4 only)"));
    return {};
}

Result<void, std::string> NetfilterQueueFlowSource::detectTools()
{
    m_tools.clear();
    // nftables' own queue statement is missing from some kernels that still run iptables' NFQUEUE
    // target (through nft_compat when iptables is the nf_tables variant). The rules here are
    // written for iptables, so the NFQUEUE target must work; the nft result is only reported.
    std::string nftQueue = "nft not installed";
    if (const auto nft = CommandRunner::find("nft")) {
        const std::string table = "halvora_probe";
        runQuietly(*nft, { "delete", "table", "inet", table });
        const bool works = CommandRunner::run(*nft, { "add", "table", "inet", table }).succeeded()
            && CommandRunner::run(*nft, { "add", "chain", "inet", table, "probe" }).succeeded()
            && CommandRunner::run(*nft,
                { "add", "rule", "inet", table, "probe", "queue", "num", std::to_string(m_options.firstQueue),
                    "bypass" })
                   .succeeded();
        runQuietly(*nft, { "delete", "table", "inet", table });
        nftQueue = works ? "available" : "unavailable";
    }

    std::string iptablesVersion;
    for (const auto& [name, family] : { std::pair { "iptables", AF_INET }, std::pair { "ip6tables", AF_INET6 } }) {
        const auto path = CommandRunner::find(name);
        std::optional<std::string> failure;
        bool tableCreated = false;
        if (!path) {
            failure = std::string(name) + " is not installed";
        } else {
            // Before the probe, which makes the table: whether it is ours.
            tableCreated = FilterTables::claim(m_options.tableRecord, family, *path);
            for (const auto& command : m_rules.removeProbe()) {
                runQuietly(*path, command);
            }
            for (const auto& command : m_rules.probe()) {
                if (auto ran = run(*path, command); !ran) {
                    failure = std::move(ran).error();
                    break;
                }
            }
            for (const auto& command : m_rules.removeProbe()) {
                runQuietly(*path, command);
            }
            if (tableCreated && !failure) {
                FilterTables::settle(m_options.tableRecord, family);
            }
        }
        if (failure && family == AF_INET) {
            return Unexpected("The kernel offers no usable packet queue (NFQUEUE target: " + *failure
                + "; nftables queue statement: " + nftQueue + ")");
        }
        if (failure) {
            log("IPv6 flows are not filtered: " + *failure);
            if (tableCreated) {
                FilterTables::release(m_options.tableRecord, family);
            }
            continue;
        }
        const auto version = CommandRunner::run(*path, { "--version" }).output;
        if (family == AF_INET) {
            iptablesVersion = version;
        }
        m_tools.push_back({ family, *path, version.find("nf_tables") != std::string::npos, tableCreated, {} });
    }
    log("Packet queues through the NFQUEUE target of " + iptablesVersion + "; nftables queue statement: " + nftQueue);
    return {};
}

Result<void, std::string> NetfilterQueueFlowSource::openQueues()
{
    const unsigned count = std::max(1u, m_options.queueCount);
    for (unsigned i = 0; i < count; ++i) {
        auto queue = std::make_unique<Queue>(static_cast<std::uint16_t>(m_options.firstQueue + i));
        queue->source = this;
        const std::string name = "queue " + std::to_string(queue->number);
        queue->handle = nfq_open();
        if (queue->handle == nullptr) {
            return Unexpected("Cannot open the netfilter queue interface: " + std::string(std::strerror(errno)));
        }
        const auto onPacket = [](nfq_q_handle*, nfgenmsg*, nfq_data* data, void* context) -> int {
            auto& self = *static_cast<Queue*>(context);
            const auto* header = nfq_get_msg_packet_hdr(data);
            if (header == nullptr) {
                return 0;
            }
            unsigned char* bytes = nullptr;
            const int length = nfq_get_payload(data, &bytes);
            self.source->onPacket(self, ntohl(header->packet_id),
                std::span<const std::uint8_t>(bytes, length > 0 ? static_cast<std::size_t>(length) : 0));
            return 0;
        };
        queue->queue = nfq_create_queue(queue->handle, queue->number, onPacket, queue.get());
        if (queue->queue == nullptr) {
            return Unexpected("Cannot bind " + name + " (is another filter running?): " + std::strerror(errno));
        }
        if (nfq_set_mode(queue->queue, NFQNL_COPY_PACKET, copyRange) < 0) {
            return Unexpected("Cannot set the copy mode of " + name + ": " + std::strerror(errno));
        }
        if (nfq_set_queue_maxlen(queue->queue, m_options.queueLength) < 0) {
            log("Cannot set the length of " + name + ": " + std::strerror(errno));
        }
        // Fail-open: when the queue is full the kernel lets packets pass instead of dropping them.
        if (nfq_set_queue_flags(queue->queue, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN) < 0) {
            log("The kernel has no fail-open for " + name + ": " + std::strerror(errno));
        }
        // Offloaded packets arrive whole rather than cut into segments we would each have to answer.
        nfq_set_queue_flags(queue->queue, NFQA_CFG_F_GSO, NFQA_CFG_F_GSO);
        nfnl_rcvbufsiz(nfq_nfnlh(queue->handle), receiveBuffer);
        const int fd = nfq_fd(queue->handle);
        fcntl(fd, F_SETFD, FD_CLOEXEC); // not into the iptables processes we start
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        queue->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (queue->wakeFd < 0) {
            return Unexpected("Cannot create an event descriptor: " + std::string(std::strerror(errno)));
        }
        m_queues.push_back(std::move(queue));
    }
    for (auto& queue : m_queues) {
        queue->thread = std::thread([this, &queue = *queue] { runQueue(queue); });
    }
    return {};
}

Result<void, std::string> NetfilterQueueFlowSource::installRules(const std::vector<QueueRules::FlowMatch>& matches)
{
    for (const auto& tool : m_tools) {
        for (const auto& command : m_rules.create(tool.family)) {
            if (auto ran = run(tool.path, command); !ran) {
                return ran;
            }
        }
        for (const auto& command : m_rules.flows(tool.family, matches)) {
            if (auto ran = run(tool.path, command); !ran) {
                return ran;
            }
        }
    }
    // Hooked in last, so traffic never meets a half-built chain.
    for (const auto& tool : m_tools) {
        if (auto ran = run(tool.path, m_rules.hook()); !ran) {
            return ran;
        }
    }
    return {};
}

Result<void, std::string> NetfilterQueueFlowSource::replaceFlows(const std::vector<QueueRules::FlowMatch>& matches)
{
    m_matches = matches;
    for (const auto& tool : m_tools) {
        for (const auto& command : m_rules.flows(tool.family, matches)) {
            if (auto ran = run(tool.path, command); !ran) {
                return ran;
            }
        }
    }
    noteInstalled();
    return {};
}

void NetfilterQueueFlowSource::noteInstalled()
{
    if (m_watch) {
        m_watch->takeChanges(); // the reports of our own commands
    }
    for (auto& tool : m_tools) {
        auto listed = listOwnRules(tool.path, m_rules);
        tool.installed
            = listed && m_rules.complete(listed.value()) ? std::optional(std::move(listed).value()) : std::nullopt;
    }
}

int NetfilterQueueFlowSource::rulesFd() const
{
    MutexLock lock(m_controlMutex);
    return m_started && m_watch ? m_watch->fd() : -1;
}

std::optional<FlowSource::RulesCheck> NetfilterQueueFlowSource::keepRules(bool now)
{
    using Clock = FirewallWatch::Clock;
    MutexLock lock(m_controlMutex);
    if (!m_started || !m_watch) {
        return std::nullopt;
    }
    const auto time = Clock::now();
    if (m_watch->takeChanges()) {
        m_lastChange = time;
        if (!m_changedSince) {
            m_changedSince = time;
        }
    }
    // A burst of changes is looked at once it is over, or has gone on for a while.
    const auto changeDue = m_changedSince ? std::min(m_lastChange + changeQuiet, *m_changedSince + changeLongest)
                                          : Clock::time_point::max();
    std::optional<RulesCheck> found;
    if (now || time >= m_nextLook || time >= changeDue) {
        m_changedSince.reset();
        found = lookAfterRules(now, time);
        m_watch->wakeAt(m_nextLook);
    } else {
        m_watch->wakeAt(std::min(m_nextLook, changeDue));
    }
    return found;
}

std::optional<FlowSource::RulesCheck> NetfilterQueueFlowSource::lookAfterRules(
    bool now, FirewallWatch::Clock::time_point time)
{
    const auto every = m_watch->hearsChanges() ? lookEveryHeard : lookEvery;
    std::vector<std::pair<Tool*, std::vector<std::string>>> changed;
    std::string unknown;
    for (auto& tool : m_tools) {
        auto listed = listOwnRules(tool.path, m_rules);
        if (!listed) {
            unknown += (unknown.empty() ? "" : "; ") + listed.error().text;
            if (listed.error().lockHeld) {
                break; // the other family's look would wait for the same lock
            }
        } else if (!tool.installed && m_rules.complete(listed.value())) {
            tool.installed = std::move(listed).value(); // not listed when installed: as they are now
        } else if (!tool.installed || !intact(*tool.installed, listed.value())) {
            changed.emplace_back(&tool, std::move(listed).value());
        }
    }
    // A look that cannot run changes nothing for a moment: the last known state stands.
    if (unknown.empty()) {
        m_unlookedSince.reset();
    } else if (!m_unlookedSince) {
        m_unlookedSince = time;
    }
    // Measured after the look, which may itself have waited for the lock.
    const bool unlookedTooLong = m_unlookedSince && FirewallWatch::Clock::now() >= *m_unlookedSince + unlookedLongest;
    const RulesCheck cannotLook { RulesCheck::Outcome::Missing, "its rules cannot be looked at: " + unknown };
    if (changed.empty()) {
        if (unknown.empty()) {
            m_missingSince.reset();
            m_nextLook = time + every;
            return RulesCheck {};
        }
        if (!unlookedTooLong) {
            m_nextLook = time + lookSoon;
            return std::nullopt;
        }
        m_nextLook = time + lookAgainAfterFailure;
        return cannotLook;
    }
    if (!now && (!m_missingSince || time < *m_missingSince + missingSettle)) {
        // Seen missing for the first time: put back if still so a moment later.
        if (!m_missingSince) {
            m_missingSince = time;
        }
        m_nextLook = *m_missingSince + missingSettle;
        return std::nullopt;
    }
    std::string failure;
    std::string families;
    for (auto& [tool, listed] : changed) {
        families += std::string(families.empty() ? "" : " and ") + familyName(tool->family);
        if (auto put = putBack(*tool, listed); !put) {
            failure += (failure.empty() ? "" : "; ") + put.error();
        }
    }
    if (!failure.empty()) {
        m_nextLook = time + lookAgainAfterFailure; // m_missingSince stays: no settling next time
        return RulesCheck { RulesCheck::Outcome::Missing,
            "its rules were removed by another program and could not be put back: " + failure };
    }
    m_missingSince.reset();
    if (!unknown.empty() && unlookedTooLong) {
        m_nextLook = time + lookAgainAfterFailure;
        return cannotLook;
    }
    m_nextLook = time + (unknown.empty() ? every : lookSoon);
    return RulesCheck { RulesCheck::Outcome::PutBack, families };
}

bool NetfilterQueueFlowSource::intact(
    const std::vector<std::string>& installed, const std::vector<std::string>& now) const
{
    const auto names = m_rules.chains();
    return m_rules.hooked(now) && std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return QueueRules::chainLines(now, name) == QueueRules::chainLines(installed, name);
    });
}

Result<void, std::string> NetfilterQueueFlowSource::remakeMissing(const Tool& tool, const std::vector<std::string>& now)
{
    // The chains jumped to first, the chain that jumps to them last.
    const auto names = m_rules.chains();
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const auto lines = QueueRules::chainLines(now, *name);
        if (tool.installed && lines == QueueRules::chainLines(*tool.installed, *name)) {
            continue;
        }
        const bool exists = std::find(lines.begin(), lines.end(), "-N " + *name) != lines.end();
        for (const auto& command : m_rules.remake(tool.family, *name, exists, m_matches)) {
            if (auto ran = run(tool.path, command); !ran) {
                return ran;
            }
        }
    }
    // The jump where it is, whatever another program put ahead of it; a missing one goes first,
    // as at a start, once its chains are whole.
    if (m_rules.hooked(now)) {
        return {};
    }
    return run(tool.path, m_rules.hook());
}

Result<void, std::string> NetfilterQueueFlowSource::putBack(Tool& tool, const std::vector<std::string>& now)
{
    // Whose the filter table is now, before any command of ours makes it: the daemon's own may
    // have gone with a flush, and another program may have made one anew (FilterTables). Without
    // a record only this run knows its table, by name.
    if (tool.nfTables && !m_options.tableRecord.empty()) {
        tool.tableCreated = FilterTables::claim(m_options.tableRecord, tool.family, tool.path);
    }
    // Only what is missing is made again; the queues and the verdicts stay as they are.
    const auto made = remakeMissing(tool, now);
    // Our own commands' reports are no change to look at: after a failure they would bring a retry
    // every half second. Another program's changes from here on are, and the listing below shows
    // any made meanwhile.
    m_watch->takeChanges();
    if (!made) {
        return made;
    }
    if (tool.tableCreated) {
        FilterTables::settle(m_options.tableRecord, tool.family);
    }
    auto listed = listOwnRules(tool.path, m_rules);
    if (listed && !m_rules.complete(listed.value())) {
        tool.installed.reset();
        return Unexpected(std::string("they were removed again while being put back"));
    }
    tool.installed = listed ? std::optional(std::move(listed).value()) : std::nullopt;
    return {};
}

std::optional<std::string> NetfilterQueueFlowSource::removeRules()
{
    std::vector<std::pair<int, std::string>> families;
    for (const auto& tool : m_tools) {
        families.emplace_back(tool.family, tool.path);
    }
    const auto removed = removeFamilies(m_rules, families);
    for (const auto& tool : m_tools) {
        // A table that still holds rules of ours stays recorded: a later clean-up removes both.
        if (tool.tableCreated && removed.cleared.contains(tool.family)) {
            FilterTables::release(m_options.tableRecord, tool.family);
        }
    }
    return removed.left;
}

NetfilterQueueFlowSource::FamiliesRemoval NetfilterQueueFlowSource::removeFamilies(
    const QueueRules& rules, const std::vector<std::pair<int, std::string>>& families)
{
    FamiliesRemoval removed;
    std::string left;
    bool held = false;
    for (const auto& [family, path] : families) {
        if (held) {
            left += "; " + familyName(family) + ": its rules may be left (not tried while the xtables lock is held)";
            continue;
        }
        const auto removal = removeChains(path, rules);
        held = removal.lockHeld;
        if (removal.left) {
            left += (left.empty() ? "" : "; ") + familyName(family) + ": " + *removal.left;
        } else {
            removed.cleared.insert(family);
        }
    }
    if (!left.empty()) {
        removed.left = left;
    }
    return removed;
}

std::optional<std::string> NetfilterQueueFlowSource::removeLeftoverRules(
    const std::string& chain, const std::filesystem::path& tableRecord)
{
    const QueueRules rules(chain, 0, 1);
    std::vector<std::pair<int, std::string>> families;
    std::set<int> without; // families whose tool is not installed: nothing of theirs to remove
    for (const auto& [name, family] : { std::pair { "iptables", AF_INET }, std::pair { "ip6tables", AF_INET6 } }) {
        if (const auto path = CommandRunner::find(name)) {
            families.emplace_back(family, *path);
        } else {
            without.insert(family);
        }
    }
    auto removed = removeFamilies(rules, families);
    if (const auto nft = CommandRunner::find("nft")) {
        runQuietly(*nft, { "delete", "table", "inet", "halvora_probe" }); // a run ended while probing
    }
    removed.cleared.insert(without.begin(), without.end());
    FilterTables::releaseRecorded(tableRecord, removed.cleared);
    return removed.left;
}

std::optional<std::string> NetfilterQueueFlowSource::stop()
{
    MutexLock lock(m_controlMutex);
    if (!m_started) {
        return std::nullopt;
    }
    // Rules first: from here on new flows pass unqueued, and the queues only empty.
    const auto left = removeRules();
    shutdown();
    m_watch.reset();
    m_started = false;
    log("Stopped filtering");
    return left;
}

void NetfilterQueueFlowSource::shutdown()
{
    for (auto& queue : m_queues) {
        queue->stopping = true;
        if (queue->wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = write(queue->wakeFd, &one, sizeof one);
        }
    }
    for (auto& queue : m_queues) {
        if (queue->thread.joinable()) {
            queue->thread.join();
        }
    }
    // Decisions under way end on their own (the provider bounds them); their answers find no
    // packet left to give them to. Only then do the queues go, since workers post to them.
    if (m_workers) {
        m_workers->shutdown();
    }
    m_queues.clear();
    m_workers.reset();
}

void NetfilterQueueFlowSource::runQueue(Queue& queue)
{
    pthread_setname_np(pthread_self(), ("halvora-q" + std::to_string(queue.number)).substr(0, 15).c_str());
    const int fd = nfq_fd(queue.handle);
    pollfd fds[2] = { { fd, POLLIN, 0 }, { queue.wakeFd, POLLIN, 0 } };
    while (!queue.stopping) {
        if (poll(fds, 2, pollTimeout(queue)) < 0 && errno != EINTR) {
            log("Waiting on queue " + std::to_string(queue.number) + " failed: " + std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (fds[0].revents != 0) {
            for (int i = 0; i < readBatch && !queue.stopping; ++i) {
                const ssize_t length = recv(fd, queue.buffer.data(), queue.buffer.size(), MSG_DONTWAIT);
                if (length < 0) {
                    if (errno == ENOBUFS) {
                        // Packets arrived faster than we read them; with fail-open the kernel let
                        // those it could not hand us pass, so nothing waits for a lost message.
                        ++m_receiveOverruns;
                        queue.overrunLog.note("Queue " + std::to_string(queue.number) + " overran its receive buffer");
                        continue;
                    }
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        log("Reading queue " + std::to_string(queue.number) + " failed: " + std::strerror(errno));
                    }
                    break;
                }
                nfq_handle_packet(queue.handle, queue.buffer.data(), static_cast<int>(length));
            }
        }
        judgeOverdueHellos(queue);
    }
    drain(queue);
}

int NetfilterQueueFlowSource::pollTimeout(Queue& queue)
{
    using namespace std::chrono;
    MutexLock lock(queue.mutex);
    auto timeout = milliseconds(1000);
    const auto now = FlowTracker::Clock::now();
    for (const auto& [key, pending] : queue.hellos) {
        // Rounded up, so the thread never wakes just before a deadline and sleeps past it.
        timeout
            = std::min(timeout, ceil<milliseconds>(std::max(pending.deadline - now, FlowTracker::Clock::duration(0))));
    }
    return static_cast<int>(timeout.count());
}

void NetfilterQueueFlowSource::judgeOverdueHellos(Queue& queue)
{
    std::vector<std::tuple<FlowTracker::Connection, std::uint64_t, std::vector<std::uint8_t>>> overdue;
    {
        MutexLock lock(queue.mutex);
        const auto now = FlowTracker::Clock::now();
        queue.tracker.expire(now);
        for (auto pending = queue.hellos.begin(); pending != queue.hellos.end();) {
            if (pending->second.deadline > now) {
                ++pending;
                continue;
            }
            // The rest did not come: judged on the bytes that arrived in order.
            const auto bytes = pending->second.assembly.bytes();
            overdue.emplace_back(pending->first, pending->second.identifier, std::vector(bytes.begin(), bytes.end()));
            pending = queue.hellos.erase(pending);
        }
    }
    for (auto& [connection, identifier, bytes] : overdue) {
        ++m_hellosCut;
        submit(queue, connection, identifier, std::move(bytes));
    }
}

void NetfilterQueueFlowSource::onPacket(Queue& queue, std::uint32_t packetId, std::span<const std::uint8_t> bytes)
{
    MutexLock lock(queue.mutex);
    if (queue.stopping) {
        queue.pass(packetId);
        return;
    }
    const auto packet = QueuedPacket::parse(bytes);
    // Rules send TCP packets with payload and UDP datagrams, and also bare TCP segments whose IP
    // header they cannot read exactly (IPv4 options, IPv6 extension headers): those, and anything
    // unreadable, pass without a verdict for their connection.
    if (!packet || (packet->key.protocol == FlowKey::Protocol::Tcp && !packet->hasPayload)) {
        ++m_packetsPassed;
        queue.pass(packetId);
        return;
    }
    const auto admission = queue.tracker.admit(
        packet->key, packet->sequence, packet->payload.size(), packetId, FlowTracker::Clock::now());
    switch (admission.kind) {
    case FlowTracker::Admission::Kind::Decided:
        queue.give(packetId, admission.verdict);
        if (admission.verdict == FlowTracker::Verdict::Block) {
            lock.unlock();
            forgetBlocked(queue, packet->key);
        }
        return;
    case FlowTracker::Admission::Kind::Wait:
        if (const auto pending = queue.hellos.find(admission.connection); pending != queue.hellos.end()) {
            // A segment of a hello being gathered (or a retransmission of one already let through):
            // its bytes are placed by sequence number. It goes on unless the server name (or the
            // whole hello) becomes readable with it: holding a segment the sender's kernel waits on
            // would hold back the rest of the hello (autocorking, small queues) until the wait is
            // over. The segment that makes it readable waits for the verdict, so the server never
            // has a whole hello of a blocked flow.
            auto& assembly = pending->second.assembly;
            assembly.add(packet->sequence, packet->payload);
            if (!assembly.ready()) {
                queue.tracker.release(admission.connection, packetId);
                queue.pass(packetId);
                return;
            }
            const std::uint64_t identifier = pending->second.identifier;
            std::vector<std::uint8_t> hello(assembly.bytes().begin(), assembly.bytes().end());
            queue.hellos.erase(pending);
            lock.unlock();
            ++m_hellosGathered;
            submit(queue, admission.connection, identifier, std::move(hello));
        }
        return;
    case FlowTracker::Admission::Kind::Judge:
        break;
    }
    const std::uint64_t identifier = m_nextFlow++;
    if (packet->key.protocol == FlowKey::Protocol::Tcp && ClientHelloAssembly::beginsHello(packet->payload)
        && !ClientHelloAssembly::readyIn(packet->payload) && queue.hellos.size() < maxPendingHellos) {
        // A ClientHello that goes on past this segment without showing its server name yet: the
        // segment goes on, and its bytes are kept until the name can be read (the rest comes at
        // once, as the sender is not held back) or the short wait is over.
        queue.hellos.emplace(admission.connection,
            Queue::PendingHello { identifier, ClientHelloAssembly(packet->sequence, packet->payload),
                FlowTracker::Clock::now() + m_options.helloWait });
        queue.tracker.release(admission.connection, packetId);
        queue.pass(packetId);
        return;
    }
    lock.unlock();
    const auto kept = packet->payload.first(std::min(packet->payload.size(), keptPayload));
    submit(queue, admission.connection, identifier, std::vector<std::uint8_t>(kept.begin(), kept.end()));
}

void NetfilterQueueFlowSource::submit(Queue& queue, const FlowTracker::Connection& connection, std::uint64_t identifier,
    std::vector<std::uint8_t> payload)
{
    FilterFlow flow; // the kernel knows no URL and no remote host name
    flow.identifier = identifier;
    // Most flows are decided here, on the queue's thread (a name already known): no hand-off to a
    // worker, which costs more than the decision. Only those that must wait go to a worker.
    std::size_t shown = 0;
    if (const auto verdict = decideAtOnce(flow, payload, shown)) {
        ++m_flowsJudged;
        ++m_flowsDecidedAtOnce;
        MutexLock lock(queue.mutex);
        if (queue.finish(connection, *verdict) && *verdict == FlowTracker::Verdict::Block) {
            lock.unlock();
            forgetBlocked(queue, connection.key);
        }
        return;
    }
    payload.resize(shown);
    const bool taken = m_workers->trySubmit([this, &queue, connection, flow, payload = std::move(payload)] {
        const auto verdict = decideOnWorker(flow, payload);
        MutexLock workerLock(queue.mutex);
        if (queue.finish(connection, verdict) && verdict == FlowTracker::Verdict::Block) {
            workerLock.unlock();
            forgetBlocked(queue, connection.key);
        }
    });
    if (taken) {
        ++m_flowsJudged;
    } else {
        // Every worker is waiting on a slow decision: this flow passes rather than wait behind them.
        ++m_flowsUnjudged;
        queue.saturationLog.note("Every flow worker is busy; new flows are allowed unjudged");
        MutexLock lock(queue.mutex);
        queue.finish(connection, FlowTracker::Verdict::Allow);
    }
}

void NetfilterQueueFlowSource::forgetBlocked(Queue& queue, const FlowKey& key)
{
    // The rules refused the packet and reset the client, and saved the verdict in its connection's
    // entry, which the kernel keeps, as it never sees that reset. A new connection on the same
    // addresses and ports meets the entry with its SYN and would be refused by the old verdict, for
    // minutes. The verdict is taken out of the entry again: the blocked connection's later packets
    // come to the queue, where the tracker answers them.
    if (key.protocol != FlowKey::Protocol::Tcp) {
        return; // a refused datagram's entry goes with it
    }
    const auto outcome = ConntrackMarks::clear(key, FlowMarks::verdictMask);
    if (!outcome.error.empty()) {
        MutexLock lock(queue.mutex);
        queue.verdictErrorLog.note("A blocked connection's verdict stays in its entry: " + outcome.error);
    }
}

std::optional<FlowTracker::Verdict> NetfilterQueueFlowSource::decideAtOnce(
    const FilterFlow& flow, std::span<const std::uint8_t> payload, std::size_t& shown)
{
    try {
        const NewFlowVerdict verdict = m_provider.handleNewFlow(flow);
        switch (verdict.kind) {
        case NewFlowVerdict::Kind::Allow:
            return FlowTracker::Verdict::Allow;
        case NewFlowVerdict::Kind::Drop:
            return FlowTracker::Verdict::Block;
        case NewFlowVerdict::Kind::FilterData:
            break;
        }
        if (!verdict.filterOutbound) {
            return FlowTracker::Verdict::Allow; // inbound data is never shown: nothing more to decide on
        }
        shown = ClientHelloAssembly::shownLength(payload, verdict.peekOutboundBytes);
        if (const auto immediate = m_provider.immediateOutboundVerdict(flow, payload.first(shown))) {
            return *immediate == DataVerdict::Drop ? FlowTracker::Verdict::Block : FlowTracker::Verdict::Allow;
        }
        return std::nullopt;
    } catch (const std::exception& error) {
        log("A flow decision failed, the flow is allowed: " + std::string(error.what()));
    } catch (...) {
        log("A flow decision failed, the flow is allowed");
    }
    return FlowTracker::Verdict::Allow;
}

FlowTracker::Verdict NetfilterQueueFlowSource::decideOnWorker(
    const FilterFlow& flow, std::span<const std::uint8_t> shown)
{
    try {
        return m_provider.handleOutboundData(flow, 0, shown) == DataVerdict::Drop ? FlowTracker::Verdict::Block
                                                                                  : FlowTracker::Verdict::Allow;
    } catch (const std::exception& error) {
        log("A flow decision failed, the flow is allowed: " + std::string(error.what()));
    } catch (...) {
        log("A flow decision failed, the flow is allowed");
    }
    return FlowTracker::Verdict::Allow;
}

void NetfilterQueueFlowSource::drain(Queue& queue)
{
    // What is still on its way to us passes (onPacket sees the queue stopping), and so do the
    // packets of flows whose decision has not come.
    const int fd = nfq_fd(queue.handle);
    for (;;) {
        const ssize_t length = recv(fd, queue.buffer.data(), queue.buffer.size(), MSG_DONTWAIT);
        if (length < 0 && errno == ENOBUFS) {
            continue;
        }
        if (length <= 0) {
            break;
        }
        nfq_handle_packet(queue.handle, queue.buffer.data(), static_cast<int>(length));
    }
    MutexLock lock(queue.mutex);
    queue.hellos.clear();
    for (const auto packetId : queue.tracker.takeAllWaiting()) {
        queue.pass(packetId);
    }
}

NetfilterQueueFlowSource::Statistics NetfilterQueueFlowSource::statistics() const
{
    return { m_flowsJudged, m_flowsAllowed, m_flowsBlocked, m_flowsUnjudged, m_packetsPassed, m_receiveOverruns,
        m_hellosGathered, m_hellosCut, m_flowsDecidedAtOnce };
}

} // namespace halvora::platform
