#pragma once
// One prepared SQLite statement: bind parameters (1-based), step through rows, read columns
// (0-based). Owned by one thread at a time; the connection it came from must outlive it. Each
// step runs whole under the connection's mutex, so other threads' statements interleave only
// between steps.

#include "Platform/Error/Result.h"
#include "Platform/Sqlite/SqliteError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace halvora::platform {

enum class SqliteType { integer, real, text, blob, null };

class SqliteStatement {
public:
    SqliteStatement(SqliteStatement&&) noexcept = default;
    SqliteStatement& operator=(SqliteStatement&&) noexcept = default;
    ~SqliteStatement();

    void bind(int index, std::int64_t value);
    void bind(int index, std::string_view text); // copied by SQLite
    void bindNull(int index);

    // true: a row is ready to be read; false: the statement has run to its end.
    Result<bool, SqliteError> step();
    // Steps to the end, discarding any rows.
    Result<void, SqliteError> run();
    // Makes the statement ready to run again and clears its bindings. A statement kept between runs
    // must be reset after each one: until then it holds its read transaction open.
    void reset();

    int columnCount() const;
    SqliteType columnType(int column) const;
    std::int64_t columnInt64(int column) const;
    // The column as text (numbers converted by SQLite); empty for null.
    std::string columnText(int column) const;
    // The column when it holds exactly its declared kind; absent otherwise.
    std::optional<std::int64_t> integerColumn(int column) const;
    std::optional<std::string> textColumn(int column) const;

private:
    friend class SqliteConnection;
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    SqliteStatement(sqlite3* database, sqlite3_stmt* statement);

    sqlite3* m_database;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_statement;
};

} // namespace halvora::platform
