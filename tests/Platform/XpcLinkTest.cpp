/*
 * Drives the connection, listener and peer-checking classes over real Unix sockets in a temporary
 * directory. A fixture starts a listener whose delegate, Server, accepts each connection and
 * exports a few test selectors on it. Server also keeps every connection so that tear-down can
 * invalidate them and wait for their invalidation handlers. Clients are either full connections or
 * raw sockets that write hand-encoded frames and watch whether the service hangs up. Tests running
 * as root impersonate other users to check socket modes, group membership, a polkit authority that
 * never answers and per-user connection limits. The last test exercises the slot counter on its
 * own.
 */
#include "Platform/Xpc/PolkitPeerAuthority.h"
#include "Platform/Xpc/XpcConnection.h"
#include "Platform/Xpc/XpcConnectionSlots.h"
#include "Platform/Xpc/XpcFrameCodec.h"
#include "Platform/Xpc/XpcListener.h"
#include "Support/CapturingLogSink.h"
#include "Support/ForeignPeer.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <future>

using namespace halvora::platform;
using halvora::test::ForeignPeerResult;
using halvora::test::ScopedLogCapture;
using halvora::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Adapts a callable to the exported-object interface; the callable's boolean is passed back as
// handleCall's result, and false is what the protocol test sees as an unknown selector.
class FunctionExport final : public XpcExportedObject {
public:
    using Function = std::function<bool(const std::string&, const XpcValues&, XpcReply)>;
    explicit FunctionExport(Function function)
        : m_function(std::move(function))
    {
    }
    bool handleCall(const std::string& selector, const XpcValues& arguments, XpcReply reply) override
    {
        return m_function(selector, arguments, std::move(reply));
    }

private:
    Function m_function;
};

// The serving side: "echo:" answers its arguments, "callBack:" asks the caller "ping:" over the same
// connection and answers what the caller said, "hold:" keeps its reply unanswered.
class Server final : public XpcListenerDelegate, public std::enable_shared_from_this<Server> {
public:
    bool shouldAcceptNewConnection(const std::shared_ptr<XpcConnection>& connection) override
    {
        // The connection owns its exported object, so the handler holds only a weak pointer back;
        // a strong one would let the connection keep itself alive through its own exported object.
        std::weak_ptr<XpcConnection> weak = connection;
        connection->setExportedObject(std::make_shared<FunctionExport>(
            [this, weak](const std::string& selector, const XpcValues& arguments, XpcReply reply) {
                if (selector == "echo:") {
                    reply(arguments);
                    return true;
                }
                if (selector == "callBack:") {
                    // The call came in on this connection, so its proxy sends "ping:" back to the
                    // caller; the caller's answer becomes the reply to "callBack:", and the reply
                    // is copied into that completion.
                    auto self = weak.lock();
                    self->remoteObjectProxy([](const XpcError&) {})
                        .send("ping:", { XpcValue(XpcValue::Dictionary { { "hostname", "a.example" } }) },
                            [reply](const XpcValues& answer) {
                                reply(answer);
                                return true;
                            });
                    return true;
                }
                if (selector == "hold:") {
                    std::lock_guard lock(m_mutex);
                    // Keeping the reply without calling it leaves the caller's call outstanding,
                    // which the interruption test relies on.
                    m_held.push_back(std::move(reply));
                    return true;
                }
                return false;
            }));
        // Counts invalidations so that endAll and the tests can wait for each connection to
        // finish.
        connection->setInvalidationHandler([this] { m_invalidations++; });
        connection->resume();
        std::lock_guard lock(m_mutex);
        m_connections.push_back(connection);
        return true;
    }

