/*
 * Turns possibly ill-formed UTF-8 bytes into text by handing them to the platform's replacement
 * routine.
 */
#include "NetworkFilter/Shared/Utf8.h"

#include "Platform/Text/Utf8.h"

namespace halvora {

std::string decodeUtf8Lossy(std::string_view bytes)
{
    return platform::replaceIllFormedUtf8(bytes, "\xEF\xBF\xBD");
}

} // namespace halvora
