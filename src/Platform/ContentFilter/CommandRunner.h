#pragma once
// Runs a system tool (iptables, ip6tables, nft) with an argument list, never through a shell, and
// reports its exit status and what it wrote. Stateless; any thread.

#include <optional>
#include <string>
#include <vector>

namespace halvora::platform {

class CommandRunner {
public:
    struct Outcome {
        int exitStatus = -1; // the program's exit status; -1 when it could not run or was killed
        std::string output; // standard output and error together
        bool succeeded() const { return exitStatus == 0; }
    };

    // The tool's path in the system's binary folders (sbin first), else through PATH; absent when
    // it is not installed.
    static std::optional<std::string> find(const std::string& name);

    // Runs program with arguments (argv[0] is the program), standard input from /dev/null.
    static Outcome run(const std::string& program, const std::vector<std::string>& arguments);
};

} // namespace halvora::platform
