#pragma once

// Movies and camera RAW files made by the tests themselves with FFmpeg and libtiff, a DICOM file,
// and pictures whose header lies about their size.

#include <QByteArray>
#include <QString>

class QImage;

namespace TestSupport {

// An MJPEG movie of 64 x 48 whose frame i is a flat grey of 20 + 20 i, at `fps` frames per second.
bool WriteMovie(const QString& path, int frames, int fps = 10, const char* container = "avi");

// A movie of one flat colour (given as 8-bit Y, Cb, Cr of limited range), 4:2:0.
struct MovieSpec
{
    int width = 64;
    int height = 48;
    const char* encoder = "libx264"; // an FFmpeg encoder name: "libx264", "mpeg4", "mjpeg"
    const char* container = "mp4"; // an FFmpeg muxer name: "mp4", "mov", "avi", "matroska"
    int frames = 3;
    int fps = 10;
    int y = 120;
    int cb = 100;
    int cr = 170;
    QString creationTime; // the container's creation time (ISO 8601, UTC); none when empty
};
bool WriteMovie(const QString& path, const MovieSpec& spec);

// A small DNG: a 64 x 48 RGGB mosaic, optionally behind a 16 x 12 RGB preview of flat grey 200
// (orientation 1 with the preview, 6 without).
bool WriteDng(const QString& path, bool withPreview);

// A PNG whose header claims width x height RGB pixels (correct chunk checksums), followed by a
// few bytes of picture data only.
QByteArray PngClaimingSize(quint32 width, quint32 height);

// Writes a lossless JPEG 2000 picture (a JP2 file or a bare code stream) of `resolutions` levels.
bool WriteJpeg2000(const QString& path, const QImage& picture, bool jp2, int resolutions);

// A small DICOM file (explicit VR little endian): a retired element, a sequence of one item, a
// private element, and the patient's name "Rossi^Mario" and id "  ID-42 ".
QByteArray MakeDicom();

} // namespace TestSupport
