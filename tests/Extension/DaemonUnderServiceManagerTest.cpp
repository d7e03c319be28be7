// The daemon program as the unit runs it, under the service manager's stand-in (which launches it in
// a network namespace made for the test, root only) and polkit's stand-in running the package's
// polkit rule: what the person at the desk may do to the unit, and what a reload does.

#include "ContentFilter/NetnsLab.h"
#include "Platform/ContentFilter/CommandRunner.h"
#include "Platform/FilterConfiguration/FilterConfiguration.h"
#include "Platform/Systemd/SystemdManagerClient.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>

using namespace halvora;
using namespace halvora::test;
using halvora::platform::SystemdManagerClient;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUnit = "halvora-networkfilter.service";

// systemd's own defaults for the two actions, as it ships them.
constexpr const char* kSystemdPolicy = R"(<policyconfig>
  <action id="org.freedesktop.systemd1.manage-units">
    <defaults><allow_any>auth_admin</allow_any><allow_inactive>auth_admin</allow_inactive><allow_active>auth_admin_keep</allow_active></defaults>
  </action>
  <action id="org.freedesktop.systemd1.manage-unit-files">
    <defaults><allow_any>auth_admin</allow_any><allow_inactive>auth_admin</allow_inactive><allow_active>auth_admin_keep</allow_active></defaults>
  </action>
</policyconfig>
)";

class DaemonUnderServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = NetnsLab::unavailable(); !reason.empty()) {
            GTEST_SKIP() << "Skipped: " << reason;
        }
        ASSERT_TRUE(m_bus.ready()) << m_bus.daemonError();
        for (const char* folder : { "state", "run", "config" }) {
            std::filesystem::create_directories(m_dir / folder);
        }
        setEnabled(true);
        m_lab = std::make_unique<NetnsLab>();
        std::ofstream(m_dir / "systemd.policy") << kSystemdPolicy;
        // This test's user stands for the person at the desk: an active local session.
        m_polkit = std::make_unique<StandIn>(HALVORA_POLKIT_STANDIN, m_dir / "polkit.record",
            std::vector<std::string> { "--address", m_bus.address(), "--policy", (m_dir / "systemd.policy").string(),
                "--rules", HALVORA_POLKIT_RULES, "--session", std::to_string(getuid()) + "=active" });
        ASSERT_TRUE(m_polkit->ready()) << m_polkit->error();
        m_systemd = std::make_unique<StandIn>(NetnsLab::ip(), m_dir / "systemd.record",
            std::vector<std::string> { "netns", "exec", m_lab->client(), HALVORA_SYSTEMD_STANDIN, "--address",
                m_bus.address(), "--unit", kUnit, "--exec-start", HALVORA_EXTENSION_PROGRAM, "--launch", "--exec-log",
                daemonLogPath().string(), "--polkit" });
        ASSERT_TRUE(m_systemd->ready()) << m_systemd->error();
        auto client = SystemdManagerClient::connect(m_bus.address());
        ASSERT_TRUE(client.has_value());
        m_client.emplace(std::move(client).value());
        ASSERT_TRUE(m_client->subscribe().has_value());
    }

    void setEnabled(bool enabled)
    {
        platform::FilterConfiguration configuration;
        configuration.enabled = enabled;
        ASSERT_TRUE(configuration.save(m_dir / "config/filter-configuration.json").has_value());
    }

    // The job's result, or the error's name when the call was refused.
    std::string job(const char* method)
    {
        const std::string name = method;
        const auto path = name == "StartUnit" ? m_client->startUnit(kUnit)
            : name == "ReloadUnit"            ? m_client->reloadUnit(kUnit)
            : name == "StopUnit"              ? m_client->stopUnit(kUnit)
            : name == "RestartUnit"           ? m_client->restartUnit(kUnit)
                                              : m_client->tryRestartUnit(kUnit);
        if (!path) {
            return path.error().name;
        }
        const auto result = m_client->waitForJob(path.value(), 90s);
        return result ? result.value() : result.error().text();
    }

    std::string activeState()
    {
        const auto state = m_client->activeState(kUnit);
        return state ? state.value() : state.error().text();
    }

    std::filesystem::path daemonLogPath() const { return m_dir / "daemon.log"; }
    std::string daemonLog() const { return readText(daemonLogPath()); }
    std::size_t count(const std::string& text) const
    {
        const auto log = daemonLog();
        std::size_t found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++found;
        }
        return found;
    }
    // Whether the daemon's chain is hooked into OUTPUT in the namespace, for IPv4 and IPv6.
    bool ruleInstalled() const
    {
        return m_lab->run(m_lab->client(), { "iptables", "-S", "OUTPUT" }).output.find("-j HALVORA_ID")
            != std::string::npos
            && m_lab->run(m_lab->client(), { "ip6tables", "-S", "OUTPUT" }).output.find("-j HALVORA_ID")
            != std::string::npos;
    }

    TempDir m_dir;
    ScopedEnv m_state { "STATE_DIRECTORY", (m_dir / "state").string() };
    ScopedEnv m_runtime { "RUNTIME_DIRECTORY", (m_dir / "run").string() };
    ScopedEnv m_configuration { "CONFIGURATION_DIRECTORY", (m_dir / "config").string() };
    PrivateBus m_bus;
    std::unique_ptr<NetnsLab> m_lab;
    std::unique_ptr<StandIn> m_polkit;
    std::unique_ptr<StandIn> m_systemd;
    std::optional<SystemdManagerClient> m_client;
};

} // namespace

