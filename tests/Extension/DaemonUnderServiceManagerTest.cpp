// The daemon program as the unit runs it, under the service manager's stand-in (which launches it in
// a network namespace made for the test, root only) and polkit's stand-in with systemd's own rules:
// the person at the desk has no right on the unit and needs none to have a saved configuration
// taken up; what a reload and a changed or damaged record do; what the daemon leaves in the kernel
// after a stop and after a crash.

#include "ContentFilter/NetnsLab.h"
#include "Platform/ContentFilter/CommandRunner.h"
#include "Platform/FilterConfiguration/FilterConfiguration.h"
#include "Platform/FilterManager/FileFilterManager.h"
#include "Platform/Systemd/SystemdManagerClient.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>

using namespace halvora;
using namespace halvora::test;
using halvora::platform::SystemdManagerClient;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUnit = "halvora-networkfilter.service";
// How long a wait on the daemon may take on a loaded machine: a start, a put-back, a stop each run
// dozens of firewall commands.
constexpr auto kPatience = 90s;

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
        // This test's user stands for the person at the desk: an active local session. No rule of
        // the package's: the unit keeps systemd's own.
        m_polkit = std::make_unique<StandIn>(HALVORA_POLKIT_STANDIN, m_dir / "polkit.record",
            std::vector<std::string> { "--address", m_bus.address(), "--policy", (m_dir / "systemd.policy").string(),
                "--session", std::to_string(getuid()) + "=active" });
        ASSERT_TRUE(m_polkit->ready()) << m_polkit->error();
    }

    // The service manager; `options`: --polkit for the desk user's calls (else every call is an
    // administrator's), --state for a unit enabled at "boot".
    void startManager(const std::vector<std::string>& options)
    {
        std::vector<std::string> arguments { "netns", "exec", m_lab->client(), HALVORA_SYSTEMD_STANDIN, "--address",
            m_bus.address(), "--unit", kUnit, "--exec-start", HALVORA_EXTENSION_PROGRAM, "--launch", "--exec-log",
            daemonLogPath().string() };
        arguments.insert(arguments.end(), options.begin(), options.end());
        m_systemd = std::make_unique<StandIn>(NetnsLab::ip(), m_dir / "systemd.record", arguments);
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

    std::string statusText()
    {
        const auto text = m_client->statusText(kUnit);
        return text ? text.value() : text.error().text();
    }

    // Saves as the application does, through its filter manager, which then waits for the daemon's
    // word (and asks the service manager nothing that needs a right); the save's error, if any.
    std::optional<std::string> saveAsTheApplication(bool enabled)
    {
        platform::FileFilterManager manager({ m_dir / "config/filter-configuration.json",
            [address = m_bus.address()](const platform::FilterConfiguration& saved) {
                return platform::FileFilterManager::awaitDaemon(kUnit, address, saved, kPatience);
            } });
        std::promise<std::optional<platform::Error>> saved;
        manager.loadFromPreferences([&](std::optional<platform::Error>) {
            manager.setEnabled(enabled);
            manager.saveToPreferences([&](std::optional<platform::Error> error) { saved.set_value(std::move(error)); });
        });
        const auto error = saved.get_future().get();
        return error ? std::optional(error->description()) : std::nullopt;
    }

    std::string tables() const { return m_lab->run(m_lab->client(), { "nft", "list", "tables" }).output; }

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
    // For the rest of the process: the link's and the client's threads may end after the test.
    ProcessEnv m_state { "STATE_DIRECTORY", (m_dir / "state").string() };
    ProcessEnv m_runtime { "RUNTIME_DIRECTORY", (m_dir / "run").string() };
    ProcessEnv m_configuration { "CONFIGURATION_DIRECTORY", (m_dir / "config").string() };
    PrivateBus m_bus;
    std::unique_ptr<NetnsLab> m_lab;
    std::unique_ptr<StandIn> m_polkit;
    std::unique_ptr<StandIn> m_systemd;
    std::optional<SystemdManagerClient> m_client;
};

} // namespace

