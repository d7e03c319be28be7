// A desktop notification server on a private bus: owns org.freedesktop.Notifications and keeps the
// notifications on "screen" as a real server does (a Notify whose replaces_id names a shown
// notification replaces it in place and answers the same id). Each call is appended to the record
// file; after every change the state file lists what is shown, one notification a line:
// <id> TAB <app> TAB <summary> TAB <body>, line feeds in texts written as "\n". "ready" goes to the
// record file once the name is owned. With --print each notification is also printed to standard
// output as a person reads it: "[notification] " and its lines (summary, then body) joined by " | ".
//
//   notification-server-standin --address A --record FILE --state FILE [--capabilities a,b,...] [--print]

#include "Platform/DBus/SdBus.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Shown {
    std::string app;
    std::string summary;
    std::string body;
};

struct State {
    std::string record;
    std::string statePath;
    std::vector<std::string> capabilities { "body" };
    std::map<std::uint32_t, Shown> shown;
    std::uint32_t nextId = 1;
    bool print = false;
};

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

// The shown lines on one terminal line; blank lines (a body that starts with a line feed) drop out.
std::string printable(const std::string& summary, const std::string& body)
{
    std::string out;
    std::stringstream lines(summary + '\n' + body);
    for (std::string line; std::getline(lines, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        out += (out.empty() ? "" : " | ") + line;
    }
    return out;
}

void record(const State& state, const std::string& line)
{
    std::ofstream(state.record, std::ios::app) << line << '\n';
}

void writeState(const State& state)
{
    const std::string temporary = state.statePath + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        for (const auto& [id, shown] : state.shown) {
            file << id << '\t' << escaped(shown.app) << '\t' << escaped(shown.summary) << '\t' << escaped(shown.body)
                 << '\n';
        }
    }
    std::rename(temporary.c_str(), state.statePath.c_str());
}

int notify(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/)
{
    auto& state = *static_cast<State*>(userdata);
    const char* app = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) {
        return r;
    }
    std::uint32_t id = replaces;
    if (replaces == 0 || state.shown.find(replaces) == state.shown.end()) {
        id = state.nextId++;
    }
    state.shown[id] = Shown { app, summary, body };
    // The state first: a reader that sees the call recorded sees what it shows.
    writeState(state);
    record(state,
        "Notify app=" + escaped(app) + " replaces=" + std::to_string(replaces) + " summary=" + escaped(summary)
            + " body=" + escaped(body) + " -> " + std::to_string(id));
    if (state.print) {
        // Flushed at once: the line goes to a pipe when the demo's output is piped.
        std::cout << "[notification] " << printable(summary, body) << std::endl;
    }
    return sd_bus_reply_method_return(m, "u", id);
}

int close(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/)
{
    auto& state = *static_cast<State*>(userdata);
    std::uint32_t id = 0;
    sd_bus_message_read(m, "u", &id);
    state.shown.erase(id);
    writeState(state);
    record(state, "CloseNotification " + std::to_string(id));
    return sd_bus_reply_method_return(m, "");
}

int capabilities(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/)
{
    auto& state = *static_cast<State*>(userdata);
    record(state, "GetCapabilities");
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) {
        return r;
    }
    r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& capability : state.capabilities) {
        if (r >= 0) {
            r = sd_bus_message_append_basic(reply, 's', capability.c_str());
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) {
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return r;
}

int information(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/)
{
    record(*static_cast<State*>(userdata), "GetServerInformation");
    return sd_bus_reply_method_return(m, "ssss", "recording-server", "halvora", "1.0", "1.2");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", close, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", information, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

int main(int argc, char** argv)
{
    State state;
    std::string address;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--print") {
            state.print = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "option %s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--address") {
            address = value;
        } else if (option == "--record") {
            state.record = value;
        } else if (option == "--state") {
            state.statePath = value;
        } else if (option == "--capabilities") {
            state.capabilities.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');) {
                state.capabilities.push_back(item);
            }
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    halvora::platform::dbus::Bus bus;
    if (const int r = halvora::platform::dbus::openBus(halvora::platform::dbus::BusKind::Session, address, bus);
        r < 0) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", address.c_str(), std::strerror(-r));
        return 1;
    }
    if (sd_bus_add_object_vtable(
            bus.get(), nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", kVtable, &state)
            < 0
        || sd_bus_request_name(bus.get(), "org.freedesktop.Notifications", 0) < 0) {
        std::fprintf(stderr, "cannot publish the server\n");
        return 1;
    }
    writeState(state);
    record(state, "ready");
    for (;;) {
        const int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            return 0;
        }
        if (r == 0 && sd_bus_wait(bus.get(), UINT64_MAX) < 0) {
            return 0;
        }
    }
}
