#include "NetworkFilter/App/ExtensionFilter.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/FilterManager/FileFilterManager.h"
#include "Platform/SystemExtensionManager/SystemdExtensionManager.h"
#include "Support/CapturingLogSink.h"
#include "Support/ErrorPrinting.h"
#include "Support/EventRecorder.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace halvora;
using namespace halvora::platform;
using halvora::test::PrivateBus;
using halvora::test::StandIn;
using halvora::test::TempDir;
using namespace std::chrono_literals;

namespace {

// The same identifier is written into the extension's Info.plist in SetUp and returned by
// extensionIdentifier, so the request and the bundle name one extension.
constexpr const char* kIdentifier = "com.corvane.halvora-id.NetworkFilter";

using Events = halvora::test::EventRecorder;

// Records each delegate error as "delegate " plus the enum's integer value, so tests compare
// against strings such as "delegate 2".
class Delegate final : public ExtensionFilterDelegate {
public:
    explicit Delegate(Events& events)
        : m_events(events)
    {
    }
    void extensionError(ExtensionFilterErrorType type) override
    {
        m_events.add("delegate " + std::to_string(static_cast<int>(type)));
    }

private:
    // Held by reference: the recorder it points at, the fixture's events, must outlive this
    // delegate.
    Events& m_events;
};

// The whole activation path: ExtensionFilter, the systemd backend talking to the systemd stand-in on
// a private bus, and the record file the daemon reads.
class ActivationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp stops the test before its body runs, so no test reaches a bus
        // that is not up.
        ASSERT_TRUE(bus.ready()) << bus.daemonError();
        // The extension bundle sits under the application bundle. Its plist gives the identifier
        // and the short version 2.0, which is the offered version in the replacement log line.
        const auto extension = app / "Contents/Library/SystemExtensions/filter.systemextension";
        std::filesystem::create_directories(extension / "Contents");
        std::ofstream(extension / "Contents/Info.plist")
            << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << kIdentifier
            << "</string><key>CFBundleShortVersionString</key><string>2.0</string></dict></plist>";
        std::ofstream(app / "Contents/Info.plist")
            << "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>Halvora ID</string></dict></plist>";
    }

    void startSystemd(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), { "--address", bus.address(), "--unit", "halvora-networkfilter.service" });
        systemd = std::make_unique<StandIn>(HALVORA_SYSTEMD_STANDIN, bus.file("systemd.record"), arguments);
        ASSERT_TRUE(systemd->ready()) << systemd->error();
    }

    std::shared_ptr<ExtensionFilter> makeFilter()
    {
        SystemdExtensionManager::Options options;
        options.busAddress = bus.address();
        options.unitName = "halvora-networkfilter.service";
        options.applicationBundle = app;
        ExtensionFilter::Environment environment;
        environment.systemExtensionManager = std::make_shared<SystemdExtensionManager>(options);
        FileFilterManager::Options managerOptions { configuration, {} };
        if (awaitDaemon) {
            // As the application's manager does: a saved change must be taken up by the daemon.
            managerOptions.afterChange = [address = bus.address()](const FilterConfiguration& saved) {
                // This one-second limit is the one the third test expects to see in its log line,
                // "within 1 s".
                return FileFilterManager::awaitDaemon("halvora-networkfilter.service", address, saved, 1s);
            };
        }
        filterManager = std::make_shared<FileFilterManager>(managerOptions);
        environment.filterManager = filterManager;
        // Tasks the filter posts to its main queue run on the fixture's serial queue, not on the
        // test thread.
        environment.mainQueue = [this](std::function<void()> task) { main.async(std::move(task)); };
        environment.extensionIdentifier = [] { return std::string(kIdentifier); };
        environment.machServiceName = [] { return std::string("group.test"); };
        environment.extensionDisplayName = [] { return std::string("Halvora ID Network Filter"); };
        environment.mainBundle = [this] { return Bundle(app); };
        return ExtensionFilter::create(std::make_shared<Delegate>(events), environment);
    }

    void TearDown() override
    {
        if (filterManager) {
            // Let the manager's last tasks, which hold it, finish before the test lets go of it.
            std::promise<void> done;
            filterManager->loadFromPreferences([&](std::optional<Error>) { done.set_value(); });
            done.get_future().wait();
        }
    }

    halvora::test::ScopedLogCapture log;
    PrivateBus bus;
    TempDir dir;
    std::filesystem::path app = dir / "Halvora ID.app";
    std::filesystem::path configuration = dir / "etc/filter-configuration.json";
    std::unique_ptr<StandIn> systemd;
    std::shared_ptr<FileFilterManager> filterManager;
    // Off by default, so the first two tests save without waiting for the daemon.
    bool awaitDaemon = false;
    SerialQueue main { "test.main" };
    Events events;
};

} // namespace

