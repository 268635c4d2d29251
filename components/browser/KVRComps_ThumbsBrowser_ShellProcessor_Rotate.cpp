// Rotation, orientation correction and conversion of the file-operation processor.
//
// Every change of an existing picture is one safe rewrite (a temporary file in the same folder,
// flushed, renamed over the original), so a failure at any point leaves the original as it was.
// New files (a turned copy, a converted picture) are created exclusively: a name that appears
// meanwhile is never replaced, the next free name of the series is taken instead.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor_Private.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_RES_Fields.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Imaging.h"
#include "Metadata.h"
#include "Paths.h"
#include "Shell.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>

using namespace Platform;
using namespace ShellProcessorDetail;

namespace {

bool IsFolder(const QString& path)
{
    struct stat st = {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0
        && S_ISDIR(st.st_mode);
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
    const int orientation = TB_TurnedOrientation(std::max(1, io.Params.orientation), mode);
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
    return OnFirstFreeName(
        wanted, 0, written,
        bNumbered ? TB_UniqueFileNameNumberedCandidate : TB_UniqueFileNameCandidate,
        [&](const QString& candidate) { return WriteNewFile(candidate, bytes); });
}

// Gives `target` the access and modification times of `source`; false when they could not be
// read or set.
bool CopyFileTimes(const QString& source, const QString& target)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(source).constData(), &st) == 0
        && SetFileTimes(target, st.st_atim, st.st_mtim).IsOk();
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
    report.Target = written;
    // The copy is there; times that could not be kept are told in the report.
    Finish(report, Processor::eo_Done,
           bKeepFileTimes && !CopyFileTimes(thumb->SourceFileName(), written)
               ? QStringLiteral("The file times could not be kept")
               : QString());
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

    // Turned in place (Done), not turnable in place (NotInPlace: a new file beside it), or Failed.
    enum class TurnKind { Done, NotInPlace, Failed } kind = TurnKind::NotInPlace;
    TTB_ImageIO io;
    QString error;
    bool loaded = false;
    int tagged = 0; // the orientation tag written in place of a turn that could not be lossless
    if (bAllowOverWriteFile && (TB_IsJpegExt(ext) || TB_IsTiffExt(ext))) {
        // A JPEG whose size does not allow the exact turn keeps its pixels and shows turned by
        // its orientation tag; a TIFF of a form the rewriter does not handle gets a new file
        // beside it.
        const bool jpeg = TB_IsJpegExt(ext);
        const TTB_OrientationFix fix = jpeg ? TB_TurnJpegFile(name, mode, bKeepFileTimes, &error)
                                            : TB_TurnTiffFile(name, mode, bKeepFileTimes, &error);
        kind = fix == ofx_Turned || fix == ofx_Tagged ? TurnKind::Done
            : fix == ofx_NotPossible && !jpeg         ? TurnKind::NotInPlace
                                                      : TurnKind::Failed;
        if (fix == ofx_Tagged) {
            tagged = TB_TurnedOrientation(std::max(1, thumb->SourceExif_Orientation()), mode);
            FileMetadata written;
            if (ReadMetadataFromFile(name, written) && written.ExifOrientation() > 0)
                tagged = written.ExifOrientation();
        }
    } else if (ImageSaveFormat format; bAllowOverWriteFile && browser->IsFileExtSupported_Write(ext)
               && SaveFormatForExtension(ext, &format) && !TB_IsIcoExt(ext) && !TB_IsGifExt(ext)) {
        loaded = LoadWhole(name, io, error);
        if (!loaded) {
            kind = TurnKind::Failed;
        } else if (io.Params.bitsPerSample <= 8 && io.Params.pageCount <= 1) {
            // Deeper samples or further pictures would be lost by a rewrite: such a picture gets
            // a new file beside it instead.
            TTB_ImageIO turned = io;
            const QByteArray bytes = EncodeTurned(turned, format, TurnLoaded(turned, mode), error);
            kind = TurnKind::Failed;
            if (!bytes.isEmpty()) {
                RewriteOptions options;
                options.keepFileTimes = bKeepFileTimes;
                const ShellResult written = RewriteFile(name, bytes, options);
                kind = written.IsOk() ? TurnKind::Done : TurnKind::Failed;
                error = written.Message();
            }
        }
    }

    switch (kind) {
    case TurnKind::Failed:
        // The mark stays: the picture was not turned.
        Finish(report, Processor::eo_Failed, error);
        return;
    case TurnKind::Done:
        report.Target = name;
        Finish(report, Processor::eo_Done,
               tagged ? QStringLiteral("The picture's size does not allow a lossless turn: its "
                                       "orientation tag now shows it turned")
                      : QString());
        thumb->SetSourceExif_Orientation(tagged ? tagged : 1);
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
    RunEntries(*this, AttachedBrowser(), int(theThumbs.size()), ResText(3007), [&](int i) {
        TTB_Shell_EntryReport& report = reports[size_t(i)];
        // Looked up again for every entry: the progress handler may have changed the browser.
        if (TThumbEx* thumb = ThumbByUniqueID(theThumbs[size_t(i)]))
            RotateThumbFile(*this, thumb, bAllowOverWriteFile, bKeepFileTimes, report);
        else
            Finish(report, eo_Skipped, QStringLiteral("The thumb is gone"));
    });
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
    RunEntries(*this, AttachedBrowser(), int(theFileList.size()), ResText(3006), [&](int i) {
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
    });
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
    TTB_Shell_EntryReports reports = NotDone(theFileList);
    QStringList returned;
    QString ext = outputEXT.trimmed();
    if (!ext.isEmpty() && !ext.startsWith(QLatin1Char('.')))
        ext.prepend(QLatin1Char('.'));
    const int n = int(theFileList.size());
    // Nothing here changes the browser: no update lock.
    RunEntries(*this, nullptr, n, ResText(3005), [&](int i) {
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
            return;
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
                : ShellResult::Failure(EIO, ShellStep::None, error);
            if (result.IsOk()) {
                report.Target = written;
                Finish(report, eo_Done);
            } else {
                Finish(report, eo_Failed, result.Message());
            }
        }
        returned.append(report.Target);
    });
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
