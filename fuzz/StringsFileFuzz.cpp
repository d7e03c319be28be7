// Feeds arbitrary bytes, as a translation table on disk could hold them, to the strings-table
// reader in both its forms: a property-list dictionary (XML or binary) and the classic text form.
// Nothing may crash, leak or read out of bounds.
#include "FuzzTempFolder.h"
#include "ServerApi/StringsFile.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)halvora::StringsFile::parseText(bytes);
    (void)halvora::StringsFile::read(halvora::fuzz::writeFile("Localizable.strings", bytes));
    return 0;
}
