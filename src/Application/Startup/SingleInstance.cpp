/*
 * Keeps one instance per user with an exclusive flock on a ".lock" file beside the socket path,
 * plus a QLocalSocket. handOverToRunningInstance and listen both call takeLock, which keeps a lock
 * once taken, so calling both costs one attempt. The listener answers each "reopen" line with "ok"
 * and then emits reopenRequested. The sender waits at most kTimeoutMs for each step.
 */
#include "Application/Startup/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace halvora::app {

namespace {

const QByteArray kReopen = QByteArrayLiteral("reopen\n");
constexpr int kTimeoutMs = 2000;

// After a failed connection: the socket is a leftover or missing, not merely slow to answer.
bool nobodyListens(const QLocalSocket& socket)
{
    return socket.error() == QLocalSocket::ConnectionRefusedError
        || socket.error() == QLocalSocket::ServerNotFoundError;
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
    }
}

QString SingleInstance::defaultSocketPath(const QString& bundleIdentifier)
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Used when the variable is unset: a per-user folder under the temp path, created if needed
    // and limited to its owner (0700).
    if (runtime.isEmpty()) {
        runtime = QDir::tempPath() + QStringLiteral("/halvora-id-") + QString::number(getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return runtime + QLatin1Char('/') + bundleIdentifier + QStringLiteral(".instance");
}

SingleInstance::Lock SingleInstance::takeLock()
{
    if (m_lock) {
        return Lock::taken;
    }
    const QByteArray path = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
    platform::UniqueFd lock(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        return Lock::unavailable;
    }
    int result = 0;
    // A signal arriving during flock makes it fail with EINTR; retrying keeps that from counting
    // as a failure.
    do {
        result = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // LOCK_NB turns a lock held elsewhere into EWOULDBLOCK instead of a wait; any other error
        // means the lock cannot be had at all.
        return errno == EWOULDBLOCK ? Lock::heldByAnother : Lock::unavailable;
    }
    m_lock = std::move(lock);
    return Lock::taken;
}

bool SingleInstance::handOverToRunningInstance()
{
    const Lock lock = takeLock();
    if (lock == Lock::taken) {
        return false; // nobody else holds it: nobody else runs
    }
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    // If the connection fails, heldByAnother always counts as a running instance; unavailable
    // counts as one unless the socket refused or is missing, so a timeout still returns true.
    if (!socket.waitForConnected(kTimeoutMs)) {
        // The holder may be starting and not listen yet; it is there all the same.
        return lock == Lock::heldByAnother || !nobodyListens(socket);
    }
    socket.write(kReopen);
    socket.waitForBytesWritten(kTimeoutMs);
    // A busy instance answers later, or not while this process lives: the request waits on its
    // socket either way.
    socket.waitForReadyRead(kTimeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    const Lock lock = takeLock();
    if (lock == Lock::heldByAnother) {
        return false;
    }
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // With the lock taken, whatever sits at the path is a leftover and is removed without
        // probing; otherwise a probe that connects, or fails for another reason, means a live
        // listener.
        if (lock != Lock::taken) {
            // Without the lock, only a socket that nobody listens on is a leftover.
            QLocalSocket probe;
            probe.connectToServer(m_socketPath);
            if (probe.waitForConnected(kTimeoutMs) || !nobodyListens(probe)) {
                return false;
            }
        }
        QLocalServer::removeServer(m_socketPath);
        if (!m_server->listen(m_socketPath)) {
            return false;
        }
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        // Drains every pending connection, since one newConnection can stand for several.
        while (QLocalSocket* connection = m_server->nextPendingConnection()) {
            // Each connection deletes itself once the peer disconnects; the QPointer guards a
            // readyRead handled after that.
            connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            QPointer<QLocalSocket> weakConnection(connection);
            connect(connection, &QLocalSocket::readyRead, this, [this, weakConnection] {
                if (!weakConnection) {
                    return;
                }
                // A line that is not exactly "reopen\n" is consumed and ignored; a partial line
                // waits for more data.
                if (weakConnection->canReadLine() && weakConnection->readLine() == kReopen) {
                    weakConnection->write("ok\n");
                    weakConnection->flush();
                    weakConnection->disconnectFromServer();
                    emit reopenRequested();
                }
            });
        }
    });
    return true;
}

} // namespace halvora::app
