// The daemon program on real traffic: it runs in the client namespace of a pair made for the test
// (root only), with its store prepared, the classification stand-in on that namespace's loopback,
// and raw TLS clients sending browser-shaped ClientHellos to a server in the other namespace. Its
// status goes to a socket of the test's, as it goes to the service manager (NOTIFY_SOCKET).

#include "ContentFilter/LabHelloClient.h"
#include "ContentFilter/NetnsLab.h"
#include "NetworkFilter/Daemon/Database.h"
#include "NetworkFilter/Shared/SettingsKey.h"
#include "Platform/FilterConfiguration/FilterConfiguration.h"
#include "Platform/Xpc/UniqueFd.h"
#include "Support/ChromiumClientHello.h"
#include "Support/NotifySocket.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"
#include "Support/TestCertificateAuthority.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kServiceName = "TESTTEAM01.group.com.corvane.halvora-id.namespace-tests";
constexpr const char* kPutBack = "The filter's rules were removed by another program: put back";
// How long a wait on the daemon may take on a loaded machine: a start, a put-back, a stop each run
// dozens of firewall commands, and a classification may take the daemon's own 10 s.
constexpr auto kPatience = 90s;

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

class DaemonInNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = NetnsLab::unavailable(); !reason.empty()) {
            GTEST_SKIP() << "Skipped: " << reason;
        }
        m_lab = std::make_unique<NetnsLab>();
        // Fast Open: a client's default; a server's when its namespace allows it.
        m_lab->sysctl(m_lab->client(), "net.ipv4.tcp_fastopen", "1");
        m_lab->sysctl(m_lab->server(), "net.ipv4.tcp_fastopen", "2");
        m_server = std::make_unique<LabHelloServer>(m_lab->server(), 443);
        for (const char* folder : { "state", "run", "config" }) {
            std::filesystem::create_directories(m_dir / folder);
        }
        platform::FilterConfiguration configuration;
        configuration.enabled = true;
        ASSERT_TRUE(configuration.save(m_dir / "config/filter-configuration.json").has_value());
    }

    void TearDown() override
    {
        if (m_daemon) {
            m_daemon->signal(SIGTERM);
            m_daemon->wait(kPatience);
        }
        if (m_classifier) {
            m_classifier->signal(SIGTERM);
            m_classifier->wait(10s);
        }
    }

    // The classification stand-in in the client namespace, answering from the table.
    void startClassifier(const nlohmann::json& table)
    {
        const auto certificate = m_authority.issueServerCertificate();
        std::ofstream(m_dir / "table.json") << table.dump();
        m_classifier = m_lab->start(m_lab->client(),
            { HALVORA_PYTHON3, HALVORA_CLASSIFIER_STANDIN, "--cert", certificate.certificateFile.string(), "--key",
                certificate.keyFile.string(), "--table", (m_dir / "table.json").string(), "--port-file",
                (m_dir / "port").string(), "--request-log", (m_dir / "requests.jsonl").string() });
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (m_port == 0 && std::chrono::steady_clock::now() < deadline && m_classifier->running()) {
            std::ifstream(m_dir / "port") >> m_port;
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_NE(m_port, 0) << m_classifier->standardError();
    }

    // The daemon program in a bundle of its own that names the stand-in, on a store holding the
    // settings; returns once its filter has started and it has told its status (READY=1 comes with
    // the first, after the log's "Filter started"). `wrapper`: what it is started through.
    void startDaemon(
        const std::vector<std::pair<SettingsKey, std::string>>& settings, std::vector<std::string> wrapper = {})
    {
        {
            Database store(m_dir / "state" / std::string(Database::folderName));
            for (const auto& [key, value] : settings) {
                ASSERT_TRUE(store.settingsTableSet(key, value));
            }
        }
        const auto bundle = m_dir / "Test.systemextension";
        std::filesystem::create_directories(bundle / "Contents/MacOS");
        std::filesystem::copy_file(HALVORA_EXTENSION_PROGRAM, bundle / "Contents/MacOS/daemon",
            std::filesystem::copy_options::overwrite_existing);
        std::ofstream(bundle / "Contents/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.corvane.halvora-id.NetworkFilter.namespace-tests</string>
<key>HalvoraIPCGroup</key><string>nogroup</string>
<key>ClassifierEndpoint</key><string>https://127.0.0.1:)"
                                                      << m_port << R"(</string>
<key>ClassifierClientId</key><string>)" << HALVORA_EXTENSION_TEST_CLIENT_ID
                                                      << R"(</string>
<key>NetworkExtension</key><dict><key>NEMachServiceName</key><string>)"
                                                      << kServiceName << R"(</string></dict>
</dict></plist>)";
        m_daemon = m_lab->start(m_lab->client(), daemonCommand(std::move(wrapper)));
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (m_daemon->standardError().find("Filter started") == std::string::npos || m_status.last().empty()) {
            if (!m_daemon->running() || std::chrono::steady_clock::now() > deadline) {
                FAIL() << "the daemon did not start:\n" << m_daemon->standardError();
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // The program in the bundle startDaemon() laid out, with its folders and the test's notify
    // socket (another one: `notify`), run through `wrapper` with `arguments`.
    std::vector<std::string> daemonCommand(std::vector<std::string> wrapper,
        const std::vector<std::string>& arguments = {}, const std::filesystem::path& notify = {})
    {
        wrapper.insert(wrapper.end(),
            { "env", "STATE_DIRECTORY=" + (m_dir / "state").string(), "RUNTIME_DIRECTORY=" + (m_dir / "run").string(),
                "CONFIGURATION_DIRECTORY=" + (m_dir / "config").string(),
                "HALVORA_CA_FILE=" + m_authority.certificateFile().string(),
                "NOTIFY_SOCKET=" + (notify.empty() ? m_status.path() : notify).string(),
                (m_dir / "Test.systemextension/Contents/MacOS/daemon").string() });
        wrapper.insert(wrapper.end(), arguments.begin(), arguments.end());
        return wrapper;
    }

    // A wrapper in whose mount namespace the daemon's iptables and ip6tables fail while the file
    // xtables-held exists, as they fail when another program holds the legacy back end's lock for
    // longer than they wait for it (each such call is noted in lock-waits), and are the real tools
    // otherwise. The tools the test runs itself stay the real ones.
    std::vector<std::string> lockableTools()
    {
        std::set<std::string> programs;
        for (const char* tool : { "/usr/sbin/iptables", "/usr/sbin/ip6tables" }) {
            programs.insert(std::filesystem::canonical(tool).string());
        }
        std::string mounts;
        int n = 0;
        for (const auto& program : programs) {
            const auto real = (m_dir / ("real-tool-" + std::to_string(n))).string(); // the real one, reachable
            const auto lockable = m_dir / ("lockable-tool-" + std::to_string(n++));
            std::ofstream(real).close();
            std::ofstream(lockable)
                << "#!/bin/bash\n"
                << "if [ -e '" << (m_dir / "xtables-held").string() << "' ]; then\n"
                << "    echo \"${0##*/} $*\" >> '" << (m_dir / "lock-waits").string() << "'\n"
                << "    echo \"Can't lock /run/xtables.lock: Resource temporarily unavailable\" >&2\n"
                << "    echo 'Another app is currently holding the xtables lock. Stopped waiting "
                   "after 5s.' >&2\n"
                << "    exit 4\n"
                << "fi\n"
                << "exec -a \"$0\" '" << real << "' \"$@\"\n";
            std::filesystem::permissions(lockable, std::filesystem::perms::owner_all);
            mounts += "mount --bind '" + program + "' '" + real + "' && mount --bind '" + lockable.string() + "' '"
                + program + "' && ";
        }
        return { "unshare", "--mount", "--propagation", "private", "sh", "-c", mounts + "exec \"$@\"", "sh" };
    }

    // The calls of the daemon's tools that failed on the lock (lockableTools), one a line.
    std::vector<std::string> lockWaits() const
    {
        std::vector<std::string> calls;
        std::ifstream file(m_dir / "lock-waits");
        for (std::string line; std::getline(file, line);) {
            calls.push_back(line);
        }
        return calls;
    }

    std::vector<std::string> lookups() const
    {
        std::vector<std::string> keys;
        std::ifstream log(m_dir / "requests.jsonl");
        std::string line;
        while (std::getline(log, line)) {
            if (!line.empty()) {
                for (const auto& key : nlohmann::json::parse(line).value("url", nlohmann::json::array())) {
                    keys.push_back(key);
                }
            }
        }
        return keys;
    }

    std::string hello(const std::string& name, std::uint32_t seed, const char* address = NetnsLab::serverAddress)
    {
        const auto& twoWrites = helloShapes()[1]; // two writes, the name in the second
        return sendHello(m_lab->client(), address, 443, twoWrites.bytes(name, seed), twoWrites.segments);
    }

    // Whether a hello for the name is refused before long, tried every 0.1 s.
    bool refusedSoon(const std::string& name, std::uint32_t& seed, const char* address = NetnsLab::serverAddress)
    {
        return eventually(
            [&] {
                std::this_thread::sleep_for(100ms);
                return hello(name, seed++, address) == "reset";
            },
            kPatience);
    }

    // Runs a command in the daemon's namespace; its exit status.
    int inClient(const std::vector<std::string>& command) { return m_lab->run(m_lab->client(), command).exitCode; }

    // Stops the daemon and expects a clean end; its log.
    std::string stopDaemon()
    {
        m_daemon->signal(SIGTERM);
        const auto status = m_daemon->wait(kPatience);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << m_daemon->standardError();
        const auto log = m_daemon->standardError();
        m_daemon.reset();
        return log;
    }

    std::string rulesLeft()
    {
        std::string left;
        for (const char* save : { "iptables-save", "ip6tables-save" }) {
            std::istringstream lines(m_lab->run(m_lab->client(), { save }).output);
            for (std::string line; std::getline(lines, line);) {
                left += line.find("HALVORA") != std::string::npos ? line + "\n" : "";
            }
        }
        return left;
    }

    std::string tables() { return m_lab->run(m_lab->client(), { "nft", "list", "tables" }).output; }

    // The ruleset of the daemon's namespace with nft's handles, without the counters' figures: a
    // rule deleted and made again has another handle.
    std::string ruleset()
    {
        return std::regex_replace(m_lab->run(m_lab->client(), { "nft", "-a", "list", "ruleset" }).output,
            std::regex(R"(counter packets \d+ bytes \d+)"), "counter");
    }

    static bool answered(const std::string& outcome) { return outcome.rfind("ok ", 0) == 0; }

    std::unique_ptr<NetnsLab> m_lab; // first: removed last
    TempDir m_dir;
    NotifySocket m_status { m_dir / "notify" };
    TestCertificateAuthority m_authority { m_dir / "ca" };
    std::unique_ptr<LabHelloServer> m_server;
    std::unique_ptr<ChildProcess> m_classifier;
    std::unique_ptr<ChildProcess> m_daemon;
    int m_port = 0;
};

} // namespace

