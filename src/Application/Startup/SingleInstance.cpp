#include "Application/Startup/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <unistd.h>

namespace halvora::app {

namespace {

const QByteArray kReopen = QByteArrayLiteral("reopen\n");
constexpr int kTimeoutMs = 2000;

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
    if (runtime.isEmpty()) {
        runtime = QDir::tempPath() + QStringLiteral("/halvora-id-") + QString::number(getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return runtime + QLatin1Char('/') + bundleIdentifier + QStringLiteral(".instance");
}

bool SingleInstance::handOverToRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(kTimeoutMs)) {
        return false;
    }
    socket.write(kReopen);
    if (!socket.waitForBytesWritten(kTimeoutMs)) {
        return false;
    }
    // The running instance answers once it has taken the request.
    return socket.waitForReadyRead(kTimeoutMs) && socket.readAll().startsWith("ok");
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // Nobody answered handOverToRunningInstance(): the file is a leftover.
        QLocalServer::removeServer(m_socketPath);
        if (!m_server->listen(m_socketPath)) {
            return false;
        }
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = m_server->nextPendingConnection()) {
            connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            QPointer<QLocalSocket> weakConnection(connection);
            connect(connection, &QLocalSocket::readyRead, this, [this, weakConnection] {
                if (!weakConnection) {
                    return;
                }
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
