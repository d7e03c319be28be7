#pragma once
// A timer that hands its tick to an executor every interval until invalidated or destroyed.
// The tick runs on the executor's queue; invalidate() may be called from any thread and waits
// for nothing but the timer's own thread. m_mutex guards m_valid.

#include "Platform/Dispatch/Executor.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace halvora {

class RepeatingTimer {
public:
    using Task = platform::Task;
    using Executor = platform::Executor;

    RepeatingTimer(std::chrono::milliseconds interval, Executor executor, Task tick);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void invalidate();
    std::chrono::milliseconds interval() const { return m_interval; }

private:
    void run();

    const std::chrono::milliseconds m_interval;
    const Executor m_executor;
    const Task m_tick;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_valid = true;
    std::thread m_thread; // last: started once the fields above exist
};

} // namespace halvora
