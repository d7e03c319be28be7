/*
 * Implements ActiveService. Each enabled check builds a fresh filter object from the environment
 * function and publishes it under m_mutex, so extensionFilter() can see it. When setup answers,
 * the check clears it, but only if no later check has replaced it. Login-item registration
 * resolves the running program's path and registers it under the bundle identifier, leaving any
 * existing entry as it is.
 */
#include "Application/Activation/ActiveService.h"

#include "Application/Qt/MainQueue.h"
#include "NetworkFilter/Shared/CVLog.h"

namespace halvora::app {

// Starts from the standard environment and replaces only its main queue, so request callbacks are
// delivered through mainQueue().
ExtensionFilter::Environment activationEnvironment()
{
    auto environment = ExtensionFilter::Environment::standard();
    environment.mainQueue = mainQueue();
    return environment;
}

std::shared_ptr<ActiveService> ActiveService::create()
{
    // Passes the function itself rather than its result, so every check calls it anew and gets its
    // own environment.
    return create(&activationEnvironment);
}

std::shared_ptr<ActiveService> ActiveService::create(FilterEnvironment environment)
{
    return std::make_shared<ActiveService>(Passkey {}, std::move(environment));
}

ActiveService::ActiveService(Passkey, FilterEnvironment environment)
    : m_environment(std::move(environment))
{
}

std::shared_ptr<ExtensionFilter> ActiveService::extensionFilter() const
{
    std::lock_guard lock(m_mutex);
    return m_extensionFilter;
}

void ActiveService::checkServiceEnabled(std::function<void(bool)> completion)
{
    // A new filter object for each call, with no delegate. A second call before the first answers
    // replaces m_extensionFilter; the comparison in the answer keeps that newer object in place.
    auto filter = ExtensionFilter::create(nullptr, m_environment());
    {
        std::lock_guard lock(m_mutex);
        m_extensionFilter = filter;
    }
    // The service keeps the filter object until the answer; the completion holds both weakly.
    filter->setup([weakService = weak_from_this(), weakFilter = std::weak_ptr(filter),
                      completion = std::move(completion)](std::optional<platform::Error> error) {
        const auto service = weakService.lock();
        const auto checked = weakFilter.lock();
        // False unless setup reported no error and both the service and the filter are still
        // alive; a service released before the answer yields false.
        bool enabled = !error && service && checked && checked->isEnabled();
        if (enabled && !checked->isExtensionFiltering()) {
            CVLog("The filter configuration is enabled, but the network filter does not run or its filter is off",
                __FILE__, "checkServiceEnabled(_:)");
            enabled = false;
        }
        if (service) {
            std::lock_guard lock(service->m_mutex);
            // Clears only this check's own filter, so an answer from an older check cannot drop
            // the object of a newer one still under way.
            if (service->m_extensionFilter == checked) {
                service->m_extensionFilter.reset();
            }
        }
        if (completion) {
            completion(enabled);
        }
    });
}

void ActiveService::installRunAtStartup()
{
    std::error_code error;
    // On failure the error code is set and the path comes back empty; the error is not inspected,
    // and the path is passed on as it is.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    installRunAtStartup(platform::LoginItems::forCurrentUser(), platform::Bundle::main(), program);
}

void ActiveService::installRunAtStartup(
    const platform::LoginItems& loginItems, const platform::Bundle& application, const std::filesystem::path& program)
{
    const auto identifier = application.bundleIdentifier().value_or("");
    // An entry that is there stays as it is: the user may have turned it off in the desktop's
    // settings, and registering again must not turn it back on.
    if (loginItems.status(identifier) != platform::LoginItemStatus::notRegistered) {
        return;
    }
    // Without a display name, the identifier doubles as the entry's name.
    const auto name = application.infoDictionary().string("CFBundleDisplayName").value_or(identifier);
    const auto registered = loginItems.registerItem(identifier, program, name);
    if (!registered) {
        CVLog("SMAppService registration failed: " + registered.error(), __FILE__, "installRunAtStartup()");
    }
}

} // namespace halvora::app
