/*
 * Builds one epoll descriptor for an owner to poll. It always watches a CLOCK_MONOTONIC timerfd
 * and, when asked, a netlink socket joined to nf_tables' change group. wakeAt() arms the timer for
 * an absolute time. takeChanges() drains both, so the descriptor stops being readable, and tells
 * whether netlink delivered anything. If the timer cannot be made there is no descriptor at all;
 * if the group cannot be joined, the timer still works and m_problem says why.
 */
#include "Platform/ContentFilter/FirewallWatch.h"

#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace halvora::platform {
namespace {

std::string lastError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

FirewallWatch::FirewallWatch(bool hearChanges)
    : m_epoll(epoll_create1(EPOLL_CLOEXEC))
    , m_timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (!m_epoll || !m_timer) {
        m_problem = lastError("cannot make the rules' timer");
        // The epoll descriptor is dropped even when only the timer failed, so fd() reports that
        // nothing can be polled.
        m_epoll.reset();
        return;
    }
    epoll_event timerEvent {};
    timerEvent.events = EPOLLIN;
    if (epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_timer.get(), &timerEvent) != 0) {
        m_problem = lastError("cannot watch the rules' timer");
        m_epoll.reset();
        return;
    }
    if (!hearChanges) {
        return;
    }
    // Non-blocking, so the socket never makes takeChanges() wait.
    UniqueFd events(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER));
    // nl_pid stays 0, so the kernel assigns the socket's port id.
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    const int group = NFNLGRP_NFTABLES;
    epoll_event changeEvent {};
    changeEvent.events = EPOLLIN;
    // If any step fails, events closes at scope exit and m_events stays empty, so hearsChanges()
    // is false while the timer keeps working.
    if (!events || bind(events.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0
        || setsockopt(events.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0
        || epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, events.get(), &changeEvent) != 0) {
        m_problem = lastError("cannot hear nf_tables' changes");
        return;
    }
    m_events = std::move(events);
}

bool FirewallWatch::takeChanges()
{
    std::uint64_t expirations = 0;
    // Reading the timer resets its expiration; on a timer that has not fired, the non-blocking
    // read fails and the loop ends.
    while (m_timer && read(m_timer.get(), &expirations, sizeof expirations) > 0) { }
    if (!m_events) {
        return false;
    }
    // Only that something changed matters, not what: the source then looks at its own rules.
    bool changed = false;
    char buffer[8192];
    for (;;) {
        // The socket is read until nothing is left; the contents are never parsed.
        const ssize_t length = recv(m_events.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (length > 0) {
            changed = true;
        } else if (length < 0 && errno == ENOBUFS) {
            changed = true; // reports were lost
        } else if (length < 0 && errno == EINTR) {
            continue;
        } else {
            return changed;
        }
    }
}

void FirewallWatch::wakeAt(Clock::time_point when)
{
    if (!m_timer) {
        return;
    }
    // steady_clock is CLOCK_MONOTONIC on Linux. A time that has passed wakes at once (a zero value
    // would disarm the timer).
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // A time at the clock's epoch gives 0 ns, raised to 1 ns. That moment has passed, so the timer
    // fires at once.
    const auto due = std::max<long long>(since, 1);
    itimerspec value {};
    // 2'500'000'000 ns becomes 2 s and 500'000'000 ns.
    value.it_value.tv_sec = static_cast<time_t>(due / 1'000'000'000);
    value.it_value.tv_nsec = static_cast<long>(due % 1'000'000'000);
    // it_interval stays zero, so the timer fires once; each call replaces the time set before.
    timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME, &value, nullptr);
}

} // namespace halvora::platform
