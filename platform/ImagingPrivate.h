#pragma once

// Shared pieces of the codecs behind Imaging.h. Not for use outside the imaging files.

#include "Imaging.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>

class QIODevice;

namespace Platform::ImagingDetail {

// What the EXIF block says about a picture, as far as reading pictures needs it.
struct ExifFacts
{
    bool valid = false; // a TIFF header and IFD0 were found
    bool hasExifIfd = false;
    int orientation = 0; // 1..8, else 0
    QString dateTimeOriginal;
    double xResolution = 0;
    double yResolution = 0;
    int resolutionUnit = 0; // 2 inch, 3 centimetre
    QByteArray thumbnail; // JPEG bytes of IFD1's thumbnail
};

// Parses a TIFF-structured EXIF block (starting with "II*\0" or "MM\0*") held in memory. Every
// offset and count is checked against the block; loops and oversized counts end the walk.
ExifFacts ParseExifBlock(const QByteArray& block, bool wantThumbnail);

// "YYYY:MM:DD HH:MM:SS" (also with "-" or "/" between date parts, the time optional) as a local
// date-time; invalid for an empty, zero or impossible date.
std::optional<TDateTime> ParseExifDateTime(const QString& text);

// The resolution in dots per inch from a value and a TIFF/EXIF unit (1 none, 2 inch, 3 cm).
double DotsPerInch(double value, int unit);

// Hands a decode's progress to the options' hook when the percentage changed; a hook that
// throws is ignored (the decoders call this from inside C callbacks).
class ProgressReporter
{
public:
    explicit ProgressReporter(const DecodeOptions& options)
        : fHook(options.progress ? &options.progress : nullptr)
    {
    }
    void Report(qint64 done, qint64 total) noexcept
    {
        if (!fHook || total <= 0)
            return;
        const int percent = int(std::clamp<qint64>(done * 100 / total, 0, 100));
        if (percent == fLast)
            return;
        fLast = percent;
        try {
            (*fHook)(percent);
        } catch (...) {
        }
    }

private:
    const std::function<void(int)>* fHook;
    int fLast = -1;
};

inline bool IsCancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// True when w x h pixels are positive and within the limit.
bool FitsPixelLimit(qint64 width, qint64 height, qint64 maxPixels);
QString PixelLimitError(qint64 width, qint64 height, qint64 maxPixels);

// The picture fitted into the wanted box, keeping its aspect (never enlarged); the whole size
// when no box is wanted.
void FitWanted(int width, int height, int wantedWidth, int wantedHeight, int* fitWidth,
               int* fitHeight);

// The image as RGB888 / RGBA8888 / Grayscale8, whichever keeps its content.
QImage NormalizedImage(const QImage& image);

// Reads exactly `length` bytes unless the data ends or fails first (a device may hand out less
// than asked per call); returns the count read.
qint64 ReadFully(QIODevice* device, char* buffer, qint64 length);

// ---- Codecs -----------------------------------------------------------------------------------
// Every reader takes a device open for reading, positioned at the start of the picture.

ImageInfo JpegReadInfo(QIODevice* device, const ImageInfoOptions& options);
DecodeResult JpegDecode(QIODevice* device, const DecodeOptions& options);
QString JpegEncode(const QImage& image, QIODevice* device, const ImageSaveOptions& options);

ImageInfo PngReadInfo(QIODevice* device, const ImageInfoOptions& options);
DecodeResult PngDecode(QIODevice* device, const DecodeOptions& options);
QString PngEncode(const QImage& image, QIODevice* device, const ImageSaveOptions& options);

// TIFF needs a seekable device.
ImageInfo TiffReadInfo(QIODevice* device, const ImageInfoOptions& options);
DecodeResult TiffDecode(QIODevice* device, const DecodeOptions& options);
QString TiffEncode(const QImage& image, QIODevice* device, const ImageSaveOptions& options);
QString TiffEncodePages(const std::vector<QImage>& pages, QIODevice* device,
                        const ImageSaveOptions& options, const std::function<void(int)>& progress);

ImageInfo Jpeg2000ReadInfo(QIODevice* device, const ImageInfoOptions& options);
DecodeResult Jpeg2000Decode(QIODevice* device, const DecodeOptions& options);

// RAW reads a file by its path, or bytes in memory when `path` is empty. *notRaw (when given)
// tells that LibRaw did not take the data as a RAW file at all.
ImageInfo RawReadInfo(const QString& path, const QByteArray& data, const ImageInfoOptions& options);
DecodeResult RawDecode(const QString& path, const QByteArray& data, const DecodeOptions& options,
                       bool* notRaw = nullptr);

ImageInfo MovieReadInfo(const QString& path);

// ReadImageInfo and DecodeImage for a file that is no movie (the extension tells): what the
// reader helper runs for a file.
ImageInfo ReadPictureInfo(const QString& path, const ImageInfoOptions& options);
DecodeResult DecodePicture(const QString& path, const DecodeOptions& options);

} // namespace Platform::ImagingDetail
