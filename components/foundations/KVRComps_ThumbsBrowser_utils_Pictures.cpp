// Picture routines of the thumbnail component: loading, saving, EXIF thumbnails, turning pictures
// upright, writing metadata, the natural order of names and the thumbnail cache key.

#include "KVRComps_ThumbsBrowser_utils.h"

#include "ColorManagement.h"
#include "Http.h"
#include "MainThread.h"
#include "MetadataPatch.h"
#include "Paths.h"
#include "TiffOrientation.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTransform>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;

namespace {

// Lets callers pass a null `error` when they don't want the reason, as TB_ReadUprightBlocks does.
// Several public functions call it first with an empty string, so a text left from an earlier call
// can't be taken for a new failure.
void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

bool IsRegularFile(const QString& path)
{
    // stat follows symbolic links, so a link to a regular file passes, while folders, pipes and
    // devices are refused before anything tries to open them. encodeName turns the path into the
    // byte form the system call expects.
    struct stat st = {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0
        && S_ISREG(st.st_mode);
}

// On failure `bytes` may hold only part of the file, so callers use it only after a true result. A
// path that is missing or not a regular file is turned down before the open and leaves `bytes`
// untouched.
bool ReadWholeFile(const QString& path, QByteArray& bytes, QString* error)
{
    if (!IsRegularFile(path)) {
        SetError(error, QStringLiteral("\"%1\" is not a file.").arg(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("\"%1\" cannot be read: %2").arg(path, file.errorString()));
        return false;
    }
    bytes = file.readAll();
    // readAll has no failure result of its own: after a read error it returns whatever it got.
    // Without this check a truncated picture would go on to be patched and written back over the
    // full one.
    if (file.error() != QFileDevice::NoError) {
        SetError(error, QStringLiteral("\"%1\" cannot be read: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// True when the file operation succeeded; else false with its reason in *error.
bool Succeeded(const ShellResult& result, QString* error)
{
    if (!result.IsOk())
        SetError(error, result.Message());
    return result.IsOk();
}

// Replaces the content of the existing file `path` safely (a failure leaves it as it was).
// Metadata written into a picture keeps the file's times: the file date is the picture's date
// wherever it has no EXIF date (the import files it by that date), and nothing the user asked for
// changed when the picture was taken.
// `mayReplace`, when set, is asked just before the new content takes the file's place.
bool RewriteExisting(const QString& path, const QByteArray& bytes, QString* error,
                     bool keepFileTimes, const TTB_WriteGate& mayReplace = {})
{
    RewriteOptions options;
    options.keepFileTimes = keepFileTimes;
    options.mayReplace = mayReplace;
    return Succeeded(RewriteFile(path, bytes, options), error);
}

// Encodes into memory and returns an empty array on failure, so callers test for emptiness instead
// of an error text.
QByteArray EncodeJpeg(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ImageSaveOptions options;
    options.jpegQuality = quality;
    // EncodeImage returns the error text, so an empty string means success.
    if (!EncodeImage(image, ImageSaveFormat::Jpeg, &buffer, options).isEmpty())
        return {};
    return bytes;
}

// The EXIF thumbnail as a picture; null when there is none or it does not decode.
QImage DecodeThumbnail(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    // The thumbnail is itself a small picture file and goes through the general decoder. A damaged
    // one comes back as a null image, which callers treat just like a missing one.
    DecodeResult r = DecodeImageData(bytes);
    return r.ok() ? r.image : QImage();
}

// Sets the pixel dimensions of the EXIF block to the picture's size where the block has them.
void SetPixelDimensions(FileMetadata& record, int width, int height)
{
    const QString x = QStringLiteral("Exif.Photo.PixelXDimension");
    const QString y = QStringLiteral("Exif.Photo.PixelYDimension");
    // A dimension the block lacks is not added; only an entry already there is brought up to date.
    if (record.HasExifKey(x))
        record.SetExifInteger(x, width);
    if (record.HasExifKey(y))
        record.SetExifInteger(y, height);
}

// The picture turned by `angle` degrees counter-clockwise (a multiple of 90).
QImage TurnedCounterClockwise(const QImage& image, int angle)
{
    // C++ keeps the sign of the dividend in a remainder, so the second step brings negative angles
    // into 0 to 359: -90 % 360 is -90, plus 360 is 270, and 270 % 360 stays 270.
    const int a = ((angle % 360) + 360) % 360;
    if (a == 0)
        return image;
    // QTransform turns clockwise for positive angles because the y axis of an image points down,
    // hence the minus sign for a counter-clockwise turn.
    return image.transformed(QTransform().rotate(-a));
}

// Declared ahead because TB_RotateExifThumbnail falls back to it, while its body stands further
// down, in a later block of the same unnamed namespace.
bool RebuildThumbnail(const QString& fileName, bool bForce, bool setUpright, QString* error);

} // namespace

// ---- Loading ------------------------------------------------------------------------------------

bool TB_ReadImageParams(TTB_ImageIO& io, const QString& fileName)
{
    io.FileName.clear();
    io.Meta.Clear();
    io.Error.clear();
    io.Params = ReadImageInfo(fileName);
    if (!io.Params.ok()) {
        io.Error = io.Params.error;
        return false;
    }
    // Unreadable metadata does not fail the call: the picture can still be shown, so only the
    // record is emptied, in case the failed read left part of it filled.
    if (!ReadMetadataFromFile(fileName, io.Meta))
        io.Meta.Clear();
    io.FileName = fileName;
    return true;
}

bool TB_LoadImageFile(TTB_ImageIO& io, const QString& fileName, bool bQuickRAWInterpolation)
{
    io.Bitmap = QImage();
    io.ThumbnailUsed = false;
    if (!TB_ReadImageParams(io, fileName))
        return false;
    DecodeOptions options;
    options.wantedWidth = io.WantedWidth;
    options.wantedHeight = io.WantedHeight;
    options.page = io.Page;
    options.cancel = io.Cancel;
    options.rawHalfSize = io.RAW_HalfSize;
    options.rawQuickInterpolation = bQuickRAWInterpolation;
    options.rawPreferEmbeddedPreview = io.GetThumbnail;
    if (io.GetThumbnail) {
        // RAW files get their small picture from the decoder, which is asked to prefer the
        // embedded preview. The result counts only if it really came from that preview; a picture
        // developed from the sensor data is dropped here.
        if (io.Params.codec == ImageCodec::Raw) {
            DecodeResult r = DecodeImage(fileName, options);
            if (r.ok() && r.fromEmbeddedPreview) {
                io.Bitmap = r.image;
                io.ThumbnailUsed = true;
            }
        } else {
            io.Bitmap = DecodeThumbnail(io.Params.exifThumbnail);
            io.ThumbnailUsed = !io.Bitmap.isNull();
        }
        // True even when no thumbnail was found: the parameters were read, and the caller must
        // look at io.ThumbnailUsed or io.Bitmap to learn whether there is a picture.
        return true;
    }
    DecodeResult r = DecodeImage(fileName, options);
    if (!r.ok()) {
        io.Error = r.error.isEmpty() ? QStringLiteral("The picture cannot be decoded.") : r.error;
        return false;
    }
    // Whole pictures leave here in sRGB, so later steps need not carry the source profile along.
    // The thumbnail branch above returns its pixels unconverted.
    io.Bitmap = ConvertToSrgb(r.image, r.iccProfile);
    return true;
}

bool TB_LoadBitmapFromFile(QImage& bitmap, const QString& fileName, bool bQuickRAWInterpolation)
{
    TTB_ImageIO io;
    const bool ok = TB_LoadImageFile(io, fileName, bQuickRAWInterpolation);
    bitmap = io.Bitmap;
    return ok;
}

// Does for an address what TB_LoadImageFile does for a path, but decodes from the downloaded bytes
// and ignores io.GetThumbnail and io.Page. io.FileName is set only after the picture decoded, so
// it stays empty on each failure.
bool TB_LoadFromUrl(TTB_ImageIO& io, const QString& text)
{
    io.Bitmap = QImage();
    io.ThumbnailUsed = false;
    io.FileName.clear();
    io.Meta.Clear();
    io.Error.clear();
    if (!TB_IsUrl(text) || !IsHttpUrl(text)) {
        io.Error = QStringLiteral("Not an internet address: %1").arg(text);
        return false;
    }
    HttpOptions options;
    options.proxy = io.ProxyAddress;
    options.proxyUser = io.ProxyUser;
    options.proxyPassword = io.ProxyPassword;
    options.cancel = io.Cancel;
    // On the main thread the transfer runs on a worker, so that the window stays responsive.
    const HttpResult download
        = IsMainThread() ? HttpGetOnWorker(text, options) : HttpGet(text, options);
    if (!download.ok()) {
        io.Error = download.error;
        return false;
    }
    io.Params = ReadImageInfoFromData(download.data);
    if (!io.Params.ok()) {
        io.Error = io.Params.error;
        return false;
    }
    if (!ReadMetadata(download.data, io.Meta))
        io.Meta.Clear();
    DecodeOptions decode;
    decode.wantedWidth = io.WantedWidth;
    decode.wantedHeight = io.WantedHeight;
    decode.cancel = io.Cancel;
    DecodeResult r = DecodeImageData(download.data, decode);
    if (!r.ok()) {
        io.Error = r.error.isEmpty() ? QStringLiteral("The picture cannot be decoded.") : r.error;
        return false;
    }
    io.Bitmap = ConvertToSrgb(r.image, r.iccProfile);
    io.FileName = text;
    return true;
}

namespace {

// A download's target is written as it is meant: one plain name (no "." or "..", no control
// characters) in an existing folder, reached without "." or ".." levels that lead elsewhere.
bool IsDownloadTarget(const QString& targetFile)
{
    const QFileInfo info(targetFile);
    const QString name = info.fileName();
    bool nameOk = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
    for (const QChar c : name)
        nameOk = nameOk && c.unicode() >= 0x20 && c.unicode() != 0x7f;
    // cleanPath resolves "." and ".." and drops doubled or trailing slashes, so any of these makes
    // the cleaned text differ: "/pics/a/../x.jpg" becomes "/pics/x.jpg" and is refused. Relative
    // paths fail as well, since they depend on the working directory.
    const bool pathOk = QDir::cleanPath(targetFile) == targetFile && info.isAbsolute();
    return nameOk && pathOk && QFileInfo(info.path()).isDir();
}

} // namespace

// Checks the target before the transfer, so a bad name costs no download. The transfer runs on the
// calling thread, which waits until it ends; TB_DownloadNewFile uses a worker and can be given up.
bool TB_DownloadFile(const QString& address, const QString& targetFile, const QString& proxy,
                     const QString& user, const QString& password, QString* error)
{
    SetError(error, QString());
    if (!IsDownloadTarget(targetFile)) {
        SetError(error, QStringLiteral("\"%1\" is not a valid file name.").arg(targetFile));
        return false;
    }
    HttpOptions options;
    options.proxy = proxy;
    options.proxyUser = user;
    options.proxyPassword = password;
    const HttpResult download = HttpGet(address, options);
    if (!download.ok()) {
        SetError(error, download.error);
        return false;
    }
    return Succeeded(SaveFile(targetFile, download.data), error);
}

ShellResult TB_DownloadNewFile(const QString& address, const QString& targetFile,
                               const HttpOptions& options,
                               const std::function<bool()>& abortRequested)
{
    if (!IsDownloadTarget(targetFile))
        return ShellResult::Failure(
            EINVAL, ShellStep::OpenTarget,
            QStringLiteral("\"%1\" is not a valid file name.").arg(targetFile));
    const HttpResult download = HttpGetOnWorker(address, options, abortRequested);
    if (!download.ok()) {
        // Cancellation is tested first, so a transfer the user stopped is reported as ECANCELED
        // even if another flag is set too. Whatever none of the three flags explains becomes EIO.
        const int e = download.cancelled ? ECANCELED
            : download.tooLarge          ? EFBIG
            : download.timedOut          ? ETIMEDOUT
                                         : EIO;
        return ShellResult::Failure(
            e, download.cancelled ? ShellStep::Abort : ShellStep::Read,
            QStringLiteral("Cannot download %1: %2").arg(address, download.error));
    }
    return WriteNewFile(targetFile, download.data);
}

// The extension of `fileName` picks the format. The picture is encoded completely in memory before
// SaveFile is called, so an encoding error leaves an existing target untouched.
bool TB_SaveImageFile(TTB_ImageIO& io, const QString& fileName, QString* error)
{
    ImageSaveFormat format;
    if (!SaveFormatForExtension(ExtractFileExt(fileName), &format)) {
        SetError(error, QStringLiteral("No writer for \"%1\".").arg(fileName));
        return false;
    }
    if (io.Bitmap.isNull()) {
        SetError(error, QStringLiteral("There is no picture to save."));
        return false;
    }
    // The loaders hand out whole pictures already converted to sRGB, so a source profile left in
    // the options would describe the wrong colours. This changes the caller's io, not a copy.
    io.SaveOptions.iccProfile.clear();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QString encodeError = EncodeImage(io.Bitmap, format, &buffer, io.SaveOptions);
    if (!encodeError.isEmpty()) {
        SetError(error, encodeError);
        return false;
    }
    return Succeeded(SaveFile(fileName, bytes), error);
}

// ---- EXIF thumbnails ----------------------------------------------------------------------------

bool TB_SameAspect(int w1, int h1, int w2, int h2)
{
    if (w1 == 0 || h1 == 0 || w2 == 0 || h2 == 0)
        return false;
    // The order of the arguments matters: a square first size matches any second one, but a square
    // second size gets no such treatment. Callers pass the thumbnail first.
    if (w1 == h1)
        return true;
    return std::fabs(double(w2) / h2 - double(w1) / h1) <= 0.15;
}

// Returns 1 minus the mean channel difference as a share of 255, so identical pictures give 1.0.
// If each channel is off by 51, the result is 1 - 51 / 255 = 0.8. Null pictures or different sizes
// give 0.0, which also keeps the divisor above zero.
double TB_ImageSimilarity(const QImage& a, const QImage& b)
{
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return 0.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        // Rows are fetched one at a time because QImage pads each scan line to a multiple of four
        // bytes; running through the pixels as one block would compare padding and drift out of
        // step.
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    const double count = double(x.width()) * x.height() * 3;
    return 1.0 - sum / (count * 255.0);
}

// Shrinks the picture to fit inside the thumbnail, paints it centred over a copy of the thumbnail
// and compares that copy with the thumbnail. Borders the picture does not cover keep the
// thumbnail's own pixels, so black bars in a thumbnail don't count as a difference.
bool TB_ThumbMatchesBitmap(const QImage& thumbnail, const QImage& bitmap)
{
    if (thumbnail.isNull() || bitmap.isNull()
        || !TB_SameAspect(thumbnail.width(), thumbnail.height(), bitmap.width(), bitmap.height()))
        return false;
    const int tw = thumbnail.width();
    const int th = thumbnail.height();
    int w, h;
    // The relatively wider picture is limited by the width, otherwise by the height. For a 160x120
    // thumbnail and a 6000x4200 picture, 1.429 > 1.333 gives w = 160 and h = 4200 * 160 / 6000 =
    // 112, painted 4 rows from the top. The lower bound of 1 keeps very narrow pictures from
    // shrinking to nothing.
    if (double(bitmap.width()) / bitmap.height() > double(tw) / th) {
        w = tw;
        h = std::max(1, TB_Round(double(bitmap.height()) * tw / bitmap.width()));
    } else {
        h = th;
        w = std::max(1, TB_Round(double(bitmap.width()) * th / bitmap.height()));
    }
    const QImage scaled = bitmap.convertToFormat(QImage::Format_RGB888)
                              .scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage canvas = thumbnail.convertToFormat(QImage::Format_RGB888);
    {
        QPainter painter(&canvas);
        painter.drawImage((tw - w) / 2, (th - h) / 2, scaled);
    }
    return TB_ImageSimilarity(canvas, thumbnail) > 0.95;
}

// Tells whether the file's EXIF thumbnail still belongs to its picture. With `bitmap` the pixels
// are compared; without it only the proportions are, against the size in the file header, which is
// cheaper but can't notice a changed picture of the same shape.
bool TB_CheckExifThumbnail(TTB_ImageIO& io, const QString& fileName, bool bForceRead,
                           const QImage* bitmap)
{
    // Values already in io are reused if they belong to this file. The result of the read is not
    // needed: a failed one leaves io.FileName empty, and the test below catches that.
    if (bForceRead || io.FileName != fileName || !io.HasExifData())
        TB_ReadImageParams(io, fileName);
    if (io.FileName != fileName || !io.HasExifData())
        return false;
    const QImage thumb = DecodeThumbnail(io.Params.exifThumbnail);
    if (thumb.isNull())
        return false;
    if (bitmap)
        return TB_ThumbMatchesBitmap(thumb, *bitmap);
    return TB_SameAspect(thumb.width(), thumb.height(), io.Params.width, io.Params.height);
}

// ---- Turning pictures
// -----------------------------------------------------------------------------

void TB_ApplyExifOrientation(QImage& bitmap, int orientation)
{
    if (bitmap.isNull())
        return;
    switch (orientation) {
    case 2:
        bitmap = bitmap.mirrored(true, false);
        break;
    // Mirroring both ways equals a half turn, and the single vertical mirror of case 4 equals a
    // left-right mirror plus a half turn, so neither needs a rotation.
    case 3:
        bitmap = bitmap.mirrored(true, true);
        break;
    case 4:
        bitmap = bitmap.mirrored(false, true);
        break;
    // The mirror has to come before the turn: for 5 and 7 the other order would swap their
    // results. 90 degrees counter-clockwise are the three clockwise quarter turns that StepsOf
    // gives for 5.
    case 5:
        bitmap = TurnedCounterClockwise(bitmap.mirrored(true, false), 90);
        break;
    case 6:
        bitmap = TurnedCounterClockwise(bitmap, 270);
        break;
    case 7:
        bitmap = TurnedCounterClockwise(bitmap.mirrored(true, false), 270);
        break;
    case 8:
        bitmap = TurnedCounterClockwise(bitmap, 90);
        break;
    default:
        break;
    }
}

// Scales the size to touch the box while keeping its proportions, enlarging smaller sizes too.
// 4000x3000 in a 160x160 box gives 160x120. A size or box that is not positive leaves both values
// as they were.
void TB_FitSize(int& width, int& height, int boxWidth, int boxHeight)
{
    if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0)
        return;
    if (double(width) / height > double(boxWidth) / boxHeight) {
        // The side that follows is computed before the other is overwritten, because the ratio
        // needs both old values.
        height = std::max(1, TB_Round(double(height) * boxWidth / width));
        width = boxWidth;
    } else {
        width = std::max(1, TB_Round(double(width) * boxHeight / height));
        height = boxHeight;
    }
}

// ---- Turning files --------------------------------------------------------------------------

namespace {

// An EXIF orientation names the steps that turn the stored pixels upright: an optional mirror
// (left to right), then a number of quarter turns clockwise. A user's turn adds quarter turns.

struct OrientationSteps
{
    bool mirror;
    int quarterTurnsCW;
};

// Splits an orientation into its steps, so that a user's turn can be added as a plain number.
// OrientationOf is the way back; values outside 2 to 8 count as upright.
OrientationSteps StepsOf(int orientation)
{
    switch (orientation) {
    case 2:
        return { true, 0 };
    case 3:
        return { false, 2 };
    case 4:
        return { true, 2 };
    case 5:
        return { true, 3 };
    case 6:
        return { false, 1 };
    case 7:
        return { true, 1 };
    case 8:
        return { false, 3 };
    default:
        return { false, 0 };
    }
}

int OrientationOf(OrientationSteps steps)
{
    // Indexed by clockwise quarter turns. Each table must stay the exact inverse of StepsOf: 8 is
    // three turns without a mirror, so plain[3] is 8, and 5 is three turns with one, so
    // mirrored[3] is 5.
    static constexpr int plain[4] = { 1, 6, 3, 8 };
    static constexpr int mirrored[4] = { 2, 7, 4, 5 };
    // Brings any count into 0 to 3, since TB_TurnedOrientation can push it to 6: a mirrored 5
    // turned left has 3 + 3 turns, which leaves 2 and gives mirrored[2] = 4.
    const int q = ((steps.quarterTurnsCW % 4) + 4) % 4;
    return steps.mirror ? mirrored[q] : plain[q];
}

// The largest EXIF block one JPEG segment holds.
constexpr qsizetype MaxExifBlock = 0xFFFF - 2 - 6;

// Whether a turned file reads back with the size and the orientation it was given (a picture
// without one reads as 1); else the reason. Nothing is written unless it does.
bool ReadsBackAs(const QByteArray& data, int width, int height, int orientation, QString* error)
{
    const ImageInfo info = ReadImageInfoFromData(data, { false });
    if (info.ok() && info.width == width && info.height == height
        && std::max(1, info.orientation) == orientation)
        return true;
    SetError(error, QStringLiteral("The turned picture does not read back as it was made."));
    return false;
}

// Patches the metadata of a JPEG whose pixels were turned by `turn` (1: not turned) so that it
// shows right: the orientation tag becomes `tag`, the EXIF pixel dimensions `width` x `height`,
// the EXIF thumbnail is turned like the picture (dropped when it does not decode or no longer
// fits the block) and the XMP orientation, where the file has one, agrees with the EXIF one.
// Nothing else of the metadata blocks changes, so maker notes keep their offsets.
bool PatchTurnedJpeg(QByteArray& jpeg, int turn, int tag, int width, int height, QString* error)
{
    qsizetype start = 0, size = 0;
    if (FindJpegExifBlock(jpeg, &start, &size)) {
        ExifPatcher exif;
        if (!exif.Load(jpeg.mid(start, size), error))
            return false;
        // A block without an orientation entry already means 1, so none is added for that value;
        // any other value must be stored, even if the entry has to be created.
        bool ok = !exif.HasEntry(ExifIfd::Image, 0x112) && tag == 1
            ? true
            : exif.SetInteger(ExifIfd::Image, 0x112, quint32(tag));
        if (ok && exif.HasEntry(ExifIfd::Photo, 0xa002))
            ok = exif.SetInteger(ExifIfd::Photo, 0xa002, quint32(width));
        if (ok && exif.HasEntry(ExifIfd::Photo, 0xa003))
            ok = exif.SetInteger(ExifIfd::Photo, 0xa003, quint32(height));
        if (ok && turn != 1) {
            QImage thumb = DecodeThumbnail(exif.Thumbnail());
            // A thumbnail that did not decode is null here; the turn leaves it null, and `made`
            // then stays empty, which leads to the removal below.
            TB_ApplyExifOrientation(thumb, turn);
            const QByteArray made = thumb.isNull() ? QByteArray() : EncodeJpeg(thumb, 90);
            const qsizetype room = exif.Thumbnail().size();
            // A new thumbnail no larger than the old one is tried without a size check. A larger
            // one must leave the block within a segment: with a 59000-byte block, 6000 bytes of
            // old and 7000 bytes of new thumbnail, 59000 + 7000 + 1 exceeds 65527 and the
            // thumbnail goes. Losing it is preferred to failing the turn or showing it the wrong
            // way round.
            if (made.isEmpty()
                || (made.size() > room && exif.Bytes().size() + made.size() + 1 > MaxExifBlock))
                exif.RemoveThumbnail();
            else if (!exif.SetThumbnail(made))
                exif.RemoveThumbnail();
        }
        if (!ok || !ReplaceJpegExifBlock(jpeg, exif.Bytes())) {
            SetError(error, QStringLiteral("The EXIF block cannot be changed."));
            return false;
        }
    } else if (tag != 1) {
        // No EXIF block: one with the orientation is made (there is nothing in it to keep).
        FileMetadata record;
        QByteArray out;
        if (!ReadMetadata(jpeg, record, error) || !record.SetExifOrientation(tag)
            || !WriteMetadata(jpeg, record, true, false, out, error))
            return false;
        jpeg = out;
    }
    // The packet is looked up only now because replacing or adding the EXIF block can shift
    // everything behind it, and positions found earlier would be stale.
    if (FindJpegXmpPacket(jpeg, &start, &size)) {
        QByteArray packet = jpeg.mid(start, size);
        // When SetXmpOrientation returns false the packet is left alone and the turn goes on; only
        // a changed packet that can't be put back is an error.
        if (SetXmpOrientation(packet, tag) && !ReplaceJpegXmpPacket(jpeg, packet)) {
            SetError(error, QStringLiteral("The XMP packet cannot be changed."));
            return false;
        }
    }
    return ReadsBackAs(jpeg, width, height, tag, error);
}

// The turned bytes of a JPEG transform or a TIFF rewrite in `data`; else the reason.
template<class TurnResult>
TTB_OrientationFix TakeTurned(const TurnResult& turned, QByteArray& data, QString* error)
{
    if (!turned.ok()) {
        SetError(error, turned.error);
        return turned.notPossible ? ofx_NotPossible : ofx_Failed;
    }
    data = turned.data;
    return ofx_Turned;
}

// The one pipeline of both formats: read, turn by the file's own tag and `mode` in one lossless
// step, patch orientation 1, the new pixel dimensions, the turned thumbnail and the XMP
// orientation into the metadata where it stands, one safe rewrite. A user's turn of a JPEG whose
// size does not allow the exact transform stores the combined orientation instead, when asked to.
TTB_OrientationFix TurnPictureFile(const QString& fileName, bool bTiff, TTB_Thumb_RotationMode mode,
                                   bool bKeepFileTimes, QString* error, bool bTagIfNotLossless,
                                   const TTB_WriteGate& mayWrite)
{
    SetError(error, QString());
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes, error))
        return ofx_Failed;
    const ImageInfo info = ReadImageInfoFromData(bytes, { false });
    if (!info.ok()) {
        SetError(error, info.error);
        return ofx_Failed;
    }
    if (bTiff && (info.codec != ImageCodec::Tiff || info.pageCount != 1 || info.bigTiff)) {
        SetError(error,
                 info.codec != ImageCodec::Tiff
                     ? QStringLiteral("Not a TIFF file.")
                     : QStringLiteral("Only single-page classic TIFF files are turned."));
        return ofx_NotPossible;
    }
    FileMetadata record;
    if (!ReadMetadata(bytes, record, error))
        return ofx_Failed;
    // The file's own tag decides: a picture already turned is never turned again.
    const int tag = bTiff ? info.orientation : record.ExifOrientation();
    if (tag <= 1 && mode == TRmNone)
        return ofx_NotNeeded;
    const int orientation = TB_TurnedOrientation(std::max(1, tag), mode);
    QByteArray data = bytes;
    TTB_OrientationFix outcome = ofx_Turned;
    // The combined orientation is 1 when the user's turn cancels the tag. A file tagged 6 needs
    // one clockwise quarter turn; a turn to the left adds three, and four turns are none. The
    // stored pixels then stay as they are and only the metadata changes.
    if (orientation != 1) {
        outcome = bTiff ? TakeTurned(TurnTiff(bytes, orientation), data, error)
                        : TakeTurned(TransformJpeg(bytes, JpegTransformForOrientation(orientation)),
                                     data, error);
        // Only a user's turn may fall back to the tag. A plain upright turn (TRmNone) would just
        // store the orientation the file already has, so it reports ofx_NotPossible instead.
        if (outcome == ofx_NotPossible && !bTiff && mode != TRmNone && bTagIfNotLossless)
            outcome = ofx_Tagged;
        if (outcome != ofx_Turned && outcome != ofx_Tagged)
            return outcome;
    }
    if (!bTiff) {
        // Orientations 5 to 8 contain a quarter turn, so width and height change places, but only
        // if the pixels were really turned. A 4000x3000 JPEG of orientation 6 becomes 3000x4000
        // with tag 1; if it is only tagged, it stays 4000x3000 with tag 6 and its thumbnail is not
        // turned either.
        const bool swap = outcome == ofx_Turned && orientation >= 5;
        const int turn = outcome == ofx_Turned ? orientation : 1;
        if (!PatchTurnedJpeg(data, turn, outcome == ofx_Turned ? 1 : orientation,
                             swap ? info.height : info.width, swap ? info.width : info.height,
                             error))
            return ofx_Failed;
    } else if (orientation == 1) {
        // Turned back to where it stands: only the tags change.
        ExifPatcher tiff;
        if (!tiff.Load(data, error)
            || (tiff.HasEntry(ExifIfd::Image, 0x112) && !tiff.SetInteger(ExifIfd::Image, 0x112, 1)))
            return ofx_Failed;
        // A TIFF keeps its XMP packet as a tag of its first directory. The entry's type is passed
        // on unchanged, and the count is the new packet's length in bytes.
        if (const auto xmp = tiff.Get(ExifIfd::Image, 0x2bc)) {
            QByteArray packet = xmp->bytes;
            if (SetXmpOrientation(packet, 1)
                && !tiff.Set(ExifIfd::Image, 0x2bc, xmp->type, quint32(packet.size()), packet))
                return ofx_Failed;
        }
        if (!ReadsBackAs(tiff.Bytes(), info.width, info.height, 1, error))
            return ofx_Failed;
        data = tiff.Bytes();
    }
    // The gate is asked once the turned file is written and flushed, just before it takes the
    // original's place: a turn given up while it wrote leaves nothing behind.
    bool refused = false;
    TTB_WriteGate gate;
    // Remembers a refusal, so that it can be told apart from a failed write afterwards. The lambda
    // holds references to locals of this function, so it must not outlive the rewrite below.
    // Without `mayWrite` the gate stays empty.
    if (mayWrite)
        gate = [&mayWrite, &refused] { return !(refused = !mayWrite()); };
    if (RewriteExisting(fileName, data, error, bKeepFileTimes, gate))
        return outcome;
    if (refused)
        SetError(error, QStringLiteral("The turn was given up: the file was left as it was"));
    return ofx_Failed;
}

} // namespace

// Adds the user's turn to the file's orientation. A turn to the left counts as three to the right.
// Tag 6 turned right has 1 + 1 quarter turns and gives 3; tag 8 turned right has 3 + 1 and gives
// 1.
int TB_TurnedOrientation(int tagOrientation, TTB_Thumb_RotationMode mode)
{
    OrientationSteps steps = StepsOf(tagOrientation);
    if (mode == tRmRight)
        steps.quarterTurnsCW += 1;
    else if (mode == tRmLeft)
        steps.quarterTurnsCW += 3;
    return OrientationOf(steps);
}

TTB_OrientationFix TB_TurnJpegFile(const QString& fileName, TTB_Thumb_RotationMode mode,
                                   bool bKeepFileTimes, QString* error, bool bTagIfNotLossless,
                                   const TTB_WriteGate& mayWrite)
{
    return TurnPictureFile(fileName, false, mode, bKeepFileTimes, error, bTagIfNotLossless,
                           mayWrite);
}

TTB_OrientationFix TB_TurnTiffFile(const QString& fileName, TTB_Thumb_RotationMode mode,
                                   bool bKeepFileTimes, QString* error,
                                   const TTB_WriteGate& mayWrite)
{
    // TIFF has no fallback to the tag: a turn that is not possible is reported as such.
    return TurnPictureFile(fileName, true, mode, bKeepFileTimes, error, false, mayWrite);
}

// `orientation` is what the caller believes and only filters out files that need no work.
// TurnPictureFile reads the tag again from the file, so an outdated 6 for a picture that is
// already upright ends in ofx_NotNeeded.
TTB_OrientationFix TB_FixJpegOrientation(const QString& fileName, int orientation,
                                         bool bKeepFileTimes, QString* error,
                                         const TTB_WriteGate& mayWrite)
{
    SetError(error, QString());
    if (!TB_IsJpegExt(ExtractFileExt(fileName)) || orientation <= 1)
        return ofx_NotNeeded;
    return TB_TurnJpegFile(fileName, TRmNone, bKeepFileTimes, error, true, mayWrite);
}

TTB_OrientationFix TB_FixTiffOrientation(const QString& fileName, int orientation,
                                         bool bKeepFileTimes, QString* error,
                                         const TTB_WriteGate& mayWrite)
{
    SetError(error, QString());
    if (!TB_IsTiffExt(ExtractFileExt(fileName)) || orientation <= 1)
        return ofx_NotNeeded;
    return TB_TurnTiffFile(fileName, TRmNone, bKeepFileTimes, error, mayWrite);
}

namespace {

// The orientation whose upright turn undoes the upright turn of `orientation`: a quarter turn one
// way is undone by one the other way; mirrors and half turns undo themselves.
int InverseOrientation(int orientation)
{
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

} // namespace

// Collects what TB_TurnBackUpright needs to undo an upright turn, so it has to run before the file
// is turned; afterwards the old tag and blocks are gone. False means a failed read or another
// format; in the latter case `orientation` is filled all the same.
bool TB_ReadUprightBlocks(const QString& fileName, int& orientation, QByteArray& exifBlock,
                          QByteArray& xmpPacket)
{
    orientation = 0;
    exifBlock.clear();
    xmpPacket.clear();
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes, nullptr))
        return false;
    const ImageInfo info = ReadImageInfoFromData(bytes, { false });
    if (!info.ok())
        return false;
    // The head reader's EXIF orientation, not the metadata library: this runs while an import
    // holds the window, and must never wait behind a thumbnail read inside that library.
    orientation = info.orientation;
    // A TIFF returns no blocks: taking its turn back needs only the orientation, as its tags are
    // patched in place.
    if (info.codec == ImageCodec::Tiff)
        return true;
    if (info.codec != ImageCodec::Jpeg)
        return false;
    qsizetype start = 0, size = 0;
    if (FindJpegExifBlock(bytes, &start, &size))
        exifBlock = bytes.mid(start, size);
    if (FindJpegXmpPacket(bytes, &start, &size))
        xmpPacket = bytes.mid(start, size);
    return true;
}

// Turns the pixels of an upright picture back and restores its former orientation. A JPEG gets its
// saved EXIF and XMP blocks back whole; a TIFF has the orientation set in its present tags.
// `orientation` is the tag from before the upright turn, not the one now in the file.
bool TB_TurnBackUpright(const QString& fileName, int orientation, const QByteArray& exifBlock,
                        const QByteArray& xmpPacket, QString* error)
{
    SetError(error, QString());
    if (orientation < 2 || orientation > 8) {
        SetError(error, QStringLiteral("There is no turn to take back."));
        return false;
    }
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes, error))
        return false;
    const ImageInfo info = ReadImageInfoFromData(bytes, { false });
    if (!info.ok()) {
        SetError(error, info.error);
        return false;
    }
    // A picture once tagged 6 was turned clockwise, so going back takes the turn of 8. If it is
    // 3000x4000 now, it becomes 4000x3000 and is tagged 6 again.
    const int back = InverseOrientation(orientation);
    QByteArray data;
    if (info.codec == ImageCodec::Jpeg) {
        FileMetadata record;
        if (!ReadMetadata(bytes, record, error))
            return false;
        // A tag above 1 means the file is not in the upright state this undo starts from. Without
        // the saved block there would be nothing to take the old tag from.
        if (record.ExifOrientation() > 1 || exifBlock.isEmpty()) {
            SetError(error, QStringLiteral("The picture is not the one that was turned upright."));
            return false;
        }
        const JpegTransformResult turned
            = TransformJpeg(bytes, JpegTransformForOrientation(back));
        if (!turned.ok()) {
            SetError(error, turned.error);
            return false;
        }
        data = turned.data;
        if (!ReplaceJpegExifBlock(data, exifBlock)) {
            SetError(error, QStringLiteral("The EXIF block cannot be changed."));
            return false;
        }
        qsizetype start = 0, size = 0;
        // The saved packet only replaces one that is still there; if the file no longer has any,
        // it is not added.
        if (!xmpPacket.isEmpty() && FindJpegXmpPacket(data, &start, &size)
            && !ReplaceJpegXmpPacket(data, xmpPacket)) {
            SetError(error, QStringLiteral("The XMP packet cannot be changed."));
            return false;
        }
        // `back` is 5 or more exactly when `orientation` is, so the sides swap for quarter turns
        // only. The orientation expected here comes from the restored EXIF block, so a saved block
        // that does not match `orientation` is caught before the write.
        if (!ReadsBackAs(data, back >= 5 ? info.height : info.width,
                         back >= 5 ? info.width : info.height, orientation, error))
            return false;
    } else if (info.codec == ImageCodec::Tiff && info.pageCount == 1 && !info.bigTiff) {
        if (info.orientation > 1) {
            SetError(error, QStringLiteral("The picture is not the one that was turned upright."));
            return false;
        }
        // TurnTiff works with the inverse orientation; the patch below then replaces whatever
        // orientation its output carries with the former one.
        const TiffTurnResult turned = TurnTiff(bytes, back);
        if (!turned.ok()) {
            SetError(error, turned.error);
            return false;
        }
        ExifPatcher tiff;
        if (!tiff.Load(turned.data, error)
            || !tiff.SetInteger(ExifIfd::Image, 0x112, quint32(orientation))) {
            SetError(error, QStringLiteral("The orientation cannot be stored."));
            return false;
        }
        if (const auto xmp = tiff.Get(ExifIfd::Image, 0x2bc)) {
            QByteArray packet = xmp->bytes;
            if (SetXmpOrientation(packet, orientation)
                && !tiff.Set(ExifIfd::Image, 0x2bc, xmp->type, quint32(packet.size()), packet)) {
                SetError(error, QStringLiteral("The XMP packet cannot be changed."));
                return false;
            }
        }
        data = tiff.Bytes();
        if (!ReadsBackAs(data, back >= 5 ? info.height : info.width,
                         back >= 5 ? info.width : info.height, orientation, error))
            return false;
    } else {
        SetError(error, QStringLiteral("Only JPEG and single-page TIFF files are turned back."));
        return false;
    }
    return RewriteExisting(fileName, data, error, true);
}

