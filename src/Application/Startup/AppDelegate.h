#pragma once
// The application delegate: prepares the backend client, the observers and the window when the
// application has finished launching, and chooses what the window shows each time the application
// becomes active: the warning page when the bundle is not installed under the applications folder,
// else, after the throttled signed-in check, the sign-up flow, or (signed in) the main screen or the
// warning page depending on the content filter. Handles sign-out and language change, window close
// (the process keeps running) and reopen. Lives as long as the process.
//
// Main queue: every field belongs to it. The backend client answers on the main queue (its
// environment's main queue is the Qt adapter), so the routing steps run there; screen changes are
// posted to the main queue and hold the delegate weakly.

#include "Application/Activation/ActiveService.h"
#include "ServerApi/AppNotificationCenter.h"
#include "ServerApi/ServerApi.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvora::app {

class BaseNavigationViewController;
class MainWindow;

// The last screen the delegate itself presented.
enum class PresentedScreenType {
    none = 0,
    registration = 1,
    main = 2,
    blocking = 3,
};
std::optional<PresentedScreenType> presentedScreenTypeFromRawValue(int raw);

// Raw values of the warning page's types (page data "warningType").
inline constexpr int kWarningDeactivatedServices = 1;
inline constexpr int kWarningInstallApp = 2;

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // How the process presents itself: a foreground application while its window is open, a
    // background (UI-element) process after the window closed.
    enum class ProcessType {
        none,
        foreground,
        uiElement,
    };

    struct Environment {
        std::shared_ptr<ServerApi> serverApi;
        // The main bundle's folder and the applications folder it must lie under.
        std::filesystem::path bundlePath;
        std::filesystem::path applicationsFolder;
        std::shared_ptr<AppNotificationCenter> notificationCenter;
        platform::Executor mainQueue;
        // The filter check's environment (ActiveService; filter manager, main queue).
        ExtensionFilter::Environment filterEnvironment;
        std::function<void()> clearPreferences;
        std::function<void(const std::string&)> setDefaultLanguageIfNone;
        // The application's main window, when it has one.
        std::function<MainWindow*()> mainWindow;

        // The process's: ServerApi::create(), the main bundle, HALVORA_APPLICATIONS_FOLDER, the
        // default notification centre, the Qt main queue, the standard filter environment,
        // UserPreferences::clearAll, ServerApi::setDefaultLanguageIfNone. mainWindow is unset.
        static Environment standard();
    };

    explicit AppDelegate(Environment environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The application's life cycle, as the Qt entry reports it.
    void applicationDidFinishLaunching();
    void applicationWillBecomeActive();
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    void applicationWillHide();
    void applicationWillUnhide();
    void applicationWillTerminate();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    void computeFirstScreen();
    void changeLanguageNotification();
    void presentRegistrationScreen();
    void presentLoggedInScreen();
    void presentMainScreen();
    void presentBlockingScreen(int warningType);
    void signOutNotification();
    void windowWillClose();
    BaseNavigationViewController* getBaseNavigationController();

    // Calls the completion with the key window (unless mainOnly) or else the main window; without
    // either, activates the application and looks again 0.2 s later, until one exists.
    void withKeyOrMainWindow(bool mainOnly, std::function<void(QWidget*)> completion);

    PresentedScreenType presentedScreenType() const { return m_presentedScreenType; }
    ProcessType processType() const { return m_processType; }
    MainWindow* appMainWindow() const { return m_appMainWindow; }
    const std::shared_ptr<ServerApi>& serverApi() const { return m_environment.serverApi; }
    bool filterCheckRunning() const { return m_activeService != nullptr; }

private:
    void adoptWindowIfNeeded();
    void bringWindowToFront(QWidget* window);
    void onUserStatusChanged(bool loggedIn);
    void onLoginChecked(bool loggedIn);
    // The signed-in check could not read the stored sign-in: the keyring does not open, or the
    // record of the secret store is damaged (then the help dialog, whose sign-out clears it, opens
    // after the alert).
    void onSignInUnreadable(const platform::BackendError& error);
    bool bundleIsInApplicationsFolder() const;
    // Runs the step on the environment's main queue while the delegate exists.
    void runOnMainQueue(std::function<void(AppDelegate&)> step);
    // The same with the window's frame; without one, logs that the function found none.
    void presentOnMainQueue(
        std::string function, std::function<void(AppDelegate&, BaseNavigationViewController&)> step);
    void closeDialog(BaseNavigationViewController& frame);

    const Environment m_environment;
    QPointer<MainWindow> m_appMainWindow;
    std::shared_ptr<ActiveService> m_activeService;
    PresentedScreenType m_presentedScreenType = PresentedScreenType::none;
    ProcessType m_processType = ProcessType::none;
    // The type of the warning presented last, shown again after a language change.
    int m_lastWarningType = kWarningDeactivatedServices;
    AppNotificationCenter::Observation m_signOutObservation;
    AppNotificationCenter::Observation m_changeLanguageObservation;
};

} // namespace halvora::app
