#pragma once

// libtiff over a QIODevice, shared by the TIFF codec and the TIFF re-save. Errors and warnings go
// to each handle's own handlers, never to libtiff's process-wide ones.

#include <QIODevice>
#include <QString>

#include <tiffio.h>

namespace Platform::TiffIo {

struct TiffContext
{
    QIODevice* device = nullptr;
    QString error; // the first error libtiff reported on this handle
};

struct TiffHandle
{
    TIFF* tif = nullptr;
    ~TiffHandle()
    {
        if (tif)
            TIFFClose(tif);
    }
};

// Opens a TIFF on ctx->device ("r", "rm", "w", "wl", "wb" ...); nullptr on failure.
TIFF* Open(TiffContext* ctx, const char* mode);

} // namespace Platform::TiffIo
