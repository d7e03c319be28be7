#pragma once
// A serial queue: tasks run one at a time, in the order they were submitted, on the queue's own
// thread. Any thread may submit. Tasks submitted after destruction has begun are dropped; the
// destructor runs the tasks already queued, then joins. A task may submit to its own queue, but
// must not call sync() on it (that would wait for itself).

#include "Platform/Dispatch/Executor.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace halvora::platform {

class SerialQueue {
public:
    using Task = platform::Task;

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    // Queues the task and returns at once.
    void async(Task task);
    // Queues the task and waits until it has run.
    void sync(const Task& task);
    // An executor that queues onto this queue. It holds the queue's task list, not the queue: tasks
    // handed to it after the queue is gone are dropped.
    Executor executor() const;
    // True when called from a task of this queue.
    bool isCurrent() const;

private:
    struct State; // the task list, shared with the thread so a queue may be released from its own task

    const std::string m_label;
    std::shared_ptr<State> m_state;
    std::thread m_thread; // last: started once the fields above exist
};

} // namespace halvora::platform
