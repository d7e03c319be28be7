#pragma once
// Who may talk to a listener: root, the listener's own user, and the members of one group (by
// name; primary or supplementary membership, as the user database says). The group also owns the
// socket file, whose mode lets only the owner and the group connect. With an authority, every other
// peer is asked about there (polkit admits the user at the desk), and the socket file lets anyone
// connect so that the authority gets to decide. Immutable; any thread.

#include "Platform/Xpc/XpcPeerAuthority.h"
#include "Platform/Xpc/XpcPeerCredentials.h"

#include <memory>
#include <optional>
#include <string>

namespace halvora::platform {

class XpcPeerPolicy {
public:
    // An empty group name admits only root and the listener's own user.
    explicit XpcPeerPolicy(std::string groupName = {}, std::shared_ptr<const XpcPeerAuthority> authority = {})
        : m_groupName(std::move(groupName))
        , m_authority(std::move(authority))
    {
    }

    const std::string& groupName() const { return m_groupName; }
    // Asked about peers that allows() refuses; null: they are refused.
    const std::shared_ptr<const XpcPeerAuthority>& authority() const { return m_authority; }
    // The group's id, looked up afresh; absent when there is no such group.
    std::optional<gid_t> groupId() const;

    // True when the peer may connect by who it is (root, own user, group); otherwise why not, in a
    // few words. Quick: never asks the authority.
    bool allows(const XpcPeerCredentials& peer, std::string& whyNot) const;

private:
    std::string m_groupName;
    std::shared_ptr<const XpcPeerAuthority> m_authority;
};

} // namespace halvora::platform