// Browsers' hellos in every shape clients send them (one write or several, a first write of 1 to 4
// bytes, the name in the first segment or a later one, on the SYN, over two records, with IP
// options, a write sent again with other bytes), IPv4 and IPv6, on the kernel's default settings:
// each blocked name is refused, the first connection after the start included, from the service's
// answer and from the cache alike; each clean one is answered; each name is looked up once, and
// only the name the server reads.
TEST_F(DaemonInNamespaceTest, BrowserHellosInEveryShapeAreJudgedByName)
{
    struct Case {
        std::string address;
        const HelloShape* shape;
        std::string blocked;
        std::string clean; // as long as the blocked name, for the shape that sends bytes again
    };
    std::vector<Case> cases;
    const nlohmann::json threat = { { "body", { { "status_code", 1 }, { "status_message", "phishing" } } } };
    nlohmann::json table = { { "*", { { "body", { { "status_code", 0 }, { "categories", { "news" } } } } } } };
    std::multiset<std::string> names;
    for (const char* address : { NetnsLab::serverAddress, NetnsLab::serverAddress6 }) {
        const std::string family = std::string(address).find(':') != std::string::npos ? "6" : "4";
        for (const auto& shape : helloShapes()) {
            const auto n = std::to_string(cases.size());
            cases.push_back(
                { address, &shape, "blocked" + n + "-" + family + ".test", "allowed" + n + "-" + family + ".test" });
            table[cases.back().blocked] = threat;
            names.insert({ cases.back().blocked, cases.back().clean });
        }
    }
    startClassifier(table);
    startDaemon({ { SettingsKey::filterMalware, "1" }, { SettingsKey::blockingMalware, "malware,phishing" } });

    std::uint32_t seed = 100;
    // A SYN whose verdict takes over a second (a lookup on a loaded machine) is sent again by the
    // kernel without its data, which then goes after the handshake and is judged there: the shape
    // was not tried. Such an attempt is made again once the name's lookup has been asked for; the
    // first one may have had the name looked up twice and, for a clean name, its hello read.
    std::set<std::string> sentAgain;
    std::size_t cleanSentAgain = 0;
    const auto send = [&](const Case& c, const std::string& name, const std::string& other) {
        auto outcome = sendHello(m_lab->client(), c.address, 443, c.shape->attempt(name, other, seed++));
        for (int again = 0; outcome == synSentAgain && again < 10; ++again) {
            sentAgain.insert(name);
            cleanSentAgain += name == c.clean ? 1 : 0;
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (std::ranges::count(lookups(), name) == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(50ms);
            }
            outcome = sendHello(m_lab->client(), c.address, 443, c.shape->attempt(name, other, seed++));
        }
        return outcome;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + ", " + c.shape->what);
        EXPECT_EQ(send(c, c.blocked, c.clean), "reset"); // the very first connection is one of these
        EXPECT_PRED1(answered, send(c, c.clean, c.blocked));
        EXPECT_EQ(send(c, c.blocked, c.clean), "reset"); // from the cache
        EXPECT_PRED1(answered, send(c, c.clean, c.blocked));
    }
    const auto looked = lookups();
    std::multiset<std::string> lookedOnce(looked.begin(), looked.end());
    for (const auto& name : sentAgain) {
        EXPECT_GE(lookedOnce.erase(name), 1u) << name;
        names.erase(name);
    }
    EXPECT_EQ(lookedOnce, names);
    EXPECT_GE(m_server->wholeHellos(), 2 * cases.size());
    EXPECT_LE(m_server->wholeHellos(), 2 * cases.size() + cleanSentAgain);
}

