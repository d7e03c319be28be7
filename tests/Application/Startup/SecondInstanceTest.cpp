// One instance per user, between real processes of the program: a second start hands over to the
// running one over its local socket and exits; the running one treats it as reopen. SIGTERM ends
// the program through its event loop. Also the hand-over itself, in process, over a window closed
// by the user.
#include "Application/Startup/AppDelegate.h"
#include "Application/Startup/ApplicationLifecycle.h"
#include "Application/Startup/SingleInstance.h"
#include "RoutingFixture.h"
#include "Support/ChildProcess.h"

#include <QSignalSpy>

#include <csignal>
#include <thread>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// The program's environment: every per-user folder in the temp dir.
std::map<std::string, std::string> programEnvironment(const TempDir& dir)
{
    std::filesystem::create_directories(dir.path() / "run");
    std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all);
    return { { "XDG_CONFIG_HOME", (dir.path() / "config").string() },
        { "XDG_DATA_HOME", (dir.path() / "data").string() }, { "XDG_CACHE_HOME", (dir.path() / "cache").string() },
        { "XDG_RUNTIME_DIR", (dir.path() / "run").string() }, { "QT_QPA_PLATFORM", "offscreen" },
        { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string() } };
}

// The first start has launched and taken the instance's place.
bool becameActive(ChildProcess& program)
{
    return eventually([&] { return program.standardError().find("applicationDidBecomeActive") != std::string::npos; });
}

TEST(SecondInstanceTest, ASecondStartHandsOverToTheRunningProgramAndExits)
{
    TempDir dir;
    const auto environment = programEnvironment(dir);

    ChildProcess first(HALVORA_APP_PROGRAM, {}, environment);
    ASSERT_TRUE(becameActive(first)) << first.standardError();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "run/com.corvane.halvora-id.instance"));

    ChildProcess second(HALVORA_APP_PROGRAM, {}, environment);
    EXPECT_EQ(second.wait(20s), 0) << second.standardError();
    EXPECT_EQ(second.standardError().find("applicationDidFinishLaunching"), std::string::npos)
        << "the second start launches nothing";
    EXPECT_TRUE(
        eventually([&] { return first.standardError().find("applicationShouldHandleReopen") != std::string::npos; }));
    EXPECT_TRUE(first.running());

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20s), 0);
    EXPECT_NE(first.standardError().find("CVLog> applicationWillTerminate(_:) ### applicationWillTerminate"),
        std::string::npos)
        << first.standardError();
}

// A running instance too busy to answer (stopped here) keeps its place: the second start waits
// for it a while, leaves its request on the socket and exits without launching; the first takes
// the request once it runs again.
TEST(SecondInstanceTest, ASecondStartNeverReplacesABusyRunningProgram)
{
    TempDir dir;
    const auto environment = programEnvironment(dir);
    ChildProcess first(HALVORA_APP_PROGRAM, {}, environment);
    ASSERT_TRUE(becameActive(first)) << first.standardError();
    const auto socket = dir.path() / "run/com.corvane.halvora-id.instance";
    const auto inode = std::filesystem::exists(socket) ? std::filesystem::status(socket).type()
                                                       : std::filesystem::file_type::not_found;
    ASSERT_EQ(inode, std::filesystem::file_type::socket);

    first.signal(SIGSTOP);
    ChildProcess second(HALVORA_APP_PROGRAM, {}, environment);
    const auto status = second.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the second start ends on its own";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.standardError();
    EXPECT_EQ(second.standardError().find("applicationDidFinishLaunching"), std::string::npos)
        << "the second start launches nothing";
    EXPECT_EQ(std::filesystem::status(socket).type(), std::filesystem::file_type::socket) << "the socket stays";

    first.signal(SIGCONT);
    EXPECT_TRUE(eventually([&] {
        return first.standardError().find("applicationShouldHandleReopen") != std::string::npos;
    })) << first.standardError();
    ChildProcess third(HALVORA_APP_PROGRAM, {}, environment);
    EXPECT_EQ(third.wait(20s), 0) << "still the one instance: " << third.standardError();
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20s), 0);
}

class ReopenTest : public RoutingFixture { };

TEST_F(ReopenTest, AHandOverShowsTheClosedWindowAgainAndRoutesOnceMore)
{
    placeBundle(false); // every activation pushes a warning page: routing is visible in the stack
    launch();
    app::ApplicationLifecycle lifecycle(*m_delegate, *m_window);
    const QString socket = QString::fromStdString((m_dir.path() / "instance").string());
    app::SingleInstance running(socket);
    ASSERT_TRUE(running.listen());
    QObject::connect(&running, &app::SingleInstance::reopenRequested, &lifecycle, &app::ApplicationLifecycle::reopen);
    m_window->show();
    settle();
    const auto stackBefore = stack().size();

    m_window->close();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_delegate->processType(), app::AppDelegate::ProcessType::uiElement);

    // The second start runs its side on a thread of its own: it waits for the answer.
    bool handedOver = false;
    std::thread second([&] { handedOver = app::SingleInstance(socket).handOverToRunningInstance(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_window->isVisible(); }, 20000));
    second.join();
    settle();
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(m_delegate->processType(), app::AppDelegate::ProcessType::foreground);
    EXPECT_EQ(stack().size(), stackBefore + 1) << "becoming active again routes again";
}

TEST(SingleInstanceTest, TheLockHolderAloneListensAndAnotherStartNeverTakesItsSocket)
{
    TempDir dir;
    const QString socket = QString::fromStdString((dir.path() / "instance").string());
    app::SingleInstance holder(socket);
    EXPECT_FALSE(holder.handOverToRunningInstance()) << "the first start holds the lock";
    // Not listening yet (still starting): a second start still gives way and does not listen.
    app::SingleInstance second(socket);
    EXPECT_TRUE(second.handOverToRunningInstance());
    EXPECT_FALSE(second.listen());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "instance"));
    EXPECT_TRUE(holder.listen());
    EXPECT_EQ(std::filesystem::status(dir.path() / "instance.lock").permissions() & std::filesystem::perms::mask,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SingleInstanceTest, NobodyListeningMeansNoHandOverAndALeftoverSocketIsReplaced)
{
    TempDir dir;
    const QString socket = QString::fromStdString((dir.path() / "instance").string());
    EXPECT_FALSE(app::SingleInstance(socket).handOverToRunningInstance());
    std::ofstream(dir.path() / "instance") << "left by a crashed instance";
    app::SingleInstance instance(socket);
    EXPECT_TRUE(instance.listen());
    EXPECT_EQ(std::filesystem::status(dir.path() / "instance").permissions() & std::filesystem::perms::others_all,
        std::filesystem::perms::none);
}

} // namespace
