/*
 * Builds the text map that describes one blocked flow for a block prompt.
 */
#include "NetworkFilter/Shared/FlowDictionary.h"

namespace halvora {

FlowDictionary makeFlowDictionary(const std::string& hostname, const std::optional<std::string>& url, bool parental,
    const std::vector<std::string>& categories)
{
    FlowDictionary flow { { "hostname", hostname }, { "blocked", "true" } };
    if (url) {
        flow["url"] = *url;
    }
    std::string joined;
    for (std::size_t i = 0; i < categories.size(); ++i) {
        // Categories {"a","b"} give "a,b", while no categories give an empty text. The key is set
        // in either case.
        joined += (i == 0 ? "" : ",") + categories[i];
    }
    flow["categories"] = joined;
    flow["parental"] = parental ? "parental" : "phishing";
    return flow;
}

} // namespace halvora