// Each connection is judged on its own, when a client binds its source port: a clean name's
// verdict does not let the next connection's blocked name through, a blocked one's does not
// refuse the next connection's clean name, and a hello cut off does not decide the next one.
TEST_F(DaemonInNamespaceTest, ConnectionsFromOneSourcePortAreEachJudged)
{
    startClassifier({ { "blocked.test", { { "body", { { "status_code", 1 }, { "status_message", "phishing" } } } } },
        { "*", { { "body", { { "status_code", 0 }, { "categories", { "news" } } } } } } });
    startDaemon({ { SettingsKey::filterMalware, "1" }, { SettingsKey::blockingMalware, "phishing" } });
    const auto& oneWrite = helloShapes()[0];
    std::uint32_t seed = 200;
    const auto from = [&](std::uint16_t port, const std::string& name, bool partial = false) {
        auto attempt = oneWrite.attempt(name, {}, seed++);
        attempt.prepare = [port](int fd) {
            const int yes = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            sockaddr_in local {};
            local.sin_family = AF_INET;
            local.sin_port = htons(port);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
        };
        if (partial) {
            attempt.segments = { { 1460 } };
            attempt.abort = true;
        }
        return sendHello(m_lab->client(), NetnsLab::serverAddress, 443, attempt);
    };
    EXPECT_PRED1(answered, from(40001, "allowed.test"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(from(40001, "blocked.test"), "reset");
    EXPECT_EQ(from(40002, "allowed.test", true), "aborted");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(from(40002, "blocked.test"), "reset");
    EXPECT_EQ(from(40003, "blocked.test"), "reset");
    std::this_thread::sleep_for(200ms);
    EXPECT_PRED1(answered, from(40003, "allowed.test"));
    EXPECT_EQ(m_server->wholeHellos(), 2u);
}

// A service answer that lists a malware name among its categories blocks the name on its first
// connection as on every later one, from the cache.
TEST_F(DaemonInNamespaceTest, VerdictOnANameIsTheSameBeforeAndAfterItIsCached)
{
    startClassifier(
        { { "categorised.test", { { "body", { { "status_code", 0 }, { "categories", { "phishing" } } } } } },
            { "*", { { "body", { { "status_code", 0 }, { "categories", { "news" } } } } } } });
    startDaemon({ { SettingsKey::filterMalware, "1" }, { SettingsKey::blockingMalware, "phishing" },
        { SettingsKey::filterCategories, "1" }, { SettingsKey::blockingCategories, "adult" } });
    EXPECT_EQ(hello("categorised.test", 1), "reset");
    EXPECT_EQ(hello("categorised.test", 2), "reset");
    EXPECT_EQ(lookups(), (std::vector<std::string> { "categorised.test" }));
    EXPECT_EQ(m_server->wholeHellos(), 0u);
}

// Another program that removes the daemon's rules (`nft flush ruleset`, as Debian's nftables service
// runs at every start; `iptables -F` and `-X` of its chains) takes the filter down for seconds at
// most: the daemon puts them back, says so once each time, and its status stays on. A filter table
// another program makes after the flush stays its own: the daemon puts its rules there, and at its
// stop takes them out and leaves the table; the one it made again itself goes.
TEST_F(DaemonInNamespaceTest, RulesAnotherProgramRemovesArePutBack)
{
    startClassifier({ { "blocked.test", { { "body", { { "status_code", 1 }, { "status_message", "phishing" } } } } },
        { "*", { { "body", { { "status_code", 0 }, { "categories", { "news" } } } } } } });
    startDaemon({ { SettingsKey::filterMalware, "1" }, { SettingsKey::blockingMalware, "phishing" } });
    const auto on = m_status.last();
    ASSERT_TRUE(on.starts_with("Filter on (configuration ")) << on;
    std::uint32_t seed = 1;
    ASSERT_EQ(hello("blocked.test", seed++), "reset");

    // As iptables-nft makes it: nothing in it but an empty OUTPUT chain.
    std::ofstream(m_dir / "theirs.nft") << "flush ruleset\ntable ip filter {\n  chain OUTPUT { type filter hook output "
                                           "priority 0; policy accept; }\n}\n";
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> commands;
    };
    const Case cases[] = {
        { "nft flush ruleset", { { "nft", "flush", "ruleset" } } },
        { "iptables -F and -X, both families",
            { { "iptables", "-F" }, { "iptables", "-X" }, { "ip6tables", "-F" }, { "ip6tables", "-X" } } },
        { "a flush, and another program's filter table", { { "nft", "-f", (m_dir / "theirs.nft").string() } } },
    };
    std::size_t events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& command : c.commands) {
            ASSERT_EQ(inClient(command), 0);
        }
        ++events;
        for (const char* address : { NetnsLab::serverAddress, NetnsLab::serverAddress6 }) {
            EXPECT_TRUE(refusedSoon("blocked.test", seed, address)) << address << ": " << m_daemon->standardError();
        }
        EXPECT_TRUE(eventually([&] { return occurrences(m_daemon->standardError(), kPutBack) == events; }, kPatience));
        std::this_thread::sleep_for(1500ms); // its own commands' changes bring no second one
        EXPECT_EQ(occurrences(m_daemon->standardError(), kPutBack), events) << m_daemon->standardError();
        EXPECT_EQ(m_status.last(), on);
        EXPECT_PRED1(answered, hello("allowed.test", seed++));
    }

    stopDaemon();
    EXPECT_EQ(rulesLeft(), "");
    EXPECT_EQ(m_lab->run(m_lab->client(), { "nft", "list", "tables" }).output, "table ip filter\n")
        << "the other program's table stays; the IPv6 one the daemon made again went";
    EXPECT_EQ(m_lab->run(m_lab->client(), { "iptables", "-S", "OUTPUT" }).output, "-P OUTPUT ACCEPT\n");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "run/filter-tables")) << "nothing left to remember";
}

