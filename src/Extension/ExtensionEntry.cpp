#include "Extension/ExtensionEntry.h"

#include "Extension/ConfigurationWatch.h"
#include "NetworkFilter/Daemon/GeneralExtensionInfo.h"
#include "NetworkFilter/Shared/CVLog.h"
#include "NetworkFilter/Shared/IPCSocketPath.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/FilterConfiguration/FilterConfiguration.h"
#include "Platform/Paths/Paths.h"
#include "Platform/ServiceNotify/ServiceNotify.h"
#include "Platform/Xpc/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace halvora {
namespace {
constexpr std::string_view kStart = "start()";
constexpr std::string_view kStop = "stop()";
constexpr std::string_view kReload = "reload()";
constexpr std::string_view kRun = "run()";
constexpr std::string_view kKeepRules = "keepRules()";

// A burst of changes (an editor's backup, write and rename) is read once, when it has been quiet
// this long; a stream of changes is read at least this often.
constexpr auto kQuiet = std::chrono::milliseconds(500);
constexpr auto kLongestDelay = std::chrono::seconds(2);

// Why the filter is off while the configuration is readable.
std::string offReason(const ExtensionEntry::ConfigurationReading& reading)
{
    return reading.fingerprint == platform::FilterConfigurationStatus::noRecord
        ? "no filter configuration"
        : "the filter configuration is not enabled";
}

// The daemon's lock (daemon.lock in the runtime folder), held while a daemon runs: the clean-up
// leaves a running daemon's rules alone. Closed (released) by the kernel however the process ends.
// Owned by the thread that made it.
class DaemonLock {
public:
    enum class Outcome {
        taken,
        noDaemon, // no runtime folder: no daemon runs, as a daemon makes it before it takes the lock
        heldByAnother,
        failed, // not held: problem() says why
    };
    enum class Folder { make, leave };

    // The daemon makes its runtime folder (the unit makes it before, a daemon started by hand may
    // find none); the clean-up makes nothing.
    explicit DaemonLock(Folder folder)
        : m_path(ExtensionEntry::runtimeFile("daemon.lock"))
    {
        if (folder == Folder::make && !makeFolder()) {
            return;
        }
        m_fd.reset(open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_fd) {
            m_openError = errno;
            m_problem = "cannot open " + m_path.string() + ": " + std::strerror(m_openError);
        }
    }

    Outcome take()
    {
        if (!m_fd) {
            return m_openError == ENOENT && !m_folderMade ? Outcome::noDaemon : Outcome::failed;
        }
        if (flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
            return Outcome::taken;
        }
        if (errno == EWOULDBLOCK) {
            return Outcome::heldByAnother;
        }
        m_problem = "cannot lock " + m_path.string() + ": " + std::strerror(errno);
        return Outcome::failed;
    }

    const std::filesystem::path& path() const { return m_path; }
    const std::string& problem() const { return m_problem; }

private:
    bool makeFolder()
    {
        const auto folder = m_path.parent_path();
        std::error_code error;
        std::filesystem::create_directories(folder.parent_path(), error);
        if (mkdir(folder.c_str(), 0755) == 0) {
            // As the unit makes it (RuntimeDirectoryMode=): the application reaches its socket there,
            // whatever the umask took away.
            chmod(folder.c_str(), 0755);
        } else if (errno != EEXIST) {
            m_openError = errno;
            m_problem = "cannot make " + folder.string() + ": " + std::strerror(m_openError);
            return false;
        }
        m_folderMade = true;
        return true;
    }

    const std::filesystem::path m_path;
    platform::UniqueFd m_fd;
    bool m_folderMade = false; // made or found by the daemon: then a missing lock file is a failure
    int m_openError = 0;
    std::string m_problem;
};

} // namespace

ExtensionEntry::ExtensionEntry(Options options)
    : m_options(std::move(options))
{
}

ExtensionEntry::~ExtensionEntry()
{
    stop();
}

