#pragma once
// An error of the backend layers: a domain, a numeric code in it, a description for people and,
// for callable functions, the details the backend sent. A plain value; any thread.

#include "Platform/Backend/Json.h"
#include "Platform/UrlSession/UrlError.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvora::platform {

// Transport failures: the code is the UrlErrorCode's value.
inline constexpr std::string_view kUrlErrorDomain = "com.corvane.urlsession";

struct BackendError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
    // The "details" entry of the error's information (callable functions), or the file of a
    // damaged secret-store record (the identity service's secretStoreRecordDamaged).
    std::optional<Json> details;
    // What the transport said, for logs; never shown to users.
    std::string debugDescription;

    static BackendError fromUrlError(const UrlError& error);
};

} // namespace halvora::platform
