#pragma once
// A client of the systemd manager (org.freedesktop.systemd1) on the system bus: unit files, start
// and restart jobs and their completion, a unit's state. Every call blocks its thread until systemd
// answers. Calls that polkit guards carry the interactive-authorization flag once
// allowInteractiveAuthorization(true) was called, so that polkit may ask the user; without it such
// a call answers InteractiveAuthorizationRequired when polkit would have to ask.
// One thread owns a client (its sd-bus connection is not thread-safe).

#include "Platform/DBus/SdBus.h"
#include "Platform/Error/Result.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvora::platform {

class SystemdManagerClient {
public:
    static constexpr const char* kInteractiveAuthorizationRequired
        = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
    static constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
    static constexpr const char* kNoSuchUnit = "org.freedesktop.systemd1.NoSuchUnit";
    static constexpr const char* kFileNotFound = "org.freedesktop.DBus.Error.FileNotFound";

    // Connects to the bus at `address`, or to the system bus when it is empty, and starts listening
    // for the manager's job signals (so that no job end is missed between a call and its wait).
    static Result<SystemdManagerClient, dbus::BusFailure> connect(const std::string& address);

    SystemdManagerClient(SystemdManagerClient&&) noexcept = default;
    SystemdManagerClient& operator=(SystemdManagerClient&&) noexcept = default;

    void allowInteractiveAuthorization(bool allow) { m_interactive = allow; }
    // Time limit of each call; calls that polkit may hold while it asks the user get `longTimeout`.
    void setTimeouts(std::chrono::milliseconds timeout, std::chrono::milliseconds longTimeout);

    Result<void, dbus::BusFailure> subscribe();
    Result<void, dbus::BusFailure> enableUnitFiles(const std::vector<std::string>& units);
    Result<void, dbus::BusFailure> disableUnitFiles(const std::vector<std::string>& units);
    // Job calls ("StartUnit", "ReloadUnit", "RestartUnit", "TryRestartUnit", "StopUnit") with mode
    // "replace"; answer the job's object path.
    Result<std::string, dbus::BusFailure> startUnit(const std::string& unit) { return jobCall("StartUnit", unit); }
    Result<std::string, dbus::BusFailure> reloadUnit(const std::string& unit) { return jobCall("ReloadUnit", unit); }
    Result<std::string, dbus::BusFailure> restartUnit(const std::string& unit) { return jobCall("RestartUnit", unit); }
    Result<std::string, dbus::BusFailure> tryRestartUnit(const std::string& unit)
    {
        return jobCall("TryRestartUnit", unit);
    }
    Result<std::string, dbus::BusFailure> stopUnit(const std::string& unit) { return jobCall("StopUnit", unit); }

    // "enabled", "disabled", "static", ...
    Result<std::string, dbus::BusFailure> unitFileState(const std::string& unit);
    // The unit's ActiveState ("active", "inactive", "failed", ...), loading it when needed.
    Result<std::string, dbus::BusFailure> activeState(const std::string& unit);
    // The unit's ActiveState once a start in progress has ended: while it is "activating" the
    // answer waits, looking every 100 ms, up to `startLimit` (then "activating" is the answer).
    Result<std::string, dbus::BusFailure> settledActiveState(
        const std::string& unit, std::chrono::milliseconds startLimit);
    // The service's own status text (what it last sent as STATUS=; empty when none). Needs no right.
    Result<std::string, dbus::BusFailure> statusText(const std::string& unit);
    // The program of the service's first ExecStart line, when it has one.
    Result<std::optional<std::filesystem::path>, dbus::BusFailure> execStartProgram(const std::string& unit);

    // Waits until systemd reports the end of the job, and answers its result ("done", "canceled",
    // "timeout", "failed", "dependency", "skipped"); "timeout" from us too when the limit passes.
    Result<std::string, dbus::BusFailure> waitForJob(const std::string& jobPath, std::chrono::milliseconds limit);

private:
    // Ends of jobs seen on the bus: job path and result. Held apart so that its address, which the
    // signal match keeps, survives moves of the client.
    using FinishedJobs = std::vector<std::pair<std::string, std::string>>;

    explicit SystemdManagerClient(dbus::Bus bus);
    static int onJobRemoved(sd_bus_message* message, void* userdata, sd_bus_error* error);

    Result<std::string, dbus::BusFailure> jobCall(const char* method, const std::string& unit);
    Result<std::string, dbus::BusFailure> unitPath(const std::string& unit);
    Result<std::string, dbus::BusFailure> textProperty(
        const std::string& unit, const char* interface, const char* property);
    // Sends a method call of the manager built by `append` and answers the reply.
    template <class Append>
    Result<dbus::Message, dbus::BusFailure> call(const char* method, bool guarded, Append&& append);

    std::unique_ptr<FinishedJobs> m_finishedJobs = std::make_unique<FinishedJobs>();
    dbus::Bus m_bus;
    dbus::Slot m_jobRemovedMatch; // after m_bus and m_finishedJobs: released first
    bool m_interactive = false;
    std::chrono::milliseconds m_timeout { 25000 };
    std::chrono::milliseconds m_longTimeout { 300000 };
};

} // namespace halvora::platform
