/*
 * Exercises Database, the SQLite store of host rows and settings kept in a CVDatabase folder, and
 * StoreDate, the text form of its timestamps. Each test opens a Database on a fresh temporary
 * folder, often checks the file directly through RawStore, and asserts on the CVLog lines that
 * ScopedLogCapture collects. Cases cover first creation and reopening, lookup order and exact
 * matching, date text, rows in the wrong form, stores that cannot be opened, failing statements,
 * integer reading of settings, concurrent use, and damage found at start or while open.
 */
#include "NetworkFilter/Daemon/Database.h"
#include "NetworkFilter/Daemon/StoreDate.h"
#include "NetworkFilter/Shared/FilterStatusFunction.h"
#include "RawStore.h"
#include "Support/CapturingLogSink.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

using namespace halvora;
using halvora::test::fileBytes;
using halvora::test::RawStore;
using halvora::test::ScopedEnv;
using halvora::test::ScopedLogCapture;
using halvora::test::TempDir;

namespace {

// Gives each test its own temporary directory and log capture; folder() is what a Database opens
// on and file() the store it makes inside.
class DatabaseTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return m_dir / "CVDatabase"; }
    std::filesystem::path file() const { return folder() / "cvdatabase.sqlite3"; }

    // Row ids in order, so a fetch can be compared with the ids that insertions returned.
    std::vector<std::int64_t> ids(const std::vector<HostData>& rows)
    {
        std::vector<std::int64_t> result;
        for (const auto& row : rows) {
            result.push_back(row.id);
        }
        return result;
    }

    TempDir m_dir;
    ScopedLogCapture m_log;
};

TEST_F(DatabaseTest, FirstStartCreatesFolderFileTablesVersionAndDefaultSwitches)
{
    // Opening on a folder that does not exist yet creates it, readable only by its owner, along
    // with the store and its default switches.
    Database database(folder());
    ASSERT_NE(database.connection(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(folder()));
    EXPECT_EQ(std::filesystem::status(folder()).permissions(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_regular_file(file()));
    EXPECT_TRUE(m_log->contains("CVLog> init() ### " + file().string()));
    EXPECT_TRUE(m_log->contains("CVLog> init() ### Database is ready."));
    EXPECT_TRUE(m_log->contains("CVLog> settingsTableSet(_:string:) ### update filterMalware 1"));

    RawStore raw(file());
    // The store's user_version must be 1. On first start only the two switches get rows; the
    // blocking lists stay absent until written, as the reads below show.
    EXPECT_EQ(raw.query("PRAGMA user_version"), "1");
    EXPECT_EQ(raw.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), "Hosts\nSettings");
    EXPECT_EQ(raw.query("SELECT name, value FROM Settings ORDER BY rowid"), "filterMalware|1\nfilterCategories|0");
    // Lookups go through the index on "host", never a scan of the whole table.
    EXPECT_NE(raw.query(R"(EXPLAIN QUERY PLAN SELECT "id", "host", "parental", "categories", "date" FROM "Hosts" )"
                        R"(WHERE "host" = 'a' ORDER BY "parental" DESC, "id" ASC)")
                  .find("USING INDEX Hosts_host (host=?)"),
        std::string::npos);

    EXPECT_EQ(database.settingsTableGetInt(SettingsKey::filterMalware), 1);
    EXPECT_EQ(database.settingsTableGetInt(SettingsKey::filterCategories), 0);
    EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingMalware), std::nullopt);
    EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingCategories), std::nullopt);
}

TEST_F(DatabaseTest, RestartAtVersionOneWritesNothing)
{
    {
        Database database(folder());
        database.settingsTableSet(SettingsKey::filterMalware, "0");
        database.settingsTableSet(SettingsKey::blockingMalware, "malware,phishing");
        database.hostsTableInsert("a.com", false, { "malware" });
    }
    // The file's bytes must not change when it is reopened, so a store already at version one is
    // neither migrated nor given its defaults again.
    const auto before = fileBytes(file());
    Database database(folder());
    ASSERT_NE(database.connection(), nullptr);
    EXPECT_EQ(fileBytes(file()), before);
    EXPECT_EQ(database.settingsTableGetInt(SettingsKey::filterMalware), 0);
    EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingMalware), "malware,phishing");
    EXPECT_EQ(database.hostsTableFetch("a.com").size(), 1u);
}

