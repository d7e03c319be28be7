/*
 * Tests ClassifierApi against a local HTTPS service built by ClassifierStandIn from a JSON table
 * that maps each query key to the answer it gives. query() runs one urlStatus call to its
 * completion and returns what the handler received. describe() turns the error into a short name
 * that the tables can compare. The tests cover how the answer body and HTTP status become threat
 * and category lists or an error, and how transport failures are logged with a per-reason limit.
 * They also check the request's shape, header and time-out, the reuse of one connection, and the
 * socket hook that runs before each connect. Sessions come from makeSession wherever a query is
 * expected to reach the service.
 */
#include "ClassifierStandIn.h"

#include "NetworkFilter/Daemon/ClassifierApi.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Support/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <sys/socket.h>

using halvora::ClassifierApi;
using halvora::ClassifierApiError;
using halvora::test::ClassifierStandIn;
using nlohmann::json;
using Names = ClassifierApi::Names;
using namespace std::chrono_literals;

namespace {

constexpr const char* kClientId = "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d";

// Holds what the completion handler received; an empty optional means the handler passed nothing
// for that part.
struct Outcome {
    std::optional<Names> threats;
    std::optional<Names> categories;
    std::optional<ClassifierApi::Error> error;
    int completions = 0;
};

// Runs one query to its end and counts its completions. The session's queue is drained after the
// first one, so a second completion (posted with the first) would be counted too.
Outcome query(ClassifierApi& api, halvora::platform::UrlSession& session, const std::string& key)
{
    // The handler captures shared_ptrs, so a completion that runs after query has returned still
    // writes into live objects rather than into this stack frame.
    auto outcome = std::make_shared<Outcome>();
    auto mutex = std::make_shared<std::mutex>();
    auto done = std::make_shared<halvora::platform::Semaphore>();
    // The handler runs on the session's side, so the mutex orders its writes before the read at
    // the end of query.
    api.urlStatus(key, [outcome, mutex, done](auto threats, auto categories, auto error) {
        std::lock_guard lock(*mutex);
        outcome->threats = std::move(threats);
        outcome->categories = std::move(categories);
        outcome->error = std::move(error);
        outcome->completions++;
        done->signal();
    });
    EXPECT_TRUE(done->wait(60s)) << "no completion for " << key; // a hang guard, not a speed check
    session.delegateQueue().sync([] {});
    std::lock_guard lock(*mutex);
    return *outcome;
}

// Returns "none" when there is no error, halvora::describe's text for a ClassifierApiError, and
// "transport" for any other alternative, such as a UrlError.
std::string describe(const std::optional<ClassifierApi::Error>& error)
{
    if (!error) {
        return "none";
    }
    if (const auto* ours = std::get_if<ClassifierApiError>(&*error)) {
        return std::string(halvora::describe(*ours));
    }
    return "transport";
}

} // namespace

