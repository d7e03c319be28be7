#pragma once
// The callable-functions client's error codes 0 to 16 and their status names on the wire
// ("INVALID_ARGUMENT" is 3). Errors of this client carry kFunctionsErrorDomain.

#include <optional>
#include <string_view>

namespace halvora::platform {

inline constexpr std::string_view kFunctionsErrorDomain = "com.corvane.functions";
// The key of the details entry in a functions error's information.
inline constexpr std::string_view kFunctionsErrorDetailsKey = "details";

enum class FunctionsErrorCode : long {
    ok = 0,
    cancelled = 1,
    unknown = 2,
    invalidArgument = 3,
    deadlineExceeded = 4,
    notFound = 5,
    alreadyExists = 6,
    permissionDenied = 7,
    resourceExhausted = 8,
    failedPrecondition = 9,
    aborted = 10,
    outOfRange = 11,
    unimplemented = 12,
    internal = 13,
    unavailable = 14,
    dataLoss = 15,
    unauthenticated = 16,
};

// The code for a number; absent outside 0...16.
std::optional<FunctionsErrorCode> functionsErrorCode(long number);
std::string_view functionsStatusName(FunctionsErrorCode code);
// Absent for a name that is not one of the seventeen.
std::optional<FunctionsErrorCode> functionsErrorCodeForStatus(std::string_view name);
// The code a bare HTTP status stands for, when the body carries no status name.
FunctionsErrorCode functionsErrorCodeForHttpStatus(long httpStatus);

} // namespace halvora::platform
