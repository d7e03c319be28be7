#pragma once
// The application's one window (the storyboard "Main"'s window and window controller): its content
// is the navigation frame. Resizable down to the frame's minimum; Ctrl+Q quits the application.
// Closing it only hides it (the process keeps running) and says so through willClose(). Main queue.

#include <QMainWindow>

namespace halvora::app {

class BaseNavigationViewController;

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    BaseNavigationViewController* navigationController() const;

    static constexpr int kMinimumWidth = 560;
    static constexpr int kMinimumHeight = 480;

signals:
    void willClose();

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace halvora::app
