/*
 * Wraps one prepared statement. Binds go straight to SQLite, while each step goes through
 * lockedCall, so its error text is read during the same hold of the mutex. run repeats step until
 * the statement is done. The typed column readers check the column's storage class first and give
 * nothing on a mismatch. The statement keeps a raw connection pointer and finalizes its own
 * handle.
 */
#include "Platform/Sqlite/SqliteStatement.h"

#include <sqlite3.h>

namespace halvora::platform {
namespace {

// Runs one call under the connection's mutex so that the message read after it is this call's,
// not one that another thread's statement left meanwhile.
template <class Call> int lockedCall(sqlite3* database, Call&& call, SqliteError& error)
{
    sqlite3_mutex* mutex = sqlite3_db_mutex(database); // null unless serialized
    sqlite3_mutex_enter(mutex);
    const int code = call();
    // ROW and DONE are outcomes of a step, not failures, so only other codes fill the error.
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE) {
        error.code = code;
        error.message = sqlite3_errmsg(database);
    }
    sqlite3_mutex_leave(mutex);
    return code;
}

} // namespace

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

SqliteStatement::SqliteStatement(sqlite3* database, sqlite3_stmt* statement)
    : m_database(database)
    , m_statement(statement)
{
}

SqliteStatement::~SqliteStatement() = default;

void SqliteStatement::bind(int index, std::int64_t value)
{
    sqlite3_bind_int64(m_statement.get(), index, value);
}

void SqliteStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes now, so the view may end right after the call.
    // Passing the size keeps any embedded NULs.
    sqlite3_bind_text64(m_statement.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(m_statement.get(), index);
}

void SqliteStatement::reset()
{
    // The reset ends the current run. Clearing then sets every parameter back to NULL, so a reused
    // statement must be bound again before its next run.
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

Result<bool, SqliteError> SqliteStatement::step()
{
    SqliteError error;
    const int code = lockedCall(
        m_database, [this] { return sqlite3_step(m_statement.get()); }, error);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    // The error is filled here because lockedCall sets it for every code except ROW and DONE.
    return Unexpected(std::move(error));
}

Result<void, SqliteError> SqliteStatement::run()
{
    for (;;) {
        // Each row is dropped as soon as it is stepped. An UPDATE, for example, gives DONE on its
        // first step and ends the loop.
        auto row = step();
        if (!row) {
            return Unexpected(row.error());
        }
        if (!row.value()) {
            return {};
        }
    }
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(m_statement.get());
}

SqliteType SqliteStatement::columnType(int column) const
{
    // Reads the storage class of the current row's value, so the answer only means something after
    // step has returned true. Any unlisted answer maps to null.
    switch (sqlite3_column_type(m_statement.get(), column)) {
    case SQLITE_INTEGER:
        return SqliteType::integer;
    case SQLITE_FLOAT:
        return SqliteType::real;
    case SQLITE_TEXT:
        return SqliteType::text;
    case SQLITE_BLOB:
        return SqliteType::blob;
    default:
        return SqliteType::null;
    }
}

std::int64_t SqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_statement.get(), column);
}

std::string SqliteStatement::columnText(int column) const
{
    const auto* text = sqlite3_column_text(m_statement.get(), column);
    // A NULL value gives a null pointer here and comes back as an empty string.
    if (text == nullptr) {
        return {};
    }
    // Asked after the text itself: the byte count of the text form, which may hold NULs.
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::optional<std::int64_t> SqliteStatement::integerColumn(int column) const
{
    // A value stored as REAL or TEXT gives nothing even when it could be converted, for example
    // 3.0 or '7'.
    if (columnType(column) != SqliteType::integer) {
        return std::nullopt;
    }
    return columnInt64(column);
}

std::optional<std::string> SqliteStatement::textColumn(int column) const
{
    if (columnType(column) != SqliteType::text) {
        return std::nullopt;
    }
    return columnText(column);
}

} // namespace halvora::platform
