#include "ui/app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

namespace meterly {
namespace {
const QByteArray kShow = "show\n";
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

QString SingleInstance::socketPath()
{
    // Qt checks the folder: owned by the user and private, or made so.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("meterly.socket"));
}

bool SingleInstance::askRunningToShow(const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(kShow);
    if (!socket.waitForBytesWritten(1000))
        return false;
    // The running one answers once it has taken the request.
    return socket.waitForReadyRead(2000) && socket.readAll().startsWith("ok");
}

bool SingleInstance::listen(const QString& path, std::function<void()> show)
{
    m_show = std::move(show);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(path)) {
        // Left behind by an instance that did not end cleanly (nobody answered).
        QLocalServer::removeServer(path);
        if (!m_server.listen(path))
            return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == kShow) {
                    socket->write("ok\n");
                    socket->flush();
                    if (m_show)
                        m_show();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

} // namespace meterly
