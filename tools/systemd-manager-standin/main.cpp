// A stand-in of the systemd manager on a private bus: owns org.freedesktop.systemd1 and answers the
// part of org.freedesktop.systemd1.Manager that our client uses, for one unit, with the same
// signatures, error names and job signals as systemd. polkit is played too: a guarded call without
// the interactive-authorization flag is answered InteractiveAuthorizationRequired until the user
// has "approved" once; with the flag the user approves or refuses, as the command line says.
// Every call is appended to the record file, one line each; "ready" is written once the name is
// owned.
//
//   systemd-manager-standin --address A --record FILE --unit NAME [--exec-start PATH]
//       [--active-state STATE] [--authorization none|approve|deny] [--job-result RESULT]
//       [--no-job-signals]

#include "Platform/DBus/SdBus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Settings {
    std::string address;
    std::string record;
    std::string unit;
    std::string execStart;
    std::string activeState = "inactive";
    std::string authorization = "none";
    std::string jobResult = "done";
    bool jobSignals = true;
};

struct State {
    Settings settings;
    std::string activeState;
    std::string fileState = "disabled";
    bool authorized = false;
    std::uint32_t nextJob = 1;
    sd_bus* bus = nullptr;
};

constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";

void record(const State& state, const std::string& line)
{
    std::ofstream(state.settings.record, std::ios::app) << line << '\n';
}

std::string unitPath(const std::string& unit)
{
    char* path = nullptr;
    sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path);
    std::string result(path);
    std::free(path);
    return result;
}

// polkit's part: 0 to go on, or the error to answer.
int authorize(State& state, sd_bus_message* call, sd_bus_error* error, std::string& line)
{
    const bool interactive = sd_bus_message_get_allow_interactive_authorization(call) > 0;
    line += interactive ? " interactive=1" : " interactive=0";
    if (state.settings.authorization == "none" || state.authorized) {
        return 0;
    }
    if (!interactive) {
        line += " -> InteractiveAuthorizationRequired";
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
            "Interactive authentication required.");
    }
    if (state.settings.authorization == "approve") {
        state.authorized = true;
        return 0;
    }
    line += " -> AccessDenied";
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Access denied");
}

std::vector<std::string> readStrings(sd_bus_message* m)
{
    std::vector<std::string> texts;
    sd_bus_message_enter_container(m, 'a', "s");
    const char* text = nullptr;
    while (sd_bus_message_read(m, "s", &text) > 0) {
        texts.emplace_back(text);
    }
    sd_bus_message_exit_container(m);
    return texts;
}

