#include "Platform/Log/LogSink.h"

#include "Platform/Log/SyslogSink.h"

#include <mutex>
#include <string>

namespace halvora::platform {
namespace {

// The one process-wide sink; guarded by its own mutex because tests swap it while threads log.
std::mutex g_sinkMutex;
std::shared_ptr<LogSink> g_sink;

std::shared_ptr<LogSink> defaultSink()
{
    // Never destroyed: threads that are still finishing while the process exits (connections
    // closing, answers arriving) may log until the very end.
    static const auto* const sink = new std::shared_ptr<LogSink>(std::make_shared<SyslogSink>());
    return *sink;
}

} // namespace

void setLogSink(std::shared_ptr<LogSink> sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

std::shared_ptr<LogSink> currentLogSink()
{
    std::lock_guard lock(g_sinkMutex);
    return g_sink ? g_sink : defaultSink();
}

void logLine(std::string_view line)
{
    if (line.size() <= kMaxLogLine) {
        currentLogSink()->write(line);
        return;
    }
    const std::string tail = std::string(kLogLineCutMarker) + std::to_string(line.size()) + " bytes]";
    std::size_t keep = kMaxLogLine - tail.size();
    // Back off to the start of a UTF-8 sequence, so the cut leaves no broken character.
    while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    currentLogSink()->write(std::string(line.substr(0, keep)) + tail);
}

} // namespace halvora::platform
