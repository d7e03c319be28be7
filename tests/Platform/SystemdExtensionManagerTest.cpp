/*
 * Runs SystemdExtensionManager and FileFilterManager against a private D-Bus, on which a StandIn
 * program answers as the systemd manager and records each call it gets as one text line, with " ->
 * " and the error when it refuses one. The fixture writes an application bundle carrying the
 * extension at 2.0/20 and an installed copy at 1.5/15, then starts the StandIn with per-test
 * flags. It submits a request whose delegate records each callback on a serial main queue until an
 * ending callback arrives. Tests compare those callbacks with the recorded calls, and awaitDaemon
 * and daemonFilters are held to LoadUnit calls only.
 */
#include "Platform/SystemExtensionManager/SystemdExtensionManager.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/FilterConfiguration/FilterConfigurationStatus.h"
#include "Platform/FilterManager/FileFilterManager.h"
#include "Platform/SystemExtensionManager/SystemExtensionError.h"
#include "Platform/SystemExtensionManager/SystemExtensionRequest.h"
#include "Platform/SystemExtensionManager/SystemExtensionRequestDelegate.h"
#include "Platform/Systemd/SystemdManagerClient.h"
#include "Support/ErrorPrinting.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace halvora::platform;
using halvora::test::PrivateBus;
using halvora::test::StandIn;
using halvora::test::TempDir;
using namespace std::chrono_literals;

namespace {

// The unit the StandIn serves, and the extension identifier written into both bundles and every
// request.
constexpr const char* kUnit = "halvora-networkfilter.service";
constexpr const char* kIdentifier = "com.corvane.halvora-id.NetworkFilter";

// Writes a bundle's Info.plist with identifier, short version and build, and creates its
// Contents/MacOS folder.
void writeBundle(const std::filesystem::path& bundle, const std::string& identifier, const std::string& version,
    const std::string& build)
{
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>)" << identifier
                                                  << R"(</string>
  <key>CFBundleShortVersionString</key><string>)" << version
                                                  << R"(</string>
  <key>CFBundleVersion</key><string>)" << build << R"(</string>
</dict></plist>)";
}

// Writes down every callback, on the "main" queue, and answers the replacement question as told.
class RecordingDelegate final : public SystemExtensionRequestDelegate {
public:
    // Keeps a reference to the main queue, which must outlive the delegate; the fixture declares
    // the queue before it.
    explicit RecordingDelegate(SerialQueue& main)
        : m_main(main)
    {
    }

    // The replacement answer given to the manager; tests set cancel to refuse.
    SystemExtensionReplacementAction answer = SystemExtensionReplacementAction::replace;

    SystemExtensionReplacementAction actionForReplacingExtension(const SystemExtensionRequest&,
        const SystemExtensionProperties& existing, const SystemExtensionProperties& replacement) override
    {
        // Recorded as, for example, "replace 1.5/15 with 2.0/20": the installed versions first,
        // the application's second.
        add("replace " + existing.bundleShortVersion + "/" + existing.bundleVersion + " with "
            + replacement.bundleShortVersion + "/" + replacement.bundleVersion);
        return answer;
    }
    void requestNeedsUserApproval(const SystemExtensionRequest& request) override
    {
        add("approval " + request.identifier());
    }
    void requestDidFinishWithResult(const SystemExtensionRequest&, SystemExtensionRequestResult result) override
    {
        // Finishing and failing both end the request. The result and the error code are recorded
        // as integers, such as "finished 0".
        add("finished " + std::to_string(static_cast<int>(result)), true);
    }
    void requestDidFailWithError(const SystemExtensionRequest&, const Error& error) override
    {
        // Kept so tests can check the error's domain and its localized text.
        lastError = error;
        add("failed " + std::to_string(error.code), true);
    }
    void requestFoundProperties(
        const SystemExtensionRequest&, const std::vector<SystemExtensionProperties>& list) override
    {
        // Each found extension ends the request as well, with one line per entry.
        for (const auto& properties : list) {
            add("properties " + properties.bundleIdentifier + " " + properties.bundleShortVersion + " "
                    + (properties.isEnabled ? "enabled" : "disabled"),
                true);
        }
    }

