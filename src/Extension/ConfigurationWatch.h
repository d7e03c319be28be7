#pragma once
// Watches the filter configuration record's folder (inotify), so that the daemon takes a record
// written or moved into place up by itself, without being reloaded: the application saves it by
// renaming a finished file over it, an editor may write it in place or delete and make it anew.
// While the folder is missing, the folder above it is watched for the folder to appear.
//
// Threads: made and used on one thread (the daemon's main thread), which polls fd().

#include "Platform/Xpc/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>

namespace halvora {

class ConfigurationWatch {
public:
    explicit ConfigurationWatch(std::filesystem::path record);

    // Readable when events wait; -1 when nothing could be watched (problem() says why).
    int fd() const { return m_fd.get(); }
    const std::optional<std::string>& problem() const { return m_problem; }

    // Reads the waiting events without blocking. True when one may have changed the record: it
    // was written, moved in or away, or deleted, or its folder appeared or went away (or the
    // kernel dropped events).
    bool takeEvents();

private:
    // Watches the folder when it exists, else the folder above it.
    void watch();
    void unwatch();

    const std::filesystem::path m_record;
    platform::UniqueFd m_fd;
    int m_folderWatch = -1;
    int m_parentWatch = -1;
    std::optional<std::string> m_problem;
};

} // namespace halvora
