/*
 * Looks up a region's display name in a given language through ICU, refusing input that ICU would
 * read as more than a bare region code.
 */
#include "Platform/Locale/Locale.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace halvora::platform {

std::optional<std::string> Locale::localizedRegionName(std::string_view localeIdentifier, std::string_view regionCode)
{
    // Separators and keyword characters would let the code carry extra locale fields, as in "AT_x"
    // or "AT@x", so such codes are rejected outright.
    if (regionCode.empty() || regionCode.find_first_of("_-@=;. ") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string region(regionCode);
    const icu::Locale language(std::string(localeIdentifier).c_str());
    const icu::Locale place("", region.c_str());
    if (place.isBogus() || language.isBogus()) {
        return std::nullopt;
    }
    icu::UnicodeString name;
    place.getDisplayCountry(language, name);
    std::string text;
    name.toUTF8String(text);
    // ICU answers with the code itself when it has no name.
    if (text.empty() || text == place.getCountry()) {
        return std::nullopt;
    }
    return text;
}

} // namespace halvora::platform