    // The callbacks once the request has ended.
    std::vector<std::string> waitForEnd()
    {
        std::unique_lock lock(m_mutex);
        // Waits at most 20 seconds. On timeout it returns the events so far, so a request that
        // never ends fails as a wrong list instead of hanging the test.
        m_changed.wait_for(lock, 20s, [&] { return m_ended; });
        return m_events;
    }

    Error lastError;

private:
    void add(std::string event, bool ends = false)
    {
        // Every callback must arrive on the main queue, which run gave the request for delivering
        // its tasks.
        EXPECT_TRUE(m_main.isCurrent()) << event << " came on another thread";
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        // Once set, ended stays true, and a later event cannot reopen the wait; this is why tests
        // make a new delegate for each request.
        m_ended = m_ended || ends;
        m_changed.notify_all();
    }

    SerialQueue& m_main;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    bool m_ended = false;
};

// A private system bus with the systemd stand-in, an application bundle carrying the extension
// (version 2.0/20) and an installed extension (1.5/15) that the unit runs.
class SystemdFixture : public ::testing::Test {
protected:
    // Must run before run or calls, and again after standIn.reset(), so a new case is served on
    // the same bus.
    void start(std::vector<std::string> standInArguments)
    {
        ASSERT_TRUE(bus.ready()) << bus.daemonError();
        writeBundle(app / "Contents/Library/SystemExtensions/filter.systemextension", kIdentifier, "2.0", "20");
        writeBundle(installed / "filter.systemextension", kIdentifier, "1.5", "15");
        // First, so that a test's own --exec-start comes later and wins.
        standInArguments.insert(standInArguments.begin(),
            { "--address", bus.address(), "--unit", kUnit, "--exec-start",
                (installed / "filter.systemextension/Contents/MacOS/daemon").string() });
        // Calls are recorded in systemd.record in the bus's folder; ready fails the test if the
        // StandIn did not come up.
        standIn = std::make_unique<StandIn>(HALVORA_SYSTEMD_STANDIN, bus.file("systemd.record"), standInArguments);
        ASSERT_TRUE(standIn->ready()) << standIn->error();
    }

    std::vector<std::string> run(SystemExtensionRequest::Kind kind, SystemdExtensionManager::Options options = {})
    {
        // Bus address and unit name are filled in only when the options leave them empty, so a
        // case can point at another bus or unit; the bundle is always the fixture's.
        if (options.busAddress.empty()) {
            options.busAddress = bus.address();
        }
        options.unitName = options.unitName.empty() ? kUnit : options.unitName;
        options.applicationBundle = app;
        // The manager lives only for this call and is destroyed once waitForEnd returns.
        SystemdExtensionManager manager(options);
        auto request
            = std::make_shared<SystemExtensionRequest>(kind, kIdentifier, [this](auto task) { main.async(task); });
        request->setDelegate(delegate);
        manager.submitRequest(request);
        return delegate->waitForEnd();
    }

    // One line per call the StandIn got, in order, as read from its record.
    std::vector<std::string> calls() const { return standIn->calls(); }

    // Declaration order matters here: app and installed are built from dir, and delegate takes
    // main, so each member follows what it uses.
    PrivateBus bus;
    TempDir dir;
    std::filesystem::path app = dir / "Halvora ID.app";
    std::filesystem::path installed = dir / "installed";
    std::unique_ptr<StandIn> standIn;
    SerialQueue main { "test.main" };
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(main);
};

} // namespace

TEST_F(SystemdFixture, ActivationEnablesAndStartsTheUnitAndWaitsForItsJob)
{
    start({});
    // The unit is not enabled, so its state is read, then it is enabled and started without
    // interaction. Subscribe comes before StartUnit, whose job the manager waits on before
    // finishing.
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation), std::vector<std::string> { "finished 0" });
    EXPECT_EQ(calls(),
        (std::vector<std::string> {
            "Subscribe",
            "GetUnitFileState halvora-networkfilter.service",
            "EnableUnitFiles halvora-networkfilter.service runtime=0 force=0 interactive=0",
            "LoadUnit halvora-networkfilter.service",
            "StartUnit halvora-networkfilter.service replace interactive=0",
        }));
}

