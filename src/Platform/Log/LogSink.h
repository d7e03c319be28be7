#pragma once
// Where whole log lines go. The process has one current sink (syslog unless a test swaps it);
// sinks are called from any thread at once and must write each line whole.

#include <cstddef>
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

// Longest line written whole, in bytes. Longer lines are cut at a character boundary and end with
// kLogLineCutMarker and the full length, so that no caller can put megabytes into the system log.
inline constexpr std::size_t kMaxLogLine = 4096;
inline constexpr std::string_view kLogLineCutMarker = "… [cut; the line had ";

// Writes one line to the current sink, cut to kMaxLogLine bytes.
void logLine(std::string_view line);

} // namespace halvora::platform
