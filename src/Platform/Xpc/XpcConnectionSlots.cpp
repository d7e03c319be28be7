/*
 * Hands out counted slots as opaque tokens: take() checks the user's count and the total under the
 * mutex, raises both, and wraps a Token whose destructor calls release() to lower them, so a
 * caller gives a slot back just by dropping the pointer.
 */
#include "Platform/Xpc/XpcConnectionSlots.h"

#include <unistd.h>

namespace halvora::platform {

// Gives its user's slot back when the last holder lets go.
struct XpcConnectionSlots::Token {
    Token(std::shared_ptr<XpcConnectionSlots> slots, uid_t user)
        : owner(std::move(slots))
        , uid(user)
    {
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token()
    {
        if (owner) {
            owner->release(uid);
        }
    }

    const std::shared_ptr<XpcConnectionSlots> owner; // null for a privileged peer
    const uid_t uid;
};

std::shared_ptr<void> XpcConnectionSlots::take(const XpcPeerCredentials& peer, std::string& whyNot)
{
    const uid_t uid = peer.uid;
    if (uid == 0 || uid == ::geteuid()) {
        return std::make_shared<Token>(nullptr, uid); // holds no slot
    }
    {
        std::lock_guard lock(m_mutex);
        // operator[] creates a zero entry for a user seen for the first time.
        int& mine = m_perUser[uid];
        if (mine >= m_limits.perUser) {
            whyNot = "its user holds " + std::to_string(mine) + " connections, the most one user may";
            return nullptr;
        }
        if (m_total >= m_limits.total) {
            // Erases that fresh zero entry, so a refusal for lack of total room leaves no empty
            // entry behind.
            if (mine == 0) {
                m_perUser.erase(uid);
            }
            whyNot = "too many open connections (" + std::to_string(m_total) + ")";
            return nullptr;
        }
        ++mine;
        ++m_total;
    }
    // The counts were raised under the lock; the Token built here keeps a shared_ptr to these
    // slots, so its release() has an object to run on.
    return std::make_shared<Token>(shared_from_this(), uid);
}

void XpcConnectionSlots::release(uid_t uid)
{
    std::lock_guard lock(m_mutex);
    --m_total;
    // Reaching zero removes the user's entry, so heldBy() falls back to its end() case; an unknown
    // uid lowers only the total.
    if (auto found = m_perUser.find(uid); found != m_perUser.end() && --found->second <= 0) {
        m_perUser.erase(found);
    }
}

int XpcConnectionSlots::held() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

int XpcConnectionSlots::heldBy(uid_t uid) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_perUser.find(uid);
    return found == m_perUser.end() ? 0 : found->second;
}

} // namespace halvora::platform
