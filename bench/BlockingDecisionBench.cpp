// The blocking decision's cost per flow: on the early paths (both switches off; nothing to block),
// which touch neither the store nor any lock but the filter state's, and on a cache hit in a host
// cache of a million rows. Log lines go to a sink that drops them, so the figures are the
// decision's own.

#include "NetworkFilter/BlockingDecision.h"
#include "NetworkFilter/ClassifierApi.h"
#include "NetworkFilter/Database.h"
#include "Platform/Log/LogSink.h"
#include "Platform/UrlSession/UrlSession.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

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
    void write(std::string_view) override {}
};

// Fills the store's host cache with rows for kCachedRows / 2 keys (a threat row and a parental row
// each) in one transaction; row-by-row insertion would take far longer than the measurement.
void fillHostCache(const std::filesystem::path& file)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) {
        throw std::runtime_error("cannot open the bench store");
    }
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* rawStatement = nullptr;
    sqlite3_prepare_v2(db.get(),
                       R"(INSERT INTO "Hosts" ("host", "parental", "categories", "date") VALUES (?, ?, ?, ?))", -1,
                       &rawStatement, nullptr);
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(rawStatement, &sqlite3_finalize);
    for (int i = 0; i < kCachedRows; ++i) {
        const std::string host = "https://host-" + std::to_string(i / 2) + ".test/path";
        const bool parental = i % 2 == 1;
        sqlite3_bind_text(statement.get(), 1, host.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(statement.get(), 2, parental ? 1 : 0);
        sqlite3_bind_text(statement.get(), 3, parental ? "news,games" : "phishing", -1, SQLITE_STATIC);
        sqlite3_bind_text(statement.get(), 4, "2024-01-01T00:00:00.000", -1, SQLITE_STATIC);
        if (sqlite3_step(statement.get()) != SQLITE_DONE) {
            throw std::runtime_error("bench insert failed");
        }
        sqlite3_reset(statement.get());
    }
    sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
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
    decide(state, {false, false, {"phishing"}, {"gambling"}}, "https://host-42.test/path");
}

void BM_NothingToBlock(benchmark::State& state)
{
    decide(state, {true, false, {}, {"gambling"}}, "https://host-42.test/path");
}

void BM_CacheHitBlocked(benchmark::State& state)
{
    decide(state, {true, true, {"phishing", "malware"}, {"gambling"}}, "https://host-250000.test/path");
}

void BM_CacheHitAllowed(benchmark::State& state)
{
    decide(state, {true, true, {"malware"}, {"gambling"}}, "https://host-250000.test/path");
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
