#include "Platform/Files/UntrustedFile.h"

#include "Platform/Xpc/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvora::platform {
namespace {

std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "of another kind";
}

std::string tooLarge(std::size_t limit)
{
    return "larger than " + std::to_string(limit) + " bytes";
}

} // namespace

bool UntrustedFile::Failure::missing() const
{
    return number == ENOENT;
}

Result<std::string, UntrustedFile::Failure> UntrustedFile::read(
    const std::filesystem::path& path, std::size_t limit, OtherNames otherNames)
{
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and a file under another
    // program's lease fails (EWOULDBLOCK) instead of waiting for the lease to be broken.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int number = errno;
        if (number == ELOOP) {
            return Unexpected(Failure { number, "a symbolic link, which is not followed" });
        }
        if (number == EWOULDBLOCK) {
            return Unexpected(Failure { number, "held by another program (a lease)" });
        }
        return Unexpected(Failure { number, std::strerror(number) });
    }
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0) {
        const int number = errno;
        return Unexpected(Failure { number, std::strerror(number) });
    }
    if (!S_ISREG(status.st_mode)) {
        return Unexpected(Failure { 0, "not a regular file but " + kindOf(status.st_mode) });
    }
    // A hard link names another file as a symbolic link would (the folder's writers may link a file
    // they cannot read); a record saved by renaming a finished file over it has one name.
    if (otherNames == OtherNames::refused && status.st_nlink != 1) {
        return Unexpected(Failure { 0, "a file with other names (hard links), which is not read" });
    }
    if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit) {
        return Unexpected(Failure { 0, tooLarge(limit) });
    }
    std::string bytes(limit + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int number = errno;
            return Unexpected(Failure { number, std::strerror(number) });
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    if (have > limit) {
        return Unexpected(Failure { 0, tooLarge(limit) }); // it grew while it was read
    }
    bytes.resize(have);
    return bytes;
}

} // namespace halvora::platform
