#include "Platform/Dispatch/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace halvora::platform {

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label)), m_shared(std::make_shared<Shared>()), m_thread([shared = m_shared] { run(shared); })
{
    // Linux thread names hold at most 15 characters; the tail is the distinctive part.
    const std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    pthread_setname_np(m_thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_one();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach(); // released from its own task: the thread ends once the queued tasks are done
    } else {
        m_thread.join();
    }
}

void SerialQueue::async(Task task)
{
    // Once the task is queued it may run and release this queue: from then on only the local
    // reference to the shared state is touched.
    const std::shared_ptr<Shared> shared = m_shared;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopping) {
            return;
        }
        shared->tasks.push_back(std::move(task));
    }
    shared->wake.notify_one();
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

void SerialQueue::run(const std::shared_ptr<Shared>& shared)
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
            if (shared->tasks.empty()) {
                return; // stopping and drained
            }
            task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
        }
        task();
    }
}

} // namespace halvora::platform