// An enabled unit that does not run (it crashed, or an administrator stopped it) is only started:
// enabling it again would be one more question for an administrator.
TEST_F(SystemdFixture, AnEnabledUnitIsStartedWithoutBeingEnabledAgain)
{
    std::ofstream(dir / "unit.state") << "enabled\n";
    // The state file makes GetUnitFileState answer enabled, so EnableUnitFiles is skipped.
    start({ "--state", (dir / "unit.state").string() });
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation), std::vector<std::string> { "finished 0" });
    EXPECT_EQ(calls(),
        (std::vector<std::string> {
            "Subscribe",
            "GetUnitFileState halvora-networkfilter.service",
            "LoadUnit halvora-networkfilter.service",
            "StartUnit halvora-networkfilter.service replace interactive=0",
        }));
}

TEST_F(SystemdFixture, PolkitAskingIsTheApprovalCallbackThenTheCallGoesAgainInteractively)
{
    // With approve, the first EnableUnitFiles fails with InteractiveAuthorizationRequired and the
    // delegate hears approval. The call is then sent again with interactive=1, and StartUnit also
    // uses interactive=1.
    start({ "--authorization", "approve" });
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation),
        (std::vector<std::string> { "approval com.corvane.halvora-id.NetworkFilter", "finished 0" }));
    EXPECT_EQ(calls(),
        (std::vector<std::string> {
            "Subscribe",
            "GetUnitFileState halvora-networkfilter.service",
            "EnableUnitFiles halvora-networkfilter.service runtime=0 force=0 interactive=0 -> "
            "InteractiveAuthorizationRequired",
            "EnableUnitFiles halvora-networkfilter.service runtime=0 force=0 interactive=1",
            "LoadUnit halvora-networkfilter.service",
            "StartUnit halvora-networkfilter.service replace interactive=1",
        }));
}

// A running unit is left running: its daemon takes the configuration saved next up by itself.
TEST_F(SystemdFixture, ARunningUnitIsReplacedOnlyWhenTheDelegateSaysSo)
{
    start({ "--active-state", "active" });
    // The delegate is asked with the installed 1.5/15 and the bundled 2.0/20. After replace, the
    // request finishes with no job of any kind on the unit.
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation),
        (std::vector<std::string> { "replace 1.5/15 with 2.0/20", "finished 0" }));
    for (const auto& call : calls()) {
        for (const char* job : { "StartUnit", "ReloadUnit", "RestartUnit", "StopUnit" }) {
            EXPECT_FALSE(call.starts_with(job)) << "no job: " << call;
        }
    }
}

TEST_F(SystemdFixture, RefusedReplacementCancelsAndRestartsNothing)
{
    start({ "--active-state", "active" });
    // Cancel ends the request as failed with code 6 in the SystemExtensionError domain, and
    // nothing is restarted.
    delegate->answer = SystemExtensionReplacementAction::cancel;
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation),
        (std::vector<std::string> { "replace 1.5/15 with 2.0/20", "failed 6" }));
    EXPECT_EQ(delegate->lastError.domain, SystemExtensionError::kDomain);
    for (const auto& call : calls()) {
        EXPECT_EQ(call.find("Restart"), std::string::npos) << call;
    }
}