TEST_F(DatabaseTest, StoreAtAnotherVersionKeepsItsRowsAndGetsTheDefaultSwitches)
{
    // Versions 0 and 2 lie on either side of 1, and both must be brought to 1 with their rows
    // kept. The switches are reset (filterMalware 0 to 1, filterCategories 1 to 0), while
    // blockingMalware, which is not a switch, survives.
    for (const int version : { 0, 2 }) {
        SCOPED_TRACE(version);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        {
            // Builds the store by hand with the same columns, so the Database meets data it did
            // not write.
            auto created = platform::SqliteConnection::open(file());
            ASSERT_TRUE(created.has_value());
            ASSERT_TRUE(
                created.value()
                    .execute(R"(CREATE TABLE "Hosts" ("id" INTEGER PRIMARY KEY NOT NULL, "host" TEXT NOT NULL, )"
                             R"("parental" INTEGER NOT NULL, "categories" TEXT NOT NULL, "date" TEXT NOT NULL);)"
                             R"(CREATE TABLE "Settings" ("name" TEXT PRIMARY KEY NOT NULL, "value" TEXT NOT NULL);)"
                             "INSERT INTO Hosts VALUES (7, 'a.com', 1, 'gambling', '2023-01-02T03:04:05.678');"
                             "INSERT INTO Settings VALUES ('filterMalware', '0'), ('filterCategories', '1'),"
                             " ('blockingMalware', 'malware');"
                             "PRAGMA user_version = "
                        + std::to_string(version))
                    .has_value());
        }
        Database database(folder());
        ASSERT_NE(database.connection(), nullptr);
        RawStore raw(file());
        EXPECT_EQ(raw.query("PRAGMA user_version"), "1");
        EXPECT_EQ(raw.query("SELECT * FROM Hosts"), "7|a.com|1|gambling|2023-01-02T03:04:05.678");
        EXPECT_EQ(raw.query("SELECT name, value FROM Settings ORDER BY name"),
            "blockingMalware|malware\nfilterCategories|0\nfilterMalware|1");
    }
}

TEST_F(DatabaseTest, FetchGivesParentalRowsFirstThenThreatsEachOldestFirst)
{
    Database database(folder());
    const auto threat1 = database.hostsTableInsert("a.com", false, { "malware" });
    const auto parental1 = database.hostsTableInsert("a.com", true, { "gambling", "porn" });
    const auto threat2 = database.hostsTableInsert("a.com", false, { "phishing" });
    const auto parental2 = database.hostsTableInsert("a.com", true, {});
    database.hostsTableInsert("b.com", true, { "weapons" });
    ASSERT_TRUE(threat1 && parental1 && threat2 && parental2);

    const auto rows = database.hostsTableFetch("a.com");
    // Inserted as threat, parental, threat, parental. The fetch must give the parental rows first
    // and each kind by id: parental1, parental2, threat1, threat2. The b.com row is never
    // included.
    EXPECT_EQ(ids(rows), (std::vector { parental1->id, parental2->id, threat1->id, threat2->id }));
    ASSERT_EQ(rows.size(), 4u);
    // What an insertion gives back is the row as a later lookup reads it, date to the millisecond.
    EXPECT_EQ(rows[0], *parental1);
    EXPECT_EQ(rows[2], *threat1);
    EXPECT_EQ(parental1->categories, (std::vector<std::string> { "gambling", "porn" }));
    EXPECT_TRUE(parental1->parental);
    EXPECT_FALSE(threat1->parental);
    // An empty list is stored as the empty text and reads back as one empty name.
    EXPECT_EQ(parental2->categories, (std::vector<std::string> { "" }));

    RawStore raw(file());
    // The raw text "1|" shows parental stored as 1 and the empty list stored as the empty text.
    EXPECT_EQ(raw.query("SELECT parental, categories FROM Hosts WHERE id = " + std::to_string(parental2->id)), "1|");
    EXPECT_EQ(raw.query("SELECT parental, categories FROM Hosts WHERE id = " + std::to_string(parental1->id)),
        "1|gambling,porn");

    // Clearing here means only what the fetch logs is counted; a host with no rows gives an empty
    // list and logs nothing.
    m_log->clear();
    EXPECT_TRUE(database.hostsTableFetch("c.com").empty());
    EXPECT_TRUE(m_log->lines().empty());
}

