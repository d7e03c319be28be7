#pragma once
// SIGTERM and SIGINT end the application through its event loop (QApplication::quit), so that
// aboutToQuit runs and the delegate logs its termination, instead of the process dying mid-event.
// The handler only writes a byte to a pipe; the read end wakes the main queue. Made once, in main.

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace halvora::app {

class TerminationSignal final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace halvora::app
