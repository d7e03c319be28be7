// The activation steps that the activation and warning pages run, against the scripted system and
// the real filter-configuration file: what the user sees (overlay, alerts, the main screen) in order.

#include "Application/Activation/ServiceActivation.h"
#include "Activation/ActivationFakes.h"
#include "Application/Qt/MainQueue.h"
#include "Support/CapturingLogSink.h"
#include "Support/EventLoop.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>
#include <fstream>

using namespace halvora;
using namespace halvora::app;
using namespace halvora::test;

namespace {

// Records each host call as a string, in order, so tests can compare the whole sequence the user
// would see. The settings alert is a plain widget whose visibility the test can check.
class RecordingHost final : public ActivationHost {
public:
    void showNetworkActivity() override { events.push_back("overlay on"); }
    void hideNetworkActivity() override { events.push_back("overlay off"); }
    void showErrorAlert(const QString& message) override { events.push_back("alert " + message.toStdString()); }
    QPointer<QWidget> showOpenSettingsAlert() override
    {
        events.push_back("settings alert");
        // Each call replaces the widget. It is kept here so the test can check it after the steps
        // have closed it.
        alert = std::make_unique<QWidget>();
        alert->show();
        return alert.get();
    }
    void showMainScreen() override { events.push_back("main screen"); }

    std::vector<std::string> events;
    std::unique_ptr<QWidget> alert; // stands in for the settings alert
};

// m_world is built before m_steps takes its environment. m_page is destroyed before m_host, so
// steps parented to the page never outlive the host they call.
class ServiceActivationTest : public ::testing::Test {
protected:
    TempDir m_dir;
    ActivationWorld m_world { m_dir.path() };
    RecordingHost m_host;
    ScopedLogCapture m_log;
    QObject m_page;
    QPointer<ServiceActivation> m_steps { new ServiceActivation(m_host, m_world.environment(mainQueue()), &m_page) };

    bool savedEnabled() const
    {
        const auto record = platform::FilterConfiguration::load(m_world.recordPath);
        return !record.error && record.configuration.enabled;
    }
};

} // namespace

TEST_F(ServiceActivationTest, FirstApprovalIsSilentThenActivationEnablesTheFilterAndShowsTheMainScreen)
{
    m_steps->activateNetworkExtension();
    EXPECT_EQ(m_host.events, (std::vector<std::string> { "overlay on" }));
    ASSERT_EQ(m_world.systemExtensions->count(), 1u);

    m_world.systemExtensions->needsApproval();
    // Delivers the first approval callback before the completion is played, so the two arrive in
    // that order.
    QCoreApplication::processEvents();
    m_world.systemExtensions->complete(); // the user approved
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.events.size() >= 3; }, kPatience));
    EXPECT_EQ(m_host.events, (std::vector<std::string> { "overlay on", "overlay off", "main screen" }));
    EXPECT_TRUE(savedEnabled());
    // Enabled by the activation, then once more by the page.
    const auto lines = m_log->lines();
    // Counts the log lines for each save, because the file alone would look the same after one
    // save or two.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("Filter Manager: saved") != std::string::npos; }),
        2);
    EXPECT_TRUE(m_log->contains("activateNetworkExtension() ### activateNetworkExtension"));
    EXPECT_TRUE(m_log->contains("installSystemExtension nil"));
}

TEST_F(ServiceActivationTest, SecondApprovalCallbackShowsTheSettingsAlertOnceAndAsksNothingMore)
{
    m_steps->activateNetworkExtension();
    m_world.systemExtensions->needsApproval();
    m_world.systemExtensions->needsApproval();
    m_world.systemExtensions->needsApproval(); // while the alert is up: no second one
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.events.size() >= 2; }, kPatience));
    // The extra spin gives a second settings alert time to appear, if one were going to.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_host.events, (std::vector<std::string> { "overlay on", "settings alert" }));
    EXPECT_EQ(m_world.systemExtensions->count(), 1u) << "the request under way asks the user; no duplicate";
    ASSERT_TRUE(m_host.alert->isVisible());

    // The user answers the authentication dialog: the request ends and the alert closes with it.
    m_world.systemExtensions->complete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.events.size() >= 4; }, kPatience));
    EXPECT_EQ(
        m_host.events, (std::vector<std::string> { "overlay on", "settings alert", "overlay off", "main screen" }));
    // The completion closes the alert widget the host handed out.
    EXPECT_FALSE(m_host.alert->isVisible());
    EXPECT_EQ(m_world.systemExtensions->count(), 1u);
}

