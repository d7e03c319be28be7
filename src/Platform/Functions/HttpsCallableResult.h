#pragma once
// What a callable function answered: the decoded "result" value (object, list, text, number,
// boolean or null). A plain value; any thread.

#include "Platform/Backend/Json.h"

namespace halvora::platform {

struct HttpsCallableResult {
    Json data;
};

} // namespace halvora::platform
