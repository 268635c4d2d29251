// The hand-over between two starts: any bytes that a program of the same user writes to the
// running instance's socket, read by its server over a real local socket as they arrive (in
// pieces, with the connection closed after them), as the main window's server reads them. A text
// handed on is the UTF-16 text the message's count frames, and only a whole message is taken.

#include "FuzzSupport.h"

#include "HandOver.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QStringList>

#include <cstdlib>
#include <optional>

using namespace Platform;

namespace {

const QString ServerName = QStringLiteral("fuzz-hand-over");

struct ServerState
{
    HandOverServer* server = nullptr;
    QStringList received; // the texts handed on, in order
};

// Never deleted: libFuzzer ends the process with exit().
ServerState& State()
{
    static ServerState* state = new ServerState;
    return *state;
}

void Spin()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The text a whole message at the start of `bytes` frames, as the sender encodes it.
std::optional<QString> FramedText(const QByteArray& bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const quint32 count = quint32(quint8(bytes[0])) | (quint32(quint8(bytes[1])) << 8)
        | (quint32(quint8(bytes[2])) << 16) | (quint32(quint8(bytes[3])) << 24);
    if (count % 2 != 0 || count > quint32(HandOverMaxBytes) || bytes.size() - 4 < qint64(count))
        return std::nullopt;
    QString text;
    for (quint32 i = 0; i < count; i += 2)
        text.append(QChar(char16_t(quint8(bytes[4 + i]) | (quint8(bytes[4 + i + 1]) << 8))));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    ServerState& state = State();
    state.server = new HandOverServer;
    state.server->OnReceived = [](const QString& text) { State().received.append(text); };
    if (!state.server->Listen(ServerName, true))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ServerState& state = State();
    state.received.clear();
    const QByteArray bytes = FuzzSupport::Bytes(data, size);

    QLocalSocket client;
    client.connectToServer(HandOverSocketPath(ServerName));
    if (!client.waitForConnected(5000))
        std::abort();
    // Written in pieces of up to 4 KB, the server's loop running between them.
    for (qsizetype at = 0; at < bytes.size(); at += 4096) {
        client.write(bytes.mid(at, 4096));
        client.flush();
        Spin();
    }
    client.disconnectFromServer();
    // The server reads what is there and drops the connection; its handler runs from the loop.
    for (int round = 0; round < 50 && client.state() != QLocalSocket::UnconnectedState; ++round) {
        client.waitForDisconnected(10);
        Spin();
    }
    for (int round = 0; round < 5; ++round)
        Spin();

    // The first text handed on is the first message; later ones follow it on the same connection.
    if (!state.received.isEmpty() && state.received.first() != FramedText(bytes))
        std::abort();
    return 0;
}