// Rules that cannot be put back (a ruleset holding, in the table iptables uses, an OUTPUT chain of
// its own at a priority iptables cannot hook into) turn the status off with the reason, said once
// in the log however often the daemon tries again; once that ruleset is gone, the rules are back
// and the status says on again.
TEST_F(DaemonInNamespaceTest, RulesThatCannotBePutBackTurnTheStatusOffUntilTheyAreBack)
{
    startClassifier({ { "blocked.test", { { "body", { { "status_code", 1 }, { "status_message", "phishing" } } } } },
        { "*", { { "body", { { "status_code", 0 }, { "categories", { "news" } } } } } } });
    startDaemon({ { SettingsKey::filterMalware, "1" }, { SettingsKey::blockingMalware, "phishing" } });
    const auto on = m_status.last();
    ASSERT_TRUE(on.starts_with("Filter on (configuration ")) << on;
    const std::string fingerprint = on.substr(on.find('('));

    std::ofstream(m_dir / "theirs.nft") << "flush ruleset\ntable ip filter {\n  chain OUTPUT { type filter hook output "
                                           "priority 10; policy accept; }\n}\n";
    ASSERT_EQ(inClient({ "nft", "-f", (m_dir / "theirs.nft").string() }), 0);
    const std::string off = "Filter off " + fingerprint
        + ": its rules were removed by another program and could not be put back: iptables -w 5 -t filter ";
    ASSERT_TRUE(eventually([&] { return m_status.last().starts_with(off); }, kPatience)) << m_status.last() << "\n"
                                                                                         << m_daemon->standardError();
    EXPECT_NE(m_status.last().find("CHAIN_ADD failed (Operation not supported): chain OUTPUT"), std::string::npos)
        << m_status.last();
    std::uint32_t seed = 1;
    EXPECT_PRED1(answered, hello("blocked.test", seed++)) << "IPv4 is not filtered";
    EXPECT_EQ(hello("blocked.test", seed++, NetnsLab::serverAddress6), "reset") << "IPv6 was put back";

    // Other changes to the ruleset have it try again, each time in vain: said once.
    for (const char* table : { "one", "two" }) {
        ASSERT_EQ(inClient({ "nft", "add", "table", "inet", table }), 0);
        std::this_thread::sleep_for(2500ms);
    }
    const auto log = m_daemon->standardError();
    EXPECT_EQ(occurrences(log, "Filter off: its rules were removed by another program and could not be put back"), 1u)
        << log;
    EXPECT_GE(occurrences(log, "CHAIN_ADD failed"), 1u);
    EXPECT_TRUE(m_status.last().starts_with(off));

    ASSERT_EQ(inClient({ "nft", "delete", "table", "ip", "filter" }), 0);
    EXPECT_TRUE(eventually([&] { return m_status.last() == on; }, kPatience)) << m_status.last();
    EXPECT_EQ(hello("blocked.test", seed++), "reset");
    EXPECT_EQ(occurrences(m_daemon->standardError(), kPutBack), 1u);

    stopDaemon();
    EXPECT_EQ(rulesLeft(), "");
    EXPECT_EQ(m_lab->run(m_lab->client(), { "nft", "list", "tables" }).output, "table inet one\ntable inet two\n");
}

