/*
 * Checks the scheme of an address, then runs one blocking libcurl transfer that collects the body
 * in memory. A Transfer on the stack links FetchUrl with the two callbacks: WriteBody adds the
 * data and enforces the size cap, and Progress watches the cancel flag. Either callback can end
 * the transfer early, and FetchUrl then turns the outcome into data or an error text.
 */
#include "UrlFetch.h"

#include <curl/curl.h>

#include <mutex>

namespace Platform {

namespace {

struct Transfer
{
    QByteArray data;
    qint64 maxBytes = 0;
    bool tooLarge = false;
    const std::atomic<bool>* cancel = nullptr;
};

size_t WriteBody(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    auto* transfer = static_cast<Transfer*>(userdata);
    const size_t bytes = size * nmemb;
    // The test comes before the append, so the cap is never passed. With a cap of 100 and 90 bytes
    // stored, 10 more are taken and 11 are refused.
    if (transfer->data.size() + qint64(bytes) > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0; // stops the transfer
    }
    transfer->data.append(ptr, qsizetype(bytes));
    return bytes;
}

int Progress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(userdata);
    // A nonzero value makes libcurl abort, and the result then carries libcurl's text for a
    // transfer stopped by a callback.
    return transfer->cancel && transfer->cancel->load() ? 1 : 0;
}

void GlobalInit()
{
    static std::once_flag once;
    // Fetches may start on several threads at once; call_once lets one of them initialise libcurl
    // while the others wait.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

UrlFetchResult FetchUrl(const QString& url, const UrlFetchOptions& options)
{
    UrlFetchResult result;
    const QString lower = url.left(8).toLower();
    if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://"))
        && !lower.startsWith(QLatin1String("ftp://"))) {
        result.error = QStringLiteral("Not an internet address: %1").arg(url);
        return result;
    }
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = QStringLiteral("The transfer could not be started");
        return result;
    }
    Transfer transfer;
    transfer.maxBytes = options.maxBytes;
    transfer.cancel = options.cancel;
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray proxy = options.proxy.toUtf8();
    const QByteArray proxyUser = options.proxyUser.toUtf8();
    const QByteArray proxyPassword = options.proxyPassword.toUtf8();

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process and
    // is unsuitable with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(options.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress reports are off by default, and without this line Progress would not be called and
    // `cancel` would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Only the proxy given is used, never one from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.isEmpty() ? "" : proxy.constData());
    if (!proxy.isEmpty()) {
        // A password without a user name is ignored.
        if (!proxyUser.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        }
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Tested before the code, because a body stopped by WriteBody also ends as a write error,
    // whose text would hide the real reason.
    if (transfer.tooLarge)
        result.error = QStringLiteral("The answer of %1 is too large").arg(url);
    else if (code != CURLE_OK)
        result.error
            = QStringLiteral("%1: %2").arg(url, QString::fromUtf8(curl_easy_strerror(code)));
    else
        result.data = std::move(transfer.data);
    return result;
}

} // namespace Platform
