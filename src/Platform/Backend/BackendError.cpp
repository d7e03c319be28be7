/*
 * Turns a transport failure into a BackendError in the transport domain. The numeric code carries
 * the UrlErrorCode's value, the transport's own message is kept only for logs, and a fixed
 * sentence for people is picked per code.
 */
#include "Platform/Backend/BackendError.h"

namespace halvora::platform {

BackendError BackendError::fromUrlError(const UrlError& error)
{
    BackendError result;
    result.domain = std::string(kUrlErrorDomain);
    result.code = static_cast<long>(error.code);
    result.debugDescription = error.message;
    // The switch has no default, so a code outside these cases leaves localizedDescription empty.
    switch (error.code) {
    case UrlErrorCode::timedOut:
        result.localizedDescription = "The request timed out.";
        break;
    case UrlErrorCode::cannotConnect:
        result.localizedDescription = "Could not connect to the server.";
        break;
    case UrlErrorCode::connectionLost:
        result.localizedDescription = "The network connection was lost.";
        break;
    case UrlErrorCode::tlsFailure:
        result.localizedDescription = "A secure connection to the server cannot be made.";
        break;
    case UrlErrorCode::badUrl:
        result.localizedDescription = "The server's address is not valid.";
        break;
    case UrlErrorCode::responseTooLarge:
        result.localizedDescription = "The server's answer is too large.";
        break;
    case UrlErrorCode::other:
        result.localizedDescription = "The request failed.";
        break;
    }
    return result;
}

} // namespace halvora::platform