// The legacy iptables back end reports no change: the daemon looks at its rules every few seconds
// and puts back what `iptables -F` and `-X` took. It makes no nf_tables table.
TEST_F(DaemonInNamespaceTest, RulesRemovedFromTheLegacyBackEndArePutBack)
{
    if (!std::filesystem::exists("/usr/sbin/xtables-legacy-multi") || !platform::CommandRunner::find("unshare")) {
        GTEST_SKIP() << "Skipped: the legacy iptables back end (iptables-legacy) or unshare is not installed";
    }
    startClassifier({ { "blocked.test", { { "body", { { "status_code", 1 }, { "status_message", "phishing" } } } } },
        { "*", { { "body", { { "status_code", 0 }, { "categories", { "news" } } } } } } });
    // For the daemon alone, iptables is the legacy one, as an administrator's alternatives choose it.
    startDaemon({ { SettingsKey::filterMalware, "1" }, { SettingsKey::blockingMalware, "phishing" } },
        { "unshare", "--mount", "--propagation", "private", "sh", "-c",
            "mount --bind /usr/sbin/xtables-legacy-multi \"$(readlink -f /usr/sbin/iptables)\" && exec \"$@\"", "sh" });
    ASSERT_NE(m_daemon->standardError().find("(legacy)"), std::string::npos) << m_daemon->standardError();
    const auto on = m_status.last();
    std::uint32_t seed = 1;
    ASSERT_EQ(hello("blocked.test", seed++), "reset");

    for (const char* command : { "iptables-legacy", "ip6tables-legacy" }) {
        ASSERT_EQ(inClient({ command, "-F" }), 0);
        ASSERT_EQ(inClient({ command, "-X" }), 0);
    }
    for (const char* address : { NetnsLab::serverAddress, NetnsLab::serverAddress6 }) {
        EXPECT_TRUE(refusedSoon("blocked.test", seed, address)) << address << ": " << m_daemon->standardError();
    }
    std::this_thread::sleep_for(2500ms); // a look or two more
    EXPECT_EQ(occurrences(m_daemon->standardError(), kPutBack), 1u) << m_daemon->standardError();
    EXPECT_EQ(m_status.last(), on);

    stopDaemon();
    for (const char* save : { "iptables-legacy-save", "ip6tables-legacy-save" }) {
        EXPECT_EQ(m_lab->run(m_lab->client(), { save }).output.find("HALVORA"), std::string::npos) << save;
    }
    EXPECT_EQ(m_lab->run(m_lab->client(), { "nft", "list", "tables" }).output, "");
}

