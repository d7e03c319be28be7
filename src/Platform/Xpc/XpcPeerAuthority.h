#pragma once
// A second opinion on a peer that the user and group checks did not admit: an outside authority
// (polkit on a desktop) says whether that process may use the link. Asked off the listener's
// accept thread, one peer at a time, and may take up to its own time-out. Implementations are
// immutable and callable from any thread.

#include "Platform/Xpc/XpcPeerCredentials.h"

#include <string>

namespace halvora::platform {

class XpcPeerAuthority {
public:
    virtual ~XpcPeerAuthority() = default;

    // True when the peer may connect; otherwise why not, in a few words.
    virtual bool authorizes(const XpcPeerCredentials& peer, std::string& whyNot) const = 0;
};

} // namespace halvora::platform
