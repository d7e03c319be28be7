#pragma once
// The frame's network-activity overlay: black at 40 % over the whole window, with a busy indicator
// and a close control that hides it. Main queue.

#include <QWidget>

class QProgressBar;
class QToolButton;

namespace halvora::app {

class NetworkActivityView : public QWidget {
    Q_OBJECT

public:
    explicit NetworkActivityView(QWidget* parent = nullptr);

    QProgressBar* networkActivityProgress() const { return m_progress; }
    QToolButton* closeButton() const { return m_closeButton; }

    // Starts or stops the busy indicator with the overlay.
    void setActive(bool active);

signals:
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QProgressBar* m_progress = nullptr;
    QToolButton* m_closeButton = nullptr;
};

} // namespace halvora::app
