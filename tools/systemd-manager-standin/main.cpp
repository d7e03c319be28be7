// A stand-in of the systemd manager on a private bus: owns org.freedesktop.systemd1 and answers the
// part of org.freedesktop.systemd1.Manager that our client uses, for one unit, with the same
// signatures, error names and job signals as systemd. polkit is played too: a guarded call without
// the interactive-authorization flag is answered InteractiveAuthorizationRequired until the user
// has "approved" once; with the flag the user approves or refuses, as the command line says. With
// --polkit the authority on the bus (org.freedesktop.PolicyKit1) decides instead, asked as systemd
// asks it: org.freedesktop.systemd1.manage-units with the details "unit" and "verb" (start, stop,
// reload, restart, try-restart), org.freedesktop.systemd1.manage-unit-files for unit files; an
// answer that needs the user is InteractiveAuthorizationRequired without the flag and AccessDenied
// with it (no agent asks here). --refuse METHOD answers that method AccessDenied whatever polkit says.
// Every call is appended to the record file, one line each; "ready" is written once the name is
// owned.
//
// With --launch the unit's program really runs, as systemd runs a Type=notify service: a start (or
// restart) job runs the --exec-start program with NOTIFY_SOCKET set and ends "done" once it has
// sent READY=1, "failed" when it exits first or stays silent for 60 s; a start of a running unit
// does nothing; a reload sends SIGHUP (the unit's ExecReload) and ends with the program's next
// READY=1, "invalid" when the unit is not running; a stop sends SIGTERM and waits. The program
// inherits the stand-in's environment and network namespace; its standard output and error go to
// --exec-log. It gets SIGTERM when the stand-in ends. The program's STATUS= becomes the service's
// StatusText (--status-text sets one without a program). With --state FILE the unit file's state
// (enabled or disabled) is kept in FILE across runs, and a unit found enabled there is started
// when the stand-in starts, as systemd starts enabled units at boot.
//
//   systemd-manager-standin --address A --record FILE --unit NAME [--exec-start PATH]
//       [--active-state STATE] [--authorization none|approve|deny] [--polkit] [--refuse METHOD]...
//       [--job-result RESULT] [--no-job-signals] [--launch [--exec-log FILE]] [--state FILE]
//       [--status-text TEXT]

#include "Platform/DBus/SdBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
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
    bool launch = false;
    bool polkit = false;
    std::set<std::string> refused; // methods answered AccessDenied
    std::string execLog = "/dev/null";
    std::string stateFile;
    std::string statusText;
};

