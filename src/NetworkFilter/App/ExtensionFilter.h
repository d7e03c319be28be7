#pragma once
// The application's manager of the network-filter system extension: asks the system to activate
// the extension the application carries, answers that request's callbacks, and loads, changes and
// saves the content-filter configuration. Conditions that need the user, and failures, go to the
// delegate; the end of an installation goes to the installation completion.
//
// Threads: the application calls it on its main queue; request callbacks and the change observer
// run on the environment's main queue; filter-manager completions run on the filter manager's queue
// and are passed on from there. m_mutex guards the fields; nothing is called out while it is held.
// A filter object is always held by a shared_ptr (create()): requests and the post-activation save
// hold it weakly.

#include "NetworkFilter/App/ExtensionFilterDelegate.h"
#include "NetworkFilter/App/SystemExtensionRequestType.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Error/Error.h"
#include "Platform/FilterManager/FilterManager.h"
#include "Platform/SystemExtensionManager/SystemExtensionManager.h"
#include "Platform/SystemExtensionManager/SystemExtensionRequest.h"
#include "Platform/SystemExtensionManager/SystemExtensionRequestDelegate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class ExtensionFilter final : public platform::SystemExtensionRequestDelegate,
                              public std::enable_shared_from_this<ExtensionFilter> {
public:
    using Completion = std::function<void(std::optional<platform::Error>)>;

    // What a filter object works with. standard() is the system's: the shared managers, the
    // application's own bundle and the extension it carries (GeneralAppInfo).
    struct Environment {
        std::shared_ptr<platform::SystemExtensionManager> systemExtensionManager;
        std::shared_ptr<platform::FilterManager> filterManager;
        // The application's main queue: request callbacks and the change observer run there. Empty:
        // where the platform delivers them.
        platform::Executor mainQueue;
        std::function<std::string()> extensionIdentifier;
        std::function<std::string()> machServiceName;
        std::function<std::string()> extensionDisplayName;
        std::function<platform::Bundle()> mainBundle;
        // Whether the extension runs and filters now; may block. Empty: taken as filtering. The
        // standard one asks the service manager whether the daemon's unit is active and its status
        // says the filter is on: on Linux a saved, enabled configuration does not mean that
        // anything filters (the daemon may not run, or another program may have removed its rules).
        std::function<bool()> isExtensionFiltering;

        // Its main queue is the one given to setStandardMainQueue() (the application installs its
        // event-loop adapter at start), else empty.
        static Environment standard();
        static void setStandardMainQueue(platform::Executor mainQueue);
    };

    // init(delegate:). The delegate is held strongly.
    static std::shared_ptr<ExtensionFilter> create(std::shared_ptr<ExtensionFilterDelegate> delegate);
    static std::shared_ptr<ExtensionFilter> create(
        std::shared_ptr<ExtensionFilterDelegate> delegate, Environment environment);

    ~ExtensionFilter() override;
    ExtensionFilter(const ExtensionFilter&) = delete;
    ExtensionFilter& operator=(const ExtensionFilter&) = delete;

    std::optional<std::string> extensionIdentifier() const;
    std::optional<std::string> proxyLocalizedDescription() const;
    std::optional<std::string> machServiceName() const;
    std::int64_t requestNeedsUserApprovalCount() const;
    std::optional<SystemExtensionRequestType> systemExtensionRequestType() const;
    std::shared_ptr<ExtensionFilterDelegate> delegate() const;
    void setDelegate(std::shared_ptr<ExtensionFilterDelegate> delegate);
    Completion installSystemExtensionCompletionHandler() const;
    void setInstallSystemExtensionCompletionHandler(Completion completion);
    std::optional<platform::FilterManager::ObserverToken> observer() const;

    void installSystemExtension(Completion completion);
    void uninstallSystemExtension();
    void systemExtensionProperties();
    bool isEnabled() const;
    // Whether the extension runs and filters now (see Environment::isExtensionFiltering); may block.
    bool isExtensionFiltering() const;
    void setup(Completion completion);
    void enableFilter(Completion completion);
    void disableFilter(Completion completion);
    void updateFilterManager(std::function<void()> change, Completion completion);

    // The request's callbacks.
    platform::SystemExtensionReplacementAction actionForReplacingExtension(
        const platform::SystemExtensionRequest& request, const platform::SystemExtensionProperties& existing,
        const platform::SystemExtensionProperties& replacement) override;
    void requestNeedsUserApproval(const platform::SystemExtensionRequest& request) override;
    void requestDidFinishWithResult(
        const platform::SystemExtensionRequest& request, platform::SystemExtensionRequestResult result) override;
    void requestDidFailWithError(
        const platform::SystemExtensionRequest& request, const platform::Error& error) override;
    void requestFoundProperties(const platform::SystemExtensionRequest& request,
        const std::vector<platform::SystemExtensionProperties>& properties) override;

private:
    struct Passkey { };

public:
    ExtensionFilter(Passkey, std::shared_ptr<ExtensionFilterDelegate> delegate, Environment environment);

private:
    void submit(std::shared_ptr<platform::SystemExtensionRequest> request);
    // After an activation: enable and save the configuration, then finish the installation.
    void startExtension(std::string_view functionName);
    void reportToDelegate(ExtensionFilterErrorType type);

    const Environment m_environment;
    mutable std::mutex m_mutex; // guards the fields below
    std::optional<std::string> m_extensionIdentifier;
    std::optional<std::string> m_proxyLocalizedDescription;
    std::optional<std::string> m_machServiceName;
    std::int64_t m_requestNeedsUserApprovalCount = 1;
    std::optional<SystemExtensionRequestType> m_systemExtensionRequestType;
    std::shared_ptr<ExtensionFilterDelegate> m_delegate;
    Completion m_installSystemExtensionCompletionHandler;
    std::optional<platform::FilterManager::ObserverToken> m_observer;
};

} // namespace halvora
