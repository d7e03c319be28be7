#pragma once
// The application's AppCommunication seen from the daemon, over an IPC connection. The response
// comes on the connection's queue; when the prompt cannot be delivered or answered the proxy's
// error handler runs instead. Any thread.

#include "NetworkFilter/Shared/AppCommunication.h"
#include "Platform/Xpc/XpcRemoteProxy.h"

namespace halvora {

class AppCommunicationProxy final : public AppCommunication {
public:
    explicit AppCommunicationProxy(platform::XpcRemoteProxy proxy)
        : m_proxy(std::move(proxy))
    {
    }

    void promptUser(const FlowDictionary& aboutFlow, std::function<void(bool)> responseHandler) override;

private:
    platform::XpcRemoteProxy m_proxy;
};

} // namespace halvora
