#pragma once
// The frame's network-activity overlay: black at 40 % over the whole window, so the page beneath
// stays readable but cannot be used, and a panel along the bottom edge with the busy indicator,
// its text and a Close button that hides the overlay. The panel sits below the page's content, so
// it never covers what the user typed. Main queue.

#include <QWidget>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace halvora::app {

class NetworkActivityView : public QWidget {
    Q_OBJECT

public:
    explicit NetworkActivityView(QWidget* parent = nullptr);

    QProgressBar* networkActivityProgress() const { return m_progress; }
    QPushButton* closeButton() const { return m_closeButton; }
    QFrame* panel() const { return m_panel; }

    // Starts or stops the busy indicator with the overlay.
    void setActive(bool active);

signals:
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyPanelBackground();

    QFrame* m_panel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_closeButton = nullptr;
};

} // namespace halvora::app
