#pragma once
// Where the classification service is and which client identifier this product sends it: two
// settings of the daemon's information dictionary. An immutable value; any thread.

#include "Platform/Bundle/PropertyValue.h"

#include <string>
#include <string_view>

namespace halvora {

struct ClassifierConfiguration {
    static constexpr std::string_view endpointKey = "ClassifierEndpoint";
    static constexpr std::string_view clientIdentifierKey = "ClassifierClientId";

    // The service's base URL, "https://host[:port][/path]" without a trailing "/"; empty when the
    // setting is missing or is not such a URL (queries then fail, and flows are allowed).
    std::string endpoint;
    // The identifier as stored; whether it is a UUID is checked when the filter starts.
    std::string clientIdentifier;

    // Reads both settings, logging each that is missing or unusable.
    static ClassifierConfiguration fromInfoDictionary(const platform::PropertyValue& info);
    // The same, from the running program's bundle.
    static ClassifierConfiguration fromMainBundle();

    // The endpoint in its stored form when it is an https URL with a host and neither a query nor
    // a fragment; empty otherwise.
    static std::string normalizedEndpoint(std::string_view text);
};

} // namespace halvora
