/*
 * Keeps each secret as a hidden file in one folder, named from the service and account with unsafe
 * characters replaced. load checks the file's mode and owner before reading it. store writes the
 * file atomically and then narrows the folder's mode. remove deletes the file. Each operation
 * holds m_mutex for its whole run, so calls in this process do not interleave.
 */
#include "Platform/SecretStore/FileSecretStore.h"

#include "Platform/Files/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvora::platform {
namespace {

// Maps each byte outside [A-Za-z0-9._-] to '_', one for one, so "a b/c" becomes "a_b_c". Each byte
// of a multibyte UTF-8 character becomes its own '_'.
std::string safeName(const std::string& text)
{
    std::string name;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == '_';
        name += ok ? c : '_';
    }
    return name;
}

} // namespace

FileSecretStore::FileSecretStore(std::string service, std::filesystem::path folder)
    : m_service(std::move(service))
    , m_folder(std::move(folder))
{
}

std::filesystem::path FileSecretStore::fileFor(const std::string& account) const
{
    // Service "mail" and account "me@x" give folder/.mail.me_x.secret. The leading '.' hides the
    // file from plain listings, and the ".secret" extension is what marks it as a secret file.
    return m_folder / ("." + safeName(m_service + "." + account) + ".secret");
}

SecretLookup FileSecretStore::load(const std::string& account)
{
    std::lock_guard lock(m_mutex);
    const auto file = fileFor(account);
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0) {
        // A missing file is an empty lookup rather than an error, so an account with nothing
        // stored reads as absent.
        if (errno == ENOENT) {
            return {};
        }
        return { std::nullopt, std::string("Cannot read ") + file.string() + ": " + std::strerror(errno),
            std::nullopt };
    }
    // A file that others could read is not ours any more: refuse it rather than trust it.
    if ((info.st_mode & 077) != 0 || info.st_uid != ::getuid()) {
        return { std::nullopt, "The secret file " + file.string() + " is readable by others; ignoring it.",
            std::nullopt };
    }
    auto bytes = AtomicFile::read(file);
    if (!bytes) {
        return { std::nullopt, "Cannot read " + file.string(), std::nullopt };
    }
    return { std::move(bytes), std::nullopt, std::nullopt };
}

Result<void, std::string> FileSecretStore::store(const std::string& account, const std::string& secret)
{
    std::lock_guard lock(m_mutex);
    if (auto written = AtomicFile::write(fileFor(account), secret, 0600, 0700); !written) {
        return written;
    }
    // The folder may have existed before with a wider mode.
    ::chmod(m_folder.c_str(), 0700);
    return {};
}

Result<void, std::string> FileSecretStore::remove(const std::string& account)
{
    std::lock_guard lock(m_mutex);
    std::error_code error;
    // std::filesystem::remove sets no error when the file is absent, so removing an account that
    // has no file succeeds.
    std::filesystem::remove(fileFor(account), error);
    if (error) {
        return Unexpected("Cannot remove " + fileFor(account).string() + ": " + error.message());
    }
    return {};
}

} // namespace halvora::platform
