#pragma once
// What the flow source knows of one network flow before any verdict: the URL when the flow's
// owner told it (browsers' socket flows rarely do), and the remote host name when the source
// learned one. A value filled by the flow source and then only read; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace halvora::platform {

struct FilterFlow {
    std::optional<std::string> url;
    std::optional<std::string> remoteHostname;
    // Socket flows are the only kind this system sees; kept for the extraction rules that ask.
    bool isSocketFlow = true;
    // An identifier unique within the process, for logs and for matching verdicts to flows.
    std::uint64_t identifier = 0;
};

} // namespace halvora::platform
