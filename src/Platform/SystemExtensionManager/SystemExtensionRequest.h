#pragma once
// One request to the system-extension manager: activate, deactivate or describe the extension
// with a bundle identifier. The delegate is held weakly and is set before the request is submitted;
// after that a request is immutable, so any thread may read it.

#include "Platform/Dispatch/Executor.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace halvora::platform {

class SystemExtensionRequestDelegate;

class SystemExtensionRequest {
public:
    enum class Kind { activation, deactivation, properties };
    // Where the delegate's callbacks run: a function that queues a task. Empty: on the manager's own
    // thread.

    static std::shared_ptr<SystemExtensionRequest> activationRequest(std::string identifier, Executor queue)
    {
        return std::make_shared<SystemExtensionRequest>(Kind::activation, std::move(identifier), std::move(queue));
    }
    static std::shared_ptr<SystemExtensionRequest> deactivationRequest(std::string identifier, Executor queue)
    {
        return std::make_shared<SystemExtensionRequest>(Kind::deactivation, std::move(identifier), std::move(queue));
    }
    static std::shared_ptr<SystemExtensionRequest> propertiesRequest(std::string identifier, Executor queue)
    {
        return std::make_shared<SystemExtensionRequest>(Kind::properties, std::move(identifier), std::move(queue));
    }

    SystemExtensionRequest(Kind kind, std::string identifier, Executor queue)
        : m_kind(kind)
        , m_identifier(std::move(identifier))
        , m_queue(std::move(queue))
    {
    }

    Kind kind() const { return m_kind; }
    const std::string& identifier() const { return m_identifier; }

    void setDelegate(std::weak_ptr<SystemExtensionRequestDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<SystemExtensionRequestDelegate> delegate() const { return m_delegate.lock(); }

    // Runs the task on the request's queue.
    void deliver(std::function<void()> task) const
    {
        if (m_queue) {
            m_queue(std::move(task));
        } else {
            task();
        }
    }

private:
    const Kind m_kind;
    const std::string m_identifier;
    const Executor m_queue;
    std::weak_ptr<SystemExtensionRequestDelegate> m_delegate;
};

} // namespace halvora::platform
