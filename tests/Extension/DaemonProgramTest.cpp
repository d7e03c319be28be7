// The daemon program as the service manager runs it, with this test program as the application on
// the other end of the link: it makes its store in an empty state folder, listens, serves status,
// lists and switches, keeps them across a restart and stops cleanly on SIGTERM and SIGINT; without
// an enabled filter configuration it installs no rule; faults in its bundle are reported.

#include "IPC/LinkTestSupport.h"
#include "NetworkFilter/App/GeneralAppInfo.h"
#include "NetworkFilter/App/IPCClient.h"
#include "NetworkFilter/Daemon/Database.h"
#include "NetworkFilter/Shared/FilterStatusFunction.h"
#include "NetworkFilter/Shared/IPCSocketPath.h"
#include "Platform/FilterConfiguration/FilterConfiguration.h"
#include "Support/CapturingLogSink.h"
#include "Support/ChildProcess.h"
#include "Support/NotifySocket.h"

#include "Platform/FilterConfiguration/FilterConfigurationStatus.h"
#include "Platform/Xpc/UniqueFd.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

// How long a wait on the daemon may take on a loaded machine: its start and stop run dozens of
// firewall commands.
constexpr auto kPatience = 90s;

class DaemonProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "state");
        std::filesystem::create_directories(m_dir / "run");
        platform::FilterConfiguration configuration;
        configuration.enabled = true;
        ASSERT_TRUE(configuration.save(configurationFile()).has_value());
    }

    std::filesystem::path configurationFile() const { return m_dir / "config/filter-configuration.json"; }

    // The daemon installs real queue rules when its filter starts: as root it runs in a network
    // namespace of its own (unshare --net), so the rules never touch this machine's traffic.
    static bool canFilter() { return geteuid() == 0 && std::filesystem::exists("/usr/bin/unshare"); }

    void startDaemon(const std::filesystem::path& program = HALVORA_EXTENSION_PROGRAM,
        const std::vector<std::string>& arguments = {}, const std::map<std::string, std::string>& more = {})
    {
        const bool isolated = canFilter();
        std::vector<std::string> words = arguments;
        if (isolated) {
            words.insert(words.begin(), { "--net", program.string() });
        }
        std::map<std::string, std::string> environment { { "STATE_DIRECTORY", (m_dir / "state").string() },
            { "RUNTIME_DIRECTORY", (m_dir / "run").string() },
            { "CONFIGURATION_DIRECTORY", (m_dir / "config").string() } };
        environment.insert(more.begin(), more.end());
        m_daemon = std::make_unique<ChildProcess>(
            isolated ? std::filesystem::path("/usr/bin/unshare") : program, words, environment);
    }

    // Waits until the daemon's log (its standard error) holds the text.
    bool daemonSaid(std::string_view text, std::chrono::milliseconds limit = kPatience)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (m_daemon->standardError().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline && m_daemon->running());
        return m_daemon->standardError().find(text) != std::string::npos;
    }

    // Sends the signal and expects a clean exit.
    void stopDaemon(int signal)
    {
        m_daemon->signal(signal);
        const auto status = m_daemon->wait(kPatience);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFEXITED(*status)) << m_daemon->standardError();
        EXPECT_EQ(WEXITSTATUS(*status), 0) << m_daemon->standardError();
        EXPECT_NE(m_daemon->standardError().find("Network filter stopped"), std::string::npos);
    }

    // Lays out a bundle around a copy of the daemon program with the given information dictionary.
    std::filesystem::path makeBundle(const std::string& infoPlist)
    {
        const auto bundle = m_dir / "Test.systemextension";
        std::filesystem::create_directories(bundle / "Contents/MacOS");
        std::filesystem::copy_file(HALVORA_EXTENSION_PROGRAM, bundle / "Contents/MacOS/daemon");
        std::ofstream(bundle / "Contents/Info.plist") << infoPlist;
        return bundle / "Contents/MacOS/daemon";
    }

    TempDir m_dir;
    // Where this side looks, for the rest of the process: its link's threads may end after the test.
    ProcessEnv m_runtime { "RUNTIME_DIRECTORY", (m_dir / "run").string() };
    ScopedLogCapture m_log;
    std::unique_ptr<ChildProcess> m_daemon;
};

