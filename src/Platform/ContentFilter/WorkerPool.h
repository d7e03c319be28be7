#pragma once
// Threads for decisions that may block for seconds. A task is taken only when a thread can start
// it at once (an idle one, or a new one up to the limit), so no task ever waits behind others; when
// every thread is busy the caller hears so and decides without the pool. Threads idle for a while
// end. Any thread may submit; state under m_mutex.

#include "Platform/Dispatch/Mutex.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace halvora::platform {

class WorkerPool {
public:
    using Task = std::function<void()>;

    WorkerPool(std::string name, std::size_t maxThreads,
        std::chrono::steady_clock::duration idleLimit = std::chrono::seconds(30));
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts the task now on a free thread; false when every thread is busy, or after shutdown.
    bool trySubmit(Task task) EXCLUDES(m_mutex);
    // Takes no more tasks and waits for the running ones to end. Idempotent.
    void shutdown() EXCLUDES(m_mutex);

    std::size_t threadCount() const EXCLUDES(m_mutex);
    std::size_t busyCount() const EXCLUDES(m_mutex);

private:
    void work(std::list<std::thread>::iterator self) EXCLUDES(m_mutex);
    // Joins the threads that ended by idleness; lets go of the mutex while it waits for them.
    void reapFinished() REQUIRES(m_mutex);

    const std::string m_name;
    const std::size_t m_maxThreads;
    const std::chrono::steady_clock::duration m_idleLimit;

    mutable Mutex m_mutex; // guards everything below
    ConditionVariable m_wake;
    std::deque<Task> m_tasks GUARDED_BY(m_mutex); // never longer than m_idle
    std::size_t m_idle GUARDED_BY(m_mutex) = 0; // threads waiting for a task
    std::size_t m_threads GUARDED_BY(m_mutex) = 0; // threads alive
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::list<std::thread> m_workers GUARDED_BY(m_mutex);
    // Ended by idleness, to be joined.
    std::vector<std::list<std::thread>::iterator> m_finished GUARDED_BY(m_mutex);
};

} // namespace halvora::platform
