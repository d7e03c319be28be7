// The application-daemon link: the round trip of one call (the application's request until its
// reply has run), calls kept in flight, and block prompts through the rate limiter, alone and all
// the way to an application over a real socket.
#include "NetworkFilter/App/AppCommunicationExport.h"
#include "NetworkFilter/App/ProviderCommunicationProxy.h"
#include "NetworkFilter/Daemon/AlertsManager.h"
#include "NetworkFilter/Daemon/AppCommunicationProxy.h"
#include "NetworkFilter/Daemon/ProviderCommunicationExport.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/Log/LogSink.h"
#include "Platform/Xpc/XpcConnection.h"
#include "Platform/Xpc/XpcListener.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

using namespace halvora;
using namespace halvora::platform;

class NullSink final : public LogSink {
public:
    void write(std::string_view) override { }
};

// A daemon side that answers at once and takes no store.
class QuickProvider final : public ProviderCommunication {
public:
    void registerApp(BoolReply reply) override { reply(true); }
    void isAlive(BoolReply reply) override { reply(true); }
    void setListWithType(const std::string&, const std::vector<std::string>&, BoolReply reply) override { reply(true); }
    void getListWithType(const std::string&, ListReply reply) override
    {
        reply(std::vector<std::string> { "malware" });
    }
    void setWithOption(const std::string&, bool, BoolReply reply) override { reply(true); }
    void isEnabledWithOption(const std::string&, BoolReply reply) override { reply(true); }
    void getStatus(TextReply reply) override { reply(std::string(R"({"filterMalware":true})")); }
};

class CountingApp final : public AppCommunication {
public:
    void promptUser(const FlowDictionary&, std::function<void(bool)> responseHandler) override
    {
        responseHandler(true);
    }
};

// A listener exporting QuickProvider and one application connection to it, exporting CountingApp;
// the daemon side keeps the newest accepted connection, as the endpoint does.
class Link final : public XpcListenerDelegate, public std::enable_shared_from_this<Link> {
public:
    static std::shared_ptr<Link> make()
    {
        setLogSink(std::make_shared<NullSink>());
        auto link = std::make_shared<Link>();
        std::string pattern = (std::filesystem::temp_directory_path() / "halvora-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        link->m_dir = pattern;
        link->m_listener = std::make_unique<XpcListener>("bench", link->m_dir / "bench.socket", XpcPeerPolicy());
        link->m_listener->setDelegate(link);
        if (!link->m_listener->resume()) {
            std::abort();
        }
        link->m_client = XpcConnection::toService("bench", link->m_dir / "bench.socket");
        link->m_client->setExportedObject(std::make_shared<AppCommunicationExport>(std::make_shared<CountingApp>()));
        link->m_client->resume();
        link->provider().isAlive([](bool) {});
        while (!link->daemonSide()) { }
        return link;
    }

    ~Link() override
    {
        m_client->invalidate();
        m_listener->invalidate();
        std::filesystem::remove_all(m_dir);
    }

    bool shouldAcceptNewConnection(const std::shared_ptr<XpcConnection>& connection) override
    {
        connection->setExportedObject(std::make_shared<ProviderCommunicationExport>(m_provider));
        connection->resume();
        std::lock_guard lock(m_mutex);
        m_daemonSide = connection;
        return true;
    }

    ProviderCommunicationProxy provider()
    {
        return ProviderCommunicationProxy(m_client->remoteObjectProxy([](auto&) { std::abort(); }));
    }

    std::shared_ptr<XpcConnection> daemonSide()
    {
        std::lock_guard lock(m_mutex);
        return m_daemonSide;
    }

private:
    std::filesystem::path m_dir;
    std::shared_ptr<QuickProvider> m_provider = std::make_shared<QuickProvider>();
    std::unique_ptr<XpcListener> m_listener;
    std::shared_ptr<XpcConnection> m_client;
    std::mutex m_mutex; // guards m_daemonSide
    std::shared_ptr<XpcConnection> m_daemonSide;
};

// The floor under the link's round trip on this machine: one byte to another thread over a local
// stream socket and back, no framing, no queues.
void BM_BareSocketPingPong(benchmark::State& state)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::abort();
    }
    std::thread echo([fd = fds[1]] {
        char byte = 0;
        while (::read(fd, &byte, 1) == 1 && byte != 0) {
            if (::write(fd, &byte, 1) != 1) {
                return;
            }
        }
    });
    char byte = 1;
    for (auto _ : state) {
        if (::write(fds[0], &byte, 1) != 1 || ::read(fds[0], &byte, 1) != 1) {
            std::abort();
        }
    }
    byte = 0;
    [[maybe_unused]] const auto ignored = ::write(fds[0], &byte, 1);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareSocketPingPong)->UseRealTime();

