#pragma once
// Where whole log lines go. The process has one current sink (syslog unless a test swaps it);
// sinks are called from any thread at once and must write each line whole.

#include <memory>
#include <string_view>

namespace halvora::platform {

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(std::string_view line) = 0;
};

// The process-wide sink, like the system log itself. Thread-safe; setting nullptr restores syslog.
void setLogSink(std::shared_ptr<LogSink> sink);
std::shared_ptr<LogSink> currentLogSink();

// Writes one line to the current sink.
void logLine(std::string_view line);

} // namespace halvora::platform
