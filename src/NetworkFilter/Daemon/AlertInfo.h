#pragma once
// One announced block: when its prompt was let through and under which key. A plain value type.

#include <string>

namespace halvora {

struct AlertInfo {
    double timestemp = 0; // seconds since 1970-01-01 00:00 UTC
    std::string hostOrURL; // the rate-limit key: the flow's URL text, else its host name
};

} // namespace halvora
