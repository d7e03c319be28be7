#pragma once
// The daemon's provider on a real store in a temp dir, played through the in-process flow driver,
// with the classification service's stand-in where a lookup is needed, and helpers to make flows.
// The filter's listener runs on a runtime folder of the test's own. Owned by one test thread; the
// driver may be played from several threads at once.

#include "Extension/FilterDataProvider.h"
#include "NetworkFilter/ClassifierStandIn.h"
#include "NetworkFilter/Shared/CategoryList.h"
#include "Platform/ContentFilter/InProcessFlowDriver.h"
#include "Support/CapturingLogSink.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace halvora::test {

// A flow the source knows only by its remote host name, with no bytes worth reading.
inline platform::FilterFlow flowTo(const std::string& remoteHostname)
{
    platform::FilterFlow flow;
    flow.remoteHostname = remoteHostname;
    return flow;
}

inline platform::FilterFlow flowWithUrl(const std::string& url)
{
    platform::FilterFlow flow;
    flow.url = url;
    return flow;
}

inline std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return { text.begin(), text.end() };
}

// The first bytes of a plain-text HTTP request to the host.
inline std::vector<std::uint8_t> httpRequestTo(std::string_view host)
{
    return bytesOf("GET / HTTP/1.1\r\nHost: " + std::string(host) + "\r\nAccept: */*\r\n\r\n");
}

// A service answer with the given content categories and no threats.
inline nlohmann::json categorised(const std::vector<std::string>& categories)
{
    return { { "body", { { "status_code", 0 }, { "categories", categories } } } };
}

inline constexpr const char* kTestClientIdentifier = "3f2a9c1e-7b4d-4e8a-9c21-5d6f7a8b9c0d";

// The settings stored before the filter object is made (switches reach flows only from there).
struct ProviderSettings {
    bool filterMalware = true;
    bool filterCategories = true;
    // Absent: no row (an empty list is stored as the empty text, which loads as one empty name).
    std::optional<std::vector<std::string>> blockingMalware = std::vector<std::string> { "malware", "phishing" };
    std::optional<std::vector<std::string>> blockingCategories = std::vector<std::string> { "adult", "gambling" };
};

struct ProviderStartOptions {
    ProviderSettings settings;
    std::chrono::milliseconds classificationWait = NetworkFilter::defaultClassificationWait;
    std::string clientIdentifier = kTestClientIdentifier;
    AlertsManager::Clock clock = AlertsManager::systemNow;
};

class ProviderFixture : public ::testing::Test {
protected:
    static constexpr const char* clientIdentifier = kTestClientIdentifier;
    using Settings = ProviderSettings;
    using StartOptions = ProviderStartOptions;

    ~ProviderFixture() override
    {
        // The filter object can outlive the provider for a moment: a link connection ending on its
        // own thread lets go of it last. Wait until the classifier's session is gone, so that its
        // worker thread ends while the test runs and not after OpenSSL's exit handler has run (its
        // per-thread state would then show as leaked).
        m_driver.reset();
        m_provider.reset();
        m_filter.reset();
        std::weak_ptr<platform::UrlSession> session = m_session;
        m_session.reset();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!session.expired() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Stores the settings, starts the stand-in with the table ("*": news for every other key) and
    // makes and starts the provider on them.
    void start(nlohmann::json table, StartOptions options = {})
    {
        if (!table.contains("*")) {
            table["*"] = categorised({ "news" });
        }
        m_service = std::make_unique<ClassifierStandIn>(table);
        m_session = m_service->makeSession();
        storeSettings(options.settings);
        createProvider(options);
        std::optional<std::string> error = "not called";
        m_provider->startFilter([&](std::optional<std::string> result) { error = std::move(result); });
        ASSERT_EQ(error, std::nullopt);
    }

    void storeSettings(const Settings& settings)
    {
        Database database(m_dir / "state");
        database.settingsTableSet(SettingsKey::filterMalware, settings.filterMalware ? "1" : "0");
        database.settingsTableSet(SettingsKey::filterCategories, settings.filterCategories ? "1" : "0");
        if (settings.blockingMalware) {
            database.settingsTableSet(SettingsKey::blockingMalware, CategoryList::join(*settings.blockingMalware));
        }
        if (settings.blockingCategories) {
            database.settingsTableSet(
                SettingsKey::blockingCategories, CategoryList::join(*settings.blockingCategories));
        }
    }

    // A new provider and filter object on the store (what a restart of the daemon makes).
    void createProvider(const StartOptions& options)
    {
        m_driver.reset();
        m_provider.reset();
        NetworkFilter::Options filterOptions;
        filterOptions.database = std::make_unique<Database>(m_dir / "state");
        filterOptions.clock = options.clock;
        filterOptions.classifier = std::make_unique<ClassifierApi>(m_service->endpoint(), m_session);
        filterOptions.classificationWait = options.classificationWait;
        m_filter = NetworkFilter::create(std::move(filterOptions));
        m_provider = std::make_unique<FilterDataProvider>(m_filter, options.clientIdentifier);
        m_driver = std::make_unique<platform::InProcessFlowDriver>(*m_provider);
    }

    platform::DataVerdict play(const platform::FilterFlow& flow, std::span<const std::uint8_t> bytes = {})
    {
        return m_driver->play(flow, bytes);
    }

    // The lookup keys the service was asked about, in order.
    std::vector<std::string> lookups() const
    {
        std::vector<std::string> keys;
        for (const auto& request : m_service->requests()) {
            for (const auto& value : request.value("url", nlohmann::json::array())) {
                keys.push_back(value.get<std::string>());
            }
        }
        return keys;
    }

    // Waits until the key has a cached row (an answer delivered after its flow stopped waiting).
    bool waitUntilCached(const std::string& key, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_filter->database().hostsTableFetch(key).empty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    TempDir m_dir;
    // For the rest of the process: the filter object's threads may end after the fixture.
    ProcessEnv m_runtime { "RUNTIME_DIRECTORY", (m_dir / "run").string() };
    ScopedLogCapture m_log;
    std::unique_ptr<ClassifierStandIn> m_service;
    std::shared_ptr<platform::UrlSession> m_session;
    std::shared_ptr<NetworkFilter> m_filter;
    std::unique_ptr<FilterDataProvider> m_provider;
    std::unique_ptr<platform::InProcessFlowDriver> m_driver; // last: released before the provider
};

} // namespace halvora::test
