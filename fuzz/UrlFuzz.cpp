// Feeds arbitrary bytes, as a sign-in link or a configured address could hold them, to the URL
// reader and the percent decoder. Nothing may crash, leak or read out of bounds; a decoded text
// is never longer than its source.
#include "Platform/Url/Url.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto url = halvora::platform::Url::parse(text)) {
        (void)url->host();
    }
    if (const auto decoded = halvora::platform::Url::percentDecode(text); decoded && decoded->size() > text.size()) {
        std::abort();
    }
    return 0;
}
