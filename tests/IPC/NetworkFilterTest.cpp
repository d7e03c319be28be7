// The filter object's side of the link, called directly: what each ProviderCommunication method
// stores, answers and changes in the running filter, and what a new filter object loads.

#include "NetworkFilter/Daemon/NetworkFilter.h"
#include "NetworkFilter/Shared/FilterStatusFunction.h"
#include "Support/CapturingLogSink.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

using namespace halvora;
using namespace halvora::test;

namespace {

// Each test gets its own temporary folder for the store and the runtime folder, and captures the
// log so tests can look for lines the filter writes.
class NetworkFilterTest : public ::testing::Test {
protected:
    std::shared_ptr<NetworkFilter> makeFilter()
    {
        // The store always sits at the same path inside the test's folder, so a second call opens
        // what the first object wrote; this is how the restart test sees stored settings.
        return NetworkFilter::create(std::make_unique<Database>(m_dir / "state"), AlertsManager::systemNow);
    }

    // Runs the call with a reply that records its bool; the answer must already be there when the
    // call returns, and a missing reply fails the expectation and yields false.
    static bool boolReply(const std::function<void(ProviderCommunication::BoolReply)>& call)
    {
        std::optional<bool> answer;
        call([&](bool value) { answer = value; });
        EXPECT_TRUE(answer.has_value()) << "replied before returning";
        return answer.value_or(false);
    }
    static std::optional<std::vector<std::string>> getList(NetworkFilter& filter, const std::string& type)
    {
        // The nested optional tells a missing reply (outer empty) apart from a reply of no list
        // (inner nullopt).
        std::optional<std::optional<std::vector<std::string>>> answer;
        filter.getListWithType(type, [&](std::optional<std::vector<std::string>> list) { answer = std::move(list); });
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(std::nullopt);
    }

    // Declared before m_runtime, which builds its path from this folder: members are built in
    // declaration order.
    TempDir m_dir;
    // Where the filter objects listen, for the rest of the process: their queues outlive the test.
    ProcessEnv m_runtime { "RUNTIME_DIRECTORY", (m_dir / "run").string() };
    ScopedLogCapture m_log;
};

using Set = FilterState::CategorySet;

} // namespace

TEST_F(NetworkFilterTest, UnrecognisedKeysAreRefusedAndStoreNothing)
{
    auto filter = makeFilter();
    // The empty key, wrong letter case, a trailing space and an unknown name are all refused, so
    // only exact key names are accepted.
    for (const std::string type : { "", "FilterMalware", "blockingmalware", "filterMalware ", "hosts" }) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(boolReply([&](auto reply) { filter->setListWithType(type, { "malware" }, reply); }));
        EXPECT_EQ(getList(*filter, type), std::nullopt);
        EXPECT_FALSE(boolReply([&](auto reply) { filter->setWithOption(type, true, reply); }));
        EXPECT_FALSE(boolReply([&](auto reply) { filter->isEnabledWithOption(type, reply); }));
    }
    // The refused calls leave both the store and the running state untouched.
    EXPECT_EQ(filter->database().settingsTableGet(SettingsKey::blockingMalware), std::nullopt);
    EXPECT_TRUE(filter->filterState().snapshot()->blockingMalware.empty());
    EXPECT_TRUE(boolReply([&](auto reply) { filter->registerApp(reply); }));
    EXPECT_TRUE(boolReply([&](auto reply) { filter->isAlive(reply); }));
    EXPECT_TRUE(m_log->contains("CVLog> register(_:) ### App has registered"));
}