// Turns only the embedded thumbnail, counter-clockwise by `angle`; the picture's pixels stay as
// they are. The orientation becomes 1 and the EXIF dimensions follow the file header, so the
// stored pixels must already be upright when this is called.
bool TB_RotateExifThumbnail(const QString& fileName, int angle, QString* error)
{
    SetError(error, QString());
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes, error))
        return false;
    const ImageInfo info = ReadImageInfoFromData(bytes, { false });
    if (!info.ok() || info.codec != ImageCodec::Jpeg) {
        SetError(error, QStringLiteral("Not a JPEG file."));
        return false;
    }
    FileMetadata record;
    if (!ReadMetadata(bytes, record, error) || !record.HasExif())
        return false;
    const QImage thumb = DecodeThumbnail(record.ExifThumbnail());
    // Without a usable thumbnail a new one is made from the picture as stored, so `angle` is not
    // needed. Passing true for `setUpright` makes this path end with orientation 1 as well.
    if (thumb.isNull() || thumb.width() == 0 || thumb.height() == 0)
        return RebuildThumbnail(fileName, true, true, error);
    const QByteArray jpeg = EncodeJpeg(TurnedCounterClockwise(thumb, angle), 90);
    if (jpeg.isEmpty() || !record.SetExifThumbnail(jpeg)) {
        SetError(error, QStringLiteral("The thumbnail cannot be stored."));
        return false;
    }
    record.SetExifOrientation(1);
    SetPixelDimensions(record, info.width, info.height);
    QByteArray out;
    // The two flags select EXIF and IPTC, in the order TB_SaveMetaFields passes them: only the
    // EXIF part is written here.
    if (!WriteMetadata(bytes, record, true, false, out, error))
        return false;
    return RewriteExisting(fileName, out, error, true);
}

