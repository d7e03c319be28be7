// The flow source on real traffic: each test makes two network namespaces, runs the test daemon
// (the real NetfilterQueueFlowSource with a provider that drops by name) in the client one, and
// real clients (curl, dig, sockets) reach real servers in the server one by name. Needs root.

#include "LabDnsServer.h"
#include "LabHelloClient.h"
#include "LabHttpServer.h"
#include "NetnsLab.h"
#include "Support/ChromiumClientHello.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <regex>

using halvora::test::ChildProcess;
using halvora::test::ChromiumHello;
using halvora::test::HelloSegment;
using halvora::test::LabDnsServer;
using halvora::test::LabHelloServer;
using halvora::test::LabHttpServer;
using halvora::test::NetnsLab;
using halvora::test::TempDir;
using namespace std::chrono_literals;

namespace {

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

class FlowSourceInNamespacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = NetnsLab::unavailable(); !reason.empty()) {
            GTEST_SKIP() << "Skipped: " << reason;
        }
        for (const char* tool : { "curl", "dig", "openssl" }) {
            if (!halvora::platform::CommandRunner::find(tool)) {
                GTEST_SKIP() << "Skipped: " << tool << " is not installed (scripts/setup.sh installs it)";
            }
        }
        m_lab = std::make_unique<NetnsLab>();
        // Fast Open: a client's default; a server's when its namespace allows it.
        m_lab->sysctl(m_lab->client(), "net.ipv4.tcp_fastopen", "1");
        m_lab->sysctl(m_lab->server(), "net.ipv4.tcp_fastopen", "2");
        m_http = std::make_unique<LabHttpServer>(m_lab->server(), 80);
        m_dns = std::make_unique<LabDnsServer>(m_lab->server());
    }

    // How long a wait on the test daemon may take on a loaded machine: its start and stop run
    // dozens of firewall commands.
    static constexpr auto patience = 90s;

    // The test daemon in the client namespace, once its rules are in place. It runs with only the
    // capabilities the service unit grants the real daemon.
    std::unique_ptr<ChildProcess> startDaemon(std::vector<std::string> options)
    {
        options.insert(options.begin(), { FLOW_SOURCE_TEST_DAEMON, "--require-netns", m_lab->client() });
        if (const auto setpriv = halvora::platform::CommandRunner::find("setpriv")) {
            options.insert(
                options.begin(), { *setpriv, "--bounding-set=-all,+net_admin,+net_raw", "--no-new-privs", "--" });
        }
        auto daemon = m_lab->start(m_lab->client(), options);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (daemon->standardOutput().find("ready\n") == std::string::npos) {
            if (!daemon->running() || std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the daemon did not start:\n" << daemon->standardOutput() << daemon->standardError();
                return daemon;
            }
            std::this_thread::sleep_for(20ms);
        }
        return daemon;
    }

    static std::string stopDaemon(ChildProcess& daemon)
    {
        daemon.signal(SIGTERM);
        const auto status = daemon.wait(patience);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << daemon.standardError();
        return daemon.standardOutput();
    }

    static inline const std::string serverUrl = std::string("http://") + NetnsLab::serverAddress + "/";
    static inline const std::string serverUrl6 = std::string("http://[") + NetnsLab::serverAddress6 + "]/";

    NetnsLab::Result http(const std::string& host, const std::string& url = serverUrl, const std::string& ns = {})
    {
        return m_lab->run(ns.empty() ? m_lab->client() : ns,
            { "curl", "-g", "-sS", "-m", "20", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Host: " + host, url });
    }

    NetnsLab::Result dns(
        const std::string& name, const std::string& server = NetnsLab::serverAddress, const std::string& source = {})
    {
        std::vector<std::string> argv { "dig", "+tries=1", "+time=20", "@" + server, name };
        if (!source.empty()) {
            argv.insert(argv.begin() + 1, { "-b", source });
        }
        return m_lab->run(m_lab->client(), argv);
    }

    void startTlsServer()
    {
        const auto certificate = m_files.path() / "server.pem";
        const auto key = m_files.path() / "server.key";
        const auto made = halvora::platform::CommandRunner::run(*halvora::platform::CommandRunner::find("openssl"),
            { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                "-subj", "/CN=lab", "-addext", "subjectAltName=DNS:allowed.test,DNS:blocked.test", "-keyout",
                key.string(), "-out", certificate.string() });
        ASSERT_TRUE(made.succeeded()) << made.output;
        m_tlsServer = m_lab->start(m_lab->server(),
            { "openssl", "s_server", "-accept", "443", "-cert", certificate.string(), "-key", key.string(), "-www",
                "-quiet" });
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int fd = NetnsLab::socketIn(m_lab->server(), AF_INET, SOCK_STREAM);
            sockaddr_in local {};
            local.sin_family = AF_INET;
            local.sin_port = htons(443);
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
            close(fd);
            if (up) {
                return;
            }
            std::this_thread::sleep_for(25ms);
        }
        FAIL() << "the TLS server did not start: " << m_tlsServer->standardError();
    }

    NetnsLab::Result tls(const std::string& host)
    {
        return m_lab->run(m_lab->client(),
            { "curl", "-sS", "-m", "20", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                (m_files.path() / "server.pem").string(), "--resolve", host + ":443:" + NetnsLab::serverAddress,
                "https://" + host + "/" });
    }

    std::string iptables(const std::string& program, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv { program };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return m_lab->run(m_lab->client(), argv).output;
    }

    std::unique_ptr<NetnsLab> m_lab; // first: removed last
    TempDir m_files;
    std::unique_ptr<LabHttpServer> m_http;
    std::unique_ptr<LabDnsServer> m_dns;
    std::unique_ptr<ChildProcess> m_tlsServer;
};

} // namespace

