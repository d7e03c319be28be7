/*
 * Translates between the identity service's wire error names and IdentityErrorCode, and gives each
 * code a description for people. identityErrorCodeForName looks a name up in the fixed table
 * kNames, and identityErrorDescription switches over the enum. The two share no state, and neither
 * can fail: an unknown name gives internalError, and an unknown code gives a generic text.
 */
#include "Platform/Identity/IdentityErrorCode.h"

#include <array>
#include <utility>

namespace halvora::platform {
namespace {

// Sixteen pairs, searched in order. The names are unique but the codes repeat: TOKEN_EXPIRED and
// INVALID_REFRESH_TOKEN both give userTokenExpired, and both continue URI names give
// invalidContinueUri. networkError, secretStoreError and secretStoreRecordDamaged have no entry,
// so a lookup never yields them.
constexpr std::array<std::pair<std::string_view, IdentityErrorCode>, 16> kNames = { {
    { "INVALID_CUSTOM_TOKEN", IdentityErrorCode::invalidCustomToken },
    { "CREDENTIAL_MISMATCH", IdentityErrorCode::customTokenMismatch },
    { "USER_DISABLED", IdentityErrorCode::userDisabled },
    { "INVALID_EMAIL", IdentityErrorCode::invalidEmail },
    { "TOO_MANY_ATTEMPTS_TRY_LATER", IdentityErrorCode::tooManyRequests },
    { "USER_NOT_FOUND", IdentityErrorCode::userNotFound },
    { "INVALID_ID_TOKEN", IdentityErrorCode::invalidUserToken },
    { "TOKEN_EXPIRED", IdentityErrorCode::userTokenExpired },
    { "INVALID_REFRESH_TOKEN", IdentityErrorCode::userTokenExpired },
    { "API_KEY_INVALID", IdentityErrorCode::invalidApiKey },
    { "EXPIRED_OOB_CODE", IdentityErrorCode::expiredActionCode },
    { "INVALID_OOB_CODE", IdentityErrorCode::invalidActionCode },
    { "MISSING_EMAIL", IdentityErrorCode::missingEmail },
    { "INVALID_CONTINUE_URI", IdentityErrorCode::invalidContinueUri },
    { "MISSING_CONTINUE_URI", IdentityErrorCode::invalidContinueUri },
    { "INTERNAL_ERROR", IdentityErrorCode::internalError },
} };

} // namespace

IdentityErrorCode identityErrorCodeForName(std::string_view name)
{
    // A linear scan with an exact, case-sensitive comparison: "USER_DISABLED" gives userDisabled,
    // while "user_disabled" or a name with trailing spaces matches nothing.
    for (const auto& [wireName, code] : kNames) {
        if (wireName == name) {
            return code;
        }
    }
    // An empty name also ends here, since no table entry is empty.
    return IdentityErrorCode::internalError;
}

std::string_view identityErrorDescription(IdentityErrorCode code)
{
    // Every enumerator has a case, and each returns a string literal, so the view stays valid for
    // the whole run of the program and callers may keep it.
    switch (code) {
    case IdentityErrorCode::invalidCustomToken:
        return "The custom token format is incorrect. Please check the documentation.";
    case IdentityErrorCode::customTokenMismatch:
        return "The custom token corresponds to a different audience.";
    case IdentityErrorCode::userDisabled:
        return "The user account has been disabled by an administrator.";
    case IdentityErrorCode::invalidEmail:
        return "The email address is badly formatted.";
    case IdentityErrorCode::tooManyRequests:
        return "We have blocked all requests from this device due to unusual activity. Try again later.";
    case IdentityErrorCode::userNotFound:
        return "There is no user record corresponding to this identifier. The user may have been deleted.";
    case IdentityErrorCode::invalidUserToken:
        return "This user's credential isn't valid for this project. This can happen if the user's token has been "
               "tampered with, or if the user doesn't belong to the project associated with the API key used in "
               "your request.";
    case IdentityErrorCode::networkError:
        return "Network error (such as timeout, interrupted connection or unreachable host) has occurred.";
    case IdentityErrorCode::userTokenExpired:
        return "The user's credential is no longer valid. The user must sign in again.";
    case IdentityErrorCode::invalidApiKey:
        return "An invalid API Key was supplied in the request.";
    case IdentityErrorCode::expiredActionCode:
        return "The action code has expired.";
    case IdentityErrorCode::invalidActionCode:
        return "The action code is invalid. This can happen if the code is malformed, expired, or has already been "
               "used.";
    case IdentityErrorCode::missingEmail:
        return "An email address must be provided.";
    case IdentityErrorCode::invalidContinueUri:
        return "The continue URL provided in the request is invalid.";
    case IdentityErrorCode::secretStoreError:
        return "An error occurred when accessing the secret store.";
    case IdentityErrorCode::secretStoreRecordDamaged:
        return "The record of the secret store is damaged.";
    case IdentityErrorCode::internalError:
        return "An internal error has occurred, print and inspect the error details for more information.";
    }
    // Reached only for a value cast into the enum from a long that names no enumerator, for
    // example static_cast<IdentityErrorCode>(17001). Unlike the internalError text, it does not
    // point at error details.
    return "An internal error has occurred.";
}

} // namespace halvora::platform
