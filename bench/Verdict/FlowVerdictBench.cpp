// The verdict on one new flow, as the flow source asks for it (new-flow verdict, then the first
// outbound bytes), through the daemon's provider and a whole filter object: on the paths decided
// without a lookup (a local service name, an allow-listed name) and on cache hits (a name cached as
// blocked, one cached as allowed) in a host cache of 100 000 rows. Throughput on 1 and 8 threads
// (wall clock), and each path's latency (mean, and p50/p99 of single timed verdicts). The names come
// from the bytes (a TLS ClientHello, a DNS query), as they do from the kernel's flow source. No
// application is connected, so a blocked flow's prompt stops at the "not registered" log line; log
// lines go to a sink that drops them.

#include "Extension/FilterDataProvider.h"
#include "NetworkFilter/Shared/CategoryList.h"
#include "Platform/ContentFilter/InProcessFlowDriver.h"
#include "Platform/Log/LogSink.h"
#include "Platform/Sqlite/SqliteConnection.h"
#include "Platform/UrlSession/UrlSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace halvora;
using Bytes = std::vector<std::uint8_t>;
using platform::DataVerdict;

constexpr int kCachedRows = 100'000;

class DroppingSink final : public platform::LogSink {
public:
    void write(std::string_view) override { }
};

void appendU16(Bytes& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void appendExtension(Bytes& out, std::uint16_t type, const Bytes& body)
{
    appendU16(out, type);
    appendU16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// A TLS 1.3 ClientHello of about 500 bytes, its server name last, as browsers send it.
Bytes clientHello(const std::string& name)
{
    Bytes body { 0x03, 0x03 };
    body.resize(body.size() + 32, 0x5a); // random
    body.push_back(32);
    body.resize(body.size() + 32, 0xa5); // session id
    appendU16(body, 2 * 16);
    for (int i = 0; i < 16; ++i) {
        appendU16(body, 0xc000 + i);
    }
    body.push_back(1);
    body.push_back(0);
    Bytes extensions;
    appendExtension(extensions, 0x000a, { 0x00, 0x06, 0x00, 0x1d, 0x00, 0x17, 0x00, 0x18 });
    appendExtension(extensions, 0x0010, { 0x00, 0x0c, 0x02, 'h', '2', 0x08, 'h', 't', 't', 'p', '/', '1', '.', '1' });
    appendExtension(extensions, 0x000d, { 0x00, 0x08, 0x04, 0x03, 0x08, 0x04, 0x04, 0x01, 0x05, 0x03 });
    appendExtension(extensions, 0x002b, { 0x04, 0x03, 0x04, 0x03, 0x03 });
    Bytes keyShare { 0x00, 0x24, 0x00, 0x1d, 0x00, 0x20 };
    keyShare.resize(keyShare.size() + 32, 0x33);
    appendExtension(extensions, 0x0033, keyShare);
    appendExtension(extensions, 0x0015, Bytes(200, 0)); // padding
    Bytes serverName;
    appendU16(serverName, name.size() + 3);
    serverName.push_back(0);
    appendU16(serverName, name.size());
    serverName.insert(serverName.end(), name.begin(), name.end());
    appendExtension(extensions, 0x0000, serverName);
    appendU16(body, extensions.size());
    body.insert(body.end(), extensions.begin(), extensions.end());

    Bytes record { 0x16, 0x03, 0x01 };
    appendU16(record, body.size() + 4);
    record.push_back(0x01);
    record.push_back(0x00);
    appendU16(record, body.size());
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// A DNS query (one question, type PTR) for the name.
Bytes dnsQuery(const std::string& name)
{
    Bytes query { 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto dot = std::min(name.find('.', start), name.size());
        query.push_back(static_cast<std::uint8_t>(dot - start));
        query.insert(query.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
            name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    query.insert(query.end(), { 0x00, 0x00, 0x0c, 0x00, 0x01 });
    return query;
}

// One daemon for the whole program: a store with the switches on, block lists set and a filled
// host cache, a filter object listening on a runtime folder of its own, its provider and a driver.
// The classifier's endpoint is never reached on these paths.
class Daemon {
public:
    Daemon()
    {
        char pattern[] = "/tmp/halvora-verdict-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_folder = pattern;
        setenv("RUNTIME_DIRECTORY", (m_folder / "run").c_str(), 1);
        platform::setLogSink(std::make_shared<DroppingSink>());

        auto database = std::make_unique<Database>(m_folder / "store");
        database->settingsTableSet(SettingsKey::filterMalware, "1");
        database->settingsTableSet(SettingsKey::filterCategories, "1");
        database->settingsTableSet(SettingsKey::blockingMalware, "malware,phishing,fraud,miners,pua");
        database->settingsTableSet(SettingsKey::blockingCategories, "adult,gambling,drugs,weapons");
        fillHostCache(m_folder / "store" / Database::fileName);
        database->hostsTableInsert("blocked.example-shop.com", true, { "adult", "shopping" });
        database->hostsTableInsert("allowed.example-news.com", true, { "news" });

        NetworkFilter::Options options;
        options.database = std::move(database);
        options.classifier
            = std::make_unique<ClassifierApi>("https://127.0.0.1:9", std::make_shared<platform::UrlSession>());
        m_provider = std::make_unique<FilterDataProvider>(
            NetworkFilter::create(std::move(options)), "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d");
        m_driver = std::make_unique<platform::InProcessFlowDriver>(*m_provider);
        m_provider->startFilter([](std::optional<std::string> error) {
            if (error) {
                throw std::runtime_error(*error);
            }
        });
    }
    ~Daemon()
    {
        m_driver.reset();
        m_provider.reset();
        std::filesystem::remove_all(m_folder);
    }

    DataVerdict play(const Bytes& bytes) { return m_driver->play(m_flow, bytes); }

    static Daemon& shared()
    {
        static Daemon daemon;
        return daemon;
    }

private:
    static void fillHostCache(const std::filesystem::path& file)
    {
        auto connection = platform::SqliteConnection::open(file);
        const std::string fill = "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < "
            + std::to_string(kCachedRows - 1)
            + ") INSERT INTO Hosts (host, parental, categories, date) SELECT 'host-' || x || '.example.com', "
              "x % 2, CASE x % 2 WHEN 1 THEN 'news,games' ELSE 'phishing' END, '2024-01-01T00:00:00.000' FROM n";
        if (!connection || !connection.value().execute(fill)) {
            throw std::runtime_error("cannot fill the bench store");
        }
    }

    std::filesystem::path m_folder;
    const platform::FilterFlow m_flow {};
    std::unique_ptr<FilterDataProvider> m_provider;
    std::unique_ptr<platform::InProcessFlowDriver> m_driver;
};

struct Path {
    Bytes bytes;
    DataVerdict expected;
};

const Path& path(int index)
{
    static const std::vector<Path> paths {
        { dnsQuery("_ipp._tcp.local"), DataVerdict::Allow }, // 0: local service
        { clientHello("www.debian.org"), DataVerdict::Allow }, // 1: allow-listed (an early entry)
        { clientHello("download.cdn.mozilla.net"), DataVerdict::Allow }, // 2: allow-listed (the last entry)
        { clientHello("blocked.example-shop.com"), DataVerdict::Drop }, // 3: cache hit, blocked
        { clientHello("allowed.example-news.com"), DataVerdict::Allow }, // 4: cache hit, allowed
    };
    return paths.at(static_cast<std::size_t>(index));
}

// Verdicts per second (wall clock) on as many threads as the benchmark runs.
void BM_Verdicts(benchmark::State& state)
{
    Daemon& daemon = Daemon::shared();
    const Path& flow = path(static_cast<int>(state.range(0)));
    if (daemon.play(flow.bytes) != flow.expected) {
        state.SkipWithError("unexpected verdict");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(daemon.play(flow.bytes));
    }
    state.SetItemsProcessed(state.iterations());
}

// Single verdicts timed one by one on one thread: p50 and p99 in nanoseconds.
void BM_VerdictLatency(benchmark::State& state)
{
    Daemon& daemon = Daemon::shared();
    const Path& flow = path(static_cast<int>(state.range(0)));
    if (daemon.play(flow.bytes) != flow.expected) {
        state.SkipWithError("unexpected verdict");
        return;
    }
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(daemon.play(flow.bytes));
        const auto end = std::chrono::steady_clock::now();
        if (samples.size() < samples.capacity()) {
            samples.push_back(std::chrono::duration<double, std::nano>(end - begin).count());
        }
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) {
        return samples.empty() ? 0.0
                               : samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1))];
    };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
}

void paths(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("path");
    for (int index = 0; index < 5; ++index) {
        benchmark->Arg(index);
    }
}

} // namespace

// path: 0 local service (DNS), 1 allow-listed early entry, 2 allow-listed last entry,
// 3 cache hit blocked, 4 cache hit allowed.
BENCHMARK(BM_Verdicts)->Apply(paths)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_VerdictLatency)->Apply(paths);
