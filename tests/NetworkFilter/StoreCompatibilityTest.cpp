// Stores move between this and earlier releases both ways: the earlier schema and encodings are
// built here with the sqlite3 tool, independently of our own code.
#include "NetworkFilter/Daemon/Database.h"
#include "NetworkFilter/Daemon/StoreDate.h"
#include "RawStore.h"
#include "Support/CapturingLogSink.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using namespace halvora;
using halvora::test::ScopedLogCapture;
using halvora::test::sqlite3Tool;
using halvora::test::TempDir;

namespace {

// The fixture SQL builds the earlier release's schema and rows through the sqlite3 tool alone.
const std::filesystem::path kFixtures = std::filesystem::path(HALVORA_TEST_DATA_DIR) / "store";
// Table definitions as sqlite_master stores them, so any change our open makes to a table's SQL
// shows up as a text difference.
const std::string kTables = "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name;";
// Both tables in full, ordered by key, so a before-and-after comparison catches any changed, added
// or removed row.
const std::string kContents = "SELECT * FROM Hosts ORDER BY id; SELECT rowid, * FROM Settings ORDER BY rowid;";

// Dereferences without a check, so each literal passed in must parse.
StoreDate::Time at(const char* text)
{
    return *StoreDate::parse(text);
}

class StoreCompatibilityTest : public ::testing::Test {
protected:
    // The tool builds the file at this path before Database opens the folder, so the path must
    // match the one Database uses.
    std::filesystem::path folder() const { return m_dir / "CVDatabase"; }
    std::filesystem::path file() const { return folder() / "cvdatabase.sqlite3"; }

    TempDir m_dir;
    ScopedLogCapture m_log;
};

TEST_F(StoreCompatibilityTest, EarlierStoreOpensWithItsRowsAndSettingsUnchanged)
{
    std::filesystem::create_directories(folder());
    sqlite3Tool(
        file(), { ".read " + (kFixtures / "schema-v1.sql").string(), ".read " + (kFixtures / "rows-v1.sql").string() });
    const auto tablesBefore = sqlite3Tool(file(), { kTables });
    const auto contentsBefore = sqlite3Tool(file(), { kContents });

    {
        Database database(folder());
        ASSERT_NE(database.connection(), nullptr);
        // Two rows share this host, and they come back with id 2 before id 1; the host holds '_'
        // and '%', which SQL LIKE treats as wildcards.
        const auto rows = database.hostsTableFetch("https://shop.example.com/a_b?q=50%25");
        EXPECT_EQ(rows,
            (std::vector<HostData> {
                { 2, "https://shop.example.com/a_b?q=50%25", true, { "gambling" }, at("2023-11-05T14:03:27.125") },
                { 1, "https://shop.example.com/a_b?q=50%25", false, { "malware", "phishing" },
                    at("2023-11-05T14:03:27.123") },
            }));
        EXPECT_EQ(database.hostsTableFetch("casino.example"),
            (std::vector<HostData> { { 3, "casino.example", true, { "" }, at("2024-02-29T23:59:59.999") } }));
        EXPECT_EQ(database.settingsTableGetInt(SettingsKey::filterMalware), 0);
        EXPECT_EQ(database.settingsTableGetInt(SettingsKey::filterCategories), 1);
        EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingMalware), "malware,phishing,fraud,miners,pua");
        EXPECT_EQ(database.settingsTableGet(SettingsKey::blockingCategories), "gambling,porn");
        // No "update " line in the log shows that the open did not migrate the earlier store.
        EXPECT_FALSE(m_log->contains("update "));
    }

    EXPECT_EQ(sqlite3Tool(file(), { kTables }), tablesBefore);
    EXPECT_EQ(sqlite3Tool(file(), { kContents }), contentsBefore);
    // user_version stays 1, so the earlier release still sees its own schema version.
    EXPECT_EQ(sqlite3Tool(file(), { "PRAGMA user_version;" }), "1\n");
    // The only addition is the lookup index.
    EXPECT_EQ(sqlite3Tool(file(),
                  { "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;" }),
        "Hosts_host|Hosts|CREATE INDEX \"Hosts_host\" ON \"Hosts\" (\"host\")\n");
    EXPECT_EQ(sqlite3Tool(file(), { "PRAGMA integrity_check;" }), "ok\n");
}

TEST_F(StoreCompatibilityTest, OurStoreHasTheEarlierSchemaAndEncodingsAndTakesItsStatements)
{
    const auto reference = m_dir / "reference.sqlite3";
    // Holds only the earlier schema, written by the tool, as the reference for our fresh store's
    // table SQL.
    sqlite3Tool(reference, { ".read " + (kFixtures / "schema-v1.sql").string() });

    std::optional<HostData> row;
    {
        Database database(folder());
        ASSERT_NE(database.connection(), nullptr);
        // The Database lives in this scope so that it is closed before the tool reads the file.
        row = database.hostsTableInsert("https://a.example/x_y", true, { "gambling", "porn" });
        ASSERT_TRUE(row);
    }
    EXPECT_EQ(sqlite3Tool(file(), { kTables }), sqlite3Tool(reference, { kTables }));
    EXPECT_EQ(sqlite3Tool(file(), { "PRAGMA user_version;" }), "1\n");
    // Each value is encoded as the earlier release expects: the flag as integer 0 or 1, categories
    // as comma-joined text, and the date as 23-character text such as "2025-01-01T00:00:00.000".
    EXPECT_EQ(sqlite3Tool(file(),
                  { "SELECT typeof(id), typeof(host), typeof(parental), parental, typeof(categories), "
                    "categories, typeof(date), length(date) FROM Hosts;" }),
        "integer|text|integer|1|text|gambling,porn|text|23\n");
    // A new store starts with exactly these two settings, in this order.
    EXPECT_EQ(sqlite3Tool(file(), { "SELECT name, value FROM Settings ORDER BY rowid;" }),
        "filterMalware|1\nfilterCategories|0\n");

    // An earlier release's own statements on our file: its case-blind pattern lookup, its upsert of a
    // setting and its insertion, which our next open reads.
    EXPECT_EQ(sqlite3Tool(file(), { "SELECT id FROM Hosts WHERE host LIKE 'HTTPS://A.EXAMPLE/X_Y';" }),
        std::to_string(row->id) + "\n");
    sqlite3Tool(file(),
        { "INSERT INTO \"Settings\" (\"name\", \"value\") VALUES ('filterMalware', '0') ON CONFLICT "
          "(\"name\") DO UPDATE SET \"value\" = excluded.\"value\";",
            "INSERT INTO \"Hosts\" (\"host\", \"parental\", \"categories\", \"date\") VALUES "
            "('https://a.example/x_y', 0, 'malware', '2025-01-01T00:00:00.000');" });
    // A fresh open after the tool's writes must see both the upserted setting and the added row.
    Database database(folder());
    EXPECT_EQ(database.settingsTableGetInt(SettingsKey::filterMalware), 0);
    const auto rows = database.hostsTableFetch("https://a.example/x_y");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], *row);
    // The tool's row comes second, and its single category and its date decode from the earlier
    // text form.
    EXPECT_EQ(rows[1].categories, std::vector<std::string> { "malware" });
    EXPECT_EQ(rows[1].date, at("2025-01-01T00:00:00.000"));
}

} // namespace
