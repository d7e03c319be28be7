// The verdict on flows played through the provider: which names pass without a lookup, the
// allow-list's name boundaries, the lookup key, drops and what the application is told, an inactive
// filter, and answers that come after the flow stopped waiting.

#include "Extension/ProviderFixture.h"

using namespace halvora;
using namespace halvora::test;
using platform::DataVerdict;
using namespace std::chrono_literals;

namespace {

class FlowVerdictTest : public ProviderFixture { };

nlohmann::json threatened(const std::string& threat)
{
    return { { "body", { { "status_code", 1 }, { "status_message", threat }, { "categories", { "news" } } } } };
}

} // namespace

TEST_F(FlowVerdictTest, NamesPassOrAreClassifiedAsTheRulesSay)
{
    start({
        { "blocked.example.com", categorised({ "adult", "news" }) },
        { "https://shop.example.net/cart?item=1", categorised({ "gambling" }) },
        { "phish.example.org", threatened("phishing") },
    });

    struct Case {
        const char* what;
        platform::FilterFlow flow;
        std::vector<std::uint8_t> bytes;
        DataVerdict verdict;
        std::optional<std::string> lookup; // the key the service is asked about, if any
    };
    const std::vector<Case> cases {
        { "fewer than 5 bytes, no name", {}, bytesOf("GET "), DataVerdict::Allow, std::nullopt },
        { "bytes without a candidate", {}, bytesOf("\x16\x03\x01NOTHING HERE TO READ\r\n\r\n"), DataVerdict::Allow,
            std::nullopt },
        { "local service", flowTo("printer._ipp._tcp.local"), {}, DataVerdict::Allow, std::nullopt },
        { "reverse lookup", flowTo("4.3.2.1.in-addr.arpa"), {}, DataVerdict::Allow, std::nullopt },
        { "single label", flowWithUrl("http://intranet/start"), {}, DataVerdict::Allow, std::nullopt },
        { "an entry itself", flowTo("corvane.com"), {}, DataVerdict::Allow, std::nullopt },
        { "below an entry", flowTo("lists.debian.org"), {}, DataVerdict::Allow, std::nullopt },
        { "below an entry, from the bytes", {}, httpRequestTo("help.ubuntu.com"), DataVerdict::Allow, std::nullopt },
        { "a three-label entry", flowTo("gist.githubusercontent.com"), {}, DataVerdict::Allow, std::nullopt },
        { "far below an entry", flowTo("a.b.c.login.microsoftonline.com"), {}, DataVerdict::Allow, std::nullopt },
        // Names that only end with an entry's characters are classified like any other.
        { "look-alike, letter before", flowTo("xdebian.org"), {}, DataVerdict::Allow, "xdebian.org" },
        { "look-alike, hyphen before", flowTo("evil-corvane.com"), {}, DataVerdict::Allow, "evil-corvane.com" },
        { "above a three-label entry", flowTo("githubusercontent.com"), {}, DataVerdict::Allow,
            "githubusercontent.com" },
        { "an entry then more", flowTo("debian.org.example.info"), {}, DataVerdict::Allow, "debian.org.example.info" },
        { "an entry in other letter case", flowTo("Debian.org"), {}, DataVerdict::Allow, "Debian.org" },
        { "blocked category", flowTo("blocked.example.com"), {}, DataVerdict::Drop, "blocked.example.com" },
        { "blocked threat", flowTo("phish.example.org"), {}, DataVerdict::Drop, "phish.example.org" },
        { "the URL is the key", flowWithUrl("https://shop.example.net/cart?item=1"), {}, DataVerdict::Drop,
            "https://shop.example.net/cart?item=1" },
        { "same URL's host alone is another key", flowTo("shop.example.net"), {}, DataVerdict::Allow,
            "shop.example.net" },
        { "cached: no second lookup", {}, httpRequestTo("blocked.example.com"), DataVerdict::Drop, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = lookups().size();
        EXPECT_EQ(play(c.flow, c.bytes), c.verdict);
        const auto after = lookups();
        if (c.lookup) {
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_EQ(after.back(), *c.lookup);
        } else {
            EXPECT_EQ(after.size(), before);
        }
    }
    // Nobody is connected: drops are only logged, and nothing is remembered for later.
    EXPECT_TRUE(m_log->contains("[blocked.example.com] Cannot prompt user because the app isn't registered"));
    EXPECT_TRUE(m_log->contains("[shop.example.net] Cannot prompt user because the app isn't registered"));
}

TEST_F(FlowVerdictTest, EveryNewFlowShowsItsFirst1000OutboundBytesOnly)
{
    start({ { "blocked.example.com", categorised({ "adult" }) } });
    EXPECT_EQ(m_provider->handleNewFlow(flowTo("blocked.example.com")),
        platform::NewFlowVerdict::filterData(false, 0, true, 1000));

    // A name that starts within the first 1000 bytes is read; one after them never reaches the filter.
    std::string padding(990, ' ');
    EXPECT_EQ(play({}, bytesOf("GET / HTTP/1.1\r\nX-Pad: " + padding + "\r\nHost: blocked.example.com\r\n\r\n")),
        DataVerdict::Allow);
    padding.resize(900);
    EXPECT_EQ(play({}, bytesOf("GET / HTTP/1.1\r\nX-Pad: " + padding + "\r\nHost: blocked.example.com\r\n\r\n")),
        DataVerdict::Drop);
}

TEST_F(FlowVerdictTest, AFilterWithoutAValidClientIdentifierLetsEverythingThrough)
{
    // 36 characters in the right places, but not hexadecimal.
    StartOptions options;
    options.clientIdentifier = "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0g";
    start({ { "blocked.example.com", categorised({ "adult" }) } }, options);
    EXPECT_FALSE(m_filter->filterIsActive());
    EXPECT_EQ(m_filter->classifier().clientIdentifier(), "");
    EXPECT_TRUE(m_log->contains("Classifier client identifier is not a UUID"));
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Allow);
    EXPECT_EQ(play({}, httpRequestTo("blocked.example.com")), DataVerdict::Allow);
    EXPECT_TRUE(lookups().empty());

    // A later key that is a UUID turns it on; a bad one after that keeps the accepted identifier.
    m_filter->setApiLicense(clientIdentifier);
    EXPECT_TRUE(m_filter->filterIsActive());
    EXPECT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Drop);
    m_filter->setApiLicense("not a uuid");
    EXPECT_FALSE(m_filter->filterIsActive());
    EXPECT_EQ(m_filter->classifier().clientIdentifier(), clientIdentifier);
}

