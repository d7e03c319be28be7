#pragma once
// Stops the process on an unrecoverable configuration fault (a missing bundle entry, shared
// container or store): the text goes to the log through CVLog and to standard error, and the
// process ends with a failure status. Any thread.

#include <string_view>

namespace halvora {

[[noreturn]] void fatalError(std::string_view text, std::string_view funcName);

} // namespace halvora