bool TB_RebuildExifThumbnail(const QString& fileName, bool bForce, QString* error)
{
    return RebuildThumbnail(fileName, bForce, false, error);
}

namespace {

// Makes a new EXIF thumbnail from the picture, as large as the old one on its longer side. False
// with an empty error is not a failure of reading or writing: the file has no EXIF data, or its
// thumbnail fits and `bForce` is off.
bool RebuildThumbnail(const QString& fileName, bool bForce, bool setUpright, QString* error)
{
    SetError(error, QString());
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes, error))
        return false;
    const ImageInfo info = ReadImageInfoFromData(bytes, { false });
    if (!info.ok() || info.codec != ImageCodec::Jpeg) {
        SetError(error, QStringLiteral("Not a JPEG file."));
        return false;
    }
    FileMetadata record;
    if (!ReadMetadata(bytes, record, error))
        return false;
    if (!record.HasExif() || info.width <= 0 || info.height <= 0)
        return false;
    const ImageInfo thumbInfo = ReadImageInfoFromData(record.ExifThumbnail(), { false });
    const int tw = thumbInfo.ok() ? thumbInfo.width : 0;
    const int th = thumbInfo.ok() ? thumbInfo.height : 0;
    // -1 stands for a missing or unreadable thumbnail, so the proportion test below is skipped and
    // one is made even without `bForce`.
    const double a = tw > 0 && th > 0 ? double(tw) / th : -1.0;
    int n = std::max(tw, th);
    if (n == 0)
        n = 150;
    const double b = double(info.width) / info.height;
    // A 160x120 thumbnail (1.333) is kept for a 6000x4000 picture (1.5, off by 0.167) but replaced
    // for a 4000x6000 one (0.667, off by 0.667). The tolerance is wider than the 0.15 of
    // TB_SameAspect.
    if (!bForce && a >= 0 && std::fabs(b - a) <= 0.3)
        return false;
    DecodeOptions options;
    options.wantedWidth = n;
    options.wantedHeight = n;
    DecodeResult picture = DecodeImageData(bytes, options);
    if (!picture.ok()) {
        SetError(error, picture.error);
        return false;
    }
    // `n` is the longer side and the other follows from the ratio: a 4000x6000 picture with n =
    // 160 gives w = 0.667 * 160, rounded to 107, and h = 160. The lower bound of 1 keeps extreme
    // panoramas from ending with an empty side.
    const int w = b > 1 ? n : std::max(1, TB_Round(b * n));
    const int h = b > 1 ? std::max(1, TB_Round(n / b)) : n;
    const QImage made = picture.image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QByteArray jpeg = EncodeJpeg(made, 90);
    if (jpeg.isEmpty() || !record.SetExifThumbnail(jpeg)) {
        SetError(error, QStringLiteral("The thumbnail cannot be stored."));
        return false;
    }
    // A valid orientation is kept (the thumbnail is stored as the picture is); a missing or
    // invalid one becomes 1.
    if (setUpright || record.ExifOrientation() == 0)
        record.SetExifOrientation(1);
    QByteArray out;
    if (!WriteMetadata(bytes, record, true, false, out, error))
        return false;
    return RewriteExisting(fileName, out, error, true);
}

} // namespace

