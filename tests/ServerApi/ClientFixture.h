#pragma once
// A backend client wired to the local emulator: a bundle in a temp folder (Info.plist, Countries,
// the English base table), preferences and the Library folder under that folder, a serial queue
// standing in for the main queue, standard output captured, a settable clock and recorded timers.

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/SecretStore/FileSecretStore.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/ClientEnvironment.h"
#include "ServerApi/ServerApi.h"
#include "Support/BackendEmulator.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace halvora::test {

class ManualClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void set(std::chrono::system_clock::time_point now)
    {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }

private:
    mutable std::mutex m_mutex;
    std::chrono::system_clock::time_point m_now { std::chrono::seconds(1'700'000'000) };
};

inline const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.corvane.halvora-id.tests</string>
  <key>DynamicLinkDomain</key><string>https://links.halvora.test</string>
  <key>CFBundleURLTypes</key><array>
    <dict><key>CFBundleURLSchemes</key><array><string>halvoraid</string><string>halvora-second</string></array></dict>
    <dict><key>CFBundleURLName</key><string>no schemes</string></dict>
    <dict><key>CFBundleURLSchemes</key><array><string>hid</string></array></dict>
  </array>
</dict></plist>)";

inline const char* kCountriesPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
  <dict><key>countryCode</key><string>AT</string><key>countryName</key><string>Austria</string>
        <key>phoneExtensionCode</key><string>+43</string></dict>
  <dict><key>countryCode</key><string>RO</string><key>countryName</key><string>Romania</string></dict>
</array></plist>)";

inline const char* kBaseStrings = "/* English base table */\n"
                                  "\"Welcome\" = \"Welcome\";\n"
                                  "\"Choose your country\" = \"Choose your country\";\n"
                                  "\"Something went wrong\" = \"Something went wrong\";\n";

class ClientFixture : public ::testing::Test {
protected:
    ClientFixture()
        : m_dataHome("XDG_DATA_HOME", (m_dir / "data").string())
        , m_configHome("XDG_CONFIG_HOME", (m_dir / "config").string())
    {
        writeBundle(kInfoPlist, kCountriesPlist);
        m_identity = platform::Identity::create(nullptr, m_secrets); // until a backend runs
    }

    ~ClientFixture() override
    {
        // The session goes first, so that no answer reaches the main queue after it is gone.
        m_main->sync([] {});
        m_identity.reset();
        m_app.reset();
        m_session.reset();
        m_main->sync([] {});
    }

    void writeBundle(const char* infoPlist, const char* countries)
    {
        const auto bundle = m_dir / "Halvora ID.app";
        std::filesystem::create_directories(bundle / "Contents/Resources/en.lproj");
        std::ofstream(bundle / "Contents/Info.plist") << infoPlist;
        if (countries != nullptr) {
            std::ofstream(bundle / "Contents/Resources/Countries.plist") << countries;
        } else {
            std::filesystem::remove(bundle / "Contents/Resources/Countries.plist");
        }
        std::ofstream(bundle / "Contents/Resources/en.lproj/Localizable.strings") << kBaseStrings;
    }

    // Starts the emulator and makes the environment that reaches it.
    void startBackend(std::vector<std::string> emulatorArguments = {})
    {
        m_emulator = std::make_unique<BackendEmulator>(m_dir / "backend", std::move(emulatorArguments));
        m_session = m_emulator->makeSession();
        makeIdentity();
    }

    // Hands tasks to the main queue while it exists.
    platform::Executor mainQueue()
    {
        return [main = std::weak_ptr<platform::SerialQueue>(m_main)](std::function<void()> task) {
            if (auto queue = main.lock()) {
                queue->async(std::move(task));
            }
        };
    }

    // A new identity client on the same secret store: what the next start of the application gets.
    void makeIdentity()
    {
        auto app = std::make_shared<platform::BackendApp>(m_emulator->options(), m_session, mainQueue());
        m_app = app;
        m_identity = platform::Identity::create(app, m_secrets);
    }

