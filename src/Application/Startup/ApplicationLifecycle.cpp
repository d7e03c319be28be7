/*
 * Turns Qt window and application-state events into the delegate's life-cycle calls. An event
 * filter on the main window maps show, hide and minimise changes, and the application state signal
 * maps focus. m_active lets several sources report activation while each transition reaches the
 * delegate only once, so computeFirstScreen is not run twice for one activation.
 */
#include "Application/Startup/ApplicationLifecycle.h"

#include "Application/Startup/AppDelegate.h"
#include "Application/Startup/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QWindowStateChangeEvent>

namespace halvora::app {

ApplicationLifecycle::ApplicationLifecycle(AppDelegate& delegate, MainWindow& window, QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_window(&window)
{
    // The filter sees the window's own events, which gives show, hide and minimise changes even
    // without a change in application state.
    window.installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            becomeActive();
        } else {
            resignActive();
        }
    });
    // Quitting is reported as termination, whatever caused the quit.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_delegate.applicationWillTerminate(); });
}

void ApplicationLifecycle::reopen()
{
    // m_window is a QPointer, so a destroyed window counts as not visible.
    m_delegate.applicationShouldHandleReopen(m_window && m_window->isVisible());
    // A window coming back counts as becoming active, as the desktop would report it.
    becomeActive();
}

bool ApplicationLifecycle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
            becomeActive();
            break;
        case QEvent::Hide:
            resignActive();
            break;
        case QEvent::WindowStateChange: {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            const bool wasMinimized = change->oldState().testFlag(Qt::WindowMinimized);
            const bool isMinimized = m_window->windowState().testFlag(Qt::WindowMinimized);
            // Only a change into or out of the minimised state is reported; other state changes
            // (maximise, full screen) are ignored.
            if (isMinimized && !wasMinimized) {
                m_delegate.applicationWillHide();
            } else if (wasMinimized && !isMinimized) {
                m_delegate.applicationWillUnhide();
            }
            break;
        }
        default:
            break;
        }
    }
    // Events are passed on and never consumed, so the window still handles them itself.
    return QObject::eventFilter(watched, event);
}

void ApplicationLifecycle::becomeActive()
{
    // Showing the window and the application becoming active usually both arrive; only the first
    // one reaches the delegate.
    if (m_active) {
        return;
    }
    m_active = true;
    m_delegate.applicationWillBecomeActive();
    m_delegate.applicationDidBecomeActive();
}

void ApplicationLifecycle::resignActive()
{
    if (!m_active) {
        return;
    }
    m_active = false;
    m_delegate.applicationWillResignActive();
}

} // namespace halvora::app
