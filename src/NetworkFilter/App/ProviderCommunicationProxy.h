#pragma once
// A ProviderCommunication on the other side of an IPC connection: each method sends its call and
// hands the daemon's reply to the caller's reply, on the connection's queue. When the message
// cannot be delivered or answered, the proxy's error handler runs instead and the reply is never
// called. A reply of another form than the method's ends the connection the same way. Any thread.

#include "NetworkFilter/Shared/ProviderCommunication.h"
#include "Platform/Xpc/XpcRemoteProxy.h"

namespace halvora {

class ProviderCommunicationProxy final : public ProviderCommunication {
public:
    explicit ProviderCommunicationProxy(platform::XpcRemoteProxy proxy)
        : m_proxy(std::move(proxy))
    {
    }

    void registerApp(BoolReply reply) override;
    void isAlive(BoolReply reply) override;
    void setListWithType(const std::string& type, const std::vector<std::string>& list, BoolReply reply) override;
    void getListWithType(const std::string& type, ListReply reply) override;
    void setWithOption(const std::string& option, bool enabled, BoolReply reply) override;
    void isEnabledWithOption(const std::string& option, BoolReply reply) override;
    void getStatus(TextReply reply) override;

private:
    void sendForBool(std::string_view selector, platform::XpcValues arguments, BoolReply reply);

    platform::XpcRemoteProxy m_proxy;
};

} // namespace halvora