std::string fileBytesOf(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::optional<FilterStatus> statusOf(IPCClient& client)
{
    Completion<std::optional<std::string>> reply;
    client.getStatus(reply.handler());
    return FilterStatusFunction::decode(reply.get());
}

} // namespace

TEST_F(DaemonProgramTest, MakesItsStoreListensServesTheLinkAndKeepsWhatItWasSent)
{
    if (!canFilter()) {
        GTEST_SKIP()
            << "Starting the filter installs queue rules: needs root to run the daemon in its own network namespace";
    }
    startDaemon();
    const auto socket = IPCSocketPath::forService(GeneralAppInfo::machServiceName());
    ASSERT_TRUE(daemonSaid("Listening on " + socket.string())) << m_daemon->standardError();
    ASSERT_TRUE(daemonSaid("Filter started")) << m_daemon->standardError();
    EXPECT_TRUE(daemonSaid("NetfilterQueueFlowSource: Filtering outbound flows through queues"));
    EXPECT_TRUE(std::filesystem::is_regular_file(m_dir / "state/CVDatabase/cvdatabase.sqlite3"));
    EXPECT_TRUE(std::filesystem::exists(socket));

    {
        IPCClient client;
        auto app = std::make_shared<RecordingApp>();
        Completion<bool> registered;
        client.registerWithDelegate(app, registered.handler());
        ASSERT_TRUE(registered.get());
        EXPECT_TRUE(daemonSaid("CVLog> register(_:) ### App has registered"));

        const auto fresh = statusOf(client);
        ASSERT_TRUE(fresh.has_value());
        EXPECT_TRUE(fresh->listMalware.empty());
        EXPECT_TRUE(fresh->listParental.empty());

        Completion<bool> malware, parental, categories;
        client.updateList(SettingsKey::blockingMalware, { "malware", "phishing" }, malware.handler());
        client.updateList(SettingsKey::blockingCategories, { "adult" }, parental.handler());
        client.update(SettingsKey::filterCategories, true, categories.handler());
        EXPECT_TRUE(malware.get());
        EXPECT_TRUE(parental.get());
        EXPECT_TRUE(categories.get());
    }
    stopDaemon(SIGTERM);

    // A restart on the same state folder serves what was stored.
    startDaemon();
    ASSERT_TRUE(daemonSaid("Filter started")) << m_daemon->standardError();
    IPCClient client;
    Completion<bool> registered;
    client.registerWithDelegate(std::make_shared<RecordingApp>(), registered.handler());
    ASSERT_TRUE(registered.get());
    const auto kept = statusOf(client);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->filterParental);
    EXPECT_EQ(kept->listMalware, (std::vector<std::string> { "malware", "phishing" }));
    EXPECT_EQ(kept->listParental, (std::vector<std::string> { "adult" }));
    stopDaemon(SIGINT);
}

