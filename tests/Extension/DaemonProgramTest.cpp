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

#include "Support/TempDir.h"
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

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

    void startDaemon(const std::filesystem::path& program = HALVORA_EXTENSION_PROGRAM)
    {
        const bool isolated = canFilter();
        m_daemon = std::make_unique<ChildProcess>(isolated ? std::filesystem::path("/usr/bin/unshare") : program,
            isolated ? std::vector<std::string> { "--net", program.string() } : std::vector<std::string> {},
            std::map<std::string, std::string> { { "STATE_DIRECTORY", (m_dir / "state").string() },
                { "RUNTIME_DIRECTORY", (m_dir / "run").string() },
                { "CONFIGURATION_DIRECTORY", (m_dir / "config").string() } });
    }

    // Waits until the daemon's log (its standard error) holds the text.
    bool daemonSaid(std::string_view text, std::chrono::milliseconds limit = 20s)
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
        const auto status = m_daemon->wait(20s);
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
    ScopedEnv m_runtime { "RUNTIME_DIRECTORY", (m_dir / "run").string() }; // where this side looks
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
    const auto status = m_daemon->wait(10s);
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
    const auto status = m_daemon->wait(20s);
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
        const auto status = m_daemon->wait(10s);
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
