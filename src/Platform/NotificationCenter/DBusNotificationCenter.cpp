/*
 * Posts desktop notifications through the freedesktop Notifications service on the session bus,
 * using sd-bus. requestAuthorization and add hand their work to m_queue. That work connects (or
 * reuses the bus for an unchanged address) and calls through callWithReconnect, which reopens a
 * broken connection and tries once more. notify learns once per connection whether the server
 * takes body markup and cleans the text to match. It also records the server's id per request
 * identifier, so a later request with that identifier replaces the shown notification instead of
 * adding one.
 */
#include "Platform/NotificationCenter/DBusNotificationCenter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace halvora::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// A connection that broke under us, as opposed to an answer from the other side.
bool connectionLost(const dbus::BusFailure& failure)
{
    if (!failure.name.empty()) {
        return false;
    }
    // sd-bus reports local failures as negative errno values. A failure without a D-Bus error name
    // therefore came from this side, and only these errno values count as a lost connection worth
    // reconnecting.
    const int number = -failure.errorNumber;
    return number == ENOTCONN || number == ECONNRESET || number == EPIPE || number == ESHUTDOWN;
}

// D-Bus carries only valid UTF-8: every byte that does not start a valid sequence becomes U+FFFD.
std::string validUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Example: "\xC3\xA9" has lead 0xC3, so length 2 and scalar (0x03 << 6) | 0x29 = 0xE9, and it
    // is copied as is. "\xC3A" fails the continuation test, yields U+FFFD and advances one byte,
    // so the 'A' is kept on the next pass.
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t scalar = 0;
        if (lead < 0x80) {
            length = 1;
            scalar = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            scalar = lead & 0x1FU;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            scalar = lead & 0x0FU;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            scalar = lead & 0x07U;
        }
        bool valid = length > 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0U) == 0x80U;
            scalar = (scalar << 6U) | (bytes[i + k] & 0x3FU);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not valid either.
        valid = valid && !(length == 3 && scalar < 0x800) && !(length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF))
            && !(scalar >= 0xD800 && scalar <= 0xDFFF) && lead != 0;
        // A NUL byte also fails the check above: the text goes to sd-bus as a C string and would
        // end there, so it becomes U+FFFD instead.
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            // Only the lead byte is replaced and skipped; the bytes after it are judged again on
            // their own, so one bad byte never swallows the valid text that follows.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string escapeMarkup(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Error notificationError(const std::string& text)
{
    return Error { NotificationCenter::kErrorDomain, 1, text };
}

} // namespace

DBusNotificationCenter::DBusNotificationCenter(Options options)
    : m_options(std::move(options))
{
}

DBusNotificationCenter::~DBusNotificationCenter() = default;

Result<void, Error> DBusNotificationCenter::connect()
{
    // An empty busAddress in the options means the session bus named by the environment. The
    // resolved address is what m_connectedAddress records, so a changed environment forces a new
    // connection.
    std::string address = m_options.busAddress;
    if (address.empty()) {
        const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address = value != nullptr ? value : "";
    }
    if (m_bus && address == m_connectedAddress && sd_bus_is_open(m_bus.get()) > 0) {
        return {};
    }
    // Another server, or none: ids and capabilities of the old one mean nothing now.
    m_bus.reset();
    m_serverIds.clear();
    m_bodyMarkup.reset();
    dbus::Bus bus;
    if (const int r = dbus::openBus(dbus::BusKind::Session, m_options.busAddress, bus); r < 0) {
        return Unexpected(notificationError(std::string("Cannot connect to the session bus: ") + std::strerror(-r)));
    }
    m_bus = std::move(bus);
    m_connectedAddress = address;
    return {};
}

template <class Call> Result<void, dbus::BusFailure> DBusNotificationCenter::callWithReconnect(Call&& call)
{
    // There is one retry at most, and only a lost connection triggers it. When reconnecting fails,
    // the first failure is returned, not the connect error.
    auto done = call();
    if (!done && connectionLost(done.error())) {
        m_bus.reset();
        if (!connect()) {
            return done;
        }
        done = call();
    }
    return done;
}

