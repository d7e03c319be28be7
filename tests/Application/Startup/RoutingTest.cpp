// What the window shows as the application launches and becomes active: the routing table of the
// application delegate against the backend emulator and a filter configuration in a temp dir.
#include "RoutingFixture.h"

#include "Application/Navigation/PageData.h"

#include <QAction>
#include <QSignalSpy>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

using app::PresentedScreenType;

class RoutingTest : public RoutingFixture { };

// Adds nothing to the fixture, so each test sets its state (bundle place, sign-in, filter
// configuration) before calling launch(), which reads that state into the delegate's environment.
struct FirstActivationCase {
    const char* name;
    bool insideApplicationsFolder;
    bool signedIn;
    bool filterEnabled;
    QStringList expectedStack;
    PresentedScreenType expectedType;
    // A nonzero value is compared with the kWarningType entry of the top page's data; 0 skips that
    // check, as the registration and main-screen rows have no warning page.
    int expectedWarningType; // 0: none
};

class FirstActivationTest : public RoutingFixture, public testing::WithParamInterface<FirstActivationCase> { };

TEST_P(FirstActivationTest, ShowsTheScreenTheStateCallsFor)
{
    const FirstActivationCase& c = GetParam();
    // Must come before launch(): launch() copies m_bundlePath into the delegate's environment, so
    // a later call would change nothing the delegate sees.
    placeBundle(c.insideApplicationsFolder);
    if (c.signedIn) {
        // Signs in against the emulator through the fixture's own function set, so the stored
        // sign-in exists before the delegate starts.
        signIn("+40700000101");
    }
    setFilterEnabled(c.filterEnabled);
    launch();
    // Launching alone leaves only the loading page and screen type none; the routing happens on
    // activation.
    EXPECT_EQ(stack(), QStringList { "LoadingViewController" }) << "launching chooses no screen";
    EXPECT_EQ(m_delegate->presentedScreenType(), PresentedScreenType::none);

    activate();
    EXPECT_EQ(stack(), c.expectedStack);
    EXPECT_EQ(m_delegate->presentedScreenType(), c.expectedType);
    // loginChecks() counts the "loggedIn" log lines: one activation inside the applications folder
    // makes exactly one check, while outside it the install warning is routed without asking the
    // backend.
    EXPECT_EQ(loginChecks(), c.insideApplicationsFolder ? 1U : 0U) << "outside the folder no check is made";
    if (c.expectedWarningType != 0) {
        EXPECT_EQ(app::PageData::value(frame().topPage()->data(), app::PageData::kWarningType).toInt(),
            c.expectedWarningType);
    }
    EXPECT_TRUE(m_log->contains("CVLog> applicationDidFinishLaunching(_:) ### applicationDidFinishLaunching"));
    EXPECT_TRUE(m_log->contains("CVLog> applicationDidBecomeActive(_:) ### applicationDidBecomeActive"));
    // Every row, the signed-out ones included, ends with the language "en" in the preferences.
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::selectedLanguage), "en");
}

// The fourth argument names each instance after its row's name field, so those names must stay
// unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(Routing, FirstActivationTest,
    testing::Values(
        FirstActivationCase { "FirstStartNothingStored", true, false, false,
            { "LoadingViewController", "RegistrationWelcomeViewController" }, PresentedScreenType::registration, 0 },
        FirstActivationCase {
            "SignedInFilterOn", true, true, true, { "MainScreenViewController" }, PresentedScreenType::main, 0 },
        FirstActivationCase { "SignedInFilterOff", true, true, false,
            { "LoadingViewController", "WarningViewController" }, PresentedScreenType::blocking,
            app::kWarningDeactivatedServices },
        FirstActivationCase { "OutsideTheApplicationsFolder", false, true, true,
            { "LoadingViewController", "WarningViewController" }, PresentedScreenType::blocking,
            app::kWarningInstallApp }),
    [](const testing::TestParamInfo<FirstActivationCase>& param) { return std::string(param.param.name); });

// Started again with its state kept: signed in and the configuration enabled, but the daemon does
// not run. Nothing protects, so the warning whose button activates again is shown, not the main
// screen.
TEST_F(RoutingTest, AnEnabledConfigurationWithoutARunningDaemonShowsTheDeactivatedWarning)
{
    // Repeats the constructor's default so the test's set-up reads complete on its own.
    placeBundle(true);
    signIn("+40700000101");
    setFilterEnabled(true);
    // The configuration says enabled but isExtensionFiltering now answers false, so the filter
    // check counts nothing as protecting.
    setDaemonRunning(false);
    launch();
    activate();
    EXPECT_EQ(stack(), (QStringList { "LoadingViewController", "WarningViewController" }));
    EXPECT_EQ(m_delegate->presentedScreenType(), PresentedScreenType::blocking);
    EXPECT_EQ(app::PageData::value(frame().topPage()->data(), app::PageData::kWarningType).toInt(),
        app::kWarningDeactivatedServices);
}

