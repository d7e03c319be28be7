#pragma once
// Application-wide notifications by name ("com.corvane.user.signout",
// "com.corvane.change.language"): observers are called on the posting thread, in the order they
// were added. An Observation removes its observer when destroyed. m_mutex guards the observer
// list; any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class AppNotificationCenter : public std::enable_shared_from_this<AppNotificationCenter> {
public:
    static constexpr std::string_view userSignOut = "com.corvane.user.signout";
    static constexpr std::string_view changeLanguage = "com.corvane.change.language";

    class Observation {
    public:
        Observation() = default;
        Observation(std::weak_ptr<AppNotificationCenter> center, std::uint64_t id)
            : m_center(std::move(center))
            , m_id(id)
        {
        }
        ~Observation() { reset(); }
        Observation(Observation&& other) noexcept
            : m_center(std::move(other.m_center))
            , m_id(other.m_id)
        {
            other.m_id = 0;
        }
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        void reset();

    private:
        std::weak_ptr<AppNotificationCenter> m_center;
        std::uint64_t m_id = 0;
    };

    static std::shared_ptr<AppNotificationCenter> defaultCenter();
    static std::shared_ptr<AppNotificationCenter> create()
    {
        return std::make_shared<AppNotificationCenter>(Private {});
    }

    // Private to create(); public for std::make_shared.
    struct Private { };
    explicit AppNotificationCenter(Private) { }

    [[nodiscard]] Observation addObserver(std::string name, std::function<void()> handler);
    void post(std::string_view name);

private:
    void remove(std::uint64_t id);

    struct Observer {
        std::uint64_t id;
        std::string name;
        std::shared_ptr<std::function<void()>> handler;
    };
    std::mutex m_mutex; // guards m_observers and m_nextId
    std::vector<Observer> m_observers;
    std::uint64_t m_nextId = 1;
};

} // namespace halvora
