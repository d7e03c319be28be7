#pragma once
// The content-filter configuration record: whether the filter is on, what its provider filters and
// how it is described to people. The application saves it; the daemon reads it when it starts and
// filters nothing while it is not enabled. It is kept as a small JSON file, by default
// /etc/halvora-id/filter-configuration.json ($CONFIGURATION_DIRECTORY, set by systemd's
// ConfigurationDirectory=, replaces /etc/halvora-id). A plain value; any thread.

#include "Platform/Error/Error.h"
#include "Platform/Error/Result.h"
#include "Platform/FilterConfiguration/FilterProviderConfiguration.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvora::platform {

struct FilterConfigurationLoadResult;

class FilterConfiguration {
public:
    static constexpr const char* kErrorDomain = "halvora.platform.FilterManagerErrorDomain";
    // configurationNotApplied: the record was saved, but the daemon could not be made to take it.
    enum ErrorCode : std::int64_t {
        configurationInvalid = 1,
        configurationReadWriteFailed = 2,
        permissionDenied = 5,
        configurationNotApplied = 6,
    };

    bool enabled = false;
    std::optional<FilterProviderConfiguration> providerConfiguration;
    std::optional<std::string> localizedDescription;

    bool operator==(const FilterConfiguration&) const = default;

    // Where the record is kept: $CONFIGURATION_DIRECTORY (first entry, absolute) or /etc/halvora-id,
    // then "filter-configuration.json".
    static std::filesystem::path storedPath();

    // Reads the record at storedPath(): what the daemon calls at start.
    static FilterConfigurationLoadResult loadStored();
    // Reads it as a file in a folder that others write (UntrustedFile): no link followed, nothing
    // that blocks, a regular file of one name and at most 64 KiB, read from the descriptor checked.
    static FilterConfigurationLoadResult load(const std::filesystem::path& path);

    // Replaces the file in one step (a complete old or new record is all a reader ever sees), mode
    // 0644. Creates the directory (0755) when it is missing.
    Result<void, Error> save(const std::filesystem::path& path) const;

    std::string toJson() const;
    // Absent when the text is not a valid record; `problem` then says why.
    static std::optional<FilterConfiguration> fromJson(const std::string& text, std::string& problem);

    // Names a record's bytes (16 hexadecimal digits, FNV-1a): the daemon reports which record it
    // acted on by it, and the application compares it with that of the bytes it saved (toJson()).
    static std::string fingerprint(std::string_view bytes);
};

struct FilterConfigurationLoadResult {
    FilterConfiguration configuration; // the default (disabled) record when the file is missing or bad
    std::optional<Error> error; // why the file could not be used; none for a missing file
    // Of the record's bytes; empty when there is no usable record (missing, unreadable, or bytes that
    // are no record: nothing anyone saved, and perhaps not the writer's own bytes).
    std::string fingerprint;
};

} // namespace halvora::platform
