/*
 * Stores the filter configuration as a small JSON file. toJson() writes a fixed key order with a
 * version field, fromJson() reads it back tolerantly, and load() reads and checks a file. save()
 * replaces the file atomically through a temporary file in the same folder. I/O failures become
 * errors in the FilterConfiguration domain: permission-type errno values map to permissionDenied
 * and the rest to configurationReadWriteFailed.
 */
#include "Platform/FilterManager/FilterConfiguration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace halvora::platform {
namespace {

constexpr std::uintmax_t kMaximumFileSize = 64 * 1024; // a record is a few hundred bytes

Error makeError(FilterConfiguration::ErrorCode code, std::string text)
{
    return Error{FilterConfiguration::kErrorDomain, code, std::move(text)};
}

Error errnoError(const std::string& what, int number)
{
    // These three numbers share permissionDenied; any other number, such as ENOSPC, is a
    // read-write failure.
    const auto code = (number == EACCES || number == EPERM || number == EROFS) ? FilterConfiguration::permissionDenied
                                                                              : FilterConfiguration::configurationReadWriteFailed;
    return makeError(code, what + ": " + std::strerror(number));
}

// Closes a descriptor and removes a temporary file unless released.
class TemporaryFile {
public:
    TemporaryFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~TemporaryFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd; }
    int close()
    {
        const int r = ::close(m_fd);
        m_fd = -1;
        return r;
    }
    // Clearing the path stops the destructor from unlinking it; save() calls this only after the
    // rename has moved the file to its final name.
    void keep() { m_path.clear(); }

private:
    int m_fd;
    std::string m_path;
};

} // namespace

std::filesystem::path FilterConfiguration::storedPath()
{
    std::filesystem::path directory = "/etc/halvora-id";
    // Only an absolute value is used. For example, "/etc/a:/etc/b" gives
    // "/etc/a/filter-configuration.json", while an unset or relative value keeps the default
    // folder.
    if (const char* value = std::getenv("CONFIGURATION_DIRECTORY"); value != nullptr && value[0] == '/') {
        const std::string text(value);
        directory = text.substr(0, text.find(':')); // systemd may list several; ours is the first
    }
    return directory / "filter-configuration.json";
}

std::string FilterConfiguration::toJson() const
{
    // ordered_json keeps insertion order, and dump(2) plus a final newline gives identical bytes
    // for equal configurations, which the fingerprint taken over this text depends on.
    nlohmann::ordered_json json;
    json["version"] = 1;
    json["enabled"] = enabled;
    if (localizedDescription) {
        json["localizedDescription"] = *localizedDescription;
    }
    if (providerConfiguration) {
        nlohmann::ordered_json provider;
        provider["filterSockets"] = providerConfiguration->filterSockets;
        provider["filterPackets"] = providerConfiguration->filterPackets;
        if (providerConfiguration->filterDataProviderBundleIdentifier) {
            provider["filterDataProviderBundleIdentifier"] = *providerConfiguration->filterDataProviderBundleIdentifier;
        }
        json["providerConfiguration"] = std::move(provider);
    }
    return json.dump(2) + "\n";
}