// ---- Metadata -----------------------------------------------------------------------------------

bool TB_CanWriteMetadata(const QString& fileName, const TTB_ImageIO* params, bool bByExtension)
{
    const QString ext = ExtractFileExt(fileName);
    if (bByExtension) {
        if (TB_IsJpegExt(ext))
            return true;
        if (!TB_IsTiffExt(ext))
            return false;
        return !params || (params->Params.pageCount == 1 && !params->Params.bigTiff);
    }
    if (!params || params->FileName != fileName || !params->Params.ok())
        return false;
    if (params->Params.codec == ImageCodec::Jpeg)
        return true;
    return params->Params.codec == ImageCodec::Tiff && params->Params.pageCount == 1
        && !params->Params.bigTiff;
}

// Writes the fields the callback sets. The file is checked before the flags are looked at, so an
// unsuitable file is reported even if nothing was modified; with nothing to write the result is
// true and the file is not touched.
bool TB_SaveMetaFields(const QString& fileName, bool bExif, bool bIptc, bool bExifModified,
                       bool bIptcModified,
                       const std::function<void(Platform::FileMetadata&)>& applyFields,
                       QString* error)
{
    SetError(error, QString());
    if (TB_IsUrl(fileName) || !IsRegularFile(fileName)) {
        SetError(error, QStringLiteral("\"%1\" is not a local file.").arg(fileName));
        return false;
    }
    TTB_ImageIO io;
    if (!TB_ReadImageParams(io, fileName)) {
        SetError(error, io.Error);
        return false;
    }
    if (!TB_CanWriteMetadata(fileName, &io, true)) {
        SetError(error, QStringLiteral("Metadata cannot be written into \"%1\".").arg(fileName));
        return false;
    }
    // A block is written only if the caller both uses it and changed it, so changes that
    // `applyFields` makes to the other one are not selected for writing.
    const bool writeExif = bExif && bExifModified;
    const bool writeIptc = bIptc && bIptcModified;
    if (!writeExif && !writeIptc)
        return true;
    QByteArray bytes;
    if (!ReadWholeFile(fileName, bytes, error))
        return false;
    // The record is read from the same bytes it is written into, not taken from io.Meta, which
    // came from a separate read of the file.
    FileMetadata record;
    if (!ReadMetadata(bytes, record, error))
        return false;
    if (applyFields)
        applyFields(record);
    QByteArray out;
    if (!WriteMetadata(bytes, record, writeExif, writeIptc, out, error))
        return false;
    return RewriteExisting(fileName, out, error, true);
}

