/*
 * Keeps named observers in a list guarded by the mutex. addObserver hands back an Observation that
 * holds a weak center and the observer's id. Resetting or destroying that Observation removes the
 * entry, provided the center still exists.
 */
#include "ServerApi/AppNotificationCenter.h"

namespace halvora {

AppNotificationCenter::Observation& AppNotificationCenter::Observation::operator=(Observation&& other) noexcept
{
    if (this != &other) {
        // Drops the observer this Observation held before taking over the other one; zeroing the
        // other's id stops its destructor from removing the moved observer.
        reset();
        m_center = std::move(other.m_center);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

void AppNotificationCenter::Observation::reset()
{
    if (m_id != 0) {
        if (auto center = m_center.lock()) {
            center->remove(m_id);
        }
        m_id = 0;
    }
}

std::shared_ptr<AppNotificationCenter> AppNotificationCenter::defaultCenter()
{
    static const std::shared_ptr<AppNotificationCenter> center = create();
    return center;
}

AppNotificationCenter::Observation AppNotificationCenter::addObserver(std::string name, std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and only grow, so 0 marks an empty Observation.
    const std::uint64_t id = m_nextId++;
    m_observers.push_back({ id, std::move(name), std::make_shared<std::function<void()>>(std::move(handler)) });
    return Observation(weak_from_this(), id);
}

void AppNotificationCenter::post(std::string_view name)
{
    std::vector<std::shared_ptr<std::function<void()>>> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& observer : m_observers) {
            if (observer.name == name) {
                // The copied pointer keeps the handler alive, so an observer that an earlier
                // handler removes during this post is still called once.
                handlers.push_back(observer.handler);
            }
        }
    }
    // Outside the lock: a handler may add or remove observers.
    for (const auto& handler : handlers) {
        (*handler)();
    }
}

void AppNotificationCenter::remove(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [id](const Observer& observer) { return observer.id == id; });
}

} // namespace halvora
