#pragma once
// The filter manager: the content-filter configuration as last loaded or changed, loaded from and
// saved to where the system keeps it, and observers of its changes. The configuration fields are
// under the manager's lock (any thread); load and save completions run on the queue the
// implementation answers on; observers run on the queue they were added with.

#include "Platform/Dispatch/Executor.h"
#include "Platform/Error/Error.h"
#include "Platform/FilterConfiguration/FilterConfiguration.h"
#include "Platform/FilterConfiguration/FilterProviderConfiguration.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace halvora::platform {

class FilterManager {
public:
    using Completion = std::function<void(std::optional<Error>)>;
    // Where an observer runs: a function that queues a task. Empty: on the thread that posts.
    using ObserverToken = std::uint64_t; // never 0

    virtual ~FilterManager() = default;

    virtual void loadFromPreferences(Completion completion) = 0;
    virtual void saveToPreferences(Completion completion) = 0;

    bool isEnabled() const;
    void setEnabled(bool enabled);
    std::optional<FilterProviderConfiguration> providerConfiguration() const;
    void setProviderConfiguration(std::optional<FilterProviderConfiguration> configuration);
    std::optional<std::string> localizedDescription() const;
    void setLocalizedDescription(std::optional<std::string> description);
    FilterConfiguration configuration() const;

    // Called after each change of the saved configuration.
    virtual ObserverToken addConfigurationObserver(Executor queue, std::function<void()> handler);
    virtual void removeConfigurationObserver(ObserverToken token);

    // The process's manager: the record file at FilterConfiguration::storedPath(); a saved change
    // fails when the daemon does not take it up (FileFilterManager::awaitDaemon).
    static std::shared_ptr<FilterManager> shared();
    // Whether the daemon that takes the shared manager's record up filters now, asked of systemd on
    // the system bus (FileFilterManager::daemonFilters). Blocks the calling thread.
    static bool sharedDaemonFilters();

protected:
    void replaceConfiguration(FilterConfiguration configuration);
    void postConfigurationChange();

private:
    struct Observer {
        Executor queue;
        std::function<void()> handler;
    };

    mutable std::mutex m_mutex; // guards the fields below
    FilterConfiguration m_configuration;
    std::map<ObserverToken, Observer> m_observers;
    ObserverToken m_nextToken = 1;
};

} // namespace halvora::platform
