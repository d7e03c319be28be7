#pragma once
// Turns what Qt reports about the application and its window into the delegate's life-cycle calls:
// becoming active (the application state turning active, or the window's first show, whichever
// comes first) → applicationWillBecomeActive + applicationDidBecomeActive; resigning active; the
// window minimised / restored → hide / unhide; aboutToQuit → applicationWillTerminate; a hand-over
// from a second start → reopen. Main queue.

#include <QObject>
#include <QPointer>

namespace halvora::app {

class AppDelegate;
class MainWindow;

class ApplicationLifecycle final : public QObject {
    Q_OBJECT

public:
    ApplicationLifecycle(AppDelegate& delegate, MainWindow& window, QObject* parent = nullptr);

    // A second start asked this instance to come back.
    void reopen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void becomeActive();
    void resignActive();

    AppDelegate& m_delegate;
    QPointer<MainWindow> m_window;
    bool m_active = false;
};

} // namespace halvora::app
