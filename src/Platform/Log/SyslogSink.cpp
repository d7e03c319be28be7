#include "Platform/Log/SyslogSink.h"

#include <syslog.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace halvora::platform {

namespace {

// systemd sets JOURNAL_STREAM to "<device>:<inode>" of the stream it connected to standard error;
// when that is where stderr still goes, the journal has the line already.
bool stderrIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status { };
    if (stream == nullptr || fstat(STDERR_FILENO, &status) != 0) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) {
        return false;
    }
    return device == status.st_dev && inode == status.st_ino;
}

} // namespace

SyslogSink::SyslogSink()
    : m_mirrorToStderr(!stderrIsJournal())
{
}

void SyslogSink::write(std::string_view line)
{
    // "%s" keeps the line literal: nothing in it is ever read as a format.
    const std::string text(line);
    syslog(LOG_NOTICE, "%s", text.c_str());
    if (m_mirrorToStderr) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

} // namespace halvora::platform
