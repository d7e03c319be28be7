// Host-cache lookups as the table grows: every unclassified flow runs one, and the table is never
// pruned, so a lookup must cost about the same at a thousand rows and at a million.
#include "NetworkFilter/Daemon/Database.h"
#include "Platform/Log/LogSink.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

using halvora::Database;

// Every log line is discarded, so logging during a lookup adds nothing to the measured time.
class NullSink final : public halvora::platform::LogSink {
public:
    void write(std::string_view) override { }
};

std::string keyOf(std::int64_t n)
{
    return "https://host-" + std::to_string(n) + ".example/path?q=" + std::to_string(n);
}

// One filled store per row count, made on first use and removed at exit.
class Store {
public:
    // The store is built in stages: a temporary folder is made, a first Database creates the
    // schema, the rows are inserted in one recursive SQL statement, and then the Database used by
    // the benchmarks is opened. Any failure aborts, because a benchmark cannot run on a store that
    // is not filled.
    explicit Store(std::int64_t rows)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvora-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_dir = pattern;
        {
            // The braces close this instance before the raw connection writes to the same file.
            Database schema(m_dir / "CVDatabase"); // creates the tables and the index
        }
        auto connection = halvora::platform::SqliteConnection::open(m_dir / "CVDatabase/cvdatabase.sqlite3");
        // Rows are numbered 1 to rows. Odd rows get parental 1 and even rows get 0; every row has
        // the same categories.
        const std::string fill = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < "
            + std::to_string(rows)
            + ") INSERT INTO Hosts (host, parental, categories, date) SELECT 'https://host-' || x || "
              "'.example/path?q=' || x, x % 2, 'malware,phishing', '2024-01-01T00:00:00.000' FROM n";
        if (!connection || !connection.value().execute(fill)) {
            std::abort();
        }
        m_database = std::make_unique<Database>(m_dir / "CVDatabase");
    }
    ~Store()
    {
        // The database is released before its folder is removed, so the file is closed first.
        m_database.reset();
        std::filesystem::remove_all(m_dir);
    }

    Database& database() { return *m_database; }

    // Keeps one store per row count, built the first time that count is asked for. The
    // function-local map destroys the stores at exit, which removes their folders. The sink is set
    // before the first store is built, so the fill's own log lines are dropped too.
    static Store& of(std::int64_t rows)
    {
        static std::map<std::int64_t, std::unique_ptr<Store>> stores;
        auto& store = stores[rows];
        if (!store) {
            halvora::platform::setLogSink(std::make_shared<NullSink>());
            store = std::make_unique<Store>(rows);
        }
        return *store;
    }

private:
    std::filesystem::path m_dir;
    std::unique_ptr<Database> m_database;
};

void BM_hostsTableFetchCached(benchmark::State& state)
{
    auto& database = Store::of(state.range(0)).database();
    // Half the row count always falls inside 1 to rows. For example, 1000 gives row 500.
    const std::string key = keyOf(state.range(0) / 2);
    for (auto _ : state) {
        auto rows = database.hostsTableFetch(key);
        // Any count other than one means the key format and the fill no longer agree. The run
        // stops with an error instead of timing a miss.
        if (rows.size() != 1) {
            state.SkipWithError("key not found");
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
}

void BM_hostsTableFetchNotCached(benchmark::State& state)
{
    auto& database = Store::of(state.range(0)).database();
    const std::string key = "https://not-cached.example/";
    for (auto _ : state) {
        auto rows = database.hostsTableFetch(key);
        benchmark::DoNotOptimize(rows);
    }
}

// The two sizes are three orders of magnitude apart, which shows whether lookup cost grows with
// the table.
BENCHMARK(BM_hostsTableFetchCached)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_hostsTableFetchNotCached)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

} // namespace
