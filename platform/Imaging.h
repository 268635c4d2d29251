#pragma once

// Reading and writing pictures and movies.
//
// - Parameters without pixels: ReadImageInfo gives a picture's size, bit depth, resolution, page
//   count, EXIF orientation, EXIF original date, the embedded EXIF thumbnail (its JPEG bytes) and
//   the embedded ICC profile, decoding no pixel.
// - Decoding: DecodeImage gives the pixels as a QImage. With a wanted size a JPEG is decoded at the
//   smallest DCT scale (1/8 ... 8/8) whose picture still covers that size, a JPEG 2000 at the
//   smallest resolution level that does; other formats decode at full size and the caller shrinks.
//   A camera RAW file gives its embedded preview first, else a half-size decode.
// - Movies: MovieReader opens a movie, tells its frame count and decodes one frame.
// - Encoding: EncodeImage writes JPEG (quality, progressive, optimised Huffman tables), PNG, BMP
//   and TIFF into a QIODevice. Files reach the disk through the safe file operations, not here.
// - Lossless JPEG transforms on bytes in memory: TransformJpeg, "perfect" only (a picture whose
//   size does not allow the exact turn is refused, never cropped).
//
// Every call is reentrant and may run on any thread (pixels are QImage only). No call throws:
// every result carries an error text, empty on success. Damaged input gives an error or an empty
// result, never a crash or a hang. Every decoder refuses a picture whose decoded buffer would
// exceed the pixel limit of its options (checked after DCT scaling), and stops early, with
// ImagingCancelledError, once the cancel flag of its options is set.

#include "DateTime.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

namespace Platform {

// Decoded pixels above this many are refused by default: far above the largest stitched
// panoramas a camera user keeps (2 GB of 32-bit pixels).
inline constexpr qint64 DefaultMaxImagePixels = 500'000'000;

// The error text of a decode stopped through its cancel flag.
QString ImagingCancelledError();

// The decoder that handles a picture.
enum class ImageCodec : int {
    None,
    Jpeg,
    Png,
    Tiff,
    Jpeg2000,
    Raw,
    Movie,
    QtPlugin, // GIF, BMP, WebP, TGA, ICO and the other formats of Qt's image plug-ins
};

// One file format that the codecs read or write.
struct CodecFormat
{
    QString name; // short name: "JPEG", "TIFF", "CR2", "MP4", ...
    QStringList extensions; // lower case, without the dot; the first is the usual one
    QString description; // "JPEG Bitmap", "Camera RAW", ...
    ImageCodec codec = ImageCodec::None;
    bool canRead = false;
    bool canWrite = false;
    bool isRaw = false;
    bool isMovie = false;
    bool isMultiPicture = false; // TIFF pages, animated GIF frames
};

// Every format the codecs read or write, one entry per format (camera RAW formats count as
// readable pictures; movies are readable for their frames).
std::vector<CodecFormat> SupportedImageFormats();

// The codec for an extension (with or without the dot, compared ignoring A-Z case), or None.
ImageCodec CodecForExtension(const QString& extension);

// ---- Parameters -------------------------------------------------------------------------------

struct ImageInfo
{
    QString error; // empty when the parameters were read
    ImageCodec codec = ImageCodec::None;
    QString formatName; // "JPEG", "PNG", "TIFF", "JPEG 2000", "RAW", or Qt's name ("GIF", ...)

    int width = 0; // as stored, before any EXIF orientation
    int height = 0;
    int bitsPerSample = 0;
    int samplesPerPixel = 0;
    double dpiX = 0; // 0 when the file does not say
    double dpiY = 0;
    int pageCount = 1;
    bool bigTiff = false;

    bool hasExif = false;
    int orientation = 0; // EXIF / TIFF orientation 1..8; 0 when absent or invalid
    QString exifDateTimeOriginalText; // as stored ("2008:05:30 15:56:01"); empty when absent
    // The local date-time as written (wall-clock time, as cameras keep it, also inside a change
    // of daylight-saving time); nullopt when absent or unreadable.
    std::optional<TDateTime> exifDateTimeOriginal;
    QByteArray exifThumbnail; // JPEG bytes of the embedded EXIF thumbnail (or RAW preview)
    QByteArray iccProfile; // the embedded colour profile, empty when none

    // Movies (from libavformat): when the movie was made, from its container's creation time
    // (local time; invalid when it does not say), and its length.
    QDateTime movieCreationTime;
    double movieDurationSeconds = 0;

    bool ok() const { return error.isEmpty(); }
};

struct ImageInfoOptions
{
    bool readThumbnail = true; // fill exifThumbnail (for RAW files: the embedded preview)
};

// The parameters of a picture file, or of picture bytes in memory (format from the content).
ImageInfo ReadImageInfo(const QString& path, const ImageInfoOptions& options = {});
ImageInfo ReadImageInfoFromData(const QByteArray& data, const ImageInfoOptions& options = {});

// ---- Decoding ---------------------------------------------------------------------------------

struct DecodeOptions
{
    // Wanted size: 0 x 0 decodes at full size. Otherwise a decoder that can scale while decoding
    // gives the smallest picture that still covers the picture fitted into this box.
    int wantedWidth = 0;
    int wantedHeight = 0;
    int page = 0; // TIFF page (0-based)
    qint64 maxPixels = DefaultMaxImagePixels; // refuse a decoded buffer above this many pixels
    const std::atomic<bool>* cancel = nullptr; // set from any thread to stop the decode
    // Told the share done (0..100) whenever it changes, on the decoding thread, from the
    // decoder's own progress steps: libjpeg's progress monitor, LibRaw's progress handler, the
    // row loops of PNG and the bands of TIFF (other decoders report nothing). The cancel flag
    // is looked at on the same steps.
    std::function<void(int percent)> progress;

