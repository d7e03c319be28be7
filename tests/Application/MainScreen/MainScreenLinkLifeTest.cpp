// Main screens in turn against a real daemon listener in another process (the link tests' daemon
// side): each screen registers, and the connection of a screen that went ends, so the daemon's
// limit of connections per user is never reached however often the main screen is made anew.

#include "Application/MainScreen/MainScreenViewController.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Support/AlertWatcher.h"
#include "Support/ChildProcess.h"
#include "Support/EventLoop.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <QPointer>

using namespace halvora;
using namespace halvora::app;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

// The daemon is another process, started for the test: more room than for an answer in-process.
constexpr int kDaemonPatience = 20'000;

std::size_t occurrences(const std::string& text, std::string_view what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

TEST(MainScreenLinkLifeTest, TenMainScreensInTurnEachRegisterAndTheEarlierConnectionsEnd)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "state");
    // Where the links look, for the rest of the process: their queues outlive the test.
    ProcessEnv runtime("RUNTIME_DIRECTORY", (dir / "run").string());
    ChildProcess daemon(HALVORA_IPC_EXTENSION_HOST, {},
        { { "RUNTIME_DIRECTORY", (dir / "run").string() }, { "STATE_DIRECTORY", (dir / "state").string() } });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return daemon.standardOutput().find("ready") != std::string::npos; }, kDaemonPatience))
        << daemon.standardError();
    // The daemon serves the link tests' service; this bundle's daemon names another one.
    std::filesystem::create_symlink(dir / "run/TESTTEAM01.group.com.corvane.halvora-id.tests",
        dir / "run/TESTTEAM01.group.com.corvane.halvora-id.application-tests");

    const auto said = [&](std::string_view text) { return occurrences(daemon.standardError(), text); };
    AlertWatcher alerts; // a refused registration would show one
    BaseNavigationViewController frame;
    frame.resize(640, 560);
    frame.show();
    constexpr std::size_t kScreens = 10; // more than the daemon admits at once for one user
    for (std::size_t screen = 1; screen <= kScreens; ++screen) {
        SCOPED_TRACE(screen);
        // A language change: the stack goes, and a new main screen comes.
        frame.resetToLoadingPage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame.navigate("MainScreenViewController", StoryboardType::mainscreen);
        ASSERT_NE(qobject_cast<MainScreenViewController*>(frame.topPage()), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return said("### App has registered") >= screen; }, kDaemonPatience))
            << daemon.standardError();
        if (screen > 1) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return said("XPC listener delegate invalidationHandler") >= screen - 1; }, kDaemonPatience))
                << "the replaced screen's connection ended";
        }
    }
    spinFor(100ms);
    EXPECT_TRUE(alerts.alerts.empty()) << alerts.alerts.front();
    EXPECT_EQ(said("refused a connection"), 0u) << daemon.standardError();
    EXPECT_EQ(said("XPC listener delegate invalidationHandler"), kScreens - 1);

    // The last one goes too: its connection ends.
    frame.resetToLoadingPage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return said("XPC listener delegate invalidationHandler") >= kScreens; }, kDaemonPatience));
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(20s), 0);
}
