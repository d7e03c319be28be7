/*
 * Keeps the configuration and the observer list behind one mutex, with each accessor locking only
 * for its own read or write. Also builds the process-wide manager over the stored record file.
 * Observers are keyed by increasing tokens and are run by postConfigurationChange.
 */
#include "Platform/FilterManager/FilterManager.h"

#include "Platform/FilterManager/FileFilterManager.h"

#include <vector>

namespace halvora::platform {
namespace {

constexpr const char* kDaemonUnit = "halvora-networkfilter.service";

} // namespace

bool FilterManager::isEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration.enabled;
}

void FilterManager::setEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_configuration.enabled = enabled;
}

std::optional<FilterProviderConfiguration> FilterManager::providerConfiguration() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration.providerConfiguration;
}

void FilterManager::setProviderConfiguration(std::optional<FilterProviderConfiguration> configuration)
{
    std::lock_guard lock(m_mutex);
    m_configuration.providerConfiguration = std::move(configuration);
}

std::optional<std::string> FilterManager::localizedDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration.localizedDescription;
}

void FilterManager::setLocalizedDescription(std::optional<std::string> description)
{
    std::lock_guard lock(m_mutex);
    m_configuration.localizedDescription = std::move(description);
}

FilterConfiguration FilterManager::configuration() const
{
    std::lock_guard lock(m_mutex);
    return m_configuration;
}

void FilterManager::replaceConfiguration(FilterConfiguration configuration)
{
    std::lock_guard lock(m_mutex);
    m_configuration = std::move(configuration);
}

FilterManager::ObserverToken FilterManager::addConfigurationObserver(Executor queue, std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    // Tokens start at 1 and only grow, so 0 is never used and a removed token is not handed out
    // again.
    const ObserverToken token = m_nextToken++;
    m_observers.emplace(token, Observer { std::move(queue), std::move(handler) });
    return token;
}

void FilterManager::removeConfigurationObserver(ObserverToken token)
{
    std::lock_guard lock(m_mutex);
    m_observers.erase(token);
}

void FilterManager::postConfigurationChange()
{
    // Observers are copied under the lock and run after it is released, so a handler can call back
    // into the manager, even to remove itself, without deadlocking.
    std::vector<Observer> observers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [token, observer] : m_observers) {
            observers.push_back(observer);
        }
    }
    for (auto& observer : observers) {
        // An empty executor runs the handler on the posting thread, which for a save is the
        // manager's queue.
        if (observer.queue) {
            observer.queue(observer.handler);
        } else {
            observer.handler();
        }
    }
}

std::shared_ptr<FilterManager> FilterManager::shared()
{
    // The function-local static is built once, thread-safely, on the first call. Its after-change
    // step asks on the system bus (empty address) with awaitDaemon's default 20-second limit.
    static const auto manager
        = std::make_shared<FileFilterManager>(FileFilterManager::Options { FilterConfiguration::storedPath(),
            [](const FilterConfiguration& saved) { return FileFilterManager::awaitDaemon(kDaemonUnit, "", saved); } });
    return manager;
}

bool FilterManager::sharedDaemonFilters()
{
    return FileFilterManager::daemonFilters(kDaemonUnit, "");
}

} // namespace halvora::platform
