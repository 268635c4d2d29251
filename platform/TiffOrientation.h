#pragma once

// Turning a single-page TIFF upright by its orientation, keeping what the file holds: the
// samples as they are (bit depth, sample format, extra samples, palette), the compression
// (none, LZW, Deflate, PackBits, with their predictor), the resolution (swapped with the axes),
// the colour profile, the XMP packet, the IPTC and Photoshop blocks and the descriptive texts.
// The EXIF IFD is not carried here: the caller writes the metadata record into the result
// (Metadata.h, WriteMetadata).

#include <QByteArray>
#include <QString>

namespace Platform {

struct TiffTurnResult
{
    QString error; // empty on success
    // The file is of a form this routine does not rewrite (tiled, several pages, BigTIFF,
    // sub-byte samples, planar storage, JPEG or other compressions, YCbCr): it was left alone.
    bool notPossible = false;
    QByteArray data; // the new file, orientation 1

    bool ok() const { return error.isEmpty(); }
};

// The TIFF turned upright for `orientation` (2..8, the EXIF meaning).
TiffTurnResult TurnTiff(const QByteArray& tiff, int orientation);

} // namespace Platform
