#pragma once
// Reads a small file from a folder that others may write, as a privileged program must: whoever
// writes there could put a link to a file only root may read, a FIFO that never gets a writer, a
// file under a lease, or a file that keeps growing where the record should be. So the file is
// opened without following a link and without blocking, the opened descriptor itself is checked
// (a regular file with no other name, within the size bound), and at most the bound plus one byte
// is read from that same descriptor: a file that grows while it is read is too large, never read
// without end. A folder only its owner writes, read by the owner's own process, may take a file
// with other names (OtherNames::read): there a second name is one the owner gave it, as a backup
// restored by hard links does; everything else is refused as anywhere. Stateless; any thread.

#include "Platform/Error/Result.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace halvora::platform {

class UntrustedFile {
public:
    struct Failure {
        int number = 0; // errno of the call that failed; 0 when the file is not one to read
        std::string text; // what is wrong, for people; says nothing of the file's bytes

        // Nothing is there: not a dangling link, which is something that is not read.
        bool missing() const;
    };

    // Whether a regular file with more than one name (hard links) is read.
    enum class OtherNames {
        refused,
        read,
    };

    // The file's bytes, at most `limit` of them.
    static Result<std::string, Failure> read(
        const std::filesystem::path& path, std::size_t limit, OtherNames otherNames = OtherNames::refused);
};

} // namespace halvora::platform
