#pragma once
// A user made for one test with useradd (needs root) and removed with userdel when the object goes.
// No home folder, no login shell; its primary group is the one given. Owned by one test thread.

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

namespace halvora::test {

class TestUser {
public:
    explicit TestUser(const std::string& primaryGroup)
        : m_name("hvtest" + std::to_string(::getpid()) + "x" + std::to_string(counter()++))
    {
        if (run({ "/usr/sbin/useradd", "--system", "--no-create-home", "--no-user-group", "--gid", primaryGroup,
                "--shell", "/usr/sbin/nologin", m_name })) {
            if (const passwd* entry = ::getpwnam(m_name.c_str())) {
                m_uid = entry->pw_uid;
                m_gid = entry->pw_gid;
                m_made = true;
            }
        }
    }
    ~TestUser()
    {
        if (m_made) {
            run({ "/usr/sbin/userdel", m_name });
        }
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool made() const { return m_made; }
    const std::string& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }

private:
    static std::atomic<int>& counter()
    {
        static std::atomic<int> next { 0 };
        return next;
    }

    static bool run(std::vector<std::string> arguments)
    {
        // Made before the fork: the child of a process with threads may only make async-signal-safe
        // calls until it runs the program.
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_made = false;
};

} // namespace halvora::test