TEST_F(NetworkFilterTest, ListsAndSwitchesReplaceTheRunningStateAndAreStored)
{
    auto filter = makeFilter();
    // A fresh store loads with the malware switch on and the categories switch off.
    const auto loaded = filter->filterState().snapshot();
    EXPECT_TRUE(loaded->filterMalware) << "a new store switches malware on";
    EXPECT_FALSE(loaded->filterCategories);

    EXPECT_TRUE(boolReply([&](auto reply) {
        filter->setListWithType("blockingMalware", { "phishing", "phishing" }, reply);
    }));
    // The running set drops the duplicate, while the store keeps the comma-joined text as sent and
    // getList returns the list with both entries.
    EXPECT_EQ(filter->filterState().snapshot()->blockingMalware, Set { "phishing" }) << "duplicates collapse in memory";
    EXPECT_EQ(filter->database().settingsTableGet(SettingsKey::blockingMalware), "phishing,phishing");
    EXPECT_EQ(getList(*filter, "blockingMalware"), (std::vector<std::string> { "phishing", "phishing" }));

    EXPECT_TRUE(boolReply([&](auto reply) {
        filter->setListWithType("blockingCategories", { "adult", "gambling" }, reply);
    }));
    // Storing an empty list empties the running set, but reading it back gives one empty name,
    // because the stored empty text splits into a single empty entry.
    EXPECT_TRUE(boolReply([&](auto reply) { filter->setListWithType("blockingCategories", {}, reply); }));
    EXPECT_TRUE(filter->filterState().snapshot()->blockingCategories.empty());
    EXPECT_EQ(getList(*filter, "blockingCategories"), (std::vector<std::string> { "" }));

    // A list sent under a switch's name is stored under that name and leaves the running filter alone.
    EXPECT_TRUE(boolReply([&](auto reply) { filter->setListWithType("filterCategories", { "a", "b" }, reply); }));
    // The list is stored under the switch's key as "a,b", yet the switch still reads as off.
    EXPECT_EQ(filter->database().settingsTableGet(SettingsKey::filterCategories), "a,b");
    EXPECT_FALSE(boolReply([&](auto reply) { filter->isEnabledWithOption("filterCategories", reply); }));
    EXPECT_FALSE(filter->filterState().snapshot()->filterCategories);

    // A switch changes the store, the status report and the running filter at once.
    EXPECT_TRUE(boolReply([&](auto reply) { filter->setWithOption("filterCategories", true, reply); }));
    EXPECT_TRUE(filter->filterState().snapshot()->filterCategories);
    EXPECT_TRUE(boolReply([&](auto reply) { filter->setWithOption("filterMalware", false, reply); }));
    // A switch is stored as the text "0" when turned off.
    EXPECT_EQ(filter->database().settingsTableGet(SettingsKey::filterMalware), "0");
    EXPECT_FALSE(boolReply([&](auto reply) { filter->isEnabledWithOption("filterMalware", reply); }));
    std::optional<std::string> report;
    filter->getStatus([&](std::optional<std::string> text) { report = std::move(text); });
    const auto status = FilterStatusFunction::decode(report);
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->filterMalware);
    // The report's parental flag follows the categories switch turned on above.
    EXPECT_TRUE(status->filterParental);
    EXPECT_FALSE(filter->filterState().snapshot()->filterMalware);
    EXPECT_EQ(filter->filterState().snapshot()->blockingMalware, Set { "phishing" }) << "the lists stay as they were";
}

TEST_F(NetworkFilterTest, ANewFilterObjectLoadsWhatWasStored)
{
    {
        // The inner scope releases this object before the restart; its settings are written
        // straight to the store.
        auto filter = makeFilter();
        filter->database().settingsTableSet(SettingsKey::blockingMalware, "malware,phishing");
        filter->database().settingsTableSet(SettingsKey::blockingCategories, "");
        filter->database().settingsTableSet(SettingsKey::filterMalware, "0");
        // The store holds "+7" for this switch, which the restarted object reads as on.
        filter->database().settingsTableSet(SettingsKey::filterCategories, "+7");
    }
    auto restarted = makeFilter();
    const auto state = restarted->filterState().snapshot();
    EXPECT_EQ(state->blockingMalware, (Set { "malware", "phishing" }));
    // The stored empty text loads as a set holding one empty name, not as an empty set.
    EXPECT_EQ(state->blockingCategories, Set { "" }) << "a stored empty text loads as one empty name";
    EXPECT_FALSE(state->filterMalware);
    EXPECT_TRUE(state->filterCategories);
    // The restarted object listens in the runtime folder set for the process.
    EXPECT_TRUE(restarted->ipcConnection()->isListening());
}
