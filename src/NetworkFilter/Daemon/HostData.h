#pragma once
// One cached classification answer, as read from the store's host cache. A plain value.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace halvora {

struct HostData {
    std::int64_t id = 0;
    std::string host; // the lookup key: a URL text or a host name
    bool parental = false; // parental categories (true) or threats (false)
    std::vector<std::string> categories; // the stored text split at every ","
    std::chrono::sys_time<std::chrono::milliseconds> date; // when it was stored, UTC

    bool operator==(const HostData&) const = default;
};

} // namespace halvora