TEST_F(DatabaseTest, LookupKeyMatchesOnlyItselfExactlyAndCaseSensitively)
{
    Database database(folder());
    // The keys hold _ and %, the SQL LIKE wildcards, and include a pair that differs only in case,
    // so pattern matching or case folding in the lookup would return extra rows.
    const std::vector<std::string> stored { "https://a.com/x_y", "https://a.com/xzy", "https://a.com/50%25",
        "https://a.com/50abc", "https://a.com/50%", "a.com", "A.com" };
    for (const auto& key : stored) {
        ASSERT_TRUE(database.hostsTableInsert(key, false, { "malware" }));
    }
    const std::pair<std::string, size_t> lookups[] = {
        { "https://a.com/x_y", 1 },
        { "https://a.com/xzy", 1 },
        { "https://a.com/50%25", 1 },
        { "https://a.com/50%", 1 },
        { "https://a.com/x%", 0 },
        { "https://a.com/%", 0 },
        { "%", 0 },
        { "_", 0 },
        { "a.com", 1 },
        { "A.COM", 0 },
        { "a.co_", 0 },
        { "", 0 },
    };
    for (const auto& [key, count] : lookups) {
        const auto rows = database.hostsTableFetch(key);
        EXPECT_EQ(rows.size(), count) << key;
        for (const auto& row : rows) {
            // Every row returned carries exactly the key that was looked up.
            EXPECT_EQ(row.host, key);
        }
    }
}

TEST_F(DatabaseTest, DateIsStoredAsUtcTextWithMillisecondsWhateverTheTimeZone)
{
    Database database(folder());
    std::optional<HostData> row;
    StoreDate::Time before;
    StoreDate::Time after;
    {
        ScopedEnv zone("TZ", "Asia/Kathmandu"); // +05:45: neither whole hours nor UTC
        tzset();
        // Both bounds are floored to milliseconds, the stored precision, so before ≤ stored ≤
        // after holds even when the insertion lands within the same millisecond.
        before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
        row = database.hostsTableInsert("a.com", false, { "malware" });
        after = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    }
    // Runs again after ScopedEnv has restored TZ at the end of its scope, so later code sees the
    // original zone.
    tzset();
    ASSERT_TRUE(row);
    RawStore raw(file());
    const std::string text = raw.query("SELECT date FROM Hosts WHERE id = " + std::to_string(row->id));
    // The stored text is the date and time to the millisecond with no zone suffix. Because it lies
    // between two UTC clock readings taken under a +05:45 zone, it was written in UTC and not in
    // local time.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})"))) << text;
    const auto stored = StoreDate::parse(text);
    ASSERT_TRUE(stored);
    EXPECT_GE(*stored, before);
    EXPECT_LE(*stored, after);
    EXPECT_EQ(row->date, *stored);
}

TEST_F(DatabaseTest, StoreDateTextRoundTripsAndRejectsEverythingElse)
{
    using namespace std::chrono;
    // One millisecond after the epoch shows that the fraction is padded to three digits.
    EXPECT_EQ(StoreDate::format(StoreDate::Time(milliseconds(1))), "1970-01-01T00:00:00.001");
    const auto leapDay = StoreDate::parse("2024-02-29T23:59:59.999");
    ASSERT_TRUE(leapDay);
    EXPECT_EQ(StoreDate::format(*leapDay), "2024-02-29T23:59:59.999");
    // Rejected texts: impossible values (29 February in 2023, month 13, hour 24, minute 60), a Z
    // suffix, a space or a comma as separator, missing or extra digits, the empty text and a
    // signed year.
    for (const char* bad :
        { "2023-02-29T00:00:00.000", "2024-13-01T00:00:00.000", "2024-01-01T24:00:00.000", "2024-01-01T00:60:00.000",
            "2024-01-01T00:00:00.000Z", "2024-01-01 00:00:00.000", "2024-01-01T00:00:00,000", "2024-01-01T00:00:00",
            "2024-1-01T00:00:00.0000", "", "+024-01-01T00:00:00.000" }) {
        EXPECT_EQ(StoreDate::parse(bad), std::nullopt) << bad;
    }
}

