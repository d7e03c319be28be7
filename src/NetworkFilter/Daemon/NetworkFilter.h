#pragma once
// The daemon's filter object, one per process: owns the store, the in-memory filter state, the IPC
// endpoint, the prompt rate limiter and the classification client; judges each outbound flow from
// its first bytes; serves the application's ProviderCommunication calls. Lists and switches sent by
// the application replace the in-memory ones at once and are stored.
//
// Created through create() and owned as a shared_ptr: the endpoint and the connections hold it
// weakly. The fields are set during creation and never replaced afterwards. Threads: IPC calls run
// on the connections' queues, flows on the flow source's threads (several at once, each blocking
// for at most the classification wait); the filter state has its own lock, the store serialises
// its statements, filterIsActive is atomic, the rest is immutable after creation.

#include "NetworkFilter/Daemon/AlertsManager.h"
#include "NetworkFilter/Daemon/BlockingDecision.h"
#include "NetworkFilter/Daemon/ClassifierApi.h"
#include "NetworkFilter/Daemon/Database.h"
#include "NetworkFilter/Daemon/FilterState.h"
#include "NetworkFilter/Daemon/HostnameExtraction.h"
#include "NetworkFilter/Daemon/IPCConnection.h"
#include "NetworkFilter/Shared/ProviderCommunication.h"
#include "Platform/ContentFilter/FilterFlow.h"
#include "Platform/ContentFilter/FilterSettings.h"
#include "Platform/ContentFilter/FilterVerdicts.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class NetworkFilter : public ProviderCommunication, public std::enable_shared_from_this<NetworkFilter> {
public:
    // How long a flow waits for a classification answer before it is allowed.
    static constexpr std::chrono::milliseconds defaultClassificationWait { std::chrono::seconds(10) };

    struct Options {
        // The store; must be open (else the process stops with "Database is missing").
        std::unique_ptr<Database> database;
        AlertsManager::Clock clock = AlertsManager::systemNow;
        // Absent: a client of the endpoint named in the daemon's bundle, on the shared session.
        std::unique_ptr<ClassifierApi> classifier;
        std::chrono::milliseconds classificationWait = defaultClassificationWait;
    };

    // The daemon's filter object: opens the store in the daemon's shared container, starts
    // listening, loads the filter state from the stored settings and makes the classification
    // client from the bundle's settings. Stops the process ("Database is missing") when the store
    // does not open.
    static std::shared_ptr<NetworkFilter> create();
    // The same on the given parts (tools and tests).
    static std::shared_ptr<NetworkFilter> create(Options options);
    static std::shared_ptr<NetworkFilter> create(std::unique_ptr<Database> database, AlertsManager::Clock clock);

    ~NetworkFilter() override;
    NetworkFilter(const NetworkFilter&) = delete;
    NetworkFilter& operator=(const NetworkFilter&) = delete;

    bool filterIsActive() const { return m_filterIsActive.load(std::memory_order_acquire); }
    Database& database() { return *m_database; }
    const std::shared_ptr<IPCConnection>& ipcConnection() const { return m_ipcConnection; }
    const std::shared_ptr<AlertsManager>& alertsManager() const { return m_alertsManager; }
    FilterState& filterState() { return m_filterState; }
    ClassifierApi& classifier() { return *m_classifier; }

    // Takes the classification service's client identifier. A key in UUID form becomes the
    // identifier and turns the filter on; any other key leaves the identifier as it was and turns
    // the filter off (every flow is then allowed unexamined). Called when the filter starts,
    // before any flow.
    void setApiLicense(std::string_view key);

    // One rule: show the provider the outbound data of every flow, any protocol, any address;
    // allow whatever no rule matches.
    static platform::FilterSettings getFilterSettings();

    // The verdict on one new outbound flow from its first bytes (the offset is not used), final for
    // the flow. Local, reverse-lookup, single-label and allow-listed names pass without a lookup;
    // any other name is classified, waiting at most the classification wait, and a blocked one is
    // dropped and announced to the application. Any flow thread, several at once.
    platform::DataVerdict handleOutboundData(
        const platform::FilterFlow& flow, std::size_t readBytesStartOffset, std::span<const std::uint8_t> readBytes);

    // The same verdict when it needs no classification query: an inactive filter, a local,
    // allow-listed or already classified name, switches off or nothing to block; absent when the
    // service must be asked (then handleOutboundData decides). Waits for nothing but a store
    // lookup, so the flow source can decide most flows where it reads them. Any thread.
    std::optional<platform::DataVerdict> immediateVerdict(
        const platform::FilterFlow& flow, std::span<const std::uint8_t> readBytes);

    static HostnameExtraction::Result extractHostnameAndUrl(
        const platform::FilterFlow& flow, std::span<const std::uint8_t> data);

    // Whether the lookup key is to be blocked, and why; see BlockingDecision.
    void shouldBlock(std::string_view key, BlockingDecision::CompletionHandler completionHandler) const;

    // ProviderCommunication: each runs to its end on the calling thread and replies once.
    void registerApp(BoolReply reply) override;
    void isAlive(BoolReply reply) override;
    void setListWithType(const std::string& type, const std::vector<std::string>& list, BoolReply reply) override;
    void getListWithType(const std::string& type, ListReply reply) override;
    void setWithOption(const std::string& option, bool enabled, BoolReply reply) override;
    void isEnabledWithOption(const std::string& option, BoolReply reply) override;
    void getStatus(TextReply reply) override;

    // Tells the connected application about a dropped flow, at most once a minute per URL (else
    // host). Called on the flow's thread after the drop; waits for nothing.
    void handlePromptBlocked(const std::string& hostname, const std::optional<std::string>& url, bool parental,
        const std::vector<std::string>& categories);

private:
    explicit NetworkFilter(Options options);
    void start();
    void loadFilterState();

    std::atomic<bool> m_filterIsActive { true };
    std::shared_ptr<Database> m_database; // shared with answers still on their way, which hold it weakly
    std::shared_ptr<IPCConnection> m_ipcConnection;
    std::shared_ptr<AlertsManager> m_alertsManager;
    FilterState m_filterState;
    std::unique_ptr<ClassifierApi> m_classifier;
    std::unique_ptr<BlockingDecision> m_blockingDecision; // after what it refers to, so released first
    const std::chrono::milliseconds m_classificationWait;
};

} // namespace halvora
