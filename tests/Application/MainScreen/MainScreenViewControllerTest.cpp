// The main screen in the navigation frame without a daemon to reach: its texts, the alert when the
// registration is refused, the login item, and the word carousel starting from its design text.

#include "Application/MainScreen/MainScreenViewController.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Platform/LoginItems/LoginItems.h"
#include "Support/AlertWatcher.h"
#include "Support/EventLoop.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QTest>

using namespace halvora;
using namespace halvora::app;
using namespace halvora::test;

TEST(MainScreenViewControllerTest, RefusedRegistrationShowsTheRestartAlertAndTheScreenStillLoads)
{
    // No daemon listens in the process's runtime folder (ApplicationTestMain).
    AlertWatcher alerts;
    BaseNavigationViewController frame;
    frame.resize(640, 560);
    frame.show();
    frame.navigate("MainScreenViewController", StoryboardType::mainscreen);
    auto* screen = qobject_cast<MainScreenViewController*>(frame.topPage());
    ASSERT_NE(screen, nullptr);

    const auto label = [&](const char* name) { return screen->findChild<QLabel*>(name)->text(); };
    EXPECT_EQ(label("titleTextField"), localizedText("app_top_navigation_title"));
    EXPECT_EQ(label("filterDescriptionTextField"), localizedText("home_active_hv_is_protecting_you"));
    EXPECT_EQ(label("monitoringForLabel"), localizedText("home_active_monitor_for"));
    EXPECT_EQ(label("monitoringForStatusLabel"), "Malware") << "the design-time word first";
    EXPECT_EQ(screen->carouselWords(),
        (QStringList { localizedText("home_active_carousel_word_malware"),
            localizedText("home_active_carousel_word_phishing"), localizedText("home_active_carousel_word_fraud"),
            localizedText("home_active_carousel_word_unwanted_apps") }));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.alerts.empty(); }, kPatience));
    EXPECT_EQ(alerts.alerts,
        std::vector<std::string> { bundleDisplayName() + " | "
            + localizedText("macos_registration_activate_services_restart_label").toStdString() + " | OK" });

    // Read by name, not as "?" or nothing.
    for (const char* button : { "helpButton", "playAnimationButton" }) {
        auto* control = screen->findChild<QAbstractButton*>(button);
        ASSERT_NE(control, nullptr) << button;
        const QString name = QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << button;
        EXPECT_NE(name, "?") << button;
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(screen->findChild<QAbstractButton*>("helpButton"))
                  ->text(QAccessible::Name),
        localizedText("macos_help_button"));

    // The shield animation is no stop of the keyboard's: Tab goes round the screen without it.
    auto* help = screen->findChild<QAbstractButton*>("helpButton");
    help->setFocus(Qt::TabFocusReason);
    for (int press = 0; press < 3; ++press) {
        ASSERT_NE(frame.focusWidget(), nullptr);
        QTest::keyClick(frame.focusWidget(), Qt::Key_Tab);
        EXPECT_NE(frame.focusWidget(), screen->findChild<QAbstractButton*>("playAnimationButton"));
    }

    // Registered as a login item on load.
    const auto identifier = platform::Bundle::main().bundleIdentifier().value_or("");
    EXPECT_TRUE(platform::LoginItems::forCurrentUser().isRegistered(identifier));
}
