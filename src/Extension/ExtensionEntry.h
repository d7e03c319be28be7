#pragma once
// The daemon's process entry. Creates, in this order, the provider (and with it the filter object:
// store, IPC listener, filter state), then, when the filter configuration is enabled, the flow
// source, and starts the filter on it; then parks the main thread until the service manager asks
// the daemon to stop (SIGTERM or SIGINT), and takes everything down in the reverse order. The
// filter configuration is read again on SIGHUP (the unit's reload) and whenever its file is
// written, moved into place or deleted (ConfigurationWatch): the rule goes up or comes down with it.
// What the daemon made of the configuration is its status for the service manager
// (FilterConfigurationStatus), which the application reads to learn whether a saved one was taken up.
// While the filter is on, its rules are looked after (keepRules): another program that removes them
// has them put back, or, while they cannot be, the status says the filter is off.
//
// Where flows come from, how the daemon keeps its own connections out of its filter and how the
// configuration is read are handed in (Options), so the program's main() names them in one
// place and tests can put an in-process source there.
//
// Threads: an entry is made, started and stopped on one thread (the main thread in the program).

#include "Extension/FilterDataProvider.h"
#include "NetworkFilter/Daemon/ClassifierApi.h"
#include "Platform/ContentFilter/FlowSource.h"
#include "Platform/FilterConfiguration/FilterConfigurationStatus.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvora {

class ExtensionEntry {
public:
    // Makes the source that feeds the provider; the entry attaches it to the provider.
    using FlowSourceFactory = std::function<std::unique_ptr<platform::FlowSource>(platform::FilterProvider& provider)>;

    // What was read of the filter configuration.
    struct ConfigurationReading {
        bool enabled = false;
        // False when the record is there but cannot be used (unreadable, not a record): at start
        // that is not enabled, on a reread the filter stays as it is.
        bool readable = true;
        // Of the record's bytes; noRecord when there is no usable record.
        std::string fingerprint { platform::FilterConfigurationStatus::noRecord };
        std::string problem; // why it cannot be used
    };

    struct Options {
        FlowSourceFactory makeFlowSource;
        // Runs on every socket the classification client opens, before it connects (absent: none).
        ClassifierApi::SocketPreparer prepareOwnSocket;
        // Read at start and on each reread: while not enabled no source is made and no rule
        // installed; the store and the IPC link work all the same. Absent: enabled.
        std::function<ConfigurationReading()> readConfiguration;
    };

    explicit ExtensionEntry(Options options);
    ~ExtensionEntry(); // stop()
    ExtensionEntry(const ExtensionEntry&) = delete;
    ExtensionEntry& operator=(const ExtensionEntry&) = delete;

    // Creates the provider and the source and starts the filter; failures to apply the filter's
    // rule are logged and leave the daemon serving the IPC link. Once only.
    void start();
    // Rereads the filter configuration: enabled and no rule installed, the source is made and the
    // filter started (again, after a failed start); not enabled (a missing record included), the
    // source is released, which takes its rule down. Nothing happens while it stays as it is, so
    // rereads in a row cost nothing and never leave traffic unfiltered. A record that is there but
    // cannot be read changes nothing either: a damaged file never takes the filter down (nor puts
    // it up); that is logged. Only after start().
    void reload();
    // Answers the provider's stop, stops and releases the source (which stops handing it flows and
    // takes its rules down), then the provider and its filter object (which stops listening).
    // Idempotent. What of the rules could not be taken down, in one line, also logged; absent when
    // nothing is left.
    std::optional<std::string> stop();

    // The filter's rules are the filter being on. Another program may remove them (a firewall's
    // `nft flush ruleset`): the source looks after them (FlowSource::keepRules) and puts them
    // back, which is logged once; while they cannot be put back, the status says the filter is
    // off, and why, until they are back. `now`: look at once, not only when a look is due. True
    // when the status changed.
    bool keepRules(bool now);
    // Readable when keepRules() has work; -1 while the filter keeps no rules.
    int rulesFd() const;

    // True once started with the IPC link served. A listener that cannot start leaves it false:
    // start() then installs no rule, and run() ends the process with a failure status.
    bool servesLink() const;

    // What the daemon has made of the filter configuration, after start() or reload().
    const platform::FilterConfigurationStatus& status() const { return m_status; }

    // Null before start and after stop.
    FilterDataProvider* provider() { return m_provider.get(); }
    platform::FlowSource* flowSource() { return m_flowSource.get(); }

    // The stored filter configuration (see FilterConfiguration): a missing record is not enabled;
    // one that cannot be used is logged and is not readable.
    static ConfigurationReading readStoredConfiguration();

    // The daemon's runtime folder ($RUNTIME_DIRECTORY, else /run/halvora-id), which the unit keeps
    // across restarts: its socket, its lock and the record of what it made in the kernel.
    static std::filesystem::path runtimeFile(std::string_view name);

    // The process entry: blocks SIGTERM, SIGINT and SIGHUP (before any thread starts, so every
    // thread inherits the mask), makes its runtime folder when missing and holds the daemon's lock
    // (one it cannot hold, another daemon's included, ends it with a failure before anything else),
    // watches the configuration, starts, tells the service manager it is ready, rereads the
    // configuration on each SIGHUP and each change of its file and looks after the filter's rules
    // (its status follows both) until one of the others comes, stops. Returns the exit status: a
    // failure, before telling the service manager it is ready, when the link cannot be served (the
    // unit restarts the daemon); a failure too when the stop could not remove all of its rules.
    static int run(Options options);

    // The clean-up after the daemon has ended, however it ended (the unit's ExecStopPost, the
    // package's removal): `removeLeftovers` takes down what it made in the kernel and says what it
    // could not (absent: nothing is left). Nothing is done while a daemon holds the lock, nor when
    // the lock cannot be taken (a failure: whether a daemon runs cannot be told). Returns the exit
    // status: success when nothing is left (also when nothing was), else a failure.
    static int cleanUp(const std::function<std::optional<std::string>()>& removeLeftovers);

private:
    // Makes the source and starts the filter on it, when the configuration is enabled.
    void startFiltering(std::string_view function, const ConfigurationReading& reading);
    ConfigurationReading readConfiguration() const;

    const Options m_options;
    std::unique_ptr<FilterDataProvider> m_provider;
    std::unique_ptr<platform::FlowSource> m_flowSource; // after the provider: released first
    bool m_filtering = false; // the filter started on m_flowSource with its rule installed
    // While the filter's rules are missing (another program removed them, and they could not be
    // put back): why. The status then says the filter is off.
    std::optional<std::string> m_rulesMissing;
    platform::FilterConfigurationStatus m_status;
};

} // namespace halvora