// ---- Names
// ---------------------------------------------------------------------------------------

namespace {

// Only ASCII digits form numbers; digits of other scripts are compared by their code units like
// letters.
bool IsAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

} // namespace

// Expects names already folded by TB_NaturalFold, as it does no case folding itself. Negative
// means the first name comes first. Runs of digits are compared as numbers, so "img9" comes before
// "img10", although '9' is greater than '1'.
int TB_CompareNaturalFolded(QStringView s1, QStringView ext1, QStringView s2, QStringView ext2)
{
    int result = 0;
    if (s1 != s2 && !s1.isEmpty() && !s2.isEmpty()) {
        qsizetype i = 0, j = 0;
        while (result == 0 && i < s1.size() && j < s2.size()) {
            if (IsAsciiDigit(s1[i]) && IsAsciiDigit(s2[j])) {
                qsizetype ei = i, ej = j;
                while (ei < s1.size() && IsAsciiDigit(s1[ei]))
                    ++ei;
                while (ej < s2.size() && IsAsciiDigit(s2[ej]))
                    ++ej;
                const qsizetype len1 = ei - i, len2 = ej - j;
                // The longer run counts as the greater number, so no conversion is needed and long
                // runs can't overflow. Leading zeros count towards the length: "a007" comes after
                // "a10".
                if (len1 != len2) {
                    result = len1 < len2 ? -1 : 1;
                } else {
                    // Equal lengths: digit by digit is the order of their values, at any length.
                    for (qsizetype k = 0; k < len1 && result == 0; ++k)
                        result = int(s1[i + k].unicode()) - int(s2[j + k].unicode());
                }
                i = ei;
                j = ej;
            } else {
                result = int(s1[i].unicode()) - int(s2[j].unicode());
                ++i;
                ++j;
            }
        }
    }
    // Reached when one name is the beginning of the other, or when both are equal: the shorter
    // comes first, so "a1" precedes "a1b". An empty name precedes all others.
    if (result == 0 && s1.size() != s2.size())
        result = s1.size() < s2.size() ? -1 : 1;
    // The extension decides only between equal names, and in its own case, because TB_NaturalFold
    // does not fold it.
    if (result == 0)
        result = QStringView(ext1).compare(ext2, Qt::CaseSensitive);
    return result;
}

