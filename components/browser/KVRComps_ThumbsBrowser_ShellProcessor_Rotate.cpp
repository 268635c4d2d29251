// Rotation, orientation correction and conversion of the file-operation processor.
//
// Every change of an existing picture is one safe rewrite (a temporary file in the same folder,
// flushed, renamed over the original), so a failure at any point leaves the original as it was.
// New files (a turned copy, a converted picture) are created exclusively: a name that appears
// meanwhile is never replaced, the next free name of the series is taken instead.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_RES_Fields.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Imaging.h"
#include "Metadata.h"
#include "Paths.h"
#include "Shell.h"
#include "TiffOrientation.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <optional>

#include <sys/stat.h>

using namespace Platform;

namespace {

// How many names of a numbered series are tried before giving up.
constexpr int MaxNameCandidates = 10000;

QString ResText(int id)
{
    return TB_GlobalResStrManager()->GetStr(id);
}

ShellResult Failed(int error, const QString& message)
{
    return ShellResult::Failure(error, ShellStep::None, message);
}

bool IsRegularFile(const QString& path)
{
    struct stat st = {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0
        && S_ISREG(st.st_mode);
}

bool IsFolder(const QString& path)
{
    struct stat st = {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0
        && S_ISDIR(st.st_mode);
}

// ---- Orientations ------------------------------------------------------------------------------
// An EXIF orientation names the steps that turn the stored pixels upright: an optional mirror
// (left to right), then a number of quarter turns clockwise. A user's turn adds quarter turns.

struct OrientationSteps
{
    bool mirror;
    int quarterTurnsCW;
};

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
    static constexpr int plain[4] = { 1, 6, 3, 8 };
    static constexpr int mirrored[4] = { 2, 7, 4, 5 };
    const int q = ((steps.quarterTurnsCW % 4) + 4) % 4;
    return steps.mirror ? mirrored[q] : plain[q];
}

// The one orientation that first turns a picture tagged `tagOrientation` upright and then turns
// it a quarter to the right (tRmRight) or to the left (tRmLeft).
int TurnedOrientation(int tagOrientation, TTB_Thumb_RotationMode mode)
{
    OrientationSteps steps = StepsOf(tagOrientation);
    if (mode == tRmRight)
        steps.quarterTurnsCW += 1;
    else if (mode == tRmLeft)
        steps.quarterTurnsCW += 3;
    return OrientationOf(steps);
}

// ---- Metadata of a turned picture --------------------------------------------------------------

QByteArray EncodeThumbnailJpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ImageSaveOptions options;
    options.jpegQuality = 90;
    if (!EncodeImage(image, ImageSaveFormat::Jpeg, &buffer, options).isEmpty())
        return {};
    return bytes;
}

// The record describes the picture after it was turned by `orientation`: tag 1, the new pixel
// dimensions, and the EXIF thumbnail turned the same way (dropped when it does not decode, rather
// than left showing the picture sideways).
void RecordAfterTurn(FileMetadata& record, int orientation, int width, int height)
{
    record.SetExifOrientation(1);
    const QString x = QStringLiteral("Exif.Photo.PixelXDimension");
    const QString y = QStringLiteral("Exif.Photo.PixelYDimension");
    if (record.HasExifKey(x))
        record.SetExifInteger(x, width);
    if (record.HasExifKey(y))
        record.SetExifInteger(y, height);
    const QByteArray thumbBytes = record.ExifThumbnail();
    if (thumbBytes.isEmpty() || orientation == 1)
        return;
    DecodeResult thumb = DecodeImageData(thumbBytes);
    if (!thumb.ok()) {
        record.RemoveExifThumbnail();
        return;
    }
    QImage turned = thumb.image;
    TB_ApplyExifOrientation(turned, orientation);
    const QByteArray jpeg = EncodeThumbnailJpeg(turned);
    if (jpeg.isEmpty() || !record.SetExifThumbnail(jpeg))
        record.RemoveExifThumbnail();
}

bool ReadWhole(const QString& path, QByteArray& bytes, QString& error)
{
    QFile file(path);
    if (!IsRegularFile(path) || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("\"%1\" cannot be read.").arg(path);
        return false;
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("\"%1\" cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

ShellResult Rewrite(const QString& path, const QByteArray& bytes, bool bKeepFileTimes)
{
    RewriteOptions options;
    options.keepFileTimes = bKeepFileTimes;
    return RewriteFile(path, bytes, options);
}

// ---- Turning files in place --------------------------------------------------------------------

enum class TurnKind { Done, NotInPlace, Failed };

struct TurnAttempt
{
    TurnKind kind = TurnKind::Failed;
    ShellResult result;
};

TurnAttempt TurnFailed(int error, const QString& message)
{
    return { TurnKind::Failed, Failed(error, message) };
}

// A JPEG turned losslessly: its tag's fix and the turn in one perfect transform, the EXIF block
// updated, one rewrite. A picture whose size does not allow the exact turn is left alone.
TurnAttempt TurnJpegInPlace(const QString& file, TTB_Thumb_RotationMode mode, bool bKeepFileTimes)
{
    QByteArray bytes;
    QString error;
    if (!ReadWhole(file, bytes, error))
        return TurnFailed(EIO, error);
    FileMetadata record;
    if (!ReadMetadata(bytes, record, &error))
        return TurnFailed(EIO, error);
    const int tag = record.ExifOrientation();
    const int orientation = TurnedOrientation(tag < 1 ? 1 : tag, mode);
    QByteArray data = bytes;
    if (orientation != 1) {
        const JpegTransformResult turned
            = TransformJpeg(bytes, JpegTransformForOrientation(orientation));
        if (!turned.ok())
            return TurnFailed(
                turned.notPossible ? EINVAL : EIO,
                QStringLiteral("\"%1\" cannot be turned without loss: %2").arg(file, turned.error));
        data = turned.data;
    }
    if (record.HasExif()) {
        const ImageInfo info = ReadImageInfoFromData(data, { false });
        if (!info.ok())
            return TurnFailed(EIO, info.error);
        RecordAfterTurn(record, orientation, info.width, info.height);
        QByteArray out;
        if (!WriteMetadata(data, record, true, false, out, &error))
            return TurnFailed(EIO, error);
        data = out;
    }
    const ShellResult written = Rewrite(file, data, bKeepFileTimes);
    return { written.IsOk() ? TurnKind::Done : TurnKind::Failed, written };
}

// A single-page TIFF turned with everything it holds (compression, depth, profile, metadata).
// Forms the TIFF rewriter does not handle (several pages, BigTIFF, tiled, JPEG-compressed) are
// not turned in place.
TurnAttempt TurnTiffInPlace(const QString& file, TTB_Thumb_RotationMode mode, bool bKeepFileTimes)
{
    QByteArray bytes;
    QString error;
    if (!ReadWhole(file, bytes, error))
        return TurnFailed(EIO, error);
    const ImageInfo info = ReadImageInfoFromData(bytes, { false });
    if (!info.ok())
        return TurnFailed(EIO, info.error);
    if (info.codec != ImageCodec::Tiff || info.pageCount != 1 || info.bigTiff)
        return { TurnKind::NotInPlace, {} };
    FileMetadata record;
    if (!ReadMetadata(bytes, record, &error))
        return TurnFailed(EIO, error);
    const int orientation = TurnedOrientation(info.orientation < 1 ? 1 : info.orientation, mode);
    QByteArray data = bytes;
    if (orientation != 1) {
        const TiffTurnResult turned = TurnTiff(bytes, orientation);
        if (turned.notPossible)
            return { TurnKind::NotInPlace, {} };
        if (!turned.ok())
            return TurnFailed(EIO, turned.error);
        data = turned.data;
    }
    if (record.HasExif() || record.HasIptc() || orientation == 1) {
        const bool swap = orientation >= 5;
        RecordAfterTurn(record, orientation, swap ? info.height : info.width,
                        swap ? info.width : info.height);
        QByteArray out;
        if (!WriteMetadata(data, record, true, true, out, &error))
            return TurnFailed(EIO, error);
        data = out;
    }
    const ShellResult written = Rewrite(file, data, bKeepFileTimes);
    return { written.IsOk() ? TurnKind::Done : TurnKind::Failed, written };
}

// The whole picture of a file, decoded (a camera RAW file at full size) and converted to sRGB.
bool LoadWhole(const QString& file, TTB_ImageIO& io, QString& error)
{
    io.RAW_HalfSize = false;
    if (!TB_LoadImageFile(io, file, true) || io.Bitmap.isNull()) {
        error = io.Error.isEmpty() ? QStringLiteral("File format not recognized") : io.Error;
        return false;
    }
    return true;
}

// The picture turned upright by its tag and then by `mode` (TRmNone: upright only); the
// orientation applied.
int TurnLoaded(TTB_ImageIO& io, TTB_Thumb_RotationMode mode)
{
    const int orientation = TurnedOrientation(std::max(1, io.Params.orientation), mode);
    TB_ApplyExifOrientation(io.Bitmap, orientation);
    return orientation;
}

// The turned picture encoded in `format`, with its resolution (axes swapped by a quarter turn).
QByteArray EncodeTurned(const TTB_ImageIO& io, ImageSaveFormat format, int orientation,
                        QString& error)
{
    const bool bQuarterTurn = orientation >= 5;
    ImageSaveOptions options;
    options.pngCompression = 9;
    options.dpiX = bQuarterTurn ? io.Params.dpiY : io.Params.dpiX;
    options.dpiY = bQuarterTurn ? io.Params.dpiX : io.Params.dpiY;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    error = EncodeImage(io.Bitmap, format, &buffer, options);
    return error.isEmpty() ? bytes : QByteArray();
}

// Writes `bytes` as a new file under the first free name of the series of `wanted` (name,
// name_1, ... or, numbered, name1, name2, ...), never replacing anything. `written` gets the
// name used.
ShellResult WriteNewUnique(const QString& wanted, const QByteArray& bytes, bool bNumbered,
                           QString& written)
{
    ShellResult result = Failed(EEXIST, QStringLiteral("No free name for \"%1\"").arg(wanted));
    for (int n = 0; n < MaxNameCandidates; ++n) {
        const QString candidate = bNumbered ? TB_UniqueFileNameNumberedCandidate(wanted, n)
                                            : TB_UniqueFileNameCandidate(wanted, n);
        result = WriteNewFile(candidate, bytes);
        if (result.IsOk()) {
            written = candidate;
            return result;
        }
        if (result.Error() != EEXIST)
            return result;
    }
    return result;
}

// Gives `target` the access and modification times of `source`.
void CopyFileTimes(const QString& source, const QString& target)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(source).constData(), &st) == 0)
        (void)SetFileTimes(target, st.st_atim, st.st_mtim);
}

using Processor = TThumbsBrowserShellProcessor;
using Report = Processor::TTB_Shell_EntryReport;

void Finish(Report& report, Processor::TTB_Shell_EntryOutcome outcome, const QString& error = {})
{
    report.Outcome = outcome;
    report.Error = error;
}

std::vector<QUuid> IDsOf(const std::vector<TThumbEx*>& thumbs)
{
    std::vector<QUuid> ids;
    ids.reserve(thumbs.size());
    for (const TThumbEx* t : thumbs)
        ids.push_back(t ? t->UniqueID() : QUuid());
    return ids;
}

// Saves the turned picture as a new PNG beside the thumb's file, named after it with ".png"
// (name, name_1, ... when taken), and gives it a thumb.
void SaveTurnedBeside(Processor& p, TThumbEx* thumb, const TTB_ImageIO& io, int orientation,
                      bool bKeepFileTimes, Report& report)
{
    QString error;
    const QByteArray bytes = EncodeTurned(io, ImageSaveFormat::Png, orientation, error);
    if (bytes.isEmpty()) {
        Finish(report, Processor::eo_Failed, error);
        return;
    }
    TTB_Shell_FileRenameFormat rule = TB_DefaultFileRenameFormat();
    rule.RenameOptions = rf_donotrename;
    rule.ChangeExt = true;
    rule.NewExt = QStringLiteral(".png");
    rule.CapitalizeOptions = fc_AsOriginal;
    const QString wanted = p.SH_OP_ReturnRenamedFile(false, thumb, QString(), 0, rule, false);
    if (wanted.isEmpty()) {
        Finish(report, Processor::eo_Failed, QStringLiteral("No name for the turned copy"));
        return;
    }
    QString written;
    const ShellResult result = WriteNewUnique(wanted, bytes, false, written);
    if (!result.IsOk()) {
        Finish(report, Processor::eo_Failed, result.Message());
        return;
    }
    if (bKeepFileTimes)
        CopyFileTimes(thumb->SourceFileName(), written);
    report.Target = written;
    Finish(report, Processor::eo_Done);
    TSearchRec rec;
    if (TThumbsBrowser* browser = p.AttachedBrowser();
        browser && written != thumb->SourceFileName() && TB_FindSearchRec(written, rec))
        browser->CreateThumb(tborig_Manual, true, [&](TThumbEx* t) {
            t->InitFromSearchRecord(rec, ExtractFilePath(written));
        });
}

void RotateThumbFile(Processor& p, TThumbEx* thumb, bool bAllowOverWriteFile, bool bKeepFileTimes,
                     Report& report)
{
    TThumbsBrowser* browser = p.AttachedBrowser();
    const TTB_Thumb_RotationMode mode = thumb->RotateMode();
    const QString name = thumb->SourceFileName();
    const QString ext = ExtractFileExt(name);
    report.Source = name;
    if (mode == TRmNone || thumb->SourceType() != st_File || TB_IsMovieExt(ext)) {
        Finish(report, Processor::eo_Skipped, QStringLiteral("Nothing to turn"));
        return;
    }

    TurnAttempt attempt { TurnKind::NotInPlace, {} };
    TTB_ImageIO io;
    QString error;
    bool loaded = false;
    if (bAllowOverWriteFile && TB_IsJpegExt(ext)) {
        attempt = TurnJpegInPlace(name, mode, bKeepFileTimes);
    } else if (bAllowOverWriteFile && TB_IsTiffExt(ext)) {
        attempt = TurnTiffInPlace(name, mode, bKeepFileTimes);
    } else if (ImageSaveFormat format; bAllowOverWriteFile && browser->IsFileExtSupported_Write(ext)
               && SaveFormatForExtension(ext, &format) && !TB_IsIcoExt(ext) && !TB_IsGifExt(ext)) {
        loaded = LoadWhole(name, io, error);
        if (!loaded) {
            attempt = TurnFailed(EIO, error);
        } else if (io.Params.bitsPerSample <= 8 && io.Params.pageCount <= 1) {
            // Deeper samples or further pictures would be lost by a rewrite: such a picture gets
            // a new file beside it instead.
            TTB_ImageIO turned = io;
            const QByteArray bytes = EncodeTurned(turned, format, TurnLoaded(turned, mode), error);
            attempt = bytes.isEmpty()
                ? TurnFailed(EIO, error)
                : TurnAttempt { TurnKind::Done, Rewrite(name, bytes, bKeepFileTimes) };
            if (!attempt.result.IsOk())
                attempt.kind = TurnKind::Failed;
        }
    }

    switch (attempt.kind) {
    case TurnKind::Failed:
        // The mark stays: the picture was not turned.
        Finish(report, Processor::eo_Failed, attempt.result.Message());
        return;
    case TurnKind::Done:
        report.Target = name;
        Finish(report, Processor::eo_Done);
        thumb->SetSourceExif_Orientation(1);
        break;
    case TurnKind::NotInPlace:
        if (!loaded && !LoadWhole(name, io, error)) {
            Finish(report, Processor::eo_Failed, error);
            return;
        }
        SaveTurnedBeside(p, thumb, io, TurnLoaded(io, mode), bKeepFileTimes, report);
        if (report.Outcome != Processor::eo_Done)
            return;
        break;
    }
    if (TThumbsBrowser* b = p.AttachedBrowser())
        b->RotateMarkThumb(thumb, TRmNone);
}

// Reports of a list of `n` entries, each NotDone until reached.
Processor::TTB_Shell_EntryReports NotDone(const QStringList& names)
{
    Processor::TTB_Shell_EntryReports reports(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i)
        reports[size_t(i)].Source = names.at(i);
    return reports;
}

} // namespace

