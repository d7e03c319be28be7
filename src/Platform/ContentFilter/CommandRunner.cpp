/*
 * Finds a system tool by searching fixed binary folders and then PATH, and runs a program with
 * posix_spawn, its standard output and error merged into one pipe. run() reads that pipe to its
 * end, then reaps the child and trims the text. find() and run() share no state. posix_spawn does
 * no PATH search, so run() needs a path to the program, such as the one find() returns.
 */
#include "Platform/ContentFilter/CommandRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace halvora::platform {

std::optional<std::string> CommandRunner::find(const std::string& name)
{
    // The fixed folders come first, so a tool in sbin wins over a copy of the same name in PATH:
    // "nft" is tried as /usr/sbin/nft before any PATH folder.
    std::string folders = "/usr/sbin:/sbin:/usr/bin:/bin";
    if (const char* path = std::getenv("PATH")) {
        folders += ":";
        folders += path;
    }
    std::istringstream list(folders);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        // An empty entry, from "::" or a trailing ":", is skipped rather than becoming "/name".
        if (folder.empty()) {
            continue;
        }
        const std::string candidate = folder + "/" + name;
        // The first folder holding an executable of that name wins; a folder listed twice is only
        // checked again.
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

CommandRunner::Outcome CommandRunner::run(const std::string& program, const std::vector<std::string>& arguments)
{
    Outcome outcome;
    int pipeFds[2];
    // With O_CLOEXEC, no child spawned meanwhile by another thread keeps the write end open. The
    // dup2 copies on descriptors 1 and 2 lose the flag, so this child still writes.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        outcome.output = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);

    // The strings stay alive in argv while rawArgv points into them. The list ends with the
    // nullptr that posix_spawn needs.
    std::vector<std::string> argv { program };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> rawArgv;
    for (auto& argument : argv) {
        rawArgv.push_back(argument.data());
    }
    rawArgv.push_back(nullptr);

    // The daemon blocks its stop signals in every thread; the tool starts with none blocked and
    // default handlers, so it can still be stopped.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawnError = posix_spawn(&pid, program.c_str(), &actions, &attributes, rawArgv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed before reading; otherwise read would never return 0.
    close(pipeFds[1]);
    if (spawnError != 0) {
        close(pipeFds[0]);
        outcome.output = program + ": " + std::strerror(spawnError);
        return outcome;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(pipeFds[0], buffer, sizeof buffer);
        if (count > 0) {
            outcome.output.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    // The child is reaped only after the pipe is drained, so a child blocked on a full pipe can
    // still finish. waitpid is retried on EINTR.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A child killed by a signal leaves exitStatus at -1.
    if (WIFEXITED(status)) {
        outcome.exitStatus = WEXITSTATUS(status);
    }
    // Trailing newlines and spaces go: "ok \n\n" becomes "ok".
    while (!outcome.output.empty() && (outcome.output.back() == '\n' || outcome.output.back() == ' ')) {
        outcome.output.pop_back();
    }
    return outcome;
}

} // namespace halvora::platform