int unitFiles(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& state = *static_cast<State*>(userdata);
    const bool enable = std::strcmp(sd_bus_message_get_member(m), "EnableUnitFiles") == 0;
    const auto units = readStrings(m);
    std::string line = sd_bus_message_get_member(m);
    for (const auto& unit : units) {
        line += " " + unit;
    }
    int runtime = 0;
    int force = 0;
    if (enable) {
        sd_bus_message_read(m, "bb", &runtime, &force);
    } else {
        sd_bus_message_read(m, "b", &runtime);
    }
    line += " runtime=" + std::to_string(runtime) + " force=" + std::to_string(force);
    int r = authorize(state, m, error, line);
    for (const auto& unit : units) {
        if (r >= 0 && unit != state.settings.unit) {
            line += " -> FileNotFound";
            r = sd_bus_error_setf(
                error, "org.freedesktop.DBus.Error.FileNotFound", "Unit file %s does not exist.", unit.c_str());
        }
    }
    record(state, line);
    if (r < 0) {
        return r;
    }
    state.fileState = enable ? "enabled" : "disabled";
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    if (enable) {
        sd_bus_message_append(reply, "b", 1);
    }
    const std::string link = "/etc/systemd/system/multi-user.target.wants/" + state.settings.unit;
    const std::string target = "/lib/systemd/system/" + state.settings.unit;
    sd_bus_message_append(
        reply, "a(sss)", 1, enable ? "symlink" : "unlink", link.c_str(), enable ? target.c_str() : "");
    r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int job(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& state = *static_cast<State*>(userdata);
    const std::string method = sd_bus_message_get_member(m);
    const char* unit = nullptr;
    const char* mode = nullptr;
    sd_bus_message_read(m, "ss", &unit, &mode);
    std::string line = method + " " + unit + " " + mode;
    int r = authorize(state, m, error, line);
    if (r >= 0 && unit != state.settings.unit) {
        line += " -> NoSuchUnit";
        r = sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", unit);
    }
    record(state, line);
    if (r < 0) {
        return r;
    }
    const std::uint32_t id = state.nextJob++;
    const std::string path = std::string(kManagerPath) + "/job/" + std::to_string(id);
    r = sd_bus_reply_method_return(m, "o", path.c_str());
    if (r < 0) {
        return r;
    }
    const bool done = state.settings.jobResult == "done";
    if (done && method == "StopUnit") {
        state.activeState = "inactive";
    } else if (done && (method != "TryRestartUnit" || state.activeState == "active")) {
        state.activeState = "active";
    } else if (!done) {
        state.activeState = "failed";
    }
    if (state.settings.jobSignals) {
        sd_bus_emit_signal(state.bus, kManagerPath, kManagerInterface, "JobRemoved", "uoss", id, path.c_str(), unit,
            state.settings.jobResult.c_str());
    }
    return 1;
}

int simple(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& state = *static_cast<State*>(userdata);
    const std::string method = sd_bus_message_get_member(m);
    if (method == "Subscribe") {
        record(state, "Subscribe");
        return sd_bus_reply_method_return(m, "");
    }
    const char* unit = nullptr;
    sd_bus_message_read(m, "s", &unit);
    record(state, method + " " + unit);
    if (unit != state.settings.unit) {
        return sd_bus_error_setf(error,
            method == "GetUnitFileState" ? "org.freedesktop.DBus.Error.FileNotFound"
                                         : "org.freedesktop.systemd1.NoSuchUnit",
            "Unit %s not found.", unit);
    }
    if (method == "GetUnitFileState") {
        return sd_bus_reply_method_return(m, "s", state.fileState.c_str());
    }
    return sd_bus_reply_method_return(m, "o", unitPath(unit).c_str());
}

int activeState(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", static_cast<State*>(userdata)->activeState.c_str());
}

int execStart(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    const auto& state = *static_cast<State*>(userdata);
    int r = sd_bus_message_open_container(reply, 'a', "(sasbttttuii)");
    if (r >= 0 && !state.settings.execStart.empty()) {
        const char* program = state.settings.execStart.c_str();
        r = sd_bus_message_append(reply, "(sasbttttuii)", program, 1, program, 0, UINT64_C(0), UINT64_C(0), UINT64_C(0),
            UINT64_C(0), 0U, 0, 0);
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Subscribe", "", "", simple, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUnitFileState", "s", "s", simple, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("LoadUnit", "s", "o", simple, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUnit", "s", "o", simple, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", unitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", unitFiles, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUnit", "ss", "o", job, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopUnit", "ss", "o", job, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RestartUnit", "ss", "o", job, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("TryRestartUnit", "ss", "o", job, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("JobRemoved", "uoss", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kUnitVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveState", "s", activeState, 0, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kServiceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ExecStart", "a(sasbttttuii)", execStart, 0, 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    State state;
    auto& s = state.settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--no-job-signals") {
            s.jobSignals = false;
            continue;
        }
        std::map<std::string, std::string*> options { { "--address", &s.address }, { "--record", &s.record },
            { "--unit", &s.unit }, { "--exec-start", &s.execStart }, { "--active-state", &s.activeState },
            { "--authorization", &s.authorization }, { "--job-result", &s.jobResult } };
        const auto it = options.find(option);
        if (it == options.end() || i + 1 >= argc) {
            std::fprintf(stderr, "unknown or incomplete option %s\n", option.c_str());
            return 2;
        }
        *it->second = value;
        ++i;
    }
    state.activeState = s.activeState;

    halvora::platform::dbus::Bus bus;
    if (const int r = halvora::platform::dbus::openBus(halvora::platform::dbus::BusKind::System, s.address, bus);
        r < 0) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", s.address.c_str(), std::strerror(-r));
        return 1;
    }
    state.bus = bus.get();
    const std::string unitObject = unitPath(s.unit);
    if (sd_bus_add_object_vtable(bus.get(), nullptr, kManagerPath, kManagerInterface, kManagerVtable, &state) < 0
        || sd_bus_add_object_vtable(
               bus.get(), nullptr, unitObject.c_str(), "org.freedesktop.systemd1.Unit", kUnitVtable, &state)
            < 0
        || sd_bus_add_object_vtable(
               bus.get(), nullptr, unitObject.c_str(), "org.freedesktop.systemd1.Service", kServiceVtable, &state)
            < 0
        || sd_bus_request_name(bus.get(), "org.freedesktop.systemd1", 0) < 0) {
        std::fprintf(stderr, "cannot publish the manager\n");
        return 1;
    }
    record(state, "ready");
    for (;;) {
        const int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            return 0; // the bus went away
        }
        if (r == 0 && sd_bus_wait(bus.get(), UINT64_MAX) < 0) {
            return 0;
        }
    }
}
