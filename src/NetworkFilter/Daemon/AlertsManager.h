#pragma once
// Rate limiter of block prompts: a key (a URL, else a host name) is announced at most once in 60
// seconds. Only prompts let through are remembered, so a block held back does not push the next
// announcement further out. The filter object owns one, as a shared_ptr: queued decisions hold it
// weakly and are dropped once it is gone.
//
// State: m_listAlert is touched only by tasks on m_alertQueue ("cv.content.filter.list.alert.queue"),
// where every decision and its completion run, one at a time, in submission order.

#include "NetworkFilter/Daemon/AlertInfo.h"
#include "Platform/Dispatch/SerialQueue.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvora {

class AlertsManager : public std::enable_shared_from_this<AlertsManager> {
public:
    // Seconds since 1970-01-01 00:00 UTC; injected so that tests need not wait.
    using Clock = std::function<double()>;
    static constexpr double window = 60;

    static double systemNow();

    explicit AlertsManager(Clock clock = systemNow);
    ~AlertsManager();
    AlertsManager(const AlertsManager&) = delete;
    AlertsManager& operator=(const AlertsManager&) = delete;

    // Returns at once; later, on the alert queue, calls completion with true when a prompt for the
    // key may go out (remembering it under timestamp) and false when one went out less than 60
    // seconds ago. Not called when the manager is gone by then.
    void shouldAlert(std::string hostOrURL, double timestamp, std::function<void(bool)> completion);

    double now() const { return m_clock(); }
    platform::SerialQueue& alertQueue() { return m_alertQueue; }

private:
    bool decide(const std::string& hostOrURL, double timestamp);

    const Clock m_clock;
    std::vector<AlertInfo> m_listAlert; // oldest first; alert queue only
    platform::SerialQueue m_alertQueue; // last, so destroyed first: queued decisions end before the list
};

} // namespace halvora
