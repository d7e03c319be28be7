#pragma once
// When the flow source looks at its rules again: a descriptor for its owner to poll, readable when
// nf_tables reports a change of the machine's ruleset (its multicast group on the netfilter netlink
// socket: every change made through nft or iptables-nft, `nft flush ruleset` included), or when the
// time set with wakeAt() has come. Changes made with the legacy iptables back end are not reported;
// a source on it looks on the timer alone.
//
// Threads: used by one thread at a time (the flow source's owner, under its control mutex).

#include "Platform/Xpc/UniqueFd.h"

#include <chrono>
#include <optional>
#include <string>

namespace halvora::platform {

class FirewallWatch {
public:
    using Clock = std::chrono::steady_clock;

    // hearChanges: join nf_tables' change reports (needs CAP_NET_ADMIN); else the timer only.
    explicit FirewallWatch(bool hearChanges);

    // Readable when a change was reported or the time has come; -1 when it could not be made.
    int fd() const { return m_epoll.get(); }
    // Whether nf_tables' changes are heard (false: not asked for, or the group could not be joined).
    bool hearsChanges() const { return m_events.valid(); }
    // Why the descriptor, or the change reports, are missing.
    const std::optional<std::string>& problem() const { return m_problem; }

    // Empties what made fd() readable, without blocking. True when nf_tables reported a change, or
    // reports were lost (the socket's buffer overran): either way the rules may have changed.
    bool takeChanges();
    // fd() turns readable at `when` (at once when it has passed), in place of any earlier time.
    void wakeAt(Clock::time_point when);

private:
    UniqueFd m_epoll;
    UniqueFd m_timer;
    UniqueFd m_events;
    std::optional<std::string> m_problem;
};

} // namespace halvora::platform