// Gives the lower-case sort form of a name. With `bIgnoreExt` the extension is cut off and
// returned through `ext` for use as a tie-breaker; otherwise it stays part of the name and `ext`
// is emptied.
QString TB_NaturalFold(const QString& name, bool bIgnoreExt, QString* ext)
{
    if (!bIgnoreExt) {
        if (ext)
            ext->clear();
        return name.toLower();
    }
    const QString own = ExtractFileExt(name);
    if (ext)
        *ext = own;
    return name.left(name.size() - own.size()).toLower();
}

// With `bIgnoreExt` off, both extensions are empty, so names that differ only in case compare as
// equal (0), and a sort must not count on a fixed order between them.
int TB_CompareNatural(const QString& name1, const QString& name2, bool bIgnoreExt)
{
    QString ext1, ext2;
    const QString s1 = TB_NaturalFold(name1, bIgnoreExt, &ext1);
    const QString s2 = TB_NaturalFold(name2, bIgnoreExt, &ext2);
    return TB_CompareNaturalFolded(s1, ext1, s2, ext2);
}

// Builds "name|date|size", so a file whose date or size changes gets a new key. The date has a
// fixed width for ordinary years, with a time such as 09:03:02.045.
QString TB_MakeThumbKey(const QString& name, qint64 size, TDateTime date)
{
    // Written digit by digit into one string: a key is made for every thumb of a folder.
    char text[64];
    int n = 0;
    const auto parts = DecodeDateTime(date);
    // Writes exactly `digits` characters from the last to the first, padding with zeros: put(7, 2)
    // stores '7', then '0' in front of it. It would cut off higher digits and garble negative
    // values, which is why the ranges are tested before it is used.
    const auto put = [&](int value, int digits) {
        for (int d = digits - 1; d >= 0; --d) {
            text[n + d] = char('0' + value % 10);
            value /= 10;
        }
        n += digits;
    };
    QString dateText;
    if (parts && parts->year >= 0 && parts->year <= 9999 && parts->month >= 0 && parts->month <= 99
        && parts->day >= 0 && parts->day <= 99 && parts->hour >= 0 && parts->hour <= 99
        && parts->minute >= 0 && parts->minute <= 99 && parts->second >= 0 && parts->second <= 99
        && parts->msec >= 0 && parts->msec <= 999) {
        put(parts->year, 4);
        text[n++] = '-';
        put(parts->month, 2);
        text[n++] = '-';
        put(parts->day, 2);
        text[n++] = 'T';
        put(parts->hour, 2);
        text[n++] = ':';
        put(parts->minute, 2);
        text[n++] = ':';
        put(parts->second, 2);
        text[n++] = '.';
        put(parts->msec, 3);
    } else if (parts) {
        // Same layout for parts that put cannot hold; here a field may grow wider than its minimum
        // instead of losing digits.
        dateText = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", parts->year, parts->month,
                                     parts->day, parts->hour, parts->minute, parts->second,
                                     parts->msec);
    } else { // a date outside the years 1 to 9999: its day count, the same text for the same value
        // 17 significant digits are enough to tell any two different doubles apart, so two such
        // dates don't share a key.
        dateText = QString::number(date, 'g', 17);
    }
    // Stays 0 when the date went into `dateText`, so the size then starts at the beginning of the
    // buffer. At most 23 characters of date and 20 of a 64-bit size fit well into the 64, so
    // to_chars can't run out of room.
    const int dateEnd = n;
    const auto sizeEnd = std::to_chars(text + dateEnd, text + sizeof(text), size).ptr;
    QString key;
    key.reserve(name.size() + 2 + dateEnd + dateText.size() + int(sizeEnd - (text + dateEnd)));
    key.append(name);
    key.append(QLatin1Char('|'));
    if (dateText.isEmpty())
        key.append(QLatin1StringView(text, dateEnd));
    else
        key.append(dateText);
    key.append(QLatin1Char('|'));
    key.append(QLatin1StringView(text + dateEnd, sizeEnd));
    return key;
}
