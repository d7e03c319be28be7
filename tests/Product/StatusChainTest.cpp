// The main screen's status chain against the real daemon program over its real socket: each case
// starts the daemon on a store in a known state, runs the chain of a new main screen link, and
// checks what was sent, in which order, and what the daemon holds afterwards.

#include "Application/MainScreen/CategoriesGroup.h"
#include "Application/MainScreen/MainScreenLink.h"
#include "Product/DaemonProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace halvora;
using namespace halvora::app;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string>& malware()
{
    return CategoriesGroup::malwareCategories();
}
const std::vector<std::string>& parental()
{
    return CategoriesGroup::parentalCategories();
}

// What the daemon's store holds before a case; absent entries are never written.
struct StoreState {
    std::optional<bool> filterMalware;
    std::optional<bool> filterCategories;
    std::optional<std::vector<std::string>> malwareList;
    std::optional<std::vector<std::string>> parentalList;
};

struct Case {
    const char* name;
    StoreState before;
    bool failMalwareListWrite = false;
    std::vector<std::string> sent; // the requests after register, in order, with their replies
    FilterStatus after;
};

// Records each request the chain sends, then passes it on to the daemon; its reply is recorded
// before the chain sees it. A hook may run around the malware-list request.
class RequestLog {
public:
    MainScreenLink::Requests wrap(MainScreenLink::Requests real)
    {
        MainScreenLink::Requests wrapped;
        wrapped.getStatus = [this, real](auto done) {
            add("status");
            real.getStatus([this, done](std::optional<std::string> text) {
                add(text ? "  -> report" : "  -> none");
                done(std::move(text));
            });
        };
        wrapped.updateList = [this, real](SettingsKey key, const std::vector<std::string>& list, auto done) {
            const bool malwareList = key == SettingsKey::blockingMalware;
            add(std::string("list ") + (malwareList ? "malware" : "parental")
                + (list == (malwareList ? malware() : parental()) ? "" : " (unexpected names)"));
            if (malwareList && beforeMalwareList) {
                beforeMalwareList();
            }
            real.updateList(key, list, [this, done, malwareList](bool stored) {
                if (malwareList && afterMalwareList) {
                    afterMalwareList();
                }
                add(stored ? "  -> true" : "  -> false");
                done(stored);
            });
        };
        wrapped.update = [this, real](SettingsKey key, bool enabled, auto done) {
            add(std::string("switch ") + (key == SettingsKey::filterMalware ? "filterMalware" : "filterCategories")
                + (enabled ? " on" : " off"));
            real.update(key, enabled, [this, done](bool stored) {
                add(stored ? "  -> true" : "  -> false");
                done(stored);
            });
        };
        return wrapped;
    }

    void add(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    std::function<void()> beforeMalwareList;
    std::function<void()> afterMalwareList;

private:
    mutable std::mutex m_mutex; // guards m_lines; requests and replies come from the link's queue
    std::vector<std::string> m_lines;
};

class StatusChainTest : public ::testing::Test {
protected:
    // Writes the case's store through the daemon's own link, as an earlier application would have.
    void prime(const StoreState& state)
    {
        IPCClient client;
        class Silent final : public AppCommunication {
            void promptUser(const FlowDictionary&, std::function<void(bool)> reply) override { reply(true); }
        };
        const auto delegate = std::make_shared<Silent>();
        ASSERT_EQ(await<bool>([&](auto done) { client.registerWithDelegate(delegate, std::move(done)); }), true);
        const auto set = [&](SettingsKey key, bool on) {
            ASSERT_EQ(await<bool>([&](auto done) { client.update(key, on, std::move(done)); }), true);
        };
        const auto list = [&](SettingsKey key, const std::vector<std::string>& names) {
            ASSERT_EQ(await<bool>([&](auto done) { client.updateList(key, names, std::move(done)); }), true);
        };
        if (state.filterMalware) {
            set(SettingsKey::filterMalware, *state.filterMalware);
        }
        if (state.filterCategories) {
            set(SettingsKey::filterCategories, *state.filterCategories);
        }
        if (state.malwareList) {
            list(SettingsKey::blockingMalware, *state.malwareList);
        }
        if (state.parentalList) {
            list(SettingsKey::blockingCategories, *state.parentalList);
        }
        client.stop();
    }

    TempDir m_dir;
    // Where the links look (and the daemon listens), for the rest of the process: the links' queues
    // outlive the test.
    ProcessEnv m_runtime { "RUNTIME_DIRECTORY", (m_dir / "run").string() };
};

} // namespace

