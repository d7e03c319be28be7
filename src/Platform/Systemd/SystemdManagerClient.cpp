/*
 * Wraps systemd manager methods on one sd-bus connection. Each request is built by a small lambda
 * and sent through call, which sets the interactive-authorization flag and picks the time limit.
 * Job methods answer a job object path, and waitForJob drives the connection until the JobRemoved
 * match registered in connect has recorded that path and its result in a heap list. Unit
 * properties are read after resolving the unit's object path with LoadUnit.
 */
#include "Platform/Systemd/SystemdManagerClient.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace halvora::platform {
namespace {

constexpr const char* kService = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";

// Appends a list of texts as "as".
int appendStrings(sd_bus_message* message, const std::vector<std::string>& texts)
{
    // Once a step fails, r stays negative, the remaining texts are skipped and that error is
    // returned without closing the container; an empty list gives an empty array.
    int r = sd_bus_message_open_container(message, 'a', "s");
    for (const auto& text : texts) {
        if (r >= 0) {
            r = sd_bus_message_append_basic(message, 's', text.c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(message);
}

} // namespace

SystemdManagerClient::SystemdManagerClient(dbus::Bus bus)
    : m_bus(std::move(bus))
{
}

Result<SystemdManagerClient, dbus::BusFailure> SystemdManagerClient::connect(const std::string& address)
{
    dbus::Bus bus;
    if (const int r = dbus::openBus(dbus::BusKind::System, address, bus); r < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    SystemdManagerClient client(std::move(bus));
    sd_bus_slot* slot = nullptr;
    // The callback gets m_finishedJobs' heap address, not the client's, and runs when the
    // connection is processed, as in waitForJob.
    const int r = sd_bus_match_signal(client.m_bus.get(), &slot, kService, kManagerPath, kManagerInterface,
        "JobRemoved", &SystemdManagerClient::onJobRemoved, client.m_finishedJobs.get());
    if (r < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    client.m_jobRemovedMatch.reset(slot);
    return client;
}

void SystemdManagerClient::setTimeouts(std::chrono::milliseconds timeout, std::chrono::milliseconds longTimeout)
{
    m_timeout = timeout;
    m_longTimeout = longTimeout;
}

// Reads JobRemoved's id, job path, unit and result, and records the path and result; an unreadable
// body is skipped. Returning 0 leaves the message to any other handler.
int SystemdManagerClient::onJobRemoved(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/)
{
    std::uint32_t id = 0;
    const char* job = nullptr;
    const char* unit = nullptr;
    const char* result = nullptr;
    if (sd_bus_message_read(message, "uoss", &id, &job, &unit, &result) >= 0) {
        static_cast<FinishedJobs*>(userdata)->emplace_back(job, result);
    }
    return 0;
}

// Only a guarded call made after allowInteractiveAuthorization(true) carries the flag and gets
// m_longTimeout. For example, a guarded EnableUnitFiles without that setting, or any unguarded
// call, gets m_timeout (25000 ms by default).
template <class Append>
Result<dbus::Message, dbus::BusFailure> SystemdManagerClient::call(const char* method, bool guarded, Append&& append)
{
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(m_bus.get(), &raw, kService, kManagerPath, kManagerInterface, method);
    if (r < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    dbus::Message message(raw);
    if ((r = append(raw)) < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    const bool interactive = guarded && m_interactive;
    if ((r = sd_bus_message_set_allow_interactive_authorization(raw, interactive ? 1 : 0)) < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    dbus::BusError error;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(m_bus.get(), raw, dbus::microseconds(interactive ? m_longTimeout : m_timeout), error.get(), &reply);
    if (r < 0) {
        return Unexpected(error.failure(r));
    }
    return dbus::Message(reply);
}

Result<void, dbus::BusFailure> SystemdManagerClient::subscribe()
{
    // Subscribe has no arguments, so the builder appends nothing, and it is never guarded.
    auto reply = call("Subscribe", false, [](sd_bus_message*) { return 0; });
    if (!reply) {
        return Unexpected(std::move(reply).error());
    }
    return {};
}

Result<void, dbus::BusFailure> SystemdManagerClient::enableUnitFiles(const std::vector<std::string>& units)
{
    // Not for this boot only (runtime false), and never over files of other units (force false).
    auto reply = call("EnableUnitFiles", true, [&](sd_bus_message* m) {
        const int r = appendStrings(m, units);
        return r < 0 ? r : sd_bus_message_append(m, "bb", 0, 0);
    });
    if (!reply) {
        return Unexpected(std::move(reply).error());
    }
    return {};
}

Result<void, dbus::BusFailure> SystemdManagerClient::disableUnitFiles(const std::vector<std::string>& units)
{
    // The single flag is runtime, false so the persistent links are removed, not just this boot's.
    auto reply = call("DisableUnitFiles", true, [&](sd_bus_message* m) {
        const int r = appendStrings(m, units);
        return r < 0 ? r : sd_bus_message_append(m, "b", 0);
    });
    if (!reply) {
        return Unexpected(std::move(reply).error());
    }
    return {};
}

Result<std::string, dbus::BusFailure> SystemdManagerClient::jobCall(const char* method, const std::string& unit)
{
    // The second argument is the job mode; the reply's object path is what waitForJob matches
    // against JobRemoved's job path.
    auto reply = call(
        method, true, [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", unit.c_str(), "replace"); });
    if (!reply) {
        return Unexpected(std::move(reply).error());
    }
    const char* job = nullptr;
    if (const int r = sd_bus_message_read(reply.value().get(), "o", &job); r < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    return std::string(job);
}

Result<std::string, dbus::BusFailure> SystemdManagerClient::unitFileState(const std::string& unit)
{
    auto reply = call(
        "GetUnitFileState", false, [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", unit.c_str()); });
    if (!reply) {
        return Unexpected(std::move(reply).error());
    }
    const char* state = nullptr;
    if (const int r = sd_bus_message_read(reply.value().get(), "s", &state); r < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    return std::string(state);
}

Result<std::string, dbus::BusFailure> SystemdManagerClient::unitPath(const std::string& unit)
{
    // LoadUnit answers the object path, loading the unit when it is not loaded yet, so the
    // properties of such a unit can still be read.
    auto reply
        = call("LoadUnit", false, [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", unit.c_str()); });
    if (!reply) {
        return Unexpected(std::move(reply).error());
    }
    const char* path = nullptr;
    if (const int r = sd_bus_message_read(reply.value().get(), "o", &path); r < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    return std::string(path);
}

Result<std::string, dbus::BusFailure> SystemdManagerClient::textProperty(
    const std::string& unit, const char* interface, const char* property)
{
    auto path = unitPath(unit);
    if (!path) {
        return Unexpected(std::move(path).error());
    }
    dbus::BusError error;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(
        m_bus.get(), kService, path.value().c_str(), interface, property, error.get(), &value);
    if (r < 0) {
        return Unexpected(error.failure(r));
    }
    std::string text(value);
    free(value); // NOLINT: sd-bus hands out malloc'd text
    return text;
}

Result<std::string, dbus::BusFailure> SystemdManagerClient::activeState(const std::string& unit)
{
    return textProperty(unit, kUnitInterface, "ActiveState");
}

Result<std::string, dbus::BusFailure> SystemdManagerClient::settledActiveState(
    const std::string& unit, std::chrono::milliseconds startLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    for (;;) {
        // Each look is a LoadUnit and a property read. A failure ends the wait at once, and the
        // deadline is checked after a look, so even a zero limit gives one answer.
        auto state = activeState(unit);
        if (!state || state.value() != "activating" || std::chrono::steady_clock::now() >= deadline) {
            return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Result<std::string, dbus::BusFailure> SystemdManagerClient::statusText(const std::string& unit)
{
    return textProperty(unit, kServiceInterface, "StatusText");
}

Result<std::optional<std::filesystem::path>, dbus::BusFailure> SystemdManagerClient::execStartProgram(
    const std::string& unit)
{
    auto path = unitPath(unit);
    if (!path) {
        return Unexpected(std::move(path).error());
    }
    dbus::BusError error;
    sd_bus_message* raw = nullptr;
    // With the signature given, sd-bus enters the variant of that type; a property of another
    // shape, or a unit without the service interface, fails here.
    int r = sd_bus_get_property(m_bus.get(), kService, path.value().c_str(), kServiceInterface, "ExecStart",
        error.get(), &raw, "a(sasbttttuii)");
    if (r < 0) {
        return Unexpected(error.failure(r));
    }
    dbus::Message reply(raw);
    // Each entry: path, argv, ignore-failure, then timestamps and status we do not need.
    if ((r = sd_bus_message_enter_container(raw, 'a', "(sasbttttuii)")) < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    // Zero means the array is empty: a service with no ExecStart line answers an empty optional,
    // not a failure.
    r = sd_bus_message_enter_container(raw, 'r', "sasbttttuii");
    if (r == 0) {
        return std::optional<std::filesystem::path>();
    }
    const char* program = nullptr;
    // Only the first entry's program path is read; the rest is left unread.
    if (r < 0 || (r = sd_bus_message_read(raw, "s", &program)) < 0) {
        return Unexpected(dbus::BusFailure::fromErrno(r));
    }
    return std::optional<std::filesystem::path>(program);
}

Result<std::string, dbus::BusFailure> SystemdManagerClient::waitForJob(
    const std::string& jobPath, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A JobRemoved for this path may already be in the list from earlier processing, so the
        // list is searched before the connection is touched.
        for (const auto& [job, result] : *m_finishedJobs) {
            if (job == jobPath) {
                return result;
            }
        }
        // sd_bus_process handles one queued message per call and runs onJobRemoved for a matching
        // signal; a positive result sends control back to search the list before any wait.
        const int processed = sd_bus_process(m_bus.get(), nullptr);
        if (processed < 0) {
            return Unexpected(dbus::BusFailure::fromErrno(processed));
        }
        if (processed > 0) {
            continue; // more may be queued
        }
        // The deadline is checked only once nothing is queued, and its expiry answers the text
        // "timeout" rather than a failure.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::string("timeout");
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The added 1000 microseconds cover what the cast to milliseconds dropped: 1.7 ms left
        // becomes 1 ms, waited as 2000 µs. EINTR just loops.
        if (const int r = sd_bus_wait(m_bus.get(), dbus::microseconds(left) + 1000U); r < 0 && r != -EINTR) {
            return Unexpected(dbus::BusFailure::fromErrno(r));
        }
    }
}

} // namespace halvora::platform
