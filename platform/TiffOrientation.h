#pragma once

// Turning a single-page TIFF upright by its orientation. The pixels are turned with their samples
// as they are (bit depth, sample format, extra samples, palette) and stored with the file's own
// compression (none, LZW, Deflate, PackBits, with their predictor) in place of the old strips;
// only the entries that describe the strips, the size, the resolution (swapped with the axes),
// the orientation, the EXIF pixel dimensions and the XMP orientation change. Every other tag and
// block keeps its bytes and its offset (colour tags, the colour profile, the EXIF IFD with its
// maker notes, GPS, IPTC, Photoshop).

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
