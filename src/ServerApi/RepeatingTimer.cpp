/*
 * Runs a thread that waits one interval on a condition variable, then hands the tick to the
 * executor with the lock released, until invalidate() wakes it.
 */
#include "ServerApi/RepeatingTimer.h"

namespace halvora {

RepeatingTimer::RepeatingTimer(std::chrono::milliseconds interval, Executor executor, Task tick)
    : m_interval(interval)
    , m_executor(std::move(executor))
    , m_tick(std::move(tick))
    , m_thread([this] { run(); })
{
}

RepeatingTimer::~RepeatingTimer()
{
    invalidate();
    // A thread cannot join itself, so a timer destroyed on its own thread detaches.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

void RepeatingTimer::invalidate()
{
    {
        std::lock_guard lock(m_mutex);
        m_valid = false;
    }
    m_changed.notify_all();
}

void RepeatingTimer::run()
{
    std::unique_lock lock(m_mutex);
    while (m_valid) {
        if (m_changed.wait_for(lock, m_interval, [this] { return !m_valid; })) {
            return;
        }
        lock.unlock();
        m_executor(m_tick);
        lock.lock();
    }
}

} // namespace halvora
