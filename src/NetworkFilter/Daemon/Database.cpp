#include "NetworkFilter/Daemon/Database.h"

#include "NetworkFilter/Daemon/GeneralExtensionInfo.h"
#include "NetworkFilter/Daemon/StoreDate.h"
#include "NetworkFilter/Shared/CVLog.h"
#include "NetworkFilter/Shared/CategoryList.h"
#include "NetworkFilter/Shared/FatalError.h"
#include "Platform/Paths/Paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

namespace halvora {
namespace {

using platform::SqliteStatement;

constexpr std::string_view kCreateHosts = R"(CREATE TABLE IF NOT EXISTS "Hosts" ()"
                                          R"("id" INTEGER PRIMARY KEY NOT NULL, "host" TEXT NOT NULL, )"
                                          R"("parental" INTEGER NOT NULL, "categories" TEXT NOT NULL, )"
                                          R"("date" TEXT NOT NULL))";
constexpr std::string_view kCreateSettings
    = R"(CREATE TABLE IF NOT EXISTS "Settings" ("name" TEXT PRIMARY KEY NOT NULL, "value" TEXT NOT NULL))";
// Lookups run on every unclassified flow and the table only grows: they must not scan it.
constexpr std::string_view kCreateHostsIndex = R"(CREATE INDEX IF NOT EXISTS "Hosts_host" ON "Hosts" ("host"))";

// "=" with the default binary collation: exact and case-sensitive, and "%" or "_" in a URL key
// match only themselves.
constexpr std::string_view kSelectHosts = R"(SELECT "id", "host", "parental", "categories", "date" FROM "Hosts" )"
                                          R"(WHERE "host" = ? ORDER BY "parental" DESC, "id" ASC)";
constexpr std::string_view kSelectHostById
    = R"(SELECT "id", "host", "parental", "categories", "date" FROM "Hosts" WHERE "id" = ? LIMIT 1)";
// The new id comes back from the statement itself: the connection's last-insert id could already
// be another thread's by the time it was read.
constexpr std::string_view kInsertHost
    = R"(INSERT INTO "Hosts" ("host", "parental", "categories", "date") VALUES (?, ?, ?, ?) RETURNING "id")";

constexpr std::string_view kUpsertSetting = R"(INSERT INTO "Settings" ("name", "value") VALUES (?, ?) )"
                                            R"(ON CONFLICT ("name") DO UPDATE SET "value" = "excluded"."value" )"
                                            R"(RETURNING "rowid")";
constexpr std::string_view kSelectSetting = R"(SELECT "name", "value" FROM "Settings" WHERE "name" = ? LIMIT 1)";

constexpr int kSchemaVersion = 1;

// A row of the five host columns; absent when any is not in its declared form.
std::optional<HostData> readHostRow(const SqliteStatement& row)
{
    auto id = row.integerColumn(0);
    auto host = row.textColumn(1);
    auto parental = row.integerColumn(2);
    auto categories = row.textColumn(3);
    auto dateText = row.textColumn(4);
    if (!id || !host || !parental || !categories || !dateText) {
        return std::nullopt;
    }
    auto date = StoreDate::parse(*dateText);
    if (!date) {
        return std::nullopt;
    }
    return HostData { *id, std::move(*host), *parental != 0, CategoryList::split(*categories), *date };
}

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    const size_t signLength = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == signLength) {
        return std::nullopt;
    }
    for (size_t i = signLength; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
    }
    // from_chars takes a "-" but not a "+".
    const std::string_view number = text[0] == '+' ? text.substr(1) : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

StoreDate::Time now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// SQLite's primary result codes for a file that is damaged or no database at all.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

bool isDamage(const platform::SqliteError& error)
{
    const int primary = error.code & 0xFF;
    return primary == kSqliteCorrupt || primary == kSqliteNotADatabase;
}

// What is wrong with an open store, read only: nothing when SQLite's quick check passes; otherwise
// whether the file is damaged (or no database) and how. Other failures (locked, unreadable) are
// not damage: the file is then left alone.
struct StoreCheck {
    bool damaged = false;
    std::string problem; // empty: healthy
};

StoreCheck checkStore(platform::SqliteConnection& connection)
{
    auto statement = connection.prepare("PRAGMA quick_check");
    if (!statement) {
        return { isDamage(statement.error()), statement.error().description() };
    }
    std::vector<std::string> findings;
    for (;;) {
        auto row = statement.value().step();
        if (!row) {
            return { isDamage(row.error()), row.error().description() };
        }
        if (!row.value()) {
            break;
        }
        findings.push_back(statement.value().columnText(0));
    }
    if (findings.size() == 1 && findings.front() == "ok") {
        return {};
    }
    std::string problem = findings.empty() ? "the check gave no answer" : findings.front();
    if (findings.size() > 1) {
        problem += " (and " + std::to_string(findings.size() - 1) + " more)";
    }
    return { true, problem };
}

// Moves the damaged store, with any journal beside it, to "<name>.damaged-<UTC time>[-n]" in the
// same folder: renamed whole, never written or deleted. The new path, or the error.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, std::string& error)
{
    const std::time_t seconds = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    for (int attempt = 1; attempt < 100; ++attempt) {
        std::filesystem::path target = file;
        target += ".damaged-" + std::string(stamp) + (attempt > 1 ? "-" + std::to_string(attempt) : "");
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            error = std::strerror(errno);
            return std::nullopt;
        }
        // A journal left beside it belongs to the damaged file, not to the new one.
        for (const char* companion : { "-journal", "-wal", "-shm" }) {
            std::filesystem::path from = file;
            from += companion;
            std::filesystem::path to = target;
            to += companion;
            (void)::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        }
        return target;
    }
    error = "no free name to move it to";
    return std::nullopt;
}

