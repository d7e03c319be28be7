// Feeds arbitrary bytes, as the backend's callable functions could answer, to the answer reader,
// under a success and a failure status. Nothing may crash, throw, leak or read out of bounds; an
// answer gives a result or an error, never both or neither.
#include "Platform/Functions/Functions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace halvora::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const long status : { 200L, 500L }) {
        UrlResponse response;
        response.statusCode = status;
        response.body.assign(reinterpret_cast<const char*>(data), size);
        const auto [result, error] = Functions::readAnswer(response);
        if (result.has_value() == error.has_value()) {
            std::abort();
        }
    }
    return 0;
}
