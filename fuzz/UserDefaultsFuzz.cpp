// Feeds arbitrary bytes, as a preferences file could hold them, to the user defaults' reader, then
// reads values back and writes one. Nothing may crash, leak or read out of bounds; a file it cannot
// read is moved aside, never taken in part.
#include "FuzzTempFolder.h"
#include "Platform/UserDefaults/UserDefaults.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto file = halvora::fuzz::writeFile("preferences.json", bytes);
    std::filesystem::remove(file.string() + ".broken");
    halvora::platform::UserDefaults defaults(file);
    (void)defaults.string("language");
    (void)defaults.stringArray("available_languages");
    (void)defaults.object("remote_config_version");
    (void)defaults.set("fuzz", halvora::platform::PropertyValue(std::string("value")));
    return 0;
}
