// Feeds arbitrary bytes, as the classification service (or whoever answers in its place) could
// send them, to the answer reader. Nothing may crash, leak or read out of bounds; a body that is
// not JSON is never ok.
#include "NetworkFilter/Daemon/ClassifierApi.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto parsed = halvora::ClassifierApi::parseData(body);
    if (!parsed.ok && (parsed.threats || parsed.categories)) {
        std::abort(); // lists only come with a readable answer
    }
    return 0;
}
