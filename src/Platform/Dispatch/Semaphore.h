#pragma once
// A counting semaphore with a timed wait, as threads use to wait for an answer that another queue
// delivers. Any thread may signal or wait. Built on a mutex and a condition variable rather than
// std::counting_semaphore, whose timed wait in GCC 12.2's library can miss a release and sleep on.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvora::platform {

class Semaphore {
public:
    explicit Semaphore(int initial = 0)
        : m_count(initial)
    {
    }

    void signal()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_available.notify_one();
    }

    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_available.wait(lock, [this] { return m_count > 0; });
        --m_count;
    }

    // True when signalled within the time limit, false on time-out.
    template <class Rep, class Period> bool wait(std::chrono::duration<Rep, Period> limit)
    {
        std::unique_lock lock(m_mutex);
        if (!m_available.wait_for(lock, limit, [this] { return m_count > 0; })) {
            return false;
        }
        --m_count;
        return true;
    }

private:
    std::mutex m_mutex; // guards m_count
    std::condition_variable m_available;
    int m_count;
};

} // namespace halvora::platform
