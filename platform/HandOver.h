#pragma once

// Hand-over of a text from one start of a program to its running first instance, over a local
// socket private to the user.
//
// The socket lives in the user's runtime folder, is made with owner-only access and checks the
// peer's user id on every connection. One message is a 4-byte little-endian byte count followed
// by that many bytes of UTF-16LE text (no terminating zero); the receiver answers with one byte
// as soon as it has the whole text, and hands the text to its handler from the event loop
// afterwards, so the sender's wait never depends on what the handler does.

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace Platform {

// Largest text the receiver takes, in bytes.
inline constexpr int HandOverMaxBytes = 64 * 1024;

// The socket path for a server name: the runtime folder plus the name and the user id.
QString HandOverSocketPath(const QString& name);

class HandOverServer : public QObject
{
    Q_OBJECT
public:
    explicit HandOverServer(QObject* parent = nullptr);
    ~HandOverServer() override;

    // Called on the main thread with each text received, from the event loop, after the sender
    // was told that the text arrived.
    std::function<void(const QString& text)> OnReceived;

    // Starts listening. `removeStale` removes a socket left behind by a dead instance; only the
    // holder of the single-instance lock may ask for that.
    bool Listen(const QString& name, bool removeStale);
    void Close();
    bool IsListening() const;

private:
    void Accept();
    void ReadFrom(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
};

// Whether a server answers under `name` (tries for up to timeoutMs).
bool HandOverServerAnswers(const QString& name, int timeoutMs);

// Sends `text` to the server under `name` and waits for its answer; gives up after timeoutMs.
// Returns true when the receiver confirmed it has the text.
bool SendHandOver(const QString& name, const QString& text, int timeoutMs = 5000);

} // namespace Platform
