#pragma once
// A folder of the fuzz run's own under the system temp folder, made on first use and removed with
// everything in it when the process exits, for decoders that read files. One fuzzing thread.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace halvora::fuzz {

inline const std::filesystem::path& tempFolder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvora-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(tempFolder(), ignored);
        });
        return std::filesystem::path(pattern);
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
