/*
 * Sends one call through Functions::call with this callable's app, name and current timeout.
 */
#include "Platform/Functions/HttpsCallable.h"

#include "Platform/Functions/Functions.h"

namespace halvora::platform {

void HttpsCallable::call(const Json& data, Completion completion) const
{
    Functions::call(m_app, m_name, data, timeoutInterval, std::move(completion));
}

} // namespace halvora::platform
