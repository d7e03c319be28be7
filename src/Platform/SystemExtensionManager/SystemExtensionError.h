#pragma once
// The error domain of system-extension requests and its codes. Stateless.

#include "Platform/Error/Error.h"

#include <cstdint>
#include <string>

namespace halvora::platform {

struct SystemExtensionError {
    static constexpr const char* kDomain = "halvora.platform.SystemExtensionErrorDomain";

    // Code 3 stays unused: applications take it to mean "activated all the same".
    enum Code : std::int64_t {
        unknown = 1,
        serviceManagerUnavailable = 2, // no system bus, or no service manager on it
        extensionNotFound = 4, // no such extension bundle, or no such unit
        startFailed = 5, // the unit's job ended without success
        requestCanceled = 6, // the replacement was refused
        authorizationDenied = 7, // polkit refused, or the user did not authorize
    };

    static Error make(Code code, std::string text) { return Error { kDomain, code, std::move(text) }; }
};

} // namespace halvora::platform
