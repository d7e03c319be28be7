// The filter check against a real configuration file, and the login item in a temp autostart folder.

#include "Application/Activation/ActiveService.h"
#include "Activation/ActivationFakes.h"
#include "Support/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>

using namespace halvora;
using namespace halvora::app;
using namespace halvora::test;

namespace {

// Runs one checkServiceEnabled and blocks for up to ten seconds waiting for its callback. It
// returns absent on timeout, so a callback that never fires fails the comparison instead of
// hanging. The promise is shared so that a late callback still sets a live object.
std::optional<bool> check(ActiveService& service)
{
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    service.checkServiceEnabled([answer](bool enabled) { answer->set_value(enabled); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

} // namespace

TEST(ActiveServiceTest, AnswersWhetherTheSavedConfigurationIsEnabledAndLetsTheFilterObjectGo)
{
    TempDir dir;
    ActivationWorld world(dir.path());
    // The service builds its environment from this factory. The environment gets an empty
    // executor, since no main queue runs in these tests.
    auto service = ActiveService::create([&] { return world.environment({}); });
    EXPECT_EQ(check(*service), false) << "never saved";
    EXPECT_EQ(service->extensionFilter(), nullptr);

    platform::FilterConfiguration record;
    record.enabled = true;
    ASSERT_TRUE(record.save(world.recordPath));
    EXPECT_EQ(check(*service), true);

    // Overwriting the record with broken JSON makes the load fail, and the check then answers
    // false.
    std::ofstream(world.recordPath) << "{ not json";
    EXPECT_EQ(check(*service), false) << "a configuration that cannot be loaded";
}

// An enabled configuration alone does not filter: the filter is on only while the daemon runs and
// says it filters too.
TEST(ActiveServiceTest, AnEnabledConfigurationWithoutARunningDaemonIsNotOn)
{
    ScopedLogCapture log;
    TempDir dir;
    ActivationWorld world(dir.path());
    std::atomic<bool> running { false };
    std::atomic<int> asked { 0 };
    auto service = ActiveService::create([&] {
        auto environment = world.environment({});
        // Replaces the daemon question with a counter so the test sees how often it is asked.
        environment.isExtensionFiltering = [&] {
            ++asked;
            return running.load();
        };
        return environment;
    });
    EXPECT_EQ(check(*service), false);
    EXPECT_EQ(asked, 0) << "a configuration that is not enabled needs no question";

    platform::FilterConfiguration record;
    record.enabled = true;
    ASSERT_TRUE(record.save(world.recordPath));
    EXPECT_EQ(check(*service), false);
    EXPECT_TRUE(
        log->contains("The filter configuration is enabled, but the network filter does not run or its filter is off"));
    running = true;
    EXPECT_EQ(check(*service), true);
    // Two questions in total, one for each check made while the record was enabled; the first
    // check asked none.
    EXPECT_EQ(asked, 2);
}

TEST(ActiveServiceTest, AServiceGoneBeforeTheAnswerAnswersFalse)
{
    TempDir dir;
    ActivationWorld world(dir.path());
    platform::FilterConfiguration record;
    record.enabled = true;
    ASSERT_TRUE(record.save(world.recordPath));
    // The load waits behind a task on the manager's queue until the service is released.
    std::promise<void> released;
    auto gate = released.get_future().share();
    // A shared_future can be copied into the lambda; the task holds the manager's queue until the
    // gate opens.
    world.filterManager->loadFromPreferences([gate](auto) { gate.wait(); });
    auto service = ActiveService::create([&] { return world.environment({}); });
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    service->checkServiceEnabled([answer](bool enabled) { answer->set_value(enabled); });
    // The service is dropped before the gate opens, so the load finishes with no service left. The
    // callback must still fire, with false.
    service.reset();
    released.set_value();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(future.get());
}

TEST(ActiveServiceTest, RunAtStartupRegistersTheProgramAndOnlyLogsAFailure)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "Halvora ID.app/Contents");
    std::ofstream(dir / "Halvora ID.app/Contents/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.corvane.halvora-id</string>
  <key>CFBundleDisplayName</key><string>Halvora ID</string></dict></plist>)";
    const platform::Bundle application(dir / "Halvora ID.app");
    const auto program = dir / "Halvora ID.app/Contents/MacOS/halvora-id";

    const platform::LoginItems items(dir / "autostart");
    ActiveService::installRunAtStartup(items, application, program);
    ActiveService::installRunAtStartup(items, application, program); // every load: still one entry
    EXPECT_TRUE(items.isRegistered("com.corvane.halvora-id"));
    // A single file in the autostart folder shows that the repeated install rewrote the entry
    // instead of adding one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "autostart"), {}), 1);

    // The user turned the entry off in the desktop's settings (either way): it stays off and as
    // it was; an entry the user removed comes back.
    for (const std::string off : { "Hidden=true", "X-GNOME-Autostart-enabled=false" }) {
        // Each round writes a disabled entry by hand, with an old Exec path. It then checks that
        // the install keeps both the disabled state and the exact file contents.
        const auto file = items.entryPath("com.corvane.halvora-id");
        const std::string entry
            = "[Desktop Entry]\nType=Application\nName=Halvora ID\nExec=/old/halvora-id\n" + off + "\n";
        std::ofstream(file) << entry;
        ActiveService::installRunAtStartup(items, application, program);
        EXPECT_EQ(items.status("com.corvane.halvora-id"), platform::LoginItemStatus::disabled) << off;
        std::ifstream in(file);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), entry) << off;
        // Removing the file sets up the last case: an entry that is gone gets written again.
        std::filesystem::remove(file);
    }
    ActiveService::installRunAtStartup(items, application, program);
    EXPECT_TRUE(items.isRegistered("com.corvane.halvora-id"));

    ScopedLogCapture log;
    // A plain file where the autostart folder should be makes registration fail; the failure is
    // only logged.
    std::ofstream(dir / "not-a-folder") << "x";
    ActiveService::installRunAtStartup(platform::LoginItems(dir / "not-a-folder"), application, program);
    EXPECT_TRUE(log->contains("installRunAtStartup() ### SMAppService registration failed: ")) << log->lines().at(0);
}
