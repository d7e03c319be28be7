#pragma once
// A failed SQLite call: its (extended) result code and the connection's message for it. A value.

#include <string>

namespace halvora::platform {

struct SqliteError {
    int code = 0;
    std::string message;

    // "<message> (code: <code>)", the text that goes into log lines.
    std::string description() const { return message + " (code: " + std::to_string(code) + ")"; }
};

} // namespace halvora::platform
