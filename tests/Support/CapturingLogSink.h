#pragma once
// A log sink that keeps every line, for tests. Installed for the lifetime of a ScopedLogCapture.
// Thread-safe: lines arrive from any thread.

#include "Platform/Log/LogSink.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvora::test {

class CapturingLogSink final : public platform::LogSink {
public:
    void write(std::string_view line) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        }
        m_changed.notify_all();
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    bool contains(std::string_view text) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& line : m_lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The number of lines holding the text.
    std::size_t count(std::string_view text) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t found = 0;
        for (const auto& line : m_lines) {
            found += line.find(text) != std::string::npos ? 1 : 0;
        }
        return found;
    }

    // Waits until a line holding the text arrives; false on time-out.
    bool waitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const auto& line : m_lines) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex; // guards m_lines
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// Routes the process's log lines into a capturing sink until destroyed.
class ScopedLogCapture {
public:
    ScopedLogCapture()
        : m_sink(std::make_shared<CapturingLogSink>())
    {
        platform::setLogSink(m_sink);
    }
    ~ScopedLogCapture() { platform::setLogSink(nullptr); }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    CapturingLogSink& sink() { return *m_sink; }
    CapturingLogSink* operator->() { return m_sink.get(); }

private:
    std::shared_ptr<CapturingLogSink> m_sink;
};

} // namespace halvora::test
