#include "Extension/ExtensionEntry.h"

#include "NetworkFilter/Daemon/GeneralExtensionInfo.h"
#include "NetworkFilter/Shared/CVLog.h"
#include "NetworkFilter/Shared/IPCSocketPath.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/FilterConfiguration/FilterConfiguration.h"
#include "Platform/ServiceNotify/ServiceNotify.h"

#include <csignal>
#include <cstdlib>

namespace halvora {
namespace {
constexpr std::string_view kStart = "start()";
constexpr std::string_view kStop = "stop()";
} // namespace

ExtensionEntry::ExtensionEntry(Options options)
    : m_options(std::move(options))
{
}

ExtensionEntry::~ExtensionEntry()
{
    stop();
}

void ExtensionEntry::start()
{
    if (m_provider) {
        return;
    }
    const auto bundle = platform::Bundle::main();
    const std::string serviceName = GeneralExtensionInfo::machServiceName(); // stops the process when missing
    CVLog(LogFormat("Network filter %@ starting, service %@"), __FILE__, kStart,
        bundle.bundleIdentifier().value_or("(no identifier)"), serviceName);

    m_provider = std::make_unique<FilterDataProvider>();
    NetworkFilter& filter = m_provider->networkFilter();
    const auto socketPath = IPCSocketPath::forService(serviceName).string();
    if (!filter.ipcConnection()->isListening()) {
        // Without the link the application can neither change the settings nor show a block: no
        // rule is installed, and run() ends the process with a failure for the service manager.
        CVLog("Not listening: the link cannot be served on " + socketPath, __FILE__, kStart);
        return;
    }
    CVLog("Listening on " + socketPath, __FILE__, kStart);
    if (m_options.prepareOwnSocket) {
        filter.classifier().setSocketPreparer(m_options.prepareOwnSocket);
    }

    startFiltering(kStart);
}

void ExtensionEntry::startFiltering(std::string_view function)
{
    if (m_options.isFilterEnabled && !m_options.isFilterEnabled()) {
        CVLog("Filter configuration is not enabled: no filter rule is installed", __FILE__, function);
        return;
    }
    if (!m_options.makeFlowSource) {
        CVLog("No flow source: no filter rule is installed", __FILE__, function);
        return;
    }
    if (!m_flowSource) {
        m_flowSource = m_options.makeFlowSource(*m_provider);
    }
    m_provider->attach(*m_flowSource);
    m_provider->startFilter([this, function](std::optional<std::string> error) {
        m_filtering = !error;
        if (!error) {
            CVLog("Filter started", __FILE__, function);
        }
    });
}

void ExtensionEntry::reload()
{
    constexpr std::string_view kReload = "reload()";
    if (!servesLink()) {
        return;
    }
    const bool enabled = !m_options.isFilterEnabled || m_options.isFilterEnabled();
    if (enabled && m_filtering) {
        CVLog("Filter configuration reread: the filter stays on", __FILE__, kReload);
        return;
    }
    if (enabled) {
        startFiltering(kReload);
        return;
    }
    if (m_flowSource) {
        m_provider->stopFilter(platform::FilterProvider::StopReason::ConfigurationDisabled, [] {});
        m_flowSource.reset(); // takes the rule down
        m_filtering = false;
        CVLog("Filter configuration is not enabled: the filter rule is taken down", __FILE__, kReload);
        return;
    }
    CVLog("Filter configuration reread: the filter stays off", __FILE__, kReload);
}

void ExtensionEntry::stop()
{
    if (!m_provider) {
        return;
    }
    m_provider->stopFilter(platform::FilterProvider::StopReason::None, [] {});
    m_flowSource.reset();
    m_filtering = false;
    m_provider.reset();
    CVLog("Network filter stopped", __FILE__, kStop);
}

bool ExtensionEntry::servesLink() const
{
    return m_provider && m_provider->networkFilter().ipcConnection()->isListening();
}

bool ExtensionEntry::storedConfigurationEnabled()
{
    const auto loaded = platform::FilterConfiguration::loadStored();
    if (loaded.error) {
        CVLog("Filter configuration " + platform::FilterConfiguration::storedPath().string()
                + " cannot be used: " + loaded.error->description(),
            __FILE__, "storedConfigurationEnabled()");
    }
    return loaded.configuration.enabled;
}

int ExtensionEntry::run(Options options)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ExtensionEntry entry(std::move(options));
    entry.start();
    if (!entry.servesLink()) {
        // Before READY=1: the start job fails, and the unit's Restart=on-failure tries again.
        CVLog("Ending with a failure so that the service manager restarts the daemon", __FILE__, "run()");
        entry.stop();
        return EXIT_FAILURE;
    }
    // Only now is the link served: the service manager's start job ends here, so whoever started
    // the daemon can connect at once (the unit is Type=notify).
    platform::ServiceNotify::ready();

    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && signal == SIGHUP) {
        // The unit's reload. The service manager shows the unit reloading until READY=1 again.
        platform::ServiceNotify::send("RELOADING=1");
        entry.reload();
        platform::ServiceNotify::ready();
    }
    CVLog(LogFormat("Stopping on signal %d"), __FILE__, "run()", signal);
    entry.stop();
    return EXIT_SUCCESS;
}

} // namespace halvora