// Each failure reaches the delegate once, with a code that says what went wrong and a text that
// names the cause.
TEST_F(SystemdFixture, FailuresReachTheDelegateWithTheirCause)
{
    struct Case {
        const char* name;
        std::vector<std::string> standIn;
        std::string unit;
        std::vector<std::string> events;
        std::string text;
    };
    // A refused approval gives 7 after the approval callback, a failed start job gives 5, and an
    // unknown unit gives 4; each error text carries its cause.
    const std::vector<Case> cases = {
        { "user refuses", { "--authorization", "deny" }, kUnit,
            { "approval com.corvane.halvora-id.NetworkFilter", "failed 7" }, "Access denied" },
        { "start job fails", { "--job-result", "failed" }, kUnit, { "failed 5" }, "the job ended with 'failed'" },
        { "no such unit", {}, "other.service", { "failed 4" }, "does not exist" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh StandIn with its own flags and a fresh delegate, because an old
        // delegate's ended flag would let waitForEnd return at once.
        standIn.reset();
        delegate = std::make_shared<RecordingDelegate>(main);
        start(c.standIn);
        SystemdExtensionManager::Options options;
        options.unitName = c.unit;
        EXPECT_EQ(run(SystemExtensionRequest::Kind::activation, options), c.events);
        EXPECT_NE(delegate->lastError.localizedDescription.find(c.text), std::string::npos)
            << delegate->lastError.localizedDescription;
    }
}

TEST_F(SystemdFixture, NoServiceManagerOrNoExtensionFailsWithoutHanging)
{
    start({});
    SystemdExtensionManager::Options noBus;
    // A socket path with no bus behind it fails with code 2 instead of waiting.
    noBus.busAddress = "unix:path=" + (dir / "missing-bus").string();
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation, noBus), std::vector<std::string> { "failed 2" });

    // A bus on which nobody owns the manager's name.
    PrivateBus empty;
    ASSERT_TRUE(empty.ready());
    // Each request gets a new delegate, as the previous one has already ended.
    delegate = std::make_shared<RecordingDelegate>(main);
    SystemdExtensionManager::Options emptyBus;
    emptyBus.busAddress = empty.address();
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation, emptyBus), std::vector<std::string> { "failed 2" });

    // An application that carries no such extension: nothing is asked of systemd.
    std::filesystem::remove_all(app / "Contents/Library/SystemExtensions");
    delegate = std::make_shared<RecordingDelegate>(main);
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation), std::vector<std::string> { "failed 4" });
    EXPECT_TRUE(calls().empty());
}

TEST_F(SystemdFixture, AJobEndThatNeverComesTimesOut)
{
    start({ "--no-job-signals" });
    SystemdExtensionManager::Options options;
    // With no job signals, the StartUnit job never ends. After 300 ms the request fails with code
    // 5, the same code as a failed job, and the text names 'timeout'.
    options.jobTimeout = 300ms;
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation, options), std::vector<std::string> { "failed 5" });
    EXPECT_NE(delegate->lastError.localizedDescription.find("'timeout'"), std::string::npos);
}

TEST_F(SystemdFixture, DeactivationStopsAndDisablesAndPropertiesDescribeTheInstalledExtension)
{
    start({ "--active-state", "active" });
    // The active unit is kept by replace, so the properties that follow still report the installed
    // 1.5, not the bundled 2.0.
    EXPECT_EQ(run(SystemExtensionRequest::Kind::activation),
        (std::vector<std::string> { "replace 1.5/15 with 2.0/20", "finished 0" }));
    delegate = std::make_shared<RecordingDelegate>(main);
    EXPECT_EQ(run(SystemExtensionRequest::Kind::properties),
        std::vector<std::string> { "properties com.corvane.halvora-id.NetworkFilter 1.5 enabled" });
    delegate = std::make_shared<RecordingDelegate>(main);
    EXPECT_EQ(run(SystemExtensionRequest::Kind::deactivation), std::vector<std::string> { "finished 0" });
    const auto recorded = calls();
    // Checked before reading the last two calls, so a short record fails here and never indexes
    // out of range.
    ASSERT_GE(recorded.size(), 2U);
    // Deactivation stops the unit before disabling it, and the properties read afterwards show it
    // disabled.
    EXPECT_EQ(recorded[recorded.size() - 2], "StopUnit halvora-networkfilter.service replace interactive=0");
    EXPECT_EQ(recorded.back(), "DisableUnitFiles halvora-networkfilter.service runtime=0 force=0 interactive=0");
    delegate = std::make_shared<RecordingDelegate>(main);
    EXPECT_EQ(run(SystemExtensionRequest::Kind::properties),
        std::vector<std::string> { "properties com.corvane.halvora-id.NetworkFilter 1.5 disabled" });
}

