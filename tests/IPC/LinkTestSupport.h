#pragma once
// Helpers of the link tests: an application object that records the prompts it gets, and waiting
// for a completion with a time limit. Thread-safe: prompts and completions arrive on connection
// queues.

#include "NetworkFilter/Shared/AppCommunication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

namespace halvora::test {

class RecordingApp final : public AppCommunication {
public:
    void promptUser(const FlowDictionary& aboutFlow, std::function<void(bool)> responseHandler) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_prompts.push_back(aboutFlow);
        }
        m_changed.notify_all();
        responseHandler(true);
    }

    std::vector<FlowDictionary> prompts() const
    {
        std::lock_guard lock(m_mutex);
        return m_prompts;
    }

    // Waits until count prompts have arrived; false on time-out.
    bool waitForPrompts(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_prompts.size() >= count; });
    }

private:
    mutable std::mutex m_mutex; // guards m_prompts
    std::condition_variable m_changed;
    std::vector<FlowDictionary> m_prompts;
};

// A completion that hands its value to a future, and the wait for it. A completion that never comes
// fails the test after the limit instead of hanging it.
template <class T> class Completion {
public:
    std::function<void(T)> handler()
    {
        return [promise = m_promise](T value) { promise->set_value(std::move(value)); };
    }
    T get(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        if (m_future.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "completion not called in time";
            std::abort();
        }
        return m_future.get();
    }
    bool arrivesWithin(std::chrono::milliseconds limit)
    {
        return m_future.wait_for(limit) == std::future_status::ready;
    }

private:
    std::shared_ptr<std::promise<T>> m_promise = std::make_shared<std::promise<T>>();
    std::future<T> m_future = m_promise->get_future();
};

} // namespace halvora::test
