/*
 * Asks polkit's pkcheck whether a peer process may perform one action and turns the answer into
 * yes or no with a reason. authorizes identifies the process as "pid,start time,uid", copies this
 * process's environment (replacing the system bus address when one is configured) and hands both
 * to run. run spawns the checker with standard error on a pipe, then polls a pidfd and the pipe
 * until the child exits or the time-out passes, killing it in the latter case and reaping it in
 * both. The exit status then picks the answer, and only status 0 authorizes.
 */
#include "Platform/Xpc/PolkitPeerAuthority.h"

#include "Platform/Xpc/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace halvora::platform {
namespace {

// The first line of what pkcheck said on standard error, for the log.
std::string firstLine(const std::string& text)
{
    // Text without a newline comes back whole; an empty text gives an empty line.
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

struct Outcome {
    bool finished = false; // false: killed after the time-out
    int status = 0; // wait status when finished
    std::string error; // standard error, at most a few KiB
};

// Runs the program with argv and env, standard input and output on /dev/null, standard error into
// a pipe; waits at most `timeout`, then kills it. False with errno when it cannot be started.
bool run(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::chrono::milliseconds timeout,
    Outcome& outcome)
{
    int pipeFds[2];
    // Close-on-exec keeps both ends out of any other child; the child's standard error is a dup2
    // copy, which does not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    // Closes every descriptor above standard error in the child, including the pipe's original
    // ends.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1); // none of our descriptors
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling and nothing blocked, whatever this thread has.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> rawArgv;
    for (const auto& argument : argv) {
        rawArgv.push_back(const_cast<char*>(argument.c_str()));
    }
    rawArgv.push_back(nullptr);
    std::vector<char*> rawEnv;
    for (const auto& entry : env) {
        rawEnv.push_back(const_cast<char*>(entry.c_str()));
    }
    rawEnv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, rawArgv[0], &actions, &attributes, rawArgv.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Dropping our write end leaves the child as its only writer, so the read returns 0 once the
    // child exits; this also runs when the spawn failed.
    writeEnd.reset();
    if (spawned != 0) {
        // posix_spawn returns its error number instead of setting errno, and the caller reports it
        // with strerror.
        errno = spawned;
        return false;
    }

    // The pidfd turns readable once the child has exited, which is how the loop below learns of
    // the exit without reaping it.
    UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool exited = false;
    while (!exited) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fds[2] = { { process.get(), POLLIN, 0 }, { readEnd.get(), POLLIN, 0 } };
        const nfds_t count = readEnd ? 2 : 1;
        // On EINTR the loop goes round again with the remaining time recomputed from the same
        // deadline.
        if (::poll(fds, count, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[512];
            const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
            // Past 4096 bytes the pipe is still read but the data dropped, so a talkative child
            // never blocks on a full pipe; the cap is checked before appending, so 4000 bytes plus
            // a 512-byte read keeps 4512.
            if (got > 0 && outcome.error.size() < 4096) {
                outcome.error.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                // End of file: later rounds poll only the pidfd.
                readEnd.reset();
            }
        }
        exited = (fds[0].revents & POLLIN) != 0;
    }
    if (!exited) {
        ::kill(pid, SIGKILL); // not reaped yet, so the pid is still this child
    }
    int status = 0;
    // Reaps the child after it exited or was killed, so no zombie remains; the status of a killed
    // child is kept but not used, as finished is false.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    outcome.finished = exited;
    outcome.status = status;
    return true;
}

} // namespace

bool PolkitPeerAuthority::authorizes(const XpcPeerCredentials& peer, std::string& whyNot) const
{
    // A start time of 0 counts as unknown, and without it the subject could not tell a reused pid
    // apart.
    if (peer.pid <= 0 || peer.startTime == 0) {
        whyNot = "its process cannot be identified for polkit";
        return false;
    }
    // For example pid 1234, start time 5678 and uid 1000 give "1234,5678,1000".
    const std::string subject
        = std::to_string(peer.pid) + "," + std::to_string(peer.startTime) + "," + std::to_string(peer.uid);
    const std::vector<std::string> argv { m_options.checker.string(), "--action-id", m_actionId, "--process", subject };
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // 24 is the length of the prefix, so a configured address replaces any inherited one
        // instead of adding a second entry.
        if (m_options.systemBusAddress && std::strncmp(*entry, "DBUS_SYSTEM_BUS_ADDRESS=", 24) == 0) {
            continue;
        }
        env.emplace_back(*entry);
    }
    if (m_options.systemBusAddress) {
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + *m_options.systemBusAddress);
    }

    Outcome outcome;
    if (!run(argv, env, m_options.timeout, outcome)) {
        whyNot = "cannot ask polkit (" + m_options.checker.string() + ": " + std::strerror(errno) + ")";
        return false;
    }
    if (!outcome.finished) {
        whyNot = "polkit did not answer within " + std::to_string(m_options.timeout.count()) + " ms";
        return false;
    }
    // A child ended by a signal maps to -1 and falls into the default branch.
    const int code = WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1;
    switch (code) {
    case 0:
        return true;
    case 1:
        whyNot = "polkit does not authorize \"" + m_actionId + "\" for it";
        return false;
    case 2:
    // Statuses 2 and 3 are both read as needing authentication, which this never interactive check
    // refuses.
    case 3:
        whyNot = "polkit would authorize \"" + m_actionId + "\" only after authentication";
        return false;
    default:
        // Any other status, including -1, reports the status and the first line of standard error.
        whyNot = "cannot ask polkit (pkcheck status " + std::to_string(code) + ": " + firstLine(outcome.error) + ")";
        return false;
    }
}

} // namespace halvora::platform