// A put-back keeps the order of OUTPUT: an administrator's rule put ahead of the daemon's jump
// stays ahead when the daemon's chain is emptied and made again, and the chains that stayed whole
// are left as they are; only a jump that is gone goes in again first, where a start puts it.
TEST_F(DaemonInNamespaceTest, APutBackKeepsTheOrderOfOutput)
{
    startClassifier({ { "blocked.test", { { "body", { { "status_code", 1 }, { "status_message", "phishing" } } } } },
        { "*", { { "body", { { "status_code", 0 }, { "categories", { "news" } } } } } } });
    startDaemon({ { SettingsKey::filterMalware, "1" }, { SettingsKey::blockingMalware, "phishing" } });
    std::uint32_t seed = 1;
    ASSERT_EQ(hello("blocked.test", seed++), "reset");
    const auto flowsChain = [&] {
        return std::regex_replace(
            m_lab->run(m_lab->client(), { "nft", "-a", "list", "chain", "ip", "filter", "HALVORA_ID_FLOWS" }).output,
            std::regex(R"(counter packets \d+ bytes \d+)"), "counter");
    };
    const auto flows = flowsChain();
    ASSERT_NE(flows.find("# handle"), std::string::npos) << flows;

    const std::string exemption = "-A OUTPUT -d 192.0.2.0/24 -j ACCEPT\n";
    const std::string jump = "-A OUTPUT -j HALVORA_ID\n";
    ASSERT_EQ(inClient({ "iptables", "-I", "OUTPUT", "1", "-d", "192.0.2.0/24", "-j", "ACCEPT" }), 0);
    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::string output;
    };
    const Case cases[] = {
        { "its chain emptied", { "iptables", "-F", "HALVORA_ID" }, "-P OUTPUT ACCEPT\n" + exemption + jump },
        { "its jump deleted", { "iptables", "-D", "OUTPUT", "-j", "HALVORA_ID" },
            "-P OUTPUT ACCEPT\n" + jump + exemption },
    };
    std::size_t events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(inClient(c.command), 0);
        ++events;
        ASSERT_TRUE(eventually([&] { return occurrences(m_daemon->standardError(), kPutBack) == events; }, kPatience))
            << m_daemon->standardError();
        EXPECT_EQ(m_lab->run(m_lab->client(), { "iptables", "-S", "OUTPUT" }).output, c.output);
        EXPECT_TRUE(refusedSoon("blocked.test", seed));
    }
    EXPECT_EQ(occurrences(m_daemon->standardError(), "put back (IPv4)"), events) << "IPv6 was whole";
    EXPECT_EQ(flowsChain(), flows) << "a whole chain is not made again";
    stopDaemon();
    EXPECT_EQ(m_lab->run(m_lab->client(), { "iptables", "-S", "OUTPUT" }).output, "-P OUTPUT ACCEPT\n" + exemption);
}

