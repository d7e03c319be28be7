#pragma once
// Text from bytes that may not be valid UTF-8. Stateless; any thread.

#include <string>
#include <string_view>

namespace halvora {

// The bytes as UTF-8, each ill-formed sequence (its longest valid prefix, at least one byte)
// replaced with U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

} // namespace halvora