TEST_F(DatabaseTest, RowsNotInTheirDeclaredFormAreSkipped)
{
    Database database(folder());
    const auto good = database.hostsTableInsert("k", false, { "malware" });
    ASSERT_TRUE(good);
    RawStore raw(file());
    // Four more rows under "k", each wrong in one way: a date that is no date, parental as text, a
    // day that does not exist, and categories as a blob. The fetch skips them all and keeps only
    // the good row.
    raw.execute("INSERT INTO Hosts (host, parental, categories, date) VALUES "
                "('k', 1, 'porn', 'yesterday'), ('k', 'x', 'porn', '2024-01-01T00:00:00.000'),"
                "('k', 1, 'porn', '2024-02-30T00:00:00.000'), ('k', 1, x'00', '2024-01-01T00:00:00.000')");
    EXPECT_EQ(ids(database.hostsTableFetch("k")), std::vector { good->id });
}

TEST_F(DatabaseTest, StoreThatCannotBeOpenedIsLoggedAndLeftAsItIs)
{
    // prepare builds the obstacle in a fresh directory and returns the folder to open; untouched
    // names the file that must keep its bytes.
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> prepare; // gives the folder to open
        const char* logged;
        std::filesystem::path untouched;
    };
    // Bytes that are not a store; they must still be there, unchanged, after the Database gives
    // up.
    const std::string notADatabase(4096, 'x');
    const Case cases[] = {
        { "file in place of the folder",
            [&](const std::filesystem::path& dir) {
                std::ofstream(dir / "CVDatabase") << notADatabase;
                return dir / "CVDatabase";
            },
            "CVLog> init() ### error during making connection: ", "CVDatabase" },
        { "folder that cannot be made",
            [&](const std::filesystem::path& dir) {
                std::ofstream(dir / "blocker") << notADatabase;
                // A path under a regular file, so the folder cannot be created.
                return dir / "blocker/CVDatabase";
            },
            "CVLog> getDatabasePath() ### Could not create the folder", "blocker" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto databaseFolder = c.prepare(dir.path());
        m_log->clear();
        Database database(databaseFolder);
        EXPECT_EQ(database.connection(), nullptr);
        EXPECT_TRUE(m_log->contains(c.logged)) << ::testing::PrintToString(m_log->lines());
        EXPECT_FALSE(m_log->contains("Database is ready."));
        EXPECT_EQ(fileBytes(dir / c.untouched.string()), notADatabase);
        // Without a connection every operation gives nothing and writes nothing.
        EXPECT_TRUE(database.hostsTableFetch("a.com").empty());
        EXPECT_FALSE(database.hostsTableInsert("a.com", false, { "malware" }));
        EXPECT_FALSE(database.settingsTableSet(SettingsKey::filterMalware, "1"));
        EXPECT_EQ(database.settingsTableGetInt(SettingsKey::filterMalware), std::nullopt);
        EXPECT_EQ(fileBytes(dir / c.untouched.string()), notADatabase);
    }
}

TEST_F(DatabaseTest, FailedStatementsAreLoggedAndGiveNothing)
{
    Database database(folder());
    ASSERT_TRUE(database.hostsTableInsert("a.com", false, { "malware" }));
    RawStore raw(file());
    // Dropping the tables under an open Database makes each statement fail when it runs, not when
    // the store opens.
    raw.execute("DROP TABLE Hosts; DROP TABLE Settings");
    m_log->clear();

    EXPECT_TRUE(database.hostsTableFetch("a.com").empty());
    EXPECT_TRUE(m_log->contains("CVLog> hostsTableFetch(host:) ### no such table: Hosts"));
    EXPECT_FALSE(database.hostsTableInsert("a.com", false, { "malware" }));
    EXPECT_TRUE(
        m_log->contains("CVLog> hostsTableInsert(host:parental:categories:) ### insertion failed: no such table"));
    EXPECT_FALSE(database.settingsTableSet(SettingsKey::blockingMalware, "pua"));
    EXPECT_TRUE(m_log->contains("CVLog> settingsTableSet(_:string:) ### update failed: no such table: Settings"));
    // A failed read is logged, unlike a missing row, which stays silent further on.
    EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingMalware), std::nullopt);
    EXPECT_TRUE(m_log->contains("CVLog> settingsTableGet(_:) ### read failed: no such table: Settings"));
}

