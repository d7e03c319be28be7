#pragma once
// Immediate desktop notifications under fixed identifiers, so that a newer notification of the same
// kind replaces the older one. Both operations return at once and report nothing; any thread. The
// only state is the identifier of sendNotification, computed once per process.

#include <string>
#include <string_view>

namespace halvora {

class CVLocalNotification {
public:
    CVLocalNotification() = delete;

    // One notification of the application at a time.
    static void sendNotification(const std::string& title, const std::string& subtitle, const std::string& body);
    // One notification per application name.
    static void sendFilteredAppNotification(
        std::string_view app, const std::string& title, const std::string& subtitle, const std::string& body);

    // The identifiers the two operations post under: the main bundle's identifier +
    // ".local.filtered.notification" (a random UUID when there is none), and the app text without
    // its whitespace + ".local.app.filtered.notification".
    static const std::string& notificationIdentifier();
    static std::string filteredAppNotificationIdentifier(std::string_view app);

private:
    static void send(
        std::string identifier, const std::string& title, const std::string& subtitle, const std::string& body);
};

} // namespace halvora