Result<void, dbus::BusFailure> DBusNotificationCenter::loadCapabilities()
{
    dbus::BusError error;
    sd_bus_message* raw = nullptr;
    const int r
        = sd_bus_call_method(m_bus.get(), kService, kPath, kInterface, "GetCapabilities", error.get(), &raw, "");
    if (r < 0) {
        return Unexpected(error.failure(r));
    }
    dbus::Message reply(raw);
    char** capabilities = nullptr;
    if (const int read = sd_bus_message_read_strv(raw, &capabilities); read < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(read));
    }
    bool markup = false;
    // sd_bus_message_read_strv hands over a newly allocated, NULL-terminated array. Every string
    // and the array itself are freed here, whether or not it held "body-markup".
    for (char** it = capabilities; it != nullptr && *it != nullptr; ++it) {
        markup = markup || std::strcmp(*it, "body-markup") == 0;
        std::free(*it);
    }
    std::free(capabilities);
    m_bodyMarkup = markup;
    return {};
}

Result<void, dbus::BusFailure> DBusNotificationCenter::notify(const NotificationRequest& request)
{
    if (!m_bodyMarkup) {
        if (auto loaded = loadCapabilities(); !loaded) {
            return loaded;
        }
    }
    std::string body;
    // Subtitle and body, each skipped when absent or empty, join with a newline: subtitle "A" and
    // body "B" give "A\nB", and a body alone gives "B".
    for (const auto* part : { &request.content.subtitle, &request.content.body }) {
        if (*part && !(*part)->empty()) {
            body += (body.empty() ? "" : "\n") + **part;
        }
    }
    body = validUtf8(body);
    // Escaping follows the UTF-8 repair because it only adds ASCII entities. Only the body is
    // escaped; the summary goes as plain text.
    if (*m_bodyMarkup) {
        body = escapeMarkup(body);
    }
    const std::string summary = validUtf8(request.content.title);
    const std::string application = validUtf8(m_options.applicationName);
    const auto known = m_serverIds.find(request.identifier);
    // Zero asks the server for a new notification; a known id makes it replace the one shown for
    // this identifier.
    const std::uint32_t replaces = known != m_serverIds.end() ? known->second : 0;

    sd_bus_message* raw = nullptr;
    // The call is built by hand so that sd_bus_call can carry m_options.callTimeout. In the
    // appended arguments, the two zeros are the element counts of the empty actions array and the
    // empty hints dictionary.
    int r = sd_bus_message_new_method_call(m_bus.get(), &raw, kService, kPath, kInterface, "Notify");
    if (r < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    dbus::Message message(raw);
    // No actions, no hints, the server's own display time.
    r = sd_bus_message_append(
        raw, "susssasa{sv}i", application.c_str(), replaces, "", summary.c_str(), body.c_str(), 0, 0, -1);
    if (r < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    dbus::BusError error;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(m_bus.get(), raw, dbus::microseconds(m_options.callTimeout), error.get(), &reply);
    if (r < 0) {
        return Unexpected(error.failure(r));
    }
    dbus::Message answer(reply);
    std::uint32_t id = 0;
    if ((r = sd_bus_message_read(reply, "u", &id)) < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    m_serverIds[request.identifier] = id;
    return {};
}

void DBusNotificationCenter::requestAuthorization(unsigned /*options*/, AuthorizationCompletion completion)
{
    // The options are ignored. Authorization here means a connected bus and a server that answers
    // GetCapabilities, reported as completion(granted, error).
    m_queue.async([this, completion = std::move(completion)] {
        std::optional<Error> error;
        if (auto connected = connect(); !connected) {
            error = std::move(connected).error();
        } else if (auto loaded = callWithReconnect([this] { return loadCapabilities(); }); !loaded) {
            error = notificationError("No notification server answers: " + loaded.error().text());
        }
        if (completion) {
            completion(!error, error);
        }
    });
}

void DBusNotificationCenter::add(NotificationRequest request, Completion completion)
{
    // The completion gets no error on success. A connect failure is passed on as it is, while a
    // bus failure is wrapped with a prefix in the notification error domain.
    m_queue.async([this, request = std::move(request), completion = std::move(completion)] {
        std::optional<Error> error;
        if (auto connected = connect(); !connected) {
            error = std::move(connected).error();
        } else if (auto notified = callWithReconnect([&] { return notify(request); }); !notified) {
            error = notificationError(
                "The notification server did not take the notification: " + notified.error().text());
        }
        if (completion) {
            completion(error);
        }
    });
}

} // namespace halvora::platform