TEST_F(DatabaseTest, SettingsWriteReplacesTheOneRowAndReadGivesIt)
{
    Database database(folder());
    RawStore raw(file());
    // The rowid of the blockingMalware row; it shows that a second write replaces the value in the
    // same row and adds none.
    const auto rowIdOf = [&] { return raw.query("SELECT rowid FROM Settings WHERE name = 'blockingMalware'"); };

    m_log->clear();
    EXPECT_TRUE(database.settingsTableSet(SettingsKey::blockingMalware, "malware,phishing"));
    const auto rowId = rowIdOf();
    EXPECT_TRUE(m_log->contains("CVLog> settingsTableSet(_:string:) ### update blockingMalware malware,phishing"));
    EXPECT_TRUE(m_log->contains("CVLog> settingsTableSet(_:string:) ### modified id: " + rowId));
    EXPECT_TRUE(database.settingsTableSet(SettingsKey::blockingMalware, "pua"));
    EXPECT_EQ(raw.query("SELECT rowid, value FROM Settings WHERE name = 'blockingMalware'"), rowId + "|pua");
    EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingMalware), "pua");
    EXPECT_TRUE(m_log->contains("CVLog> settingsTableGet(_:) ### read blockingMalware pua"));

    // A list written from an empty list is the empty text, present.
    EXPECT_TRUE(database.settingsTableSet(SettingsKey::blockingCategories, ""));
    EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingCategories), "");

    // No row: nothing, and nothing logged.
    raw.execute("DELETE FROM Settings WHERE name = 'blockingCategories'");
    m_log->clear();
    EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingCategories), std::nullopt);
    EXPECT_EQ(database.settingsTableGetInt(SettingsKey::blockingCategories), std::nullopt);
    EXPECT_TRUE(m_log->lines().empty());
}

TEST_F(DatabaseTest, IntegerReadTakesAnOptionalSignAndDigitsOnlyWithinSixtyFourBits)
{
    Database database(folder());
    // From the cases: an optional + or - followed by ASCII digits only, with leading zeros allowed
    // and the value within int64. One past INT64_MAX or INT64_MIN fails, as do spaces, decimals,
    // hex, a lone sign and doubled signs.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        { "1", 1 }, { "0", 0 }, { "+7", 7 }, { "-3", -3 }, { "007", 7 }, { "9223372036854775807", INT64_MAX },
        { "-9223372036854775808", INT64_MIN }, { "9223372036854775808", std::nullopt },
        { "-9223372036854775809", std::nullopt }, { "", std::nullopt }, { " 1", std::nullopt }, { "1 ", std::nullopt },
        { "1.0", std::nullopt }, { "a", std::nullopt }, { "+", std::nullopt }, { "-", std::nullopt },
        { "+-3", std::nullopt }, { "--3", std::nullopt }, { "0x10", std::nullopt },
        { "\xd9\xa1", std::nullopt }, // ARABIC-INDIC DIGIT ONE
    };
    for (const auto& [text, expected] : cases) {
        // Each text is written as the filterMalware value and read back as an integer.
        ASSERT_TRUE(database.settingsTableSet(SettingsKey::filterMalware, text));
        EXPECT_EQ(database.settingsTableGetInt(SettingsKey::filterMalware), expected) << "\"" << text << "\"";
    }
}