    // Polls up to 500 times 10 ms, about 5 s, for the listener to have accepted the connection at
    // this index, and gives null if it never does.
    std::shared_ptr<XpcConnection> connection(std::size_t index)
    {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(m_mutex);
                if (m_connections.size() > index) {
                    return m_connections[index];
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return nullptr;
    }

    // Ends every accepted connection and waits until each has run its invalidation handler, so
    // that none outlives the server.
    void endAll()
    {
        // The list is copied under the lock and invalidated outside it, so the lock is not held
        // while connections are being ended.
        std::vector<std::shared_ptr<XpcConnection>> connections;
        {
            std::lock_guard lock(m_mutex);
            connections = m_connections;
        }
        for (const auto& connection : connections) {
            connection->invalidate();
        }
        // Gives up after about 10 s rather than hanging the test if some handler never runs.
        for (int i = 0; i < 1000 && m_invalidations < static_cast<int>(connections.size()); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }

    std::atomic<int> m_invalidations { 0 };

private:
    std::mutex m_mutex; // guards the two lists
    std::vector<std::shared_ptr<XpcConnection>> m_connections;
    std::vector<XpcReply> m_held;
};

// Waits for a future with a time limit, so a lost reply fails the test instead of hanging it.
template <class T> T await(std::future<T>& future)
{
    // Aborting instead of returning matters because get() on a future that is not ready would
    // block forever.
    if (future.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        std::abort();
    }
    return future.get();
}

class XpcLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The default peer policy has no group, so the socket is made owner-only (mode 0600),
        // which the stale-socket test checks.
        m_listener = std::make_unique<XpcListener>("svc.test", m_socketPath, XpcPeerPolicy());
        m_listener->setDelegate(m_server);
        ASSERT_TRUE(m_listener->resume());
    }

    void TearDown() override
    {
        // The listener is ended first, so no new connection is accepted while the existing ones
        // are being invalidated.
        m_listener->invalidate();
        m_server->endAll();
    }

    std::shared_ptr<XpcConnection> client(std::shared_ptr<XpcExportedObject> exported = nullptr)
    {
        auto connection = XpcConnection::toService("svc.test", m_socketPath);
        if (exported) {
            connection->setExportedObject(std::move(exported));
        }
        connection->resume();
        return connection;
    }

    // A raw peer that writes bytes and reports whether the service then closed the link.
    bool rawPeerIsCutOff(const std::vector<std::uint8_t>& bytes)
    {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, m_socketPath.c_str());
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            return false;
        }
        pollfd pfd { fd.get(), POLLIN, 0 };
        // Waits up to 10 s for the socket to become readable; a recv of 0 bytes is the orderly
        // close, and data or a timeout count as not cut off.
        if (::poll(&pfd, 1, 10000) != 1) {
            return false;
        }
        char byte = 0;
        return ::recv(fd.get(), &byte, 1, 0) == 0;
    }

    ScopedLogCapture m_log;
    TempDir m_dir;
    // Members are initialized in declaration order, so m_dir exists before this path is built from
    // it.
    std::filesystem::path m_socketPath = m_dir / "run/svc.test";
    std::shared_ptr<Server> m_server = std::make_shared<Server>();
    std::unique_ptr<XpcListener> m_listener;
};

// Encodes one frame for raw peers; a failed encode is recorded as a test failure and returns what
// was written, which the codec test shows is nothing.
std::vector<std::uint8_t> encoded(const XpcFrame& frame)
{
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(XpcFrameCodec::encode(frame, out));
    return out;
}

} // namespace

