/*
 * Posts desktop notifications through the platform notification center under identifiers built
 * here. The general identifier is the bundle identifier plus a fixed suffix, or a random version 4
 * UUID when the bundle has none. The per-app identifier is the app text with its Unicode
 * whitespace removed, plus another suffix. send fills in the content, leaving body and subtitle
 * unset when empty, asks for alert and sound authorization without waiting for the answer, and
 * adds the request.
 */
#include "NetworkFilter/App/CVLocalNotification.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/NotificationCenter/NotificationCenter.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

namespace halvora {
namespace {

// A random (version 4) UUID in its 36-character text form.
std::string randomUuid()
{
    // Bytes come from getrandom. A short or failed read refills all 16 bytes from
    // std::random_device, keeping the low 8 bits of each value.
    std::array<std::uint8_t, 16> bytes {};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::random_device device;
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(device());
        }
    }
    // Forces the version nibble to 4; for example, a byte of 0xA7 becomes 0x47.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);
    // Forces the top two variant bits to 10; for example, a byte of 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
    // The 32 hex digits, 4 hyphens and the terminating null fill exactly 37 characters; the hex is
    // upper-case.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
        bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
        bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Characters with the Unicode White_Space property.
bool isWhitespace(std::uint32_t scalar)
{
    return (scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x20 || scalar == 0x85 || scalar == 0xA0 || scalar == 0x1680
        || (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x2028 || scalar == 0x2029 || scalar == 0x202F
        || scalar == 0x205F || scalar == 0x3000;
}

// The text without its whitespace characters. Bytes that are not valid UTF-8 stay as they are.
std::string withoutWhitespace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = bytes[i];
        // The lead byte gives the sequence length. For example, 0xE3 >> 4 is 0xE, which means
        // three bytes. A continuation byte, or a lead of 0xF8 or above, gives 0, which is invalid.
        std::size_t length = lead < 0x80 ? 1
            : (lead >> 5U) == 0x6        ? 2
            : (lead >> 4U) == 0xE        ? 3
            : (lead >> 3U) == 0x1E       ? 4
                                         : 0;
        // Keeps the lead's payload bits. A length of 0 falls into the 0x07 branch, but that case
        // is marked invalid just below.
        std::uint32_t scalar = length == 1 ? lead
            : length == 2                  ? (lead & 0x1FU)
            : length == 3                  ? (lead & 0x0FU)
                                           : (lead & 0x07U);
        // A sequence that would run past the end of the text is invalid.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0U) == 0x80U;
            // Worked example: E3 80 80 gives 0x03, then 0xC0, then 0x3000, the ideographic space,
            // which is then dropped.
            scalar = (scalar << 6U) | (bytes[i + k] & 0x3FU);
        }
        // An invalid sequence copies only its lead byte, and scanning resumes at the next byte, so
        // the bytes that follow are examined on their own.
        if (!valid) {
            length = 1;
        }
        if (!valid || !isWhitespace(scalar)) {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

} // namespace

const std::string& CVLocalNotification::notificationIdentifier()
{
    // Computed once, also when the first calls race.
    static const std::string identifier = [] {
        // Without a bundle identifier the UUID is made once, so general notifications share one
        // identifier only within this process run.
        if (auto bundleIdentifier = platform::Bundle::main().bundleIdentifier()) {
            return *bundleIdentifier + ".local.filtered.notification";
        }
        return randomUuid();
    }();
    return identifier;
}

std::string CVLocalNotification::filteredAppNotificationIdentifier(std::string_view app)
{
    // For example, "My App" gives "MyApp.local.app.filtered.notification", so names that differ
    // only in whitespace share one notification.
    return withoutWhitespace(app) + ".local.app.filtered.notification";
}

void CVLocalNotification::sendNotification(
    const std::string& title, const std::string& subtitle, const std::string& body)
{
    send(notificationIdentifier(), title, subtitle, body);
}

void CVLocalNotification::sendFilteredAppNotification(
    std::string_view app, const std::string& title, const std::string& subtitle, const std::string& body)
{
    send(filteredAppNotificationIdentifier(app), title, subtitle, body);
}

void CVLocalNotification::send(
    std::string identifier, const std::string& title, const std::string& subtitle, const std::string& body)
{
    platform::NotificationContent content;
    content.title = title;
    // Empty body and subtitle are left unset rather than set to empty strings.
    if (!body.empty()) {
        content.body = body;
    }
    if (!subtitle.empty()) {
        content.subtitle = subtitle;
    }
    const auto center = platform::NotificationCenter::current();
    // The answer does not matter: the notification goes to the center either way.
    center->requestAuthorization(platform::NotificationCenter::alert | platform::NotificationCenter::sound,
        [](bool, std::optional<platform::Error>) {});
    // Added whether or not authorization is granted, with no completion. Reusing an identifier
    // replaces the earlier notification.
    center->add(platform::NotificationRequest { std::move(identifier), std::move(content) }, {});
}

} // namespace halvora