// A second daemon that finds the first one's lock held ends with a failure before it says it is
// ready, listens or touches a rule, also when the first one's socket is not where it looks for it;
// the first one goes on.
TEST_F(DaemonInNamespaceTest, ASecondDaemonEndsBeforeItServes)
{
    startDaemon({});
    const auto socket = m_dir / "run" / kServiceName;
    std::filesystem::rename(socket, m_dir / "aside");
    const auto rules = ruleset();
    NotifySocket secondStatus(m_dir / "notify-second");
    const auto second = m_lab->run(m_lab->client(), daemonCommand({}, {}, secondStatus.path()), kPatience);
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_NE(second.output.find("Another network filter daemon holds " + (m_dir / "run/daemon.lock").string()
                  + ": ending with a failure"),
        std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("Listening on"), std::string::npos) << second.output;
    EXPECT_EQ(second.output.find("NetfilterQueueFlowSource"), std::string::npos) << second.output;
    EXPECT_TRUE(secondStatus.statuses().empty()) << "it never said it was ready";
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(ruleset(), rules) << "no rule was touched";

    std::filesystem::rename(m_dir / "aside", socket);
    EXPECT_TRUE(m_daemon->running());
    stopDaemon();
}

// While another program holds the legacy back end's lock (here iptables made to fail as it then
// fails), a stop cannot remove the daemon's rules: it says so in one line and ends with a failure,
// after one wait for the lock, not one for each command; the clean-up alike. The filter tables the
// daemon made stay recorded, and are not said to hold anyone else's rules. Once the lock is free,
// the clean-up removes the rules and the tables.
TEST_F(DaemonInNamespaceTest, AStopOrCleanUpThatCannotRemoveTheRulesSaysSoAndFails)
{
    const auto lockable = lockableTools();
    startDaemon({}, lockable);
    const std::string locked = "(iptables -w 5 -t filter -D OUTPUT -j HALVORA_ID failed: Can't lock "
                               "/run/xtables.lock: Resource temporarily unavailable Another app is currently "
                               "holding the xtables lock. Stopped waiting after 5s.)";
    const std::string whatIsLeft = "IPv4: its rules may be left " + locked
        + "; IPv6: its rules may be left (not tried while the xtables lock is held)";
    std::ofstream(m_dir / "xtables-held").close();

    m_daemon->signal(SIGTERM);
    const auto status = m_daemon->wait(kPatience);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    const auto log = m_daemon->standardError();
    m_daemon.reset();
    EXPECT_NE(log.find("Network filter stopped, but its rules could not all be removed: " + whatIsLeft + "\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("holds what others put there"), std::string::npos) << log;
    EXPECT_EQ(lockWaits().size(), 1u) << "one wait for the lock, not one for each command";
    const auto left = rulesLeft();
    EXPECT_EQ(occurrences(left, "-A OUTPUT -j HALVORA_ID\n"), 2u) << left;
    EXPECT_EQ(tables(), "table ip filter\ntable ip6 filter\n");

    const auto cleanUp
        = [&] { return m_lab->run(m_lab->client(), daemonCommand(lockable, { "--clean-up" }), kPatience); };
    const auto refused = cleanUp();
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("Could not clean up after the network filter daemon: " + whatIsLeft + "\n"),
        std::string::npos)
        << refused.output;
    EXPECT_EQ(lockWaits().size(), 2u);
    EXPECT_EQ(rulesLeft(), left);
    EXPECT_EQ(tables(), "table ip filter\ntable ip6 filter\n");

    std::filesystem::remove(m_dir / "xtables-held");
    const auto cleaned = cleanUp();
    EXPECT_EQ(cleaned.exitCode, 0) << cleaned.output;
    EXPECT_NE(cleaned.output.find("Cleaned up after the network filter daemon"), std::string::npos) << cleaned.output;
    EXPECT_EQ(rulesLeft(), "");
    EXPECT_EQ(tables(), "");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "run/filter-tables")) << "nothing left to remember";
}

