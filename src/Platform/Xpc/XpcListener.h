#pragma once
// Listens for connections on a Unix-domain stream socket named after a service. The socket file
// is owned by the listener's user and the policy's group, mode 0660 (0600 without the group), so
// only they can connect; each peer is then checked once more against the policy from the
// credentials the kernel recorded (SO_PEERCRED), and refused with a log line when it does not
// pass. A policy with an authority opens the mode to everyone and asks the authority about each
// peer that the user and group checks refuse, on a queue of its own, so that a slow authority
// never holds up the accept loop. Accepted connections go to the delegate (held weakly) and live
// on after the listener ends.
//
// Threads: the accept loop runs on the listener's own thread, which also calls the delegate, as
// does the authority queue for the peers it admits; the state lives in a shared core, so the
// listener may be released from the delegate's call. Public operations are for the owner's thread.

#include "Platform/Xpc/XpcConnection.h"
#include "Platform/Xpc/XpcListenerDelegate.h"
#include "Platform/Xpc/XpcPeerPolicy.h"

#include <filesystem>
#include <memory>
#include <string>

namespace halvora::platform {

class XpcListener {
public:
    // At most this many connections of peers other than root and the listener's own user are open
    // or waiting for the authority at once, and at most kMaxConnectionsPerUser of one user; more
    // are refused. Root and the listener's own user are never refused for the number.
    static constexpr int kMaxConnections = 64;
    static constexpr int kMaxConnectionsPerUser = 8;
    // At most this many peers wait for the authority's answer at once; more are refused.
    static constexpr int kMaxPendingChecks = 16;

    XpcListener(std::string serviceName, std::filesystem::path socketPath, XpcPeerPolicy policy,
        XpcConnection::Limits limits = {});
    ~XpcListener(); // invalidates
    XpcListener(const XpcListener&) = delete;
    XpcListener& operator=(const XpcListener&) = delete;

    const std::string& serviceName() const;
    const std::filesystem::path& socketPath() const;

    void setDelegate(std::weak_ptr<XpcListenerDelegate> delegate);

    // Creates the socket and starts accepting. False, with a log line, when the socket cannot be
    // set up (another process serves the name, the path is too long, the folder is not writable).
    bool resume();
    // Stops accepting and removes the socket file. Connections already accepted are not touched.
    void invalidate();

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

} // namespace halvora::platform
