#pragma once
// The identity service's error codes (domain kIdentityErrorDomain) and the wire error names they
// stand for (docs/backend-protocol.md).

#include <string_view>

namespace halvora::platform {

inline constexpr std::string_view kIdentityErrorDomain = "com.corvane.identity";

enum class IdentityErrorCode : long {
    invalidCustomToken = 17000,
    customTokenMismatch = 17002,
    userDisabled = 17005,
    invalidEmail = 17008,
    tooManyRequests = 17010,
    userNotFound = 17011,
    invalidUserToken = 17017,
    networkError = 17020,
    userTokenExpired = 17021,
    invalidApiKey = 17023,
    expiredActionCode = 17029,
    invalidActionCode = 17030,
    missingEmail = 17034,
    invalidContinueUri = 17039,
    secretStoreError = 17995,
    // The record of the chosen secret store cannot be used (details: {"file": its path}).
    secretStoreRecordDamaged = 17996,
    internalError = 17999,
};

// The code for a wire error name; internalError for names this client does not know.
IdentityErrorCode identityErrorCodeForName(std::string_view name);
// A description for people.
std::string_view identityErrorDescription(IdentityErrorCode code);

} // namespace halvora::platform
