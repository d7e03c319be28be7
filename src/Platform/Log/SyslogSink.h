#pragma once
// Sends lines to syslog(3), which journald collects, and copies each to standard error unless that
// is the journal already (a unit started by systemd), so a program run by hand or by a test shows
// its log. Thread-safe: syslog(3) and one fprintf per line are.

#include "Platform/Log/LogSink.h"

namespace halvora::platform {

class SyslogSink final : public LogSink {
public:
    SyslogSink();
    void write(std::string_view line) override;

private:
    bool m_mirrorToStderr;
};

} // namespace halvora::platform
