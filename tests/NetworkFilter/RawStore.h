#pragma once
// Direct access to a store file beside the Database under test: its own connection, results as
// text ("a|b" per row, rows joined with "\n"), and the sqlite3 command-line tool. One test thread.

#include "Platform/Sqlite/SqliteConnection.h"
#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace halvora::test {

class RawStore {
public:
    explicit RawStore(const std::filesystem::path& file)
        : m_connection(platform::SqliteConnection::open(file, { .create = false }))
    {
    }

    bool ok() const { return m_connection.has_value(); }

    std::string query(const std::string& sql)
    {
        auto statement = m_connection.value().prepare(sql);
        if (!statement) {
            return "error: " + statement.error().description();
        }
        std::string text;
        for (;;) {
            auto row = statement.value().step();
            if (!row) {
                return "error: " + row.error().description();
            }
            if (!row.value()) {
                return text;
            }
            if (!text.empty()) {
                text += '\n';
            }
            for (int column = 0; column < statement.value().columnCount(); ++column) {
                if (column > 0) {
                    text += '|';
                }
                text += statement.value().columnText(column);
            }
        }
    }

    void execute(const std::string& sql)
    {
        auto result = m_connection.value().execute(sql);
        ASSERT_TRUE(result.has_value()) << sql << ": " << result.error().description();
    }

private:
    platform::Result<platform::SqliteConnection, platform::SqliteError> m_connection;
};

// Runs the sqlite3 tool on a database file with the given SQL (or dot-command) arguments; fails the
// test unless it succeeds, and gives its standard output.
inline std::string sqlite3Tool(const std::filesystem::path& file, const std::vector<std::string>& commands)
{
    std::vector<std::string> arguments { "-batch", file.string() };
    arguments.insert(arguments.end(), commands.begin(), commands.end());
    ChildProcess tool(HALVORA_SQLITE3_PROGRAM, arguments);
    const auto status = tool.wait(std::chrono::seconds(30));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << tool.standardError();
    return tool.standardOutput();
}

inline std::string fileBytes(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

} // namespace halvora::test
