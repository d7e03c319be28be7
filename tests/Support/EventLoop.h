#pragma once
// Spins the Qt event loop of a test (the application's main queue) until something holds. Main
// thread only.

#include <QCoreApplication>

#include <chrono>

namespace halvora::test {

// Runs the event loop until the predicate holds; false after the limit.
template <class Predicate>
bool spinUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the event loop for a while: room for something that must not happen.
inline void spinFor(std::chrono::milliseconds duration)
{
    spinUntil([] { return false; }, duration);
}

} // namespace halvora::test
