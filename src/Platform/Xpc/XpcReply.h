#pragma once
// The answer to one incoming call. Copyable, so that it fits into completion handlers; whichever
// copy is called first sends the reply, later calls do nothing. Any thread. A reply whose
// connection has ended goes nowhere.

#include "Platform/Xpc/XpcValue.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace halvora::platform {

class XpcConnection;

class XpcReply {
public:
    XpcReply(std::weak_ptr<XpcConnection> connection, std::uint64_t callId);

    void operator()(XpcValues values) const;

private:
    std::weak_ptr<XpcConnection> m_connection;
    std::uint64_t m_callId;
    std::shared_ptr<std::atomic<bool>> m_sent;
};

} // namespace halvora::platform
