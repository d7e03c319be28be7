#pragma once
// Closes the modal message boxes that pages open while a test spins the event loop: records each
// one as "<text> | <informative text> | <button>, <button>..." and presses the button the test
// chose (by index, in the order shown; the default: the last). Main queue only.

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
        connect(&m_timer, &QTimer::timeout, this, &AlertWatcher::look);
        m_timer.start(5);
    }

    // The button to press on the next alerts, in order; afterwards the last one.
    void pressNext(std::vector<int> buttons) { m_presses.insert(m_presses.end(), buttons.begin(), buttons.end()); }

    std::vector<std::string> alerts;

private:
    void look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        // Title and message, whether the box repeats the title as its text or has it in the title bar.
        const bool titled = box->informativeText().isEmpty();
        std::string line = (titled ? box->windowTitle() : box->text()).toStdString() + " | "
            + (titled ? box->text() : box->informativeText()).toStdString() + " |";
        const auto buttons = box->buttons();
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
        buttons.at(index)->click();
    }

    QTimer m_timer;
    std::deque<int> m_presses;
};

} // namespace halvora::test
