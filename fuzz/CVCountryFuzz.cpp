// Feeds arbitrary bytes to the country readers: as the backend's JSON rows and objects, and as the
// bundle's property list of countries. A decoded country must encode and decode to itself.
// Nothing may crash, leak or read out of bounds.
#include "Platform/Bundle/PropertyList.h"
#include "ServerApi/CVCountry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using halvora::CVCountry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto json = halvora::platform::Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    (void)CVCountry::fromBackendRow(json);
    if (const auto country = CVCountry::decode(json)) {
        if (CVCountry::decode(country->encode()) != country) {
            std::abort();
        }
        (void)country->description();
    }
    if (json.is_array()) {
        for (const auto& row : json) {
            (void)CVCountry::fromBackendRow(row);
        }
    }
    if (const auto plist = halvora::platform::PropertyList::parse(bytes)) {
        (void)CVCountry::decode(*plist);
        (void)CVCountry::decodeList(*plist);
    }
    return 0;
}
