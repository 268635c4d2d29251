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
#include "MainThread.h"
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
#include <optional>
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

// What one picture's turn came to.
struct TurnOutcome
{
    TTB_OrientationFix fix = ofx_Failed;
    QString error;
    int tag = 0; // the orientation tag the file holds after a turn stored as a tag
};

// One picture's turn; it runs on a thread of its own and touches nothing but its file.
using TurnJob = std::function<TurnOutcome(const TTB_WriteGate& mayWrite)>;

// The note of a turn given up.
QString TurnGivenUpText()
{
    return QStringLiteral("Reading or writing the picture took too long: it was left as it was");
}

// The note of a turn no thread could be started for.
QString TurnNotStartedText()
{
    return QStringLiteral("No thread could be started to turn the picture: it was left as it was");
}

// Runs the turns of `jobs` on a few threads of their own, each taking the next turn not yet
// taken, while the caller waits for them one by one (WaitFor) and its progress serves the
// window. A turn still running when the time limit is up, or when the user aborts, is given up:
// its thread is left to end by itself, the gate refuses its rewrite (the turned file written
// beside it is removed, the file stays as it was), its result is dropped and a new thread takes
// its place for the turns left. When no thread
// is left to take a turn (the system refused to start one), the turns not taken are not done
// (NotStarted). Everything the threads touch is shared with them, so they may outlive the
// caller.
class BoundedTurns
{
public:
    enum class Wait { Finished, GivenUp, Aborted, NotStarted };

    BoundedTurns(std::vector<TurnJob> jobs, QStringList names, size_t threads,
                 std::chrono::milliseconds limit, std::function<void(const QString&)> beforeTurn,
                 std::function<void(const QString&)> afterTurn)
        : m(std::make_shared<Shared>())
    {
        m->jobs = std::move(jobs);
        m->names = std::move(names);
        m->states.resize(m->jobs.size());
        m->limit = limit;
        m->beforeTurn = std::move(beforeTurn);
        m->afterTurn = std::move(afterTurn);
        const std::lock_guard<std::mutex> lock(m->mutex);
        for (size_t k = 0; k < std::min(threads, m->jobs.size()); ++k)
            StartThread(m);
    }
    ~BoundedTurns() { Stop(); }
    BoundedTurns(const BoundedTurns&) = delete;
    BoundedTurns& operator=(const BoundedTurns&) = delete;

    // Waits until turn k has finished; `serve` runs about every 50 ms meanwhile and `aborted`
    // is asked as often.
    Wait WaitFor(size_t k, const std::function<void()>& serve,
                 const std::function<bool()>& aborted)
    {
        std::unique_lock<std::mutex> lock(m->mutex);
        for (;;) {
            Slot& slot = m->states[k];
            if (slot.givenUp)
                return Wait::GivenUp;
            if (slot.finished)
                return Wait::Finished;
            if (!slot.started && m->takers == 0 && !m->stop)
                return Wait::NotStarted;
            // A turn past its gate is renaming its turned file over the original: it is waited
            // for, since only the rename and the folder's flush are left and the file may
            // already be turned. Until then the write and the flush of the turned file can be
            // given up.
            if (!slot.writing) {
                if (aborted()) {
                    GiveUpAllLocked();
                    return Wait::Aborted;
                }
                if (slot.started && std::chrono::steady_clock::now() - slot.startedAt >= m->limit) {
                    GiveUpLocked(k);
                    return Wait::GivenUp;
                }
            }
            m->changed.wait_for(lock, std::chrono::milliseconds(50));
            if (m->states[k].finished)
                continue;
            lock.unlock();
            serve();
            lock.lock();
        }
    }
    // No further turn starts; the turns under way are given up, but for those past their gate,
    // whose rename is waited for.
    void Stop()
    {
        std::unique_lock<std::mutex> lock(m->mutex);
        GiveUpAllLocked();
        m->changed.wait(lock, [&] {
            return std::all_of(m->states.begin(), m->states.end(),
                               [](const Slot& s) { return !s.writing || s.finished; });
        });
    }
    // The result of a turn that finished and was not given up.
    std::optional<TurnOutcome> Outcome(size_t k) const
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        const Slot& slot = m->states[k];
        if (slot.finished && !slot.givenUp)
            return slot.outcome;
        return std::nullopt;
    }

