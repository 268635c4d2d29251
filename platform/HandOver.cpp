/*
 * Passes one text between two processes of the same user over a local socket. SendHandOver writes
 * a length header and the encoded text, then waits for one reply byte. On the other side Accept
 * checks who connected, and ReadFrom waits until the message is whole, replies, and queues the
 * OnReceived call. Listen and Close own the server object; accepted sockets are its children, so
 * Close drops them too.
 */
#include "HandOver.h"

#include "UserFolders.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

const char kAck = 'K';

// The user id comes from the kernel, not from anything the peer sends. A closed socket or a failed
// query counts as another user.
bool PeerIsSameUser(const QLocalSocket* socket)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

// Writes the low byte first whatever the machine's own order: U+20AC becomes AC 20.
QByteArray EncodeText(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QString DecodeText(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    // The quint8 casts keep a byte such as AC from turning negative: AC 20 gives 0xAC | 0x2000 =
    // 0x20AC.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8))));
    return text;
}

} // namespace

QString HandOverSocketPath(const QString& name)
{
    return UserRuntimeFolder() + name + QLatin1Char('-') + QString::number(::getuid());
}

HandOverServer::HandOverServer(QObject* parent)
    : QObject(parent)
{
}

HandOverServer::~HandOverServer()
{
    Close();
}

bool HandOverServer::Listen(const QString& name, bool removeStale)
{
    Close();
    const QString path = HandOverSocketPath(name);
    if (removeStale)
        QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    // Qt applies this option in listen, so it must be set before that call.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &HandOverServer::Accept);
    return true;
}

void HandOverServer::Close()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

bool HandOverServer::IsListening() const
{
    return m_server && m_server->isListening();
}

void HandOverServer::Accept()
{
    // One newConnection signal may stand for several waiting clients.
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        if (!PeerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrom(socket); });
        // Bytes that came in before the connect above would not raise readyRead again by
        // themselves.
        if (socket->bytesAvailable() > 0)
            ReadFrom(socket);
    }
}

void HandOverServer::ReadFrom(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < 4)
        return;
    // Peeking leaves the header in place, so a call that finds too little can return and the next
    // readyRead starts over. Header 06 00 00 00 means 6 bytes, or three UTF-16 units, and the text
    // is taken once 10 bytes are there.
    QByteArray head = socket->peek(4);
    const quint32 count = quint32(quint8(head[0])) | (quint32(quint8(head[1])) << 8)
        | (quint32(quint8(head[2])) << 16) | (quint32(quint8(head[3])) << 24);
    // An odd count is no UTF-16 text and an oversized one is refused: drop the connection.
    if (count % 2 != 0 || count > quint32(HandOverMaxBytes)) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(4 + count))
        return;
    socket->read(4);
    const QString text = DecodeText(socket->read(count));
    // The sender learns at once that its text arrived: its wait never depends on what the
    // handler does (a message box may stay open for as long as the user likes).
    if (socket->state() == QLocalSocket::ConnectedState) {
        socket->write(&kAck, 1);
        socket->flush();
    }
    // The handler runs from the event loop, once this connection's own handling has returned:
    // whatever it opens, it never holds a connection that may close (and be deleted) meanwhile.
    QTimer::singleShot(0, this, [this, text] {
        if (OnReceived)
            OnReceived(text);
    });
}

bool HandOverServerAnswers(const QString& name, int timeoutMs)
{
    const QString path = HandOverSocketPath(name);
    QDeadlineTimer deadline(timeoutMs);
    // Tries at least once, even with a time-out of 0. Connecting is the whole test: no bytes are
    // sent, so the server hands nothing to OnReceived.
    do {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(int(qMax<qint64>(1, qMin<qint64>(500, deadline.remainingTime()))))) {
            socket.disconnectFromServer();
            return true;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

bool SendHandOver(const QString& name, const QString& text, int timeoutMs)
{
    const QByteArray payload = EncodeText(text);
    if (payload.size() > HandOverMaxBytes)
        return false;
    // One deadline covers connecting, writing and the reply. The waits below get at least 1 ms,
    // because Qt reads -1 as no time limit.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(HandOverSocketPath(name));
    if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    QByteArray message;
    const quint32 count = quint32(payload.size());
    // Low byte first, as ReadFrom expects: 300 bytes give 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        message.append(char((count >> (8 * i)) & 0xff));
    message.append(payload);
    socket.write(message);
    if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    // False from here on does not prove that the text was lost: the receiver may have taken it
    // while the reply came too late.
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    char reply = 0;
    return socket.read(&reply, 1) == 1 && reply == kAck;
}

} // namespace Platform
