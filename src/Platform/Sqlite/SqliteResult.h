#pragma once
// A value or the SqliteError that prevented it. A plain value type.

#include "Platform/Sqlite/SqliteError.h"

#include <utility>
#include <variant>

namespace halvora::platform {

template <class T> class SqliteResult {
public:
    SqliteResult(T value)
        : m_value(std::in_place_index<0>, std::move(value))
    {
    }
    SqliteResult(SqliteError error)
        : m_value(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() { return std::get<0>(m_value); }
    const T& value() const { return std::get<0>(m_value); }
    // Only when !ok().
    const SqliteError& error() const { return std::get<1>(m_value); }

private:
    std::variant<T, SqliteError> m_value;
};

// The result of a call that gives nothing back on success.
using SqliteStatus = SqliteResult<std::monostate>;

} // namespace halvora::platform
