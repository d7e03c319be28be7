/*
 * Reads the classifier's endpoint and client identifier from an information dictionary. The
 * endpoint is normalized first, and each setting that is missing or unusable is logged. A setting
 * that fails stays an empty string.
 */
#include "NetworkFilter/Daemon/ClassifierConfiguration.h"

#include "NetworkFilter/Shared/CVLog.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Url/Url.h"

namespace halvora {
namespace {
constexpr std::string_view kFunction = "fromInfoDictionary(_:)";
}

std::string ClassifierConfiguration::normalizedEndpoint(std::string_view text)
{
    // A "?" or "#" anywhere rejects the text outright, because the status path and the key query
    // are appended to this base.
    if (text.find_first_of("?#") != std::string_view::npos) {
        return {};
    }
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    const auto url = platform::Url::parse(text);
    if (!url || url->scheme() != "https" || !url->host()) {
        return {};
    }
    return std::string(text);
}

ClassifierConfiguration ClassifierConfiguration::fromInfoDictionary(const platform::PropertyValue& info)
{
    ClassifierConfiguration configuration;
    if (const auto endpoint = info.string(endpointKey)) {
        configuration.endpoint = normalizedEndpoint(*endpoint);
        if (configuration.endpoint.empty()) {
            CVLog("Classifier endpoint is not an https URL: " + *endpoint, __FILE__, kFunction);
        }
    } else {
        CVLog("Classifier endpoint is missing from the Info.plist", __FILE__, kFunction);
    }
    if (const auto identifier = info.string(clientIdentifierKey)) {
        configuration.clientIdentifier = *identifier;
    } else {
        CVLog("Classifier client identifier is missing from the Info.plist", __FILE__, kFunction);
    }
    return configuration;
}

ClassifierConfiguration ClassifierConfiguration::fromMainBundle()
{
    return fromInfoDictionary(platform::Bundle::main().infoDictionary());
}

} // namespace halvora