TEST_F(ActivationFixture, ActivatingStartsTheDaemonUnitAndSavesTheEnabledConfiguration)
{
    startSystemd({ "--authorization", "approve" });
    const auto filter = makeFilter();
    filter->installSystemExtension(
        [this](std::optional<Error> error) { events.add(error ? error->description() : "installed"); });
    // polkit asked once: the first approval callback of a filter object is passed over.
    EXPECT_EQ(events.waitFor(1), std::vector<std::string> { "installed" });
    const auto saved = FilterConfiguration::load(configuration);
    EXPECT_TRUE(saved.configuration.enabled);
    EXPECT_EQ(saved.configuration.localizedDescription, "Halvora ID Network Filter");
    EXPECT_TRUE(log->contains("Filter Manager: Extension com.corvane.halvora-id.NetworkFilter requires user approval"));
    EXPECT_EQ(systemd->calls().back(), "StartUnit halvora-networkfilter.service replace interactive=1");

    // Activating again leaves the running daemon as it is (it takes a saved configuration up by
    // itself): nothing more is asked of the service manager.
    const auto before = systemd->calls().size();
    filter->installSystemExtension(
        [this](std::optional<Error> error) { events.add(error ? error->description() : "installed"); });
    EXPECT_EQ(events.waitFor(2), (std::vector<std::string> { "installed", "installed" }));
    const auto calls = systemd->calls();
    // Only the calls from the second activation are checked. Subscribing, loading the unit and
    // querying its file state are allowed; any start, stop or reload would fail.
    for (auto call = calls.begin() + static_cast<std::ptrdiff_t>(before); call != calls.end(); ++call) {
        EXPECT_TRUE(*call == "Subscribe" || call->starts_with("LoadUnit ") || call->starts_with("GetUnitFileState "))
            << "asks nothing of the unit: " << *call;
    }
    // The installed version and build read as empty, and so does the offered build. The format
    // "version <installed> <build> with version <offered> <build>" therefore gives "version   with
    // version 2.0 " with blank fields.
    EXPECT_TRUE(log->contains(
        "Filter Manager: Replacing extension com.corvane.halvora-id.NetworkFilter version   with version 2.0 \n"));
}

TEST_F(ActivationFixture, ARefusedAuthorizationFailsTheInstallationAndSavesNothing)
{
    startSystemd({ "--authorization", "deny" });
    const auto filter = makeFilter();
    filter->installSystemExtension(
        [this](std::optional<Error> error) { events.add(error ? std::to_string(error->code) : "installed"); });
    // A denied authorization reaches the delegate as error type 2, then the completion with code
    // 7. The activation never completes, so nothing is saved and the record file is never created.
    EXPECT_EQ(events.waitFor(2), (std::vector<std::string> { "delegate 2", "7" }));
    EXPECT_FALSE(std::filesystem::exists(configuration));
}

// The daemon's unit started, but the daemon never says that it took the enabled configuration up:
// the installation fails and the delegate hears that the configuration failed, so the application
// does not go on as if the filter were on.
TEST_F(ActivationFixture, ADaemonThatDoesNotTakeTheConfigurationUpFailsTheInstallationAndReachesTheDelegate)
{
    startSystemd({ "--status-text", "Filter off (configuration none): no filter configuration" });
    // The status text keeps reporting no configuration, so the afterChange wait runs out after one
    // second.
    awaitDaemon = true;
    const auto filter = makeFilter();
    filter->installSystemExtension(
        [this](std::optional<Error> error) { events.add(error ? std::to_string(error->code) : "installed"); });
    EXPECT_EQ(events.waitFor(2),
        (std::vector<std::string> {
            "delegate " + std::to_string(static_cast<int>(ExtensionFilterErrorType::configurationDidFail)),
            std::to_string(FilterConfiguration::configurationNotApplied) }));
    // The save itself succeeded; only the daemon's uptake failed, so the file still holds enabled.
    EXPECT_TRUE(FilterConfiguration::load(configuration).configuration.enabled) << "the record is kept";
    EXPECT_TRUE(log->contains("Filter configuration saved, not yet in effect: halvora-networkfilter.service did not "
                              "take the filter configuration up within 1 s"));
    // No call of any kind may reload the unit to force the configuration on.
    for (const auto& call : systemd->calls()) {
        EXPECT_EQ(call.find("ReloadUnit"), std::string::npos) << call;
    }
}