    // Camera RAW files.
    bool rawPreferEmbeddedPreview = true; // take the embedded preview when it decodes
    // With rawPreferEmbeddedPreview: a file without a usable preview gives an error, not a decode
    // of its sensor data.
    bool rawPreviewOnly = false;
    bool rawHalfSize = true;
    bool rawQuickInterpolation = true;
};

struct DecodeResult
{
    QString error; // empty when `image` holds the picture
    QImage image; // RGB888, RGBA8888 or Grayscale8
    ImageCodec codec = ImageCodec::None;
    int fullWidth = 0; // the picture's stored size, before scaling
    int fullHeight = 0;
    int scaleNumerator = 1; // the scale applied while decoding (1/8 for a JPEG at 1/8)
    int scaleDenominator = 1;
    bool fromEmbeddedPreview = false; // RAW: the embedded preview was decoded
    QByteArray iccProfile;

    bool ok() const { return error.isEmpty() && !image.isNull(); }
};

DecodeResult DecodeImage(const QString& path, const DecodeOptions& options = {});
DecodeResult DecodeImageData(const QByteArray& data, const DecodeOptions& options = {});

// The picture scaled smoothly to w x h on the calling thread alone: an RGB888 picture made
// smaller is averaged here (each new pixel the mean of what it covers); anything else is left to
// Qt. Qt scales a large picture by handing parts of it to the application's shared thread pool
// and waiting for them, which on a pool of loading threads only makes each wait for the others.
QImage ScaledSmooth(const QImage& image, int w, int h);

// ---- Movies -----------------------------------------------------------------------------------

// One open movie. Open, ask the frame count, decode frames, and close (or let it go).
class MovieReader
{
public:
    MovieReader();
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    // Opens the movie and counts its frames: the count of the video stream, else its duration
    // times its frame rate. False (with Error()) when it cannot be opened, holds no video stream
    // or counts less than one frame.
    bool Open(const QString& path, const std::atomic<bool>* cancel = nullptr);
    void Close();
    bool IsOpen() const;
    QString Error() const;

    qint64 FrameCount() const;
    int Width() const;
    int Height() const;
    double DurationSeconds() const;
    // The container's creation time (else the video stream's) as local time; invalid when the
    // movie does not say.
    QDateTime CreationTime() const;

    // The frame at `index` (0-based, clamped to the count): the first frame shown at or after
    // that frame's time, as RGB888 (or RGBA8888).
    DecodeResult DecodeFrame(qint64 index, const DecodeOptions& options = {});

private:
    struct State;
    std::unique_ptr<State> d;
};

// ---- Encoding ---------------------------------------------------------------------------------

enum class ImageSaveFormat : int { Jpeg, Png, Bmp, Tiff };

enum class JpegSubsampling : int { S420, S422, S444, Gray };

enum class TiffCompression : int { None, Lzw, Deflate, PackBits, Jpeg };

struct ImageSaveOptions
{
    // JPEG
    int jpegQuality = 80; // 1..100
    bool jpegProgressive = false;
    bool jpegOptimizeHuffman = false;
    int jpegSmoothing = 0; // 0..100
    JpegSubsampling jpegSubsampling = JpegSubsampling::S420;
    // PNG
    int pngCompression = 6; // zlib level 0..9
    // TIFF
    TiffCompression tiffCompression = TiffCompression::Lzw;
    // All formats that carry them.
    double dpiX = 0; // 0: not written
    double dpiY = 0;
    QByteArray iccProfile; // written into JPEG, PNG and TIFF when set
};

// The save format of an extension ("jpg", ".TIF", ...); false when none writes it.
bool SaveFormatForExtension(const QString& extension, ImageSaveFormat* format);

// Writes the picture into the device (open for writing). Returns an error text, empty on success.
QString EncodeImage(const QImage& image, ImageSaveFormat format, QIODevice* device,
                    const ImageSaveOptions& options = {});

// Writes the pictures as the pages of one TIFF file, in order (each page as EncodeImage writes
// a TIFF), into the device (open for writing and seekable). `progress` (when set) is told the
// share of pages written (0..100). Returns an error text, empty on success; no page is an error.
QString EncodeMultiPageTiff(const std::vector<QImage>& pages, QIODevice* device,
                            const ImageSaveOptions& options = {},
                            const std::function<void(int percent)>& progress = {});

// ---- Lossless JPEG transforms -----------------------------------------------------------------

enum class JpegTransform : int {
    FlipHorizontal,
    FlipVertical,
    Rotate90, // clockwise
    Rotate180,
    Rotate270, // counter-clockwise
    Transpose,
    Transverse,
};

struct JpegTransformResult
{
    QString error; // empty on success
    bool notPossible = false; // the picture's size does not allow this transform without cropping
    QByteArray data; // the transformed JPEG, markers (EXIF, ICC) kept

    bool ok() const { return error.isEmpty(); }
};

JpegTransformResult TransformJpeg(const QByteArray& jpeg, JpegTransform transform);

// The one transform that stands a picture with this EXIF orientation (2..8) upright; any other
// value gives Rotate270, so callers ask only for orientations above 1.
JpegTransform JpegTransformForOrientation(int orientation);

// The size a JPEG's frame header gives (baseline or progressive, grey or colour), without
// decoding it; empty for anything else, and for a JPEG with an EXIF segment, whose orientation a
// decoder may apply.
QSize JpegFrameSize(const QByteArray& jpeg);

} // namespace Platform
