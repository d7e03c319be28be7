// A stand-in for the filter daemon, for the flow-source tests and the benchmark: runs the real
// NetfilterQueueFlowSource with a provider that drops flows by destination name, and reports each
// decision on standard output ("judged <id> <host> allow|drop"). It looks after its rules as the
// daemon does, and says when it put them back ("rules put back (IPv4)") or cannot ("rules missing: ...").
// Meant to run inside a network namespace made by the test; with --require-netns NAME it runs only
// inside that one.
//
//   flow_source_test_daemon [--block a.test,b.test] [--slow name=ms,...] [--queues N] [--workers N]
//                           [--quiet] [--require-netns NAME] [--own-request address:port:host]
//                           [--hello-wait ms]

#include "NetworkFilter/Daemon/HostnameExtraction.h"
#include "Platform/ContentFilter/NetfilterQueueFlowSource.h"
#include "Platform/ContentFilter/OwnSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>

using namespace halvora::platform;

namespace {

// say holds this while it writes and flushes, so lines written from different threads never
// interleave.
std::mutex g_outputMutex; // whole lines on standard output

// Flushes after each line so that a test reading the pipe sees it at once.
void say(const std::string& line)
{
    std::lock_guard lock(g_outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Splits on commas and drops empty entries and repeats, so "a.test,,a.test" yields one name.
std::set<std::string> splitNames(const std::string& text)
{
    std::set<std::string> names;
    std::istringstream list(text);
    std::string name;
    while (std::getline(list, name, ',')) {
        if (!name.empty()) {
            names.insert(name);
        }
    }
    return names;
}

// Asks for the data of outbound flows, reads a hostname from that data and drops flows whose name
// was given to --block. Names given to --slow skip the immediate path and wait before they are
// judged.
class NameDroppingProvider final : public FilterProvider {
public:
    NameDroppingProvider(std::set<std::string> blocked, std::map<std::string, int> slowMilliseconds, bool quiet)
        : m_blocked(std::move(blocked))
        , m_slow(std::move(slowMilliseconds))
        , m_quiet(quiet)
    {
    }

    void startFilter(Completion completion) override
    {
        // A single outbound rule with default fields, sent for data filtering, with Allow for all
        // other traffic. Whatever error apply reports reaches the caller's completion.
        NetworkRule everything;
        everything.direction = NetworkRule::Direction::Outbound;
        apply(FilterSettings { { FilterRule { everything, FilterAction::FilterData } }, FilterAction::Allow },
            completion);
    }
    // There is nothing to undo, so completion runs at once.
    void stopFilter(StopReason, std::function<void()> completion) override { completion(); }
    NewFlowVerdict handleNewFlow(const FilterFlow&) override
    {
        return NewFlowVerdict::filterData(false, 0, true, 1000);
    }

    // Names without a slow classification are decided at once, as cached names are in the daemon.
    std::optional<DataVerdict> immediateOutboundVerdict(
        const FilterFlow& flow, std::span<const std::uint8_t> bytes) override
    {
        // Data with no readable hostname is keyed and printed as "-", which is dropped only if "-"
        // was blocked.
        const std::string host = halvora::HostnameExtraction::extractHostnameFromData(bytes).value_or("-");
        if (m_slow.count(host) > 0) {
            // Returning nullopt leaves slow names to handleOutboundData.
            return std::nullopt;
        }
        return verdict(flow, host, bytes.size());
    }

    DataVerdict handleOutboundData(const FilterFlow& flow, std::size_t, std::span<const std::uint8_t> bytes) override
    {
        const std::string host = halvora::HostnameExtraction::extractHostnameFromData(bytes).value_or("-");
        // The wait is capped at 10000 ms, whatever --slow asked for.
        if (const auto slow = m_slow.find(host); slow != m_slow.end()) {
            // A classification that takes its time (never more than the 10 seconds a flow may wait).
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slow->second, 10000)));
        }
        return verdict(flow, host, bytes.size());
    }

private:
    // Prints the flow identifier, the host, the verdict and the number of bytes the provider was
    // given, unless --quiet was set.
    DataVerdict verdict(const FilterFlow& flow, const std::string& host, std::size_t shown)
    {
        const bool drop = m_blocked.count(host) > 0;
        if (!m_quiet) {
            say("judged " + std::to_string(flow.identifier) + " " + host + " " + (drop ? "drop" : "allow") + " "
                + std::to_string(shown));
        }
        return drop ? DataVerdict::Drop : DataVerdict::Allow;
    }

    const std::set<std::string> m_blocked;
    const std::map<std::string, int> m_slow;
    const bool m_quiet;
};

// Whether this process runs in the named namespace that "ip netns add" made.
bool inNetworkNamespace(const std::string& name)
{
    struct stat self { };
    struct stat named { };
    // Two paths name the same namespace when their inode and device match. A name containing '/'
    // is refused, so the path stays inside /run/netns.
    return name.find('/') == std::string::npos && stat("/proc/self/ns/net", &self) == 0
        && stat(("/run/netns/" + name).c_str(), &named) == 0 && self.st_ino == named.st_ino
        && self.st_dev == named.st_dev;
}