// The desk user gets no right on the unit: no start (which would run a unit an administrator
// switched off, or, with --job-mode=flush, cancel every job queued on the machine), no reload, no
// stop. None is needed: a configuration the application saves is taken up by the running daemon
// by itself, and the application learns so from the unit's status, which needs no right.
TEST_F(DaemonUnderServiceManagerTest, TheDeskUserHasNoRightOnTheUnitAndNeedsNoneToHaveItsConfigurationTakenUp)
{
    std::ofstream(m_dir / "unit.state") << "enabled\n";
    startManager({ "--polkit", "--state", (m_dir / "unit.state").string() });
    ASSERT_EQ(activeState(), "active") << "an enabled unit runs from boot: " << daemonLog();
    ASSERT_TRUE(eventually([&] { return ruleInstalled(); }, kPatience)) << daemonLog();

    for (const char* method : { "StartUnit", "ReloadUnit", "StopUnit", "RestartUnit", "TryRestartUnit" }) {
        SCOPED_TRACE(method);
        // Without the interactive flag: polkit would have to ask for an administrator.
        EXPECT_EQ(job(method), SystemdManagerClient::kInteractiveAuthorizationRequired);
    }
    EXPECT_FALSE(m_client->enableUnitFiles({ kUnit }).has_value()) << "enabling stays with administrators";
    m_client->allowInteractiveAuthorization(true);
    EXPECT_EQ(job("StartUnit"), SystemdManagerClient::kAccessDenied) << "no administrator answered";
    const auto asked = m_systemd->calls().size();

    EXPECT_EQ(saveAsTheApplication(false), std::nullopt) << daemonLog();
    EXPECT_FALSE(ruleInstalled()) << "down before the daemon said so";
    EXPECT_EQ(statusText(),
        "Filter off (configuration "
            + platform::FilterConfiguration::fingerprint(platform::FilterConfiguration().toJson())
            + "): the filter configuration is not enabled");
    EXPECT_EQ(saveAsTheApplication(true), std::nullopt) << daemonLog();
    EXPECT_TRUE(ruleInstalled());
    EXPECT_EQ(count("Filter started"), 2U) << "one daemon, never restarted";
    EXPECT_EQ(activeState(), "active");
    const auto calls = m_systemd->calls();
    for (auto call = calls.begin() + static_cast<std::ptrdiff_t>(asked); call != calls.end(); ++call) {
        EXPECT_TRUE(call->starts_with("LoadUnit ")) << "asked the service manager for more than the state: " << *call;
    }
}

// What an administrator's reload does, and what a change of the record does without one: both
// reread the record; the rule goes up or comes down with it. A record that is there but cannot be
// read (a half-written or damaged file) changes nothing; a missing one means off.
TEST_F(DaemonUnderServiceManagerTest, ARecordThatCannotBeReadKeepsTheFilterAsItIsAndAMissingOneTakesItDown)
{
    startManager({});
    ASSERT_EQ(job("StartUnit"), "done") << daemonLog();
    ASSERT_TRUE(eventually([&] { return ruleInstalled(); }, kPatience)) << daemonLog();
    const auto onStatus = statusText();
    EXPECT_TRUE(onStatus.starts_with("Filter on (configuration ")) << onStatus;

    const std::string damaged = "Filter configuration reread, but it cannot be used: the filter stays on";
    std::ofstream(m_dir / "config/filter-configuration.json", std::ios::trunc) << R"({"enabled": tru)";
    ASSERT_TRUE(eventually([&] { return count(damaged) == 1; }, kPatience)) << daemonLog();
    ASSERT_EQ(job("ReloadUnit"), "done");
    ASSERT_TRUE(eventually([&] { return count(damaged) == 2; }, kPatience)) << daemonLog();
    EXPECT_TRUE(ruleInstalled());
    EXPECT_EQ(activeState(), "active");
    EXPECT_TRUE(statusText().starts_with(onStatus + ": ")) << statusText();
    EXPECT_NE(statusText().find("kept as it was"), std::string::npos) << statusText();

    std::filesystem::remove(m_dir / "config/filter-configuration.json");
    ASSERT_TRUE(eventually([&] { return !ruleInstalled(); }, kPatience)) << daemonLog();
    EXPECT_TRUE(eventually(
        [&] { return count("Filter configuration is not enabled: the filter rule is taken down") == 1; }, kPatience));
    EXPECT_TRUE(eventually(
        [&] { return statusText() == "Filter off (configuration none): no filter configuration"; }, kPatience))
        << statusText();

    setEnabled(true);
    ASSERT_TRUE(eventually([&] { return ruleInstalled(); }, kPatience)) << daemonLog();
    EXPECT_TRUE(eventually([&] { return count("Filter started") == 2; }, kPatience)) << daemonLog();
    setEnabled(false);
    ASSERT_EQ(job("ReloadUnit"), "done");
    EXPECT_TRUE(eventually([&] { return !ruleInstalled(); }, kPatience)) << daemonLog();
    EXPECT_EQ(activeState(), "active");
}