// Every kind of answer the service may give, as the blocking decision receives it.
TEST(ClassifierApiTest, TurnsEachKindOfAnswerIntoListsOrAnError)
{
    struct Case {
        const char* key;
        json answer; // the stand-in's table entry
        std::optional<Names> threats;
        std::optional<Names> categories;
        std::string error;
        std::vector<std::string> log; // whole lines, or the opening of a line ending in "..."
    };
    const std::string status = "CVLog> urlStatus(_:completionHandler:) ### ";
    const std::string parse = "CVLog> parseData(_:) ### ";
    // Threats come only when status_code is 1 and status_message is a string or a list of strings;
    // with status 0, or a number, they are absent. A categories list that holds a non-string
    // yields no categories, while an empty list yields an empty Names. A body that is not an
    // object yields neither list and no error. A 403 status gives invalidLicense and ignores its
    // body, and any other non-200 status gives otherApiError logged with its code. An empty body
    // fails quietly, while an HTML body logs two parse lines.
    const std::vector<Case> cases {
        { "threat.test",
            { { "body", { { "status_code", 1 }, { "status_message", "phishing" }, { "categories", { "news" } } } } },
            Names { "phishing" }, Names { "news" }, "none", {} },
        { "threats.test", { { "body", { { "status_code", 1 }, { "status_message", { "malware", "pua" } } } } },
            Names { "malware", "pua" }, std::nullopt, "none", {} },
        { "threat-number.test",
            { { "body", { { "status_code", 1 }, { "status_message", 7 }, { "categories", { "games" } } } } },
            std::nullopt, Names { "games" }, "none", {} },
        { "clean.test",
            { { "body",
                { { "status_code", 0 }, { "status_message", "phishing" }, { "categories", { "games", "news" } } } } },
            std::nullopt, Names { "games", "news" }, "none", {} },
        { "no-code.test", { { "body", { { "categories", json::array() } } } }, std::nullopt, Names {}, "none", {} },
        { "mixed-list.test", { { "body", { { "categories", { "adult", 3 } } } } }, std::nullopt, std::nullopt, "none",
            {} },
        { "array.test", { { "body", { "phishing" } } }, std::nullopt, std::nullopt, "none", {} },
        { "license.test", { { "status", 403 }, { "body", { { "categories", { "x" } } } } }, std::nullopt, std::nullopt,
            "invalidLicense", { status + "Verify classifier license" } },
        { "server-error.test", { { "status", 500 } }, std::nullopt, std::nullopt, "otherApiError",
            { status + "DataTask http status code 500\n" } },
        { "not-found.test", { { "status", 404 }, { "body", { { "categories", { "x" } } } } }, std::nullopt,
            std::nullopt, "otherApiError", { status + "DataTask http status code 404\n" } },
        { "no-content.test", { { "status", 204 } }, std::nullopt, std::nullopt, "otherApiError",
            { status + "DataTask http status code 204\n" } },
        { "empty-body.test", { { "raw", "" } }, std::nullopt, std::nullopt, "invalidDataReceived", {} },
        { "html.test", { { "raw", "<html>busy</html>" } }, std::nullopt, std::nullopt, "invalidDataReceived",
            { parse + "DataTask JSON error: ...", parse + "DataTask error: <html>busy</html>\n" } },
    };
    // Keyed by each case's key, so every query is answered with its own entry.
    json table = json::object();
    for (const auto& c : cases) {
        table[c.key] = c.answer;
    }
    ClassifierStandIn service(table);
    auto session = service.makeSession();
    ClassifierApi api(service.endpoint(), session);
    ASSERT_TRUE(api.setClientIdentifier(kClientId));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A new capture for each case, so only that case's log lines are counted against its list.
        halvora::test::ScopedLogCapture log;
        const auto outcome = query(api, *session, c.key);
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_EQ(outcome.threats, c.threats);
        EXPECT_EQ(outcome.categories, c.categories);
        EXPECT_EQ(describe(outcome.error), c.error);
        const auto lines = log->lines();
        ASSERT_EQ(lines.size(), c.log.size()) << (lines.empty() ? "" : lines.front());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& expected = c.log[i];
            // For entries ending in "...", only the opening is compared, because the parser's
            // error text is not fixed; the line must still end with a newline.
            if (expected.ends_with("...")) {
                EXPECT_EQ(lines[i].rfind(expected.substr(0, expected.size() - 3), 0), 0u) << lines[i];
                EXPECT_TRUE(lines[i].ends_with("\n")) << lines[i];
            } else {
                EXPECT_EQ(lines[i], expected);
            }
        }
    }
}

