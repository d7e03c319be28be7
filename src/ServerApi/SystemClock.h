#pragma once
// The real wall clock. Stateless; any thread.

#include "ServerApi/Clock.h"

namespace halvora {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

} // namespace halvora
