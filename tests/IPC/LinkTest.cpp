// The application's client against a daemon in another process: registration, lists, switches,
// status, prompts, replacement and loss of the application's connection, an unreachable daemon,
// failing messages, who may connect (root, the group, and the users polkit admits), and that no
// one user can take the link from the others.

#include "IPC/LinkTestSupport.h"
#include "NetworkFilter/App/GeneralAppInfo.h"
#include "NetworkFilter/App/IPCClient.h"
#include "NetworkFilter/Shared/FilterStatusFunction.h"
#include "NetworkFilter/Shared/IPCSocketPath.h"
#include "Platform/Xpc/XpcFrameCodec.h"
#include "Platform/Xpc/XpcListener.h"
#include "Support/CapturingLogSink.h"
#include "Support/ChildProcess.h"
#include "Support/ForeignPeer.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"
#include "Support/TestUser.h"

#include <grp.h>
#include <sys/stat.h>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "run");
        std::filesystem::create_directories(m_dir / "state");
    }

    void startDaemon(const std::map<std::string, std::string>& environment = {})
    {
        m_daemon = std::make_unique<ChildProcess>(HALVORA_IPC_EXTENSION_HOST, std::vector<std::string> {}, environment);
        ASSERT_TRUE(daemonSaid("ready", 20s, /*onStandardOutput=*/true)) << m_daemon->standardError();
    }

    // Waits until the daemon has written a line holding text (its log goes to standard error).
    bool daemonSaid(std::string_view text, std::chrono::milliseconds limit = 10s, bool onStandardOutput = false)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            const auto out = onStandardOutput ? m_daemon->standardOutput() : m_daemon->standardError();
            if (out.find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Waits until the daemon has written text at least times times.
    bool daemonSaidTimes(std::string_view text, std::size_t times)
    {
        for (int i = 0; i < 1000; ++i) {
            if (daemonCount(text) >= times) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::size_t daemonCount(std::string_view text)
    {
        const auto err = m_daemon->standardError();
        std::size_t count = 0;
        for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    TempDir m_dir;
    // For the rest of the process: the clients' threads may end after the test.
    ProcessEnv m_runtime { "RUNTIME_DIRECTORY", (m_dir / "run").string() };
    ProcessEnv m_state { "STATE_DIRECTORY", (m_dir / "state").string() };
    ScopedLogCapture m_log;
    std::unique_ptr<ChildProcess> m_daemon;
};

std::optional<FilterStatus> status(IPCClient& client)
{
    Completion<std::optional<std::string>> reply;
    client.getStatus(reply.handler());
    return FilterStatusFunction::decode(reply.get());
}

} // namespace

TEST_F(LinkTest, RegistersThenSyncsListsSwitchesAndStatus)
{
    startDaemon();
    IPCClient client;
    auto app = std::make_shared<RecordingApp>();
    Completion<bool> registered;
    client.registerWithDelegate(app, registered.handler());
    EXPECT_TRUE(registered.get());
    EXPECT_TRUE(daemonSaid("CVLog> register(_:) ### App has registered"));

    // Registering again sends nothing and answers at once.
    Completion<bool> again;
    client.registerWithDelegate(app, again.handler());
    EXPECT_TRUE(again.arrivesWithin(0ms));
    EXPECT_TRUE(again.get());
    EXPECT_TRUE(
        m_log->contains("CVLog> register(withDelegate:completionHandler:) ### Already registered with the provider"));

    auto fresh = status(client);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_TRUE(fresh->filterMalware);
    EXPECT_FALSE(fresh->filterParental);
    EXPECT_TRUE(fresh->listMalware.empty());
    EXPECT_TRUE(fresh->listParental.empty());

    Completion<std::optional<std::vector<std::string>>> unset;
    client.getList(SettingsKey::blockingMalware, unset.handler());
    EXPECT_EQ(unset.get(), std::nullopt) << "nothing stored is none, not an empty list";

    Completion<bool> malwareSet, parentalSet, switchSet, alive;
    client.updateList(SettingsKey::blockingMalware, { "phishing", "phishing" }, malwareSet.handler());
    client.updateList(SettingsKey::blockingCategories, {}, parentalSet.handler());
    client.update(SettingsKey::filterCategories, true, switchSet.handler());
    client.isAlive(alive.handler());
    EXPECT_TRUE(malwareSet.get());
    EXPECT_TRUE(parentalSet.get());
    EXPECT_TRUE(switchSet.get());
    EXPECT_TRUE(alive.get());

    Completion<std::optional<std::vector<std::string>>> malware, parental;
    client.getList(SettingsKey::blockingMalware, malware.handler());
    client.getList(SettingsKey::blockingCategories, parental.handler());
    EXPECT_EQ(malware.get(), (std::vector<std::string> { "phishing", "phishing" }));
    EXPECT_EQ(parental.get(), (std::vector<std::string> { "" })) << "an empty list is stored as the empty text";
    Completion<bool> enabled;
    client.isEnabled(SettingsKey::filterCategories, enabled.handler());
    EXPECT_TRUE(enabled.get());

    auto after = status(client);
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->filterParental);
    EXPECT_EQ(after->listMalware, (std::vector<std::string> { "phishing", "phishing" }));
    EXPECT_EQ(after->listParental, (std::vector<std::string> { "" }));
}

TEST_F(LinkTest, PromptsGoToTheNewestApplicationUntilItsConnectionEnds)
{
    startDaemon();
    IPCClient first, second;
    auto firstApp = std::make_shared<RecordingApp>();
    auto secondApp = std::make_shared<RecordingApp>();
    Completion<bool> firstRegistered;
    first.registerWithDelegate(firstApp, firstRegistered.handler());
    ASSERT_TRUE(firstRegistered.get());

    m_daemon->signal(SIGUSR1);
    ASSERT_TRUE(firstApp->waitForPrompts(1));
    EXPECT_EQ(firstApp->prompts()[0],
        (FlowDictionary { { "hostname", "blocked-1.example" }, { "blocked", "true" },
            { "url", "https://blocked-1.example/page" }, { "categories", "malware,phishing" },
            { "parental", "phishing" } }));
    EXPECT_TRUE(daemonSaid("CVLog> handlePromptBlocked(hostname:url:parental:categories:) ### completion success Y"));

    // A second connection replaces the first as the one the daemon prompts through.
    Completion<bool> secondRegistered;
    second.registerWithDelegate(secondApp, secondRegistered.handler());
    ASSERT_TRUE(secondRegistered.get());
    m_daemon->signal(SIGUSR1);
    ASSERT_TRUE(secondApp->waitForPrompts(1));
    EXPECT_EQ(secondApp->prompts()[0].at("hostname"), "blocked-2.example");
    EXPECT_EQ(secondApp->prompts()[0].at("parental"), "parental");
    ASSERT_TRUE(daemonSaidTimes("completion success Y", 2));
    EXPECT_EQ(firstApp->prompts().size(), 1u);

    // The first application's connection ending leaves the newer one current: its prompts go on.
    // Counted, not just found: a connection that ended earlier wrote the same line.
    const std::size_t endedBefore = daemonCount("XPC listener delegate invalidationHandler");
    first.stop();
    ASSERT_TRUE(daemonSaidTimes("XPC listener delegate invalidationHandler", endedBefore + 1));
    m_daemon->signal(SIGUSR1);
    ASSERT_TRUE(secondApp->waitForPrompts(2));
    EXPECT_EQ(secondApp->prompts()[1].at("hostname"), "blocked-3.example");
    EXPECT_EQ(firstApp->prompts().size(), 1u);

    // The second application is still served through its own connection.
    Completion<bool> alive;
    second.isAlive(alive.handler());
    EXPECT_TRUE(alive.get());

    // The current connection ending leaves no application to prompt. Its handler clears it just
    // after its log line, so a prompt may still try the ended connection first.
    second.stop();
    ASSERT_TRUE(daemonSaidTimes("XPC listener delegate invalidationHandler", endedBefore + 2));
    bool unregistered = false;
    for (int attempt = 0; attempt < 20 && !unregistered; ++attempt) {
        m_daemon->signal(SIGUSR1);
        unregistered = daemonSaid("Cannot prompt user because the app isn't registered", 500ms);
    }
    EXPECT_TRUE(unregistered);
    EXPECT_EQ(secondApp->prompts().size(), 2u);
}

TEST_F(LinkTest, UnreachableDaemonGivesAFalseRegistration)
{
    IPCClient client;
    auto app = std::make_shared<RecordingApp>();
    Completion<bool> registered;
    client.registerWithDelegate(app, registered.handler());
    EXPECT_FALSE(registered.get());
    EXPECT_TRUE(
        m_log->contains("CVLog> register(withDelegate:completionHandler:) ### Failed to register with the provider: "
                        "Couldn't connect to service"));
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.delegate(), nullptr);

    // Requests now answer at once, after two log lines.
    m_log->clear();
    Completion<std::optional<std::string>> reply;
    client.getStatus(reply.handler());
    EXPECT_TRUE(reply.arrivesWithin(0ms));
    EXPECT_EQ(reply.get(), std::nullopt);
    EXPECT_EQ(m_log->lines(),
        (std::vector<std::string> { "CVLog> getProviderProxy() ### Please registered with the provider",
            "CVLog> getStatus(_:) ### Failed to create a remote object proxy for the provider" }));
}