TEST_F(DaemonProgramTest, MissingMachServiceNameIsFatalAndSaysSo)
{
    startDaemon(makeBundle(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>x.y</string></dict></plist>)"));
    const auto status = m_daemon->wait(kPatience);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_NE(m_daemon->standardError().find("Mach service name is missing from the Info.plist"), std::string::npos)
        << m_daemon->standardError();
    EXPECT_FALSE(std::filesystem::exists(m_dir / "state/CVDatabase")) << "stopped before making a store";
}

TEST_F(DaemonProgramTest, WithoutAUsableClassifierSettingItRunsAndSaysWhy)
{
    if (!canFilter()) {
        GTEST_SKIP()
            << "Starting the filter installs queue rules: needs root to run the daemon in its own network namespace";
    }
    startDaemon(makeBundle(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.corvane.halvora-id.NetworkFilter.misconfigured</string>
<key>ClassifierEndpoint</key><string>http://127.0.0.1:9</string>
<key>ClassifierClientId</key><string>not-a-client-identifier</string>
<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>misconfigured.test</string></dict>
</dict></plist>)"));
    ASSERT_TRUE(daemonSaid("Filter started")) << m_daemon->standardError();
    EXPECT_TRUE(daemonSaid("Classifier endpoint is not an https URL: http://127.0.0.1:9"));
    EXPECT_TRUE(daemonSaid("Classifier client identifier is not a UUID; flows are not examined"));
    EXPECT_TRUE(daemonSaid("Listening on " + (m_dir / "run/misconfigured.test").string()));
    stopDaemon(SIGTERM);
}

TEST_F(DaemonProgramTest, WithoutAnEnabledConfigurationItInstallsNoRuleButServesTheLink)
{
    struct Case {
        const char* what;
        std::optional<std::string> record; // absent: no file
        const char* logged;
    };
    const Case cases[] {
        { "no record", std::nullopt, "Filter configuration is not enabled: no filter rule is installed" },
        { "switched off", R"({"version": 1, "enabled": false})",
            "Filter configuration is not enabled: no filter rule is installed" },
        { "unusable record", R"({"version": 1, "enabled": "yes"})", "cannot be used: Error Domain=" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(configurationFile());
        if (c.record) {
            std::ofstream(configurationFile()) << *c.record;
        }
        startDaemon();
        ASSERT_TRUE(daemonSaid(c.logged)) << m_daemon->standardError();
        ASSERT_TRUE(daemonSaid("Filter configuration is not enabled")) << m_daemon->standardError();
        IPCClient client;
        Completion<bool> registered;
        client.registerWithDelegate(std::make_shared<RecordingApp>(), registered.handler());
        EXPECT_TRUE(registered.get());
        EXPECT_EQ(m_daemon->standardError().find("Filter started"), std::string::npos);
        EXPECT_EQ(m_daemon->standardError().find("Flow interception"), std::string::npos) << "no source was made";
        client.stop();
        stopDaemon(SIGTERM);
    }
}

// A listener that cannot start is reported as such, not as listening, and the daemon ends with a
// failure status before it says it is ready, so that the service manager restarts it.
TEST_F(DaemonProgramTest, ALinkThatCannotBeServedEndsTheDaemonWithAFailure)
{
    const auto socket = IPCSocketPath::forService(GeneralAppInfo::machServiceName());
    std::ofstream(socket) << "not a socket"; // stands where the socket goes
    startDaemon();
    const auto status = m_daemon->wait(kPatience);
    ASSERT_TRUE(status.has_value()) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << m_daemon->standardError();
    EXPECT_NE(WEXITSTATUS(*status), 0);
    const auto log = m_daemon->standardError();
    EXPECT_NE(log.find("something other than a socket is at " + socket.string()), std::string::npos) << log;
    EXPECT_NE(log.find("Not listening: the link cannot be served on " + socket.string()), std::string::npos) << log;
    EXPECT_NE(log.find("Ending with a failure so that the service manager restarts the daemon"), std::string::npos);
    EXPECT_EQ(log.find("Listening on"), std::string::npos) << log;
    EXPECT_EQ(log.find("Filter started"), std::string::npos) << "no rule without the link";
    EXPECT_EQ(fileBytesOf(socket), "not a socket") << "what stood there is left alone";
}

TEST_F(DaemonProgramTest, AServiceNameThatIsNoPlainFileNameStopsTheDaemon)
{
    for (const std::string name : { "../x", "a/b", "..", "." }) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(m_dir / "Test.systemextension");
        startDaemon(makeBundle(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>x.y</string>
<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>)"
            + name + R"(</string></dict></dict></plist>)"));
        const auto status = m_daemon->wait(kPatience);
        ASSERT_TRUE(status.has_value());
        EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_NE(m_daemon->standardError().find(
                      "Mach service name \"" + name + "\" in the Info.plist is not a plain file name"),
            std::string::npos)
            << m_daemon->standardError();
        EXPECT_FALSE(std::filesystem::exists(m_dir / "x")) << "nothing made outside the runtime folder";
        EXPECT_FALSE(std::filesystem::exists(m_dir / "state/CVDatabase")) << "stopped before making a store";
    }
}

// Whatever a member of the product's group puts where the record goes, the daemon (root) neither
// follows, nor waits on, nor reads without bound, nor names by a fingerprint in its status: at start
// it is no enabled record, on a reread the filter stays as it was with the problem named, and
// SIGTERM is answered at once.
TEST_F(DaemonProgramTest, OddThingsWhereTheRecordGoesKeepTheStateAndAreNeverNamed)
{
    if (!canFilter()) {
        GTEST_SKIP()
            << "Starting the filter installs queue rules: needs root to run the daemon in its own network namespace";
    }
    // A file only root may read; an enabled record, so that following a link to it would switch
    // the filter on.
    const auto rootOnly = m_dir / "root-only";
    platform::FilterConfiguration secret;
    secret.enabled = true;
    secret.localizedDescription = "root's own";
    ASSERT_TRUE(secret.save(rootOnly).has_value());
    std::filesystem::permissions(rootOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    platform::FilterConfiguration saved;
    saved.enabled = true;
    const auto savedFingerprint = platform::FilterConfiguration::fingerprint(saved.toJson());

    // Another program that keeps writing the file: it grows, is cut back, grows again.
    std::atomic<bool> writing { false };
    std::thread writer;
    const auto keepWriting = [&](const std::filesystem::path& file) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        writing = true;
        writer = std::thread([&writing, fd] {
            const std::string chunk(64 * 1024, 'x');
            for (std::size_t size = 0; writing; size += chunk.size()) {
                if (size > 4 * 1024 * 1024) {
                    size = 0;
                    (void)ftruncate(fd, 0);
                }
                (void)write(fd, chunk.data(), chunk.size());
                std::this_thread::sleep_for(1ms);
            }
            close(fd);
        });
    };
    const auto stopWriting = [&] {
        writing = false;
        if (writer.joinable()) {
            writer.join();
        }
    };

    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> put;
    };
    const Case cases[] = {
        { "a symbolic link to a root-only file",
            [&](const std::filesystem::path& at) { std::filesystem::create_symlink(rootOnly, at); } },
        { "a hard link to a root-only file",
            [&](const std::filesystem::path& at) { std::filesystem::create_hard_link(rootOnly, at); } },
        { "a FIFO", [&](const std::filesystem::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); } },
        { "a directory", [&](const std::filesystem::path& at) { std::filesystem::create_directory(at); } },
        { "a file larger than the bound",
            [&](const std::filesystem::path& at) {
                std::ofstream { at } << R"({"enabled": true, "padding": ")";
                std::filesystem::resize_file(at, 1 << 30);
            } },
        { "a file that grows while it is read", keepWriting },
    };
    const auto odd = configurationFile().parent_path() / ".odd";
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NotifySocket notify(m_dir / ("notify-" + std::to_string(++round)));
        std::filesystem::remove_all(configurationFile());
        c.put(configurationFile());
        startDaemon(HALVORA_EXTENSION_PROGRAM, {}, { { "NOTIFY_SOCKET", notify.path().string() } });
        ASSERT_TRUE(eventually([&] { return !notify.last().empty(); }, kPatience)) << m_daemon->standardError();
        EXPECT_TRUE(notify.last().starts_with(
            "Filter off (configuration none): Cannot read the filter configuration " + configurationFile().string()))
            << notify.last();
        EXPECT_TRUE(daemonSaid("cannot be used")) << m_daemon->standardError();
        stopWriting();

        // A record saved as the application saves it switches the filter on ...
        std::filesystem::remove_all(configurationFile());
        ASSERT_TRUE(saved.save(configurationFile()).has_value());
        const auto on = "Filter on (configuration " + savedFingerprint + ")";
        ASSERT_TRUE(eventually([&] { return notify.last() == on; }, kPatience)) << notify.last();

        // ... and the odd thing moved over it again leaves it on, with the problem named.
        std::filesystem::remove_all(odd);
        c.put(odd);
        if (std::filesystem::is_directory(odd)) {
            std::filesystem::remove(configurationFile()); // a folder is not renamed over a file
        }
        std::filesystem::rename(odd, configurationFile());
        ASSERT_TRUE(eventually([&] { return notify.last().starts_with(on + ": Cannot read"); }, kPatience))
            << notify.last() << m_daemon->standardError();
        EXPECT_TRUE(notify.last().ends_with("; kept as it was")) << notify.last();
        EXPECT_TRUE(daemonSaid("Filter configuration reread, but it cannot be used: the filter stays on"));

        stopDaemon(SIGTERM); // within its wait, far below the unit's 30 s before SIGKILL
        stopWriting();
        for (const auto& status : notify.statuses()) {
            const auto parsed = platform::FilterConfigurationStatus::parse(status);
            ASSERT_TRUE(parsed.has_value()) << status;
            EXPECT_TRUE(parsed->fingerprint == "none" || parsed->fingerprint == savedFingerprint)
                << "names bytes that are no saved record: " << status;
        }
        EXPECT_EQ(m_daemon->standardError().find("root's own"), std::string::npos);
    }
}

