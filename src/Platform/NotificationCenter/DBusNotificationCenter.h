#pragma once
// Notifications through the desktop's notification server (org.freedesktop.Notifications on the
// session bus). The title is the summary; subtitle and body, where present, make the body, one per
// line. Each identifier keeps the id the server gave its last notification and passes it as
// replaces_id, so a new notification with that identifier takes the old one's place. Permission is
// the presence of a server. Everything runs on the center's serial queue, which owns the bus
// connection and the id map; a connection that has died, or a changed session-bus address, is
// replaced at the next call.

#include "Platform/DBus/SdBus.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Error/Result.h"
#include "Platform/NotificationCenter/NotificationCenter.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace halvora::platform {

class DBusNotificationCenter final : public NotificationCenter {
public:
    struct Options {
        std::string busAddress; // empty: the session bus named by the environment
        std::string applicationName;
        std::chrono::milliseconds callTimeout { 5000 };
    };

    explicit DBusNotificationCenter(Options options);
    ~DBusNotificationCenter() override;

    void requestAuthorization(unsigned options, AuthorizationCompletion completion) override;
    void add(NotificationRequest request, Completion completion) override;

private:
    // On the queue only.
    Result<void, Error> connect();
    // Runs the call; when the connection turns out to be dead, connects again and runs it once more.
    template <class Call> Result<void, dbus::BusFailure> callWithReconnect(Call&& call);
    Result<void, dbus::BusFailure> loadCapabilities();
    Result<void, dbus::BusFailure> notify(const NotificationRequest& request);

    const Options m_options;
    dbus::Bus m_bus;
    std::string m_connectedAddress;
    std::optional<bool> m_bodyMarkup; // the server shows markup in bodies; unknown until asked
    std::map<std::string, std::uint32_t> m_serverIds; // identifier -> the server's id of its last notification
    SerialQueue m_queue { "halvora.notifications" }; // last: joined first
};

} // namespace halvora::platform
