// Feeds arbitrary bytes, XML or binary, to the property-list reader that bundles' information
// dictionaries, country lists and strings tables go through. Nothing may crash, leak or read out
// of bounds.
#include "Platform/Bundle/PropertyList.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)halvora::platform::PropertyList::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
