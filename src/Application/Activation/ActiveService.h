#pragma once
// The application's two small helpers around the system services: whether the content filter is
// enabled (the start-up routing asks), and registering the application as a login item (each main
// screen does). An ActiveService lives for one check; its owner keeps it until the answer. (The
// activation steps the activation and warning pages run are ServiceActivation.)
// m_mutex guards m_extensionFilter: the check starts on the caller's queue and ends on the filter
// manager's.

#include "NetworkFilter/App/ExtensionFilter.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/LoginItems/LoginItems.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace halvora::app {

class ActiveService final : public std::enable_shared_from_this<ActiveService> {
public:
    // Makes the filter object of one check; standard: the system's (see activationEnvironment()).
    using FilterEnvironment = std::function<ExtensionFilter::Environment()>;

    static std::shared_ptr<ActiveService> create();
    static std::shared_ptr<ActiveService> create(FilterEnvironment environment);

    // Answers true when the content filter is on: its configuration is enabled and the filter
    // extension runs and filters (on Linux: the daemon's unit is active and its status says the
    // filter is on). False when the configuration cannot be loaded (never saved, unreadable), is not
    // enabled, the extension does not run or says its filter is off (another program removed its
    // rules, and they could not be put back), or the service is gone before the answer. The
    // completion runs on the queue where the filter configuration's load answers (the running check
    // blocks that queue, never the main one).
    void checkServiceEnabled(std::function<void(bool)> completion);

    // Registers the running program as the user's login item; a failure is logged only.
    static void installRunAtStartup();
    static void installRunAtStartup(const platform::LoginItems& loginItems, const platform::Bundle& application,
        const std::filesystem::path& program);

    // The filter object of the check in progress, if any.
    std::shared_ptr<ExtensionFilter> extensionFilter() const;

private:
    struct Passkey { };

public:
    ActiveService(Passkey, FilterEnvironment environment);

private:
    const FilterEnvironment m_environment;
    mutable std::mutex m_mutex;
    std::shared_ptr<ExtensionFilter> m_extensionFilter;
};

// The system's filter environment with the application's main queue for request callbacks.
ExtensionFilter::Environment activationEnvironment();

} // namespace halvora::app
