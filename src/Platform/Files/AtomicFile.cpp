/*
 * Replaces a whole file by filling, flushing and closing a temporary sibling, then renaming it
 * over the target, and reads a whole file back. Once the temporary file exists, every failing step
 * closes and removes it, so the target is left as it was.
 */
#include "Platform/Files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace halvora::platform {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; false when close() reported an error (a failed flush, say).
    bool close()
    {
        // When the descriptor is already closed or was never opened, closing again succeeds and
        // does nothing, so the destructor after an explicit close is a no-op.
        if (m_fd < 0) {
            return true;
        }
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0;
    }

private:
    int m_fd;
};

// Reads errno, so it must be called right after the failing system call, before anything else can
// change errno.
std::string failure(const std::string& what, const std::filesystem::path& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

Result<void, std::string> createFolders(const std::filesystem::path& folder, mode_t mode)
{
    if (folder.empty()) {
        return {};
    }
    struct stat info { };
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            return Unexpected("Not a folder: " + folder.string());
        }
        return {};
    }
    // Ancestors are created first. The parent of root is root itself, so it is mapped to an empty
    // path, which ends the recursion; a relative name such as "a" has an empty parent too.
    // Example: with /var present, /var/x/y creates /var/x, then /var/x/y.
    if (auto parent
        = createFolders(folder.parent_path() == folder ? std::filesystem::path() : folder.parent_path(), mode);
        !parent) {
        return parent;
    }
    // EEXIST is accepted because another writer may create the folder between the stat and this
    // mkdir.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        return Unexpected(failure("Cannot create the folder", folder));
    }
    return {};
}

} // namespace

Result<void, std::string> AtomicFile::write(
    const std::filesystem::path& path, std::string_view bytes, mode_t mode, mode_t folderMode)
{
    const auto folder = path.parent_path();
    if (auto created = createFolders(folder, folderMode); !created) {
        return created;
    }
    // The temporary file sits in the target's folder, so the rename stays within one file system.
    // mkstemp fills in the XXXXXX in place, hence the mutable buffer and the path taken from it
    // afterwards.
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    FileDescriptor file(::mkstemp(pattern.data()));
    if (!file.valid()) {
        return Unexpected(failure("Cannot create a temporary file for", path));
    }
    const std::filesystem::path temporary = pattern;
    auto abandon = [&](std::string problem) {
        file.close();
        ::unlink(temporary.c_str());
        return Result<void, std::string>(Unexpected(std::move(problem)));
    };
    if (::fchmod(file.get(), mode) != 0) {
        return abandon(failure("Cannot set the permissions of", temporary));
    }
    // write may accept fewer bytes than asked, so the loop resumes after the count taken and
    // retries on EINTR.
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return abandon(failure("Cannot write", temporary));
        }
        written += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so the target's name never points at bytes still held
    // in memory.
    if (::fsync(file.get()) != 0) {
        return abandon(failure("Cannot flush", temporary));
    }
    if (!file.close()) {
        return abandon(failure("Cannot close", temporary));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return abandon(failure("Cannot replace", path));
    }
    // The rename itself is durable only once the folder is flushed.
    FileDescriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) {
        ::fsync(directory.get());
    }
    return {};
}

std::optional<std::string> AtomicFile::read(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    // An empty file gives an empty text, not absent; only a failed open or a stream error gives
    // absent.
    bytes << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return bytes.str();
}

} // namespace halvora::platform
