#pragma once
// Sends calls to the object that the other side exports on a connection. Each call gets either its
// reply or, when the message cannot be delivered or answered, the proxy's error handler: exactly one
// of the two, on the connection's serial queue. Copyable; any thread.

#include "Platform/Xpc/XpcError.h"
#include "Platform/Xpc/XpcValue.h"

#include <functional>
#include <memory>
#include <string>

namespace halvora::platform {

class XpcConnection;

class XpcRemoteProxy {
public:
    using ErrorHandler = std::function<void(const XpcError&)>;
    // Takes the reply's values; returns false when they are not what the caller expects, which
    // ends the connection and reaches the error handler instead.
    using ReplyHandler = std::function<bool(const XpcValues&)>;

    XpcRemoteProxy(std::shared_ptr<XpcConnection> connection, ErrorHandler errorHandler);

    void send(std::string selector, XpcValues arguments, ReplyHandler reply) const;

private:
    std::shared_ptr<XpcConnection> m_connection;
    std::shared_ptr<const ErrorHandler> m_errorHandler;
};

} // namespace halvora::platform
