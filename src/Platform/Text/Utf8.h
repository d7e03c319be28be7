#pragma once
// Text from bytes that may not be valid UTF-8. Stateless; any thread.

#include <string>
#include <string_view>

namespace halvora::platform {

// The bytes with each ill-formed UTF-8 sequence (its longest valid prefix, at least one byte)
// replaced by the replacement text; well-formed sequences, NUL included, stay as they are.
std::string replaceIllFormedUtf8(std::string_view bytes, std::string_view replacement);

} // namespace halvora::platform
