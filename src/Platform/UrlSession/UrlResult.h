#pragma once
// Either a response (whatever its status code) or an error. A plain value; any thread.

#include "Platform/UrlSession/UrlError.h"
#include "Platform/UrlSession/UrlResponse.h"

#include <utility>
#include <variant>

namespace halvora::platform {

class UrlResult {
public:
    UrlResult(UrlResponse response)
        : m_value(std::move(response))
    {
    }
    UrlResult(UrlError error)
        : m_value(std::move(error))
    {
    }

    bool ok() const { return std::holds_alternative<UrlResponse>(m_value); }
    // Call only when ok().
    const UrlResponse& response() const { return std::get<UrlResponse>(m_value); }
    UrlResponse& response() { return std::get<UrlResponse>(m_value); }
    // Call only when !ok().
    const UrlError& error() const { return std::get<UrlError>(m_value); }

private:
    std::variant<UrlResponse, UrlError> m_value;
};

} // namespace halvora::platform
