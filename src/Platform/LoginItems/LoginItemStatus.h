#pragma once
// Where a login item stands. A plain value.

namespace halvora::platform {

enum class LoginItemStatus {
    notRegistered, // no entry
    enabled, // the entry starts the program at login
    disabled, // the entry is there, but the user (or the desktop's settings) turned it off
};

} // namespace halvora::platform
