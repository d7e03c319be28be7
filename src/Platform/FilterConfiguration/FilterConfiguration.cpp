/*
 * Turns the filter record into JSON and back, and keeps it in a file. save serialises with toJson
 * and replaces the file through AtomicFile. load reads at most 64 KiB through UntrustedFile,
 * parses the bytes with fromJson and names the exact bytes read with fingerprint. Each failure
 * becomes an Error in this type's domain, with its code picked from the errno behind it.
 */
#include "Platform/FilterConfiguration/FilterConfiguration.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/UntrustedFile.h"
#include "Platform/Json/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace halvora::platform {
namespace {

constexpr std::size_t kMaximumFileSize = 64 * 1024; // a record is a few hundred bytes

Error makeError(FilterConfiguration::ErrorCode code, std::string text)
{
    return Error { FilterConfiguration::kErrorDomain, code, std::move(text) };
}

} // namespace

std::filesystem::path FilterConfiguration::storedPath()
{
    std::filesystem::path directory = "/etc/halvora-id";
    // Only an absolute value counts. Example: "/etc/a:/etc/b" gives /etc/a, while "etc/a" is
    // ignored and /etc/halvora-id is kept.
    if (const char* value = std::getenv("CONFIGURATION_DIRECTORY"); value != nullptr && value[0] == '/') {
        const std::string text(value);
        directory = text.substr(0, text.find(':')); // systemd may list several; ours is the first
    }
    return directory / "filter-configuration.json";
}

std::string FilterConfiguration::toJson() const
{
    // ordered_json keeps keys in insertion order, so one record always serialises to the same
    // bytes and therefore to the same fingerprint.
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
    const auto json = parseBoundedJson<nlohmann::json>(text);
    if (json.is_discarded() || !json.is_object()) {
        problem = "not a JSON object";
        return std::nullopt;
    }
    // Keys this version does not know are passed over, so that a newer writer's record still reads.
    const auto readBool = [&](const nlohmann::json& object, const char* key, bool& out) {
        // An absent key leaves the field at its default (enabled stays false). A present key of
        // another type fails the whole record and names the key in problem.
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
        // A null text is taken as absent, the same as a key that toJson omitted.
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
    FilterConfiguration configuration;
    if (!readBool(json, "enabled", configuration.enabled)
        || !readText(json, "localizedDescription", configuration.localizedDescription)) {
        return std::nullopt;
    }
    // A missing or null provider leaves providerConfiguration empty; any other value that is not
    // an object fails the record.
    if (const auto it = json.find("providerConfiguration"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) {
            problem = "\"providerConfiguration\" is not an object";
            return std::nullopt;
        }
        FilterProviderConfiguration provider;
        if (!readBool(*it, "filterSockets", provider.filterSockets)
            || !readBool(*it, "filterPackets", provider.filterPackets)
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
    // The folder is writable by the product's group while the daemon reading it is root: what
    // stands there is outside input (a link, a FIFO, a file that keeps growing).
    const auto bytes = UntrustedFile::read(path, kMaximumFileSize);
    if (!bytes) {
        const auto& failure = bytes.error();
        if (failure.missing()) {
            return {}; // never saved: the filter is off
        }
        // The code comes from errno: EACCES, EPERM or EROFS gives permissionDenied, any other
        // errno gives configurationReadWriteFailed, and 0 (a file of the wrong kind, with other
        // names, or too large) gives configurationInvalid. Example: a symbolic link fails to open
        // with ELOOP and so reads as configurationReadWriteFailed, while a FIFO has number 0 and
        // reads as configurationInvalid.
        const int number = failure.number;
        const auto code = (number == EACCES || number == EPERM || number == EROFS) ? permissionDenied
            : number != 0                                                          ? configurationReadWriteFailed
                                                                                   : configurationInvalid;
        return { {}, makeError(code, what + ": " + failure.text), {} };
    }
    std::string problem;
    auto configuration = fromJson(*bytes, problem);
    if (!configuration) {
        // No fingerprint: bytes that are no record name nothing anyone saved.
        return { {}, makeError(configurationInvalid, what + ": " + problem), {} };
    }
    // The fingerprint is of the bytes as read, not of a fresh toJson(), so it names exactly what
    // was on disk.
    return { std::move(*configuration), std::nullopt, fingerprint(*bytes) };
}

std::string FilterConfiguration::fingerprint(std::string_view bytes)
{
    // This is 64-bit FNV-1a: start from the offset basis, then for each byte XOR it in and
    // multiply by the prime, wrapping modulo 2^64.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    char text[17];
    // %016llx zero-pads to exactly 16 digits, and text holds those digits plus the terminator.
    // Empty input leaves the basis unchanged, giving "cbf29ce484222325".
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

Result<void, Error> FilterConfiguration::save(const std::filesystem::path& path) const
{
    // errno is cleared first so that a failure with no system call behind it (a path that exists
    // but is not a folder) reads as configurationReadWriteFailed rather than as an errno left over
    // from earlier.
    errno = 0;
    auto written = AtomicFile::write(path, toJson(), 0644, 0755);
    if (written) {
        return {};
    }
    // errno still holds the cause of the step that failed, where a system call failed.
    const auto code
        = (errno == EACCES || errno == EPERM || errno == EROFS) ? permissionDenied : configurationReadWriteFailed;
    return Unexpected(makeError(code, "Cannot save the filter configuration: " + written.error()));
}

} // namespace halvora::platform
