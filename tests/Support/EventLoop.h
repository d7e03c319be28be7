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

// The older spelling of QTest::qWaitFor(predicate, kPatience), still used by the activation steps'
// tests.
template <class Predicate>
bool spinUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::milliseconds(kPatience))
{
    return QTest::qWaitFor(predicate, static_cast<int>(limit.count()));
}

// Runs the event loop for a while: room for something that must not happen.
inline void spinFor(std::chrono::milliseconds duration)
{
    QTest::qWait(static_cast<int>(duration.count()));
}

} // namespace halvora::test