TEST_F(DatabaseTest, ConcurrentLookupsInsertionsAndSettingsWritesAllComplete)
{
    Database database(folder());
    // Four writers insert 100 rows each. Every key with i % 4 == 0 is the shared one, so 4 × 25 =
    // 100 rows land under "shared" and the rest under keys unique to a writer and index.
    constexpr int kWriters = 4;
    constexpr int kInserts = 100;
    std::vector<std::vector<HostData>> inserted(kWriters);
    std::atomic<bool> writing { true };
    std::atomic<int> badOrder { 0 };

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kInserts; ++i) {
                // Parental alternates with i + w, so the shared key gets both kinds and the
                // readers can check the order between them.
                const bool parental = (i + w) % 2 == 0;
                char key[32] = "shared";
                if (i % 4 != 0) {
                    std::snprintf(key, sizeof key, "w%d-%d", w, i);
                }
                if (auto row = database.hostsTableInsert(key, parental, { parental ? "porn" : "malware" })) {
                    inserted[w].push_back(*row);
                }
            }
        });
    }
    // Three readers fetch the shared key until the writers stop. They count each neighbouring pair
    // out of order: a parental row after a non-parental one, or, within one kind, a larger id
    // before a smaller one.
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (writing) {
                const auto rows = database.hostsTableFetch("shared");
                for (size_t i = 1; i < rows.size(); ++i) {
                    const bool ordered
                        = rows[i - 1].parental != rows[i].parental ? rows[i - 1].parental : rows[i - 1].id < rows[i].id;
                    badOrder += ordered ? 0 : 1;
                }
            }
        });
    }
    // One more thread flips filterCategories and reads it back, so settings traffic runs alongside
    // host traffic.
    threads.emplace_back([&] {
        for (int i = 0; writing; ++i) {
            database.settingsTableSet(SettingsKey::filterCategories, i % 2 ? "1" : "0");
            database.settingsTableGetInt(SettingsKey::filterCategories);
        }
    });
    // The writers are joined first, and only then is writing cleared, so the readers and the
    // settings thread run through the whole insertion phase.
    for (int w = 0; w < kWriters; ++w) {
        threads[static_cast<size_t>(w)].join();
    }
    writing = false;
    for (size_t t = kWriters; t < threads.size(); ++t) {
        threads[t].join();
    }

    EXPECT_EQ(badOrder, 0);
    std::set<std::int64_t> allIds;
    for (int w = 0; w < kWriters; ++w) {
        ASSERT_EQ(inserted[static_cast<size_t>(w)].size(), static_cast<size_t>(kInserts));
        for (const auto& row : inserted[static_cast<size_t>(w)]) {
            allIds.insert(row.id);
            // Each insertion gives back its own row, never one another thread stored meanwhile.
            const auto stored = database.hostsTableFetch(row.host);
            EXPECT_NE(std::find(stored.begin(), stored.end(), row), stored.end()) << row.host << " " << row.id;
        }
    }
    // 400 distinct ids show that no two insertions got the same row back.
    EXPECT_EQ(allIds.size(), static_cast<size_t>(kWriters * kInserts));
    // 100 rows share the key "shared".
    EXPECT_EQ(database.hostsTableFetch("shared").size(), static_cast<size_t>(kWriters * kInserts / 4));
}

} // namespace

namespace {

// Writes bytes over the file from offset on, keeping its size unless the bytes reach past it.
void overwrite(const std::filesystem::path& file, std::size_t offset, const std::string& bytes)
{
    // Opening for both reading and writing keeps the existing bytes, where opening for output
    // alone would truncate the file.
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A store of several pages: many host rows, a list and the malware switch off by the user.
void fillStore(const std::filesystem::path& folder)
{
    // 300 rows with long keys make the file span several pages, which the damage cases need.
    Database database(folder);
    ASSERT_NE(database.connection(), nullptr);
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(database.hostsTableInsert("https://host-" + std::to_string(i) + ".example/some/long/path/to/fill",
            i % 2 == 0, { "malware", "phishing" }));
    }
    // These values differ from the defaults, so a replacement store shows itself by its switches
    // back at default and blockingMalware absent.
    ASSERT_TRUE(database.settingsTableSet(SettingsKey::blockingMalware, "malware,phishing"));
    ASSERT_TRUE(database.settingsTableSet(SettingsKey::filterCategories, "1"));
}

// Files in the folder whose names begin with the moved-aside prefix; whatever follows the prefix
// is not fixed here.
std::vector<std::filesystem::path> movedAside(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("cvdatabase.sqlite3.damaged-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

} // namespace

// A damaged store never turns protection off: it is moved aside, bytes unchanged, and a new store
// with the default settings (malware filtering on) takes its place.
TEST_F(DatabaseTest, DamagedStoreIsMovedAsideWholeAndANewOneHasTheDefaults)
{
    // Offsets are counted in 4096-byte pages; the first page begins with the 100-byte SQLite
    // header.
    constexpr std::size_t page = 4096;
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    } cases[] = {
        { "pages past the first overwritten",
            [](const std::filesystem::path& file) {
                overwrite(file, page, std::string(std::filesystem::file_size(file) - page, '\x55'));
            } },
        { "header intact, the schema page after it overwritten",
            [](const std::filesystem::path& file) { overwrite(file, 100, std::string(page - 100, '\x55')); } },
        { "truncated file",
            [](const std::filesystem::path& file) {
                // Half the size plus 123 leaves a length that is not a whole number of pages.
                std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2 + 123);
            } },
        { "file that is no database",
            [](const std::filesystem::path& file) {
                // The file is emptied first, so only 4096 bytes of text remain.
                std::filesystem::resize_file(file, 0);
                overwrite(file, 0, std::string(page, 'x'));
            } },
    };
    // One filled store is copied for each case, so each kind of damage starts from the same bytes.
    TempDir original;
    fillStore(original / "CVDatabase");
    ASSERT_GT(std::filesystem::file_size(original / "CVDatabase/cvdatabase.sqlite3"), 4 * page);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto folder = dir / "CVDatabase";
        const auto file = folder / "cvdatabase.sqlite3";
        std::filesystem::copy(original / "CVDatabase", folder);
        c.damage(file);
        // The damaged bytes are kept to compare with the file that is moved aside.
        const std::string damaged = fileBytes(file);
        m_log->clear();

