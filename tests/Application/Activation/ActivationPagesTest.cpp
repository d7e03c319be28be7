// The activation and warning pages driven through their widgets in the navigation frame, with the
// scripted system behind their filter objects and a real configuration file: texts, overlay, alerts
// and the main screen at the end.
// Waits use spinUntil, not QTest::qWaitFor: these tests decide when pages are deleted.

#include "Activation/ActivationFakes.h"
#include "Application/Activation/RegistrationActivateServicesViewController.h"
#include "Application/Activation/WarningViewController.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Qt/MainQueue.h"
#include "Support/AlertWatcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace halvora;
using namespace halvora::app;
using namespace halvora::test;

namespace {

// Members are built top to bottom and destroyed in reverse. So m_dir exists before m_world takes
// its path, and the frame and watcher go before the temp folder does.
class ActivationPagesTest : public ::testing::Test {
protected:
    ActivationPagesTest()
    {
        // The frame is shown so that pages opened into its container are visible; the later
        // isVisible checks depend on this.
        m_frame.resize(640, 560);
        m_frame.show();
    }

    // A page made with the scripted environment, in the frame's window as the frame would show it.
    template <class Page> Page* open(const QVariant& data = {})
    {
        // Every page gets a fresh environment from the same world, so all pages share one scripted
        // manager and one record file. The container is the page's Qt parent.
        auto* page = new Page(m_world.environment(mainQueue()), m_frame.containerView());
        page->setNavigationController(&m_frame);
        page->setData(data);
        page->setGeometry(m_frame.containerView()->rect());
        page->show();
        page->raise();
        return page;
    }

    static QString label(QWidget* page, const char* name)
    {
        const auto* widget = page->findChild<QLabel*>(name);
        // A missing label gives "(none)" instead of a null dereference, so a wrong object name
        // fails the comparison with a readable value.
        return widget != nullptr ? widget->text() : QStringLiteral("(none)");
    }
    // Looks the action button up by object name. The result is null when the page has none, as on
    // the install-app warning.
    static QPushButton* button(QWidget* page) { return page->findChild<QPushButton*>("activateButtonLabel"); }

    bool mainScreenShown()
    {
        // True once the top page's identifier is the main screen's. spinUntil runs the event loop
        // meanwhile, and its result is false if that never happens.
        return spinUntil([&] {
            return m_frame.topPage() != nullptr && m_frame.topPage()->identifier() == "MainScreenViewController";
        });
    }

    // The main screen at the end finds no daemon in the process's runtime folder
    // (ApplicationTestMain): its registration is refused.
    TempDir m_dir;
    ActivationWorld m_world { m_dir.path() };
    BaseNavigationViewController m_frame;
    // Held by pointer so a test can reset it to leave alerts up, or create a new one to start
    // recording again.
    std::unique_ptr<AlertWatcher> m_watcher = std::make_unique<AlertWatcher>();
};

// Any load error counts as not enabled, as does a record that loads with enabled false.
bool savedEnabled(const std::filesystem::path& path)
{
    const auto record = platform::FilterConfiguration::load(path);
    return !record.error && record.configuration.enabled;
}

} // namespace

TEST_F(ActivationPagesTest, FirstPressWithApprovalEndsOnTheMainScreenWithTheFilterEnabled)
{
    auto* page = open<RegistrationActivateServicesViewController>();
    EXPECT_EQ(label(page, "appNameLabel"), localizedText("app_top_navigation_title"));
    EXPECT_EQ(label(page, "titleLabel"), localizedText("home_welcome_label_title"));
    EXPECT_EQ(label(page, "descriptionLabel"), localizedText("macos_registration_activate_services_description_label"));
    EXPECT_EQ(button(page)->text(), localizedText("macos_registration_activate_services_action_button"));
    // Catches texts falling back to their keys: the button must show a real translation, not the
    // key itself.
    EXPECT_NE(button(page)->text(), "macos_registration_activate_services_action_button") << "an English text";

    // The click starts the request and shows the overlay at once, before any system callback is
    // played.
    QTest::mouseClick(button(page), Qt::LeftButton);
    EXPECT_TRUE(m_frame.isNetworkActivityShown());
    m_world.systemExtensions->needsApproval(); // the first: nothing shown
    // A short spin gives any alert from the first approval callback time to appear before the
    // check that none did.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_watcher->alerts.empty());
    m_world.systemExtensions->complete(); // the user approved

    ASSERT_TRUE(mainScreenShown());
    EXPECT_FALSE(m_frame.isNetworkActivityShown());
    EXPECT_EQ(m_frame.pages().size(), 1u) << "the main screen replaced the stack";
    EXPECT_TRUE(savedEnabled(m_world.recordPath));
}

