/*
 * Downloads an address into memory with libcurl and reports the outcome as an HttpResult. HttpGet
 * checks the address, sets up its own curl handle and blocks in curl_easy_perform; meanwhile curl
 * calls OnWrite for body bytes and OnProgress for the cancel check, and both leave their findings
 * in a Transfer on the stack. Those flags later tell a cap or a cancel apart from other curl
 * errors. HttpGetOnWorker runs the same call on a worker and turns its caller's abort requests
 * into a cancel flag.
 */
#include "Http.h"

#include "MainThread.h"

#include <QCoreApplication>
#include <QUrl>

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace Platform {

namespace {

struct Transfer
{
    QByteArray data;
    qint64 maxBytes = 0;
    bool tooLarge = false;
    const std::atomic<bool>* cancel = nullptr;
    bool cancelled = false;
};

size_t OnWrite(char* ptr, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const qint64 bytes = qint64(size) * qint64(count);
    // Tested before appending, so data never grows past the cap: with a cap of 1000 and 900 held,
    // a block of 200 is refused while one of 100 still fits.
    if (t->data.size() + bytes > t->maxBytes) {
        t->tooLarge = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    t->data.append(ptr, qsizetype(bytes));
    return size * count;
}

// A non-zero return makes curl stop the transfer. Relaxed order is enough, as the flag guards no
// other data.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load(std::memory_order_relaxed)) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

// Transfers may start on several threads at once; the once_flag lets one do the set-up while the
// others wait.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

} // namespace

bool IsHttpUrl(const QString& url)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty())
        return false;
    const QString scheme = u.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool IsFetchableUrl(const QString& url)
{
    if (IsHttpUrl(url))
        return true;
    const QUrl u(url, QUrl::StrictMode);
    return u.isValid() && !u.host().isEmpty() && u.scheme().toLower() == QLatin1String("ftp");
}

HttpResult HttpGet(const QString& url, const HttpOptions& options)
{
    HttpResult result;
    if (!IsFetchableUrl(url)) {
        result.error = QStringLiteral("Not an http, https or ftp address: %1").arg(url);
        return result;
    }
    GlobalInit();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = QStringLiteral("The download could not start.");
        return result;
    }
    Transfer t;
    t.maxBytes = std::max<qint64>(0, options.maxBytes);
    t.cancel = options.cancel;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = QUrl(url).toEncoded();
    const QByteArray proxy = options.proxy.toUtf8();
    const QByteArray proxyUser = options.proxyUser.toUtf8();
    const QByteArray proxyPassword = options.proxyPassword.toUtf8();
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // Keeps curl from using signals for its time-outs, which do not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // curl reads 0 as no limit here and as its own default for the connect time-out, so both are
    // raised to at least 1 ms.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::max(1, options.timeoutMs)));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, options.connectTimeoutMs)));
    // Stops a body whose announced size is over the cap; OnWrite covers those that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // Without this curl does not call OnProgress at all.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // Turns a status such as 404 into an error code, where curl would otherwise deliver the error
    // page with CURLE_OK.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Corvella");
    if (proxy.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.constData());
        if (!proxyUser.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        }
    }
    const CURLcode code = curl_easy_perform(c);
    // Read before the code is tested, so that a failed request still carries its status.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    if (code == CURLE_OK) {
        result.data = std::move(t.data);
        return result;
    }
    result.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    result.tooLarge = t.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
    result.cancelled = t.cancelled;
    // The order matters: a stop by OnWrite or OnProgress also arrives as a curl error, so the
    // flags are asked before the general text is used.
    if (result.tooLarge)
        result.error = QStringLiteral("The download is larger than %1 bytes.").arg(t.maxBytes);
    else if (result.cancelled)
        result.error = QStringLiteral("The download was cancelled.");
    else if (result.timedOut)
        result.error = QStringLiteral("The download timed out.");
    else
        result.error = QStringLiteral("The download failed: %1")
                           .arg(errorText[0] ? QString::fromUtf8(errorText)
                                             : QString::fromUtf8(curl_easy_strerror(code)));
    return result;
}

HttpResult HttpGetOnWorker(const QString& url, const HttpOptions& options,
                           const std::function<bool()>& abortRequested)
{
    std::atomic<bool> cancel = false;
    // The copy's cancel points to the local flag; the caller's own flag is polled in the second
    // lambda below, and the third sets the local one.
    HttpOptions own = options;
    own.cancel = &cancel;
    HttpResult result;
    // The lambdas use locals by reference, so the worker must be done with them when this call
    // returns.
    const bool ran = RunOnWorkerServingEvents(
        [&] { result = HttpGet(url, own); },
        [&] {
            return (abortRequested && abortRequested())
                || (options.cancel && options.cancel->load(std::memory_order_relaxed));
        },
        [&] { cancel.store(true, std::memory_order_relaxed); });
    if (!ran)
        result.error = QStringLiteral("The download could not start.");
    return result;
}

} // namespace Platform
