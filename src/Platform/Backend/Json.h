#pragma once
// The JSON value type of the backend layers. Objects keep their members in wire order.

#include <nlohmann/json.hpp>

namespace halvora::platform {

using Json = nlohmann::ordered_json;

} // namespace halvora::platform