TEST_F(ServiceActivationTest, AFailedRequestClosesTheSettingsAlertBeforeItsDescriptionShows)
{
    m_steps->activateNetworkExtension();
    m_world.systemExtensions->needsApproval();
    m_world.systemExtensions->needsApproval();
    // Waits for the widget itself, so the failure is played only once the alert exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.alert != nullptr; }, kPatience));
    m_world.systemExtensions->fail(7, "Authorization was denied"); // the dialog was dismissed
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.events.size() >= 4; }, kPatience));
    EXPECT_FALSE(m_host.alert->isVisible());
    // The description comes last, after the alert has closed and the overlay has gone off.
    EXPECT_EQ(m_host.events.back(), "alert Authorization was denied");
}

TEST_F(ServiceActivationTest, FailureShowsItsDescriptionAndTheButtonWorksAgain)
{
    m_steps->activateNetworkExtension();
    m_world.systemExtensions->fail(7, "Authorization was denied");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.events.size() >= 3; }, kPatience));
    EXPECT_EQ(
        m_host.events, (std::vector<std::string> { "overlay on", "overlay off", "alert Authorization was denied" }));
    EXPECT_FALSE(savedEnabled());
    // The log writes the error with its domain, its code and its description in quotes.
    EXPECT_TRUE(m_log->contains("installSystemExtension Error Domain=halvora.platform.SystemExtensionErrorDomain "
                                "Code=7 \"Authorization was denied\""));

    m_host.events.clear();
    m_steps->activateNetworkExtension();
    EXPECT_EQ(m_world.systemExtensions->count(), 2u) << "a new request";
    // Code 3 ends the same way as a completion: main screen, and an enabled record.
    m_world.systemExtensions->fail(3, "Already active"); // counts as activated
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_host.events.size() >= 3; }, kPatience));
    EXPECT_EQ(m_host.events, (std::vector<std::string> { "overlay on", "overlay off", "main screen" }));
    EXPECT_TRUE(savedEnabled());
}

TEST_F(ServiceActivationTest, AConfigurationThatCannotBeSavedShowsItsDescription)
{
    // The record's folder cannot be made: a file stands where it should be.
    TempDir other;
    // The record path becomes blocked/filter-configuration.json, and its folder cannot be created
    // because blocked is a file.
    std::ofstream(other / "blocked") << "x";
    ActivationWorld world(other / "blocked");
    RecordingHost host;
    QObject page;
    // Uses its own world, host and page; the steps are parented to this local page and go with it
    // when the test ends.
    auto* steps = new ServiceActivation(host, world.environment(mainQueue()), &page);
    steps->activateNetworkExtension();
    world.systemExtensions->complete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.events.size() >= 3; }, kPatience));
    EXPECT_EQ(host.events.at(1), "overlay off");
    // Only the prefix is checked, because the test does not fix the text of the save error.
    EXPECT_EQ(host.events.at(2).rfind("alert ", 0), 0u) << host.events.at(2);
    // No main screen follows a failed save.
    EXPECT_EQ(host.events.size(), 3u);
}

TEST_F(ServiceActivationTest, APageReleasedMidwayReleasesItsFilterObjectAndHearsNothing)
{
    m_steps->activateNetworkExtension();
    // A weak_ptr watches the filter object without keeping it alive.
    const std::weak_ptr<ExtensionFilter> filter = m_steps->extensionFilter();
    delete m_steps.data();
    EXPECT_TRUE(filter.expired()) << "page, steps and filter object do not keep each other alive";
    // A completion played after the deletion must reach no one. The two processEvents passes give
    // any queued delivery the chance to run.
    m_world.systemExtensions->complete();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_host.events, (std::vector<std::string> { "overlay on" }));
}