TEST_F(XpcLinkTest, CallsAndRepliesCrossBothWaysOnOneConnection)
{
    std::atomic<bool> pingOnQueue { false };
    std::shared_ptr<XpcConnection> link;
    // link is assigned before any call can reach the exported object, so the handler may read it
    // through the reference capture.
    link = client(
        std::make_shared<FunctionExport>([&](const std::string& selector, const XpcValues& arguments, XpcReply reply) {
            pingOnQueue = link->queue().isCurrent();
            // A ping carries one dictionary argument; the answer is true only for that selector
            // with the expected hostname, and the server forwards this boolean as its reply to
            // "callBack:".
            const auto* flow = arguments.size() == 1 ? arguments[0].asDictionary() : nullptr;
            reply({ XpcValue(selector == "ping:" && flow && flow->at("hostname") == "a.example") });
            return true;
        }));

    const XpcValues sent { XpcValue("t"), XpcValue(XpcValue::List { "a", "" }),
        XpcValue(XpcValue::Dictionary { { "k", "v" } }), XpcValue(true), XpcValue() };
    std::promise<std::pair<XpcValues, bool>> echoed;
    link->remoteObjectProxy([](const XpcError&) { ADD_FAILURE(); }).send("echo:", sent, [&](const XpcValues& values) {
        echoed.set_value({ values, link->queue().isCurrent() });
        return true;
    });
    auto echoFuture = echoed.get_future();
    const auto [values, onQueue] = await(echoFuture);
    EXPECT_EQ(values, sent);
    EXPECT_TRUE(onQueue) << "replies run on the connection's queue";

    std::promise<XpcValues> called;
    link->remoteObjectProxy([](const XpcError&) { ADD_FAILURE(); }).send("callBack:", {}, [&](const XpcValues& v) {
        called.set_value(v);
        return true;
    });
    auto callFuture = called.get_future();
    EXPECT_EQ(await(callFuture), XpcValues { XpcValue(true) });
    EXPECT_TRUE(pingOnQueue);

    // Both ends run in this process, so the server sees this test's own pid and effective uid.
    const auto peer = m_server->connection(0)->peerCredentials();
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->pid, getpid());
    EXPECT_EQ(peer->uid, geteuid());
}

TEST_F(XpcLinkTest, PeerGoingAwayInterruptsOutstandingCallsThenInvalidates)
{
    std::mutex mutex;
    std::vector<std::string> events;
    auto record = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    std::promise<void> invalidated;
    auto link = XpcConnection::toService("svc.test", m_socketPath);
    link->setInterruptionHandler([&] { record("interrupted"); });
    link->setInvalidationHandler([&] {
        record("invalidated");
        invalidated.set_value();
    });
    link->resume();
    link->remoteObjectProxy([&](const XpcError& error) {
            record(error.code == XpcError::Code::interrupted ? "error: interrupted" : "error: other");
        })
        .send("hold:", {}, [&](const XpcValues&) {
            record("reply");
            return true;
        });
    auto server = m_server->connection(0);
    ASSERT_NE(server, nullptr);
    // With "hold:" still unanswered, the client must see its interruption handler, then the
    // pending call's error handler with interrupted, then invalidation, in that order.
    server->invalidate(); // the service side goes away with the call unanswered
    auto done = invalidated.get_future();
    await(done);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, (std::vector<std::string> { "interrupted", "error: interrupted", "invalidated" }));
    }

    // A call on the ended connection gets its error handler, not silence.
    std::promise<XpcError> later;
    link->remoteObjectProxy([&](const XpcError& error) { later.set_value(error); }).send("echo:", {}, [](auto&) {
        return true;
    });
    auto laterFuture = later.get_future();
    EXPECT_EQ(await(laterFuture).code, XpcError::Code::invalid);
    // Only the one server connection was ended, so exactly one invalidation is counted once it has
    // run.
    for (int i = 0; i < 500 && m_server->m_invalidations == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(m_server->m_invalidations, 1);
}

TEST_F(XpcLinkTest, UnreachableServiceFailsCallsAndInvalidates)
{
    // Nothing listens at this path. The call is sent before resume, and it still fails with
    // invalid and names the service in its description.
    auto link = XpcConnection::toService("svc.none", m_dir / "run/svc.none");
    std::promise<void> invalidated;
    link->setInvalidationHandler([&] { invalidated.set_value(); });
    std::promise<XpcError> failed;
    link->remoteObjectProxy([&](const XpcError& error) { failed.set_value(error); }).send("echo:", {}, [](auto&) {
        ADD_FAILURE();
        return true;
    });
    link->resume();
    auto failedFuture = failed.get_future();
    const auto error = await(failedFuture);
    EXPECT_EQ(error.code, XpcError::Code::invalid);
    EXPECT_NE(error.localizedDescription().find("Couldn't connect to service \"svc.none\""), std::string::npos)
        << error.localizedDescription();
    auto done = invalidated.get_future();
    await(done);
}