TEST_F(StatusChainTest, SendsWhatDiffersInOrderEachRequestAfterThePreviousReply)
{
    auto reversed = malware();
    std::reverse(reversed.begin(), reversed.end());
    const Case cases[] {
        { "new store: both lists, then the parental switch", {}, false,
            { "status", "  -> report", "list malware", "  -> true", "list parental", "  -> true",
                "switch filterCategories on", "  -> true" },
            { true, true, malware(), parental() } },
        { "everything in line: only the status", { true, true, malware(), parental() }, false,
            { "status", "  -> report" }, { true, true, malware(), parental() } },
        { "same names in another order: the whole list again", { true, true, reversed, parental() }, false,
            { "status", "  -> report", "list malware", "  -> true" }, { true, true, malware(), parental() } },
        { "both switches off: malware switch, then the parental one", { false, false, malware(), parental() }, false,
            { "status", "  -> report", "switch filterMalware on", "  -> true", "switch filterCategories on",
                "  -> true" },
            { true, true, malware(), parental() } },
        { "malware list answered false: no parental list this time, the switches still",
            { true, false, std::nullopt, std::nullopt }, true,
            { "status", "  -> report", "list malware", "  -> false", "switch filterCategories on", "  -> true" },
            { true, true, {}, {} } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store and configuration each time; the runtime folder stays where the links look.
        std::filesystem::remove_all(m_dir / "state");
        std::filesystem::remove_all(m_dir / "config");
        DaemonProgram daemon(m_dir.path());
        ASSERT_TRUE(daemon.start()) << daemon.log();
        prime(c.before);

        RequestLog log;
        if (c.failMalwareListWrite) {
            // A folder where the store's journal goes: the daemon's write fails at once.
            const auto journal = daemon.storeFolder() / "cvdatabase.sqlite3-journal";
            log.beforeMalwareList = [journal] { std::filesystem::create_directory(journal); };
            log.afterMalwareList = [journal] { std::filesystem::remove(journal); };
        }
        bool registrationFailed = false;
        MainScreenLink::Options options;
        options.registrationFailed = [&] { registrationFailed = true; };
        options.wrapRequests = [&](MainScreenLink::Requests real) { return log.wrap(std::move(real)); };
        auto link = MainScreenLink::create(std::move(options));
        link->start();

        ASSERT_TRUE(eventually([&] { return log.lines().size() >= c.sent.size(); }))
            << testing::PrintToString(log.lines());
        std::this_thread::sleep_for(150ms); // room for a request too many
        EXPECT_EQ(log.lines(), c.sent);
        EXPECT_FALSE(registrationFailed);
        EXPECT_TRUE(daemon.said("App has registered"));

        const auto status = daemonStatus();
        ASSERT_TRUE(status.has_value()) << daemon.log();
        EXPECT_EQ(*status, c.after) << status->description();
    }
}

TEST_F(StatusChainTest, RegistrationRefusedSendsNothingAndSaysSo)
{
    // No daemon listens: the link refuses the registration.
    RequestLog log;
    std::atomic<bool> registrationFailed = false;
    MainScreenLink::Options options;
    options.registrationFailed = [&] { registrationFailed = true; };
    options.wrapRequests = [&](MainScreenLink::Requests real) { return log.wrap(std::move(real)); };
    auto link = MainScreenLink::create(std::move(options));
    link->start();
    ASSERT_TRUE(eventually([&] { return registrationFailed.load(); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StatusChainTest, AReportThatDoesNotDecodeEndsTheChainSilently)
{
    DaemonProgram daemon(m_dir.path());
    ASSERT_TRUE(daemon.start()) << daemon.log();
    RequestLog log;
    MainScreenLink::Options options;
    options.wrapRequests = [&](MainScreenLink::Requests real) {
        auto wrapped = log.wrap(std::move(real));
        wrapped.getStatus = [&log](auto done) {
            log.add("status");
            done(std::optional<std::string>("{\"filterMalware\": \"yes\"}"));
        };
        return wrapped;
    };
    auto link = MainScreenLink::create(std::move(options));
    link->start();
    ASSERT_TRUE(eventually([&] { return !log.lines().empty(); }));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(log.lines(), std::vector<std::string> { "status" });
}

TEST(CategoriesGroupTest, HoldsBothFamiliesInTheirOrder)
{
    EXPECT_EQ(malware(), (std::vector<std::string> { "malware", "phishing", "fraud", "miners", "pua" }));
    ASSERT_EQ(parental().size(), 14u);
    EXPECT_EQ(parental().front(), "drugs");
    EXPECT_EQ(parental()[7], "filesharing");
    EXPECT_EQ(parental().back(), "weapons");
}