// iptables-nft makes the filter tables on first use. At stop the daemon removes those it made, and
// only while nft's own listing shows nothing of anyone else's in them; a table that was there
// before it is left as it was.
TEST_F(DaemonUnderServiceManagerTest, AtStopTheDaemonRemovesTheFilterTablesItMadeAndNoOtherOnes)
{
    if (!platform::CommandRunner::find("nft")) {
        GTEST_SKIP() << "Skipped: nft is not installed";
    }
    const auto runDaemon = [&](const std::function<void()>& whileRunning) {
        const auto daemon = m_lab->start(m_lab->client(), { HALVORA_EXTENSION_PROGRAM });
        ASSERT_TRUE(eventually([&] { return ruleInstalled() || !daemon->running(); }, kPatience));
        ASSERT_TRUE(daemon->running()) << daemon->standardError();
        whileRunning();
        daemon->signal(SIGTERM);
        ASSERT_TRUE(daemon->wait(kPatience).has_value()) << "still running";
        EXPECT_NE(daemon->standardError().find("Network filter stopped"), std::string::npos);
    };
    const auto nft = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "nft");
        return m_lab->run(m_lab->client(), words).exitCode;
    };

    ASSERT_EQ(tables(), "") << "a fresh namespace has no tables";
    runDaemon([&] {
        EXPECT_NE(tables().find("table ip filter"), std::string::npos) << tables();
        EXPECT_NE(tables().find("table ip6 filter"), std::string::npos) << tables();
    });
    EXPECT_EQ(tables(), "") << "both tables were the daemon's";

    // The IPv4 table was there before; someone puts a rule into the IPv6 one while the daemon runs.
    ASSERT_EQ(nft({ "add", "table", "ip", "filter" }), 0);
    runDaemon([&] {
        ASSERT_EQ(m_lab->run(m_lab->client(), { "ip6tables", "-A", "INPUT", "-j", "ACCEPT" }).exitCode, 0);
    });
    EXPECT_EQ(tables(), "table ip filter\ntable ip6 filter\n");
    EXPECT_EQ(
        m_lab->run(m_lab->client(), { "ip6tables", "-S", "INPUT" }).output, "-P INPUT ACCEPT\n-A INPUT -j ACCEPT\n");
    EXPECT_EQ(m_lab->run(m_lab->client(), { "iptables", "-S" }).output.find("HALVORA"), std::string::npos);

    // Another program's set, which iptables does not show, in a table the daemon made.
    ASSERT_EQ(nft({ "delete", "table", "ip", "filter" }), 0);
    ASSERT_EQ(nft({ "delete", "table", "ip6", "filter" }), 0);
    runDaemon([&] { ASSERT_EQ(nft({ "add", "set", "ip", "filter", "theirs", "{ type ipv4_addr; }" }), 0); });
    EXPECT_EQ(tables(), "table ip filter\n");
    EXPECT_EQ(nft({ "list", "set", "ip", "filter", "theirs" }), 0) << "their set is still there";
}

