/*
 * Decides from the user database whether a peer may connect. Root and this process's effective
 * user always pass. Otherwise the peer must be in the policy's named group, which is looked up
 * again on each check; membership counts the peer's recorded gid, the user's primary group in the
 * database and the user's supplementary groups.
 */
#include "Platform/Xpc/XpcPeerPolicy.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace halvora::platform {
namespace {

// Buffer size for the reentrant user-database calls.
long databaseBufferSize()
{
    // sysconf returns -1 when there is no fixed limit, and the result is never below 16384 bytes;
    // the same size also serves the group lookup.
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return size > 0 ? std::max(size, 16384L) : 16384L;
}

bool isGroupMember(uid_t uid, gid_t primaryGid, gid_t group)
{
    if (primaryGid == group) {
        return true;
    }
    std::vector<char> buffer(static_cast<std::size_t>(databaseBufferSize()));
    passwd entry {};
    passwd* found = nullptr;
    // A uid unknown to the user database, or a failed lookup, counts as not a member.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    if (entry.pw_gid == group) {
        return true;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // getgrouplist fails when 64 slots are too few and sets count to the number needed, so one
    // retry with that size follows.
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count)); // count now holds the number needed
        if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

} // namespace

std::optional<gid_t> XpcPeerPolicy::groupId() const
{
    if (m_groupName.empty()) {
        return std::nullopt;
    }
    std::vector<char> buffer(static_cast<std::size_t>(databaseBufferSize()));
    group entry {};
    group* found = nullptr;
    if (getgrnam_r(m_groupName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return entry.gr_gid;
}

bool XpcPeerPolicy::allows(const XpcPeerCredentials& peer, std::string& whyNot) const
{
    if (peer.uid == 0 || peer.uid == geteuid()) {
        return true;
    }
    // The group id is resolved on every call, so a missing group only means the group check never
    // passes.
    if (const auto gid = groupId(); gid && isGroupMember(peer.uid, peer.gid, *gid)) {
        return true;
    }
    whyNot = m_groupName.empty() ? "not root and not the service's own user"
                                 : "not root, not the service's own user and not in group \"" + m_groupName + "\"";
    return false;
}

} // namespace halvora::platform
