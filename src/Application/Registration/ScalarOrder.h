#pragma once
// The orders of the sign-up lists: texts compared by their Unicode scalar values after canonical
// composition (NFC), not by any language's collation, so the order is the same for every user.
// Pure functions; any thread.

#include "ServerApi/CVCountry.h"

#include <string>
#include <vector>

namespace halvora::app {

// True when a comes before b in scalar order after normalisation (UTF-8 texts).
bool scalarOrderLess(const std::string& a, const std::string& b);

// Stable sort by name; a country without a name sorts as "zzz".
void sortCountriesByName(std::vector<CVCountry>& countries);

// Language codes ascending in scalar order.
std::vector<std::string> sortedLanguageCodes(std::vector<std::string> codes);

} // namespace halvora::app