TEST_F(FlowVerdictTest, StartAppliesOneOutboundRuleAndMayRunAgainAfterAStop)
{
    start({});
    const platform::FilterSettings expected {
        { { { std::nullopt, 0, std::nullopt, 0, platform::NetworkRule::Protocol::Any,
                platform::NetworkRule::Direction::Outbound },
            platform::FilterAction::FilterData } },
        platform::FilterAction::Allow
    };
    EXPECT_EQ(m_driver->appliedSettings(), expected);

    bool stopped = false;
    m_provider->stopFilter(platform::FilterProvider::StopReason::UserInitiated, [&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(m_filter->ipcConnection()->isListening()) << "stop tears nothing down";

    // Started again: the same filter object, its listener and store; a source that refuses the rule
    // is logged and reported.
    m_driver->failApplyWith("queue unavailable");
    std::optional<std::string> error;
    m_provider->startFilter([&](std::optional<std::string> result) { error = std::move(result); });
    EXPECT_EQ(error, "queue unavailable");
    EXPECT_TRUE(m_log->contains(
        "CVLog> startFilter(completionHandler:) ### Failed to apply filter settings: queue unavailable"));
    EXPECT_EQ(&m_provider->networkFilter(), m_filter.get());
    EXPECT_TRUE(m_filter->ipcConnection()->isListening());
}

TEST_F(FlowVerdictTest, AnAnswerAfterTheWaitIsCachedForTheNextFlow)
{
    StartOptions options;
    options.classificationWait = 200ms;
    start({ { "slow.example.com", { { "body", { { "categories", { "adult" } } } }, { "delay", 1.5 } } } }, options);

    // The flow stops waiting before the answer comes and goes on as allowed...
    EXPECT_EQ(play(flowTo("slow.example.com")), DataVerdict::Allow);
    EXPECT_TRUE(m_filter->database().hostsTableFetch("slow.example.com").empty());
    // ...the answer still arrives, writes cells nobody reads any more and is cached...
    ASSERT_TRUE(waitUntilCached("slow.example.com"));
    // ...so the next flow is dropped from the cache without asking again.
    EXPECT_EQ(play(flowTo("slow.example.com")), DataVerdict::Drop);
    EXPECT_EQ(lookups(), (std::vector<std::string> { "slow.example.com" }));
}

TEST_F(FlowVerdictTest, AnAnswerAfterTheFilterIsGoneIsDroppedQuietly)
{
    StartOptions options;
    options.classificationWait = 100ms;
    start({ { "slow.example.com", { { "body", { { "categories", { "adult" } } } }, { "delay", 0.5 } } } }, options);
    EXPECT_EQ(play(flowTo("slow.example.com")), DataVerdict::Allow);
    // The daemon stops while the lookup runs: the answer finds neither the flow nor the store.
    m_driver.reset();
    m_provider.reset();
    m_filter.reset();
    std::this_thread::sleep_for(1s);
    m_session->delegateQueue().sync([] {});
    EXPECT_TRUE(Database(m_dir / "state").hostsTableFetch("slow.example.com").empty());
}

TEST_F(FlowVerdictTest, ManyFlowsOnSeveralThreadsEachGetTheirOwnVerdict)
{
    start({ { "blocked.example.com", categorised({ "adult" }) }, { "cached.example.com", categorised({ "news" }) } });
    ASSERT_EQ(play(flowTo("blocked.example.com")), DataVerdict::Drop);
    ASSERT_EQ(play(flowTo("cached.example.com")), DataVerdict::Allow);

    constexpr int threadCount = 8;
    constexpr int flowsPerThread = 100;
    std::atomic<int> wrong { 0 };
    std::atomic<bool> flowsDone { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < flowsPerThread; ++i) {
                DataVerdict expected = DataVerdict::Allow;
                DataVerdict verdict;
                switch (i % 5) {
                case 0:
                    verdict = play(flowTo("host" + std::to_string(i) + ".debian.org"));
                    break;
                case 1:
                    verdict = play(flowTo("printer" + std::to_string(t) + "._ipp._tcp.local"));
                    break;
                case 2:
                    verdict = play({}, httpRequestTo("blocked.example.com"));
                    expected = DataVerdict::Drop;
                    break;
                case 3:
                    verdict = play(flowTo("cached.example.com"));
                    break;
                default:
                    verdict = play(flowTo("t" + std::to_string(t) + "-f" + std::to_string(i) + ".example.com"));
                    break;
                }
                if (verdict != expected) {
                    ++wrong;
                }
            }
        });
    }
    // Meanwhile the application replaces a list and reads the status, as it does over the link.
    std::thread application([&] {
        for (int round = 0; !flowsDone; ++round) {
            m_filter->setListWithType(
                "blockingMalware", { "malware", "miners" + std::to_string(round % 3) }, [](bool) {});
            m_filter->getStatus([](std::optional<std::string>) {});
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    flowsDone = true;
    application.join();
    EXPECT_EQ(wrong.load(), 0);
    // One lookup for each new name, and none for names already cached or never classified.
    EXPECT_EQ(lookups().size(), 2u + threadCount * flowsPerThread / 5);
}
