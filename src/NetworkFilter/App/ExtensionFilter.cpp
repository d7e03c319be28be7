/*
 * Drives the application's side of the system-extension content filter. It submits activation,
 * deactivation and properties requests, receives their outcome as the requests' delegate, and
 * after a finished activation switches the filter configuration on through the filter manager.
 * Dependencies come in an Environment; its standard form uses the shared managers, the
 * GeneralAppInfo identifiers and a main queue set once beforehand. One mutex guards the mutable
 * state, and callbacks hold the object through shared_from_this or weak_from_this, so it must be
 * made with create. setup loads the preferences and registers an observer whose token the
 * destructor removes.
 */
#include "NetworkFilter/App/ExtensionFilter.h"

#include "NetworkFilter/App/GeneralAppInfo.h"
#include "NetworkFilter/Shared/CVLog.h"

namespace halvora {
namespace {

using platform::Error;
using platform::FilterManager;
using platform::SystemExtensionRequest;

// Any other raw value is logged as its number rather than dropped.
std::string resultText(platform::SystemExtensionRequestResult result)
{
    switch (result) {
    case platform::SystemExtensionRequestResult::completed:
        return "completed";
    case platform::SystemExtensionRequestResult::willCompleteAfterReboot:
        return "willCompleteAfterReboot";
    }
    return "unknown result " + std::to_string(static_cast<std::int64_t>(result));
}

// The enabling step: socket flows filtered, packets not; described by the application's name when
// it has one; switched on.
void enableConfiguration(FilterManager& manager, const platform::Bundle& application)
{
    // Only socket flows go to the provider; packet filtering stays off.
    platform::FilterProviderConfiguration provider;
    provider.filterSockets = true;
    provider.filterPackets = false;
    manager.setProviderConfiguration(provider);
    // Without a CFBundleName the description is left as the manager had it, and nothing is logged.
    if (auto name = application.infoDictionary().string("CFBundleName")) {
        const std::string description = *name + " Network Filter";
        manager.setLocalizedDescription(description);
        CVLog(description, __FILE__, "enableFilter(_:)");
    }
    manager.setEnabled(true);
}

std::mutex& standardMainQueueMutex()
{
    // Function-local statics, so the mutex and the slot exist at first use whatever the static
    // initialization order.
    static std::mutex mutex;
    return mutex;
}

// Set once at start, before the first filter object; guarded all the same.
platform::Executor& standardMainQueueSlot()
{
    static platform::Executor queue;
    return queue;
}

} // namespace

void ExtensionFilter::Environment::setStandardMainQueue(platform::Executor mainQueue)
{
    std::lock_guard lock(standardMainQueueMutex());
    standardMainQueueSlot() = std::move(mainQueue);
}

ExtensionFilter::Environment ExtensionFilter::Environment::standard()
{
    Environment environment;
    {
        std::lock_guard lock(standardMainQueueMutex());
        // Copied under the lock: a later setStandardMainQueue does not reach an environment made
        // before it.
        environment.mainQueue = standardMainQueueSlot();
    }
    environment.systemExtensionManager = platform::SystemExtensionManager::shared();
    environment.filterManager = platform::FilterManager::shared();
    // Kept as functions, so the identifiers are read when each filter object is constructed, not
    // here.
    environment.extensionIdentifier = [] { return GeneralAppInfo::extensionIdentifier(); };
    environment.machServiceName = [] { return GeneralAppInfo::machServiceName(); };
    environment.extensionDisplayName = [] { return GeneralAppInfo::extensionDisplayName(); };
    environment.mainBundle = &platform::Bundle::main;
    // Other environments may leave this empty; isExtensionFiltering() then answers true.
    environment.isExtensionFiltering = &platform::FilterManager::sharedDaemonFilters;
    return environment;
}

std::shared_ptr<ExtensionFilter> ExtensionFilter::create(std::shared_ptr<ExtensionFilterDelegate> delegate)
{
    return create(std::move(delegate), Environment::standard());
}

std::shared_ptr<ExtensionFilter> ExtensionFilter::create(
    std::shared_ptr<ExtensionFilterDelegate> delegate, Environment environment)
{
    // The Passkey limits construction to create, which always yields a shared_ptr, as
    // shared_from_this and weak_from_this need.
    return std::make_shared<ExtensionFilter>(Passkey {}, std::move(delegate), std::move(environment));
}

ExtensionFilter::ExtensionFilter(Passkey, std::shared_ptr<ExtensionFilterDelegate> delegate, Environment environment)
    : m_environment(std::move(environment))
    , m_delegate(std::move(delegate))
{
    // Each reading locates the extension bundle anew; a missing one stops the process there.
    m_extensionIdentifier = m_environment.extensionIdentifier();
    m_machServiceName = m_environment.machServiceName();
    m_proxyLocalizedDescription = m_environment.extensionDisplayName();
    CVLog(LogFormat("INITIALIZED %@ % @ %@"), __FILE__, "init(delegate:)", *m_proxyLocalizedDescription,
        *m_extensionIdentifier, *m_machServiceName);
}

ExtensionFilter::~ExtensionFilter()
{
    // Only a successful setup leaves a token; without one there is nothing to unregister.
    if (m_observer) {
        m_environment.filterManager->removeConfigurationObserver(*m_observer);
    }
}

std::optional<std::string> ExtensionFilter::extensionIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_extensionIdentifier;
}

