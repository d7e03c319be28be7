// The netfilter-queue flow source on real traffic, in two network namespaces made for the run (needs
// root; skipped otherwise). The test daemon runs the real source with a provider that decides at
// once, as it does for a name already in the cache.
//   NewConnection/0 and /1: connect, one HTTP request and its answer, without and with the filter;
//                           median and 99th percentile of the time per connection (client on
//                           cores 2 and up, the daemon where the scheduler puts it).
//   InterleavedConnection:  the same connections through one running filter, alternating a socket
//                           whose owner mark the rules pass unqueued with a plain one (judged at
//                           once, as a cached name is); p50/p99 of each, their difference and
//                           ratio, and the connection rate of the plain ones relative to the marked.
//   InterleavedHello/0, /1: the same with a browser-shaped ClientHello (1.9 KB, the server name past
//                           byte 1460), answered by the server once whole: /0 in one write, as
//                           browsers send it; /1 in two writes, the first 1460 bytes, a 50 ms pause
//                           and the rest (both sides pay the pause: the difference is the filter's).
//                           On the kernel's default settings (autocorking on).
//   JudgedFlows:            new UDP flows (one DNS question each, 128 in flight) through the filter
//                           with the daemon on 2 cores; flows judged per second and the daemon's
//                           resident memory afterwards.

#include "ContentFilter/LabDnsServer.h"
#include "ContentFilter/LabHelloClient.h"
#include "ContentFilter/NetnsLab.h"
#include "Platform/ContentFilter/OwnSocket.h"
#include "Support/ChromiumClientHello.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

using halvora::test::ChildProcess;
using halvora::test::LabDnsServer;
using halvora::test::NetnsLab;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A plain server for the latency runs: one connection at a time, one request each.
class SequentialHttpServer {
public:
    explicit SequentialHttpServer(const std::string& ns)
    {
        m_listener = NetnsLab::socketIn(ns, AF_INET, SOCK_STREAM);
        const int yes = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 128);
        m_thread = std::thread([this] {
            char buffer[2048];
            for (;;) {
                const int fd = accept(m_listener, nullptr, nullptr);
                if (fd < 0) {
                    return;
                }
                std::string request;
                ssize_t count;
                while (
                    request.find("\r\n\r\n") == std::string::npos && (count = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                    request.append(buffer, static_cast<std::size_t>(count));
                }
                static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(fd);
            }
        });
    }
    ~SequentialHttpServer()
    {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }

private:
    int m_listener = -1;
    std::thread m_thread;
};

struct Lab {
    NetnsLab namespaces;
    SequentialHttpServer http { namespaces.server() };
    LabDnsServer dns { namespaces.server() };
    halvora::test::LabHelloServer hello { namespaces.server(), 443 };
};

Lab* lab(benchmark::State& state)
{
    static std::unique_ptr<Lab> instance;
    static std::string reason = NetnsLab::unavailable();
    if (!reason.empty()) {
        state.SkipWithError(("skipped: " + reason).c_str());
        return nullptr;
    }
    if (!instance) {
        instance = std::make_unique<Lab>();
    }
    return instance.get();
}

std::unique_ptr<ChildProcess> startDaemon(Lab& lab, const std::vector<std::string>& prefix)
{
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), { FLOW_SOURCE_TEST_DAEMON, "--require-netns", lab.namespaces.client(), "--quiet" });
    auto daemon = lab.namespaces.start(lab.namespaces.client(), argv);
    for (int i = 0; i < 1500 && daemon->standardOutput().find("ready") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    return daemon;
}

// Runs work on a thread inside the client namespace, on the given cores.
void inClient(Lab& lab, const std::vector<int>& cores, const std::function<void()>& work)
{
    std::thread([&] {
        const int ns = open(("/run/netns/" + lab.namespaces.client()).c_str(), O_RDONLY | O_CLOEXEC);
        setns(ns, CLONE_NEWNET);
        close(ns);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int core : cores) {
            CPU_SET(core, &set);
        }
        sched_setaffinity(0, sizeof set, &set);
        work();
    }).join();
}

std::vector<int> cores(int from)
{
    std::vector<int> list;
    for (int core = from; core < static_cast<int>(std::thread::hardware_concurrency()); ++core) {
        list.push_back(core);
    }
    return list.empty() ? std::vector<int> { 0 } : list;
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0
                           : samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * samples.size()))];
}

