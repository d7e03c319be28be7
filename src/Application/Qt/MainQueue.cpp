/*
 * Adapts Qt's event loop to the platform's executor type.
 */
#include "Application/Qt/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace halvora::app {

platform::Executor mainQueue()
{
    return [](platform::Task task) {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr || !task) {
            return;
        }
        // A queued call waits for the event loop even from the GUI thread, so a task never runs
        // inside its caller.
        QMetaObject::invokeMethod(
            application, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
    };
}

} // namespace halvora::app
