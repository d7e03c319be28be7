/*
 * Runs tasks on threads started on demand up to a limit, handing each task straight to a waiting
 * thread. trySubmit queues a task only for an unclaimed idle thread, else starts one; work() ends
 * after an idle period and lists itself so a later trySubmit joins it. shutdown() stops, wakes and
 * joins all threads outside the mutex.
 */
#include "Platform/ContentFilter/WorkerPool.h"

#include <pthread.h>

namespace halvora::platform {

WorkerPool::WorkerPool(std::string name, std::size_t maxThreads, std::chrono::steady_clock::duration idleLimit)
    : m_name(std::move(name))
    , m_maxThreads(maxThreads == 0 ? 1 : maxThreads)
    , m_idleLimit(idleLimit)
{
}

WorkerPool::~WorkerPool()
{
    shutdown();
}

bool WorkerPool::trySubmit(Task task)
{
    MutexLock lock(m_mutex);
    // Before the check: it lets go of the mutex while it joins, and shutdown() may come meanwhile.
    reapFinished();
    if (m_stopping) {
        return false;
    }
    // Each queued task needs its own idle thread: with 2 idle and 1 queued, the task joins the
    // queue; with 2 queued, a new thread is needed.
    if (m_tasks.size() < m_idle) {
        m_tasks.push_back(std::move(task));
        m_wake.notifyOne();
        return true;
    }
    if (m_threads >= m_maxThreads) {
        return false;
    }
    // The new thread takes this task first; it counts as idle until it does.
    m_tasks.push_back(std::move(task));
    ++m_threads;
    ++m_idle;
    m_workers.emplace_back();
    const auto self = std::prev(m_workers.end());
    *self = std::thread([this, self] { work(self); });
    return true;
}

void WorkerPool::work(std::list<std::thread>::iterator self)
{
    // Linux limits thread names to 15 characters plus the terminator.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    MutexLock lock(m_mutex);
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + m_idleLimit;
        bool woken = m_stopping || !m_tasks.empty();
        while (!woken) {
            const bool inTime = m_wake.waitUntil(m_mutex, deadline);
            woken = m_stopping || !m_tasks.empty();
            if (!inTime) {
                break;
            }
        }
        // Queued tasks still run after m_stopping is set, so shutdown() waits for them.
        if (!m_tasks.empty()) {
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            --m_idle;
            lock.unlock();
            task();
            task = nullptr; // whatever the task holds goes before the thread counts as idle
            lock.lock();
            ++m_idle;
            continue;
        }
        // Reached with no task only on stop, or when the idle deadline passed.
        if (m_stopping || !woken) {
            break;
        }
    }
    --m_idle;
    --m_threads;
    // During shutdown the thread is joined from shutdown()'s own list, so it is not listed for
    // reaping.
    if (!m_stopping) {
        m_finished.push_back(self);
    }
}

void WorkerPool::reapFinished()
{
    if (m_finished.empty()) {
        return;
    }
    std::list<std::thread> ended;
    for (const auto& entry : m_finished) {
        ended.splice(ended.end(), m_workers, entry);
    }
    m_finished.clear();
    // A listed thread must still release m_mutex as its lock goes out of scope before it can
    // return, so joining with the mutex held would deadlock.
    m_mutex.unlock();
    for (auto& thread : ended) {
        thread.join(); // each has left its loop and only returns now
    }
    m_mutex.lock();
}

void WorkerPool::shutdown()
{
    std::list<std::thread> all;
    {
        MutexLock lock(m_mutex);
        m_stopping = true;
        // Finished threads are still in m_workers and are joined below with the rest.
        m_finished.clear();
        all.swap(m_workers);
    }
    m_wake.notifyAll();
    for (auto& thread : all) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

std::size_t WorkerPool::threadCount() const
{
    MutexLock lock(m_mutex);
    return m_threads;
}

std::size_t WorkerPool::busyCount() const
{
    MutexLock lock(m_mutex);
    return m_threads - m_idle;
}

} // namespace halvora::platform
