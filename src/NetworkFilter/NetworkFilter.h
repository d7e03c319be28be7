#pragma once
// The daemon's filter object, one per process: owns the store, the in-memory filter state, the IPC
// endpoint and the prompt rate limiter, and serves the application's ProviderCommunication calls.
// Lists sent by the application replace the in-memory block lists at once and are stored; switches
// are only stored (the running filter keeps the values it loaded at creation, the status report
// shows the stored ones).
//
// Created through create() and owned as a shared_ptr: the endpoint and the connections hold it
// weakly. The fields are set during creation and never replaced afterwards. Threads: IPC calls run
// on the connections' queues, flows on their own threads; the filter state has its own lock, the
// store serialises its statements, the rest is immutable or atomic.

#include "NetworkFilter/AlertsManager.h"
#include "NetworkFilter/Database.h"
#include "NetworkFilter/FilterState.h"
#include "NetworkFilter/IPCConnection.h"
#include "NetworkFilter/ProviderCommunication.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvora {

class NetworkFilter : public ProviderCommunication, public std::enable_shared_from_this<NetworkFilter> {
public:
    // Opens the store in the daemon's shared container, starts listening and loads the filter state
    // from the stored settings. Stops the process ("Database is missing") when the store does not open.
    static std::shared_ptr<NetworkFilter> create();
    // The same on a given store and clock (tools and tests).
    static std::shared_ptr<NetworkFilter> create(std::unique_ptr<Database> database, AlertsManager::Clock clock);

    ~NetworkFilter() override;
    NetworkFilter(const NetworkFilter&) = delete;
    NetworkFilter& operator=(const NetworkFilter&) = delete;

    bool filterIsActive() const { return m_filterIsActive; }
    Database& database() { return *m_database; }
    const std::shared_ptr<IPCConnection>& ipcConnection() const { return m_ipcConnection; }
    const std::shared_ptr<AlertsManager>& alertsManager() const { return m_alertsManager; }
    FilterState& filterState() { return m_filterState; }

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
    NetworkFilter(std::unique_ptr<Database> database, AlertsManager::Clock clock);
    void start();
    void loadFilterState();

    std::atomic<bool> m_filterIsActive { true };
    std::unique_ptr<Database> m_database;
    std::shared_ptr<IPCConnection> m_ipcConnection;
    std::shared_ptr<AlertsManager> m_alertsManager;
    FilterState m_filterState;
};

} // namespace halvora
