#include "ClassifierStandIn.h"

#include "NetworkFilter/Daemon/BlockingDecision.h"
#include "NetworkFilter/Daemon/ClassifierApi.h"
#include "NetworkFilter/Daemon/Database.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Support/CapturingLogSink.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>

using halvora::BlockingDecision;
using halvora::ClassifierApi;
using halvora::Database;
using halvora::FilterState;
using halvora::HostData;
using halvora::test::ClassifierStandIn;
using nlohmann::json;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

struct Answer {
    bool blocked = false;
    bool parental = false;
    Names categories;
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& answer)
{
    out << "(" << answer.blocked << ", " << answer.parental << ", [";
    for (const auto& name : answer.categories) {
        out << name << " ";
    }
    return out << "])";
}

const Answer kAllowed { false, false, {} };

// A service answer with threats and categories.
json classified(const json& threats, const json& categories)
{
    return { { "body", { { "status_code", 1 }, { "status_message", threats }, { "categories", categories } } } };
}

// (parental, categories) of each row, in the order the store returns them.
std::vector<std::pair<bool, Names>> rowsOf(Database& database, const std::string& key)
{
    std::vector<std::pair<bool, Names>> rows;
    for (const HostData& row : database.hostsTableFetch(key)) {
        rows.emplace_back(row.parental, row.categories);
    }
    return rows;
}

class BlockingDecisionTest : public ::testing::Test {
protected:
    void start(const json& table, ClassifierStandIn::Options options = {})
    {
        m_service = std::make_unique<ClassifierStandIn>(table, options);
        m_session = m_service->makeSession();
        m_classifier = std::make_unique<ClassifierApi>(m_service->endpoint(), m_session);
        ASSERT_TRUE(m_classifier->setClientIdentifier("3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d"));
        m_decision = std::make_unique<BlockingDecision>(m_state, m_database, *m_classifier);
    }

    void setState(
        bool filterMalware, bool filterCategories, FilterState::CategorySet malware, FilterState::CategorySet parental)
    {
        m_state.replaceAll({ filterMalware, filterCategories, std::move(malware), std::move(parental) });
    }

    // Decides one key to the end. `fromCache` tells whether the completion ran before shouldBlock
    // returned, as it must for answers that need no query.
    Answer decide(const std::string& key, bool* fromCache = nullptr)
    {
        struct Shared {
            std::mutex mutex;
            Answer answer;
            int completions = 0;
            halvora::platform::Semaphore done;
        };
        auto shared = std::make_shared<Shared>();
        m_decision->shouldBlock(key, [shared](bool blocked, bool parental, Names categories) {
            std::sort(categories.begin(), categories.end());
            {
                std::lock_guard lock(shared->mutex);
                shared->answer = { blocked, parental, std::move(categories) };
                shared->completions++;
            }
            shared->done.signal();
        });
        bool synchronous = false;
        {
            std::lock_guard lock(shared->mutex);
            synchronous = shared->completions == 1;
        }
        EXPECT_TRUE(shared->done.wait(20s)) << "no completion for " << key;
        m_session->delegateQueue().sync([] {}); // a second completion would have been posted by now
        if (fromCache != nullptr) {
            *fromCache = synchronous;
        }
        std::lock_guard lock(shared->mutex);
        EXPECT_EQ(shared->completions, 1) << key;
        return shared->answer;
    }

    halvora::test::TempDir m_dir;
    std::shared_ptr<Database> m_database = std::make_shared<Database>(m_dir / "store");
    FilterState m_state;
    std::unique_ptr<ClassifierStandIn> m_service;
    std::shared_ptr<halvora::platform::UrlSession> m_session;
    std::unique_ptr<ClassifierApi> m_classifier;
    std::unique_ptr<BlockingDecision> m_decision;
};

