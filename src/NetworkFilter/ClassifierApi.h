#pragma once
// The daemon's client of the outside URL-classification service: one HTTPS status query per lookup
// key, its JSON answer turned into the threats the service reports and the content categories it
// assigns. The blocking decision is its only caller.
// Concurrency: fields are set at construction (the client identifier has its own lock); queries
// may start on any thread; every completion runs on the shared URL session's serial queue.

#include "NetworkFilter/ClassifierApiError.h"
#include "NetworkFilter/ServiceClientIdentifier.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class ClassifierApi {
public:
    using Names = std::vector<std::string>;

    struct ParsedData {
        bool ok = false;
        std::optional<Names> threats;
        std::optional<Names> categories;
    };

    // Reads an answer body. Not ok when there is no body or it is not JSON; ok with neither list
    // when the JSON is not an object.
    static ParsedData parseData(std::optional<std::string_view> data);
};

} // namespace halvora
