/*
 * Builds the main window around the navigation frame, adds a quit shortcut for the whole
 * application, and emits willClose before the base class handles a close.
 */
#include "Application/Startup/MainWindow.h"

#include "Application/Navigation/BaseNavigationViewController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>

namespace halvora::app {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setCentralWidget(new BaseNavigationViewController(this));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // Opening size, above the 560 × 480 minimum.
    resize(720, 600);

    auto* quit = new QAction(this);
    quit->setObjectName(QStringLiteral("quitAction"));
    // Ctrl+Q always, as desktops without a platform theme bind no standard quit key.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (!quitKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) {
        quitKeys.prepend(QKeySequence(Qt::CTRL | Qt::Key_Q));
    }
    quit->setShortcuts(quitKeys);
    // With the application context the shortcut fires while any window of the application has
    // focus, not only this one.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    // Queued, so quit runs only after the shortcut's key event has been fully handled.
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
    addAction(quit);
}

MainWindow::~MainWindow() = default;

BaseNavigationViewController* MainWindow::navigationController() const
{
    // Null if the central widget is ever replaced by something else.
    return qobject_cast<BaseNavigationViewController*>(centralWidget());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    emit willClose();
    QMainWindow::closeEvent(event);
}

} // namespace halvora::app
