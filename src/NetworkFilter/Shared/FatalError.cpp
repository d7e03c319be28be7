#include "NetworkFilter/Shared/FatalError.h"

#include "NetworkFilter/Shared/CVLog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace halvora {

void fatalError(std::string_view text, std::string_view funcName)
{
    CVLog(text, __FILE__, funcName);
    const std::string line = "Fatal error: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(nullptr);
    // _Exit, not exit: other threads may still run, and static destructors must not pull the log
    // sink or open stores out from under them.
    std::_Exit(EXIT_FAILURE);
}

} // namespace halvora
