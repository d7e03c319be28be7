#pragma once
// Two network namespaces joined by a veth pair, made for one test and removed with it: "client"
// (where the filter runs and the clients connect from) and "server". Addresses exist only inside
// them. Needs root; unavailable() says why it cannot run. Owned by one test thread.

#include "Platform/ContentFilter/CommandRunner.h"
#include "Support/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvora::test {

class NetnsLab {
public:
    static constexpr const char* clientAddress = "10.200.1.1";
    static constexpr const char* serverAddress = "10.200.1.2";
    static constexpr const char* clientAddress6 = "fd00:200:1::1";
    static constexpr const char* serverAddress6 = "fd00:200:1::2";

    struct Result {
        int exitCode = -1; // -1: did not end in time, or was killed
        std::string output; // standard output, then standard error
    };

    // Empty when namespaces can be made here; otherwise the reason they cannot.
    static std::string unavailable()
    {
        if (geteuid() != 0) {
            return "needs root (CAP_NET_ADMIN) to make network namespaces and queue rules";
        }
        for (const char* tool : { "ip", "iptables" }) {
            if (!platform::CommandRunner::find(tool)) {
                return std::string(tool) + " is not installed";
            }
        }
        const std::string probe = "hvt" + std::to_string(getpid()) + "probe";
        const auto made = platform::CommandRunner::run(ip(), { "netns", "add", probe });
        platform::CommandRunner::run(ip(), { "netns", "del", probe });
        if (!made.succeeded()) {
            return "cannot make network namespaces here: " + made.output;
        }
        return {};
    }

    NetnsLab()
    {
        removeStale();
        static std::atomic<int> counter { 0 };
        const std::string stem = "hvt" + std::to_string(getpid()) + "n" + std::to_string(counter++);
        m_client = stem + "c";
        m_server = stem + "s";
        for (const auto& name : { m_client, m_server }) {
            must({ "netns", "add", name });
            m_made.push_back(name);
            must({ "-n", name, "link", "set", "lo", "up" });
        }
        must({ "-n", m_client, "link", "add", "lab0", "type", "veth", "peer", "name", "lab1", "netns", m_server });
        for (const auto& [name, device, v4, v6] : { std::tuple { m_client, "lab0", clientAddress, clientAddress6 },
                 std::tuple { m_server, "lab1", serverAddress, serverAddress6 } }) {
            must({ "-n", name, "addr", "add", std::string(v4) + "/24", "dev", device });
            must({ "-n", name, "addr", "add", std::string(v6) + "/64", "dev", device, "nodad" });
            must({ "-n", name, "link", "set", device, "up" });
        }
    }

    ~NetnsLab()
    {
        for (const auto& name : m_made) {
            remove(name);
        }
    }
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    const std::string& client() const { return m_client; }
    const std::string& server() const { return m_server; }

    // Starts a program inside a namespace.
    std::unique_ptr<ChildProcess> start(const std::string& ns, const std::vector<std::string>& argv) const
    {
        std::vector<std::string> arguments { "netns", "exec", ns };
        arguments.insert(arguments.end(), argv.begin(), argv.end());
        return std::make_unique<ChildProcess>(ip(), arguments);
    }

    // Runs a program inside a namespace and waits for it (killed at the limit).
    Result run(const std::string& ns, const std::vector<std::string>& argv,
        std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        const auto child = start(ns, argv);
        const auto status = child->wait(limit);
        Result result;
        if (status && WIFEXITED(*status)) {
            result.exitCode = WEXITSTATUS(*status);
        }
        result.output = child->standardOutput() + child->standardError();
        return result;
    }

    // Sets a kernel setting of the namespace (net.* settings are the namespace's own).
    void sysctl(const std::string& ns, const std::string& setting, const std::string& value) const
    {
        const auto result = run(ns, { "sysctl", "-q", "-w", setting + "=" + value });
        if (result.exitCode != 0) {
            throw std::runtime_error("sysctl " + setting + " in " + ns + ": " + result.output);
        }
    }

    // A socket made inside the namespace (it stays there whichever thread uses it later).
    static int socketIn(const std::string& ns, int domain, int type, int protocol = 0)
    {
        int fd = -1;
        std::thread([&] {
            const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0) {
                fd = socket(domain, type | SOCK_CLOEXEC, protocol);
            }
            if (nsFd >= 0) {
                close(nsFd);
            }
        }).join();
        if (fd < 0) {
            throw std::runtime_error("cannot make a socket in namespace " + ns);
        }
        return fd;
    }

    static std::string ip()
    {
        static const std::string path = platform::CommandRunner::find("ip").value_or("/usr/sbin/ip");
        return path;
    }

private:
    static void must(const std::vector<std::string>& arguments)
    {
        const auto outcome = platform::CommandRunner::run(ip(), arguments);
        if (!outcome.succeeded()) {
            std::string text = "ip";
            for (const auto& word : arguments) {
                text += " " + word;
            }
            throw std::runtime_error(text + ": " + outcome.output);
        }
    }

    // Ends every process left in the namespace, then removes it.
    static void remove(const std::string& name)
    {
        const auto pids = platform::CommandRunner::run(ip(), { "netns", "pids", name });
        std::istringstream list(pids.output);
        pid_t pid = 0;
        while (list >> pid) {
            if (pid > 1 && pid != getpid()) {
                kill(pid, SIGKILL);
            }
        }
        platform::CommandRunner::run(ip(), { "netns", "del", name });
    }

    // Namespaces of earlier test processes that died before removing theirs.
    static void removeStale()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("hvt", 0) != 0) {
                continue;
            }
            const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + 3));
            if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) {
                remove(name);
            }
        }
    }

    std::string m_client;
    std::string m_server;
    std::vector<std::string> m_made;
};

} // namespace halvora::test