std::optional<FilterConfiguration> FilterConfiguration::fromJson(const std::string& text, std::string& problem)
{
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        problem = "not a JSON object";
        return std::nullopt;
    }
    // Keys this version does not know are passed over, so that a newer writer's record still reads.
    const auto readBool = [&](const nlohmann::json& object, const char* key, bool& out) {
        const auto it = object.find(key);
        if (it == object.end()) {
            return true;
        }
        if (!it->is_boolean()) {
            problem = std::string("\"") + key + "\" is not a boolean";
            return false;
        }
        out = it->get<bool>();
        return true;
    };
    const auto readText = [&](const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
        const auto it = object.find(key);
        // A null value counts as absent, so "localizedDescription": null reads the same as no key
        // at all.
        if (it == object.end() || it->is_null()) {
            return true;
        }
        if (!it->is_string()) {
            problem = std::string("\"") + key + "\" is not a text";
            return false;
        }
        out = it->get<std::string>();
        return true;
    };
    // "version" is never read, so a record of any version parses as long as its known keys have
    // the right types.
    FilterConfiguration configuration;
    if (!readBool(json, "enabled", configuration.enabled)
        || !readText(json, "localizedDescription", configuration.localizedDescription)) {
        return std::nullopt;
    }
    if (const auto it = json.find("providerConfiguration"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) {
            problem = "\"providerConfiguration\" is not an object";
            return std::nullopt;
        }
        FilterProviderConfiguration provider;
        if (!readBool(*it, "filterSockets", provider.filterSockets) || !readBool(*it, "filterPackets", provider.filterPackets)
            || !readText(*it, "filterDataProviderBundleIdentifier", provider.filterDataProviderBundleIdentifier)) {
            return std::nullopt;
        }
        configuration.providerConfiguration = std::move(provider);
    }
    return configuration;
}

FilterConfigurationLoadResult FilterConfiguration::loadStored()
{
    return load(storedPath());
}

FilterConfigurationLoadResult FilterConfiguration::load(const std::filesystem::path& path)
{
    const std::string what = "Cannot read the filter configuration " + path.string();
    std::ifstream file(path, std::ios::binary);
    // Only a file confirmed absent is treated as never saved. A file that exists but cannot be
    // opened reports its errno, or EIO when errno is 0.
    if (!file) {
        const int number = errno;
        std::error_code error;
        if (!std::filesystem::exists(path, error) && !error) {
            return {}; // never saved: the filter is off
        }
        return {{}, errnoError(what, number != 0 ? number : EIO)};
    }
    std::error_code error;
    // A file over 64 KiB, or one whose size cannot be read, is reported as invalid and is not
    // read.
    if (const auto size = std::filesystem::file_size(path, error); error || size > kMaximumFileSize) {
        return {{}, makeError(configurationInvalid, what + ": " + (error ? error.message() : "the file is too large"))};
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string problem;
    auto configuration = fromJson(text.str(), problem);
    if (!configuration) {
        return {{}, makeError(configurationInvalid, what + ": " + problem)};
    }
    return {std::move(*configuration), std::nullopt};
}

std::optional<Error> FilterConfiguration::save(const std::filesystem::path& path) const
{
    const std::string what = "Cannot save the filter configuration to " + path.string();
    const auto directory = path.parent_path();
    std::error_code created;
    std::filesystem::create_directories(directory, created);
    if (created) {
        return errnoError(what, created.value());
    }
    // The temporary file sits in the target's folder with a leading dot, so the rename below stays
    // on one filesystem and replaces the record in one step; mkostemp fills in the six X's.
    std::string pattern = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return errnoError(what, errno);
    }
    TemporaryFile temporary(fd, pattern);
    const std::string text = toJson();
    // mkostemp creates the file readable by its owner only; 0644 makes the record readable by
    // everyone.
    if (fchmod(fd, 0644) != 0) {
        return errnoError(what, errno);
    }
    // write() may write fewer bytes than asked or be interrupted; the loop resumes at the current
    // offset until every byte is written.
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errnoError(what, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // Syncing the data before the rename keeps the final name from ever pointing at a partly
    // written file after a crash.
    if (fsync(fd) != 0 || temporary.close() != 0) {
        return errnoError(what, errno);
    }
    // Every early return leaves TemporaryFile to close and delete the temporary file, so a failed
    // save leaves the old record as it was.
    if (std::rename(pattern.c_str(), path.c_str()) != 0) {
        return errnoError(what, errno);
    }
    temporary.keep();
    // Make the rename itself durable.
    if (const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directoryFd >= 0) {
        // Failing to open or sync the folder does not fail the save, because the record is already
        // in place.
        fsync(directoryFd);
        ::close(directoryFd);
    }
    return std::nullopt;
}

} // namespace halvora::platform