// The value a switch takes when its row cannot be read: a damaged store never turns protection off.
bool defaultSwitchValue(SettingsKey key)
{
    return key == SettingsKey::filterMalware;
}

} // namespace

Database::Database()
{
    open(getDatabasePath(getDatabaseFolderURL()));
}

Database::Database(const std::filesystem::path& databaseFolder)
{
    open(getDatabasePath(databaseFolder));
}

Database::~Database() = default;

const platform::SqliteConnection* Database::connection() const
{
    return m_connection ? &*m_connection : nullptr;
}

std::filesystem::path Database::getDatabaseFolderURL()
{
    const auto container = platform::Paths::applicationGroupContainer(GeneralExtensionInfo::machServiceName());
    if (!container) {
        fatalError("Can't obtain the shard container folder url.", "getDatabaseFolderURL()");
    }
    return *container / folderName;
}

std::optional<std::filesystem::path> Database::getDatabasePath(const std::filesystem::path& folder)
{
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder.parent_path(), error);
        // Owner only: the cache is a record of the machine's browsing.
        if (!error && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
        }
        if (error) {
            CVLog("Could not create the folder \"" + folder.string() + "\": " + error.message(), __FILE__,
                "getDatabasePath()");
            return std::nullopt;
        }
    }
    if (!std::filesystem::exists(folder, error)) {
        return std::nullopt;
    }
    return folder / fileName;
}

