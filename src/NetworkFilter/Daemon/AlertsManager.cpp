#include "NetworkFilter/Daemon/AlertsManager.h"

#include <chrono>

namespace halvora {

double AlertsManager::systemNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

AlertsManager::AlertsManager(Clock clock)
    : m_clock(std::move(clock))
    , m_alertQueue("cv.content.filter.list.alert.queue")
{
}

AlertsManager::~AlertsManager() = default;

void AlertsManager::shouldAlert(std::string hostOrURL, double timestamp, std::function<void(bool)> completion)
{
    m_alertQueue.async(
        [weak = weak_from_this(), key = std::move(hostOrURL), timestamp, completion = std::move(completion)] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            completion(self->decide(key, timestamp));
        });
}

bool AlertsManager::decide(const std::string& hostOrURL, double timestamp)
{
    // One pass drops every entry 60 seconds old or older and looks for the key among the rest.
    const double now = m_clock();
    std::vector<AlertInfo> kept;
    kept.reserve(m_listAlert.size() + 1);
    bool found = false;
    for (auto& alert : m_listAlert) {
        if (alert.timestemp > now - window) {
            found = found || alert.hostOrURL == hostOrURL;
            kept.push_back(std::move(alert));
        }
    }
    if (!found) {
        // Remembered under the caller's time of the block, not the time of this decision.
        kept.push_back({ timestamp, hostOrURL });
    }
    m_listAlert = std::move(kept);
    return !found;
}

} // namespace halvora
