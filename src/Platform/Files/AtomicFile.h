#pragma once
// Whole-file writes that a crash or power cut never leaves half done: the bytes go to a temporary
// file beside the target, are flushed to disk, and the temporary file is renamed over the target;
// then the folder itself is flushed. Readers see the old file or the new one, never a mix.
// Stateless; any thread (two writers of one path: the last rename wins).

#include "Platform/Error/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace halvora::platform {

class AtomicFile {
public:
    // Writes the bytes with the given permission bits (applied before any byte is written).
    // Missing parent folders are created with folderMode. The error says what failed; errno still
    // holds the cause of the system call that failed.
    static Result<void, std::string> write(
        const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600, mode_t folderMode = 0700);

    // The whole file, or absent when it cannot be read.
    static std::optional<std::string> read(const std::filesystem::path& path);
};

} // namespace halvora::platform