void Database::open(const std::optional<std::filesystem::path>& path)
{
    if (!path) {
        return;
    }
    CVLog(path->string(), __FILE__, "init()");
    // A second round only after a damaged store has been moved aside.
    for (int round = 0; round < 2; ++round) {
        StoreCheck check;
        {
            auto opened = platform::SqliteConnection::open(
                *path, { .readOnly = false, .create = true, .uriFileNames = true, .serialized = true });
            if (!opened) {
                CVLog("error during making connection: " + opened.error().description(), __FILE__, "init()");
                return;
            }
            (void)opened.value().setBusyTimeout(std::chrono::seconds(5));
            // Opening is lazy: reading the whole file now finds damage before anything is written
            // to it. A damaged store would answer every read with an error, and the filter would
            // take its switches as off.
            check = checkStore(opened.value());
            if (check.problem.empty()) {
                m_connection.emplace(std::move(opened.value()));
                CVLog("Database is ready.", __FILE__, "init()");
                updateSchemaIfNeeded();
                createHostsIndex();
                return;
            }
        } // closed before the file moves
        if (!check.damaged || round > 0) {
            CVLog("error during making connection: " + check.problem, __FILE__, "init()");
            return;
        }
        std::string error;
        const auto movedTo = moveAside(*path, error);
        if (!movedTo) {
            CVLog(
                "The store is damaged (" + check.problem + ") and cannot be moved aside: " + error, __FILE__, "init()");
            return;
        }
        CVLog("The store is damaged (" + check.problem + "): moved it to " + movedTo->string()
                + "; a new store with the default settings takes its place",
            __FILE__, "init()");
    }
}

