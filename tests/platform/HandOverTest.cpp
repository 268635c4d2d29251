/*
 * Sends texts over a local socket to a server in the same process and checks what arrives, what is
 * confirmed and what is refused. Sending blocks until the server answers, and the server needs the
 * main thread's event loop, so senders run on a second thread while the main thread waits in
 * WaitUntil.
 */
#include "HandOver.h"

#include "TestSupport.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Platform;

namespace {

// Sends from a worker thread while the main thread serves the receiver.
bool SendFromWorker(const QString& name, const QString& text, int timeoutMs = 5000)
{
    // -1 means still sending, 0 refused or failed, 1 confirmed.
    std::atomic<int> result{-1};
    std::thread sender([&] { result = SendHandOver(name, text, timeoutMs) ? 1 : 0; });
    const bool done = TestSupport::WaitUntil([&] { return result.load() != -1; }, std::chrono::seconds(15));
    // Joined even after a timeout, because the thread uses the locals of this function.
    sender.join();
    return done && result.load() == 1;
}

} // namespace

TEST(HandOver, DeliversTheExactTextAndConfirmsItsArrival)
{
    HandOverServer server;
    QStringList received;
    server.OnReceived = [&](const QString& text) { received.append(text); };
    ASSERT_TRUE(server.Listen("cvtest", true));
    // Other users of the machine may neither read nor write the socket.
    EXPECT_EQ(QFileInfo(HandOverSocketPath("cvtest")).permissions() & (QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());

    const QString text = QString::fromUtf8("\"/media/été;x/DCIM/\";\"second\";");
    EXPECT_TRUE(SendFromWorker("cvtest", text));
    // An empty text is a message too and must reach the handler as "".
    EXPECT_TRUE(SendFromWorker("cvtest", ""));
    // The handler runs from the event loop, after the sender was answered.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return received.size() == 2; }));
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0], text);
    EXPECT_EQ(received[1], "");
}

TEST(HandOver, RefusesOddAndOversizedMessagesAndNeedsAServer)
{
    EXPECT_FALSE(SendHandOver("nobody-listens", "x", 300));
    EXPECT_FALSE(HandOverServerAnswers("nobody-listens", 200));

    HandOverServer server;
    int handled = 0;
    server.OnReceived = [&](const QString&) { ++handled; };
    ASSERT_TRUE(server.Listen("cvtest2", true));
    // A QString takes two bytes per character, so this is just over the limit: a limit of 10 would
    // give 6 characters, 12 bytes.
    EXPECT_FALSE(SendFromWorker("cvtest2", QString(HandOverMaxBytes / 2 + 1, QChar('a')), 2000));

    std::atomic<bool> closed{false};
    std::thread odd([&] {
        QLocalSocket socket;
        socket.connectToServer(HandOverSocketPath("cvtest2"));
        if (!socket.waitForConnected(2000))
            return;
        // A length of 3, low byte first, then three bytes, which cannot be whole two-byte
        // characters. The literal is split because "\x00abc" would be read as one hex escape, and
        // the size is given because of the zero bytes.
        socket.write(QByteArray("\x03\x00\x00\x00" "abc", 7));
        socket.waitForBytesWritten(2000);
        // Silence or any answer but "K" counts as refusal. If connecting fails, `closed` stays
        // false and the test fails.
        closed = !socket.waitForReadyRead(3000) || socket.read(1) != "K";
    });
    TestSupport::WaitUntil([&] { return closed.load(); }, std::chrono::seconds(5));
    odd.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(handled, 0);
}