TEST_F(ActivationPagesTest, SecondApprovalShowsTheSettingsAlertWhoseButtonsOnlyCloseIt)
{
    auto* page = open<RegistrationActivateServicesViewController>();
    QTest::mouseClick(button(page), Qt::LeftButton);
    // The answers are queued before the callbacks are played, so each alert is closed by the
    // watcher as soon as it shows.
    m_watcher->pressNext({ 0, 1 }); // the first button, then cancel
    m_world.systemExtensions->needsApproval();
    // The second approval callback on the same request is the one that brings up the settings
    // alert.
    m_world.systemExtensions->needsApproval();
    ASSERT_TRUE(spinUntil([&] { return m_watcher->alerts.size() == 1; }));
    // The watcher records an alert as title, message and buttons separated by " | ", with the
    // button texts joined by ", ".
    const auto expected = bundleDisplayName() + " | "
        + localizedText("macos_registration_activate_extension_settings_message").toStdString() + " | "
        + localizedText("macos_open_system_settings_button").toStdString() + ", "
        + localizedText("macos_cancel_button").toStdString();
    EXPECT_EQ(m_watcher->alerts.at(0), expected);
    EXPECT_EQ(localizedText("macos_open_system_settings_button"), "OK") << "the dialog is already there";

    // A third approval after the alert was closed shows it again; the request count below proves
    // that neither button sent a new request.
    m_world.systemExtensions->needsApproval();
    ASSERT_TRUE(spinUntil([&] { return m_watcher->alerts.size() == 2; }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_world.systemExtensions->count(), 1u) << "no duplicate request from either button";
    EXPECT_TRUE(m_frame.isNetworkActivityShown()) << "the overlay stays";

    m_world.systemExtensions->complete();
    EXPECT_TRUE(mainScreenShown());
}

// The alert runs no nested event loop: the activation may complete and the page go while it is up.
TEST_F(ActivationPagesTest, ThePageMayGoWhileTheSettingsAlertIsUp)
{
    m_watcher.reset(); // the settings alert stays up until the test acts
    // The main screen's alert (no daemon here) is closed as it comes; it has one button.
    QTimer oneButtonAlerts;
    // Polls every 5 ms and clicks the only button of any visible one-button modal box. That closes
    // the main screen's alert but leaves the two-button settings alert alone.
    QObject::connect(&oneButtonAlerts, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible() && box->buttons().size() == 1) {
            box->buttons().first()->click();
        }
    });
    oneButtonAlerts.start(5);
    // The same sequence runs for both page kinds. Because the manager is shared, the request count
    // is read afresh each round.
    for (const bool warning : { false, true }) {
        SCOPED_TRACE(warning ? "warning page" : "activation page");
        NavigationPageViewController* page = warning ? static_cast<NavigationPageViewController*>(
                                                 open<WarningViewController>(PageData::make(PageData::kWarningType, 1)))
                                                     : open<RegistrationActivateServicesViewController>();
        // The QPointer turns null when the page is deleted, which lets the test see the page go.
        const QPointer<NavigationPageViewController> pageLeft(page);
        const std::size_t requests = m_world.systemExtensions->count();
        QTest::mouseClick(button(page), Qt::LeftButton);
        m_world.systemExtensions->needsApproval();
        m_world.systemExtensions->needsApproval();
        ASSERT_TRUE(spinUntil([] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box != nullptr && box->isVisible();
        }));
        // Guarded so the later isNull check can tell whether the alert was destroyed along with
        // its page.
        const QPointer<QMessageBox> alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_EQ(alert->buttons().size(), 2);

        // The user answers the authentication dialog first; the main screen replaces the page.
        m_world.systemExtensions->complete();
        ASSERT_TRUE(spinUntil([&] { return !m_frame.isNetworkActivityShown(); }));
        EXPECT_TRUE(mainScreenShown());
        // The test deletes the replaced page itself. The second DeferredDelete pass runs any
        // deletions posted during the first.
        page->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(pageLeft.isNull());
        EXPECT_TRUE(alert.isNull()) << "the alert went with its request and its page";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // Exactly one new request per round: the click made one, and the alert made none.
        EXPECT_EQ(m_world.systemExtensions->count(), requests + 1);
    }

    // A page that goes while its request is still under way takes its alert along; the request's
    // later end finds nobody.
    auto* page = open<WarningViewController>(PageData::make(PageData::kWarningType, 1));
    QTest::mouseClick(button(page), Qt::LeftButton);
    m_world.systemExtensions->needsApproval();
    m_world.systemExtensions->needsApproval();
    ASSERT_TRUE(spinUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }));
    const QPointer<QMessageBox> alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The page goes while its request is still pending; one DeferredDelete pass must take the
    // alert with it.
    page->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alert.isNull());
    // Completing the orphaned request afterwards must bring up nothing modal.
    m_world.systemExtensions->complete();
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ActivationPagesTest, EitherButtonOfTheSettingsAlertLeavesThePageAsItWas)
{
    m_watcher.reset();
    auto* page = open<WarningViewController>(PageData::make(PageData::kWarningType, 1));
    QTest::mouseClick(button(page), Qt::LeftButton);
    // Both buttons are tried in turn on the same request. Each round plays two approvals to bring
    // the alert back.
    for (const int pressed : { 0, 1 }) {
        m_world.systemExtensions->needsApproval();
        m_world.systemExtensions->needsApproval();
        ASSERT_TRUE(spinUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }));
        const QPointer<QMessageBox> alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QTest::mouseClick(alert->buttons().at(pressed), Qt::LeftButton);
        // Flushes deferred deletes so that the closed alert's destruction shows in its QPointer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alert.isNull()) << pressed;
        spinFor(std::chrono::milliseconds(50));
        EXPECT_EQ(m_world.systemExtensions->count(), 1u) << pressed;
        EXPECT_TRUE(m_frame.isNetworkActivityShown());
    }
    // The dialog was dismissed: the request fails, its description shows, the button works again.
    m_watcher = std::make_unique<AlertWatcher>();
    m_world.systemExtensions->fail(7, "Authorization was denied");
    ASSERT_TRUE(spinUntil([&] { return !m_watcher->alerts.empty(); }));
    EXPECT_EQ(m_watcher->alerts.at(0), bundleDisplayName() + " | Authorization was denied | OK");
    QTest::mouseClick(button(page), Qt::LeftButton);
    // A second request shows that the button works again after the failure.
    EXPECT_EQ(m_world.systemExtensions->count(), 2u);
}

