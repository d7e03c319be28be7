#include "Platform/Dispatch/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace halvora::platform {

struct SerialQueue::State {
    std::mutex mutex; // guards tasks and stopping
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;

    // The thread's loop. It holds its own reference to the state, so it may outlive the queue object
    // when the queue is released from one of its tasks.
    static void run(const std::shared_ptr<State>& state)
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
                if (state->tasks.empty()) {
                    return; // stopping and drained
                }
                task = std::move(state->tasks.front());
                state->tasks.pop_front();
            }
            task();
        }
    }
};

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
    , m_state(std::make_shared<State>())
    , m_thread([state = m_state] { State::run(state); })
{
    // Linux thread names hold at most 15 characters; the tail is the distinctive part.
    const std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    pthread_setname_np(m_thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_one();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach(); // released from its own task: the thread drains and ends on its own
    } else {
        m_thread.join();
    }
}

void SerialQueue::async(Task task)
{
    // Notified under the lock and nothing touched after it: the task may release this queue as soon
    // as the lock is let go.
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping) {
        return;
    }
    m_state->tasks.push_back(std::move(task));
    m_state->wake.notify_one();
}

Executor SerialQueue::executor() const
{
    return [weak = std::weak_ptr<State>(m_state)](Task task) {
        const auto state = weak.lock();
        if (!state) {
            return;
        }
        std::lock_guard lock(state->mutex);
        if (state->stopping) {
            return;
        }
        state->tasks.push_back(std::move(task));
        state->wake.notify_one();
    };
}

void SerialQueue::sync(const Task& task)
{
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        task();
        done.set_value();
    });
    finished.wait();
}

bool SerialQueue::isCurrent() const
{
    return m_thread.get_id() == std::this_thread::get_id();
}

} // namespace halvora::platform
