#pragma once
// One open SQLite database connection, closed when the object goes. In the serialized threading
// mode (the default here) any thread may use it at once: SQLite runs each call whole under the
// connection's own mutex.

#include "Platform/Error/Result.h"
#include "Platform/Sqlite/SqliteError.h"
#include "Platform/Sqlite/SqliteStatement.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

struct sqlite3;

namespace halvora::platform {

struct SqliteOpenOptions {
    bool readOnly = false;
    bool create = true; // create the file when it is missing (read-write only)
    bool uriFileNames = false; // "file:" names are read as URIs
    bool serialized = true; // full mutex; otherwise one thread at a time is the caller's duty
};

class SqliteConnection {
public:
    static Result<SqliteConnection, SqliteError> open(
        const std::filesystem::path& path, const SqliteOpenOptions& options = {});

    SqliteConnection(SqliteConnection&&) noexcept = default;
    SqliteConnection& operator=(SqliteConnection&&) noexcept = default;
    ~SqliteConnection();

    const std::filesystem::path& path() const { return m_path; }

    // How long a statement that meets a lock held by another connection retries before it fails.
    Result<void, SqliteError> setBusyTimeout(std::chrono::milliseconds timeout);

    // One statement; text after its end is ignored.
    Result<SqliteStatement, SqliteError> prepare(std::string_view sql);
    // One or more statements without parameters, rows discarded.
    Result<void, SqliteError> execute(std::string_view sql);

private:
    struct Closer {
        void operator()(sqlite3* database) const;
    };
    SqliteConnection(sqlite3* database, std::filesystem::path path);

    std::unique_ptr<sqlite3, Closer> m_database;
    std::filesystem::path m_path;
};

} // namespace halvora::platform
