#pragma once
// What the activation tests put behind a filter object: a system-extension manager that keeps its
// requests while the test plays the system's callbacks on the last one, and the real file filter
// manager on a record in a temp dir. Test thread only; callbacks go through the request's queue.

#include "NetworkFilter/App/ExtensionFilter.h"
#include "Platform/FilterManager/FileFilterManager.h"
#include "Platform/SystemExtensionManager/SystemExtensionRequest.h"
#include "Platform/SystemExtensionManager/SystemExtensionRequestDelegate.h"
#include "Support/EventLoop.h"
#include "Support/TempDir.h"

#include <chrono>
#include <memory>
#include <vector>

namespace halvora::test {

class ScriptedSystemExtensionManager final : public platform::SystemExtensionManager {
public:
    void submitRequest(std::shared_ptr<platform::SystemExtensionRequest> request) override
    {
        m_requests.push_back(std::move(request));
    }

    std::size_t count() const { return m_requests.size(); }

    template <class Callback> void play(Callback callback)
    {
        const auto request = m_requests.back();
        request->deliver([request, callback] {
            if (auto delegate = request->delegate()) {
                callback(*delegate, *request);
            }
        });
    }
    void needsApproval()
    {
        play([](platform::SystemExtensionRequestDelegate& d, const platform::SystemExtensionRequest& r) {
            d.requestNeedsUserApproval(r);
        });
    }
    void complete()
    {
        play([](platform::SystemExtensionRequestDelegate& d, const platform::SystemExtensionRequest& r) {
            d.requestDidFinishWithResult(r, platform::SystemExtensionRequestResult::completed);
        });
    }
    void fail(std::int64_t code, std::string text)
    {
        play([=](platform::SystemExtensionRequestDelegate& d, const platform::SystemExtensionRequest& r) {
            d.requestDidFailWithError(r, platform::Error { "halvora.platform.SystemExtensionErrorDomain", code, text });
        });
    }

private:
    std::vector<std::shared_ptr<platform::SystemExtensionRequest>> m_requests;
};

// A filter environment over the scripted manager and a record file in the given folder.
struct ActivationWorld {
    explicit ActivationWorld(const std::filesystem::path& folder)
        : recordPath(folder / "filter-configuration.json")
        , filterManager(
              std::make_shared<platform::FileFilterManager>(platform::FileFilterManager::Options { recordPath, {} }))
    {
    }

    ExtensionFilter::Environment environment(platform::Executor mainQueue) const
    {
        ExtensionFilter::Environment environment;
        environment.systemExtensionManager = systemExtensions;
        environment.filterManager = filterManager;
        environment.mainQueue = std::move(mainQueue);
        environment.extensionIdentifier = [] { return std::string("com.corvane.halvora-id.NetworkFilter"); };
        environment.machServiceName = [] { return std::string("TESTTEAM01.group.com.corvane.halvora-id"); };
        environment.extensionDisplayName = [] { return std::string("Halvora ID Network Filter"); };
        environment.mainBundle = [] { return platform::Bundle("/nonexistent"); };
        return environment;
    }

    std::filesystem::path recordPath;
    std::shared_ptr<ScriptedSystemExtensionManager> systemExtensions
        = std::make_shared<ScriptedSystemExtensionManager>();
    std::shared_ptr<platform::FileFilterManager> filterManager;
};

} // namespace halvora::test
