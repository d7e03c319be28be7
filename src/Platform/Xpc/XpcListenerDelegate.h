#pragma once
// Decides about each connection that a listener has accepted (after the peer check). Called on the
// listener's own thread, one connection at a time.

#include <memory>

namespace halvora::platform {

class XpcConnection;

class XpcListenerDelegate {
public:
    virtual ~XpcListenerDelegate() = default;

    // Configures and resumes the connection and returns true to keep it; false invalidates it.
    virtual bool shouldAcceptNewConnection(const std::shared_ptr<XpcConnection>& connection) = 0;
};

} // namespace halvora::platform
