#pragma once

// Downloads of internet pictures: one synchronous HTTP(S) or FTP transfer on the calling thread,
// with a time-out and a size cap, through the proxy the user gave. Any thread.

#include <QByteArray>
#include <QString>

#include <atomic>

namespace Platform {

struct UrlFetchOptions
{
    QString proxy; // "host:port"; empty: a direct connection (environment proxies are ignored)
    QString proxyUser;
    QString proxyPassword;
    int timeoutMs = 30000; // the whole transfer
    qint64 maxBytes = 64LL * 1024 * 1024; // a larger answer is refused
    const std::atomic<bool>* cancel = nullptr; // set from any thread to stop the transfer
};

struct UrlFetchResult
{
    QString error; // empty on success
    QByteArray data;
    bool ok() const { return error.isEmpty(); }
};

// The body of the resource at `url` (http, https or ftp only; redirects followed up to 5 times,
// within those schemes). Fails on an HTTP status of 400 or above.
UrlFetchResult FetchUrl(const QString& url, const UrlFetchOptions& options = {});

} // namespace Platform
