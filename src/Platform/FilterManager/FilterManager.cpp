#include "Platform/FilterManager/FilterManager.h"

#include "Platform/FilterManager/FileFilterManager.h"
#include "Platform/Systemd/SystemdManagerClient.h"

#include <chrono>
#include <vector>

namespace halvora::platform {
namespace {

constexpr const char* kDaemonUnit = "halvora-networkfilter.service";

// Restarts the daemon's unit when it runs, so that it reads the new record; a stopped daemon reads
// it when it starts. polkit may ask the user.
std::optional<std::string> restartRunningDaemon()
{
    auto client = SystemdManagerClient::connect("");
    if (!client.ok()) {
        return "Cannot reach the service manager to restart " + std::string(kDaemonUnit) + ": " + client.failure().text();
    }
    if (auto failure = client.value().subscribe()) {
        return "Cannot reach the service manager to restart " + std::string(kDaemonUnit) + ": " + failure->text();
    }
    client.value().allowInteractiveAuthorization(true);
    const auto job = client.value().tryRestartUnit(kDaemonUnit);
    if (!job.ok()) {
        return "Cannot restart " + std::string(kDaemonUnit) + ": " + job.failure().text();
    }
    const auto result = client.value().waitForJob(job.value(), std::chrono::seconds(90));
    if (!result.ok() || result.value() != "done") {
        return "Restarting " + std::string(kDaemonUnit) + " ended with " + (result.ok() ? result.value() : result.failure().text());
    }
    return std::nullopt;
}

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

FilterManager::ObserverToken FilterManager::addConfigurationObserver(Queue queue, std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    const ObserverToken token = m_nextToken++;
    m_observers.emplace(token, Observer{std::move(queue), std::move(handler)});
    return token;
}

void FilterManager::removeConfigurationObserver(ObserverToken token)
{
    std::lock_guard lock(m_mutex);
    m_observers.erase(token);
}

void FilterManager::postConfigurationChange()
{
    std::vector<Observer> observers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [token, observer] : m_observers) {
            observers.push_back(observer);
        }
    }
    for (auto& observer : observers) {
        if (observer.queue) {
            observer.queue(observer.handler);
        } else {
            observer.handler();
        }
    }
}

std::shared_ptr<FilterManager> FilterManager::shared()
{
    static const auto manager = std::make_shared<FileFilterManager>(
        FileFilterManager::Options{FilterConfiguration::storedPath(), &restartRunningDaemon});
    return manager;
}

} // namespace halvora::platform
