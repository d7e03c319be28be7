#pragma once
// Tells the service manager how a Type=notify service is doing: one datagram of "KEY=VALUE" lines
// to the socket named by $NOTIFY_SOCKET (a path, or an abstract name after "@"). Without that
// variable nothing is sent. Stateless; any thread.

#include <string_view>

namespace halvora::platform {

class ServiceNotify {
public:
    ServiceNotify() = delete;

    // True when the message was sent; false without a manager to tell, or when sending failed.
    static bool send(std::string_view state);
    // The service is up: "READY=1".
    static bool ready() { return send("READY=1"); }
};

} // namespace halvora::platform
