#pragma once
// Events in the order they happen, recorded from any thread, for tests that check the order of
// callbacks and completions.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace halvora::test {

class EventRecorder {
public:
    void add(std::string event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }

    // The events once there are at least `count` of them, or what there is when the limit passes.
    std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_events.size() >= count; });
        return m_events;
    }

    std::vector<std::string> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex; // guards m_events
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

} // namespace halvora::test
