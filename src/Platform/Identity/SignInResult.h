#pragma once
// The outcome of a successful sign-in: the user, what the service added about this sign-in and,
// for credential sign-ins, which kind of credential was used (never the secret itself).

#include "Platform/Backend/Json.h"
#include "Platform/Identity/IdentityUser.h"

#include <optional>
#include <string>

namespace halvora::platform {

struct AdditionalUserInfo {
    std::string providerId; // "custom" or "password"
    bool isNewUser = false;
    Json profile = Json::object();
};

struct IdentityCredentialInfo {
    std::string providerId; // "password"
    std::string signInMethod; // "emailLink"
};

struct SignInResult {
    IdentityUser user;
    AdditionalUserInfo additionalUserInfo;
    std::optional<IdentityCredentialInfo> credential;
};

// What a sign-in link asks the service to build.
struct ActionCodeSettings {
    std::optional<std::string> url; // the continue URL
    bool handleCodeInApp = false;
    std::optional<std::string> bundleId; // the application that opens the link
};

} // namespace halvora::platform
