#pragma once
// Why a request got no response. A plain value; any thread.

#include <string>

namespace halvora::platform {

enum class UrlErrorCode {
    timedOut, // the request's time-out passed
    cannotConnect, // no connection: refused, unreachable, name not resolved
    connectionLost, // the connection broke before the response was complete
    tlsFailure, // handshake failed or the server's certificate was not trusted
    badUrl, // not an absolute http or https URL
    responseTooLarge, // the body passed the session's size limit
    other,
};

struct UrlError {
    UrlErrorCode code = UrlErrorCode::other;
    std::string message; // for people: what went wrong, in English
    bool nameNotResolved = false; // cannotConnect because the host name did not resolve
};

} // namespace halvora::platform
