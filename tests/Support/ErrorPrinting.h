#pragma once
// Platform errors printed readably in test failures.

#include "Platform/Error/Error.h"

#include <ostream>

namespace halvora::platform {

inline void PrintTo(const Error& error, std::ostream* out)
{
    *out << error.description();
}

} // namespace halvora::platform