// After a save the application asks for nothing that needs a right: it reads the unit's state and
// status until the daemon reports the record it acted on (by its fingerprint), and fails when the
// daemon does not run (an enabled record), filters otherwise than the record says, or says nothing
// about this record in time.
TEST_F(SystemdFixture, AfterASaveTheApplicationWaitsForTheDaemonsWordOnThatRecord)
{
    // There are two records: an enabled one and a default one that is disabled. on and off are the
    // status texts FilterConfigurationStatus makes from each record's fingerprint, and awaitDaemon
    // matches against that text.
    FilterConfiguration enabled;
    enabled.enabled = true;
    const FilterConfiguration disabled;
    const auto on = FilterConfigurationStatus { true, FilterConfiguration::fingerprint(enabled.toJson()), {} }.text();
    const auto off
        = FilterConfigurationStatus { false, FilterConfiguration::fingerprint(disabled.toJson()), "not enabled" }
              .text();
    struct Case {
        const char* name;
        std::vector<std::string> standIn;
        // Refers to enabled or disabled above, both of which outlive the loop.
        const FilterConfiguration& saved;
        std::string error; // empty: taken up
    };
    // A disabled record is taken up even with no daemon running. An enabled one needs an active
    // unit whose status carries this record's fingerprint and says it filters. A status for
    // another fingerprint, or a text not made by FilterConfigurationStatus, runs out the 300 ms,
    // and the error quotes that status.
    const Case cases[] = {
        { "enabled and filtering", { "--active-state", "active", "--status-text", on }, enabled, "" },
        { "disabled and not filtering", { "--active-state", "active", "--status-text", off }, disabled, "" },
        { "a disabled record with no daemon", { "--active-state", "inactive" }, disabled, "" },
        { "an enabled record with no daemon", { "--active-state", "failed" }, enabled,
            "halvora-networkfilter.service does not run (failed); an administrator has to start it" },
        { "this record, but no rule",
            { "--active-state", "active", "--status-text",
                FilterConfigurationStatus { false, FilterConfiguration::fingerprint(enabled.toJson()),
                    "its rule could not be installed: no queue" }
                    .text() },
            enabled, "took the filter configuration up: Filter off" },
        { "still on another record", { "--active-state", "active", "--status-text", off }, enabled,
            "did not take the filter configuration up within 300 ms (its status: \"Filter off (configuration " },
        { "a status not of the daemon", { "--active-state", "active", "--status-text", "Starting" }, enabled,
            "(its status: \"Starting\")" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.reset();
        start(c.standIn);
        // Each case waits at most 300 ms, and its error is matched as a substring.
        const auto taken = FileFilterManager::awaitDaemon(kUnit, bus.address(), c.saved, 300ms);
        if (c.error.empty()) {
            EXPECT_TRUE(taken.has_value()) << taken.error();
        } else {
            ASSERT_FALSE(taken.has_value());
            EXPECT_NE(taken.error().find(c.error), std::string::npos) << taken.error();
        }
        // Every recorded call must be a LoadUnit, so nothing is asked that would need an
        // administrator's right.
        for (const auto& call : calls()) {
            EXPECT_TRUE(call.starts_with("LoadUnit")) << "asks nothing that needs a right: " << call;
        }
    }

    // Uses the default timeout. A bus that cannot be reached fails with its own message instead of
    // a timeout.
    const auto noBus = FileFilterManager::awaitDaemon(kUnit, "unix:path=" + (dir / "missing-bus").string(), enabled);
    ASSERT_FALSE(noBus.has_value());
    EXPECT_NE(noBus.error().find("Cannot reach the service manager"), std::string::npos) << noBus.error();
}

// What the application's filter check asks: whether the daemon's unit runs now.
TEST_F(SystemdFixture, AUnitIsActiveOnlyWhileItRuns)
{
    // reloading counts as running, just as active does; inactive and failed do not.
    for (const auto& [state, active] : std::vector<std::pair<std::string, bool>> {
             { "active", true }, { "reloading", true }, { "inactive", false }, { "failed", false } }) {
        SCOPED_TRACE(state);
        standIn.reset();
        start({ "--active-state", state });
        EXPECT_EQ(SystemdExtensionManager::unitIsActive(kUnit, bus.address()), active);
    }
    // An unknown unit or an unreachable bus gives false, not an error.
    EXPECT_FALSE(SystemdExtensionManager::unitIsActive("other.service", bus.address()));
    EXPECT_FALSE(SystemdExtensionManager::unitIsActive(kUnit, "unix:path=" + (dir / "missing-bus").string()));
}

// What the application's filter check asks: whether the daemon's unit runs and its status says
// the filter is on.
TEST_F(SystemdFixture, TheDaemonFiltersOnlyWhileItRunsAndItsStatusSaysSo)
{
    // daemonFilters takes no saved record, so a status for any fingerprint counts when it says on.
    const auto on = FilterConfigurationStatus { true, "0123456789abcdef", {} }.text();
    const auto lost = FilterConfigurationStatus { false, "0123456789abcdef",
        "its rules were removed by another program and could not be put back: no chain" }
                          .text();
    struct Case {
        const char* what;
        std::vector<std::string> standIn;
        bool filters;
    };
    // The unit's state is checked as well as its status. A stopped unit whose last status said on
    // does not filter, and neither does a running one whose status says its rules were lost.
    const Case cases[] = {
        { "running, on", { "--active-state", "active", "--status-text", on }, true },
        { "reloading, on", { "--active-state", "reloading", "--status-text", on }, true },
        { "running, its rules gone", { "--active-state", "active", "--status-text", lost }, false },
        { "running, a status not of the daemon", { "--active-state", "active", "--status-text", "Starting" }, false },
        { "stopped, its last word on", { "--active-state", "inactive", "--status-text", on }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standIn.reset();
        start(c.standIn);
        EXPECT_EQ(FileFilterManager::daemonFilters(kUnit, bus.address()), c.filters);
        for (const auto& call : calls()) {
            EXPECT_TRUE(call.starts_with("LoadUnit")) << "asks nothing that needs a right: " << call;
        }
    }
    EXPECT_FALSE(FileFilterManager::daemonFilters(kUnit, "unix:path=" + (dir / "missing-bus").string()));
}

// As systemd at boot, the stand-in with a state file starts the unit it has recorded as enabled.
TEST_F(SystemdFixture, TheStandInStartsAnEnabledUnitWhenItStartsAgain)
{
    const auto program = dir / "daemon.sh";
    // A daemon that reports READY=1 on NOTIFY_SOCKET, as systemd's notify protocol expects, and
    // then sleeps for 600 seconds.
    std::ofstream(program) << "#!/bin/sh\nexec python3 -c 'import os,socket,time; "
                              "s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM); "
                              "s.sendto(b\"READY=1\", os.environ[\"NOTIFY_SOCKET\"]); time.sleep(600)'\n";
    // owner_all makes the script executable for its owner.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // --launch has the StandIn actually run the program, and the state file keeps enabled units
    // across StandIn restarts.
    const std::vector<std::string> launch { "--launch", "--exec-start", program.string(), "--state",
        (dir / "unit.state").string() };
    start(launch);
    // On the first start nothing is enabled yet, so the unit does not run.
    EXPECT_FALSE(SystemdExtensionManager::unitIsActive(kUnit, bus.address()));
    auto client = SystemdManagerClient::connect(bus.address());
    ASSERT_TRUE(client.has_value());
    // Enabling goes straight through a manager client, which records the unit as enabled in the
    // state file.
    ASSERT_TRUE(client.value().enableUnitFiles({ kUnit }).has_value());

    standIn.reset();
    // The restarted StandIn reads the state file and starts the unit, which it records as "boot
    // start active".
    start(launch);
    EXPECT_TRUE(SystemdExtensionManager::unitIsActive(kUnit, bus.address()));
    const auto recorded = calls();
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "boot start active"), recorded.end());
}