TEST_F(ActivationPagesTest, FailureShowsItsTextThePageStaysAndTheButtonWorksAgain)
{
    auto* page = open<RegistrationActivateServicesViewController>();
    QTest::mouseClick(button(page), Qt::LeftButton);
    m_world.systemExtensions->fail(7, "Authentication is required to start the filter.");
    ASSERT_TRUE(spinUntil([&] { return !m_watcher->alerts.empty(); }));
    EXPECT_EQ(m_watcher->alerts.at(0), bundleDisplayName() + " | Authentication is required to start the filter. | OK");
    EXPECT_FALSE(m_frame.isNetworkActivityShown());
    EXPECT_TRUE(page->isVisible());
    // A failed request leaves the record not enabled.
    EXPECT_FALSE(savedEnabled(m_world.recordPath));

    QTest::mouseClick(button(page), Qt::LeftButton);
    EXPECT_EQ(m_world.systemExtensions->count(), 2u) << "a new request";
    EXPECT_TRUE(m_frame.isNetworkActivityShown());
    m_world.systemExtensions->complete();
    EXPECT_TRUE(mainScreenShown());
}

TEST_F(ActivationPagesTest, WarningTextsByType)
{
    // Warning type 1 maps to deactivatedServices and 2 to installApp; type 3 and an empty QVariant
    // give no type at all.
    auto* deactivated = open<WarningViewController>(PageData::make(PageData::kWarningType, 1));
    EXPECT_EQ(deactivated->warningType(), WarningViewControllerType::deactivatedServices);
    EXPECT_EQ(label(deactivated, "appNameLabel"), localizedText("app_top_navigation_title"));
    EXPECT_EQ(
        label(deactivated, "descriptionLabel"), localizedText("macos_warning_activate_services_description_label"));
    ASSERT_NE(button(deactivated), nullptr);
    EXPECT_EQ(button(deactivated)->text(), localizedText("macos_warning_activate_services_action_button"));

    auto* install = open<WarningViewController>(PageData::make(PageData::kWarningType, 2));
    EXPECT_EQ(install->warningType(), WarningViewControllerType::installApp);
    EXPECT_EQ(label(install, "descriptionLabel"), localizedText("macos_warning_install_app_description_label"));
    // Pending deletions are flushed first, so a button already scheduled for deletion is not still
    // found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(button(install), nullptr) << "no action";

    for (const QVariant& data : { QVariant(), PageData::make(PageData::kWarningType, 3) }) {
        auto* none = open<WarningViewController>(data);
        EXPECT_EQ(none->warningType(), std::nullopt);
        // A page without a type shows placeholder texts, and its button starts nothing.
        EXPECT_EQ(label(none, "descriptionLabel"), "Set view type before presenting");
        ASSERT_NE(button(none), nullptr);
        EXPECT_EQ(button(none)->text(), "Action Button");
        QTest::mouseClick(button(none), Qt::LeftButton);
        EXPECT_EQ(m_world.systemExtensions->count(), 0u) << "no activation from a page without a type";
    }
}

TEST_F(ActivationPagesTest, WarningButtonActivatesAndShowsTheMainScreen)
{
    auto* page = open<WarningViewController>(PageData::make(PageData::kWarningType, 1));
    QTest::mouseClick(button(page), Qt::LeftButton);
    EXPECT_TRUE(m_frame.isNetworkActivityShown());
    m_world.systemExtensions->fail(3, "Already active"); // counts as activated
    EXPECT_TRUE(mainScreenShown());
    // The record is saved enabled even though the request ended through the failure callback.
    EXPECT_TRUE(savedEnabled(m_world.recordPath));
}