ExtensionEntry::ConfigurationReading ExtensionEntry::readConfiguration() const
{
    if (!m_options.readConfiguration) {
        ConfigurationReading always;
        always.enabled = true;
        return always;
    }
    return m_options.readConfiguration();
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
        m_status = { false, std::string(platform::FilterConfigurationStatus::noRecord), "the link cannot be served" };
        return;
    }
    CVLog("Listening on " + socketPath, __FILE__, kStart);
    if (m_options.prepareOwnSocket) {
        filter.classifier().setSocketPreparer(m_options.prepareOwnSocket);
    }

    startFiltering(kStart, readConfiguration());
}

void ExtensionEntry::startFiltering(std::string_view function, const ConfigurationReading& reading)
{
    if (!reading.enabled) {
        CVLog("Filter configuration is not enabled: no filter rule is installed", __FILE__, function);
        // A record that cannot be used is named by no fingerprint: its bytes are nobody's saved record.
        m_status = reading.readable
            ? platform::FilterConfigurationStatus { false, reading.fingerprint, offReason(reading) }
            : platform::FilterConfigurationStatus { false, std::string(platform::FilterConfigurationStatus::noRecord),
                  reading.problem };
        return;
    }
    if (!m_options.makeFlowSource) {
        CVLog("No flow source: no filter rule is installed", __FILE__, function);
        m_status = { false, reading.fingerprint, "no flow source" };
        return;
    }
    if (!m_flowSource) {
        m_flowSource = m_options.makeFlowSource(*m_provider);
    }
    m_provider->attach(*m_flowSource);
    m_rulesMissing.reset();
    m_provider->startFilter([this, function, fingerprint = reading.fingerprint](std::optional<std::string> error) {
        m_filtering = !error;
        if (error) {
            m_status = { false, fingerprint, "its rule could not be installed: " + *error };
            return;
        }
        m_status = { true, fingerprint, {} };
        CVLog("Filter started", __FILE__, function);
    });
}

void ExtensionEntry::reload()
{
    if (!servesLink()) {
        return;
    }
    const auto reading = readConfiguration();
    if (!reading.readable) {
        // A half-written or damaged file is no decision to switch the filter off (nor on).
        CVLog(std::string("Filter configuration reread, but it cannot be used: the filter stays ")
                + (m_filtering ? "on" : "off"),
            __FILE__, kReload);
        m_status.detail = reading.problem + "; kept as it was";
        return;
    }
    if (reading.enabled && m_filtering) {
        keepRules(true); // puts back what another program removed meanwhile
        if (m_rulesMissing) {
            CVLog("Filter configuration reread, but the filter is off: " + *m_rulesMissing, __FILE__, kReload);
            m_status = { false, reading.fingerprint, *m_rulesMissing };
            return;
        }
        CVLog("Filter configuration reread: the filter stays on", __FILE__, kReload);
        m_status = { true, reading.fingerprint, {} };
        return;
    }
    if (reading.enabled) {
        startFiltering(kReload, reading);
        return;
    }
    m_status = { false, reading.fingerprint, offReason(reading) };
    if (m_flowSource) {
        m_provider->stopFilter(platform::FilterProvider::StopReason::ConfigurationDisabled, [] {});
        const auto left = m_flowSource->stop(); // takes the rule down
        m_flowSource.reset();
        m_filtering = false;
        m_rulesMissing.reset();
        // Left rules only send packets to queues nobody reads, which the kernel bypasses; the next
        // start, or the clean-up after the daemon, removes them.
        CVLog(left ? "Filter configuration is not enabled, but the filter's rules could not all be taken down: " + *left
                   : std::string("Filter configuration is not enabled: the filter rule is taken down"),
            __FILE__, kReload);
        return;
    }
    CVLog("Filter configuration reread: the filter stays off", __FILE__, kReload);
}

std::optional<std::string> ExtensionEntry::stop()
{
    if (!m_provider) {
        return std::nullopt;
    }
    m_provider->stopFilter(platform::FilterProvider::StopReason::None, [] {});
    const auto left = m_flowSource ? m_flowSource->stop() : std::nullopt;
    m_flowSource.reset();
    m_filtering = false;
    m_rulesMissing.reset();
    m_provider.reset();
    CVLog(left ? "Network filter stopped, but its rules could not all be removed: " + *left
               : std::string("Network filter stopped"),
        __FILE__, kStop);
    return left;
}