    ClientEnvironment environment()
    {
        ClientEnvironment environment;
        environment.bundle = platform::Bundle(m_dir / "Halvora ID.app");
        environment.userDefaults = m_defaults;
        environment.mainQueue = mainQueue();
        environment.print = [this](const std::string& line) {
            std::lock_guard lock(m_printedMutex);
            m_printed.push_back(line);
        };
        environment.clock = m_clock;
        environment.makeTimer = [this](std::chrono::milliseconds interval, ClientEnvironment::Task tick) {
            m_timerIntervals.push_back(interval);
            m_timerTicks.push_back(tick);
            return std::make_unique<RepeatingTimer>(
                std::chrono::hours(24), [](ClientEnvironment::Task) {}, tick);
        };
        environment.configureBackend = [] { return std::optional<std::string>(); };
        environment.identity = [this] { return m_identity; };
        environment.makeFunctions = [this] { return std::make_shared<platform::Functions>(m_app); };
        return environment;
    }

    // Runs f on the main queue and waits for it.
    template <class F> auto onMain(F f)
    {
        std::promise<decltype(f())> result;
        m_main->sync([&] {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                result.set_value();
            } else {
                result.set_value(f());
            }
        });
        return result.get_future().get();
    }

    // Waits for a value that a completion delivers.
    template <class T> static T await(std::future<T>& future)
    {
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }

    // Lets queued work on the main queue (and answers already on their way) run.
    void drain()
    {
        m_main->sync([] {});
    }

    std::vector<std::string> printed()
    {
        std::lock_guard lock(m_printedMutex);
        return m_printed;
    }
    std::size_t printedCount(const std::string& prefix)
    {
        std::size_t count = 0;
        for (const auto& line : printed()) {
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // Signs a user in through a custom token from the emulator, as the code page would.
    std::string signInWithPhone(const std::shared_ptr<CVBackendFunctions>& functionSet, const std::string& phone)
    {
        std::promise<std::pair<bool, std::optional<std::string>>> sent;
        onMain([&] {
            functionSet->sendVerificationCode(phone, [&](bool ok, std::optional<std::string> m) {
                sent.set_value({ ok, m });
            });
        });
        auto sentFuture = sent.get_future();
        EXPECT_TRUE(await(sentFuture).first);
        std::promise<std::optional<std::string>> token;
        onMain([&] {
            functionSet->verifyCode(phone, m_emulator->lastSmsCode(phone),
                [&](std::optional<std::string> t, std::optional<std::string>) { token.set_value(t); });
        });
        auto tokenFuture = token.get_future();
        const auto customToken = await(tokenFuture);
        EXPECT_TRUE(customToken.has_value());
        std::promise<bool> signedIn;
        onMain([&] {
            functionSet->signIn(
                customToken.value_or(""), [&](bool ok, std::optional<std::string>) { signedIn.set_value(ok); });
        });
        auto signedInFuture = signedIn.get_future();
        EXPECT_TRUE(await(signedInFuture));
        return customToken.value_or("");
    }

    TempDir m_dir;
    // For the rest of the process: queues and sessions that read them may end after the fixture.
    ProcessEnv m_dataHome;
    ProcessEnv m_configHome;
    std::shared_ptr<platform::UserDefaults> m_defaults
        = std::make_shared<platform::UserDefaults>(m_dir / "config/com.corvane.halvora-id.tests/preferences.json");
    std::shared_ptr<platform::FileSecretStore> m_secrets
        = std::make_shared<platform::FileSecretStore>("com.corvane.halvora-id.tests", m_dir / "secrets");
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::unique_ptr<BackendEmulator> m_emulator;
    std::shared_ptr<platform::UrlSession> m_session;
    std::shared_ptr<platform::BackendApp> m_app;
    std::shared_ptr<platform::Identity> m_identity;
    std::vector<std::chrono::milliseconds> m_timerIntervals; // main queue
    std::vector<ClientEnvironment::Task> m_timerTicks; // main queue
    std::mutex m_printedMutex;
    std::vector<std::string> m_printed;
    // Last: destroyed first, running what is queued. Shared so that an answer still in flight when
    // the test ends (a session kept alive by its own pending request) finds it gone and is dropped.
    std::shared_ptr<platform::SerialQueue> m_main = std::make_shared<platform::SerialQueue>("test.main");
};

} // namespace halvora::test
