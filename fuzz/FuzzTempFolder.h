#pragma once
// A folder of the fuzz run's own under the system temp folder, made on first use, for decoders that
// read files; the next run removes it (the test command also gives each target a TMPDIR of its own
// and removes that). One fuzzing thread.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace halvora::fuzz {

// libFuzzer ends its process without running exit handlers, so the folder carries the process id
// and every run first removes the folders of processes that are gone.
inline void removeFoldersOfEndedRuns()
{
    constexpr std::string_view prefix = "halvora-fuzz-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) {
            continue;
        }
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), error);
        }
    }
}

inline const std::filesystem::path& tempFolder()
{
    static const std::filesystem::path folder = [] {
        removeFoldersOfEndedRuns();
        const auto path = std::filesystem::temp_directory_path() / ("halvora-fuzz-" + std::to_string(::getpid()));
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!std::filesystem::create_directory(path, error)) {
            std::abort();
        }
        return path;
    }();
    return folder;
}

// Writes the bytes to name in the folder, replacing what was there, and gives its path.
inline std::filesystem::path writeFile(const std::string& name, std::string_view bytes)
{
    const auto path = tempFolder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace halvora::fuzz
