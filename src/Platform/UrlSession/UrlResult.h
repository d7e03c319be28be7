#pragma once
// Either a response (whatever its status code) or an error. A plain value; any thread.

#include "Platform/Error/Result.h"
#include "Platform/UrlSession/UrlError.h"
#include "Platform/UrlSession/UrlResponse.h"

namespace halvora::platform {

using UrlResult = Result<UrlResponse, UrlError>;

} // namespace halvora::platform
