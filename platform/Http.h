#pragma once

// Downloads over HTTP and HTTPS (libcurl), synchronous on the calling thread.
//
// A download always ends: the whole transfer has a time-out, a connection that stalls ends
// sooner, and the body may not exceed a size cap (a larger body is refused, as soon as its
// announced length or the bytes received pass the cap). Only http:// and https:// addresses are
// followed, redirects included (at most a few hops). The body is held in memory; writing it to a
// file is the safe file operations' job (Shell.h).
//
// Safe to call from any thread; every call has its own connection.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace Platform {

struct HttpOptions
{
    QString proxy; // "host:port" or a proxy URL; empty: no proxy
    QString proxyUser; // credentials for the proxy; used when not empty
    QString proxyPassword;
    int timeoutMs = 60'000; // the whole transfer
    int connectTimeoutMs = 15'000;
    qint64 maxBytes = 256LL * 1024 * 1024; // the largest body accepted
    const std::atomic<bool>* cancel = nullptr; // set from any thread to stop the transfer
};

struct HttpResult
{
    QString error; // empty on success
    QByteArray data; // the body (empty unless the download succeeded)
    long status = 0; // the HTTP status of the last response; 0 when none arrived
    bool timedOut = false;
    bool tooLarge = false;
    bool cancelled = false;

    bool ok() const { return error.isEmpty(); }
};

// True for an http:// or https:// address with a host.
bool IsHttpUrl(const QString& url);

// True for an http://, https:// or ftp:// address with a host.
bool IsFetchableUrl(const QString& url);

// Fetches an http, https or ftp address (redirects only to http and https). A status of 400 or
// above is a failure.
HttpResult HttpGet(const QString& url, const HttpOptions& options = {});

// HttpGet on a worker thread of its own, for a caller on the main thread: while it waits, the
// calling thread processes its events (the window stays responsive, a progress window is drawn
// and can take its abort key) and serves the main queue. `abortRequested` is asked while it
// waits; true stops the transfer (cancelled), as options.cancel does.
HttpResult HttpGetOnWorker(const QString& url, const HttpOptions& options = {},
                           const std::function<bool()>& abortRequested = {});

} // namespace Platform