TEST_F(RoutingTest, OutsideTheApplicationsFolderEveryActivationPushesAnotherWarning)
{
    placeBundle(false);
    launch();
    activate();
    // Resigning and becoming active again does not reuse the first warning: the expected stack
    // holds two warning pages over the loading page.
    m_delegate->applicationWillResignActive();
    activate();
    EXPECT_EQ(stack(), (QStringList { "LoadingViewController", "WarningViewController", "WarningViewController" }));
    // Neither activation asks the backend while the bundle lies outside the folder.
    EXPECT_EQ(loginChecks(), 0U);
}

TEST_F(RoutingTest, ASecondActivationWithinSixtySecondsChangesNothing)
{
    launch();
    activate();
    ASSERT_EQ(stack(), (QStringList { "LoadingViewController", "RegistrationWelcomeViewController" }));
    // A page pushed on top lets the test see whether the second activation replaces or keeps it.
    frame().navigate("RegistrationCoutriesViewController", app::StoryboardType::registration);

    // 30 s after the first check is inside the throttle, so activate() sees no new check and the
    // stack keeps its three pages.
    m_clock->advance(30s);
    activate();
    EXPECT_EQ(loginChecks(), 1U);
    EXPECT_EQ(stack().size(), 3) << "the page on top stays";

    // Over a minute later, signed out: a new welcome page over the page on top.
    m_clock->advance(31s);
    // 30 s + 31 s = 61 s since the first check, past the sixty-second throttle: a second check
    // runs and, still signed out, pushes a fresh welcome page.
    activate();
    EXPECT_EQ(loginChecks(), 2U);
    EXPECT_EQ(stack(),
        (QStringList { "LoadingViewController", "RegistrationWelcomeViewController",
            "RegistrationCoutriesViewController", "RegistrationWelcomeViewController" }));
}

TEST_F(RoutingTest, ASignUpUnderWayIsLeftToFinishUntilItReachesTheMainScreen)
{
    launch();
    activate();
    // The user signs up; the code page is on top when the application becomes active again.
    signIn("+40700000102");
    // The code page on top marks a sign-up still in progress, even though the sign-in above
    // already succeeded.
    frame().navigate("RegistrationPhoneVerifyViewController", app::StoryboardType::registration);
    // Filter off, so that once the main screen is reached the next activation's filter check
    // routes to the blocking warning.
    setFilterEnabled(false);
    m_clock->advance(61s);
    activate();
    // The check does run (two in all), yet the signed-in answer leaves the code page on top and
    // the screen type at registration.
    EXPECT_EQ(loginChecks(), 2U);
    EXPECT_EQ(stack().last(), "RegistrationPhoneVerifyViewController");
    EXPECT_EQ(m_delegate->presentedScreenType(), PresentedScreenType::registration);

    // The activation page moves on to the main screen; the next activation checks the filter.
    frame().navigate("MainScreenViewController", app::StoryboardType::mainscreen);
    m_clock->advance(61s);
    activate();
    EXPECT_EQ(m_delegate->presentedScreenType(), PresentedScreenType::blocking);
    EXPECT_EQ(stack(), (QStringList { "MainScreenViewController", "WarningViewController" }));
}

TEST_F(RoutingTest, SignOutThatSucceedsForgetsThePreferencesAndShowsTheWelcomePage)
{
    signIn("+40700000103");
    setFilterEnabled(true);
    launch();
    activate();
    ASSERT_EQ(stack(), QStringList { "MainScreenViewController" });
    // A language other than the default, so its return to "en" proves the preferences were
    // cleared.
    m_defaults->set(UserDefaultsServerApiKeys::selectedLanguage, platform::PropertyValue("de"));
    // An open dialog lets the test see that the sign-up flow closes it.
    frame().showDialog("HelpViewController");

    // Posted on the center handed to the delegate in launch(); settle() runs the queued routing
    // before the checks.
    m_notifications->post(AppNotificationCenter::userSignOut);
    settle();
    EXPECT_EQ(stack(), (QStringList { "MainScreenViewController", "RegistrationWelcomeViewController" }));
    EXPECT_EQ(frame().dialogOverViewController(), nullptr) << "the sign-up flow closes the dialog";
    EXPECT_FALSE(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::selectedLanguage), "en");
}

TEST_F(RoutingTest, SignOutThatFailsStillShowsTheWelcomePageButKeepsThePreferences)
{
    signIn("+40700000104");
    setFilterEnabled(true);
    launch();
    activate();
    m_defaults->set(UserDefaultsServerApiKeys::selectedLanguage, platform::PropertyValue("de"));
    // Removal from the secret store now returns an error, so the sign-out cannot forget the
    // session.
    m_secrets->failRemoval = true;

    m_notifications->post(AppNotificationCenter::userSignOut);
    settle();
    // The welcome page is shown regardless, but with removal failed the preferences are not
    // cleared: phone number and language survive.
    EXPECT_EQ(stack().last(), "RegistrationWelcomeViewController");
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000104");
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::selectedLanguage), "de");
}