TEST_F(LinkTest, ARequestWhoseMessageFailsNeverCompletes)
{
    startDaemon();
    IPCClient client;
    auto app = std::make_shared<RecordingApp>();
    Completion<bool> registered;
    client.registerWithDelegate(app, registered.handler());
    ASSERT_TRUE(registered.get());

    m_daemon->signal(SIGKILL);
    ASSERT_TRUE(m_daemon->wait(10s).has_value());
    Completion<bool> lost;
    client.updateList(SettingsKey::blockingMalware, { "malware" }, lost.handler());
    ASSERT_TRUE(m_log->waitFor("CVLog> getProviderProxy() ### Failed to register with the provider: "));
    EXPECT_FALSE(lost.arrivesWithin(300ms)) << "a failed request is never completed";
    EXPECT_FALSE(client.isConnected());

    Completion<bool> later;
    client.update(SettingsKey::filterMalware, true, later.handler());
    EXPECT_TRUE(later.arrivesWithin(0ms));
    EXPECT_FALSE(later.get());
    EXPECT_TRUE(m_log->contains(
        "CVLog> update(option:enabled:_:) ### Failed to create a remote object proxy for the provider"));
}

TEST_F(LinkTest, RootTheGroupAndTheUsersPolkitAdmitsMayConnect)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    const group* configured = getgrnam("nogroup"); // the group the test daemon's bundle names
    if (configured == nullptr) {
        GTEST_SKIP() << "no group \"nogroup\" on this system";
    }
    // polkit on a private system bus, deciding from the product's policy file: uid 4242 sits in an
    // active local session, 4243 in an inactive one, 4244 in a remote one, 4245 in none.
    PrivateBus bus;
    ASSERT_TRUE(bus.ready()) << bus.daemonError();
    StandIn authority(HALVORA_POLKIT_STANDIN, bus.file("authority.record"),
        { "--address", bus.address(), "--policy", HALVORA_POLKIT_POLICY, "--session", "4242=active", "--session",
            "4243=inactive", "--session", "4244=remote" });
    ASSERT_TRUE(authority.ready()) << authority.error();
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
    startDaemon({ { "DBUS_SYSTEM_BUS_ADDRESS", bus.address() } });
    const auto socketPath = IPCSocketPath::forService(GeneralAppInfo::machServiceName());
    struct stat info { };
    ASSERT_EQ(::stat(socketPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u) << "anyone may connect; the daemon decides";
    EXPECT_EQ(info.st_gid, configured->gr_gid);

    std::vector<std::uint8_t> registerCall;
    ASSERT_TRUE(platform::XpcFrameCodec::encode({ platform::XpcFrame::Kind::call, 1, "register:", {} }, registerCall));
    const struct {
        const char* who;
        uid_t uid;
        gid_t gid;
        ForeignPeerResult expected;
    } cases[] = {
        { "a member of the group", 65534, configured->gr_gid, ForeignPeerResult::answered },
        { "the user of the active local session", 4242, 4242, ForeignPeerResult::answered },
        { "a user whose session is inactive", 4243, 4243, ForeignPeerResult::cutOff },
        { "a remote user", 4244, 4244, ForeignPeerResult::cutOff },
        { "a user without a session", 4245, 4245, ForeignPeerResult::cutOff },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(probeSocketAs(c.uid, c.gid, socketPath, registerCall), c.expected);
    }
    EXPECT_TRUE(daemonSaid("refused a connection from pid"));
    EXPECT_TRUE(daemonSaid("(uid 4243, gid 4243): polkit does not authorize \"com.corvane.halvora-id.link.connect\""));
    EXPECT_EQ(daemonCount("refused a connection from pid"), 3u);
    EXPECT_EQ(daemonCount("App has registered"), 2u) << "the member and the active user registered";

    // polkit was asked about each process by pid, start time and uid, never interactively, and
    // not about the group's member.
    const auto calls = authority.calls();
    ASSERT_EQ(calls.size(), 4u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i]);
        EXPECT_EQ(calls[i].rfind("CheckAuthorization com.corvane.halvora-id.link.connect unix-process pid=", 0), 0u);
        EXPECT_NE(calls[i].find(" uid=" + std::to_string(4242 + i) + " flags=0"), std::string::npos);
        EXPECT_EQ(calls[i].find("start-time=0 "), std::string::npos);
    }
}

