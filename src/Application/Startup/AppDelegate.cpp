/*
 * Drives the application's start-up and routing. Launch hooks up the backend client's status
 * callback, the sign-out and language observers, and the window. Each activation runs
 * computeFirstScreen, which checks the install folder and then the throttled sign-in check. That
 * check's answer leads to the sign-up flow, the content filter check, or an alert. Every screen
 * change is posted to the main queue through runOnMainQueue, which looks up the window's
 * navigation frame only when the step runs. m_presentedScreenType and m_lastWarningType record
 * what was shown, so that a language change can rebuild the same screen.
 */
#include "Application/Startup/AppDelegate.h"

#include "Application/Helpers/Alert.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Helpers/UserPreferences.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Qt/MainQueue.h"
#include "Application/Qt/OnMainQueue.h"
#include "Application/Startup/MainWindow.h"
#include "NetworkFilter/Shared/CVLog.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Identity/IdentityErrorCode.h"

#include <QApplication>
#include <QTimer>

#include <iostream>

#ifndef HALVORA_APPLICATIONS_FOLDER
// Fallback used when the build defines no applications folder.
#define HALVORA_APPLICATIONS_FOLDER "/opt"
#endif

namespace halvora::app {

namespace {

const QString kWelcomePage = QStringLiteral("RegistrationWelcomeViewController");
const QString kMainScreen = QStringLiteral("MainScreenViewController");
const QString kWarningPage = QStringLiteral("WarningViewController");
// Retry delay, in milliseconds, used by withKeyOrMainWindow while no window exists.
constexpr int kWindowSearchIntervalMs = 200;
// The interval handed to the backend's throttled sign-in check in computeFirstScreen.
constexpr double kLoginCheckInterval = 60;

// The file of a damaged record of the secret store, when that is why the sign-in cannot be read.
std::optional<std::string> damagedRecordFile(const platform::BackendError& error)
{
    // All four conditions must hold: identity domain, the damaged-record code, and details that
    // exist and form an object. Any other error falls through to the keyring alert in
    // onSignInUnreadable.
    if (error.domain != platform::kIdentityErrorDomain
        || error.code != static_cast<long>(platform::IdentityErrorCode::secretStoreRecordDamaged) || !error.details
        || !error.details->is_object()) {
        return std::nullopt;
    }
    const auto file = error.details->find("file");
    if (file == error.details->end() || !file->is_string()) {
        return std::nullopt;
    }
    return file->get<std::string>();
}

} // namespace

std::optional<PresentedScreenType> presentedScreenTypeFromRawValue(int raw)
{
    // Accepts only 0 to 3, the enum's raw values. For example, 4 or -1 gives nullopt.
    if (raw < 0 || raw > 3) {
        return std::nullopt;
    }
    return static_cast<PresentedScreenType>(raw);
}

AppDelegate::Environment AppDelegate::Environment::standard()
{
    Environment environment;
    environment.serverApi = ServerApi::create();
    environment.bundlePath = platform::Bundle::main().bundlePath();
    environment.applicationsFolder = HALVORA_APPLICATIONS_FOLDER;
    environment.notificationCenter = AppNotificationCenter::defaultCenter();
    environment.mainQueue = app::mainQueue();
    // mainWindow is left unset here. Until the caller sets it, every window lookup in this file
    // finds none.
    environment.filterEnvironment = activationEnvironment();
    environment.clearPreferences = [] { UserPreferences::clearAll(); };
    environment.setDefaultLanguageIfNone = [](const std::string& code) { ServerApi::setDefaultLanguageIfNone(code); };
    return environment;
}

AppDelegate::AppDelegate(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    CVLog("applicationDidFinishLaunching", __FILE__, "applicationDidFinishLaunching(_:)");
    // Every callback registered below goes through this weak pointer, so a callback that arrives
    // after the delegate is gone does nothing.
    QPointer<AppDelegate> weakSelf(this);
    // The backend reports sign-in status changes through this callback; they take the same path as
    // the result of the sign-in check.
    m_environment.serverApi->configure([weakSelf](bool loggedIn) {
        if (weakSelf) {
            weakSelf->onUserStatusChanged(loggedIn);
        }
    });
    m_environment.setDefaultLanguageIfNone("en");

    m_signOutObservation
        = m_environment.notificationCenter->addObserver(std::string(AppNotificationCenter::userSignOut), [weakSelf] {
              if (weakSelf) {
                  weakSelf->signOutNotification();
              }
          });
    m_changeLanguageObservation
        = m_environment.notificationCenter->addObserver(std::string(AppNotificationCenter::changeLanguage), [weakSelf] {
              if (weakSelf) {
                  weakSelf->changeLanguageNotification();
              }
          });

    // Only when a window already exists; otherwise computeFirstScreen adopts it on a later
    // activation.
    if (MainWindow* window = m_environment.mainWindow ? m_environment.mainWindow() : nullptr) {
        adoptWindowIfNeeded();
        bringWindowToFront(window);
    }
    // The completion does nothing. The call only keeps looking on the main queue, every 200 ms,
    // until a key or main window exists.
    withKeyOrMainWindow(false, [](QWidget*) {});
}

void AppDelegate::applicationWillBecomeActive()
{
    CVLog("applicationWillBecomeActive", __FILE__, "applicationWillBecomeActive(_:)");
    // m_appMainWindow is a QPointer, so it is null both before a window is adopted and after the
    // window is destroyed.
    if (m_appMainWindow) {
        bringWindowToFront(m_appMainWindow);
    } else {
        std::cout << "app is nil" << std::endl;
    }
}

void AppDelegate::applicationDidBecomeActive()
{
    CVLog("applicationDidBecomeActive", __FILE__, "applicationDidBecomeActive(_:)");
    m_environment.serverApi->applicationBecameActive();
    // The first screen is chosen again on every activation, not only at launch.
    computeFirstScreen();
}

void AppDelegate::applicationWillResignActive()
{
    CVLog("applicationWillResignActive", __FILE__, "applicationWillResignActive(_:)");
}

void AppDelegate::applicationWillHide()
{
    CVLog("applicationWillHide", __FILE__, "applicationWillHide(_:)");
}

void AppDelegate::applicationWillUnhide()
{
    CVLog("applicationWillUnhide", __FILE__, "applicationWillUnhide(_:)");
}

void AppDelegate::applicationWillTerminate()
{
    CVLog("applicationWillTerminate", __FILE__, "applicationWillTerminate(_:)");
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    (void)hasVisibleWindows;
    CVLog("applicationShouldHandleReopen", __FILE__, "applicationShouldHandleReopen(_:hasVisibleWindows:)");
    if (m_appMainWindow) {
        bringWindowToFront(m_appMainWindow);
    }
    m_processType = ProcessType::foreground;
    // Returning false tells the caller that the delegate has handled the reopen itself.
    return false;
}

void AppDelegate::computeFirstScreen()
{
    // The window is adopted first, so closing it is tracked and the process type becomes
    // foreground before any screen is shown.
    adoptWindowIfNeeded();
    if (MainWindow* window = m_environment.mainWindow ? m_environment.mainWindow() : nullptr) {
        bringWindowToFront(window);
    }
    // The install check comes first. A misplaced bundle shows the install warning and makes no
    // backend call.
    if (!bundleIsInApplicationsFolder()) {
        presentBlockingScreen(kWarningInstallApp);
        return;
    }
    QPointer<AppDelegate> weakSelf(this);
    // A sign-in result goes to onLoginChecked and a failure to read the sign-in goes to
    // onSignInUnreadable, each only while the delegate exists.
    m_environment.serverApi->startAndIngnoreOtherCalls(
        kLoginCheckInterval,
        [weakSelf](bool loggedIn) {
            if (weakSelf) {
                weakSelf->onLoginChecked(loggedIn);
            }
        },
        [weakSelf](const platform::BackendError& error) {
            if (weakSelf) {
                weakSelf->onSignInUnreadable(error);
            }
        });
}

void AppDelegate::onSignInUnreadable(const platform::BackendError& error)
{
    if (auto file = damagedRecordFile(error)) {
        CVLog("startAndIngnoreOtherCallsFor loggedIn unknown: the record of the secret store is damaged", __FILE__,
            "computeFirstScreen()");
        // The file path is turned into a QString and captured by value before the step is posted
        // to the main queue.
        runOnMainQueue([file = QString::fromStdString(*file)](AppDelegate& self) {
            // The guard is read again after showAppAlert returns, in case the delegate is gone by
            // then.
            const QPointer<AppDelegate> guard(&self);
            // Every "%1" in the localized text is replaced by the damaged record's file path.
            showAppAlert(localizedText("macos_secret_store_record_damaged").replace(QStringLiteral("%1"), file));
            // The alert sends the user to Help's sign-out, and the page shown (at a start, the
            // loading page) may offer no way there.
            if (guard) {
                if (BaseNavigationViewController* frame = guard->getBaseNavigationController()) {
                    frame->showDialog(QStringLiteral("HelpViewController"));
                }
            }
        });
        return;
    }
    CVLog("startAndIngnoreOtherCallsFor loggedIn unknown: the keyring could not be opened", __FILE__,
        "computeFirstScreen()");
    // Neither screen: the sign-up would ask a signed-in user to sign up again. The window keeps
    // what it shows, and the next activation checks again.
    runOnMainQueue([](AppDelegate&) { showAppAlert(localizedText("macos_keyring_could_not_be_opened")); });
}

void AppDelegate::onUserStatusChanged(bool loggedIn)
{
    // Being signed in does not yet mean the main screen: presentLoggedInScreen may still show the
    // deactivated-services warning.
    if (loggedIn) {
        presentLoggedInScreen();
    } else {
        presentRegistrationScreen();
    }
}

void AppDelegate::onLoginChecked(bool loggedIn)
{
    CVLog(std::string("startAndIngnoreOtherCallsFor loggedIn ") + (loggedIn ? "true" : "false"), __FILE__,
        "computeFirstScreen()");
    onUserStatusChanged(loggedIn);
}

void AppDelegate::presentLoggedInScreen()
{
    // While the sign-up flow is showing, the main-screen path is taken only once the flow has
    // itself reached the main screen. Otherwise the user stays in the flow.
    if (m_presentedScreenType == PresentedScreenType::registration) {
        BaseNavigationViewController* frame = getBaseNavigationController();
        if (frame == nullptr || !frame->isMainScreenShown()) {
            return; // a sign-up flow under way is left to finish
        }
        m_presentedScreenType = PresentedScreenType::main;
    }
    // m_activeService holds the check until its answer arrives, and filterCheckRunning reports it
    // meanwhile. The factory returns a copy of the filter environment.
    m_activeService = ActiveService::create([environment = m_environment.filterEnvironment] { return environment; });
    // The answer comes where the filter manager answers; the delegate is touched on the main queue.
    m_activeService->checkServiceEnabled(
        onMainQueue(m_environment.mainQueue, this, [](AppDelegate& self, bool enabled) {
            if (enabled) {
                self.presentMainScreen();
            } else {
                self.presentBlockingScreen(kWarningDeactivatedServices);
            }
            // The service is released once it has answered.
            self.m_activeService.reset();
        }));
}

void AppDelegate::runOnMainQueue(std::function<void(AppDelegate&)> step)
{
    // onMainQueue returns a callable bound to the delegate; calling it at once with no arguments
    // hands the step to the main queue.
    onMainQueue(m_environment.mainQueue, this, std::move(step))();
}

void AppDelegate::closeDialog(BaseNavigationViewController& frame)
{
    frame.closeDialog();
}

void AppDelegate::presentOnMainQueue(
    std::string function, std::function<void(AppDelegate&, BaseNavigationViewController&)> step)
{
    runOnMainQueue([function = std::move(function), step = std::move(step)](AppDelegate& self) {
        // The frame is looked up when the step runs, not when it is posted, so a window that
        // appeared in between is used.
        BaseNavigationViewController* frame = self.getBaseNavigationController();
        if (frame == nullptr) {
            CVLog("baseNavigationController is nil", __FILE__, function);
            return;
        }
        step(self, *frame);
    });
}

void AppDelegate::presentRegistrationScreen()
{
    presentOnMainQueue("presentRegistrationScreen()", [](AppDelegate& self, BaseNavigationViewController& frame) {
        self.m_presentedScreenType = PresentedScreenType::registration;
        // Any open dialog is closed first, so it does not stay over the welcome page.
        self.closeDialog(frame);
        frame.navigate(kWelcomePage, StoryboardType::registration);
    });
}

void AppDelegate::presentMainScreen()
{
    presentOnMainQueue("presentMainScreen()", [](AppDelegate& self, BaseNavigationViewController& frame) {
        self.m_presentedScreenType = PresentedScreenType::main;
        // Unlike the sign-up and warning paths, this leaves any open dialog in place.
        frame.navigate(kMainScreen, StoryboardType::mainscreen);
    });
}

void AppDelegate::presentBlockingScreen(int warningType)
{
    presentOnMainQueue(
        "presentBlockingScreen(_:)", [warningType](AppDelegate& self, BaseNavigationViewController& frame) {
            self.m_presentedScreenType = PresentedScreenType::blocking;
            // The warning type is kept so that changeLanguageNotification can show the same
            // warning again.
            self.m_lastWarningType = warningType;
            self.closeDialog(frame);
            frame.navigate(
                kWarningPage, StoryboardType::mainscreen, PageData::make(PageData::kWarningType, warningType));
        });
}

BaseNavigationViewController* AppDelegate::getBaseNavigationController()
{
    MainWindow* window = m_environment.mainWindow ? m_environment.mainWindow() : nullptr;
    if (window == nullptr) {
        CVLog("getBaseNavigationController appMainWindow is nil", __FILE__, "getBaseNavigationController()");
        return nullptr;
    }
    return window->navigationController();
}

void AppDelegate::signOutNotification()
{
    // Only a sign-out the backend reports as done clears the preferences and then applies the "en"
    // default again.
    if (m_environment.serverApi->signOut()) {
        m_environment.clearPreferences();
        m_environment.setDefaultLanguageIfNone("en");
    }
}

void AppDelegate::changeLanguageNotification()
{
    BaseNavigationViewController* frame = getBaseNavigationController();
    if (frame == nullptr) {
        CVLog("baseNavigationController is nil", __FILE__, "changeLanguageNotification()");
        return;
    }
    // The sign-up flow may have reached the main screen on its own; the delegate then counts it as
    // main, so the rebuild below shows the main screen rather than restarting sign-up.
    if (m_presentedScreenType == PresentedScreenType::registration && frame->isMainScreenShown()) {
        m_presentedScreenType = PresentedScreenType::main;
    }
    // The frame drops to the loading page and the current screen is presented again. With none
    // presented, the loading page stays.
    frame->resetToLoadingPage();
    if (m_presentedScreenType == PresentedScreenType::registration) {
        presentRegistrationScreen();
    } else if (m_presentedScreenType == PresentedScreenType::main) {
        presentMainScreen();
    } else if (m_presentedScreenType == PresentedScreenType::blocking) {
        // The warning comes back in the new language rather than leaving the loading page alone.
        presentBlockingScreen(m_lastWarningType);
    }
}

void AppDelegate::windowWillClose()
{
    // Closing the window does not end the process, which carries on in the background.
    m_processType = ProcessType::uiElement;
}

void AppDelegate::withKeyOrMainWindow(bool mainOnly, std::function<void(QWidget*)> completion)
{
    runOnMainQueue([mainOnly, completion = std::move(completion)](AppDelegate& self) {
        if (!mainOnly) {
            // The active window is whichever top-level window has focus; mainOnly skips it and
            // goes straight to the main window.
            if (QWidget* key = QApplication::activeWindow()) {
                completion(key);
                return;
            }
        }
        if (MainWindow* window = self.m_environment.mainWindow ? self.m_environment.mainWindow() : nullptr) {
            completion(window);
            return;
        }
        // No window yet: ask again shortly, without limit (the timer goes with the delegate).
        QTimer::singleShot(kWindowSearchIntervalMs, &self,
            [&self, mainOnly, completion] { self.withKeyOrMainWindow(mainOnly, completion); });
    });
}

void AppDelegate::adoptWindowIfNeeded()
{
    // Adopts at most one window at a time. The QPointer clears when that window is destroyed, so a
    // later window can be adopted.
    if (m_appMainWindow) {
        return;
    }
    MainWindow* window = m_environment.mainWindow ? m_environment.mainWindow() : nullptr;
    if (window == nullptr) {
        return;
    }
    m_appMainWindow = window;
    // Closing the window switches the process to the background type through windowWillClose.
    connect(window, &MainWindow::willClose, this, &AppDelegate::windowWillClose);
    m_processType = ProcessType::foreground;
}

void AppDelegate::bringWindowToFront(QWidget* window)
{
    // Show, raise, then activate, so a hidden or minimised window appears on top with focus.
    window->show();
    window->raise();
    window->activateWindow();
}

bool AppDelegate::bundleIsInApplicationsFolder() const
{
    // Compared by path components, so that "/optical/..." is not taken for "/opt/...".
    const std::filesystem::path bundle = m_environment.bundlePath.lexically_normal();
    const std::filesystem::path folder = m_environment.applicationsFolder.lexically_normal();
    auto bundlePart = bundle.begin();
    // Each component of the folder must equal the bundle's component at the same depth. For "/opt"
    // and "/opt/App", "/" and "opt" match, so the result is true. For "/optical/App", "optical"
    // differs from "opt", so the result is false.
    for (auto folderPart = folder.begin(); folderPart != folder.end(); ++folderPart) {
        if (folderPart->empty()) {
            continue; // a trailing separator
        }
        if (bundlePart == bundle.end() || *bundlePart != *folderPart) {
            return false;
        }
        ++bundlePart;
    }
    // An empty folder has no components to match and is rejected explicitly.
    return !folder.empty();
}

} // namespace halvora::app