        Database database(folder);
        // Even a damaged store must end up with a connection, to the new store.
        ASSERT_NE(database.connection(), nullptr) << ::testing::PrintToString(m_log->lines());
        const auto moved = movedAside(folder);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(fileBytes(moved[0]), damaged) << "kept whole, never written";
        EXPECT_TRUE(m_log->contains("CVLog> init() ### The store is damaged ("));
        EXPECT_TRUE(m_log->contains("): moved it to " + moved[0].string() + "; a new store with the default settings"));
        EXPECT_TRUE(m_log->contains("Database is ready."));

        // The new store has the defaults whatever the old one held: malware on, categories off, no
        // lists.
        EXPECT_TRUE(database.switchIsOn(SettingsKey::filterMalware));
        EXPECT_FALSE(database.switchIsOn(SettingsKey::filterCategories));
        EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingMalware), std::nullopt);
        EXPECT_TRUE(database.hostsTableInsert("a.com", false, { "malware" })) << "the new store is writable";
        // A round trip through FilterStatusFunction shows that the status it encodes reports
        // malware filtering on.
        const auto status = FilterStatusFunction::decode(FilterStatusFunction::encode(database));
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->filterMalware);

        // The next start finds the new store healthy and moves nothing more.
        m_log->clear();
        Database again(folder);
        EXPECT_NE(again.connection(), nullptr);
        EXPECT_EQ(movedAside(folder).size(), 1u);
        EXPECT_FALSE(m_log->contains("damaged"));
    }
}

// Damage that appears while the store is open: a switch that cannot be read counts as its default,
// logged, never as off.
TEST_F(DatabaseTest, ASwitchThatCannotBeReadCountsAsItsDefault)
{
    Database database(folder());
    // Both switches are on before the damage, so filterCategories reading off afterwards can come
    // only from its default.
    ASSERT_TRUE(database.settingsTableSet(SettingsKey::filterCategories, "1"));
    ASSERT_TRUE(database.settingsTableSet(SettingsKey::filterMalware, "1"));
    // Every page but the first overwritten, and the change counter moved on so that the
    // connection drops what it cached.
    const auto size = std::filesystem::file_size(file());
    overwrite(file(), 4096, std::string(size - 4096, '\x55'));
    overwrite(file(), 24, std::string("\x7f\x00\x00\x01", 4));
    m_log->clear();

    // Every page past the first is garbage and the cache has been dropped, so the read fails and
    // malware filtering comes back on as its default.
    EXPECT_TRUE(database.switchIsOn(SettingsKey::filterMalware));
    EXPECT_TRUE(m_log->contains("CVLog> switchIsOn(_:) ### cannot read filterMalware; taking its default, on"));
    EXPECT_FALSE(database.switchIsOn(SettingsKey::filterCategories)) << "its default is off";
    EXPECT_TRUE(m_log->contains("cannot read filterCategories; taking its default, off"));
    // The status encoded from the damaged store must still report malware filtering on.
    const auto status = FilterStatusFunction::decode(FilterStatusFunction::encode(database));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->filterMalware) << ::testing::PrintToString(m_log->lines());
}