bool ExtensionEntry::keepRules(bool now)
{
    if (!m_filtering || !m_flowSource) {
        return false;
    }
    const auto check = m_flowSource->keepRules(now);
    if (!check) {
        return false;
    }
    using Outcome = platform::FlowSource::RulesCheck::Outcome;
    const bool wasMissing = m_rulesMissing.has_value();
    switch (check->outcome) {
    case Outcome::InPlace:
        if (wasMissing) {
            CVLog("Filter on again: its rules are in place", __FILE__, kKeepRules);
        }
        m_rulesMissing.reset();
        break;
    case Outcome::PutBack:
        CVLog("The filter's rules were removed by another program: put back (" + check->detail + ")", __FILE__,
            kKeepRules);
        m_rulesMissing.reset();
        break;
    case Outcome::Missing:
        if (!wasMissing) {
            // Once, until they are back: the source tries again now and then.
            CVLog("Filter off: " + check->detail, __FILE__, kKeepRules);
        }
        m_rulesMissing = check->detail;
        break;
    }
    const auto before = m_status;
    if (m_rulesMissing) {
        m_status = { false, m_status.fingerprint, *m_rulesMissing };
    } else if (wasMissing) {
        m_status = { true, m_status.fingerprint, {} };
    }
    return m_status != before;
}

int ExtensionEntry::rulesFd() const
{
    return m_filtering && m_flowSource ? m_flowSource->rulesFd() : -1;
}

bool ExtensionEntry::servesLink() const
{
    return m_provider && m_provider->networkFilter().ipcConnection()->isListening();
}

ExtensionEntry::ConfigurationReading ExtensionEntry::readStoredConfiguration()
{
    const auto loaded = platform::FilterConfiguration::loadStored();
    ConfigurationReading reading;
    reading.enabled = loaded.configuration.enabled;
    if (!loaded.fingerprint.empty()) {
        reading.fingerprint = loaded.fingerprint;
    }
    if (loaded.error) {
        // Also a record that is there but cannot be opened: no fingerprint, yet it is not missing.
        reading.readable = false;
        reading.enabled = false;
        reading.problem = loaded.error->localizedDescription; // names the file
        CVLog("Filter configuration " + platform::FilterConfiguration::storedPath().string()
                + " cannot be used: " + loaded.error->description(),
            __FILE__, "readStoredConfiguration()");
    }
    return reading;
}

std::filesystem::path ExtensionEntry::runtimeFile(std::string_view name)
{
    return platform::Paths::runtimeDirectory(IPCSocketPath::runtimeDirectoryName) / std::string(name);
}