TEST_F(RoutingTest, LanguageChangeDuringSignUpStartsTheFlowAgain)
{
    launch();
    activate();
    frame().navigate("RegistrationLanguageViewController", app::StoryboardType::registration);
    // A language change while a registration page is on top restarts the flow from the loading and
    // welcome pages.
    m_notifications->post(AppNotificationCenter::changeLanguage);
    settle();
    EXPECT_EQ(stack(), (QStringList { "LoadingViewController", "RegistrationWelcomeViewController" }));
    EXPECT_EQ(m_delegate->presentedScreenType(), PresentedScreenType::registration);
}

TEST_F(RoutingTest, LanguageChangeFromTheLanguagePageOverTheMainScreenMakesANewMainScreen)
{
    signIn("+40700000105");
    setFilterEnabled(true);
    launch();
    activate();
    // A QPointer becomes null once its page is destroyed, which tells a rebuilt main screen from
    // the old one kept.
    QPointer<app::NavigationPageViewController> oldMainScreen = frame().topPage();
    frame().navigate("RegistrationLanguageViewController", app::StoryboardType::registration);

    m_notifications->post(AppNotificationCenter::changeLanguage);
    settle();
    EXPECT_EQ(stack(), QStringList { "MainScreenViewController" });
    EXPECT_TRUE(oldMainScreen.isNull()) << "a new main screen";
    EXPECT_EQ(m_delegate->presentedScreenType(), PresentedScreenType::main);
}

TEST_F(RoutingTest, LanguageChangeOverAWarningShowsTheSameWarningAgain)
{
    // Outside the applications folder, so the page shown is the install warning.
    placeBundle(false);
    launch();
    activate();
    // The language change rebuilds the warning with the same kWarningType rather than pushing
    // another one.
    m_notifications->post(AppNotificationCenter::changeLanguage);
    settle();
    EXPECT_EQ(stack(), (QStringList { "LoadingViewController", "WarningViewController" }));
    EXPECT_EQ(
        app::PageData::value(frame().topPage()->data(), app::PageData::kWarningType).toInt(), app::kWarningInstallApp);
}

TEST_F(RoutingTest, WithoutAWindowThePresentOperationsLogAndChangeNothing)
{
    launch();
    // With the window gone, the mainWindow callback returns null, so each present operation finds
    // no navigation controller.
    m_window.reset();
    m_delegate->presentMainScreen();
    m_delegate->changeLanguageNotification();
    settle();
    EXPECT_TRUE(m_log->contains("CVLog> presentMainScreen() ### baseNavigationController is nil"));
    EXPECT_TRUE(m_log->contains("CVLog> changeLanguageNotification() ### baseNavigationController is nil"));
    EXPECT_TRUE(
        m_log->contains("CVLog> getBaseNavigationController() ### getBaseNavigationController appMainWindow is nil"));
    // Nothing was routed: the type stays none, with only the log lines above as trace.
    EXPECT_EQ(m_delegate->presentedScreenType(), PresentedScreenType::none);
}

TEST_F(RoutingTest, ClosingTheWindowKeepsTheProcessAndReopenBringsItBack)
{
    launch();
    EXPECT_EQ(m_delegate->processType(), app::AppDelegate::ProcessType::foreground);
    EXPECT_TRUE(m_window->isVisible());
    // Closing hides the window but keeps the delegate, which switches the process to the
    // UI-element type.
    m_window->close();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_delegate->processType(), app::AppDelegate::ProcessType::uiElement);
    // The reopen handler returns false yet shows the window again and restores the foreground
    // type.
    EXPECT_FALSE(m_delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_delegate->processType(), app::AppDelegate::ProcessType::foreground);
    EXPECT_TRUE(m_log->contains(
        "CVLog> applicationShouldHandleReopen(_:hasVisibleWindows:) ### applicationShouldHandleReopen"));
}

TEST_F(RoutingTest, TheWindowHasAMinimumSizeAndCtrlQQuits)
{
    launch();
    EXPECT_GE(m_window->minimumWidth(), app::MainWindow::kMinimumWidth);
    EXPECT_GE(m_window->minimumHeight(), app::MainWindow::kMinimumHeight);
    auto* quit = m_window->findChild<QAction*>("quitAction");
    ASSERT_NE(quit, nullptr);
    // The key, not the quitting: this test program's application goes on.
    QObject::disconnect(quit, &QAction::triggered, qApp, nullptr);
    QSignalSpy triggered(quit, &QAction::triggered);
    // The window must be active for the key click to reach the action's shortcut.
    m_window->activateWindow();
    QTest::keyClick(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(triggered.count(), 1);
}

TEST(PresentedScreenTypeTest, RawValuesFromZeroToThree)
{
    // Raw values map 0 to none and 3 to blocking; 4 and -1 fall outside that range and give an
    // empty result.
    EXPECT_EQ(app::presentedScreenTypeFromRawValue(0), PresentedScreenType::none);
    EXPECT_EQ(app::presentedScreenTypeFromRawValue(3), PresentedScreenType::blocking);
    EXPECT_FALSE(app::presentedScreenTypeFromRawValue(4));
    EXPECT_FALSE(app::presentedScreenTypeFromRawValue(-1));
}

} // namespace