// A failing service is visible: each failed query's reason is logged, at most once a minute per
// reason, while the error still reaches the caller.
TEST(ClassifierApiTest, TransportFailuresPassTheTransportErrorOnAndLogTheirReason)
{
    // Only the "*" entry is given, and it answers every key queried below.
    ClassifierStandIn service(json { { "*", { { "body", { { "categories", { "news" } } } } } } });
    // One capture spans all three blocks, so contains() also sees earlier blocks' lines. Each
    // block fails for a different reason, so none of them is held back by another's once-a-minute
    // limit.
    halvora::test::ScopedLogCapture log;
    {
        // A session that does not trust the stand-in's CA: the certificate is refused.
        auto untrusting = std::make_shared<halvora::platform::UrlSession>();
        ClassifierApi api(service.endpoint(), untrusting);
        const auto outcome = query(api, *untrusting, "a.test");
        EXPECT_EQ(outcome.completions, 1);
        ASSERT_TRUE(outcome.error);
        const auto* transport = std::get_if<halvora::platform::UrlError>(&*outcome.error);
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(transport->code, halvora::platform::UrlErrorCode::tlsFailure);
        EXPECT_FALSE(outcome.threats);
        EXPECT_FALSE(outcome.categories);
        EXPECT_TRUE(log->contains("Classification query failed (TLS): "));
        // The same reason again within the minute: not logged again.
        EXPECT_EQ(query(api, *untrusting, "b.test").completions, 1);
        const auto lines = log->lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) {
                          return line.find("Classification query failed (TLS)") != std::string::npos;
                      }),
            1);
    }
    {
        auto session = service.makeSession();
        ClassifierApi api(service.endpoint(), session);
        // The session exists but the service is gone, so the connect is refused: cannotConnect,
        // logged as "connect".
        service.stop();
        const auto outcome = query(api, *session, "a.test");
        EXPECT_EQ(outcome.completions, 1);
        ASSERT_TRUE(outcome.error);
        const auto* transport = std::get_if<halvora::platform::UrlError>(&*outcome.error);
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(transport->code, halvora::platform::UrlErrorCode::cannotConnect);
        EXPECT_TRUE(log->contains("Classification query failed (connect): "));
    }

    {
        // No usable endpoint configured: every query fails, and flows are allowed.
        auto session = service.makeSession();
        // An empty endpoint still fails through a UrlError rather than a ClassifierApiError, and
        // is logged as "endpoint".
        ClassifierApi api("", session);
        const auto outcome = query(api, *session, "a.test");
        ASSERT_TRUE(outcome.error);
        EXPECT_NE(std::get_if<halvora::platform::UrlError>(&*outcome.error), nullptr);
        EXPECT_TRUE(log->contains("Classification query failed (endpoint): "));
    }
    // A name that does not resolve is told apart from a refused connection.
    using halvora::platform::UrlError;
    using halvora::platform::UrlErrorCode;
    // The third UrlError field set to true turns cannotConnect's reason from "connect" into "DNS".
    EXPECT_EQ(halvora::ClassifierFailureLog::reasonOf(UrlError { UrlErrorCode::cannotConnect, "x", true }), "DNS");
    EXPECT_EQ(halvora::ClassifierFailureLog::reasonOf(UrlError { UrlErrorCode::timedOut, "x" }), "time-out");
}

