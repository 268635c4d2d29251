/*
 * Drives HttpGet and the two URL checks, mostly against a small local server whose handler picks a
 * canned reply from the request line. Fetch puts the blocking download on a worker thread while
 * the test thread keeps the server answering. The first test keeps one server and one options
 * object throughout and tightens the limits as it goes, so its steps depend on their order: full
 * downloads, redirects and errors come first, then the size cap, then the short timeout. The
 * second test needs no server, since its addresses are to be refused before a transfer.
 */
#include "Http.h"

#include "TestSupport.h"
#include "TinyHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

using namespace Platform;

namespace {

using TestSupport::TinyHttpServer;

// Without withLength the reply announces no length, so the client learns the size by counting what
// arrives.
QByteArray Response(int status, const QByteArray& body, bool withLength = true)
{
    return TinyHttpServer::Response(status, body, withLength);
}

// Runs the download on a worker while the test's event loop serves the server.
HttpResult Fetch(const QString& url, const HttpOptions& options)
{
    // Capturing by value gives the worker its own copies of the address and the options.
    auto future = std::async(std::launch::async, [=] { return HttpGet(url, options); });
    // The zero wait merely asks whether the worker has ended. Blocking in get() here would stop
    // the event loop that the server needs to answer, and both sides would wait for each other.
    const bool done = TestSupport::WaitUntil(
        [&] { return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        std::chrono::seconds(20));
    EXPECT_TRUE(done) << "the download did not end";
    return future.get();
}

TEST(HttpTest, DownloadsBodyAndRefusesErrorsBigBodiesAndSilence)
{
    const QByteArray body(5000, 'x');
    TinyHttpServer server([&](const QByteArray& line) -> QByteArray {
        if (line.startsWith("GET /ok "))
            return Response(200, body);
        if (line.startsWith("GET /chunked "))
            return Response(200, body, false);
        if (line.startsWith("GET /redirect "))
            return "HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n";
        if (line.startsWith("GET /file-redirect "))
            return "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: "
                   "0\r\n\r\n";
        // An empty reply stands for a server that stays silent.
        if (line.startsWith("GET /hang "))
            return {};
        return Response(404, "missing");
    });
    HttpOptions options;
    options.timeoutMs = 5000;

    HttpResult ok = Fetch(server.Url(QStringLiteral("/ok")), options);
    EXPECT_TRUE(ok.ok()) << ok.error.toStdString();
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.data, body);

    HttpResult redirected = Fetch(server.Url(QStringLiteral("/redirect")), options);
    EXPECT_TRUE(redirected.ok());
    EXPECT_EQ(redirected.data, body);

    // Following this redirect would let a remote reply pick a file on the local disk, so it must
    // end as a failure with no data.
    HttpResult toFile = Fetch(server.Url(QStringLiteral("/file-redirect")), options);
    EXPECT_FALSE(toFile.ok());
    EXPECT_TRUE(toFile.data.isEmpty());

    HttpResult missing = Fetch(server.Url(QStringLiteral("/nothing")), options);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.status, 404);
    // The server does send the text "missing" with the 404, but an error page must not reach the
    // caller as data.
    EXPECT_TRUE(missing.data.isEmpty());

    // The size cap: by the announced length, and by the bytes received when none is announced.
    options.maxBytes = 1000;
    // 5000 bytes against a cap of 1000.
    HttpResult big = Fetch(server.Url(QStringLiteral("/ok")), options);
    EXPECT_TRUE(big.tooLarge);
    EXPECT_TRUE(big.data.isEmpty());
    HttpResult bigChunked = Fetch(server.Url(QStringLiteral("/chunked")), options);
    EXPECT_TRUE(bigChunked.tooLarge);
    EXPECT_FALSE(bigChunked.ok());
    // A cap equal to the body's 5000 bytes still passes: the limit is inclusive.
    options.maxBytes = 5000;
    EXPECT_TRUE(Fetch(server.Url(QStringLiteral("/chunked")), options).ok());

    // A server that never answers.
    options.timeoutMs = 400;
    const auto start = std::chrono::steady_clock::now();
    HttpResult silent = Fetch(server.Url(QStringLiteral("/hang")), options);
    EXPECT_TRUE(silent.timedOut);
    EXPECT_FALSE(silent.ok());
    // The bound lies far above the 400 ms timeout, so a slow machine passes while a wait without
    // end does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(HttpTest, OnlyHttpHttpsAndFtpAddressesAreFetched)
{
    EXPECT_TRUE(IsHttpUrl(QStringLiteral("https://example.com/a.jpg")));
    EXPECT_TRUE(IsHttpUrl(QStringLiteral("HTTP://example.com")));
    EXPECT_FALSE(IsHttpUrl(QStringLiteral("ftp://example.com/a")));
    // FTP can be fetched although it does not count as an HTTP address.
    EXPECT_TRUE(IsFetchableUrl(QStringLiteral("ftp://example.com/a")));
    // A local file, a scheme without a host, an empty text, a bare path and an unsupported scheme.
    // HttpGet has to refuse them itself, without relying on a caller to ask IsFetchableUrl first.
    for (const char* bad : { "file:///etc/passwd", "http://", "", "/tmp/a", "gopher://x/y" }) {
        EXPECT_FALSE(IsFetchableUrl(QString::fromLatin1(bad))) << bad;
        EXPECT_FALSE(HttpGet(QString::fromLatin1(bad)).ok()) << bad;
    }
}

} // namespace