int ExtensionEntry::run(Options options)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const platform::UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC));

    DaemonLock lock(DaemonLock::Folder::make);
    switch (lock.take()) {
    case DaemonLock::Outcome::taken:
    case DaemonLock::Outcome::noDaemon:
        break;
    case DaemonLock::Outcome::heldByAnother:
        // Before it listens or touches a rule: two daemons would each take the other's rules, queues
        // and link for their own.
        CVLog(
            "Another network filter daemon holds " + lock.path().string() + ": ending with a failure", __FILE__, kRun);
        return EXIT_FAILURE;
    case DaemonLock::Outcome::failed:
        // Without the lock a clean-up would take this daemon's rules for leftovers.
        CVLog("Cannot hold the daemon's lock (" + lock.problem() + "): ending with a failure", __FILE__, kRun);
        return EXIT_FAILURE;
    }
    // Before the first reading, so that a record saved meanwhile is not missed.
    ConfigurationWatch watch(platform::FilterConfiguration::storedPath());
    if (watch.problem()) {
        CVLog("Filter configuration: " + *watch.problem() + "; it is reread on reload only", __FILE__, kRun);
    }

    ExtensionEntry entry(std::move(options));
    entry.start();
    if (!entry.servesLink()) {
        // Before READY=1: the start job fails, and the unit's Restart=on-failure tries again.
        CVLog("Ending with a failure so that the service manager restarts the daemon", __FILE__, kRun);
        entry.stop();
        return EXIT_FAILURE;
    }
    // Only now is the link served: the service manager's start job ends here, so whoever started
    // the daemon can connect at once (the unit is Type=notify).
    platform::ServiceNotify::send("READY=1\nSTATUS=" + entry.status().text());

    using Clock = std::chrono::steady_clock;
    // A change of the record waits to be read while changePending; a flag beside plain time points,
    // not an optional, which gcc's release builds take for read before it is set.
    bool changePending = false;
    Clock::time_point changedSince;
    Clock::time_point lastChange;
    int signal = 0;
    for (;;) {
        // The filter's rules: readable when a look at them is due (ExtensionEntry::keepRules).
        pollfd fds[3] = { { signalFd.get(), POLLIN, 0 }, { watch.fd(), POLLIN, 0 }, { entry.rulesFd(), POLLIN, 0 } };
        int timeout = -1;
        if (changePending) {
            const auto due = std::min(lastChange + kQuiet, changedSince + kLongestDelay);
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
        }
        if (!signalFd) {
            // Without a signal descriptor, signals are taken the plain way, a second at a time.
            timeout = timeout < 0 ? 1000 : std::min(timeout, 1000);
        }
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
            CVLog(std::string("Cannot wait for signals: ") + std::strerror(errno), __FILE__, kRun);
            break;
        }
        if (!signalFd) {
            const timespec none {};
            signal = sigtimedwait(&signals, nullptr, &none);
            signal = signal > 0 ? signal : 0;
        } else if (fds[0].revents & POLLIN) {
            signalfd_siginfo info {};
            signal = read(signalFd.get(), &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo) : 0;
        } else {
            signal = 0;
        }
        if (signal == SIGTERM || signal == SIGINT) {
            break;
        }
        if (signal == SIGHUP) {
            // The unit's reload. The service manager shows the unit reloading until READY=1 again.
            platform::ServiceNotify::send("RELOADING=1");
            entry.reload();
            changePending = false; // this reading covers the changes so far
            platform::ServiceNotify::send("READY=1\nSTATUS=" + entry.status().text());
            continue;
        }
        if ((fds[1].revents & POLLIN) && watch.takeEvents()) {
            lastChange = Clock::now();
            if (!changePending) {
                changePending = true;
                changedSince = lastChange;
            }
        }
        const auto now = Clock::now();
        if (changePending && (now >= lastChange + kQuiet || now >= changedSince + kLongestDelay)) {
            changePending = false;
            CVLog("Filter configuration " + platform::FilterConfiguration::storedPath().string() + " changed", __FILE__,
                kRun);
            entry.reload();
            platform::ServiceNotify::send("STATUS=" + entry.status().text());
        }
        if ((fds[2].revents & POLLIN) && entry.keepRules(false)) {
            platform::ServiceNotify::send("STATUS=" + entry.status().text());
        }
    }
    CVLog(LogFormat("Stopping on signal %d"), __FILE__, kRun, signal);
    // Rules it could not remove make it a failure, which the service manager shows; its clean-up
    // after the stop, or the next start, tries again.
    return entry.stop() ? EXIT_FAILURE : EXIT_SUCCESS;
}

int ExtensionEntry::cleanUp(const std::function<std::optional<std::string>()>& removeLeftovers)
{
    constexpr std::string_view kCleanUp = "cleanUp()";
    DaemonLock lock(DaemonLock::Folder::leave);
    switch (lock.take()) {
    case DaemonLock::Outcome::taken:
    case DaemonLock::Outcome::noDaemon:
        break;
    case DaemonLock::Outcome::heldByAnother:
        CVLog("A network filter daemon runs: nothing is cleaned up", __FILE__, kCleanUp);
        return EXIT_SUCCESS;
    case DaemonLock::Outcome::failed:
        // Whether a daemon runs cannot be told: its rules stay.
        CVLog("Cannot take the daemon's lock (" + lock.problem() + "): nothing is cleaned up", __FILE__, kCleanUp);
        return EXIT_FAILURE;
    }
    if (const auto left = removeLeftovers()) {
        // Another clean-up (--clean-up again, or the next start) removes what is left.
        CVLog("Could not clean up after the network filter daemon: " + *left, __FILE__, kCleanUp);
        return EXIT_FAILURE;
    }
    CVLog("Cleaned up after the network filter daemon", __FILE__, kCleanUp);
    return EXIT_SUCCESS;
}

} // namespace halvora