// One call at a time: send, wait for the reply to have run, send the next.
void BM_LinkRoundTrip(benchmark::State& state)
{
    auto link = Link::make();
    auto provider = link->provider();
    Semaphore replied;
    for (auto _ : state) {
        provider.isAlive([&](bool) { replied.signal(); });
        replied.wait();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkRoundTrip)->UseRealTime();

// The status call, whose reply carries the report text.
void BM_LinkRoundTripStatus(benchmark::State& state)
{
    auto link = Link::make();
    auto provider = link->provider();
    Semaphore replied;
    for (auto _ : state) {
        provider.getStatus([&](std::optional<std::string>) { replied.signal(); });
        replied.wait();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkRoundTripStatus)->UseRealTime();

// Many calls in flight on one connection: what the link carries when nobody waits in between.
void BM_LinkPipelined(benchmark::State& state)
{
    auto link = Link::make();
    auto provider = link->provider();
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Semaphore done;
        auto left = std::make_shared<std::atomic<int>>(batch);
        for (int i = 0; i < batch; ++i) {
            provider.setListWithType(
                "blockingMalware", { "malware", "phishing", "fraud", "miners", "pua" }, [&, left](bool) {
                    if (left->fetch_sub(1) == 1) {
                        done.signal();
                    }
                });
        }
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_LinkPipelined)->Arg(1000)->UseRealTime();

// Rate-limit decisions alone, for keys never seen: a burst of 1000 different blocked URLs within
// one minute (the list the decision walks grows from 0 to 1000 during the burst).
void BM_AlertDecisionsNewKeys(benchmark::State& state)
{
    double now = 1'700'000'000.0;
    auto manager = std::make_shared<AlertsManager>([&now] { return now; });
    std::int64_t n = 0;
    constexpr int batch = 1000;
    for (auto _ : state) {
        Semaphore done;
        for (int i = 0; i < batch; ++i) {
            manager->shouldAlert("https://host-" + std::to_string(n++) + ".example/", now, [&done, i](bool) {
                if (i == batch - 1) {
                    done.signal();
                }
            });
        }
        done.wait();
        now += 61; // the next burst finds the list pruned
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AlertDecisionsNewKeys)->UseRealTime();

// Decisions that hold a block back, with the given number of keys announced within the minute.
void BM_AlertDecisionsHeldBack(benchmark::State& state)
{
    const double now = 1'700'000'000.0;
    auto manager = std::make_shared<AlertsManager>([now] { return now; });
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        manager->shouldAlert("https://warm-" + std::to_string(i) + ".example/", now, [](bool) {});
    }
    manager->alertQueue().sync([] {});
    constexpr int batch = 1000;
    for (auto _ : state) {
        Semaphore done;
        for (int i = 0; i < batch; ++i) {
            manager->shouldAlert("https://warm-0.example/", now, [&done, i](bool) {
                if (i == batch - 1) {
                    done.signal();
                }
            });
        }
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AlertDecisionsHeldBack)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

// Prompts all the way: the rate limiter lets each through, the prompt crosses the socket, the
// application answers and its answer runs on the daemon side.
void BM_PromptsToTheApplication(benchmark::State& state)
{
    auto link = Link::make();
    AppCommunicationProxy app(link->daemonSide()->remoteObjectProxy([](auto&) { std::abort(); }));
    double now = 1'700'000'000.0;
    auto manager = std::make_shared<AlertsManager>([&now] { return now; });
    std::int64_t n = 0;
    constexpr int batch = 1000;
    for (auto _ : state) {
        Semaphore done;
        auto left = std::make_shared<std::atomic<int>>(batch);
        for (int i = 0; i < batch; ++i) {
            const std::string host = "host-" + std::to_string(n++) + ".example";
            manager->shouldAlert(host, now, [&, host, left](bool alert) {
                if (!alert) {
                    std::abort();
                }
                app.promptUser(makeFlowDictionary(host, std::nullopt, false, { "malware" }), [&, left](bool) {
                    if (left->fetch_sub(1) == 1) {
                        done.signal();
                    }
                });
            });
        }
        done.wait();
        now += 61; // the next batch finds the list pruned
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PromptsToTheApplication)->UseRealTime();

} // namespace
