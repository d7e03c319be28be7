#pragma once
// What a notification shows. Absent parts are not shown. A plain value; any thread.

#include <optional>
#include <string>

namespace halvora::platform {

struct NotificationContent {
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> body;

    bool operator==(const NotificationContent&) const = default;
};

} // namespace halvora::platform
