#pragma once
// Answers the alerts that pages open while a test spins the event loop: records each one as
// "<title> | <message> | <button>, <button>..." and presses the button the test chose (by index, in
// the order shown; the default: the last). The alerts the alert builder makes are answered through
// its answerer, unshown; a modal box made elsewhere (the settings alert) is looked for while the
// event loop runs. Main queue only.

#include "Application/Helpers/Alert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <string>
#include <vector>

namespace halvora::test {

class AlertWatcher final : public QObject {
public:
    AlertWatcher()
    {
        app::setAlertAnswerer([this](const QMessageBox& box) { return answer(box); });
        connect(&m_timer, &QTimer::timeout, this, &AlertWatcher::look);
        m_timer.start(5);
    }
    ~AlertWatcher() override { app::setAlertAnswerer({}); }

    // The button to press on the next alerts, in order; afterwards the last one.
    void pressNext(std::vector<int> buttons) { m_presses.insert(m_presses.end(), buttons.begin(), buttons.end()); }

    std::vector<std::string> alerts;

private:
    int answer(const QMessageBox& box)
    {
        // Title and message, whether the box repeats the title as its text or has it in the title bar.
        const bool titled = box.informativeText().isEmpty();
        std::string line = (titled ? box.windowTitle() : box.text()).toStdString() + " | "
            + (titled ? box.text() : box.informativeText()).toStdString() + " |";
        const auto buttons = box.buttons();
        // Shown left to right in the order added.
        for (int i = 0; i < buttons.size(); ++i) {
            line += (i == 0 ? " " : ", ") + buttons.at(i)->text().toStdString();
        }
        alerts.push_back(line);
        int index = static_cast<int>(buttons.size()) - 1;
        if (!m_presses.empty()) {
            index = m_presses.front();
            m_presses.pop_front();
        }
        return index;
    }

    void look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        box->buttons().at(answer(*box))->click();
    }

    QTimer m_timer;
    std::deque<int> m_presses;
};

} // namespace halvora::test
