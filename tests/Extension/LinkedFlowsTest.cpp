// The provider in this process with the application's client connected over the real socket: block
// lists sent over the link change how the next flows are judged, and blocked flows reach the
// application as prompts, at most once a minute per URL (else host).

#include "Extension/ProviderFixture.h"
#include "IPC/LinkTestSupport.h"
#include "NetworkFilter/App/IPCClient.h"

#include <atomic>

using namespace halvora;
using namespace halvora::test;
using platform::DataVerdict;
using namespace std::chrono_literals;

namespace {

class LinkedFlowsTest : public ProviderFixture {
protected:
    void SetUp() override
    {
        StartOptions options;
        options.settings.blockingMalware.reset();
        options.settings.blockingCategories.reset();
        options.clock = [now = m_now] { return now->load(); };
        start({ { "blocked.example.com", categorised({ "adult", "news" }) },
                  { "https://shop.example.net/a", categorised({ "gambling" }) },
                  { "https://shop.example.net/b", categorised({ "gambling" }) } },
            options);
        // Nothing stored: the lists are empty and every flow passes without a lookup.
        EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Allow);
        EXPECT_TRUE(m_log->contains("Lists are empty, no filtering"));
        EXPECT_TRUE(lookups().empty());
        connect();
    }

    void connect()
    {
        Completion<bool> registered;
        m_client.registerWithDelegate(m_app, registered.handler());
        ASSERT_TRUE(registered.get());
    }

    void sendList(SettingsKey key, const std::vector<std::string>& list)
    {
        Completion<bool> stored;
        m_client.updateList(key, list, stored.handler());
        ASSERT_TRUE(stored.get());
    }

    // Plays the flow at the given time and waits until its prompt has been decided.
    DataVerdict playAt(double at, const platform::FilterFlow& flow)
    {
        m_now->store(at);
        const DataVerdict verdict = play(flow);
        m_filter->alertsManager()->alertQueue().sync([] {});
        return verdict;
    }

    std::size_t promptsAfterSettling(std::size_t expected)
    {
        m_app->waitForPrompts(expected, 30s);
        std::this_thread::sleep_for(100ms); // room for one too many to show up
        return m_app->prompts().size();
    }

    std::shared_ptr<std::atomic<double>> m_now = std::make_shared<std::atomic<double>>(1'000'000);
    std::shared_ptr<RecordingApp> m_app = std::make_shared<RecordingApp>();
    IPCClient m_client;
};

} // namespace

TEST_F(LinkedFlowsTest, ListsSentOverTheLinkChangeTheNextVerdicts)
{
    sendList(SettingsKey::blockingCategories, { "adult" });
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Drop);
    EXPECT_EQ(lookups(), (std::vector<std::string> { "blocked.example.com" }));

    // Another list: the same name is judged again from its cached categories, without a lookup.
    sendList(SettingsKey::blockingCategories, { "gambling" });
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Allow);
    sendList(SettingsKey::blockingCategories, { "news", "gambling" });
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Drop);
    EXPECT_EQ(lookups().size(), 1u);

    // The malware list alone does not block a name cached with content categories only.
    sendList(SettingsKey::blockingCategories, {});
    sendList(SettingsKey::blockingMalware, { "malware", "phishing" });
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Allow);
}

TEST_F(LinkedFlowsTest, BlockedFlowsReachTheApplicationAtMostOnceAMinutePerKey)
{
    sendList(SettingsKey::blockingCategories, { "adult", "gambling" });
    const double t0 = m_now->load();

    EXPECT_EQ(playAt(t0, flowTo("blocked.example.com")), DataVerdict::Drop);
    ASSERT_EQ(promptsAfterSettling(1), 1u);
    EXPECT_EQ(m_app->prompts()[0],
        (FlowDictionary { { "hostname", "blocked.example.com" }, { "blocked", "true" }, { "categories", "adult" },
            { "parental", "parental" } }));

    // The same host again within the minute: dropped, not announced, and the minute not extended.
    EXPECT_EQ(playAt(t0 + 30, flowTo("blocked.example.com")), DataVerdict::Drop);
    EXPECT_EQ(playAt(t0 + 59, flowTo("blocked.example.com")), DataVerdict::Drop);
    EXPECT_TRUE(m_log->contains("Blocked blocked.example.com but not alerting"));
    EXPECT_EQ(promptsAfterSettling(1), 1u);
    EXPECT_EQ(playAt(t0 + 61, flowTo("blocked.example.com")), DataVerdict::Drop);
    EXPECT_EQ(promptsAfterSettling(2), 2u);

    // Two URLs on one host are two keys; the prompt carries the host and the URL.
    EXPECT_EQ(playAt(t0 + 62, flowWithUrl("https://shop.example.net/a")), DataVerdict::Drop);
    EXPECT_EQ(playAt(t0 + 62, flowWithUrl("https://shop.example.net/b")), DataVerdict::Drop);
    EXPECT_EQ(playAt(t0 + 63, flowWithUrl("https://shop.example.net/a")), DataVerdict::Drop);
    ASSERT_EQ(promptsAfterSettling(4), 4u);
    EXPECT_EQ(m_app->prompts()[2],
        (FlowDictionary { { "hostname", "shop.example.net" }, { "blocked", "true" },
            { "url", "https://shop.example.net/a" }, { "categories", "gambling" }, { "parental", "parental" } }));
    EXPECT_EQ(m_app->prompts()[3].at("url"), "https://shop.example.net/b");
}

TEST_F(LinkedFlowsTest, SwitchesSentOverTheLinkTakeEffectAtOnce)
{
    sendList(SettingsKey::blockingCategories, { "adult" });
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Drop);

    const auto sendSwitch = [&](SettingsKey key, bool enabled) {
        Completion<bool> stored;
        m_client.update(key, enabled, stored.handler());
        ASSERT_TRUE(stored.get());
    };
    sendSwitch(SettingsKey::filterCategories, false);
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Allow);
    sendSwitch(SettingsKey::filterCategories, true);
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Drop);
    // With both families off nothing is looked up.
    sendSwitch(SettingsKey::filterCategories, false);
    sendSwitch(SettingsKey::filterMalware, false);
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Allow);
    EXPECT_TRUE(m_log->contains("Bools are false, no filtering"));
    EXPECT_EQ(lookups().size(), 1u);
}
