// The daemon's entry in this process, on the test bundle's settings and an in-process flow source:
// what it makes in which order, what it hands the source, the configuration check and the
// own-socket hook, and the order in which it takes things down.

#include "Extension/ExtensionEntry.h"
#include "Extension/ProviderFixture.h"
#include "NetworkFilter/Daemon/GeneralExtensionInfo.h"
#include "NetworkFilter/Shared/IPCSocketPath.h"

#include <atomic>

using namespace halvora;
using namespace halvora::test;
using platform::DataVerdict;

namespace {

// The in-process driver as the entry's source; it tells the test when it goes.
class ObservedDriver final : public platform::FlowSource {
public:
    ObservedDriver(platform::FilterProvider& provider, std::atomic<bool>& released)
        : m_driver(provider)
        , m_released(released)
    {
    }
    ~ObservedDriver() override { m_released = true; }
    platform::Result<void, std::string> applySettings(const platform::FilterSettings& settings) override
    {
        return m_driver.applySettings(settings);
    }
    platform::InProcessFlowDriver& driver() { return m_driver; }

private:
    platform::InProcessFlowDriver m_driver;
    std::atomic<bool>& m_released;
};

class ExtensionEntryTest : public ::testing::Test {
protected:
    ExtensionEntry::Options options()
    {
        ExtensionEntry::Options options;
        options.makeFlowSource = [this](platform::FilterProvider& provider) {
            EXPECT_TRUE(std::filesystem::exists(m_dir / "state/CVDatabase/cvdatabase.sqlite3")) << "store first";
            auto source = std::make_unique<ObservedDriver>(provider, m_sourceReleased);
            m_source = source.get();
            return source;
        };
        return options;
    }

    TempDir m_dir;
    // For the rest of the process: the entry's queues, which read them, outlive the test.
    ProcessEnv m_state { "STATE_DIRECTORY", (m_dir / "state").string() };
    ProcessEnv m_runtime { "RUNTIME_DIRECTORY", (m_dir / "run").string() };
    ScopedLogCapture m_log;
    ObservedDriver* m_source = nullptr;
    std::atomic<bool> m_sourceReleased { false };
};

} // namespace

TEST_F(ExtensionEntryTest, MakesTheFilterThenTheSourceAndStartsOnTheBundlesSettings)
{
    std::atomic<int> preparedSockets { 0 };
    auto entryOptions = options();
    entryOptions.prepareOwnSocket = [&](int) {
        ++preparedSockets;
        return true;
    };
    // Settings stored before the start, so that an unknown name is looked up.
    {
        Database database(m_dir / "state" / Database::folderName);
        database.settingsTableSet(SettingsKey::filterCategories, "1");
        database.settingsTableSet(SettingsKey::blockingCategories, "adult");
    }
    ExtensionEntry entry(std::move(entryOptions));
    entry.start();
    ASSERT_NE(entry.provider(), nullptr);
    ASSERT_NE(m_source, nullptr);
    EXPECT_EQ(entry.flowSource(), m_source);

    NetworkFilter& filter = entry.provider()->networkFilter();
    EXPECT_TRUE(filter.filterIsActive());
    EXPECT_EQ(filter.classifier().clientIdentifier(), HALVORA_EXTENSION_TEST_CLIENT_ID);
    EXPECT_TRUE(filter.ipcConnection()->isListening());
    EXPECT_TRUE(
        m_log->contains("Listening on " + IPCSocketPath::forService(GeneralExtensionInfo::machServiceName()).string()));
    EXPECT_TRUE(m_log->contains("CVLog> start() ### Filter started"));
    ASSERT_TRUE(m_source->driver().appliedSettings().has_value());
    EXPECT_EQ(*m_source->driver().appliedSettings(), NetworkFilter::getFilterSettings());

    // The start prepares the classification session, on a socket the hook saw first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (preparedSockets.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(m_log->waitFor("Classification query failed (connect)")) << "nothing answers on the endpoint";
    const int atStart = preparedSockets.load();
    EXPECT_GE(atStart, 1);

    // Flows from the source reach the filter; a lookup goes out on a socket the hook saw first
    // (nothing answers on the bundle's endpoint, so the flow is allowed).
    EXPECT_EQ(m_source->driver().play(flowTo("www.debian.org"), {}), DataVerdict::Allow);
    EXPECT_EQ(preparedSockets.load(), atStart);
    EXPECT_EQ(m_source->driver().play(flowTo("unknown.example.com"), {}), DataVerdict::Allow);
    EXPECT_GT(preparedSockets.load(), atStart);

    entry.stop();
    EXPECT_TRUE(m_sourceReleased);
    EXPECT_EQ(entry.provider(), nullptr);
    EXPECT_TRUE(m_log->contains("Network filter stopped"));
    entry.stop(); // again: nothing left to do
}

TEST_F(ExtensionEntryTest, ADisabledConfigurationInstallsNoRuleButServesTheLink)
{
    auto entryOptions = options();
    entryOptions.readConfiguration = [] { return ExtensionEntry::ConfigurationReading {}; };
    ExtensionEntry entry(std::move(entryOptions));
    entry.start();
    EXPECT_EQ(m_source, nullptr) << "no source is made";
    ASSERT_NE(entry.provider(), nullptr);
    EXPECT_TRUE(entry.provider()->networkFilter().ipcConnection()->isListening());
    EXPECT_TRUE(m_log->contains("Filter configuration is not enabled: no filter rule is installed"));
    EXPECT_FALSE(m_log->contains("Filter started"));
}
