#include "Platform/Dispatch/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace halvora::platform {

SerialQueue::SerialQueue(std::string label) : m_label(std::move(label)), m_thread([this] { run(); })
{
    // Linux thread names hold at most 15 characters; the tail is the distinctive part.
    const std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    pthread_setname_np(m_thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach(); // released from its own task: the thread ends after this task returns
    } else {
        m_thread.join();
    }
}

void SerialQueue::async(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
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

void SerialQueue::run()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                return; // stopping and drained
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

} // namespace halvora::platform
