/*
 * Keeps an inotify watch on the record's folder. While that folder cannot be watched, it watches
 * the folder above for the folder being created or moved in. The constructor opens a non-blocking
 * descriptor and calls watch(). takeEvents() drains the descriptor, says whether the record may
 * have changed, and calls watch() again when the folder went away or appeared. m_problem gives the
 * reason when neither folder can be watched.
 */
#include "Extension/ConfigurationWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvora {
namespace {

// The record's own events: written and closed, moved in or out, deleted. IN_CREATE is left out:
// a file just made is still empty; its IN_CLOSE_WRITE follows.
constexpr std::uint32_t kFolderEvents
    = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

} // namespace

ConfigurationWatch::ConfigurationWatch(std::filesystem::path record)
    : m_record(std::move(record))
{
    m_fd.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!m_fd) {
        m_problem = std::string("cannot watch for changes: ") + std::strerror(errno);
        return;
    }
    watch();
}

void ConfigurationWatch::unwatch()
{
    for (int* watch : { &m_folderWatch, &m_parentWatch }) {
        if (*watch >= 0) {
            inotify_rm_watch(m_fd.get(), *watch); // fails harmlessly for a watch the kernel already dropped
            *watch = -1;
        }
    }
}

void ConfigurationWatch::watch()
{
    unwatch();
    const auto folder = m_record.parent_path();
    m_folderWatch = inotify_add_watch(m_fd.get(), folder.c_str(), kFolderEvents);
    if (m_folderWatch >= 0) {
        m_problem.reset();
        return;
    }
    // Saved before the next inotify_add_watch overwrites errno, so the message names both
    // failures.
    const int folderError = errno;
    m_parentWatch = inotify_add_watch(m_fd.get(), folder.parent_path().c_str(), kParentEvents);
    if (m_parentWatch < 0) {
        m_problem = "cannot watch " + folder.string() + " (" + std::strerror(folderError) + ") nor "
            + folder.parent_path().string() + " (" + std::strerror(errno) + ")";
        return;
    }
    m_problem.reset();
    // The folder may have been made before the folder above was watched.
    m_folderWatch = inotify_add_watch(m_fd.get(), folder.c_str(), kFolderEvents);
    if (m_folderWatch >= 0) {
        inotify_rm_watch(m_fd.get(), m_parentWatch);
        m_parentWatch = -1;
    }
}

bool ConfigurationWatch::takeEvents()
{
    if (!m_fd) {
        return false;
    }
    const std::string name = m_record.filename().string();
    const std::string folderName = m_record.parent_path().filename().string();
    bool changed = false;
    bool rewatch = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t size = read(m_fd.get(), buffer, sizeof buffer);
        if (size <= 0) {
            break; // EAGAIN: nothing more waits
        }
        for (ssize_t offset = 0; offset < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Each record is the header plus len bytes of padded name; for example, a 16-byte
            // header and len 16 move the offset by 32.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string eventName = event->len > 0 ? std::string(event->name) : std::string();
            // Lost events could include the record's own, so an overflow counts as a change.
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true;
            } else if (event->wd == m_folderWatch) {
                // IN_IGNORED comes when the kernel drops the watch, as after the folder is
                // deleted, so the watch is rebuilt.
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    changed = rewatch = true;
                } else if (eventName == name) {
                    changed = true;
                }
            } else if (event->wd == m_parentWatch && eventName == folderName) {
                changed = rewatch = true;
            }
        }
    }
    // Rewatching only after draining keeps both watch descriptors fixed while this batch's events
    // are compared with them.
    if (rewatch) {
        watch();
    }
    return changed;
}

} // namespace halvora
