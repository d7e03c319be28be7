#pragma once
// Exports a ProviderCommunication on an IPC connection: decodes each incoming call into the
// method it names and sends the method's reply back. A selector it does not know, or arguments of
// other types than the method takes, end the connection. Holds the implementation weakly: once it
// is gone, calls end the connection too. Called on the connection's queue.

#include "NetworkFilter/Shared/ProviderCommunication.h"
#include "Platform/Xpc/XpcExportedObject.h"

#include <memory>

namespace halvora {

class ProviderCommunicationExport final : public platform::XpcExportedObject {
public:
    explicit ProviderCommunicationExport(std::weak_ptr<ProviderCommunication> target)
        : m_target(std::move(target))
    {
    }

    bool handleCall(
        const std::string& selector, const platform::XpcValues& arguments, platform::XpcReply reply) override;

private:
    const std::weak_ptr<ProviderCommunication> m_target;
};

} // namespace halvora