void Database::updateSchemaIfNeeded()
{
    if (!m_connection) {
        return;
    }
    std::optional<std::int64_t> version;
    if (auto statement = m_connection->prepare("PRAGMA user_version")) {
        if (auto row = statement.value().step(); row && row.value()) {
            version = statement.value().integerColumn(0);
        }
    }
    if (version == kSchemaVersion) {
        return;
    }
    createEntityHosts();
    createEntitySettings();
    // The defaults go in before the version: a stop between the two then only repeats the step
    // at the next start, instead of leaving a versioned store without its switches.
    settingsTableSet(SettingsKey::filterMalware, "1");
    settingsTableSet(SettingsKey::filterCategories, "0");
    (void)m_connection->execute("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

void Database::createEntityHosts()
{
    if (auto result = m_connection->execute(kCreateHosts); !result) {
        CVLog("error during table creation: " + result.error().description(), __FILE__, "createEntityHosts()");
    }
}

void Database::createEntitySettings()
{
    if (auto result = m_connection->execute(kCreateSettings); !result) {
        CVLog("error during table creation: " + result.error().description(), __FILE__, "createEntitySettings()");
    }
}

void Database::createHostsIndex()
{
    if (auto result = m_connection->execute(kCreateHostsIndex); !result) {
        CVLog("error during index creation: " + result.error().description(), __FILE__, "createHostsIndex()");
    }
}

std::vector<HostData> Database::hostsTableFetch(std::string_view host)
{
    constexpr std::string_view funcName = "hostsTableFetch(host:)";
    if (!m_connection) {
        return {};
    }
    platform::MutexLock lock(m_fetchMutex);
    if (!m_fetchStatement) {
        auto statement = m_connection->prepare(kSelectHosts);
        if (!statement) {
            CVLog(statement.error().description(), __FILE__, funcName);
            return {};
        }
        m_fetchStatement.emplace(std::move(statement.value()));
    }
    auto& query = *m_fetchStatement;
    // Reset on every way out, so the kept statement never holds its read transaction open.
    struct ResetOnExit {
        platform::SqliteStatement& statement;
        ~ResetOnExit() { statement.reset(); }
    } resetOnExit { query };
    query.bind(1, host);
    std::vector<HostData> rows;
    for (;;) {
        auto row = query.step();
        if (!row) {
            // A partial answer could hide the rows that matter: treat the key as not cached.
            CVLog(row.error().description(), __FILE__, funcName);
            return {};
        }
        if (!row.value()) {
            return rows;
        }
        if (auto data = readHostRow(query)) {
            rows.push_back(std::move(*data));
        }
    }
}

std::optional<HostData> Database::hostsTableInsert(
    std::string_view host, bool parental, const std::vector<std::string>& categories)
{
    constexpr std::string_view funcName = "hostsTableInsert(host:parental:categories:)";
    if (!m_connection) {
        return std::nullopt;
    }
    const auto fail = [&](const std::string& description) {
        CVLog("insertion failed: " + description, __FILE__, funcName);
        return std::nullopt;
    };

    auto insert = m_connection->prepare(kInsertHost);
    if (!insert) {
        return fail(insert.error().description());
    }
    auto& statement = insert.value();
    statement.bind(1, host);
    statement.bind(2, std::int64_t { parental ? 1 : 0 });
    statement.bind(3, CategoryList::join(categories));
    statement.bind(4, StoreDate::format(now()));
    auto row = statement.step();
    if (!row) {
        return fail(row.error().description());
    }
    if (!row.value()) {
        return fail("no row id");
    }
    const std::int64_t id = statement.columnInt64(0);
    // The row is committed only when the statement has run to its end.
    if (auto done = statement.run(); !done) {
        return fail(done.error().description());
    }

    auto select = m_connection->prepare(kSelectHostById);
    if (!select) {
        return fail(select.error().description());
    }
    auto& query = select.value();
    query.bind(1, id);
    auto stored = query.step();
    if (!stored) {
        return fail(stored.error().description());
    }
    if (!stored.value()) {
        return std::nullopt;
    }
    auto data = readHostRow(query);
    if (!data || data->id != id) {
        return std::nullopt;
    }
    return data;
}

bool Database::settingsTableSet(SettingsKey key, std::string_view string)
{
    constexpr std::string_view funcName = "settingsTableSet(_:string:)";
    if (!m_connection) {
        return false;
    }
    const std::string name(rawValue(key));
    CVLog("update " + name + " " + std::string(string), __FILE__, funcName);
    auto upsert = m_connection->prepare(kUpsertSetting);
    if (!upsert) {
        CVLog("update failed: " + upsert.error().description(), __FILE__, funcName);
        return false;
    }
    auto& statement = upsert.value();
    statement.bind(1, name);
    statement.bind(2, string);
    auto row = statement.step();
    std::int64_t rowId = 0;
    if (row && row.value()) {
        rowId = statement.columnInt64(0);
    }
    auto done = row ? statement.run() : platform::Unexpected(row.error());
    if (!done) {
        CVLog("update failed: " + done.error().description(), __FILE__, funcName);
        return false;
    }
    if (rowId > 0) {
        CVLog("modified id: " + std::to_string(rowId), __FILE__, funcName);
    }
    return true;
}

std::optional<std::string> Database::settingsTableGet(SettingsKey key)
{
    bool failed = false;
    return readSetting(key, failed);
}

std::optional<std::string> Database::readSetting(SettingsKey key, bool& failed)
{
    constexpr std::string_view funcName = "settingsTableGet(_:)";
    failed = false;
    if (!m_connection) {
        failed = true;
        return std::nullopt;
    }
    const std::string name(rawValue(key));
    auto select = m_connection->prepare(kSelectSetting);
    if (!select) {
        CVLog("read failed: " + select.error().description(), __FILE__, funcName);
        failed = true;
        return std::nullopt;
    }
    auto& query = select.value();
    query.bind(1, name);
    auto row = query.step();
    if (!row) {
        CVLog("read failed: " + row.error().description(), __FILE__, funcName);
        failed = true;
        return std::nullopt;
    }
    if (!row.value() || query.columnType(1) == platform::SqliteType::null) {
        return std::nullopt;
    }
    std::string value = query.columnText(1);
    CVLog("read " + name + " " + value, __FILE__, funcName);
    return value;
}

bool Database::switchIsOn(SettingsKey key)
{
    bool failed = false;
    const auto text = readSetting(key, failed);
    if (failed) {
        const bool fallback = defaultSwitchValue(key);
        CVLog("cannot read " + std::string(rawValue(key)) + "; taking its default, " + (fallback ? "on" : "off"),
            __FILE__, "switchIsOn(_:)");
        return fallback;
    }
    const auto value = text ? parseInteger(*text) : std::nullopt;
    return value && *value > 0;
}

std::optional<std::int64_t> Database::settingsTableGetInt(SettingsKey key)
{
    const auto text = settingsTableGet(key);
    if (!text) {
        return std::nullopt;
    }
    return parseInteger(*text);
}

} // namespace halvora
