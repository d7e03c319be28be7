#pragma once
// The description of one blocked flow that travels with a block prompt: text keys, text values.
//   "hostname"   the flow's host name (always)
//   "blocked"    "true" (always)
//   "url"        the flow's URL text (only when the flow has one)
//   "categories" the matched category names joined with "," ("" when none)
//   "parental"   "parental" for a match in the parental family, else "phishing"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvora {

using FlowDictionary = std::map<std::string, std::string>;

FlowDictionary makeFlowDictionary(const std::string& hostname, const std::optional<std::string>& url, bool parental,
    const std::vector<std::string>& categories);

} // namespace halvora