TEST_F(LinkTest, AUserHoldingAllItsConnectionsLocksOutNeitherOtherUsersNorRoot)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    if (getgrnam("nogroup") == nullptr) {
        GTEST_SKIP() << "no group \"nogroup\" on this system";
    }
    // Both are members of the group that the test daemon's bundle names: admitted without polkit.
    TestUser hogUser("nogroup");
    TestUser otherUser("nogroup");
    ASSERT_TRUE(hogUser.made() && otherUser.made()) << "useradd failed";
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms(0755));
    startDaemon();
    const auto socketPath = IPCSocketPath::forService(GeneralAppInfo::machServiceName());
    std::vector<std::uint8_t> registerCall;
    ASSERT_TRUE(platform::XpcFrameCodec::encode({ platform::XpcFrame::Kind::call, 1, "register:", {} }, registerCall));

    // The hog opens far more connections than its share and holds them, saying nothing.
    constexpr int hogConnections = 3 * platform::XpcListener::kMaxConnectionsPerUser;
    ConnectionHog hog(hogUser.uid(), hogUser.gid(), socketPath, hogConnections);
    ASSERT_EQ(hog.opened(), hogConnections);
    const std::string hogRefused = "refused a connection from pid " + std::to_string(hog.pid()) + " ";
    ASSERT_TRUE(daemonSaidTimes(hogRefused, hogConnections - platform::XpcListener::kMaxConnectionsPerUser));
    EXPECT_TRUE(daemonSaid("the most one user may"));

    // Another user and root still connect and are answered, while the hog holds its share.
    EXPECT_EQ(probeSocketAs(otherUser.uid(), otherUser.gid(), socketPath, registerCall), ForeignPeerResult::answered);
    EXPECT_EQ(probeSocketAs(0, 0, socketPath, registerCall), ForeignPeerResult::answered);
    EXPECT_EQ(daemonCount(hogRefused), std::size_t(hogConnections - platform::XpcListener::kMaxConnectionsPerUser))
        << "the hog's held connections stay";

    // Half a frame does not hold a connection: it is ended, and logged.
    EXPECT_TRUE(halfFrameIsCutOffAs(otherUser.uid(), otherUser.gid(), socketPath, registerCall));
    EXPECT_TRUE(daemonSaid("a frame was not completed within 5000 ms"));
}
