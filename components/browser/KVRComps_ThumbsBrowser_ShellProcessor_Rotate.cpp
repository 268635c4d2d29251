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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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
                     bool bTagIfNotLossless, Report& report)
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
        // its orientation tag (bTagIfNotLossless) or stays as it was, its mark kept; a TIFF of a
        // form the rewriter does not handle gets a new file beside it.
        const bool jpeg = TB_IsJpegExt(ext);
        const TTB_OrientationFix fix = jpeg
            ? TB_TurnJpegFile(name, mode, bKeepFileTimes, &error, bTagIfNotLossless)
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
    if (TThumbsBrowser* b = p.AttachedBrowser()) {
        b->RotateMarkThumb(thumb, TRmNone);
        // A file turned in place shows turned at once, and no cache record of it as it was
        // stays behind (the file keeps its date).
        if (kind == TurnKind::Done)
            b->FileRewritten(name);
    }
}

} // namespace

// ---- Rotation ----------------------------------------------------------------------------------

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports TThumbsBrowserShellProcessor::SH_OP_Rotate(
    TTB_Shell_PickMode om, TTB_Browser_PickCondition condition, bool bAllowOverWriteFile,
    bool bTagIfNotLossless)
{
    if (!CheckAttachedBrowser())
        return {};
    // A turn changes how the picture shows, not when it was taken: the file keeps its times.
    return SH_OP_Rotate_List(IDsOf(SH_OP_GetThumbList(om, condition)), bAllowOverWriteFile, true,
                             bTagIfNotLossless);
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
                                                bool bAllowOverWriteFile, bool bKeepFileTimes,
                                                bool bTagIfNotLossless)
{
    if (!CheckAttachedBrowser())
        return {};
    TTB_Shell_EntryReports reports(theThumbs.size());
    RunEntries(*this, AttachedBrowser(), int(theThumbs.size()), ResText(3007), [&](int i) {
        TTB_Shell_EntryReport& report = reports[size_t(i)];
        // Looked up again for every entry: the progress handler may have changed the browser.
        if (TThumbEx* thumb = ThumbByUniqueID(theThumbs[size_t(i)]))
            RotateThumbFile(*this, thumb, bAllowOverWriteFile, bKeepFileTimes, bTagIfNotLossless,
                            report);
        else
            Finish(report, eo_Skipped, QStringLiteral("The thumb is gone"));
    });
    return reports;
}

// ---- Orientation correction ---------------------------------------------------------------------

namespace {

// One picture to turn upright, and what became of it.
struct UprightTurn
{
    QString name;
    int orientation = 0; // the thumb's, when the turn was asked for
    qint64 pixels = 0; // the picture's size as its thumb knows it
    bool jpeg = false;
    bool finished = false;
    TTB_OrientationFix fix = ofx_Failed;
    QString error;
};

// Turns the pictures of `turns` upright on a few workers, each taking the next picture not yet
// taken, while the caller takes the results in order (Wait). A turn touches only its own file
// (one safe rewrite), so the pictures need no order among themselves; the lossless transform of
// a large picture takes tens of milliseconds of one core, which is what the workers share.
class UprightWorkers
{
public:
    UprightWorkers(std::vector<UprightTurn>& turns, bool keepFileTimes)
        : m_turns(turns)
        , m_keepFileTimes(keepFileTimes)
    {
        // A turn holds the picture's coefficients twice, about 6 bytes a pixel (a picture whose
        // size is not known counts as a large camera picture): as many at once as the largest
        // picture allows within the memory budget, one a core at most.
        constexpr qint64 kMemoryBudget = 1024LL * 1024 * 1024;
        qint64 largest = 1;
        for (const UprightTurn& turn : turns)
            largest = std::max(largest, turn.pixels);
        const qint64 fitting = std::max<qint64>(1, kMemoryBudget / (6 * largest));
        const size_t cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t count = std::min({ cores, size_t(fitting), turns.size() });
        for (size_t k = 0; k < count; ++k)
            m_workers.emplace_back([this] { Work(); });
    }
    ~UprightWorkers() { Stop(); }
    UprightWorkers(const UprightWorkers&) = delete;
    UprightWorkers& operator=(const UprightWorkers&) = delete;

