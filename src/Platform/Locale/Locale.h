#pragma once
// Region names in a language, through ICU's locale data. Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace halvora::platform {

class Locale {
public:
    // The name of the region (an ISO 3166 code such as "AT") in the language of the locale
    // identifier ("de"); absent when ICU knows no name for it.
    static std::optional<std::string> localizedRegionName(
        std::string_view localeIdentifier, std::string_view regionCode);
};

} // namespace halvora::platform
