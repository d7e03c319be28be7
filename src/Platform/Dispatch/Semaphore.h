#pragma once
// A counting semaphore with a timed wait, as flow threads use to wait for an answer that another
// queue delivers. Any thread may signal or wait.

#include <chrono>
#include <semaphore>

namespace halvora::platform {

class Semaphore {
public:
    explicit Semaphore(int initial = 0) : m_semaphore(initial) {}

    void signal() { m_semaphore.release(); }
    void wait() { m_semaphore.acquire(); }
    // True when signalled within the time limit, false on time-out.
    template <class Rep, class Period>
    bool wait(std::chrono::duration<Rep, Period> limit)
    {
        return m_semaphore.try_acquire_for(limit);
    }

private:
    std::counting_semaphore<> m_semaphore;
};

} // namespace halvora::platform
