#pragma once
// Answers the application's modal alerts in widget tests: while it lives, every modal QMessageBox
// that opens is recorded (its title and message) and closed with its first button, from a
// timer that runs inside the alert's own event loop. GUI thread.
//
//   AlertCatcher alerts;
//   QTest::mouseClick(nextButton, Qt::LeftButton);
//   ASSERT_TRUE(alerts.waitFor(1));
//   EXPECT_EQ(alerts.at(0).message, "The code is not valid.");

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTest>
#include <QTimer>

#include <cstddef>
#include <vector>

namespace halvora::test {

class AlertCatcher {
public:
    struct Alert {
        QString title;
        QString message;
    };

    AlertCatcher()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }

    // Waits (spinning the event loop) until count alerts have been answered.
    bool waitFor(std::size_t count, int timeoutMilliseconds = 30000)
    {
        return QTest::qWaitFor([&] { return m_alerts.size() >= count; }, timeoutMilliseconds);
    }

    std::size_t count() const { return m_alerts.size(); }
    const Alert& at(std::size_t index) const { return m_alerts.at(index); }
    const std::vector<Alert>& alerts() const { return m_alerts; }

private:
    // The title is the window's; the message is the informative text of a box that repeats the
    // title as its text, else the text.
    static Alert read(const QMessageBox& box)
    {
        if (box.informativeText().isEmpty()) {
            return { box.windowTitle(), box.text() };
        }
        return { box.text(), box.informativeText() };
    }

    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->buttons().isEmpty()) {
            return;
        }
        m_alerts.push_back(read(*box));
        box->buttons().first()->click();
    }

    QTimer m_timer;
    std::vector<Alert> m_alerts;
};

} // namespace halvora::test