// The daemon's own request, as the classification client makes it: a marked socket, a plain
// HTTP request naming the host.
std::string ownRequest(const std::string& target)
{
    const auto first = target.find(':');
    const auto last = target.rfind(':');
    if (first == std::string::npos || first == last) {
        return "bad target";
    }
    const std::string address = target.substr(0, first);
    const int port = std::stoi(target.substr(first + 1, last - first - 1));
    const std::string host = target.substr(last + 1);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If the socket cannot be marked, the error text from markOwnSocket becomes the result.
    if (auto marked = markOwnSocket(fd); !marked) {
        close(fd);
        return marked.error();
    }
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    // A 5-second receive limit, so recv cannot wait forever on a silent peer.
    timeval limit { 5, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string result = "failed";
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
        const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
        char reply[512] = {};
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())
            && recv(fd, reply, sizeof reply - 1, 0) > 0) {
            // Only the start of the status line is compared, so any other status yields
            // "unexpected reply".
            result = std::strncmp(reply, "HTTP/1.1 200", 12) == 0 ? "ok" : "unexpected reply";
        } else {
            // A short send, a failed recv or a closed connection all report the current errno
            // text.
            result = std::string("failed: ") + std::strerror(errno);
        }
    } else {
        result = std::string("failed: ") + std::strerror(errno);
    }
    close(fd);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    std::set<std::string> blocked;
    std::map<std::string, int> slow;
    NetfilterQueueFlowSource::Options options;
    std::string requiredNetns;
    bool quiet = false;
    std::string ownTarget;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the following argument as this option's value, and exits with status 2 when none
        // is left.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", option.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (option == "--block") {
            blocked = splitNames(value());
        } else if (option == "--slow") {
            for (const auto& entry : splitNames(value())) {
                const auto equals = entry.find('=');
                // A name without "=ms" waits the full 10000 ms.
                slow[entry.substr(0, equals)]
                    = equals == std::string::npos ? 10000 : std::stoi(entry.substr(equals + 1));
            }
        } else if (option == "--queues") {
            // Options not given keep their defaults from NetfilterQueueFlowSource::Options.
            options.queueCount = static_cast<unsigned>(std::stoul(value()));
        } else if (option == "--workers") {
            options.maxWorkers = std::stoul(value());
        } else if (option == "--require-netns") {
            requiredNetns = value();
        } else if (option == "--hello-wait") {
            options.helloWait = std::chrono::milliseconds(std::stoi(value()));
        } else if (option == "--quiet") {
            quiet = true;
        } else if (option == "--own-request") {
            ownTarget = value();
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    // Exits with status 3 before building the source, so no rules are put into the wrong
    // namespace.
    if (!requiredNetns.empty() && !inNetworkNamespace(requiredNetns)) {
        std::fprintf(stderr, "not in network namespace %s: refusing to filter this one\n", requiredNetns.c_str());
        return 3;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before the source is built, so any thread started afterwards inherits the mask and
    // the stop signals are delivered only through the signalfd below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    NameDroppingProvider provider(blocked, slow, quiet);
    NetfilterQueueFlowSource source(provider, options);
    // Starts as an error, so start counts as failed unless the completion has cleared it by the
    // time startFilter returns.
    std::optional<std::string> startError = "not started";
    provider.startFilter([&](std::optional<std::string> error) { startError = std::move(error); });
    if (startError) {
        say("error: " + *startError);
        return 1;
    }
    // Tests wait for "ready" before sending traffic.
    say("ready");
    if (!ownTarget.empty()) {
        // Made after filtering starts, so the marked socket's traffic crosses the active rules.
        say("own-request " + ownRequest(ownTarget));
    }

    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    for (;;) {
        // rulesFd is fetched again on every pass.
        pollfd fds[2] = { { signals, POLLIN, 0 }, { source.rulesFd(), POLLIN, 0 } };
        // EINTR simply retries, and any other poll error ends the loop as a stop would.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        // A stop signal is checked first, so it wins over a pending rules event.
        if (fds[0].revents & POLLIN) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            using Outcome = FlowSource::RulesCheck::Outcome;
            // Only PutBack and Missing outcomes are reported, and any other outcome stays silent.
            if (const auto check = source.keepRules(false); check && check->outcome == Outcome::PutBack) {
                say("rules put back (" + check->detail + ")");
            } else if (check && check->outcome == Outcome::Missing) {
                say("rules missing: " + check->detail);
            }
        }
    }
    close(signals);
    // stop returns a description of rules it could not remove, if any.
    if (const auto left = source.stop()) {
        say("rules left: " + *left);
    }
    const auto stats = source.statistics();
    // Printed last so that a test reads the final counters after the rules are gone.
    say("stats judged=" + std::to_string(stats.flowsJudged) + " allowed=" + std::to_string(stats.flowsAllowed)
        + " blocked=" + std::to_string(stats.flowsBlocked) + " unjudged=" + std::to_string(stats.flowsUnjudged)
        + " passed=" + std::to_string(stats.packetsPassed) + " overruns=" + std::to_string(stats.receiveOverruns)
        + " gathered=" + std::to_string(stats.hellosGathered) + " cut=" + std::to_string(stats.hellosCut)
        + " atonce=" + std::to_string(stats.flowsDecidedAtOnce));
    return 0;
}
