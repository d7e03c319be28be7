// Feeds arbitrary bytes, as the stored filter configuration file could hold them, to its reader.
// A text it refuses must come with a reason. Nothing may crash, leak or read out of bounds.
#include "Platform/FilterConfiguration/FilterConfiguration.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string problem;
    const auto configuration = halvora::platform::FilterConfiguration::fromJson(
        std::string(reinterpret_cast<const char*>(data), size), problem);
    if (!configuration && problem.empty()) {
        std::abort();
    }
    return 0;
}