    // Waits until turn k has finished.
    void Wait(size_t k)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return m_turns[k].finished; });
    }
    // No further turn starts; those under way finish. Afterwards `finished` tells which ran.
    void Stop()
    {
        m_stop = true;
        for (std::thread& worker : m_workers)
            worker.join();
        m_workers.clear();
    }

private:
    void Work()
    {
        for (;;) {
            if (m_stop)
                return;
            const size_t k = m_next++;
            if (k >= m_turns.size())
                return;
            UprightTurn& turn = m_turns[k];
            QString error;
            TTB_OrientationFix fix = ofx_Failed;
            try {
                fix = turn.jpeg
                    ? TB_FixJpegOrientation(turn.name, turn.orientation, m_keepFileTimes, &error)
                    : TB_FixTiffOrientation(turn.name, turn.orientation, m_keepFileTimes, &error);
            } catch (const std::exception& e) {
                // The rewrite is safe: the file is as it was.
                error = QString::fromLocal8Bit(e.what());
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                turn.fix = fix;
                turn.error = error;
                turn.finished = true;
            }
            m_done.notify_all();
        }
    }

    std::vector<UprightTurn>& m_turns;
    const bool m_keepFileTimes;
    std::atomic<size_t> m_next { 0 };
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::thread> m_workers;
};

// Tells one finished turn: its report and the orientation its thumb (when it still has one) now
// shows.
void TellUpright(Processor& p, const UprightTurn& turn, Report& report)
{
    if (turn.fix == ofx_Turned || turn.fix == ofx_NotNeeded) {
        // Not needed: the file itself says it stands upright already.
        if (TThumbsBrowser* browser = p.AttachedBrowser())
            if (TThumbEx* thumb = browser->Thumbat(turn.name))
                thumb->SetSourceExif_Orientation(1);
        if (turn.fix == ofx_Turned)
            report.Target = turn.name;
        Finish(report, turn.fix == ofx_Turned ? Processor::eo_Done : Processor::eo_Skipped);
    } else {
        Finish(report, Processor::eo_Failed, turn.error);
    }
}

} // namespace

TThumbsBrowserShellProcessor::TTB_Shell_EntryReports
TThumbsBrowserShellProcessor::SH_OP_CorrectImageOrientation_List(const QStringList& theFileList,
                                                                 bool bKeepFileTimes)
{
    if (!CheckAttachedBrowser())
        return {};
    TTB_Shell_EntryReports reports = NotDone(theFileList);
    // What needs a turn is known from the thumbs before any starts; the turns run on workers and
    // are told here in list order, each as a run of single turns tells it.
    const int n = int(theFileList.size());
    std::vector<UprightTurn> turns;
    std::vector<int> turnOf(size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        const QString& name = theFileList.at(i);
        const TThumbEx* thumb = AttachedBrowser()->Thumbat(name);
        const QString ext = ExtractFileExt(name);
        if (thumb && thumb->SourceExif_Orientation() > 1
            && (TB_IsJpegExt(ext) || TB_IsTiffExt(ext))) {
            turnOf[size_t(i)] = int(turns.size());
            UprightTurn turn;
            turn.name = name;
            turn.orientation = thumb->SourceExif_Orientation();
            turn.pixels = qint64(thumb->SourceFileWidth()) * thumb->SourceFileHeight();
            if (turn.pixels <= 0) // not known: as a large camera picture's
                turn.pixels = 50'000'000;
            turn.jpeg = TB_IsJpegExt(ext);
            turns.push_back(std::move(turn));
        }
    }
    UprightWorkers workers(turns, bKeepFileTimes);
    int told = 0;
    RunEntries(*this, AttachedBrowser(), n, ResText(3006), [&](int i) {
        TTB_Shell_EntryReport& report = reports[size_t(i)];
        told = i + 1;
        const int k = turnOf[size_t(i)];
        if (k < 0) {
            Finish(report, eo_Skipped, QStringLiteral("Nothing to turn upright"));
            return;
        }
        workers.Wait(size_t(k));
        TellUpright(*this, turns[size_t(k)], report);
    });
    // After an abort the turns under way finish; a picture turned is told as turned.
    workers.Stop();
    for (int i = told; i < n; ++i) {
        const int k = turnOf[size_t(i)];
        if (k >= 0 && turns[size_t(k)].finished)
            TellUpright(*this, turns[size_t(k)], reports[size_t(i)]);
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
