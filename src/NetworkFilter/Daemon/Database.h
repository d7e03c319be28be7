#pragma once
// The filter's persistent store: one SQLite file, "CVDatabase/cvdatabase.sqlite3" in the daemon's
// shared container, with the host cache ("Hosts": classification answers per lookup key) and the
// settings table ("Settings": the two switches and two block lists under SettingsKey names).
//
// Made once by the filter object, which stops the process when connection() is absent; the
// operations are for an open store only (without one they give nothing and write nothing).
//
// Threads: any. The object takes no lock of its own: the connection is in SQLite's serialized
// mode, so each statement step runs whole and other callers' statements interleave between steps
// (an insertion may land between two rows of a lookup). Other processes opening the same file wait
// for its locks up to 5 seconds.
//
// File format (kept so that stores move between this and earlier releases either way):
//   "Hosts"    ("id" INTEGER PRIMARY KEY NOT NULL, "host" TEXT NOT NULL, "parental" INTEGER NOT NULL,
//               "categories" TEXT NOT NULL, "date" TEXT NOT NULL)
//   "Settings" ("name" TEXT PRIMARY KEY NOT NULL, "value" TEXT NOT NULL)
//   booleans 1/0; dates as StoreDate text; lists joined with ","; user_version 1;
//   plus an index on "Hosts"("host"), which older readers ignore.

#include "NetworkFilter/Daemon/HostData.h"
#include "NetworkFilter/Shared/SettingsKey.h"
#include "Platform/Dispatch/Mutex.h"
#include "Platform/Sqlite/SqliteConnection.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class Database {
public:
    // The daemon's store: in the shared container named by GeneralExtensionInfo::machServiceName().
    // Stops the process when that name is missing or no container exists for it. Any other failure
    // (folder or file cannot be made or opened) is logged and leaves connection() absent. The store
    // is checked when it opens (SQLite's quick check): a damaged file, or one that is no database,
    // is moved aside whole to "cvdatabase.sqlite3.damaged-<UTC time>" beside it (logged with that
    // path) and a new store with the default settings takes its place. An existing file is never
    // deleted or overwritten.
    Database();
    // The store in the given folder (created when missing), for tools and tests.
    explicit Database(const std::filesystem::path& databaseFolder);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    static constexpr std::string_view folderName = "CVDatabase";
    static constexpr std::string_view fileName = "cvdatabase.sqlite3";

    // The open connection; null when the store could not be opened.
    const platform::SqliteConnection* connection() const;

    // The rows stored under exactly this key (case-sensitive; "%" and "_" match only themselves),
    // parental rows first, each kind oldest first. Empty when there are none or the lookup fails
    // (logged). Rows not in their declared form are skipped.
    std::vector<HostData> hostsTableFetch(std::string_view host);

    // Stores one answer under the key (categories joined with ",", the current time as its date)
    // and gives the row back as stored; absent when the insertion or the read-back fails (logged).
    // Rows are never updated or removed: one key may collect several rows.
    std::optional<HostData> hostsTableInsert(
        std::string_view host, bool parental, const std::vector<std::string>& categories);

    // Inserts the setting, or replaces the value of the existing row; false when the write fails
    // (logged; the earlier row stays).
    bool settingsTableSet(SettingsKey key, std::string_view string);
    // The setting's text; absent without a row or when the read fails (logged).
    std::optional<std::string> settingsTableGet(SettingsKey key);
    // The setting's text as a decimal integer: an optional sign, then ASCII digits only, within the
    // signed 64-bit range; absent for any other text or without a row. Switches are on when > 0.
    std::optional<std::int64_t> settingsTableGetInt(SettingsKey key);
    // A switch as the filter takes it: on when its text is an integer greater than 0, off without
    // a row or with any other text. When the row cannot be read at all (a damaged store), the
    // switch's default (malware on, parental off), logged: damage never turns protection off.
    bool switchIsOn(SettingsKey key);

private:
    static std::filesystem::path getDatabaseFolderURL();
    static std::optional<std::filesystem::path> getDatabasePath(const std::filesystem::path& folder);
    void open(const std::optional<std::filesystem::path>& path);
    // settingsTableGet(_:), telling a failed read (failed) from a missing row.
    std::optional<std::string> readSetting(SettingsKey key, bool& failed);
    void updateSchemaIfNeeded();
    void createEntityHosts();
    void createEntitySettings();
    void createHostsIndex();

    std::optional<platform::SqliteConnection> m_connection; // set once, during construction
    // The host lookup runs on every unclassified flow: its statement is prepared once and kept.
    platform::Mutex m_fetchMutex; // guards m_fetchStatement, one lookup at a time through it
    // After m_connection: finalized first.
    std::optional<platform::SqliteStatement> m_fetchStatement GUARDED_BY(m_fetchMutex);
};

} // namespace halvora
