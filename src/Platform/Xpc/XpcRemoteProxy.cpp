/*
 * Passes each call on to the connection with one shared error handler, wrapped once at
 * construction so that copies of the proxy share it.
 */
#include "Platform/Xpc/XpcRemoteProxy.h"

#include "Platform/Xpc/XpcConnection.h"

namespace halvora::platform {

XpcRemoteProxy::XpcRemoteProxy(std::shared_ptr<XpcConnection> connection, ErrorHandler errorHandler)
    : m_connection(std::move(connection))
    , m_errorHandler(std::make_shared<const ErrorHandler>(std::move(errorHandler)))
{
}

void XpcRemoteProxy::send(std::string selector, XpcValues arguments, ReplyHandler reply) const
{
    m_connection->sendCall(std::move(selector), std::move(arguments), std::move(reply), m_errorHandler);
}

} // namespace halvora::platform
