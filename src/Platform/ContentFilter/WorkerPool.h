#pragma once
// Threads for decisions that may block for seconds. A task is taken only when a thread can start
// it at once (an idle one, or a new one up to the limit), so no task ever waits behind others; when
// every thread is busy the caller hears so and decides without the pool. Threads idle for a while
// end. Any thread may submit; state under m_mutex.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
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
    bool trySubmit(Task task);
    // Takes no more tasks and waits for the running ones to end. Idempotent.
    void shutdown();

    std::size_t threadCount() const;
    std::size_t busyCount() const;

private:
    void work(std::list<std::thread>::iterator self);
    void reapFinished(std::unique_lock<std::mutex>& lock);

    const std::string m_name;
    const std::size_t m_maxThreads;
    const std::chrono::steady_clock::duration m_idleLimit;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    std::deque<Task> m_tasks; // never longer than m_idle
    std::size_t m_idle = 0; // threads waiting for a task
    std::size_t m_threads = 0; // threads alive
    bool m_stopping = false;
    std::list<std::thread> m_workers;
    std::vector<std::list<std::thread>::iterator> m_finished; // ended by idleness, to be joined
};

} // namespace halvora::platform