std::optional<std::string> ExtensionFilter::proxyLocalizedDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_proxyLocalizedDescription;
}

std::optional<std::string> ExtensionFilter::machServiceName() const
{
    std::lock_guard lock(m_mutex);
    return m_machServiceName;
}

std::int64_t ExtensionFilter::requestNeedsUserApprovalCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requestNeedsUserApprovalCount;
}

std::optional<SystemExtensionRequestType> ExtensionFilter::systemExtensionRequestType() const
{
    std::lock_guard lock(m_mutex);
    return m_systemExtensionRequestType;
}

std::shared_ptr<ExtensionFilterDelegate> ExtensionFilter::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void ExtensionFilter::setDelegate(std::shared_ptr<ExtensionFilterDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

ExtensionFilter::Completion ExtensionFilter::installSystemExtensionCompletionHandler() const
{
    std::lock_guard lock(m_mutex);
    return m_installSystemExtensionCompletionHandler;
}

void ExtensionFilter::setInstallSystemExtensionCompletionHandler(Completion completion)
{
    std::lock_guard lock(m_mutex);
    m_installSystemExtensionCompletionHandler = std::move(completion);
}

std::optional<FilterManager::ObserverToken> ExtensionFilter::observer() const
{
    std::lock_guard lock(m_mutex);
    return m_observer;
}

void ExtensionFilter::submit(std::shared_ptr<SystemExtensionRequest> request)
{
    // The request holds the filter only weakly; its outcome arrives in the delegate methods below.
    request->setDelegate(weak_from_this());
    m_environment.systemExtensionManager->submitRequest(std::move(request));
}

void ExtensionFilter::installSystemExtension(Completion completion)
{
    // Stored before the request goes out, because the outcome calls it either from
    // startExtension's save or on a failure.
    setInstallSystemExtensionCompletionHandler(std::move(completion));
    CVLog("INSTALL ExtensionFilter", __FILE__, "installSystemExtension(_:)");
    {
        std::lock_guard lock(m_mutex);
        // On completion, this type decides whether to enable the filter. It is cleared when the
        // request completes or fails, but stays set on willCompleteAfterReboot.
        m_systemExtensionRequestType = SystemExtensionRequestType::activation;
    }
    submit(SystemExtensionRequest::activationRequest(extensionIdentifier().value_or(""), m_environment.mainQueue));
}

void ExtensionFilter::uninstallSystemExtension()
{
    {
        std::lock_guard lock(m_mutex);
        m_systemExtensionRequestType = SystemExtensionRequestType::deactivation;
    }
    submit(SystemExtensionRequest::deactivationRequest(extensionIdentifier().value_or(""), m_environment.mainQueue));
}

void ExtensionFilter::systemExtensionProperties()
{
    // No request type is set, so a completed properties request starts nothing; its findings are
    // logged by requestFoundProperties.
    submit(SystemExtensionRequest::propertiesRequest(extensionIdentifier().value_or(""), m_environment.mainQueue));
}

bool ExtensionFilter::isEnabled() const
{
    return m_environment.filterManager->isEnabled();
}

bool ExtensionFilter::isExtensionFiltering() const
{
    return !m_environment.isExtensionFiltering || m_environment.isExtensionFiltering();
}

void ExtensionFilter::setup(Completion completion)
{
    auto manager = m_environment.filterManager;
    // self keeps the filter alive until loading ends, so the token is stored even if the caller
    // has let go.
    manager->loadFromPreferences(
        [self = shared_from_this(), manager, completion = std::move(completion)](std::optional<Error> error) {
            if (error) {
                CVLog("Failed to load the filter configuration: " + error->localizedDescription, __FILE__, "setup(_:)");
                // The completion is optional in both outcomes; an empty one is skipped.
                if (completion) {
                    completion(error);
                }
                return;
            }
            // Nothing to do on a change: isEnabled() reads the manager when asked.
            const auto token = manager->addConfigurationObserver(self->m_environment.mainQueue, [] {});
            {
                std::lock_guard lock(self->m_mutex);
                self->m_observer = token;
            }
            if (completion) {
                completion(std::nullopt);
            }
        });
}

void ExtensionFilter::enableFilter(Completion completion)
{
    // The step holds the manager and the application's bundle lookup, never the filter object.
    updateFilterManager([manager = m_environment.filterManager,
                            mainBundle = m_environment.mainBundle] { enableConfiguration(*manager, mainBundle()); },
        std::move(completion));
}

void ExtensionFilter::disableFilter(Completion completion)
{
    updateFilterManager([manager = m_environment.filterManager] { manager->setEnabled(false); }, std::move(completion));
}

void ExtensionFilter::updateFilterManager(std::function<void()> change, Completion completion)
{
    auto manager = m_environment.filterManager;
    // Loads first so the change is made to the current saved configuration, then saves. A load
    // error skips both the change and the save and goes straight to the completion.
    manager->loadFromPreferences(
        [manager, change = std::move(change), completion = std::move(completion)](std::optional<Error> loadError) {
            if (loadError) {
                CVLog("Filter Manager: load error " + loadError->description(), __FILE__,
                    "updateFilterManager(_:completion:)");
                if (completion) {
                    completion(loadError);
                }
                return;
            }
            change();
            manager->saveToPreferences([completion](std::optional<Error> saveError) {
                if (saveError) {
                    CVLog("Filter Manager: save error " + saveError->description(), __FILE__,
                        "updateFilterManager(_:completion:)");
                } else {
                    CVLog("Filter Manager: saved", __FILE__, "updateFilterManager(_:completion:)");
                }
                if (completion) {
                    // The completion receives the save's result: nullopt on success, otherwise the
                    // save error.
                    completion(saveError);
                }
            });
        });
}

void ExtensionFilter::reportToDelegate(ExtensionFilterErrorType type)
{
    if (auto receiver = delegate()) {
        receiver->extensionError(type);
    }
}

void ExtensionFilter::startExtension(std::string_view functionName)
{
    CVLog("Filter Manager: start extension", __FILE__, functionName);
    // Held weakly: if the filter is released before the save finishes, nothing is reported.
    enableFilter([weakSelf = weak_from_this()](std::optional<Error> error) {
        const auto self = weakSelf.lock();
        if (!self) {
            return; // released while saving: nobody left to tell
        }
        // A failed save goes to the delegate and also to the install completion, which is called
        // on success too.
        if (error) {
            self->reportToDelegate(ExtensionFilterErrorType::configurationDidFail);
        }
        if (auto completion = self->installSystemExtensionCompletionHandler()) {
            completion(error);
        }
    });
}

void ExtensionFilter::requestDidFinishWithResult(
    const SystemExtensionRequest& /*request*/, platform::SystemExtensionRequestResult result)
{
    constexpr std::string_view function = "request(_:didFinishWithResult:)";
    CVLog("Filter Manager: didFinishWithResult " + resultText(result), __FILE__, function);
    switch (result) {
    case platform::SystemExtensionRequestResult::completed: {
        // Only an activation enables the filter; a completed deactivation or properties request
        // just clears the type.
        if (systemExtensionRequestType() == SystemExtensionRequestType::activation) {
            startExtension(function);
        }
        // Cleared after the save has begun; the save's completion never reads the type.
        std::lock_guard lock(m_mutex);
        m_systemExtensionRequestType.reset();
        break;
    }
    case platform::SystemExtensionRequestResult::willCompleteAfterReboot:
        // The request stays in progress; the installation is not finished yet.
        reportToDelegate(ExtensionFilterErrorType::rebootRequired);
        break;
    }
}

void ExtensionFilter::requestDidFailWithError(const SystemExtensionRequest& /*request*/, const Error& error)
{
    constexpr std::string_view function = "request(_:didFailWithError:)";
    CVLog("Filter Manager: System extension request failed: " + error.localizedDescription, __FILE__, function);
    // Code 3, whatever its domain, means the activation went through all the same.
    if (error.code == 3) {
        if (systemExtensionRequestType() == SystemExtensionRequestType::activation) {
            startExtension(function);
        }
    } else {
        // Any other error reaches both the delegate and the stored install completion, if there is
        // one.
        reportToDelegate(ExtensionFilterErrorType::requestDidFail);
        if (auto completion = installSystemExtensionCompletionHandler()) {
            completion(error);
        }
    }
    // Cleared in both branches, so a later request starts from no type.
    std::lock_guard lock(m_mutex);
    m_systemExtensionRequestType.reset();
}

void ExtensionFilter::requestNeedsUserApproval(const SystemExtensionRequest& request)
{
    CVLog("Filter Manager: Extension " + request.identifier() + " requires user approval ", __FILE__,
        "requestNeedsUserApproval(_:)");
    bool report = false;
    {
        std::lock_guard lock(m_mutex);
        // A count below 1 reports to the delegate; a positive count is used up one per request
        // instead. For example, with a count of 2 the next two approvals are silent and the third
        // is reported.
        if (m_requestNeedsUserApprovalCount < 1) {
            report = true;
        } else {
            --m_requestNeedsUserApprovalCount;
        }
    }
    if (report) {
        reportToDelegate(ExtensionFilterErrorType::requestNeedsUserApproval);
    }
}

platform::SystemExtensionReplacementAction ExtensionFilter::actionForReplacingExtension(
    const SystemExtensionRequest& request, const platform::SystemExtensionProperties& existing,
    const platform::SystemExtensionProperties& replacement)
{
    CVLog("Filter Manager: Replacing extension " + request.identifier() + " version " + existing.bundleShortVersion
            + " " + existing.bundleVersion + " with version " + replacement.bundleShortVersion + " "
            + replacement.bundleVersion + "\n",
        __FILE__, "request(_:actionForReplacingExtension:withExtension:)");
    // The installed version is always replaced, whether the new one is newer or older; the
    // versions are only logged.
    return platform::SystemExtensionReplacementAction::replace;
}

void ExtensionFilter::requestFoundProperties(
    const SystemExtensionRequest& /*request*/, const std::vector<platform::SystemExtensionProperties>& properties)
{
    std::string text = "[";
    for (const auto& entry : properties) {
        // A separator goes only before entries after the first: two entries give "[a, b]", none
        // gives "[]".
        text += (text.size() > 1 ? ", " : "") + entry.description();
    }
    text += "]";
    CVLog(LogFormat("%@"), __FILE__, "request(_:foundProperties:)", text);
}

} // namespace halvora