TEST_F(FlowSourceInNamespacesTest, EachProtocolReachesAllowedNamesAndIsRefusedAtOnceForBlockedOnes)
{
    startTlsServer();
    auto daemon = startDaemon({ "--block", "blocked.test" });

    struct Case {
        const char* name;
        std::function<NetnsLab::Result()> attempt;
        int allowedExit;
        int blockedExit; // curl 56: reset while receiving; 35: reset in the TLS handshake; dig 9: no answer
        const char* blockedSays;
    };
    std::string host;
    const std::vector<Case> cases {
        { "http over ipv4", [&] { return http(host); }, 0, 56, "reset" },
        { "http over ipv6", [&] { return http(host, serverUrl6); }, 0, 56, "reset" },
        { "tls with the name in its server-name extension", [&] { return tls(host); }, 0, 35, "reset" },
        { "dns over ipv4", [&] { return dns(host); }, 0, 9, "host unreachable" },
        { "dns over ipv6", [&] { return dns(host, NetnsLab::serverAddress6); }, 0, 9, "permission denied" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = "allowed.test";
        const auto allowed = c.attempt();
        EXPECT_EQ(allowed.exitCode, c.allowedExit) << allowed.output;
        EXPECT_TRUE(allowed.output.find("200") != std::string::npos
            || allowed.output.find("IN\tA\t10.200.1.2") != std::string::npos)
            << allowed.output;
        host = "blocked.test";
        const auto blocked = c.attempt();
        EXPECT_EQ(blocked.exitCode, c.blockedExit) << blocked.output;
        EXPECT_NE(blocked.output.find(c.blockedSays), std::string::npos) << blocked.output;
    }
    EXPECT_EQ(m_http->requestsFor("allowed.test"), 2u);
    EXPECT_EQ(m_http->requestsFor("blocked.test"), 0u);
    EXPECT_EQ(m_dns->questionsFor("allowed.test"), 2u);
    EXPECT_EQ(m_dns->questionsFor("blocked.test"), 0u);

    const auto output = stopDaemon(*daemon);
    EXPECT_EQ(count(output, " blocked.test drop"), cases.size()) << output; // each blocked flow judged once
    EXPECT_EQ(count(output, " allowed.test allow"), cases.size()) << output;
    // Stopped: its chains are gone and nothing is filtered any more.
    EXPECT_EQ(count(iptables("iptables", { "-S" }) + iptables("ip6tables", { "-S" }), "HALVORA_ID"), 0u);
    EXPECT_EQ(http("blocked.test").output, "200");
}

TEST_F(FlowSourceInNamespacesTest, BlockedConnectionStaysRefusedAcrossRetransmissionsWithoutAnotherJudgement)
{
    auto daemon = startDaemon({ "--block", "blocked.test" });
    // Hide the resets from the client, so that it keeps retransmitting its request.
    iptables("iptables", { "-I", "INPUT", "-p", "tcp", "--tcp-flags", "RST", "RST", "-j", "DROP" });
    const auto attempt = m_lab->run(m_lab->client(),
        { "curl", "-sS", "-m", "3", "-H", "Host: blocked.test",
            std::string("http://") + NetnsLab::serverAddress + "/" });
    EXPECT_EQ(attempt.exitCode, 28) << attempt.output; // timed out: never answered

    const auto counters = iptables("iptables", { "-t", "filter", "-L", "HALVORA_ID", "-v", "-x", "-n" });
    std::smatch resets;
    ASSERT_TRUE(std::regex_search(counters, resets, std::regex(R"(\n\s*(\d+)\s+\d+\s+REJECT.*tcp-reset)"))) << counters;
    EXPECT_GE(std::stoi(resets[1]), 3) << counters; // the first packet and at least two retransmissions
    EXPECT_EQ(m_http->requestsFor("blocked.test"), 0u);
    EXPECT_EQ(count(stopDaemon(*daemon), " blocked.test drop"), 1u);
}

TEST_F(FlowSourceInNamespacesTest, KilledDaemonLetsTrafficPassAndTheNextRunJudgesOldConnectionsAgain)
{
    auto first = startDaemon({ "--block", "blocked.test" });
    // A kept-alive connection and a UDP flow, both allowed by the first run. The server keeps the
    // connection however long the steps until its next request take.
    const int connection = NetnsLab::socketIn(m_lab->client(), AF_INET, SOCK_STREAM);
    const timeval limit { 30, 0 };
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(80);
    inet_pton(AF_INET, NetnsLab::serverAddress, &server.sin_addr);
    ASSERT_EQ(connect(connection, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: later.test\r\n\r\n";
    char reply[256] = {};
    ASSERT_EQ(send(connection, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_GT(recv(connection, reply, sizeof reply - 1, 0), 0);
    EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 200", 0), 0u);
    const std::string udpSource = std::string(NetnsLab::clientAddress) + "#40053";
    EXPECT_EQ(dns("later.test", NetnsLab::serverAddress, udpSource).exitCode, 0);
    EXPECT_EQ(http("blocked.test").exitCode, 56);

    first->signal(SIGKILL);
    first->wait(patience);
    // Nobody reads the queues now: they are bypassed, and traffic flows.
    EXPECT_EQ(http("blocked.test").output, "200");

    auto second = startDaemon({ "--block", "later.test" });
    EXPECT_EQ(count(iptables("iptables", { "-S", "OUTPUT" }), "-j HALVORA_ID"), 1u); // the crashed run's rules went
    // The first run's verdicts were forgotten: both flows are judged again, under the new list.
    ASSERT_EQ(send(connection, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    errno = 0;
    EXPECT_LT(recv(connection, reply, sizeof reply - 1, 0), 0);
    EXPECT_EQ(errno, ECONNRESET);
    close(connection);
    const auto again = dns("later.test", NetnsLab::serverAddress, udpSource);
    EXPECT_NE(again.output.find("communications error"), std::string::npos) << again.output;
    EXPECT_EQ(count(stopDaemon(*second), " later.test drop"), 2u);
}

TEST_F(FlowSourceInNamespacesTest, SecondInstanceRefusesToStartAndLeavesTheFirstFiltering)
{
    auto first = startDaemon({ "--block", "blocked.test" });
    const auto second
        = m_lab->run(m_lab->client(), { FLOW_SOURCE_TEST_DAEMON, "--require-netns", m_lab->client() }, patience);
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_NE(second.output.find("error: Cannot bind queue"), std::string::npos) << second.output;
    EXPECT_EQ(http("blocked.test").exitCode, 56);
    EXPECT_EQ(count(stopDaemon(*first), " blocked.test drop"), 1u);
}

TEST_F(FlowSourceInNamespacesTest, DaemonsOwnRequestsPassUnqueued)
{
    auto daemon = startDaemon(
        { "--block", "blocked.test", "--own-request", std::string(NetnsLab::serverAddress) + ":80:blocked.test" });
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (daemon->standardOutput().find("own-request") == std::string::npos
        && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(daemon->standardOutput().find("own-request ok"), std::string::npos) << daemon->standardOutput();
    EXPECT_EQ(m_http->requestsFor("blocked.test"), 1u);
    EXPECT_EQ(http("blocked.test").exitCode, 56); // anyone else's request for the name is refused
    const auto output = stopDaemon(*daemon);
    EXPECT_EQ(count(output, "judged "), 1u) << output;
}

TEST_F(FlowSourceInNamespacesTest, LoopbackIsFilteredButRepliesToInboundConnectionsAreNot)
{
    // A server in the filtered namespace whose replies carry a blocked name where the host-name
    // extraction finds it first.
    LabHttpServer local(m_lab->client(), 8080, "location: http://blocked.test/\r\n");
    auto daemon = startDaemon({ "--block", "blocked.test" });
    EXPECT_EQ(http("allowed.test", "http://127.0.0.1:8080/").output, "200");
    const auto blocked = http("blocked.test", "http://[::1]:8080/");
    EXPECT_EQ(blocked.exitCode, 56) << blocked.output;

    const auto inbound
        = http("allowed.test", std::string("http://") + NetnsLab::clientAddress + ":8080/", m_lab->server());
    EXPECT_EQ(inbound.output, "200");
    EXPECT_EQ(local.requestsFor("allowed.test"), 2u);
    const auto output = stopDaemon(*daemon);
    EXPECT_EQ(count(output, "judged "), 2u) << output; // the two loopback flows; no reply was judged
}

TEST_F(FlowSourceInNamespacesTest, SlowDecisionsWaitOnWorkersAndABusyPoolLetsNewFlowsPass)
{
    const auto burst = [&](int flows) {
        std::vector<std::unique_ptr<ChildProcess>> clients;
        for (int i = 0; i < flows; ++i) {
            clients.push_back(m_lab->start(m_lab->client(),
                { "dig", "+tries=1", "+time=10", std::string("@") + NetnsLab::serverAddress, "slow.test" }));
        }
        int answered = 0;
        for (auto& client : clients) {
            client->wait(patience);
            answered += client->standardOutput().find("IN\tA\t10.200.1.2") != std::string::npos ? 1 : 0;
        }
        return answered;
    };

    // Decisions of 2.5 s each run side by side: eight flows in a row would take 20 s, and all from
    // the fifth on would time out.
    auto roomy = startDaemon({ "--slow", "slow.test=2500" });
    EXPECT_EQ(burst(8), 8);
    EXPECT_EQ(count(stopDaemon(*roomy), " slow.test allow"), 8u);

    // With three workers, the flows beyond them pass unjudged at once rather than wait.
    auto busy = startDaemon({ "--slow", "slow.test=2500", "--workers", "3" });
    EXPECT_EQ(burst(8), 8);
    const auto output = stopDaemon(*busy);
    std::smatch stats;
    ASSERT_TRUE(std::regex_search(output, stats, std::regex(R"(judged=(\d+) .* unjudged=(\d+))"))) << output;
    const int judged = std::stoi(stats[1]);
    const int unjudged = std::stoi(stats[2]);
    EXPECT_GE(judged, 3);
    EXPECT_GE(unjudged, 1);
    EXPECT_EQ(judged + unjudged, 8);
}

// Browsers' ClientHellos are larger than a segment, with the server name often in a later one, and
// clients write them in one call or several (the first one as short as 1 byte), on the SYN (Fast
// Open), in more than one record, with IP options, or send a segment again with other bytes: each
// flow is judged by the name its server reads, IPv4 and IPv6, on the kernel's default settings and
// the default wait. The segments before the name go on meanwhile, so the sender's kernel never
// holds the rest back behind them; the segment that shows the name waits for the verdict, so the
// server never has a whole hello of a blocked flow.
TEST_F(FlowSourceInNamespacesTest, ClientHellosOverSeveralSegmentsAreJudgedByTheirName)
{
    LabHelloServer server(m_lab->server(), 443);
    auto daemon = startDaemon({ "--block", "blocked.test" });
    std::uint32_t seed = 1;
    std::size_t attempts = 0;
    for (const char* address : { NetnsLab::serverAddress, NetnsLab::serverAddress6 }) {
        for (const auto& shape : halvora::test::helloShapes()) {
            for (const std::string name : { "blocked.test", "allowed.test" }) {
                SCOPED_TRACE(std::string(address) + ", " + shape.what + ", " + name);
                const auto attempt
                    = shape.attempt(name, name == "blocked.test" ? "allowed.test" : "blocked.test", seed++);
                EXPECT_EQ(halvora::test::sendHello(m_lab->client(), address, 443, attempt),
                    name == "blocked.test" ? "reset" : "ok " + std::to_string(attempt.hello.size()));
                ++attempts;
            }
        }
    }
    EXPECT_EQ(server.wholeHellos(), attempts / 2);
    const auto output = stopDaemon(*daemon);
    EXPECT_EQ(count(output, " blocked.test drop "), attempts / 2) << output;
    EXPECT_EQ(count(output, " allowed.test allow "), attempts / 2) << output;
    EXPECT_EQ(count(output, " - "), 0u) << output; // no flow was judged without its name
    EXPECT_NE(output.find(" cut=0 atonce=" + std::to_string(attempts)), std::string::npos) << output;
    // The handshakes of connections whose packets carry IP options came to the queue as well (the
    // rules leave only plain headers in the kernel) and went on without a verdict: SYN and ACK each.
    const auto withOptions = std::count_if(halvora::test::helloShapes().begin(), halvora::test::helloShapes().end(),
        [](const auto& shape) { return shape.ipOptions; });
    std::smatch passed;
    ASSERT_TRUE(std::regex_search(output, passed, std::regex(R"( passed=(\d+) )"))) << output;
    EXPECT_GE(std::stol(passed[1]), withOptions * 2 * 2 * 2) << output;
}

// A verdict belongs to the connection it was given for: a client that binds its source port has
// each connection judged on its own bytes, however recently the one before it on the same
// addresses and ports was judged, and however that one ended.
TEST_F(FlowSourceInNamespacesTest, EachConnectionFromAReusedSourcePortIsJudgedAfresh)
{
    LabHelloServer server(m_lab->server(), 443);
    auto daemon = startDaemon({ "--block", "blocked.test" });
    const auto& shape = halvora::test::helloShapes()[0]; // one write
    struct Connection {
        std::string name;
        bool partial; // its first 1460 bytes, then a reset
        std::chrono::milliseconds pauseBefore;
    };
    struct Case {
        const char* what;
        std::vector<Connection> connections;
    };
    const std::vector<Case> cases {
        { "clean, then blocked 0.2 s later", { { "allowed.test", false, 0ms }, { "blocked.test", false, 200ms } } },
        { "a partial clean hello aborted, then blocked 0.5 s later",
            { { "allowed.test", true, 0ms }, { "blocked.test", false, 500ms } } },
        { "blocked, then clean 0.2 s later", { { "blocked.test", false, 0ms }, { "allowed.test", false, 200ms } } },
    };
    std::uint32_t seed = 300;
    std::uint16_t port = 40001;
    for (const char* address : { NetnsLab::serverAddress, NetnsLab::serverAddress6 }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(address) + ", " + c.what);
            const bool v6 = std::string(address).find(':') != std::string::npos;
            const std::uint16_t fixed = port++;
            for (const auto& connection : c.connections) {
                std::this_thread::sleep_for(connection.pauseBefore);
                auto attempt = shape.attempt(connection.name, {}, seed++);
                attempt.prepare = [&](int fd) {
                    const int yes = 1;
                    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
                    sockaddr_in6 local6 {};
                    local6.sin6_family = AF_INET6;
                    local6.sin6_port = htons(fixed);
                    sockaddr_in local4 {};
                    local4.sin_family = AF_INET;
                    local4.sin_port = htons(fixed);
                    const int bound = v6 ? bind(fd, reinterpret_cast<sockaddr*>(&local6), sizeof local6)
                                         : bind(fd, reinterpret_cast<sockaddr*>(&local4), sizeof local4);
                    ASSERT_EQ(bound, 0) << std::strerror(errno);
                };
                if (connection.partial) {
                    attempt.segments = { { 1460 } };
                    attempt.abort = true;
                }
                const bool blocked = connection.name == "blocked.test";
                EXPECT_EQ(halvora::test::sendHello(m_lab->client(), address, 443, attempt),
                    connection.partial ? "aborted"
                        : blocked      ? "reset"
                                       : "ok " + std::to_string(attempt.hello.size()))
                    << connection.name;
            }
        }
    }
    const auto output = stopDaemon(*daemon);
    EXPECT_EQ(count(output, " blocked.test drop "), 6u) << output;
    EXPECT_EQ(count(output, " allowed.test allow "), 4u) << output;
    EXPECT_EQ(count(output, " - allow 1460"), 2u) << output; // the partial ones, at the end of their wait
    EXPECT_EQ(count(output, "judged "), 12u) << output;
}

// A hello whose name does not come within the wait is judged on what arrived, as a flow without a
// name; its verdict reaches the connection with the client's next segment, however late. A hello
// whose first segment shows the name is judged on it at once, whether or not the rest comes.
TEST_F(FlowSourceInNamespacesTest, ClientHelloWhoseRestDoesNotComeIsJudgedOnWhatArrived)
{
    LabHelloServer server(m_lab->server(), 443);
    auto daemon = startDaemon({ "--block", "blocked.test", "--hello-wait", "300" });
    const auto early = ChromiumHello { "blocked.test", 11, ChromiumHello::Placement::First }.bytes();
    EXPECT_EQ(halvora::test::sendHello(m_lab->client(), NetnsLab::serverAddress, 443, early, { { 1448 } }), "reset");
    const auto late = ChromiumHello { "blocked.test", 12, ChromiumHello::Placement::Last }.bytes();
    EXPECT_EQ(halvora::test::sendHello(
                  m_lab->client(), NetnsLab::serverAddress, 443, late, { { 1448 }, { late.size(), 3000ms } }),
        "ok " + std::to_string(late.size()));
    const auto output = stopDaemon(*daemon);
    EXPECT_EQ(count(output, " blocked.test drop 1448"), 1u) << output;
    EXPECT_EQ(count(output, " - allow 1448"), 1u) << output;
    EXPECT_EQ(count(output, "judged "), 2u) << output;
    EXPECT_NE(output.find(" gathered=0 cut=1"), std::string::npos) << output;
}
