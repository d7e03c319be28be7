#pragma once
// Exports the application's AppCommunication object on its IPC connection and decodes the
// daemon's prompts into it. Holds the object strongly, as the connection keeps what it exports,
// until the connection ends: its owner ends it (IPCClient::stop) when the object is to go. Called on
// the connection's queue.

#include "NetworkFilter/Shared/AppCommunication.h"
#include "Platform/Xpc/XpcExportedObject.h"

#include <memory>

namespace halvora {

class AppCommunicationExport final : public platform::XpcExportedObject {
public:
    explicit AppCommunicationExport(std::shared_ptr<AppCommunication> target)
        : m_target(std::move(target))
    {
    }

    bool handleCall(
        const std::string& selector, const platform::XpcValues& arguments, platform::XpcReply reply) override;

private:
    const std::shared_ptr<AppCommunication> m_target;
};

} // namespace halvora
