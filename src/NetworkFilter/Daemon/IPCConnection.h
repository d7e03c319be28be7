#pragma once
// The daemon's end of the IPC link: the listener on the service named in the daemon's bundle, and
// the newest accepted application connection, through which block prompts go. Every accepted
// connection exports the delegate (the filter object). The invalidation or interruption of the
// current connection, and a prompt that cannot be delivered through it, clear it; it comes back
// when the application connects again. An older connection ending leaves the newer one current:
// the application closes a replaced main screen's link, and the newest screen keeps its prompts.
//
// Who may connect: root, the daemon's own user and the members of the group named by the daemon
// bundle's "HalvoraIPCGroup" entry (default "halvora-id"); the socket file carries that group.
// When the bundle names a polkit action ("HalvoraIPCAuthorizationAction"), any other peer whose
// process polkit authorizes for it may connect too (the user at the desk).
//
// State: m_mutex guards the three fields. The listener's thread accepts connections; connection
// queues clear the current one; the alert queue and flow threads read it; start and stop run where
// the filter object is made and released. Owned as a shared_ptr (handlers hold it weakly).

#include "NetworkFilter/Shared/FlowDictionary.h"
#include "NetworkFilter/Shared/ProviderCommunication.h"
#include "Platform/Xpc/XpcConnection.h"
#include "Platform/Xpc/XpcListener.h"
#include "Platform/Xpc/XpcListenerDelegate.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace halvora {

class IPCConnection : public platform::XpcListenerDelegate, public std::enable_shared_from_this<IPCConnection> {
public:
    static constexpr std::string_view peerGroupKey = "HalvoraIPCGroup";
    static constexpr std::string_view defaultPeerGroup = "halvora-id";
    static constexpr std::string_view peerActionKey = "HalvoraIPCAuthorizationAction";

    IPCConnection() = default;
    ~IPCConnection() override;
    IPCConnection(const IPCConnection&) = delete;
    IPCConnection& operator=(const IPCConnection&) = delete;

    std::shared_ptr<platform::XpcConnection> currentConnection() const;
    std::weak_ptr<ProviderCommunication> delegate() const;
    void setDelegate(std::weak_ptr<ProviderCommunication> delegate);
    bool isListening() const;

    // Listens on the service named in the daemon's own bundle (stops the process when the name is
    // missing). A socket that cannot be set up is logged and no listener is kept: isListening()
    // then answers false, and the daemon's entry ends the process so that it is restarted.
    void startListener();
    // Invalidates the current connection and the listener; clears the delegate.
    void stopListener();

    // Sends the prompt through the current connection and returns true; the response goes to
    // responseHandler (true as well when the prompt cannot be delivered). Without a current
    // connection: logs, returns false and never calls responseHandler.
    bool promptUser(const FlowDictionary& aboutFlow, std::function<void(bool)> responseHandler);

    // listener(_:shouldAcceptNewConnection:): exports the delegate, makes the connection current
    // (the previous one stays open) and resumes it.
    bool shouldAcceptNewConnection(const std::shared_ptr<platform::XpcConnection>& connection) override;

private:
    // Forgets the current connection when it is the one that ended. An earlier application's
    // connection may end after a newer one became current (a replaced main screen closes its link),
    // and must not take the newer one's prompts with it.
    void clearCurrentConnection(const std::weak_ptr<platform::XpcConnection>& ended);

    mutable std::mutex m_mutex; // guards the three fields below
    std::unique_ptr<platform::XpcListener> m_listener;
    std::shared_ptr<platform::XpcConnection> m_currentConnection;
    std::weak_ptr<ProviderCommunication> m_delegate;
};

} // namespace halvora