// A look at the rules that cannot run (the legacy back end's lock held by another program, here
// iptables made to fail as it then fails) changes nothing for a moment: the status stays on, and
// the look is tried again soon (IPv4 only: IPv6 would wait for the same lock). Only when the
// rules cannot be looked at for longer does the status say so; once they can, it says on again.
TEST_F(DaemonInNamespaceTest, ALookThatCannotRunChangesNothingForAMoment)
{
    startDaemon({}, lockableTools());
    const auto on = m_status.last();
    ASSERT_TRUE(on.starts_with("Filter on (configuration ")) << on;
    std::ofstream(m_dir / "xtables-held").close();
    ASSERT_EQ(inClient({ "nft", "add", "table", "inet", "nudge" }), 0); // a change: the daemon looks
    ASSERT_TRUE(eventually([&] { return lockWaits().size() >= 2; }, kPatience)) << m_daemon->standardError();
    EXPECT_EQ(m_status.last(), on) << "one look that could not run changed nothing";
    EXPECT_EQ(m_daemon->standardError().find("Filter off"), std::string::npos) << m_daemon->standardError();

    const std::string off = "Filter off " + on.substr(on.find('('))
        + ": its rules cannot be looked at: iptables -w 5 -t filter -S failed: ";
    ASSERT_TRUE(eventually([&] { return m_status.last().starts_with(off); }, kPatience)) << m_status.last();
    for (const auto& call : lockWaits()) {
        EXPECT_EQ(call, "iptables -w 5 -t filter -S");
    }
    std::filesystem::remove(m_dir / "xtables-held");
    EXPECT_TRUE(eventually([&] { return m_status.last() == on; }, kPatience)) << m_status.last();
    stopDaemon();
    EXPECT_EQ(rulesLeft(), "");
}