// A daemon killed outright leaves its rules and tables: the unit's clean-up (the program with
// --clean-up, after every end of the daemon) takes them down, and leaves a running daemon's alone,
// also one started without its runtime folder. A daemon started again after a crash still knows the
// tables it made as its own.
TEST_F(DaemonUnderServiceManagerTest, AfterACrashTheCleanUpTakesDownWhatTheDaemonLeft)
{
    if (!platform::CommandRunner::find("nft")) {
        GTEST_SKIP() << "Skipped: nft is not installed";
    }
    const auto startDaemon = [&] {
        auto daemon = m_lab->start(m_lab->client(), { HALVORA_EXTENSION_PROGRAM });
        // Not by the rules, which a killed daemon left.
        EXPECT_TRUE(eventually(
            [&] { return daemon->standardError().find("Filter started") != std::string::npos || !daemon->running(); },
            kPatience));
        EXPECT_TRUE(daemon->running()) << daemon->standardError();
        return daemon;
    };
    const auto kill = [](ChildProcess& daemon) {
        daemon.signal(SIGKILL);
        ASSERT_TRUE(daemon.wait(kPatience).has_value());
    };
    const auto cleanUp = [&] {
        return m_lab->run(m_lab->client(), { HALVORA_EXTENSION_PROGRAM, "--clean-up" }, kPatience);
    };
    const auto both = "table ip filter\ntable ip6 filter\n";

    auto daemon = startDaemon();
    kill(*daemon);
    EXPECT_TRUE(ruleInstalled()) << "killed, it took nothing down";
    EXPECT_EQ(tables(), both);

    // Started again, it takes its earlier tables for its own.
    daemon = startDaemon();
    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->wait(kPatience).has_value());
    EXPECT_FALSE(ruleInstalled());
    EXPECT_EQ(tables(), "");

    // Started by hand without its runtime folder, it makes the folder and holds its lock there.
    std::filesystem::remove_all(m_dir / "run");
    daemon = startDaemon();
    const auto whileRunning = cleanUp();
    EXPECT_EQ(whileRunning.exitCode, 0);
    EXPECT_NE(whileRunning.output.find("A network filter daemon runs: nothing is cleaned up"), std::string::npos)
        << whileRunning.output;
    EXPECT_TRUE(ruleInstalled());
    kill(*daemon);
    const auto after = cleanUp();
    EXPECT_EQ(after.exitCode, 0) << after.output;
    EXPECT_NE(after.output.find("Cleaned up after the network filter daemon"), std::string::npos) << after.output;
    EXPECT_EQ(m_lab->run(m_lab->client(), { "iptables-save" }).output.find("HALVORA"), std::string::npos);
    EXPECT_EQ(m_lab->run(m_lab->client(), { "ip6tables-save" }).output.find("HALVORA"), std::string::npos);
    EXPECT_EQ(tables(), "");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "run/filter-tables")) << "nothing left to remember";
    EXPECT_EQ(cleanUp().exitCode, 0) << "again: nothing left to do";
}

// What the application learns while another program has taken the daemon's rules and they cannot be
// put back (here a ruleset that holds, in the table iptables uses, an OUTPUT chain of its own at a
// priority iptables cannot hook into): its filter check answers that the filter is off (the warning
// page), and saving the same record again fails with the daemon's reason. Once the rules are back,
// both answer on again.
TEST_F(DaemonUnderServiceManagerTest, TheApplicationLearnsThatTheFilterIsOffWhileItsRulesCannotBePutBack)
{
    startManager({});
    ASSERT_EQ(job("StartUnit"), "done") << daemonLog();
    ASSERT_TRUE(eventually([&] { return ruleInstalled(); }, kPatience)) << daemonLog();
    EXPECT_TRUE(platform::FileFilterManager::daemonFilters(kUnit, m_bus.address()));

    std::ofstream(m_dir / "theirs.nft") << "flush ruleset\ntable ip filter {\n  chain OUTPUT { type filter hook output "
                                           "priority 10; policy accept; }\n}\n";
    ASSERT_EQ(m_lab->run(m_lab->client(), { "nft", "-f", (m_dir / "theirs.nft").string() }).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return statusText().starts_with("Filter off (configuration "); }, kPatience))
        << statusText() << "\n"
        << daemonLog();
    EXPECT_NE(
        statusText().find("its rules were removed by another program and could not be put back"), std::string::npos)
        << statusText();
    EXPECT_FALSE(platform::FileFilterManager::daemonFilters(kUnit, m_bus.address()));
    const auto refused = saveAsTheApplication(true);
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find("could not be put back"), std::string::npos) << *refused;
    EXPECT_EQ(activeState(), "active");

    ASSERT_EQ(m_lab->run(m_lab->client(), { "nft", "delete", "table", "ip", "filter" }).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return statusText().starts_with("Filter on (configuration "); }, kPatience))
        << statusText();
    EXPECT_TRUE(ruleInstalled());
    EXPECT_TRUE(platform::FileFilterManager::daemonFilters(kUnit, m_bus.address()));
    EXPECT_EQ(saveAsTheApplication(true), std::nullopt) << daemonLog();
}