// With both switches off, or nothing to block in the enabled families, the answer comes at once,
// without the store or the service, whatever either holds.
TEST_F(BlockingDecisionTest, EarlyAnswersNeedNeitherStoreNorService)
{
    struct Case {
        const char* name;
        FilterState::Values state;
        const char* line;
    };
    const std::vector<Case> cases {
        { "both switches off", { false, false, { "phishing" }, { "gambling" } }, "Bools are false, no filtering" },
        { "malware on, its list empty", { true, false, {}, { "gambling" } }, "Lists are empty, no filtering" },
        { "parental on, its list empty", { false, true, { "phishing" }, {} }, "Lists are empty, no filtering" },
        { "both on, both lists empty", { true, true, {}, {} }, "Lists are empty, no filtering" },
    };
    start({ { "*", classified({ "phishing" }, { "gambling" }) } });
    m_database->hostsTableInsert("cached.test", false, { "phishing" });
    m_database->hostsTableInsert("cached.test", true, { "gambling" });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_state.replaceAll(c.state);
        for (const char* key : { "cached.test", "new.test" }) {
            halvora::test::ScopedLogCapture log;
            bool atOnce = false;
            EXPECT_EQ(decide(key, &atOnce), kAllowed);
            EXPECT_TRUE(atOnce);
            EXPECT_EQ(log->lines(), Names { std::string("CVLog> shouldBlock(_:completionHandler:) ### ") + c.line });
        }
    }
    EXPECT_TRUE(m_service->requests().empty());
    EXPECT_TRUE(m_database->hostsTableFetch("new.test").empty());
}

// A cached key is decided from its rows alone: parental rows first, the first matching row
// decides and reports its own kind, switched-off families never match, and the service is not
// asked again even when its classification has changed.
TEST_F(BlockingDecisionTest, CachedKeysAreDecidedFromTheirRows)
{
    struct Case {
        const char* name;
        std::vector<std::pair<bool, Names>> rows; // (parental, categories), in insertion order
        FilterState::Values state;
        Answer expected;
    };
    const std::vector<Case> cases {
        { "threat row meets the malware list", { { false, { "phishing", "news" } } },
            { true, false, { "phishing", "malware" }, {} }, { true, false, { "phishing" } } },
        { "parental row decides over a threat row stored before it",
            { { false, { "phishing", "pua" } }, { true, { "gambling", "news" } } },
            { true, true, { "phishing", "pua" }, { "gambling" } }, { true, true, { "gambling" } } },
        { "a parental row meeting the malware list reports parental",
            { { false, { "malware" } }, { true, { "phishing" } } }, { true, false, { "phishing", "malware" }, {} },
            { true, true, { "phishing" } } },
        { "several names of one row", { { false, { "pua", "miners", "fraud" } } },
            { true, false, { "pua", "fraud" }, {} }, { true, false, { "fraud", "pua" } } },
        { "the second row matches", { { true, { "news" } }, { false, { "miners" } } },
            { true, true, { "miners" }, { "gambling" } }, { true, false, { "miners" } } },
        { "nothing enabled matches", { { true, { "news" } }, { false, {} } },
            { true, true, { "phishing" }, { "gambling" } }, kAllowed },
        { "parental family switched off", { { true, { "gambling" } } }, { true, false, { "phishing" }, { "gambling" } },
            kAllowed },
        { "malware family switched off", { { false, { "phishing" } } }, { false, true, { "phishing" }, { "gambling" } },
            kAllowed },
        // A list stored as empty text loads as one empty name, and a threat answer with no names is
        // stored as empty text: an empty name is no category and never matches.
        { "empty names never match", { { false, {} } }, { true, false, { "" }, {} }, kAllowed },
    };
    // The service now classifies everything as blocked: a query would change the answers.
    start({ { "*", classified({ "phishing", "malware", "miners" }, { "gambling", "news" }) } });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string key = "https://cached-" + std::to_string(i) + ".test/";
        for (const auto& [parental, names] : c.rows) {
            ASSERT_TRUE(m_database->hostsTableInsert(key, parental, names));
        }
        m_state.replaceAll(c.state);
        bool atOnce = false;
        EXPECT_EQ(decide(key, &atOnce), c.expected);
        EXPECT_TRUE(atOnce);
    }
    EXPECT_TRUE(m_service->requests().empty());
}

