#pragma once
// One instance per user: the first start holds a lock on "<socket>.lock" (flock, released by the
// kernel when the process ends, however it ends) for its whole life and listens on a local socket
// under $XDG_RUNTIME_DIR named after the bundle identifier; a later start finds the lock held,
// connects, says "reopen" and exits, and the running instance reports reopenRequested(). A busy
// running instance (one that does not answer in time) still keeps its place: the request waits on
// its socket. Only the lock holder replaces a socket file, which is then a leftover. Where no lock
// file can be had, a socket counts as a leftover only when nobody listens on it (connection
// refused). Files are the user's own (mode 0600). Main queue.

#include "Platform/Xpc/UniqueFd.h"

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

    // True when another instance runs: it was handed the start (or will be, once it is free to
    // read its socket), and this one should exit. False: this is the only instance.
    bool handOverToRunningInstance();
    // Listens for later starts; false when another instance holds the lock or the socket cannot
    // be made.
    bool listen();

    const QString& socketPath() const { return m_socketPath; }

signals:
    void reopenRequested();

private:
    enum class Lock { taken, heldByAnother, unavailable };
    Lock takeLock();

    const QString m_socketPath;
    platform::UniqueFd m_lock; // held for the life of the instance once taken
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace halvora::app
