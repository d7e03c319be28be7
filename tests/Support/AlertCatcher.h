#pragma once
// Answers the application's alerts in widget tests: while it lives, every alert the application
// builds is recorded (its title and message) and answered with its first button, without being
// shown (the alert builder's answerer). GUI thread.
//
//   AlertCatcher alerts;
//   QTest::mouseClick(nextButton, Qt::LeftButton);
//   ASSERT_TRUE(alerts.waitFor(1));
//   EXPECT_EQ(alerts.at(0).message, "The code is not valid.");

#include "Application/Helpers/Alert.h"

#include <QMessageBox>
#include <QString>
#include <QTest>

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
        app::setAlertAnswerer([this](const QMessageBox& box) {
            m_alerts.push_back(read(box));
            return 0;
        });
    }
    ~AlertCatcher() { app::setAlertAnswerer({}); }
    AlertCatcher(const AlertCatcher&) = delete;
    AlertCatcher& operator=(const AlertCatcher&) = delete;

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

    std::vector<Alert> m_alerts;
};

} // namespace halvora::test
