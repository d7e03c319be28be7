// Feeds arbitrary bytes, as the daemon's end of the link could answer getStatus: with, to the
// application's status decoder. Nothing may crash, leak or read out of bounds.
#include "NetworkFilter/Shared/FilterStatusFunction.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)halvora::FilterStatusFunction::decode(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
