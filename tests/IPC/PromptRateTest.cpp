// Block prompts through the rate limiter, with an application connected over a real socket and a
// clock the test sets: one prompt per URL (else host) per 60 seconds, counted from the last prompt
// let through, and nothing remembered while no application is connected.

#include "IPC/LinkTestSupport.h"
#include "NetworkFilter/App/IPCClient.h"
#include "NetworkFilter/Daemon/NetworkFilter.h"
#include "Support/CapturingLogSink.h"
#include "Support/TempDir.h"

#include <atomic>

using namespace halvora;
using namespace halvora::test;

namespace {

// A filter object in this process on a clock the test sets, and the application's client. It
// listens in the test's runtime folder.
class PromptHarness {
public:
    PromptHarness()
        : m_filter(
            NetworkFilter::create(std::make_unique<Database>(m_dir / "state"), [now = m_now] { return now->load(); }))
    {
    }

    void connectApp()
    {
        Completion<bool> registered;
        m_client.registerWithDelegate(m_app, registered.handler());
        ASSERT_TRUE(registered.get());
        // The daemon side has made the connection current once it answered register:.
    }

    // Reports one dropped flow at the given time and tells what became of it: 'A' announced,
    // 'H' held back, 'N' no application to tell.
    char block(double at, const std::string& host, const std::optional<std::string>& url,
        const std::vector<std::string>& categories = { "malware" })
    {
        m_now->store(at);
        const auto held = count("Blocked " + host + " but not alerting");
        const auto unregistered = count("[" + host + "] Cannot prompt user because the app isn't registered");
        const auto prompted = m_app->prompts().size();
        m_filter->handlePromptBlocked(host, url, false, categories);
        m_filter->alertsManager()->alertQueue().sync([] {});
        if (count("Blocked " + host + " but not alerting") > held) {
            return 'H';
        }
        if (count("[" + host + "] Cannot prompt user because the app isn't registered") > unregistered) {
            return 'N';
        }
        return m_app->waitForPrompts(prompted + 1) ? 'A' : '?';
    }

    RecordingApp& app() { return *m_app; }

private:
    std::size_t count(const std::string& text)
    {
        std::size_t n = 0;
        for (const auto& line : m_log->lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    TempDir m_dir;
    ScopedLogCapture m_log;
    std::shared_ptr<std::atomic<double>> m_now = std::make_shared<std::atomic<double>>(1'700'000'000.0);
    std::shared_ptr<NetworkFilter> m_filter;
    std::shared_ptr<RecordingApp> m_app = std::make_shared<RecordingApp>();
    IPCClient m_client;
};

struct Block {
    double at; // seconds after the start
    const char* host;
    const char* url; // nullptr: the flow has none
    bool appConnected = true;
};

struct RateCase {
    const char* name;
    std::vector<Block> blocks;
    std::string expected;
};

void PrintTo(const RateCase& c, std::ostream* out)
{
    *out << c.name;
}

// The runtime folder, set for the rest of the process before the harness starts threads: a filter
// object's listener and queues, which read it, may outlive their harness. So each case runs as a
// test of its own (CTest runs each in a process of its own), with a folder of its own.
class PromptRateTest : public ::testing::Test {
protected:
    TempDir m_runtime;
    ProcessEnv m_runtimeDirectory { "RUNTIME_DIRECTORY", m_runtime.path().string() };
};

class PromptRateCaseTest : public PromptRateTest, public ::testing::WithParamInterface<RateCase> { };

constexpr auto u = "https://ads.example/a";

} // namespace

TEST_P(PromptRateCaseTest, OnePromptPerKeyPerMinute)
{
    const RateCase& c = GetParam();
    PromptHarness harness;
    bool connected = false;
    std::string outcome;
    for (const auto& block : c.blocks) {
        if (block.appConnected && !connected) {
            harness.connectApp();
            connected = true;
        }
        outcome += harness.block(
            1'700'000'000.0 + block.at, block.host, block.url ? std::optional<std::string>(block.url) : std::nullopt);
    }
    EXPECT_EQ(outcome, c.expected);
}

INSTANTIATE_TEST_SUITE_P(PromptRate, PromptRateCaseTest,
    testing::Values(RateCase { "SameUrl59sApart", { { 0, "ads.example", u }, { 59, "ads.example", u } }, "AH" },
        RateCase { "SameUrl61sApart", { { 0, "ads.example", u }, { 61, "ads.example", u } }, "AA" },
        RateCase { "SameUrlExactly60sApart", { { 0, "ads.example", u }, { 60, "ads.example", u } }, "AA" },
        // A held-back block does not extend the minute.
        RateCase { "SameUrlEvery30s",
            { { 0, "ads.example", u }, { 30, "ads.example", u }, { 60, "ads.example", u }, { 90, "ads.example", u },
                { 120, "ads.example", u } },
            "AHAHA" },
        RateCase {
            "TwoUrlsOnOneHost", { { 0, "ads.example", u }, { 1, "ads.example", "https://ads.example/b" } }, "AA" },
        RateCase { "OneHostWithoutUrl", { { 0, "ads.example", nullptr }, { 10, "ads.example", nullptr } }, "AH" },
        RateCase { "UrlAndHostAreDifferentKeys", { { 0, "ads.example", nullptr }, { 1, "ads.example", u } }, "AA" },
        // Nothing is remembered while no application is connected.
        RateCase { "NoApplicationConnected",
            { { 0, "ads.example", u, false }, { 1, "ads.example", u }, { 2, "ads.example", u } }, "NAH" }),
    [](const testing::TestParamInfo<RateCase>& param) { return std::string(param.param.name); });

TEST_F(PromptRateTest, APromptWithoutUrlOrCategoriesCarriesExactlyFourKeys)
{
    PromptHarness harness;
    harness.connectApp();
    ASSERT_EQ(harness.block(1'700'000'000.0, "ads.example", std::nullopt, {}), 'A');
    EXPECT_EQ(harness.app().prompts().at(0),
        (FlowDictionary {
            { "hostname", "ads.example" }, { "blocked", "true" }, { "categories", "" }, { "parental", "phishing" } }));
}
