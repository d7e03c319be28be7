#pragma once
// A serial queue: tasks run one at a time, in the order they were submitted, on the queue's own
// thread. Any thread may submit. Tasks submitted after destruction has begun are dropped; the
// destructor runs the tasks already queued, then joins. A task may submit to its own queue, but
// must not call sync() on it (that would wait for itself). A task may also release the queue's
// last owner: the thread then finishes the queued tasks on its own and ends.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace halvora::platform {

class SerialQueue {
public:
    using Task = std::function<void()>;

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    // Queues the task and returns at once.
    void async(Task task);
    // Queues the task and waits until it has run.
    void sync(const Task& task);
    // True when called from a task of this queue.
    bool isCurrent() const;

private:
    // What the thread works on. Shared with the thread, so that a queue released from one of its
    // own tasks leaves the thread something valid to finish with.
    struct Shared {
        std::mutex mutex; // guards tasks and stopping
        std::condition_variable wake;
        std::deque<Task> tasks;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<Shared>& shared);

    const std::string m_label;
    const std::shared_ptr<Shared> m_shared;
    std::thread m_thread; // last: started once the fields above exist
};

} // namespace halvora::platform