struct State {
    Settings settings;
    std::string activeState;
    std::string fileState = "disabled";
    std::string statusText;
    bool authorized = false;
    std::uint32_t nextJob = 1;
    sd_bus* bus = nullptr;
    pid_t program = -1; // the running unit program (--launch)
    int notify = -1; // its notify socket, while it runs
    std::string notifyPath;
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

// Asks the authority on the bus, as systemd does; 0 to go on, or the error to answer.
int askPolkit(State& state, sd_bus_message* call, bool interactive, const std::string& action,
    const std::vector<std::pair<std::string, std::string>>& details, sd_bus_error* error, std::string& line)
{
    sd_bus_creds* creds = nullptr;
    pid_t pid = 0;
    uid_t uid = 0;
    if (sd_bus_query_sender_creds(call, SD_BUS_CREDS_PID | SD_BUS_CREDS_EUID | SD_BUS_CREDS_AUGMENT, &creds) < 0
        || sd_bus_creds_get_pid(creds, &pid) < 0 || sd_bus_creds_get_euid(creds, &uid) < 0) {
        sd_bus_creds_unref(creds);
        line += " -> AccessDenied (no credentials)";
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Cannot identify the caller");
    }
    sd_bus_creds_unref(creds);
    sd_bus_message* ask = nullptr;
    int r = sd_bus_message_new_method_call(state.bus, &ask, "org.freedesktop.PolicyKit1",
        "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
    if (r >= 0) {
        r = sd_bus_message_append(ask, "(sa{sv})s", "unix-process", 3, "pid", "u", static_cast<std::uint32_t>(pid),
            "start-time", "t", UINT64_C(0), "uid", "i", static_cast<std::int32_t>(uid), action.c_str());
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(ask, 'a', "{ss}");
    }
    for (const auto& [key, value] : details) {
        if (r >= 0) {
            r = sd_bus_message_append(ask, "{ss}", key.c_str(), value.c_str());
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(ask);
    }
    if (r >= 0) {
        r = sd_bus_message_append(ask, "us", interactive ? 1U : 0U, "");
    }
    sd_bus_message* reply = nullptr;
    sd_bus_error askError {};
    if (r >= 0) {
        r = sd_bus_call(state.bus, ask, 30'000'000, &askError, &reply);
    }
    sd_bus_message_unref(ask);
    int authorized = 0;
    int challenge = 0;
    if (r >= 0) {
        r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
    }
    if (r >= 0) {
        r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&askError);
    if (r < 0) {
        line += " -> AccessDenied (polkit did not answer)";
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "polkit did not answer");
    }
    if (authorized) {
        return 0;
    }
    if (challenge && !interactive) {
        line += " -> InteractiveAuthorizationRequired";
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
            "Interactive authentication required.");
    }
    line += " -> AccessDenied";
    return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Access denied");
}

// polkit's part: 0 to go on, or the error to answer.
int authorize(State& state, sd_bus_message* call, sd_bus_error* error, std::string& line, const std::string& action,
    const std::vector<std::pair<std::string, std::string>>& details = {})
{
    const bool interactive = sd_bus_message_get_allow_interactive_authorization(call) > 0;
    line += interactive ? " interactive=1" : " interactive=0";
    if (state.settings.refused.count(sd_bus_message_get_member(call)) > 0) {
        line += " -> AccessDenied";
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Access denied");
    }
    if (state.settings.polkit) {
        return askPolkit(state, call, interactive, action, details, error, line);
    }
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

void saveFileState(const State& state)
{
    if (!state.settings.stateFile.empty()) {
        std::ofstream(state.settings.stateFile, std::ios::trunc) << state.fileState << '\n';
    }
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
    int r = authorize(state, m, error, line, "org.freedesktop.systemd1.manage-unit-files");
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
    saveFileState(state);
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

// Reaps the unit program when it has ended; true while it runs.
bool programRunning(State& state)
{
    if (state.program > 0 && waitpid(state.program, nullptr, WNOHANG) == state.program) {
        state.program = -1;
        state.activeState = "failed";
    }
    return state.program > 0;
}

void stopProgram(State& state)
{
    if (!programRunning(state)) {
        return;
    }
    kill(state.program, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(state.program, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(state.program, SIGKILL);
            waitpid(state.program, nullptr, 0);
            break;
        }
        usleep(5000);
    }
    state.program = -1;
}

// Reads one message from the program's notify socket, if one waits: its STATUS= becomes the
// service's status text. 1 when it said READY=1, 0 for another message, -1 when none waited.
int readNotify(State& state)
{
    if (state.notify < 0) {
        return -1;
    }
    char message[4096];
    const ssize_t size = recv(state.notify, message, sizeof message - 1, MSG_DONTWAIT);
    if (size <= 0) {
        return -1;
    }
    message[size] = '\0';
    bool ready = false;
    for (const char* line = message; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const std::string entry(line, end ? end : line + std::strlen(line));
        ready = ready || entry == "READY=1";
        if (entry.rfind("STATUS=", 0) == 0) {
            state.statusText = entry.substr(7);
        }
        line = end ? end + 1 : line + std::strlen(line);
    }
    return ready ? 1 : 0;
}

// Waits (up to 60 s, while the program runs) for a READY=1 on the program's notify socket.
bool waitForReady(State& state)
{
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready && std::chrono::steady_clock::now() < deadline && programRunning(state)) {
        pollfd fd { state.notify, POLLIN, 0 };
        if (poll(&fd, 1, 20) > 0) {
            ready = readNotify(state) == 1;
        }
    }
    return ready;
}

void closeNotify(State& state)
{
    if (state.notify >= 0) {
        close(state.notify);
        unlink(state.notifyPath.c_str());
        state.notify = -1;
    }
}

// Runs the unit's program and waits for its READY=1; true when it came. The notify socket stays
// open while the program runs, for the READY=1 that ends a reload.
bool startProgram(State& state)
{
    closeNotify(state);
    state.notifyPath = std::filesystem::temp_directory_path()
        / ("systemd-standin-notify-" + std::to_string(getpid()) + "-" + std::to_string(state.nextJob));
    state.notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", state.notifyPath.c_str());
    unlink(state.notifyPath.c_str());
    if (state.notify < 0 || bind(state.notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "cannot make the notify socket: %s\n", std::strerror(errno));
        return false;
    }
    // The program's environment is this one with NOTIFY_SOCKET, made before the fork: the child
    // only makes async-signal-safe calls until it runs the program.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "NOTIFY_SOCKET=", 14) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("NOTIFY_SOCKET=" + state.notifyPath);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char* const argv[] = { state.settings.execStart.data(), nullptr };
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        const int log = open(state.settings.execLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    state.program = child;
    const bool ready = waitForReady(state);
    if (!ready) {
        stopProgram(state);
        closeNotify(state);
    }
    return ready;
}

int job(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto& state = *static_cast<State*>(userdata);
    const std::string method = sd_bus_message_get_member(m);
    const char* unit = nullptr;
    const char* mode = nullptr;
    sd_bus_message_read(m, "ss", &unit, &mode);
    std::string line = method + " " + unit + " " + mode;
    const std::map<std::string, std::string> verbs { { "StartUnit", "start" }, { "StopUnit", "stop" },
        { "ReloadUnit", "reload" }, { "RestartUnit", "restart" }, { "TryRestartUnit", "try-restart" } };
    int r = authorize(state, m, error, line, "org.freedesktop.systemd1.manage-units",
        { { "unit", unit }, { "verb", verbs.at(method) } });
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
    if (state.settings.launch) {
        sd_bus_flush(state.bus); // the caller has its job before the program runs
        const bool running = programRunning(state);
        std::string result = "done";
        if (method == "StopUnit") {
            stopProgram(state);
            state.activeState = "inactive";
        } else if (method == "ReloadUnit") {
            // As a Type=notify-reload service: the job ends with the program's READY=1 after SIGHUP.
            result
                = running && kill(state.program, SIGHUP) == 0 ? (waitForReady(state) ? "done" : "failed") : "invalid";
        } else if (method == "StartUnit" && running) {
            // Already running: nothing to do.
        } else if (method != "TryRestartUnit" || running) {
            stopProgram(state);
            state.activeState = startProgram(state) ? "active" : "failed";
            result = state.activeState == "active" ? "done" : "failed";
        }
        record(state, "job " + std::to_string(id) + " " + result);
        if (state.settings.jobSignals) {
            sd_bus_emit_signal(state.bus, kManagerPath, kManagerInterface, "JobRemoved", "uoss", id, path.c_str(), unit,
                result.c_str());
        }
        return 1;
    }
    const bool done = state.settings.jobResult == "done";
    if (method == "ReloadUnit") {
        // A reload changes nothing of the unit's state.
    } else if (done && method == "StopUnit") {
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
    auto& state = *static_cast<State*>(userdata);
    if (state.settings.launch) {
        programRunning(state);
    }
    return sd_bus_message_append(reply, "s", static_cast<State*>(userdata)->activeState.c_str());
}

int statusText(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& state = *static_cast<State*>(userdata);
    while (readNotify(state) >= 0) { } // whatever the program said meanwhile
    return sd_bus_message_append(reply, "s", state.statusText.c_str());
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
    SD_BUS_METHOD("ReloadUnit", "ss", "o", job, SD_BUS_VTABLE_UNPRIVILEGED),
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
    SD_BUS_PROPERTY("StatusText", "s", statusText, 0, 0),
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
        if (option == "--launch") {
            s.launch = true;
            continue;
        }
        if (option == "--polkit") {
            s.polkit = true;
            continue;
        }
        if (option == "--refuse" && i + 1 < argc) {
            s.refused.insert(value);
            ++i;
            continue;
        }
        std::map<std::string, std::string*> options { { "--address", &s.address }, { "--record", &s.record },
            { "--unit", &s.unit }, { "--exec-start", &s.execStart }, { "--active-state", &s.activeState },
            { "--authorization", &s.authorization }, { "--job-result", &s.jobResult }, { "--exec-log", &s.execLog },
            { "--state", &s.stateFile }, { "--status-text", &s.statusText } };
        const auto it = options.find(option);
        if (it == options.end() || i + 1 >= argc) {
            std::fprintf(stderr, "unknown or incomplete option %s\n", option.c_str());
            return 2;
        }
        *it->second = value;
        ++i;
    }
    state.activeState = s.activeState;
    state.statusText = s.statusText;
    if (s.launch && s.execStart.empty()) {
        std::fprintf(stderr, "--launch needs --exec-start\n");
        return 2;
    }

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
    if (!s.stateFile.empty()) {
        std::ifstream(s.stateFile) >> state.fileState;
        if (state.fileState.empty()) {
            state.fileState = "disabled";
        }
    }
    record(state, "ready");
    // As at boot: an enabled unit is started before anyone asks (callers wait until it is up).
    if (s.launch && state.fileState == "enabled") {
        state.activeState = startProgram(state) ? "active" : "failed";
        record(state, "boot start " + state.activeState);
    }
    // SIGTERM and SIGINT end the loop, so that a launched program is stopped too.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    for (;;) {
        const int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            break; // the bus went away
        }
        if (r == 0 && sd_bus_wait(bus.get(), 100'000) < 0) {
            break;
        }
        const timespec now {};
        if (sigtimedwait(&stopSignals, nullptr, &now) > 0) {
            break;
        }
    }
    stopProgram(state);
    closeNotify(state);
    return 0;
}
