// The blocking decision's cost per flow: on the early paths (both switches off; nothing to block),
// which touch neither the store nor any lock but the filter state's, and on a cache hit in a host
// cache of a million rows. Log lines go to a sink that drops them, so the figures are the
// decision's own.

#include "NetworkFilter/Daemon/BlockingDecision.h"
#include "NetworkFilter/Daemon/ClassifierApi.h"
#include "NetworkFilter/Daemon/Database.h"
#include "Platform/Log/LogSink.h"
#include "Platform/Sqlite/SqliteConnection.h"
#include "Platform/UrlSession/UrlSession.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace halvora;

constexpr int kCachedRows = 1'000'000;

class DroppingSink final : public platform::LogSink {
public:
    void write(std::string_view) override { }
};

// Fills the store's host cache with a threat row and a parental row for each of kCachedRows / 2
// keys, in one statement; row-by-row insertion would take far longer than the measurement.
void fillHostCache(const std::filesystem::path& file)
{
    auto connection = platform::SqliteConnection::open(file);
    const std::string fill = "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < "
        + std::to_string(kCachedRows - 1)
        + ") INSERT INTO Hosts (host, parental, categories, date) SELECT 'https://host-' || (x / 2) || "
          "'.test/path', x % 2, CASE x % 2 WHEN 1 THEN 'news,games' ELSE 'phishing' END, "
          "'2024-01-01T00:00:00.000' FROM n";
    if (!connection || !connection.value().execute(fill)) {
        throw std::runtime_error("cannot fill the bench store");
    }
}

// One store, one classifier (never reached: nothing listens at its endpoint) and one state for
// every benchmark of this program.
struct Fixture {
    Fixture()
    {
        char pattern[] = "/tmp/halvora-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        folder = pattern;
        database = std::make_shared<Database>(folder);
        fillHostCache(folder / Database::fileName);
        classifier = std::make_unique<ClassifierApi>("https://127.0.0.1:9", std::make_shared<platform::UrlSession>());
        decision = std::make_unique<BlockingDecision>(state, database, *classifier);
        platform::setLogSink(std::make_shared<DroppingSink>());
    }
    ~Fixture()
    {
        decision.reset();
        database.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    FilterState state;
    std::shared_ptr<Database> database;
    std::unique_ptr<ClassifierApi> classifier;
    std::unique_ptr<BlockingDecision> decision;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void decide(benchmark::State& state, FilterState::Values values, const std::string& key)
{
    auto& f = fixture();
    f.state.replaceAll(std::move(values)); // every thread sets the same values
    state.counters["cached_rows"] = benchmark::Counter(kCachedRows, benchmark::Counter::kAvgThreads);
    bool blocked = false;
    for (auto _ : state) {
        f.decision->shouldBlock(key, [&](bool b, bool, std::vector<std::string>) { blocked = b; });
        benchmark::DoNotOptimize(blocked);
    }
}

void BM_SwitchesOff(benchmark::State& state)
{
    decide(state, { false, false, { "phishing" }, { "gambling" } }, "https://host-42.test/path");
}

void BM_NothingToBlock(benchmark::State& state)
{
    decide(state, { true, false, {}, { "gambling" } }, "https://host-42.test/path");
}

void BM_CacheHitBlocked(benchmark::State& state)
{
    decide(state, { true, true, { "phishing", "malware" }, { "gambling" } }, "https://host-250000.test/path");
}

void BM_CacheHitAllowed(benchmark::State& state)
{
    decide(state, { true, true, { "malware" }, { "gambling" } }, "https://host-250000.test/path");
}

// The floor under the early paths: the state copy alone.
void BM_StateCopy(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.state.snapshot());
    }
}

BENCHMARK(BM_StateCopy)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SwitchesOff)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_NothingToBlock)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_CacheHitBlocked)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_CacheHitAllowed)->Threads(1);

} // namespace
