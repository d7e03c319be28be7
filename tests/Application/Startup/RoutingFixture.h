#pragma once
// The application's start-up as the program wires it, on the test's event loop: a window with the
// navigation frame, an AppDelegate whose backend client reaches the local backend emulator over
// HTTPS, preferences and secrets in a temp dir, a settable clock, a filter configuration record in
// the temp dir, and the bundle placed inside or outside the applications folder at will. Main queue
// is the Qt adapter, as in the program.

#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "Application/Qt/MainQueue.h"
#include "Application/Startup/AppDelegate.h"
#include "Application/Startup/MainWindow.h"
#include "Platform/FilterManager/FileFilterManager.h"
#include "Platform/SecretStore/FileSecretStore.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"
#include "Support/AlertWatcher.h"
#include "Support/BackendEmulator.h"
#include "Support/CapturingLogSink.h"
#include "Support/EventLoop.h"
#include "Support/TempDir.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

namespace halvora::test {

class SettableClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void advance(std::chrono::seconds by)
    {
        std::lock_guard lock(m_mutex);
        m_now += by;
    }

private:
    mutable std::mutex m_mutex;
    std::chrono::system_clock::time_point m_now { std::chrono::seconds(1'700'000'000) };
};

// The file store, with removal that can be made to fail: a sign-out that cannot forget the session.
class BreakableSecretStore final : public platform::SecretStore {
public:
    explicit BreakableSecretStore(std::filesystem::path folder)
        : m_files("com.corvane.halvora-id.application-tests", std::move(folder))
    {
    }
    platform::SecretLookup load(const std::string& account) override { return m_files.load(account); }
    platform::Result<void, std::string> store(const std::string& account, const std::string& secret) override
    {
        return m_files.store(account, secret);
    }
    platform::Result<void, std::string> remove(const std::string& account) override
    {
        if (failRemoval) {
            return platform::Unexpected(std::string("the secret store is locked"));
        }
        return m_files.remove(account);
    }
    std::string kind() const override { return "file"; }

    std::atomic<bool> failRemoval { false };

private:
    platform::FileSecretStore m_files;
};

class RoutingFixture : public testing::Test {
protected:
    RoutingFixture()
    {
        setFilterEnabled(false);
        m_session = m_emulator.makeSession();
        m_app = std::make_shared<platform::BackendApp>(m_emulator.options(), m_session, app::mainQueue());
        m_identity = platform::Identity::create(m_app, m_secrets);
        m_functionSet = CVBackendFunctions::create(clientEnvironment());
        m_serverApi = ServerApi::create(clientEnvironment(), [this] { return m_functionSet; });
        placeBundle(true);
    }

    ~RoutingFixture() override
    {
        m_delegate.reset();
        m_window.reset();
        settle();
    }

    ClientEnvironment clientEnvironment()
    {
        ClientEnvironment environment;
        environment.bundle = platform::Bundle::main();
        environment.userDefaults = m_defaults;
        environment.mainQueue = app::mainQueue();
        environment.print = [](const std::string&) {};
        environment.clock = m_clock;
        environment.makeTimer = [](std::chrono::milliseconds, ClientEnvironment::Task tick) {
            return std::make_unique<RepeatingTimer>(
                std::chrono::hours(24), [](ClientEnvironment::Task) {}, tick);
        };
        environment.configureBackend = [] { return std::optional<std::string>(); };
        environment.identity = [this] { return m_identity; };
        environment.makeFunctions = [this] { return std::make_shared<platform::Functions>(m_app); };
        return environment;
    }

    // The bundle inside "<temp>/opt" or beside it, and "<temp>/opt" as the applications folder.
    void placeBundle(bool insideApplicationsFolder)
    {
        m_bundlePath = insideApplicationsFolder ? m_dir.path() / "opt/halvora-id" : m_dir.path() / "optical/halvora-id";
    }

    // Whether the daemon's unit runs and says it filters, as the filter check asks the service manager.
    void setDaemonRunning(bool running) { m_daemonRunning = running; }

    void setFilterEnabled(bool enabled)
    {
        std::ofstream(m_dir.path() / "filter-configuration.json")
            << "{\"version\": 1, \"enabled\": " << (enabled ? "true" : "false") << "}\n";
    }

    // Launch as the program does: window, delegate, finished launching.
    void launch()
    {
        m_window = std::make_unique<app::MainWindow>();
        app::AppDelegate::Environment environment;
        environment.serverApi = m_serverApi;
        environment.bundlePath = m_bundlePath;
        environment.applicationsFolder = m_dir.path() / "opt";
        environment.notificationCenter = m_notifications;
        environment.mainQueue = app::mainQueue();
        environment.filterEnvironment.filterManager = m_filterManager;
        environment.filterEnvironment.mainQueue = app::mainQueue();
        environment.filterEnvironment.extensionIdentifier
            = [] { return std::string("com.corvane.halvora-id.NetworkFilter"); };
        environment.filterEnvironment.machServiceName
            = [] { return std::string("TESTTEAM01.group.com.corvane.halvora-id"); };
        environment.filterEnvironment.extensionDisplayName = [] { return std::string("Halvora ID Network Filter"); };
        environment.filterEnvironment.mainBundle = &platform::Bundle::main;
        environment.filterEnvironment.isExtensionFiltering = [this] { return m_daemonRunning.load(); };
        environment.clearPreferences = [defaults = m_defaults] { defaults->removePersistentDomain(); };
        environment.setDefaultLanguageIfNone = [this](const std::string& code) {
            ServerApi::setDefaultLanguageIfNone(code, *m_defaults, [this] { return m_functionSet; });
        };
        environment.mainWindow = [this] { return m_window.get(); };
        m_delegate = std::make_unique<app::AppDelegate>(std::move(environment));
        m_delegate->applicationDidFinishLaunching();
        settle();
    }

    // The application becomes active, as the desktop reports it; waits for the routing to end:
    // when a signed-in check started, for its answer over HTTPS and the filter check after it.
    void activate()
    {
        const auto checksBefore = loginChecks();
        const auto startedBefore = m_serverApi->userStartVerifiedTime();
        m_delegate->applicationWillBecomeActive();
        m_delegate->applicationDidBecomeActive();
        if (m_serverApi->userStartVerifiedTime() != startedBefore) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return loginChecks() > checksBefore && !m_delegate->filterCheckRunning(); }, 20000))
                << "the signed-in check did not answer";
        }
        settle();
    }

    std::size_t loginChecks()
    {
        std::size_t count = 0;
        for (const auto& line : m_log.sink().lines()) {
            count += line.find("startAndIngnoreOtherCallsFor loggedIn") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Signs a user up with the emulator as the code page does; the phone number is then stored.
    void signIn(const std::string& phone)
    {
        bool sent = false;
        m_functionSet->sendVerificationCode(phone, [&](bool ok, std::optional<std::string>) { sent = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return sent; }, 20000));
        std::optional<std::string> token;
        bool answered = false;
        m_functionSet->verifyCode(
            phone, m_emulator.lastSmsCode(phone), [&](std::optional<std::string> t, std::optional<std::string>) {
                token = t;
                answered = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
        ASSERT_TRUE(token);
        bool signedIn = false;
        m_functionSet->signIn(*token, [&](bool ok, std::optional<std::string>) { signedIn = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn; }, 20000));
    }

    app::BaseNavigationViewController& frame() { return *m_window->navigationController(); }

    QStringList stack()
    {
        QStringList result;
        for (app::NavigationPageViewController* page : frame().pages()) {
            result.append(page->identifier());
        }
        return result;
    }

    // Closes the main screen's alert: no filter daemon answers its registration here.
    AlertWatcher m_alerts;
    TempDir m_dir;
    std::atomic<bool> m_daemonRunning { true }; // read on the filter manager's queue
    ScopedLogCapture m_log;
    BackendEmulator m_emulator { m_dir.path() / "backend" };
    std::shared_ptr<platform::UserDefaults> m_defaults
        = std::make_shared<platform::UserDefaults>(m_dir.path() / "config/preferences.json");
    std::shared_ptr<BreakableSecretStore> m_secrets = std::make_shared<BreakableSecretStore>(m_dir.path() / "secrets");
    std::shared_ptr<SettableClock> m_clock = std::make_shared<SettableClock>();
    std::shared_ptr<platform::FileFilterManager> m_filterManager = std::make_shared<platform::FileFilterManager>(
        platform::FileFilterManager::Options { m_dir.path() / "filter-configuration.json", {} });
    std::shared_ptr<AppNotificationCenter> m_notifications = AppNotificationCenter::create();
    std::shared_ptr<platform::UrlSession> m_session;
    std::shared_ptr<platform::BackendApp> m_app;
    std::shared_ptr<platform::Identity> m_identity;
    std::shared_ptr<CVBackendFunctions> m_functionSet;
    std::shared_ptr<ServerApi> m_serverApi;
    std::filesystem::path m_bundlePath;
    std::unique_ptr<app::MainWindow> m_window;
    std::unique_ptr<app::AppDelegate> m_delegate;
};

} // namespace halvora::test
