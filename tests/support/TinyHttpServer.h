#pragma once

// A tiny HTTP server on 127.0.0.1 for the download tests, served by the test's own event loop:
// every connection gets the answer of `respond` for the request line it sent, or nothing at all
// when it answers with an empty array (a server that hangs).

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace TestSupport {

class TinyHttpServer
{
public:
    explicit TinyHttpServer(std::function<QByteArray(const QByteArray& requestLine)> respond)
        : m_respond(std::move(respond))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n"))
                        return;
                    const QByteArray answer = m_respond(m_request.left(m_request.indexOf("\r\n")));
                    m_request.clear();
                    if (!answer.isEmpty()) {
                        socket->write(answer);
                        socket->disconnectFromHost();
                    }
                });
            }
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }

    QString Url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

    // A whole response: status, "Connection: close", the length unless withLength is false.
    static QByteArray Response(int status, const QByteArray& body, bool withLength = true)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\n";
        if (withLength)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return head + "\r\n" + body;
    }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    QByteArray m_request;
    std::function<QByteArray(const QByteArray&)> m_respond;
};

} // namespace TestSupport
