#pragma once
// Runs a program as a child process for tests: environment additions, captured standard output
// and error (read after it ends), a signal, and a wait with a time limit. Owned by one test thread.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace halvora::test {

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments = {},
        const std::map<std::string, std::string>& environment = {})
    {
        char pattern[] = "/tmp/halvora-child-XXXXXX";
        const int outFd = mkstemp(pattern);
        m_outputPath = pattern;
        char errPattern[] = "/tmp/halvora-child-XXXXXX";
        const int errFd = mkstemp(errPattern);
        m_errorPath = errPattern;

        std::vector<std::string> argv { program.string() };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Everything the child needs is made here: between fork and exec a child of a process with
        // threads may only make async-signal-safe calls, which setenv and malloc are not.
        std::vector<std::string> envp;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (!environment.contains(std::string(text.substr(0, text.find('='))))) {
                envp.emplace_back(text);
            }
        }
        for (const auto& [name, value] : environment) {
            envp.push_back(name + "=" + value);
        }
        std::vector<char*> rawArgv;
        for (auto& a : argv) {
            rawArgv.push_back(a.data());
        }
        rawArgv.push_back(nullptr);
        std::vector<char*> rawEnvp;
        for (auto& e : envp) {
            rawEnvp.push_back(e.data());
        }
        rawEnvp.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(outFd, STDOUT_FILENO);
            dup2(errFd, STDERR_FILENO);
            const int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, STDIN_FILENO);
            execve(rawArgv[0], rawArgv.data(), rawEnvp.data());
            _exit(127);
        }
        close(outFd);
        close(errFd);
    }

    ~ChildProcess()
    {
        if (!m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove(m_outputPath);
        std::filesystem::remove(m_errorPath);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void signal(int number) { kill(m_pid, number); }

    // The raw wait status when the child ended within the limit.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!m_status) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_status;
    }

    bool running()
    {
        wait(std::chrono::milliseconds(0));
        return !m_status;
    }

    std::string standardOutput() const { return readAll(m_outputPath); }
    std::string standardError() const { return readAll(m_errorPath); }

private:
    static std::string readAll(const std::filesystem::path& path)
    {
        std::ifstream file(path);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::filesystem::path m_outputPath;
    std::filesystem::path m_errorPath;
};

} // namespace halvora::test
