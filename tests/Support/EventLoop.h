#pragma once
// The Qt event loop of a test (the application's main queue): waits on a condition with
// QTest::qWaitFor(condition, kPatience), settles what is posted, or runs for a while. Main thread only.

#include <QCoreApplication>
#include <QEvent>
#include <QTest>

#include <chrono>

namespace halvora::test {

// How long a test waits, in milliseconds, for something that must come: seconds of margin, so a
// loaded machine does not fail it.
constexpr int kPatience = 10'000;

// Runs posted tasks and deferred deletions, and what they post in turn.
inline void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs the event loop until the predicate holds; false after the limit. Unlike QTest::qWaitFor it
// runs no deferred deletions between rounds: the activation tests decide when pages go.
template <class Predicate>
bool spinUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::milliseconds(kPatience))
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
