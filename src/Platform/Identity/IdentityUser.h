#pragma once
// What the identity service says about the signed-in user. Holds no token. A plain value.

#include <optional>
#include <string>

namespace halvora::platform {

struct IdentityUser {
    std::string uid;
    std::optional<std::string> email;
    std::optional<std::string> phoneNumber;
    std::optional<std::string> displayName;
    std::optional<std::string> photoUrl;
    bool emailVerified = false;
    // Milliseconds since 1970, as the service gives them; empty when unknown.
    std::string creationTimestamp;
    std::string lastSignInTimestamp;
};

} // namespace halvora::platform
