#pragma once
// A mutex that clang's thread-safety analysis knows, its scoped lock and a condition variable that
// waits on it. They cost what std::mutex, std::lock_guard and std::condition_variable cost: each is
// a thin inline wrapper. Guard fields with GUARDED_BY(m_mutex) (ThreadAnnotations.h).

#include "Platform/Dispatch/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvora::platform {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    // For code that knows the lock is held where the analysis cannot see it.
    void assertHeld() const ASSERT_CAPABILITY(this) { }

private:
    friend class ConditionVariable;
    std::mutex m_mutex;
};

// Holds the mutex from construction to destruction; unlock() and lock() let go of it and take it
// again within the scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex)
        : m_mutex(mutex)
    {
        m_mutex.lock();
    }
    ~MutexLock() RELEASE()
    {
        if (m_locked) {
            m_mutex.unlock();
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE()
    {
        m_mutex.unlock();
        m_locked = false;
    }
    void lock() ACQUIRE()
    {
        m_mutex.lock();
        m_locked = true;
    }

private:
    Mutex& m_mutex;
    bool m_locked = true;
};

// Waits for a change made under a Mutex. As with std::condition_variable, a wait may end without a
// notification: callers test their condition in a loop.
class ConditionVariable {
public:
    void notifyOne() { m_condition.notify_one(); }
    void notifyAll() { m_condition.notify_all(); }

    void wait(Mutex& mutex) REQUIRES(mutex)
    {
        std::unique_lock lock(mutex.m_mutex, std::adopt_lock);
        m_condition.wait(lock);
        lock.release(); // still held: the caller's lock owns it
    }
    // False when the time ran out.
    template <class Clock, class Duration>
    bool waitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(mutex)
    {
        std::unique_lock lock(mutex.m_mutex, std::adopt_lock);
        const bool notified = m_condition.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return notified;
    }

private:
    std::condition_variable m_condition;
};

} // namespace halvora::platform
