/*
 * Accepts the provider's settings without installing anything. It logs how many rules it was given
 * and always reports success by returning no error.
 */
#include "Extension/NoInterceptionFlowSource.h"

#include "NetworkFilter/CVLog.h"

namespace halvora {

std::optional<std::string> NoInterceptionFlowSource::applySettings(const platform::FilterSettings& settings)
{
    CVLog(LogFormat("Flow interception is not available in this build: %d filter rule(s) kept, no flow is examined"),
        __FILE__, "applySettings(_:)", settings.rules.size());
    return std::nullopt;
}

} // namespace halvora
