#pragma once
// Counts a listener's connections, in all and per peer user, so that no one user can take the
// link from the others. A slot is taken when a peer is accepted, before it is checked, so peers
// waiting for the authority count as well; it is given back when its token goes (the connection
// ended, or the peer was refused). Privileged peers (root, the listener's own user) are never
// refused and not counted: whoever holds the other slots, they get in.
//
// Threads: any; m_mutex guards the counts. Tokens may outlive the listener: they hold the counts.

#include "Platform/Xpc/XpcPeerCredentials.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace halvora::platform {

class XpcConnectionSlots : public std::enable_shared_from_this<XpcConnectionSlots> {
public:
    struct Limits {
        int total = 64; // unprivileged peers' connections, open or waiting for the authority
        int perUser = 8; // of those, one user's
    };

    explicit XpcConnectionSlots(Limits limits)
        : m_limits(limits)
    {
    }

    // A slot for the peer, released when the token goes; null, with the reason, when the peer's
    // user or everyone together hold all their slots.
    std::shared_ptr<void> take(const XpcPeerCredentials& peer, std::string& whyNot);

    // Unprivileged slots held now, in all and by one user.
    int held() const;
    int heldBy(uid_t uid) const;

private:
    struct Token;
    void release(uid_t uid);

    const Limits m_limits;
    mutable std::mutex m_mutex; // guards the counts below
    int m_total = 0;
    std::map<uid_t, int> m_perUser;
};

} // namespace halvora::platform