// The desk user may start and reload the unit, nothing that can stop it or use up its start limit;
// twenty reloads in a row leave the one daemon running with its rule.
TEST_F(DaemonUnderServiceManagerTest, TheDeskUserMayStartAndReloadButNotStopOrRestart)
{
    ASSERT_EQ(job("StartUnit"), "done") << daemonLog();
    ASSERT_TRUE(eventually([&] { return ruleInstalled(); }, 20s)) << daemonLog();
    EXPECT_EQ(job("StartUnit"), "done") << "a start of the running unit is admitted and changes nothing";

    for (const char* method : { "StopUnit", "RestartUnit", "TryRestartUnit" }) {
        SCOPED_TRACE(method);
        // Without the interactive flag: polkit would have to ask for an administrator.
        EXPECT_EQ(job(method), SystemdManagerClient::kInteractiveAuthorizationRequired);
    }
    EXPECT_FALSE(m_client->enableUnitFiles({ kUnit }).has_value()) << "enabling stays with administrators";
    m_client->allowInteractiveAuthorization(true);
    EXPECT_EQ(job("StopUnit"), SystemdManagerClient::kAccessDenied) << "no administrator answered";

    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(job("ReloadUnit"), "done") << i;
    }
    ASSERT_TRUE(eventually([&] { return count("Filter configuration reread: the filter stays on") == 20; }, 20s))
        << daemonLog();
    EXPECT_EQ(activeState(), "active");
    EXPECT_TRUE(ruleInstalled());
    EXPECT_EQ(count("Filter started"), 1U) << "one daemon, started once";

    const auto checks = readText(m_dir / "polkit.record");
    EXPECT_NE(checks.find("unit=halvora-networkfilter.service verb=reload -> yes"), std::string::npos) << checks;
    EXPECT_NE(checks.find("verb=restart -> auth_admin_keep"), std::string::npos) << checks;
    EXPECT_NE(checks.find("verb=stop -> auth_admin_keep"), std::string::npos) << checks;
}

// A reload rereads the filter configuration: switched off, the rule comes down and the daemon goes
// on serving; switched on again, the rule is back.
TEST_F(DaemonUnderServiceManagerTest, AReloadInstallsOrTakesDownTheRuleAsTheConfigurationSays)
{
    ASSERT_EQ(job("StartUnit"), "done") << daemonLog();
    ASSERT_TRUE(eventually([&] { return ruleInstalled(); }, 20s)) << daemonLog();

    setEnabled(false);
    ASSERT_EQ(job("ReloadUnit"), "done");
    ASSERT_TRUE(eventually([&] { return !ruleInstalled(); }, 20s)) << daemonLog();
    EXPECT_TRUE(eventually(
        [&] { return count("Filter configuration is not enabled: the filter rule is taken down") == 1; }, 20s));

    setEnabled(true);
    ASSERT_EQ(job("ReloadUnit"), "done");
    ASSERT_TRUE(eventually([&] { return ruleInstalled(); }, 20s)) << daemonLog();
    EXPECT_TRUE(eventually([&] { return count("Filter started") == 2; }, 20s)) << daemonLog();
    EXPECT_EQ(activeState(), "active");
}

// iptables-nft makes the filter tables on first use. At stop the daemon removes those it made, and
// only while they hold nothing of anyone else's; a table that was there before it is left as it was.
TEST_F(DaemonUnderServiceManagerTest, AtStopTheDaemonRemovesTheFilterTablesItMadeAndNoOtherOnes)
{
    if (!platform::CommandRunner::find("nft")) {
        GTEST_SKIP() << "Skipped: nft is not installed";
    }
    const auto tables = [&] { return m_lab->run(m_lab->client(), { "nft", "list", "tables" }).output; };
    const auto runDaemon = [&](const std::function<void()>& whileRunning) {
        const auto daemon = m_lab->start(m_lab->client(), { HALVORA_EXTENSION_PROGRAM });
        ASSERT_TRUE(eventually([&] { return ruleInstalled() || !daemon->running(); }, 20s));
        ASSERT_TRUE(daemon->running()) << daemon->standardError();
        whileRunning();
        daemon->signal(SIGTERM);
        ASSERT_TRUE(daemon->wait(20s).has_value()) << "still running";
        EXPECT_NE(daemon->standardError().find("Network filter stopped"), std::string::npos);
    };

    ASSERT_EQ(tables(), "") << "a fresh namespace has no tables";
    runDaemon([&] {
        EXPECT_NE(tables().find("table ip filter"), std::string::npos) << tables();
        EXPECT_NE(tables().find("table ip6 filter"), std::string::npos) << tables();
    });
    EXPECT_EQ(tables(), "") << "both tables were the daemon's";

    // The IPv4 table was there before; someone puts a rule into the IPv6 one while the daemon runs.
    ASSERT_EQ(m_lab->run(m_lab->client(), { "nft", "add", "table", "ip", "filter" }).exitCode, 0);
    runDaemon([&] {
        ASSERT_EQ(m_lab->run(m_lab->client(), { "ip6tables", "-A", "INPUT", "-j", "ACCEPT" }).exitCode, 0);
    });
    EXPECT_EQ(tables(), "table ip filter\ntable ip6 filter\n");
    EXPECT_EQ(
        m_lab->run(m_lab->client(), { "ip6tables", "-S", "INPUT" }).output, "-P INPUT ACCEPT\n-A INPUT -j ACCEPT\n");
    EXPECT_EQ(m_lab->run(m_lab->client(), { "iptables", "-S" }).output.find("HALVORA"), std::string::npos);
}