TEST_F(XpcLinkTest, ProtocolBreachesEndOnlyThatConnection)
{
    // A peer that stalls in the middle of a frame does not hold anybody else up.
    UniqueFd staller(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, m_socketPath.c_str());
    ASSERT_EQ(::connect(staller.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(staller.get(), "\0\0\0", 3, MSG_NOSIGNAL), 3);

    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* logged;
    } cases[] = {
        { "oversized frame", { 0x7F, 0xFF, 0xFF, 0xFF }, "exceeds the limit" },
        { "garbage body", { 0, 0, 0, 3, 9, 9, 9 }, "malformed frame" },
        { "unknown selector", encoded({ XpcFrame::Kind::call, 1, "rm -rf\n/:", {} }),
            "unknown selector or arguments \"rm -rf?/:\"" },
        { "reply to no call", encoded({ XpcFrame::Kind::reply, 42, {}, { XpcValue(true) } }),
            "reply to no outstanding call" },
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(rawPeerIsCutOff(c.bytes)) << c.name;
        EXPECT_TRUE(m_log->waitFor(c.logged)) << c.name;
    }

    std::promise<XpcValues> echoed;
    client()
        ->remoteObjectProxy([](const XpcError&) { ADD_FAILURE(); })
        .send("echo:", { XpcValue(true) }, [&](const XpcValues& v) {
            echoed.set_value(v);
            return true;
        });
    auto future = echoed.get_future();
    EXPECT_EQ(await(future), XpcValues { XpcValue(true) });
}