// One connection, one HTTP request and its whole answer; seconds taken, or -1 without an answer.
double oneConnection(bool marked)
{
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(80);
    inet_pton(AF_INET, NetnsLab::serverAddress, &server.sin_addr);
    const std::string request = "GET / HTTP/1.1\r\nHost: allowed.test\r\n\r\n";
    char reply[256];
    const auto start = Clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (marked) {
        (void)halvora::platform::markOwnSocket(fd);
    }
    connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t received = 0;
    ssize_t count;
    while ((count = recv(fd, reply, sizeof reply, 0)) > 0) {
        received += static_cast<std::size_t>(count);
    }
    close(fd);
    return received == 0 ? -1 : std::chrono::duration<double>(Clock::now() - start).count();
}

void InterleavedConnection(benchmark::State& state)
{
    Lab* current = lab(state);
    if (current == nullptr) {
        return;
    }
    auto daemon = startDaemon(*current, {});
    std::vector<double> marked;
    std::vector<double> plain;
    for (auto _ : state) {
        double pair[2] = { 0, 0 };
        inClient(*current, cores(2), [&] {
            // Alternate which goes first, so neither always meets a warmer path.
            const bool markedFirst = marked.size() % 2 == 0;
            pair[markedFirst ? 0 : 1] = oneConnection(markedFirst);
            pair[markedFirst ? 1 : 0] = oneConnection(!markedFirst);
        });
        if (pair[0] < 0 || pair[1] < 0) {
            state.SkipWithError("a connection got no answer");
            break;
        }
        marked.push_back(pair[0] * 1e6);
        plain.push_back(pair[1] * 1e6);
        state.SetIterationTime(pair[1]);
    }
    const double markedP50 = percentile(marked, 0.5);
    const double plainP50 = percentile(plain, 0.5);
    state.counters["unqueued_p50_us"] = markedP50;
    state.counters["unqueued_p99_us"] = percentile(marked, 0.99);
    state.counters["filtered_p50_us"] = plainP50;
    state.counters["filtered_p99_us"] = percentile(plain, 0.99);
    state.counters["added_p50_us"] = plainP50 - markedP50;
    state.counters["added_p99_us"] = percentile(plain, 0.99) - percentile(marked, 0.99);
    state.counters["ratio_p50"] = markedP50 > 0 ? plainP50 / markedP50 : 0;
    double markedSum = 0;
    double plainSum = 0;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        markedSum += marked[i];
        plainSum += plain[i];
    }
    state.counters["rate_ratio"] = plainSum > 0 ? markedSum / plainSum : 0;
    daemon->signal(SIGTERM);
    daemon->wait(30s);
}
BENCHMARK(InterleavedConnection)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One connection sending a hello (marked or not) and reading the server's answer.
double oneHello(Lab& lab, bool marked, const std::vector<std::uint8_t>& hello, bool twoWrites)
{
    const auto start = Clock::now();
    const auto outcome = halvora::test::sendHello(lab.namespaces.client(), NetnsLab::serverAddress, 443, hello,
        twoWrites ? std::vector<halvora::test::HelloSegment> { { 1460 }, { hello.size(), 50ms } }
                  : std::vector<halvora::test::HelloSegment> { { hello.size() } },
        marked ? [](int fd) { (void)halvora::platform::markOwnSocket(fd); } : std::function<void(int)>());
    return outcome.rfind("ok ", 0) == 0 ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

void InterleavedHello(benchmark::State& state)
{
    Lab* current = lab(state);
    if (current == nullptr) {
        return;
    }
    auto daemon = startDaemon(*current, {});
    const auto hello
        = halvora::test::ChromiumHello { "www.example.com", 7, halvora::test::ChromiumHello::Placement::Last }.bytes();
    std::vector<double> marked;
    std::vector<double> plain;
    for (auto _ : state) {
        const bool markedFirst = marked.size() % 2 == 0;
        double pair[2] = { 0, 0 };
        pair[markedFirst ? 0 : 1] = oneHello(*current, markedFirst, hello, state.range(0) == 1);
        pair[markedFirst ? 1 : 0] = oneHello(*current, !markedFirst, hello, state.range(0) == 1);
        if (pair[0] < 0 || pair[1] < 0) {
            state.SkipWithError("a hello got no answer");
            break;
        }
        marked.push_back(pair[0] * 1e6);
        plain.push_back(pair[1] * 1e6);
        state.SetIterationTime(pair[1]);
    }
    state.counters["unqueued_p50_us"] = percentile(marked, 0.5);
    state.counters["unqueued_p99_us"] = percentile(marked, 0.99);
    state.counters["filtered_p50_us"] = percentile(plain, 0.5);
    state.counters["filtered_p99_us"] = percentile(plain, 0.99);
    state.counters["added_p50_us"] = percentile(plain, 0.5) - percentile(marked, 0.5);
    state.counters["added_p99_us"] = percentile(plain, 0.99) - percentile(marked, 0.99);
    daemon->signal(SIGTERM);
    daemon->wait(30s);
}
BENCHMARK(InterleavedHello)->Arg(0)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(InterleavedHello)->Arg(1)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

void NewConnection(benchmark::State& state)
{
    Lab* current = lab(state);
    if (current == nullptr) {
        return;
    }
    std::unique_ptr<ChildProcess> daemon;
    if (state.range(0) == 1) {
        daemon = startDaemon(*current, {});
    }
    std::vector<double> microseconds;
    for (auto _ : state) {
        double seconds = 0;
        inClient(*current, cores(2), [&] {
            sockaddr_in server {};
            server.sin_family = AF_INET;
            server.sin_port = htons(80);
            inet_pton(AF_INET, NetnsLab::serverAddress, &server.sin_addr);
            const std::string request = "GET / HTTP/1.1\r\nHost: allowed.test\r\n\r\n";
            char reply[256];
            const auto start = Clock::now();
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::size_t received = 0;
            ssize_t count;
            while ((count = recv(fd, reply, sizeof reply, 0)) > 0) {
                received += static_cast<std::size_t>(count);
            }
            close(fd);
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (received == 0) {
                seconds = -1;
            }
        });
        if (seconds < 0) {
            state.SkipWithError("a connection got no answer");
            break;
        }
        microseconds.push_back(seconds * 1e6);
        state.SetIterationTime(seconds);
    }
    state.counters["p50_us"] = percentile(microseconds, 0.5);
    state.counters["p99_us"] = percentile(microseconds, 0.99);
    if (daemon) {
        daemon->signal(SIGTERM);
        daemon->wait(30s);
    }
}
BENCHMARK(NewConnection)->Arg(0)->Arg(1)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Sends one DNS question from a new socket (a new flow); the socket, or -1.
int newFlow(const sockaddr_in& server, std::uint16_t id)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    std::uint8_t query[] = { static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 1, 0, 0, 1, 0, 0, 0, 0,
        0, 0, 6, 'c', 'a', 'c', 'h', 'e', 'd', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1 };
    sendto(fd, query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    return fd;
}

void JudgedFlows(benchmark::State& state)
{
    Lab* current = lab(state);
    if (current == nullptr) {
        return;
    }
    const bool filtered = state.range(0) == 1;
    std::unique_ptr<ChildProcess> daemon;
    if (filtered) {
        daemon = startDaemon(*current, { "taskset", "-c", "0,1" });
    }
    constexpr int flowsPerRun = 20000;
    constexpr std::size_t window = 128;
    std::uint64_t answered = 0;
    for (auto _ : state) {
        inClient(*current, cores(2), [&] {
            sockaddr_in server {};
            server.sin_family = AF_INET;
            server.sin_port = htons(53);
            inet_pton(AF_INET, NetnsLab::serverAddress, &server.sin_addr);
            std::vector<pollfd> inFlight;
            std::map<int, Clock::time_point> sent;
            int started = 0;
            char reply[512];
            while (started < flowsPerRun || !inFlight.empty()) {
                while (started < flowsPerRun && inFlight.size() < window) {
                    const int fd = newFlow(server, static_cast<std::uint16_t>(started++));
                    inFlight.push_back({ fd, POLLIN, 0 });
                    sent[fd] = Clock::now();
                }
                poll(inFlight.data(), inFlight.size(), 100);
                const auto now = Clock::now();
                for (auto it = inFlight.begin(); it != inFlight.end();) {
                    const bool done = (it->revents & POLLIN) != 0 && recv(it->fd, reply, sizeof reply, 0) > 0;
                    if (done || now - sent[it->fd] > 2s) {
                        answered += done ? 1 : 0;
                        sent.erase(it->fd);
                        close(it->fd);
                        it = inFlight.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        });
    }
    state.counters["flows_per_s"] = benchmark::Counter(static_cast<double>(answered), benchmark::Counter::kIsRate);
    state.counters["answered"] = static_cast<double>(answered);
    if (daemon) {
        std::ifstream status("/proc/" + std::to_string(daemon->pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0) {
                state.counters[line.substr(0, 5) + "_kB"] = std::stod(line.substr(6));
            }
        }
        daemon->signal(SIGTERM);
        daemon->wait(30s);
    }
}
BENCHMARK(JudgedFlows)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
