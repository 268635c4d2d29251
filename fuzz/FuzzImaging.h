#pragma once

// The picture readers' own entry points, each over a buffer in memory, as the fuzz targets of the
// picture formats call them.

#include "FuzzSupport.h"
#include "ImagingPrivate.h"

#include <QBuffer>

namespace FuzzSupport {

// Runs `read` on a read-only buffer over a copy of the bytes, positioned at the start.
template <typename Read>
auto OnBuffer(const QByteArray& bytes, Read read)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return read(&buffer);
}

// Decode options the picture targets use: a thumbnail-sized wish or the full size, within the
// application's own pixel limit (the options' default), as the loader and the preview ask.
inline Platform::DecodeOptions FuzzDecodeOptions(bool thumb)
{
    Platform::DecodeOptions options;
    if (thumb) {
        options.wantedWidth = 160;
        options.wantedHeight = 120;
    }
    return options;
}

} // namespace FuzzSupport
