#pragma once
// A notification to show at once. A later request with the same identifier replaces the earlier
// notification when that is still shown. A plain value; any thread.

#include "Platform/NotificationCenter/NotificationContent.h"

#include <string>

namespace halvora::platform {

struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
};

} // namespace halvora::platform
