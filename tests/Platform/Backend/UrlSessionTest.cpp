/*
 * Tests UrlSession against a BackendEmulator that each test builds in its own temporary folder.
 * perform turns the asynchronous dataTask into a blocking call: the completion stores the result
 * and signals a semaphore that the caller waits on. The tests cover four things: echoed headers
 * and bodies with connection reuse, the error code for each kind of failure, completions that
 * never overlap, and a session that drops its pending completions when it is destroyed.
 */
#include "Platform/UrlSession/UrlSession.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Support/BackendEmulator.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

using namespace halvora::platform;
using halvora::test::BackendEmulator;
using halvora::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Runs one request and waits for its result.
UrlResult perform(UrlSession& session, UrlRequest request, bool* onQueue = nullptr)
{
    // The completion writes the result into these locals by reference. If no answer comes within
    // 30 seconds, answer stays empty and value_or turns that into an "other" error, so the
    // caller's checks fail instead of blocking.
    Semaphore done;
    std::optional<UrlResult> answer;
    session.dataTask(std::move(request), [&](UrlResult result) {
        if (onQueue != nullptr) {
            *onQueue = session.delegateQueue().isCurrent();
        }
        answer = std::move(result);
        done.signal();
    });
    EXPECT_TRUE(done.wait(30s));
    return answer.value_or(UrlResult(Unexpected(UrlError { UrlErrorCode::other, "no answer" })));
}

// A local port that nothing listens on.
int closedPort()
{
    // The address is zero-initialised, so it binds port 0 and the kernel picks a free port;
    // getsockname reads that port back. After close, nothing listens on it, so a connection there
    // is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class UrlSessionTest : public ::testing::Test {
protected:
    TempDir m_dir;
    // m_dir is declared before m_emulator, so the folder exists before the emulator is built from
    // its path and outlives it on teardown.
    BackendEmulator m_emulator { m_dir.path() };
};

} // namespace

TEST_F(UrlSessionTest, GetAndPostCarryHeadersAndBodyAndReuseTheConnection)
{
    auto session = m_emulator.makeSession();
    UrlRequest get = UrlRequest::get(m_emulator.baseUrl() + "/emulator/v1/echo?x=1");
    get.headers.emplace_back("X-Test", "yes");
    bool onQueue = false;
    const UrlResult first = perform(*session, get, &onQueue);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(first.value().statusCode, 200);
    EXPECT_EQ(first.value().header("content-type"), "application/json; charset=utf-8");
    const auto echoed = Json::parse(first.value().body);
    EXPECT_EQ(echoed["method"], "GET");
    EXPECT_EQ(echoed["path"], "/emulator/v1/echo?x=1");
    EXPECT_EQ(echoed["headers"]["X-Test"], "yes");

    const UrlResult second = perform(
        *session, UrlRequest::post(m_emulator.baseUrl() + "/emulator/v1/echo", R"({"a":"ü"})", "application/json"));
    ASSERT_TRUE(second.has_value()) << second.error().message;
    const auto posted = Json::parse(second.value().body);
    EXPECT_EQ(posted["method"], "POST");
    EXPECT_EQ(posted["body"], R"({"a":"ü"})");
    EXPECT_EQ(posted["headers"]["Content-Type"], "application/json");
    // Same client port: the second request went over the first one's connection.
    EXPECT_EQ(posted["clientPort"], echoed["clientPort"]);
}

TEST_F(UrlSessionTest, FailuresAreReportedAsErrorsWithMessages)
{
    auto session = m_emulator.makeSession();
    UrlRequest slow = UrlRequest::get(m_emulator.baseUrl() + "/emulator/v1/delay?ms=3000");
    // A 200 ms timeout against a 3000 ms delay on the server makes this request end as timedOut.
    slow.timeout = 200ms;

    TempDir otherDir;
    halvora::test::TestCertificateAuthority stranger(otherDir.path(), "stranger");
    // This session trusts only a CA that did not sign the emulator's certificate, so its handshake
    // fails with tlsFailure.
    UrlSession::Configuration distrustful;
    distrustful.caFile = stranger.certificateFile();
    UrlSession untrusting(distrustful);

    struct Case {
        const char* name;
        UrlSession* session;
        UrlRequest request;
        UrlErrorCode expected;
    } cases[] = {
        { "time-out", session.get(), slow, UrlErrorCode::timedOut },
        { "nobody listening", session.get(), UrlRequest::get("https://127.0.0.1:" + std::to_string(closedPort()) + "/"),
            UrlErrorCode::cannotConnect },
        { "certificate from an unknown CA", &untrusting, UrlRequest::get(m_emulator.baseUrl() + "/emulator/v1/status"),
            UrlErrorCode::tlsFailure },
        { "not http", session.get(), UrlRequest::get("ftp://127.0.0.1/file"), UrlErrorCode::badUrl },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UrlResult result = perform(*c.session, c.request);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.expected) << result.error().message;
        EXPECT_FALSE(result.error().message.empty());
    }

    // The session still works after its failures.
    EXPECT_TRUE(perform(*session, UrlRequest::get(m_emulator.baseUrl() + "/emulator/v1/status")).has_value());
}

TEST_F(UrlSessionTest, CompletionsRunOneAtATime)
{
    auto session = m_emulator.makeSession();
    std::atomic<int> inside { 0 };
    std::atomic<int> overlaps { 0 };
    constexpr int kRequests = 12;
    Semaphore done;
    // Delays of i*10 ms (0, 10, …, 110) spread the responses so they arrive close together while
    // earlier completions may still be running.
    for (int i = 0; i < kRequests; ++i) {
        session->dataTask(UrlRequest::get(m_emulator.baseUrl() + "/emulator/v1/delay?ms=" + std::to_string(i * 10)),
            [&](UrlResult result) {
                EXPECT_TRUE(result.has_value());
                // fetch_add returns the previous count; any nonzero value means another completion
                // was still inside. The 5 ms sleep widens that window.
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                std::this_thread::sleep_for(5ms);
                inside.fetch_sub(1);
                done.signal();
            });
    }
    // One wait per request: the overlap count is read only after all 12 completions have
    // signalled.
    for (int i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(done.wait(30s));
    }
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(UrlSessionTest, DestroyingTheSessionCancelsRequestsWithoutCallingThem)
{
    std::atomic<bool> called { false };
    auto session = m_emulator.makeSession();
    session->dataTask(
        UrlRequest::get(m_emulator.baseUrl() + "/emulator/v1/delay?ms=5000"), [&](UrlResult) { called = true; });
    // The 100 ms pause lets the 5000 ms request reach the server before the session is destroyed.
    // reset must return within 3 s, so it cannot be waiting for the reply, and the completion must
    // never run.
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    session.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(called.load());
}