// A key never classified is sent to the service; its answer is cached in full, whatever it
// blocks, and later decisions come from the cache.
TEST_F(BlockingDecisionTest, FreshAnswersAreCachedInFull)
{
    start({
        { "both.test", classified({ "phishing", "pua" }, { "gambling", "news" }) },
        { "threat.test", classified({ "phishing" }, { "news" }) },
        { "clean.test", { { "body", { { "status_code", 0 }, { "categories", { "news" } } } } } },
        { "empty-threats.test", classified(json::array(), json::array()) },
        { "categories-only.test", { { "body", { { "categories", { "weapons" } } } } } },
    });
    setState(true, true, { "phishing" }, { "gambling" });

    // Both families match: the parental match alone is reported; both rows are cached.
    EXPECT_EQ(decide("both.test"), (Answer { true, true, { "gambling" } }));
    EXPECT_EQ(rowsOf(*m_database, "both.test"),
        (std::vector<std::pair<bool, Names>> { { true, { "gambling", "news" } }, { false, { "phishing", "pua" } } }));

    EXPECT_EQ(decide("threat.test"), (Answer { true, false, { "phishing" } }));
    EXPECT_EQ(decide("clean.test"), kAllowed);
    EXPECT_EQ(rowsOf(*m_database, "clean.test"), (std::vector<std::pair<bool, Names>> { { true, { "news" } } }));

    // Threats present but empty: a row with no names is cached, and the key is never asked again,
    // not even with a list that loaded as one empty name.
    setState(true, false, { "" }, {});
    EXPECT_EQ(decide("empty-threats.test"), kAllowed);
    EXPECT_EQ(rowsOf(*m_database, "empty-threats.test"),
        (std::vector<std::pair<bool, Names>> { { true, { "" } }, { false, { "" } } }));

    // Categories of a family switched off are cached too, and apply once it is switched on.
    setState(true, false, { "phishing" }, { "weapons" });
    EXPECT_EQ(decide("categories-only.test"), kAllowed);
    setState(true, true, { "phishing" }, { "weapons" });
    bool atOnce = false;
    EXPECT_EQ(decide("categories-only.test", &atOnce), (Answer { true, true, { "weapons" } }));
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(decide("empty-threats.test", &atOnce), kAllowed);
    EXPECT_TRUE(atOnce);

    std::vector<std::string> asked;
    for (const auto& request : m_service->requests()) {
        asked.push_back(request["url"][0]);
    }
    EXPECT_EQ(
        asked, (Names { "both.test", "threat.test", "clean.test", "empty-threats.test", "categories-only.test" }));
}

// A failed query caches nothing, so the next flow with the key asks again.
TEST_F(BlockingDecisionTest, FailedQueriesCacheNothing)
{
    start({
        { "license.test", { { "status", 403 } } },
        { "down.test", { { "status", 503 } } },
        { "garbled.test", { { "raw", "{\"categories\": [\"gambl" } } },
        { "empty.test", { { "raw", "" } } },
    });
    setState(true, true, { "phishing" }, { "gambling" });
    halvora::test::ScopedLogCapture quiet;
    for (const char* key : { "license.test", "down.test", "garbled.test", "empty.test" }) {
        SCOPED_TRACE(key);
        EXPECT_EQ(decide(key), kAllowed);
        EXPECT_EQ(decide(key), kAllowed);
        EXPECT_TRUE(m_database->hostsTableFetch(key).empty());
    }
    EXPECT_EQ(m_service->requests().size(), 8u);
}

// The filter object (and with it the store) may be released while a query runs: the completion is
// still called, and nothing is written to the store.
TEST_F(BlockingDecisionTest, AnswerAfterTheStoreIsGoneIsNotCached)
{
    start({ { "late.test", classified({ "phishing" }, { "gambling" }) } },
        ClassifierStandIn::Options::answeringAfter(0.5));
    setState(true, true, { "phishing" }, { "gambling" });
    auto done = std::make_shared<halvora::platform::Semaphore>();
    auto completions = std::make_shared<std::atomic<int>>(0);
    m_decision->shouldBlock("late.test", [done, completions](bool blocked, bool parental, Names) {
        EXPECT_TRUE(blocked);
        EXPECT_TRUE(parental);
        completions->fetch_add(1);
        done->signal();
    });
    m_decision.reset();
    m_database.reset();
    ASSERT_TRUE(done->wait(20s));
    m_session->delegateQueue().sync([] {});
    EXPECT_EQ(completions->load(), 1);
    Database reopened(m_dir / "store");
    EXPECT_TRUE(reopened.hostsTableFetch("late.test").empty());
}

