#pragma once
// The main screen's end of the IPC link to the filter daemon: owns the screen's IPCClient, is the
// AppCommunication object it exports, and runs the status chain each time the screen loads:
// register, read the status once, then, one request at a time and each from the previous reply,
// the malware list and the parental list where the stored ones differ (in order), then the malware
// switch and the parental switch where they are off. A blocked flow becomes a desktop notification
// naming the host, answered true.
//
// The connection keeps what it exports, so the screen closes its link when it goes (close()): that
// ends the connection, which lets go of the link, and the daemon sees the connection end (it admits
// only a few connections per user). Chain steps and prompts run on the connection's queue and
// hold the link weakly: once it is gone or closed the chain stops at its next step. Fields are set
// before start() and read-only after, but for m_closed (atomic); any thread.

#include "NetworkFilter/App/IPCClient.h"
#include "NetworkFilter/Shared/AppCommunication.h"
#include "NetworkFilter/Shared/FilterStatus.h"
#include "NetworkFilter/Shared/SettingsKey.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvora::app {

class MainScreenLink final : public AppCommunication, public std::enable_shared_from_this<MainScreenLink> {
public:
    // The requests the chain sends after registering. Standard: straight to the IPC client.
    struct Requests {
        std::function<void(std::function<void(std::optional<std::string>)>)> getStatus;
        std::function<void(SettingsKey, const std::vector<std::string>&, std::function<void(bool)>)> updateList;
        std::function<void(SettingsKey, bool, std::function<void(bool)>)> update;
    };

    struct Options {
        // Texts of the blocked-flow notification: its title and subtitle.
        std::string notificationTitle;
        std::string notificationSubtitle;
        // Called on the connection's queue when the daemon refused or could not be reached.
        std::function<void()> registrationFailed;
        // Wraps the standard requests (tests watch what is sent); absent: none.
        std::function<Requests(Requests)> wrapRequests;
    };

    static std::shared_ptr<MainScreenLink> create(Options options);

    // Registers over the link and runs the status chain from the reply.
    void start();
    // Ends the connection; nothing more is sent and no reply is acted on.
    void close();

    IPCClient& ipcClient() { return m_ipcClient; }

    // AppCommunication: a notification naming the flow's host; the reply is always true.
    void promptUser(const FlowDictionary& aboutFlow, std::function<void(bool)> responseHandler) override;

private:
    struct Passkey { };

public:
    MainScreenLink(Passkey, Options options);

private:
    void registerCompletion(bool registered);
    void statusCompletion(const std::optional<std::string>& text);
    void syncBlockLists(const FilterStatus& status);
    void malwareListCompletion(const FilterStatus& status, bool stored);
    // Sends the parental list where it differs, then the switches.
    void syncParentalList(const FilterStatus& status);
    void enableFilterOptions(const FilterStatus& status);
    void malwareOptionCompletion(const FilterStatus& status);

    // Runs the step on the link if it still exists.
    template <class Step> auto weakly(Step step);

    const Options m_options;
    IPCClient m_ipcClient;
    Requests m_requests;
    std::atomic<bool> m_closed { false };
};

} // namespace halvora::app
