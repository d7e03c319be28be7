#pragma once
// Who may talk to a listener: root, the listener's own user, and the members of one group (by
// name; primary or supplementary membership, as the user database says). The group also owns the
// socket file, whose mode lets only the owner and the group connect. Immutable; any thread.

#include "Platform/Xpc/XpcPeerCredentials.h"

#include <optional>
#include <string>

namespace halvora::platform {

class XpcPeerPolicy {
public:
    // An empty group name admits only root and the listener's own user.
    explicit XpcPeerPolicy(std::string groupName = {})
        : m_groupName(std::move(groupName))
    {
    }

    const std::string& groupName() const { return m_groupName; }
    // The group's id, looked up afresh; absent when there is no such group.
    std::optional<gid_t> groupId() const;

    // True when the peer may connect; otherwise why not, in a few words.
    bool allows(const XpcPeerCredentials& peer, std::string& whyNot) const;

private:
    std::string m_groupName;
};

} // namespace halvora::platform
