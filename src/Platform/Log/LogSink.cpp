#include "Platform/Log/LogSink.h"

#include "Platform/Log/SyslogSink.h"

#include <mutex>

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
    currentLogSink()->write(line);
}

} // namespace halvora::platform
