/*
 * Converts functions error codes to and from their numbers, their status names on the wire, and
 * bare HTTP statuses. The name table is indexed by code. The range check, the forward lookup and
 * the reverse search all depend on the table's order matching the enum's 0 to 16.
 */
#include "Platform/Functions/FunctionsErrorCode.h"

#include <array>

namespace halvora::platform {
namespace {

// Position i holds the name of the code numbered i. A new code needs its name at the same position
// and a larger size here.
constexpr std::array<std::string_view, 17> kStatusNames = {
    "OK",
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

} // namespace

std::optional<FunctionsErrorCode> functionsErrorCode(long number)
{
    // Both bounds come from the table: -1 and 17 give nothing, and 16 gives unauthenticated.
    if (number < 0 || number >= static_cast<long>(kStatusNames.size())) {
        return std::nullopt;
    }
    return static_cast<FunctionsErrorCode>(number);
}

std::string_view functionsStatusName(FunctionsErrorCode code)
{
    // at() throws std::out_of_range for a code cast from a number outside 0 to 16.
    return kStatusNames.at(static_cast<std::size_t>(code));
}

std::optional<FunctionsErrorCode> functionsErrorCodeForStatus(std::string_view name)
{
    // A linear, case-sensitive search: "invalid_argument" finds nothing, and "INVALID_ARGUMENT"
    // gives 3.
    for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
        if (kStatusNames[i] == name) {
            return static_cast<FunctionsErrorCode>(i);
        }
    }
    return std::nullopt;
}

FunctionsErrorCode functionsErrorCodeForHttpStatus(long httpStatus)
{
    // Any 2xx status, such as 204, counts as success before the switch is reached.
    if (httpStatus >= 200 && httpStatus < 300) {
        return FunctionsErrorCode::ok;
    }
    switch (httpStatus) {
    case 400:
        return FunctionsErrorCode::invalidArgument;
    case 401:
        return FunctionsErrorCode::unauthenticated;
    case 403:
        return FunctionsErrorCode::permissionDenied;
    case 404:
        return FunctionsErrorCode::notFound;
    case 409:
        return FunctionsErrorCode::aborted;
    case 429:
        return FunctionsErrorCode::resourceExhausted;
    case 499:
        return FunctionsErrorCode::cancelled;
    case 500:
        return FunctionsErrorCode::internal;
    case 501:
        return FunctionsErrorCode::unimplemented;
    case 503:
        return FunctionsErrorCode::unavailable;
    case 504:
        return FunctionsErrorCode::deadlineExceeded;
    default:
        // A status the switch does not list, such as 502 or 418, becomes unknown.
        return FunctionsErrorCode::unknown;
    }
}

} // namespace halvora::platform
