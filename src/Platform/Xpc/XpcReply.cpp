/*
 * Sends at most one reply per call id, because all copies share a single flag.
 */
#include "Platform/Xpc/XpcReply.h"

#include "Platform/Xpc/XpcConnection.h"

namespace halvora::platform {

XpcReply::XpcReply(std::weak_ptr<XpcConnection> connection, std::uint64_t callId)
    : m_connection(std::move(connection))
    , m_callId(callId)
    , m_sent(std::make_shared<std::atomic<bool>>(false))
{
}

void XpcReply::operator()(XpcValues values) const
{
    // exchange returns the old value, so only the first caller sees false; later calls, and a
    // reply whose connection has ended, send nothing.
    if (m_sent->exchange(true)) {
        return;
    }
    if (auto connection = m_connection.lock()) {
        connection->sendReply(m_callId, std::move(values));
    }
}

} // namespace halvora::platform