// The lock that keeps the clean-up off a running daemon's rules: a daemon started by hand without its
// runtime folder makes it (with the mode the unit gives it) before it takes the lock; a lock that
// cannot be opened is not held, by the daemon (which ends) nor by the clean-up (which leaves
// everything as it is).
TEST_F(DaemonProgramTest, TheDaemonsLockIsHeldOrNothingIsCleanedUp)
{
    if (!canFilter()) {
        GTEST_SKIP() << "The clean-up takes rules down: needs root to run it in its own network namespace";
    }
    std::filesystem::remove_all(m_dir / "run");
    const mode_t umaskBefore = umask(0077); // the daemon's own, as the unit sets it
    startDaemon();
    umask(umaskBefore);
    ASSERT_TRUE(daemonSaid("Filter started")) << m_daemon->standardError();
    struct stat folder { };
    ASSERT_EQ(stat((m_dir / "run").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755U) << "the application reaches the socket in it";
    auto daemon = std::move(m_daemon);
    startDaemon(HALVORA_EXTENSION_PROGRAM, { "--clean-up" });
    ASSERT_TRUE(m_daemon->wait(kPatience).has_value());
    EXPECT_TRUE(daemonSaid("A network filter daemon runs: nothing is cleaned up")) << m_daemon->standardError();
    m_daemon = std::move(daemon);
    stopDaemon(SIGTERM);

    // A lock file that cannot be opened.
    std::filesystem::remove(m_dir / "run/daemon.lock");
    std::filesystem::create_directory(m_dir / "run/daemon.lock");
    startDaemon(HALVORA_EXTENSION_PROGRAM, { "--clean-up" });
    auto status = m_daemon->wait(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_TRUE(daemonSaid("Cannot take the daemon's lock (cannot open " + (m_dir / "run/daemon.lock").string()
        + ": Is a directory): nothing is cleaned up"))
        << m_daemon->standardError();
    EXPECT_EQ(m_daemon->standardError().find("Cleaned up"), std::string::npos);
    startDaemon();
    status = m_daemon->wait(kPatience);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_TRUE(daemonSaid("Cannot hold the daemon's lock (cannot open ")) << m_daemon->standardError();
    EXPECT_EQ(m_daemon->standardError().find("Listening on"), std::string::npos) << "it ended before it served";
}