private:
    struct Slot
    {
        bool started = false;
        bool writing = false; // past its gate: renaming its turned file over the original
        bool finished = false;
        bool givenUp = false;
        std::chrono::steady_clock::time_point startedAt;
        TurnOutcome outcome;
    };
    struct Shared
    {
        std::vector<TurnJob> jobs;
        QStringList names;
        std::vector<Slot> states;
        std::chrono::milliseconds limit { 0 };
        std::function<void(const QString&)> beforeTurn;
        std::function<void(const QString&)> afterTurn;
        std::mutex mutex;
        std::condition_variable changed;
        size_t next = 0;
        bool stop = false;
        int takers = 0; // threads that still take turns
    };

    // Called with the mutex held.
    static void StartThread(const std::shared_ptr<Shared>& shared)
    {
        ++shared->takers;
        if (!Platform::StartSelfFreeingThread([shared] { Work(*shared); }))
            --shared->takers;
    }

    static void Work(Shared& s)
    {
        for (;;) {
            size_t k = 0;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.stop || s.next >= s.jobs.size()) {
                    --s.takers;
                    s.changed.notify_all();
                    return;
                }
                k = s.next++;
                s.states[k].started = true;
                s.states[k].startedAt = std::chrono::steady_clock::now();
            }
            TurnOutcome outcome;
            try {
                if (s.beforeTurn)
                    s.beforeTurn(s.names.value(qsizetype(k)));
                outcome = s.jobs[k]([&s, k] {
                    std::lock_guard<std::mutex> lock(s.mutex);
                    if (s.states[k].givenUp)
                        return false;
                    s.states[k].writing = true;
                    return true;
                });
            } catch (const std::exception& e) {
                // The rewrite is safe: the file is as it was.
                outcome = TurnOutcome { ofx_Failed, QString::fromLocal8Bit(e.what()), 0 };
            } catch (...) {
                outcome = TurnOutcome { ofx_Failed, QStringLiteral("The turn failed"), 0 };
            }
            bool givenUp = false;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                Slot& slot = s.states[k];
                slot.finished = true;
                givenUp = slot.givenUp;
                if (!givenUp)
                    slot.outcome = std::move(outcome);
            }
            s.changed.notify_all();
            if (s.afterTurn)
                s.afterTurn(s.names.value(qsizetype(k)));
            // Another thread took this one's place when its turn was given up (and it no longer
            // counts among the takers).
            if (givenUp)
                return;
        }
    }

    void GiveUpLocked(size_t k)
    {
        Slot& slot = m->states[k];
        const bool running = slot.started && !slot.finished && !slot.givenUp;
        slot.givenUp = true;
        if (!running)
            return;
        --m->takers;
        if (!m->stop && m->next < m->jobs.size())
            StartThread(m);
    }
    void GiveUpAllLocked()
    {
        m->stop = true;
        for (Slot& slot : m->states) {
            if (slot.started && !slot.finished && !slot.writing && !slot.givenUp) {
                slot.givenUp = true;
                --m->takers;
            }
        }
    }

    std::shared_ptr<Shared> m;
};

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
                     bool bTagIfNotLossless, const std::function<void()>& serve, Report& report)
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
        // The turn runs on a thread of its own, bounded by the time limit: the libraries may
        // take any time over a damaged file.
        const bool jpeg = TB_IsJpegExt(ext);
        const TurnJob job = [name, jpeg, mode, bKeepFileTimes,
                             bTagIfNotLossless](const TTB_WriteGate& mayWrite) {
            TurnOutcome out;
            if (jpeg) {
                // A turn stored as a tag combines the file's own tag with the user's turn.
                FileMetadata before;
                if (ReadMetadataFromFile(name, before))
                    out.tag = TB_TurnedOrientation(std::max(1, before.ExifOrientation()), mode);
                out.fix = TB_TurnJpegFile(name, mode, bKeepFileTimes, &out.error,
                                          bTagIfNotLossless, mayWrite);
            } else {
                out.fix = TB_TurnTiffFile(name, mode, bKeepFileTimes, &out.error, mayWrite);
            }
            return out;
        };
        BoundedTurns turn({ job }, { name }, 1, p.TurnTimeLimit, p.BeforeTurn,
                          p.AfterTurn);
        switch (turn.WaitFor(0, serve, [&p] { return p.Aborted(); })) {
        case BoundedTurns::Wait::Aborted:
            return; // not done
        case BoundedTurns::Wait::GivenUp:
            Finish(report, Processor::eo_Failed, TurnGivenUpText());
            return;
        case BoundedTurns::Wait::NotStarted:
            Finish(report, Processor::eo_Failed, TurnNotStartedText());
            return;
        case BoundedTurns::Wait::Finished:
            break;
        }
        const TurnOutcome out = turn.Outcome(0).value_or(TurnOutcome {});
        const TTB_OrientationFix fix = out.fix;
        error = out.error;
        kind = fix == ofx_Turned || fix == ofx_Tagged ? TurnKind::Done
            : fix == ofx_NotPossible && !jpeg         ? TurnKind::NotInPlace
                                                      : TurnKind::Failed;
        if (fix == ofx_Tagged)
            tagged = out.tag > 0
                ? out.tag
                : TB_TurnedOrientation(std::max(1, thumb->SourceExif_Orientation()), mode);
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
        const auto serve = [&] {
            DoProgress(i > 0 ? ProgressPercent(i - 1, int(theThumbs.size())) : 0, ResText(3007));
        };
        if (TThumbEx* thumb = ThumbByUniqueID(theThumbs[size_t(i)]))
            RotateThumbFile(*this, thumb, bAllowOverWriteFile, bKeepFileTimes, bTagIfNotLossless,
                            serve, report);
        else
            Finish(report, eo_Skipped, QStringLiteral("The thumb is gone"));
    });
    return reports;
}