TEST_F(XpcLinkTest, APeerFloodingCallsWithoutReadingHoldsNobodyUp)
{
    // Non-blocking, so a full socket buffer shows as EAGAIN instead of stalling the test.
    UniqueFd flooder(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, m_socketPath.c_str());
    ASSERT_EQ(::connect(flooder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto call = encoded({ XpcFrame::Kind::call, 1, "echo:", { XpcValue(std::string(100, 'x')) } });
    std::vector<std::uint8_t> burst;
    // The burst holds 1000 copies of one frame; since it is a whole number of frames, wrapping the
    // offset modulo its size keeps the written stream frame-aligned.
    for (int i = 0; i < 1000; ++i) {
        burst.insert(burst.end(), call.begin(), call.end());
    }
    // Write whole frames until the link pushes back for a while or cuts the flooder off for the
    // replies it leaves unread; the flooder never reads.
    std::size_t offset = 0;
    std::size_t sent = 0;
    int pushedBack = 0;
    bool cutOff = false;
    while (pushedBack < 200 && !cutOff) {
        const ssize_t n = ::send(flooder.get(), burst.data() + offset, burst.size() - offset, MSG_NOSIGNAL);
        // EAGAIN is push-back, and 200 of them about 1 ms apart end the loop; any other error
        // means the service has closed the link.
        if (n < 0) {
            cutOff = errno != EAGAIN;
            ++pushedBack;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        sent += static_cast<std::size_t>(n);
        offset = (offset + static_cast<std::size_t>(n)) % burst.size();
    }
    EXPECT_GT(sent, 0u);
    // Being cut off is allowed but not required; if it happens, the reason must have been logged.
    if (cutOff) {
        EXPECT_TRUE(m_log->waitFor("the peer does not read its messages"));
    }

    std::promise<XpcValues> echoed;
    // A fresh client must still be served while the flooder's link is stalled or gone.
    client()
        ->remoteObjectProxy([](const XpcError&) { ADD_FAILURE(); })
        .send("echo:", { XpcValue(true) }, [&](const XpcValues& v) {
            echoed.set_value(v);
            return true;
        });
    auto future = echoed.get_future();
    EXPECT_EQ(await(future), XpcValues { XpcValue(true) });
}

TEST_F(XpcLinkTest, ReplyOfTheWrongFormReachesTheErrorHandler)
{
    auto link = client();
    std::promise<XpcError> failed;
    link->remoteObjectProxy([&](const XpcError& error) { failed.set_value(error); })
        .send("echo:", { XpcValue("text") }, [](const XpcValues& values) {
            // The reply handler's false return marks the reply as of the wrong form; an echo of
            // text fails this check, so the error handler gets replyInvalid.
            return values.size() == 1 && values[0].asBool() != nullptr; // wants a boolean
        });
    auto future = failed.get_future();
    EXPECT_EQ(await(future).code, XpcError::Code::replyInvalid);
    EXPECT_TRUE(m_log->waitFor("a reply does not have the expected form"));
}

TEST_F(XpcLinkTest, ListenerTakesOverAStaleSocketButNotALiveOne)
{
    struct stat info { };
    ASSERT_EQ(::stat(m_socketPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "without a group only the owner may connect";

    XpcListener second("svc.test", m_socketPath, XpcPeerPolicy());
    // The fixture's listener is still serving this path, so a second listener must refuse rather
    // than take over its socket.
    EXPECT_FALSE(second.resume());
    EXPECT_TRUE(m_log->contains("another process already serves"));

    // Left behind by a process that ended: taken over.
    const auto stalePath = m_dir / "run/svc.stale";
    {
        // Binding and then closing without listening leaves a socket file that nobody serves, like
        // one left behind by a process that ended.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, stalePath.c_str());
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    XpcListener takeover("svc.stale", stalePath, XpcPeerPolicy());
    EXPECT_TRUE(takeover.resume());
    takeover.invalidate();
    EXPECT_FALSE(std::filesystem::exists(stalePath)) << "an ended listener removes its socket";
}

TEST(XpcPeerTest, OnlyRootTheServiceUserAndGroupMembersGetThrough)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    // The probes run either as uid and gid 65534 or as 1 and 1; with the group of id 65534 as
    // policy group, the first is a member and the second is not.
    const group* nogroup = getgrgid(65534);
    ASSERT_NE(nogroup, nullptr);
    const std::string groupName = nogroup->gr_name;
    const struct {
        const char* name;
        std::string policyGroup;
        mode_t forcedMode; // 0: as the listener made it
        uid_t uid;
        gid_t gid;
        ForeignPeerResult expected;
    } cases[] = {
        { "no group: the mode keeps others out", "", 0, 65534, 65534, ForeignPeerResult::keptOut },
        { "no group, mode opened: the credential check refuses", "", 0666, 65534, 65534, ForeignPeerResult::cutOff },
        { "a member of the group", groupName, 0, 65534, 65534, ForeignPeerResult::answered },
        { "not a member: the mode keeps it out", groupName, 0, 1, 1, ForeignPeerResult::keptOut },
        { "not a member, mode opened: the credential check refuses", groupName, 0666, 1, 1, ForeignPeerResult::cutOff },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture log;
        TempDir dir;
        // Mode 0755 lets the impersonated users reach the socket inside the temporary directory.
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        const auto socketPath = dir / "run/svc.peer";
        auto server = std::make_shared<Server>();
        XpcListener listener("svc.peer", socketPath, XpcPeerPolicy(c.policyGroup));
        listener.setDelegate(server);
        ASSERT_TRUE(listener.resume());
        struct stat info { };
        ASSERT_EQ(::stat(socketPath.c_str(), &info), 0);
        // A policy group widens the socket to group access (0660); without one it stays 0600.
        EXPECT_EQ(info.st_mode & 0777, c.policyGroup.empty() ? 0600u : 0660u);
        // Forcing 0666 lets the peer past the file mode, so the credential check has to be what
        // refuses it.
        if (c.forcedMode != 0) {
            ASSERT_EQ(::chmod(socketPath.c_str(), c.forcedMode), 0);
        }
        EXPECT_EQ(
            halvora::test::probeSocketAs(c.uid, c.gid, socketPath, encoded({ XpcFrame::Kind::call, 1, "echo:", {} })),
            c.expected);
        // Only a refusal by the credential check is expected in the log.
        if (c.expected == ForeignPeerResult::cutOff) {
            EXPECT_TRUE(log->waitFor("refused a connection from pid")) << "the refusal is logged";
        }
        // Each case has its own directory, listener and server, and these are ended here before
        // the next case starts.
        listener.invalidate();
        server->endAll();
    }
}

// A polkit that never answers costs the peer it was asked about its connection, after the
// authority's time-out, and holds up nobody else: root is served while the question is open.
TEST(XpcPeerTest, AHungAuthorityRefusesItsPeerAndStallsNoOne)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    halvora::test::PrivateBus bus;
    ASSERT_TRUE(bus.ready()) << bus.daemonError();
    halvora::test::StandIn authority(HALVORA_POLKIT_STANDIN, bus.file("authority.record"),
        { "--address", bus.address(), "--policy", HALVORA_POLKIT_POLICY, "--session", "4242=active", "--hang" });
    ASSERT_TRUE(authority.ready()) << authority.error();
    PolkitPeerAuthority::Options options;
    // A 3 s time-out, which the expected log line reports as 3000 ms.
    options.timeout = 3s;
    options.systemBusAddress = bus.address();
    ScopedLogCapture log;
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto socketPath = dir / "run/svc.polkit";
    auto server = std::make_shared<Server>();
    XpcListener listener("svc.polkit", socketPath,
        XpcPeerPolicy("", std::make_shared<PolkitPeerAuthority>("com.corvane.halvora-id.link.connect", options)));
    listener.setDelegate(server);
    ASSERT_TRUE(listener.resume());
    const auto echo = encoded({ XpcFrame::Kind::call, 1, "echo:", {} });

    // The unprivileged probe runs on its own thread because it blocks until the authority's
    // time-out ends its connection.
    auto waiting
        = std::async(std::launch::async, [&] { return halvora::test::probeSocketAs(4242, 4242, socketPath, echo); });
    // Once the authority has been asked about the first peer, root connects while that question is
    // still open.
    ASSERT_TRUE(halvora::test::eventually([&] { return authority.calls().size() == 1; }));
    EXPECT_EQ(halvora::test::probeSocketAs(0, 0, socketPath, echo), ForeignPeerResult::answered);
    // No time-out has been logged yet, so root was served before the pending peer's 3 s ran out.
    EXPECT_FALSE(log->contains("did not answer")) << "root was served while polkit was still being asked";
    EXPECT_EQ(waiting.get(), ForeignPeerResult::cutOff);
    EXPECT_TRUE(log->contains("(uid 4242, gid 4242): polkit did not answer within 3000 ms"));

    listener.invalidate();
    server->endAll();

    // No checker at all refuses too, and says why.
    std::string whyNot;
    // Pointing the checker at a path with no file makes authorizes refuse and give its reason in
    // whyNot.
    PolkitPeerAuthority::Options missing;
    missing.checker = dir / "no-pkcheck";
    EXPECT_FALSE(PolkitPeerAuthority("com.corvane.halvora-id.link.connect", missing)
                     .authorizes(XpcPeerCredentials { ::getpid(), 4242, 4242, 1 }, whyNot));
    EXPECT_NE(whyNot.find("cannot ask polkit"), std::string::npos) << whyNot;
}

// Peers waiting for the authority hold their user's slots: a user who opens many connections while
// polkit thinks gets no more than its share of them queued, and root is served all the while.
TEST(XpcPeerTest, PeersWaitingForTheAuthorityCountAgainstTheirUsersShare)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as other users";
    }
    halvora::test::PrivateBus bus;
    ASSERT_TRUE(bus.ready()) << bus.daemonError();
    halvora::test::StandIn authority(HALVORA_POLKIT_STANDIN, bus.file("authority.record"),
        { "--address", bus.address(), "--policy", HALVORA_POLKIT_POLICY, "--session", "4242=active", "--hang" });
    ASSERT_TRUE(authority.ready()) << authority.error();
    PolkitPeerAuthority::Options options;
    options.timeout = 2s;
    options.systemBusAddress = bus.address();
    ScopedLogCapture log;
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto socketPath = dir / "run/svc.share";
    auto server = std::make_shared<Server>();
    XpcListener listener("svc.share", socketPath,
        XpcPeerPolicy("", std::make_shared<PolkitPeerAuthority>("com.corvane.halvora-id.link.connect", options)));
    listener.setDelegate(server);
    ASSERT_TRUE(listener.resume());

    // The listener's per-user limit; the hog opens three times that many connections as uid 4242.
    constexpr int perUser = XpcListener::kMaxConnectionsPerUser;
    {
        halvora::test::ConnectionHog hog(4242, 4242, socketPath, 3 * perUser);
        ASSERT_EQ(hog.opened(), 3 * perUser);
        // The first perUser connections take the user's slots and wait on the hung authority; each
        // of the other 2 × perUser is refused with a logged "the most one user may" line.
        EXPECT_TRUE(halvora::test::eventually([&] { return log->count("the most one user may") == 2 * perUser; }));
        EXPECT_EQ(halvora::test::probeSocketAs(0, 0, socketPath, encoded({ XpcFrame::Kind::call, 1, "echo:", {} })),
            ForeignPeerResult::answered);
        // Slots stay held while a peer waits, so the authority is asked about at most perUser
        // connections.
        EXPECT_LE(authority.calls().size(), std::size_t(perUser)) << "no more than its share waits for polkit";
    }
    // The hog's connections closed as its scope ended, before the listener is ended here.
    listener.invalidate();
    server->endAll();
}

TEST(XpcConnectionSlotsTest, OneUserCannotTakeTheOthersShareAndRootAlwaysGetsIn)
{
    // A total of 4 and 2 per user, as the refusals below show: user 1000's third take fails, and
    // user 1003 fails once four slots are held.
    auto slots = std::make_shared<XpcConnectionSlots>(XpcConnectionSlots::Limits { 4, 2 });
    std::string whyNot;
    const auto as = [](uid_t uid) { return XpcPeerCredentials { 1, uid, uid, 0 }; };
    std::vector<std::shared_ptr<void>> held;
    // take gives a token that holds the slot until its last copy is released, or null with the
    // reason in whyNot.
    held.push_back(slots->take(as(1000), whyNot));
    held.push_back(slots->take(as(1000), whyNot));
    ASSERT_TRUE(held[0] && held[1]);
    EXPECT_FALSE(slots->take(as(1000), whyNot)) << "past its own share";
    EXPECT_NE(whyNot.find("the most one user may"), std::string::npos) << whyNot;
    held.push_back(slots->take(as(1001), whyNot));
    held.push_back(slots->take(as(1002), whyNot));
    ASSERT_TRUE(held[2] && held[3]);
    EXPECT_FALSE(slots->take(as(1003), whyNot)) << "past the total";
    EXPECT_NE(whyNot.find("too many open connections"), std::string::npos) << whyNot;
    EXPECT_EQ(slots->heldBy(1003), 0) << "a refused user holds nothing";
    // Root and this process's own effective uid get in even with all 4 slots taken; their tokens
    // are discarded at the end of each statement, so held() still counts only the four kept.
    for (const uid_t privileged : { uid_t(0), ::geteuid() }) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_TRUE(slots->take(as(privileged), whyNot)) << "root and the service's user are never refused";
        }
    }
    EXPECT_EQ(slots->held(), 4);

    // Releasing one token frees a slot both in user 1000's share and in the total, so user 1003
    // now fits: 3 are held, below the limit of 4.
    held.erase(held.begin()); // one of 1000's connections ends
    EXPECT_EQ(slots->heldBy(1000), 1);
    auto again = slots->take(as(1003), whyNot);
    EXPECT_TRUE(again);
    // Dropping every remaining token returns the count to zero.
    held.clear();
    again.reset();
    EXPECT_EQ(slots->held(), 0);
}
