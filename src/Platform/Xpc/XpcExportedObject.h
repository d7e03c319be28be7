#pragma once
// What a connection hands its incoming calls to: the object exported on it. The layer knows no
// selectors; the exported object decodes them. Called on the connection's serial queue.

#include "Platform/Xpc/XpcReply.h"
#include "Platform/Xpc/XpcValue.h"

#include <string>

namespace halvora::platform {

class XpcExportedObject {
public:
    virtual ~XpcExportedObject() = default;

    // Handles one call and answers it through reply, now or later, from any thread. Returns false
    // when the selector is unknown or the arguments are not what it takes: the connection then
    // ends, as it does for any message that breaks the protocol.
    virtual bool handleCall(const std::string& selector, const XpcValues& arguments, XpcReply reply) = 0;
};

} // namespace halvora::platform