// ---- Orientation correction ---------------------------------------------------------------------

namespace {

// One picture to turn upright.
struct UprightTurn
{
    QString name;
    int orientation = 0; // the thumb's, when the turn was asked for
    qint64 pixels = 0; // the picture's size as its thumb knows it
    bool jpeg = false;
};

// How many turns run at once: a turn holds the picture's coefficients twice, about 6 bytes a
// pixel (a picture whose size is not known counts as a large camera picture), so as many as the
// largest picture allows within the memory budget, one a core at most. The lossless transform of
// a large picture takes tens of milliseconds of one core, which is what the threads share.
size_t UprightThreads(const std::vector<UprightTurn>& turns)
{
    constexpr qint64 kMemoryBudget = 1024LL * 1024 * 1024;
    qint64 largest = 1;
    for (const UprightTurn& turn : turns)
        largest = std::max(largest, turn.pixels);
    const qint64 fitting = std::max<qint64>(1, kMemoryBudget / (6 * largest));
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min({ cores, size_t(fitting), turns.size() });
}

// Tells one finished turn: its report and the orientation its thumb (when it still has one) now
// shows.
void TellUpright(Processor& p, const QString& name, const TurnOutcome& turn, Report& report)
{
    if (turn.fix == ofx_Turned || turn.fix == ofx_NotNeeded) {
        // Not needed: the file itself says it stands upright already.
        if (TThumbsBrowser* browser = p.AttachedBrowser())
            if (TThumbEx* thumb = browser->Thumbat(name))
                thumb->SetSourceExif_Orientation(1);
        if (turn.fix == ofx_Turned)
            report.Target = name;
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
    // Each turn touches only its own file (one safe rewrite), so the pictures need no order
    // among themselves.
    std::vector<TurnJob> jobs;
    QStringList names;
    for (const UprightTurn& turn : turns) {
        jobs.push_back([turn, bKeepFileTimes](const TTB_WriteGate& mayWrite) {
            TurnOutcome out;
            out.fix = turn.jpeg ? TB_FixJpegOrientation(turn.name, turn.orientation,
                                                        bKeepFileTimes, &out.error, mayWrite)
                                : TB_FixTiffOrientation(turn.name, turn.orientation,
                                                        bKeepFileTimes, &out.error, mayWrite);
            return out;
        });
        names << turn.name;
    }
    BoundedTurns workers(std::move(jobs), names, UprightThreads(turns), TurnTimeLimit, BeforeTurn,
                         AfterTurn);
    int told = 0;
    RunEntries(*this, AttachedBrowser(), n, ResText(3006), [&](int i) {
        TTB_Shell_EntryReport& report = reports[size_t(i)];
        told = i + 1;
        const int k = turnOf[size_t(i)];
        if (k < 0) {
            Finish(report, eo_Skipped, QStringLiteral("Nothing to turn upright"));
            return;
        }
        const auto serve = [&] { DoProgress(i > 0 ? ProgressPercent(i - 1, n) : 0, ResText(3006)); };
        switch (workers.WaitFor(size_t(k), serve, [this] { return Aborted(); })) {
        case BoundedTurns::Wait::Finished:
            TellUpright(*this, theFileList.at(i), workers.Outcome(size_t(k)).value_or(TurnOutcome {}),
                        report);
            break;
        case BoundedTurns::Wait::GivenUp:
            Finish(report, eo_Failed, TurnGivenUpText());
            break;
        case BoundedTurns::Wait::NotStarted:
            Finish(report, eo_Failed, TurnNotStartedText());
            break;
        case BoundedTurns::Wait::Aborted:
            break; // not done
        }
    });
    // After an abort no further turn starts and those under way are given up (a rename under
    // way ends first); a picture turned meanwhile is told as turned.
    workers.Stop();
    for (int i = told; i < n; ++i) {
        const int k = turnOf[size_t(i)];
        if (k < 0)
            continue;
        if (const std::optional<TurnOutcome> outcome = workers.Outcome(size_t(k)))
            TellUpright(*this, theFileList.at(i), *outcome, reports[size_t(i)]);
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
