/*
 * Lets libtiff read and write through a QIODevice by handing it a set of callbacks. The
 * TiffContext given to Open travels through libtiff twice, as the client handle of the I/O
 * callbacks and as the user data of the error handler, so it and its device must outlive the
 * returned TIFF.
 */
#include "TiffIo.h"

#include "ImagingPrivate.h"

#include <cstdarg>
#include <cstdio>

namespace Platform::TiffIo {

namespace {

tmsize_t OnRead(thandle_t h, void* buffer, tmsize_t size)
{
    auto* ctx = static_cast<TiffContext*>(h);
    return tmsize_t(ImagingDetail::ReadFully(ctx->device, static_cast<char*>(buffer), qint64(size)));
}

tmsize_t OnWrite(thandle_t h, void* buffer, tmsize_t size)
{
    auto* ctx = static_cast<TiffContext*>(h);
    return tmsize_t(ctx->device->write(static_cast<const char*>(buffer), qint64(size)));
}

toff_t OnSeek(thandle_t h, toff_t offset, int whence)
{
    auto* ctx = static_cast<TiffContext*>(h);
    qint64 target;
    switch (whence) {
    case SEEK_SET:
        target = qint64(offset);
        break;
    case SEEK_CUR:
        // toff_t is unsigned; the cast to qint64 gives a negative relative offset its sign back.
        target = ctx->device->pos() + qint64(offset);
        break;
    case SEEK_END:
        target = ctx->device->size() + qint64(offset);
        break;
    default:
        return toff_t(-1);
    }
    if (target < 0 || (target > ctx->device->size() && !ctx->device->isWritable()))
        return toff_t(-1);
    if (target > ctx->device->size() && !ctx->device->isReadable()) {
        // Writing past the end: pad with zeros (a write-only device cannot seek past its end).
        ctx->device->seek(ctx->device->size());
        // With 100 bytes in the device and a target of 108, 8 zeros are written.
        const QByteArray zeros(target - ctx->device->size(), '\0');
        ctx->device->write(zeros);
    }
    if (!ctx->device->seek(target))
        return toff_t(-1);
    return toff_t(target);
}

// The device belongs to the caller, so closing the TIFF leaves it open.
int OnClose(thandle_t)
{
    return 0;
}

toff_t OnSize(thandle_t h)
{
    return toff_t(static_cast<TiffContext*>(h)->device->size());
}

// Zero means no mapping, which makes libtiff fall back on the read and seek callbacks.
int OnMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void OnUnmap(thandle_t, void*, toff_t) { }

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    auto* ctx = static_cast<TiffContext*>(user);
    if (ctx->error.isEmpty()) {
        // Longer messages are cut to 511 characters.
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        ctx->error = module
            ? QStringLiteral("%1: %2").arg(QString::fromLatin1(module), QString::fromLatin1(text))
            : QString::fromLatin1(text);
    }
    // A nonzero result marks the message as handled, so libtiff does not pass it on to the
    // process-wide handler.
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

} // namespace

TIFF* Open(TiffContext* ctx, const char* mode)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, ctx);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, ctx);
    // One allocation may take at most 1 GiB, which bounds what a damaged header can ask for.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 30);
    TIFF* tif = TIFFClientOpenExt("picture", mode, ctx, OnRead, OnWrite, OnSeek, OnClose, OnSize,
                                  OnMap, OnUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}


} // namespace Platform::TiffIo
