#pragma once
// One instance per user: the first start listens on a local socket under $XDG_RUNTIME_DIR named
// after the bundle identifier; a later start connects, says "reopen" and exits, and the running
// instance reports reopenRequested(). A socket left by a crashed instance (nobody answers) is
// replaced. The socket file is the user's own (mode 0600 through QLocalServer::UserAccessOption).
// Main queue.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace halvora::app {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/<bundle id>.instance" (the runtime folder falls back to /tmp/<uid>).
    static QString defaultSocketPath(const QString& bundleIdentifier);

    // True when another instance runs and took the hand-over: this one should exit.
    bool handOverToRunningInstance();
    // Listens for later starts; false when the socket cannot be made.
    bool listen();

    const QString& socketPath() const { return m_socketPath; }

signals:
    void reopenRequested();

private:
    const QString m_socketPath;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace halvora::app
