#pragma once
// Wall-clock time for the backend client, injected so that throttles are tested without sleeping.
// Implementations are thread-safe.

#include <chrono>

namespace halvora {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

} // namespace halvora