// The key reaches the service whole, as the value of "url", whatever it holds; the request carries
// the identifier and the JSON content type, and queries share one connection.
TEST(ClassifierApiTest, SendsTheKeyWholeWithTheClientIdentifier)
{
    // The keys hold query separators, a fragment, stray percent signs, non-ASCII bytes and an
    // empty string. Each one must arrive as the single value of the "url" parameter.
    const std::vector<std::string> keys {
        "example.com",
        "https://shop.test/cart?item=1&qty=2#reviews",
        "https://a.test/?url=evil.test&x=1",
        "a b+c%20d%",
        "https://\xD0\xBF\xD1\x80\xD0\xB8.test/\xC3\xA9t\xC3\xA9",
        "k=v;x/y?z",
        "",
    };
    json table = json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A distinct answer for each key proves the service matched the exact key that was sent.
        table[keys[i]] = { { "body", { { "categories", { "answer-" + std::to_string(i) } } } } };
    }
    ClassifierStandIn service(table);
    auto session = service.makeSession();
    ClassifierApi api(service.endpoint(), session);
    ASSERT_TRUE(api.setClientIdentifier(kClientId));

    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        const auto outcome = query(api, *session, keys[i]);
        EXPECT_EQ(outcome.categories, (Names { "answer-" + std::to_string(i) }));
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_EQ(requests[i]["method"], "GET");
        EXPECT_EQ(requests[i]["path"], "/url/status");
        EXPECT_EQ(requests[i]["url"], json::array({ keys[i] }));
        EXPECT_EQ(requests[i]["headers"]["X-Classifier-ClientId"], kClientId);
        EXPECT_EQ(requests[i]["headers"]["Content-Type"], "application/json");
        // An equal client port on the peer side means every request travelled over the same TCP
        // connection.
        EXPECT_EQ(requests[i]["peer_port"], requests[0]["peer_port"]) << "a new connection for each query";
    }
}

TEST(ClassifierApiTest, EveryRequestHasTheSixtySecondTimeOut)
{
    // makeRequest only builds the request and sends nothing, so this endpoint is never contacted.
    ClassifierApi api("https://classifier.example.test", std::make_shared<halvora::platform::UrlSession>());
    ASSERT_TRUE(api.setClientIdentifier(kClientId));
    for (const char* key : { "a.test", "https://b.test/x?y=1" }) {
        const auto request = api.makeRequest(key);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.timeout, std::chrono::milliseconds(60s));
        EXPECT_EQ(request.url.rfind("https://classifier.example.test/url/status?url=", 0), 0u) << request.url;
    }
    // The key is percent-encoded as a single query value (':' becomes %3A, '/' %2F, '?' %3F, '='
    // %3D, '&' %26, '#' %23), so it cannot add parameters or a fragment of its own.
    EXPECT_EQ(api.makeRequest("https://b.test/x?y=1&z=#f").url,
        "https://classifier.example.test/url/status?url=https%3A%2F%2Fb.test%2Fx%3Fy%3D1%26z%3D%23f");
}

// The daemon marks each of its own connections through the socket hook before it connects; a hook
// that refuses fails the query before anything is sent.
TEST(ClassifierApiTest, EveryConnectionGoesThroughTheSocketHook)
{
    ClassifierStandIn service(json { { "*", { { "body", { { "categories", { "news" } } } } } } });
    auto session = service.makeSession();
    ClassifierApi api(service.endpoint(), session);
    std::mutex mutex;
    std::vector<int> sockets;
    // The hook receives the socket's descriptor before the connect; returning true lets the
    // connection proceed.
    api.setSocketPreparer([&](int socket) {
        int type = 0;
        socklen_t length = sizeof type;
        EXPECT_EQ(getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length), 0);
        EXPECT_EQ(type, SOCK_STREAM);
        std::lock_guard lock(mutex);
        sockets.push_back(socket);
        return true;
    });
    EXPECT_EQ(query(api, *session, "a.test").categories, Names { "news" });
    EXPECT_EQ(query(api, *session, "b.test").categories, Names { "news" });
    {
        std::lock_guard lock(mutex);
        // Two queries but one socket: the second query reused the first connection without running
        // the hook again.
        EXPECT_EQ(sockets.size(), 1u) << "one connection, prepared once, then reused";
    }

    auto fresh = service.makeSession();
    ClassifierApi refusing(service.endpoint(), fresh);
    // A hook that returns false stops the connection, so the query fails with a UrlError.
    refusing.setSocketPreparer([](int) { return false; });
    const auto outcome = query(refusing, *fresh, "c.test");
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(std::get_if<halvora::platform::UrlError>(&*outcome.error), nullptr);
    // Still two requests, both from the first client: the refused connection sent nothing to the
    // service.
    EXPECT_EQ(service.requests().size(), 2u);
}