// ---- Rotation ----------------------------------------------------------------------------------

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports TThumbsBrowserShellProcessor::SH_OP_Rotate(
    TTB_Shell_PickMode om, TTB_Browser_PickCondition condition, bool bAllowOverWriteFile)
{
    if (!CheckAttachedBrowser())
        return {};
    return SH_OP_Rotate_List(IDsOf(SH_OP_GetThumbList(om, condition)), bAllowOverWriteFile, false);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Rotate_Checked(bool bAllowOverWriteFile)
{
    return SH_OP_Rotate(omPickChecked, IfNo_condition, bAllowOverWriteFile);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Rotate_Selected(bool bAllowOverWriteFile)
{
    return SH_OP_Rotate(omPickSelected, IfNo_condition, bAllowOverWriteFile);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_Rotate_List(const std::vector<QUuid>& theThumbs,
                                                bool bAllowOverWriteFile, bool bKeepFileTimes)
{
    if (!CheckAttachedBrowser())
        return {};
    TTB_Shell_EntryReports reports(theThumbs.size());
    ProcessGuard process(*this);
    BrowserUpdateGuard lock(AttachedBrowser());
    const QString caption = ResText(3007);
    const int n = int(theThumbs.size());
    for (int i = 0; i < n; ++i) {
        if (Aborted()) {
            DoProgress(100, QString());
            break;
        }
        TTB_Shell_EntryReport& report = reports[size_t(i)];
        // Looked up again for every entry: the progress handler may have changed the browser.
        if (TThumbEx* thumb = ThumbByUniqueID(theThumbs[size_t(i)]))
            RotateThumbFile(*this, thumb, bAllowOverWriteFile, bKeepFileTimes, report);
        else
            Finish(report, eo_Skipped, QStringLiteral("The thumb is gone"));
        DoProgress(ProgressPercent(i, n), caption);
    }
    return reports;
}

// ---- Orientation correction ---------------------------------------------------------------------

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CorrectImageOrientation_List(const QStringList& theFileList,
                                                                 bool bKeepFileTimes)
{
    if (!CheckAttachedBrowser())
        return {};
    TTB_Shell_EntryReports reports = NotDone(theFileList);
    ProcessGuard process(*this);
    BrowserUpdateGuard lock(AttachedBrowser());
    const QString caption = ResText(3006);
    const int n = int(theFileList.size());
    for (int i = 0; i < n; ++i) {
        if (Aborted()) {
            DoProgress(100, QString());
            break;
        }
        TTB_Shell_EntryReport& report = reports[size_t(i)];
        const QString& name = theFileList.at(i);
        TThumbEx* thumb = AttachedBrowser() ? AttachedBrowser()->Thumbat(name) : nullptr;
        const QString ext = ExtractFileExt(name);
        if (!thumb || thumb->SourceExif_Orientation() <= 1
            || !(TB_IsJpegExt(ext) || TB_IsTiffExt(ext))) {
            Finish(report, eo_Skipped, QStringLiteral("Nothing to turn upright"));
        } else {
            QString error;
            const TTB_OrientationFix fix = TB_IsJpegExt(ext)
                ? TB_FixJpegOrientation(name, thumb->SourceExif_Orientation(), bKeepFileTimes,
                                        &error)
                : TB_FixTiffOrientation(name, thumb->SourceExif_Orientation(), bKeepFileTimes,
                                        &error);
            if (fix == ofx_Turned || fix == ofx_NotNeeded) {
                // Not needed: the file itself says it stands upright already.
                thumb->SetSourceExif_Orientation(1);
                if (fix == ofx_Turned)
                    report.Target = name;
                Finish(report, fix == ofx_Turned ? eo_Done : eo_Skipped);
            } else {
                Finish(report, eo_Failed, error);
            }
        }
        DoProgress(ProgressPercent(i, n), caption);
    }
    return reports;
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CorrectImageOrientation(TTB_Shell_PickMode om,
                                                            TTB_Browser_PickCondition condition)
{
    if (!CheckAttachedBrowser())
        return {};
    QStringList list;
    SH_OP_GetFilenameList(list, om, condition);
    return SH_OP_CorrectImageOrientation_List(list);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CorrectImageOrientation_Checked()
{
    return SH_OP_CorrectImageOrientation(omPickChecked, IfNo_condition);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CorrectImageOrientation_Selected()
{
    return SH_OP_CorrectImageOrientation(omPickSelected, IfNo_condition);
}

// ---- Conversion ---------------------------------------------------------------------------------

namespace {

TiffCompression TiffCompressionOf(TTB_Shell_TIFFCompression compression)
{
    switch (compression) {
    case tiffc_LZW:
        return TiffCompression::Lzw;
    case tiffc_Deflate:
        return TiffCompression::Deflate;
    case tiffc_PackBits:
        return TiffCompression::PackBits;
    case tiffc_JPEG:
        return TiffCompression::Jpeg;
    case tiffc_Uncompressed:
        break;
    }
    return TiffCompression::None;
}

// The save options of one picture: the fields of `set`, where a field left at its default
// (`def`) takes the picture's own value. `orientation` is the turn the picture was given.
ImageSaveOptions SaveOptionsFor(const TTB_Shell_SaveParameters& set,
                                const TTB_Shell_SaveParameters& def, TTB_ImageIO& io,
                                int orientation)
{
    ImageSaveOptions options;
    options.jpegQuality = std::clamp(set.JPEG_Quality, 1, 100);
    options.jpegProgressive = set.JPEG_Progressive;
    options.jpegOptimizeHuffman = set.JPEG_OptimalHuffman;
    options.jpegSmoothing = std::clamp(set.JPEG_Smooth, 0, 100);
    options.pngCompression = std::clamp(set.PNG_Compression, 0, 9);
    options.tiffCompression = TiffCompressionOf(set.TIFF_Compression);

    const bool swap = orientation >= 5;
    const double ownX = swap ? io.Params.dpiY : io.Params.dpiX;
    const double ownY = swap ? io.Params.dpiX : io.Params.dpiY;
    const bool dpiSet = set.Dpi != def.Dpi;
    options.dpiX = set.DpiX != def.DpiX ? set.DpiX : dpiSet ? set.Dpi : ownX;
    options.dpiY = set.DpiY != def.DpiY ? set.DpiY : dpiSet ? set.Dpi : ownY;

    if (set.SamplesPerPixel != def.SamplesPerPixel) {
        switch (set.SamplesPerPixel) {
        case 1:
            io.Bitmap = io.Bitmap.convertToFormat(QImage::Format_Grayscale8);
            break;
        case 3:
            io.Bitmap = io.Bitmap.convertToFormat(QImage::Format_RGB888);
            break;
        case 4:
            io.Bitmap = io.Bitmap.convertToFormat(QImage::Format_RGBA8888);
            break;
        default:
            break;
        }
    }
    return options;
}

} // namespace

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports TThumbsBrowserShellProcessor::SH_OP_SaveListTo(
    const QString& outputFolder, const QString& outputEXT, const QStringList& theFileList,
    QStringList* ReturnedFileNames)
{
    if (!CheckAttachedBrowser())
        return {};
    ProcessGuard process(*this);
    TTB_Shell_EntryReports reports = NotDone(theFileList);
    QStringList returned;
    QString ext = outputEXT.trimmed();
    if (!ext.isEmpty() && !ext.startsWith(QLatin1Char('.')))
        ext.prepend(QLatin1Char('.'));
    const QString caption = ResText(3005);
    const int n = int(theFileList.size());
    for (int i = 0; i < n; ++i) {
        if (Aborted()) {
            DoProgress(100, QString());
            break;
        }
        TTB_Shell_EntryReport& report = reports[size_t(i)];
        const QString& entry = theFileList.at(i);
        const bool isFile = IsRegularFile(entry);
        const bool isUrl = !isFile && TB_IsUrl(entry);

        // The target: the folder (see the header) + the entry's name with the new extension.
        const QString base = isUrl ? TB_UrlSafeFileName(entry) : ExtractFileName(entry);
        QString folder = isUrl                                  ? outputFolder
            : !outputFolder.isEmpty() && IsFolder(outputFolder) ? outputFolder
                                                                : ExtractFilePath(entry);
        if (folder.isEmpty() && AttachedBrowser())
            folder = AttachedBrowser()->CurrentFolder();
        if (folder.isEmpty())
            folder = QCoreApplication::applicationDirPath();
        QString target;
        if (base.isEmpty() || !IsValidNameComponent(base)
            || !JoinInsideFolder(folder, ext.isEmpty() ? base : ChangeFileExt(base, ext), &target)
            || !IsValidNameComponent(ExtractFileName(target))) {
            returned.append(QString());
            Finish(report, eo_Failed, QStringLiteral("No valid target name"));
            DoProgress(ProgressPercent(i, n), caption);
            continue;
        }
        report.Target = TB_UniqueFileNameNumbered(target);

        TTB_ImageIO io;
        QString error;
        bool loaded = false;
        if (isUrl) {
            if (const TThumbsBrowser* browser = AttachedBrowser()) {
                io.ProxyAddress = browser->InternetOptions()->ProxyAddress();
                io.ProxyUser = browser->InternetOptions()->ProxyUser();
                io.ProxyPassword = browser->InternetOptions()->ProxyPassword();
            }
            loaded = TB_LoadFromUrl(io, entry);
            error = io.Error;
        } else if (isFile) {
            loaded = LoadWhole(entry, io, error);
        } else {
            error = QStringLiteral("Neither a file nor an internet address");
        }

        ImageSaveFormat format;
        if (!loaded) {
            Finish(report, eo_Failed, error);
        } else if (!SaveFormatForExtension(ExtractFileExt(target), &format)) {
            Finish(report, eo_Failed, QStringLiteral("No writer for \"%1\"").arg(target));
        } else {
            // The new file carries no orientation tag: the picture is saved upright.
            const int orientation = TurnLoaded(io, TRmNone);
            const ImageSaveOptions options
                = SaveOptionsFor(SaveParameters, SaveParametersDefault(), io, orientation);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            error = EncodeImage(io.Bitmap, format, &buffer, options);
            QString written;
            const ShellResult result = error.isEmpty()
                ? WriteNewUnique(target, bytes, true, written)
                : Failed(EIO, error);
            if (result.IsOk()) {
                report.Target = written;
                Finish(report, eo_Done);
            } else {
                Finish(report, eo_Failed, result.Message());
            }
        }
        returned.append(report.Target);
        DoProgress(ProgressPercent(i, n), caption);
    }
    // Entries not reached (an abort) keep their place with an empty name.
    while (returned.size() < n)
        returned.append(QString());
    if (ReturnedFileNames)
        *ReturnedFileNames = returned;
    return reports;
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports TThumbsBrowserShellProcessor::SH_OP_SaveTo(
    const QString& outputFolder, const QString& outputEXT, TTB_Shell_PickMode om,
    TTB_Browser_PickCondition condition, QStringList* ReturnedFileNames)
{
    if (!CheckAttachedBrowser())
        return {};
    QStringList list;
    SH_OP_GetFilenameList(list, om, condition);
    return SH_OP_SaveListTo(outputFolder, outputEXT, list, ReturnedFileNames);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_SaveChecked_To(const QString& outputFolder,
                                                   const QString& outputEXT)
{
    return SH_OP_SaveTo(outputFolder, outputEXT, omPickChecked, IfNo_condition);
}

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_SaveSelected_To(const QString& outputFolder,
                                                    const QString& outputEXT)
{
    return SH_OP_SaveTo(outputFolder, outputEXT, omPickSelected, IfNo_condition);
}
