#pragma once
// Interface texts of one language: interface-text key (blanks turned into "_") to text.

#include <map>
#include <string>

namespace halvora {

using TranslationList = std::map<std::string, std::string>;

} // namespace halvora
