/*
 * Opens SQLite connections and runs calls on them. Each call holds the connection's mutex, so the
 * error message read right after it belongs to that call. open turns the options into open flags
 * and hands the handle to a unique_ptr whose Closer closes it. prepare gives out statements that
 * keep the raw handle, so the connection must outlive them. execute runs whole scripts.
 */
#include "Platform/Sqlite/SqliteConnection.h"

#include <sqlite3.h>

namespace halvora::platform {
namespace {

// Prefers the connection's own message. Without a handle, as when open could not allocate one, it
// falls back to the generic text for the code.
SqliteError errorOf(sqlite3* database, int code)
{
    return SqliteError { code, database ? sqlite3_errmsg(database) : sqlite3_errstr(code) };
}

// Holds the connection's mutex (a no-op unless serialized) for one call and the message after it.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* database)
        : m_mutex(sqlite3_db_mutex(database))
    {
        sqlite3_mutex_enter(m_mutex);
    }
    ~ConnectionLock() { sqlite3_mutex_leave(m_mutex); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

} // namespace

void SqliteConnection::Closer::operator()(sqlite3* database) const
{
    // sqlite3_close_v2 accepts null. It also defers the close, rather than failing, while
    // statements are still unfinalized.
    sqlite3_close_v2(database);
}

SqliteConnection::SqliteConnection(sqlite3* database, std::filesystem::path path)
    : m_database(database)
    , m_path(std::move(path))
{
}

SqliteConnection::~SqliteConnection() = default;

Result<SqliteConnection, SqliteError> SqliteConnection::open(
    const std::filesystem::path& path, const SqliteOpenOptions& options)
{
    int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // Creation is asked for only in read-write mode, since SQLite accepts CREATE only together
    // with READWRITE.
    if (options.create && !options.readOnly) {
        flags |= SQLITE_OPEN_CREATE;
    }
    if (options.uriFileNames) {
        flags |= SQLITE_OPEN_URI;
    }
    flags |= options.serialized ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;

    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Owned at once because a failed open can still leave a handle. The error message is read from
    // that handle in the return expression, and the unique_ptr closes it afterwards.
    std::unique_ptr<sqlite3, Closer> database(raw);
    if (code != SQLITE_OK) {
        return Unexpected(errorOf(raw, code));
    }
    // With extended codes, SqliteError.code carries the detailed code, for example
    // SQLITE_BUSY_SNAPSHOT rather than plain SQLITE_BUSY.
    sqlite3_extended_result_codes(raw, 1);
    return SqliteConnection(database.release(), path);
}

Result<void, SqliteError> SqliteConnection::setBusyTimeout(std::chrono::milliseconds timeout)
{
    ConnectionLock lock(m_database.get());
    // The count is narrowed to int. Zero or a negative value turns the busy handler off.
    const int code = sqlite3_busy_timeout(m_database.get(), static_cast<int>(timeout.count()));
    if (code != SQLITE_OK) {
        return Unexpected(errorOf(m_database.get(), code));
    }
    return {};
}

Result<SqliteStatement, SqliteError> SqliteConnection::prepare(std::string_view sql)
{
    ConnectionLock lock(m_database.get());
    sqlite3_stmt* statement = nullptr;
    const int code
        = sqlite3_prepare_v2(m_database.get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (code != SQLITE_OK) {
        // Finalizing a null statement does nothing, so no check is needed first.
        sqlite3_finalize(statement);
        return Unexpected(errorOf(m_database.get(), code));
    }
    // Text that is empty or holds only comments, such as "" or "-- x", compiles to no statement
    // but still returns SQLITE_OK.
    if (statement == nullptr) {
        return Unexpected(SqliteError { SQLITE_MISUSE, "no statement in the text" });
    }
    return SqliteStatement(m_database.get(), statement);
}

Result<void, SqliteError> SqliteConnection::execute(std::string_view sql)
{
    // Copied because sqlite3_exec needs a NUL-terminated string, and a string_view need not be
    // one.
    const std::string text(sql);
    ConnectionLock lock(m_database.get());
    char* message = nullptr;
    const int code = sqlite3_exec(m_database.get(), text.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        // sqlite3_exec's own message is copied, then released with sqlite3_free. When there is no
        // message, the code's generic text is used.
        SqliteError error { code, message ? message : sqlite3_errstr(code) };
        sqlite3_free(message);
        return Unexpected(std::move(error));
    }
    return {};
}

} // namespace halvora::platform