// Many flows ask for the same uncached key while the service is slow, and give up waiting before
// it answers: each still gets exactly one completion, every answer is cached, and the key is then
// decided from the cache.
TEST_F(BlockingDecisionTest, ConcurrentFlowsForOneUncachedKey)
{
    constexpr int kFlows = 16;
    start({ { "https://busy.test/page", classified({ "phishing" }, { "gambling", "news" }) } },
        ClassifierStandIn::Options::answeringAfter(1.0));
    setState(true, true, { "phishing" }, { "gambling" });

    struct Flow {
        std::atomic<int> completions { 0 };
        std::mutex mutex;
        Answer answer;
        halvora::platform::Semaphore done;
    };
    std::vector<std::shared_ptr<Flow>> flows;
    for (int i = 0; i < kFlows; ++i) {
        flows.push_back(std::make_shared<Flow>());
    }
    std::atomic<int> gaveUp { 0 };
    std::barrier start(kFlows);
    std::vector<std::thread> threads;
    for (int i = 0; i < kFlows; ++i) {
        threads.emplace_back([&, flow = flows[i]] {
            start.arrive_and_wait();
            m_decision->shouldBlock("https://busy.test/page", [flow](bool blocked, bool parental, Names categories) {
                {
                    std::lock_guard lock(flow->mutex);
                    flow->answer = { blocked, parental, std::move(categories) };
                }
                flow->completions.fetch_add(1);
                flow->done.signal();
            });
            // The flow waits a short while, as a flow thread does, then allows and moves on.
            if (!flow->done.wait(100ms)) {
                gaveUp.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_GT(gaveUp.load(), 0);

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto finished = [&] {
        return std::all_of(flows.begin(), flows.end(), [](const auto& flow) { return flow->completions.load() > 0; });
    };
    while (!finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    m_session->delegateQueue().sync([] {});
    for (const auto& flow : flows) {
        EXPECT_EQ(flow->completions.load(), 1);
        std::lock_guard lock(flow->mutex);
        EXPECT_EQ(flow->answer, (Answer { true, true, { "gambling" } }));
    }
    EXPECT_EQ(m_service->requests().size(), static_cast<std::size_t>(kFlows));
    const auto rows = rowsOf(*m_database, "https://busy.test/page");
    ASSERT_EQ(rows.size(), 2u * kFlows);
    for (int i = 0; i < kFlows; ++i) {
        EXPECT_EQ(rows[i], (std::pair<bool, Names> { true, { "gambling", "news" } }));
        EXPECT_EQ(rows[kFlows + i], (std::pair<bool, Names> { false, { "phishing" } }));
    }

    bool atOnce = false;
    EXPECT_EQ(decide("https://busy.test/page", &atOnce), (Answer { true, true, { "gambling" } }));
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(m_service->requests().size(), static_cast<std::size_t>(kFlows));
}

} // namespace

// A name is judged alike on its first connection (a fresh answer) and on every later one (its
// cached rows), whichever family's set the service's names meet.
TEST_F(BlockingDecisionTest, FreshAndCachedAnswersGiveTheSameVerdict)
{
    const json categoriesOnly = { { "body", { { "status_code", 0 }, { "categories", { "phishing" } } } } };
    start({
        { "malware-named-category.test", categoriesOnly },
        { "parental-named-threat.test", classified({ "gambling" }, json::array()) },
        { "switched-off.test", categoriesOnly },
        { "both.test", classified({ "malware" }, { "adult", "news" }) },
    });
    struct Case {
        const char* key;
        FilterState::Values state;
        Answer expected;
    };
    const std::vector<Case> cases {
        { "malware-named-category.test", { true, true, { "phishing" }, { "gambling" } },
            { true, true, { "phishing" } } },
        { "parental-named-threat.test", { true, true, { "phishing" }, { "gambling" } },
            { true, false, { "gambling" } } },
        { "switched-off.test", { false, true, { "phishing" }, { "gambling" } }, kAllowed },
        { "both.test", { true, true, { "malware" }, { "adult" } }, { true, true, { "adult" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        m_state.replaceAll(c.state);
        bool cached = true;
        EXPECT_EQ(decide(c.key, &cached), c.expected);
        EXPECT_FALSE(cached);
        EXPECT_EQ(decide(c.key, &cached), c.expected);
        EXPECT_TRUE(cached);
    }
}
