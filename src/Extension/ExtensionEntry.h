#pragma once
// The daemon's process entry. Creates, in this order, the provider (and with it the filter object:
// store, IPC listener, filter state), then, when the filter configuration is enabled, the flow
// source, and starts the filter on it; then parks the main thread until the service manager asks
// the daemon to stop (SIGTERM or SIGINT), and takes everything down in the reverse order. SIGHUP
// (the unit's reload) rereads the filter configuration: the rule goes up or comes down with it.
//
// Where flows come from, how the daemon keeps its own connections out of its filter and whether
// the configuration is enabled are handed in (Options), so the program's main() names them in one
// place and tests can put an in-process source there.
//
// Threads: an entry is made, started and stopped on one thread (the main thread in the program).

#include "Extension/FilterDataProvider.h"
#include "NetworkFilter/Daemon/ClassifierApi.h"
#include "Platform/ContentFilter/FlowSource.h"

#include <functional>
#include <memory>
#include <string_view>

namespace halvora {

class ExtensionEntry {
public:
    // Makes the source that feeds the provider; the entry attaches it to the provider.
    using FlowSourceFactory = std::function<std::unique_ptr<platform::FlowSource>(platform::FilterProvider& provider)>;

    struct Options {
        FlowSourceFactory makeFlowSource;
        // Runs on every socket the classification client opens, before it connects (absent: none).
        ClassifierApi::SocketPreparer prepareOwnSocket;
        // Read once at start: when it answers false no source is made and no rule installed; the
        // store and the IPC link work all the same. Absent: enabled.
        std::function<bool()> isFilterEnabled;
    };

    explicit ExtensionEntry(Options options);
    ~ExtensionEntry(); // stop()
    ExtensionEntry(const ExtensionEntry&) = delete;
    ExtensionEntry& operator=(const ExtensionEntry&) = delete;

    // Creates the provider and the source and starts the filter; failures to apply the filter's
    // rule are logged and leave the daemon serving the IPC link. Once only.
    void start();
    // Rereads whether the filter configuration is enabled: when it is and no rule is installed, the
    // source is made and the filter started (again, after a failed start); when it is not, the
    // source is released, which takes its rule down. Nothing happens while it stays as it is, so
    // reloads in a row cost nothing and never leave traffic unfiltered. Only after start().
    void reload();
    // Answers the provider's stop, releases the source (which stops handing it flows), then the
    // provider and its filter object (which stops listening). Idempotent.
    void stop();

    // True once started with the IPC link served. A listener that cannot start leaves it false:
    // start() then installs no rule, and run() ends the process with a failure status.
    bool servesLink() const;

    // Null before start and after stop.
    FilterDataProvider* provider() { return m_provider.get(); }
    platform::FlowSource* flowSource() { return m_flowSource.get(); }

    // The stored filter configuration's enabled flag (see FilterConfiguration): a missing record is
    // not enabled; one that cannot be used is logged and not enabled either.
    static bool storedConfigurationEnabled();

    // The process entry: blocks SIGTERM, SIGINT and SIGHUP (before any thread starts, so every
    // thread inherits the mask), starts, tells the service manager it is ready, reloads on each
    // SIGHUP until one of the others comes, stops. Returns the exit status: a failure, before telling the service
    // manager it is ready, when the link cannot be served (the unit restarts the daemon).
    static int run(Options options);

private:
    // Makes the source and starts the filter on it, when the configuration is enabled.
    void startFiltering(std::string_view function);

    const Options m_options;
    std::unique_ptr<FilterDataProvider> m_provider;
    std::unique_ptr<platform::FlowSource> m_flowSource; // after the provider: released first
    bool m_filtering = false; // the filter started on m_flowSource with its rule installed
};

} // namespace halvora
