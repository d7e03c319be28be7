#pragma once
// A private D-Bus daemon for one test: its own configuration and socket in a temp dir, every name
// and message allowed, names it may start on demand if asked; stopped with the object (or before,
// and started again at the same address). Programs on it are started with StandIn, which waits
// until the program has written "ready" to its record file. Owned by one test thread.

#include "Support/ChildProcess.h"
#include "Support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halvora::test {

// The whole text of a file; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Polls until the predicate holds; false on time-out.
template <class Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class PrivateBus {
public:
    // A name the bus starts a program for when someone asks for it (D-Bus activation).
    struct ActivatableName {
        std::string name;
        std::string exec; // the command line the bus runs
    };

    explicit PrivateBus(const std::vector<ActivatableName>& activatable = {})
    {
        m_address = "unix:path=" + (m_dir / "bus").string();
        std::filesystem::create_directories(m_dir / "services");
        for (const auto& entry : activatable) {
            std::ofstream(m_dir / "services" / (entry.name + ".service"))
                << "[D-BUS Service]\nName=" << entry.name << "\nExec=" << entry.exec << "\n";
        }
        std::ofstream(m_dir / "bus.conf")
            << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>)" << m_address
            << R"(</listen>
  <servicedir>)"
            << (m_dir / "services").string() << R"(</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
        start();
    }

    // Ends the daemon: the address leads nowhere, and the programs on the bus lose it.
    void stop()
    {
        m_daemon.reset();
        std::filesystem::remove(m_dir / "bus");
        m_ready = false;
    }

    // A new daemon at the same address (after stop()): a new bus, where nothing of the old one is.
    bool start()
    {
        m_daemon = std::make_unique<ChildProcess>("/usr/bin/dbus-daemon",
            std::vector<std::string> {
                "--config-file=" + (m_dir / "bus.conf").string(), "--nofork", "--nopidfile", "--nosyslog" });
        m_ready = eventually([&] { return std::filesystem::exists(m_dir / "bus"); });
        return m_ready;
    }

    bool ready() const { return m_ready; }
    const std::string& address() const { return m_address; }
    std::filesystem::path file(const std::string& name) const { return m_dir / name; }
    std::string daemonError() const { return m_daemon->standardError(); }

private:
    TempDir m_dir;
    std::string m_address;
    std::unique_ptr<ChildProcess> m_daemon;
    bool m_ready = false;
};

// A stand-in server program on a private bus. Its record file is "--record <file>".
class StandIn {
public:
    StandIn(
        const std::filesystem::path& program, const std::filesystem::path& record, std::vector<std::string> arguments)
        : m_record(record)
    {
        std::filesystem::remove(m_record); // a "ready" from an earlier run must not count
        arguments.insert(arguments.end(), { "--record", record.string() });
        m_process = std::make_unique<ChildProcess>(program, arguments);
        m_ready = eventually([&] {
            return readText(m_record).find("ready\n") != std::string::npos || !m_process->running();
        }) && m_process->running();
    }

    bool ready() const { return m_ready; }
    std::string error() const { return m_process->standardError(); }
    // The calls recorded so far, without the "ready" line.
    std::vector<std::string> calls() const
    {
        auto lines = readLines(m_record);
        std::erase(lines, "ready");
        return lines;
    }

private:
    std::filesystem::path m_record;
    std::unique_ptr<ChildProcess> m_process;
    bool m_ready = false;
};

} // namespace halvora::test
