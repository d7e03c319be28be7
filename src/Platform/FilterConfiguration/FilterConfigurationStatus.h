#pragma once
// What the daemon has made of the filter configuration record: whether it filters, and which record
// (by its fingerprint) it acted on. The daemon hands the text to the service manager as its status
// (sd_notify STATUS=), which anyone may read over D-Bus (the unit's StatusText) and which
// `systemctl status` shows; the application reads it back to learn whether the daemon took a saved
// record up. A plain value; any thread.
//
//   Filter on (configuration 0123456789abcdef)
//   Filter off (configuration 0123456789abcdef): the filter configuration is not enabled
//   Filter off (configuration none): no filter configuration

#include <optional>
#include <string>
#include <string_view>

namespace halvora::platform {

struct FilterConfigurationStatus {
    static constexpr std::string_view noRecord = "none";

    bool filtering = false;
    std::string fingerprint { noRecord }; // FilterConfiguration::fingerprint of the record acted on
    std::string detail; // why, or what else there is to say; may be empty

    std::string text() const;
    // Absent when the text is not one of ours (an empty status, another program's).
    static std::optional<FilterConfigurationStatus> parse(std::string_view text);

    bool operator==(const FilterConfigurationStatus&) const = default;
};

} // namespace halvora::platform
