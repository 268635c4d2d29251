// Import benchmark: the real import road of the main window, headless.
//
//   bench/import [--count N] [--mode copy|move|both|none] [--peer] [SOURCE [DEST]]
//
// Without SOURCE it makes N synthetic photos (300 by default; 2-megapixel JPEG pictures with EXIF
// dates spread over 30 days) in a temporary folder. It starts the main window offscreen in a
// private home (its settings never touch the user's), browses SOURCE, and imports every picture
// into a new sub-folder of DEST (a temporary folder when DEST is not given) with the default
// date-tree folder rule: first by copy, then by move (--mode both, the default; the move takes
// the pictures from the copy's tree into a temporary folder, so that SOURCE stays as it was).
// --mode move moves SOURCE itself and then needs DEST. Confirmations are
// accepted and messages answered by the program itself. Each import starts when the browse of
// its source has ended. With --peer it then copies the files the copy took with `cp --parents`
// followed by `sync` into a sibling folder of the import's, on the same disk, and times that
// (peer_s) as the import's peer in the same run (not with --mode move, which leaves nothing to
// copy). Every timed step starts after a `sync`, so that no step pays for the writes of the one
// before. The last line is
//   import files=... bytes=... copy_s=... move_s=... mb_per_s=... peer_s=... fsyncs=...
// where files and bytes are those of the files the first import took (the files the browse listed;
// a file it does not list is told on stderr), mb_per_s is that of the copy, fsyncs the number of
// flushes of files, folders and file systems the imports made (-1 for a step that was not run).
// Each import also writes the seconds of its steps to stderr ("copy phases: ..."), after the
// seconds of the browse of its source, from the browse's start until every thumb of the tree shows
// its picture ("browse files=... s=..."). Before the first import, with the check boxes shown, the
// main window's Check -> All command runs over every thumb, and its reaction (the marks, the status
// line, the import preview and the events they leave) is written to stderr as "check_all files=...
// s=...". --mode none stops there: it browses SOURCE, runs the check-all and imports nothing (for a
// SOURCE too large to copy, such as a folder of 100,000 hard links); its last line is then that of
// the check-all, on stdout. With CV_PERF_CONTROL naming the control fifo of a `perf record
// --control fifo:FIFO -D -1`, the check-all is the only span perf records.

#include "CV_CommandEnable.h"
#include "CV_ConfirmDLG.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "Main.h"

#include "BenchPhotos.h"
#include "MainFormTestSeams.h"

#include "Metadata.h"
#include "Paths.h"
#include "Prompts.h"
#include "Shell.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

// Answers every message with its first button and every question with Yes or OK.
class AnsweringPrompts : public Platform::Prompts
{
public:
    Platform::PromptButton Ask(const QString&, const QString& text, Platform::PromptIcon,
                               Platform::PromptButtons buttons, Platform::PromptButton) override
    {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
        if (buttons.testFlag(Platform::PromptButton::Yes))
            return Platform::PromptButton::Yes;
        if (buttons.testFlag(Platform::PromptButton::Ok))
            return Platform::PromptButton::Ok;
        return Platform::FirstButton(buttons);
    }
    std::optional<QString> QueryText(const QString&, const QString&, const QString& v) override
    {
        return v;
    }
    std::optional<QString> ChooseFolder(const QString&, const QString&) override { return {}; }
    std::optional<QString> OpenFile(const Platform::FileDialogOptions&) override { return {}; }
    std::optional<QStringList> OpenFiles(const Platform::FileDialogOptions&) override { return {}; }
    std::optional<QString> SaveFile(const Platform::FileDialogOptions&) override { return {}; }
};

int CountFiles(const QString& folder)
{
    int n = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// The peer: `cp --parents` of the files (paths relative to `source`) into `target`, followed by
// `sync`; the seconds it took, or -1.
double RunPeer(const QString& source, const QStringList& files, const QString& target)
{
    if (!QDir().mkpath(target))
        return -1;
    ::sync();
    QElapsedTimer timer;
    timer.start();
    constexpr int perCall = 500; // well within the argument list's limit
    for (int i = 0; i < files.size(); i += perCall) {
        QProcess cp;
        cp.setWorkingDirectory(source);
        cp.start(QStringLiteral("cp"),
                 QStringList { QStringLiteral("--parents"), QStringLiteral("--") }
                     + files.mid(i, perCall) + QStringList { target });
        if (!cp.waitForFinished(-1) || cp.exitStatus() != QProcess::NormalExit || cp.exitCode() != 0)
            return -1;
    }
    ::sync();
    return timer.nsecsElapsed() / 1e9;
}

// The files an import took: paths relative to its source, and their bytes.
struct ImportedFiles
{
    QStringList files;
    qint64 bytes = 0;
};

// Runs one import of the pictures under `source` into `dest`; the seconds it took, or -1. The
// files it took (those the browse listed) go to *taken.
// With `checkOnly` it stops after the check-all and returns 0 (no import is made).
double RunImport(const QString& source, const QString& dest, TCV_ImportMode mode,
                 ImportedFiles* taken, bool checkAll, bool checkOnly = false)
{
    TCV_MainForm form;
    form.SetCommandLine({ source });
    TCV_MainFormTestSeams::ExecModal(form) = [](QDialog&) { return int(QDialog::Accepted); };
    TCV_MainFormTestSeams::ShowFolder(form) = [](const QString&) {};
    form.show();
    QElapsedTimer wait;
    wait.start();
    // Waits for events (a tick every 20 ms wakes it), so that the wait spins on no core.
    QTimer tick;
    tick.start(20);
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        while (!done()) {
            if (wait.elapsed() > 600000) {
                std::fprintf(stderr, "the browse did not end within 600 s\n");
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    };
    if (!pumpUntil([&] { return form.IsActive(); }))
        return -1;
    // The browse's end, as a user sees it: every loading run it started has finished, the
    // folder collection and the file scanner are done and every thumb shows its picture. (A
    // folder may hold files the browser does not list: the count of thumbs is no measure.)
    // A run started while one is loading joins it: the loader tells one finish for them all.
    bool started = false;
    bool loading = false;
    const auto onStarted = form.ThumbsBrowser1->OnStartedLoading;
    const auto onFinished = form.ThumbsBrowser1->OnfinishedLoading;
    form.ThumbsBrowser1->OnStartedLoading = [&](TThumbsBrowser* s) {
        started = true;
        loading = true;
        if (onStarted)
            onStarted(s);
    };
    form.ThumbsBrowser1->OnfinishedLoading = [&](TThumbsBrowser* s) {
        loading = false;
        if (onFinished)
            onFinished(s);
    };
    // A DCIM-less folder is browsed without its sub-folders: take the whole tree.
    QElapsedTimer browse;
    browse.start();
    form.BrowseSourceFolder(true);
    const bool ended = pumpUntil([&] {
        if (!started || loading || form.fCV_BusyLoading
            || form.ThumbsBrowser1->BrowsingRecursively()
            || form.ThumbsBrowser1->FileScannerRunning())
            return false;
        for (const TThumbEx* t : form.ThumbsBrowser1->AllThumbs().List()) {
            if (t->IsEmpty())
                return false;
        }
        return true;
    });
    form.ThumbsBrowser1->OnStartedLoading = onStarted;
    form.ThumbsBrowser1->OnfinishedLoading = onFinished;
    tick.stop();
    if (!ended)
        return -1;
    std::fprintf(stderr, "browse files=%d s=%.3f\n", form.ThumbsBrowser1->AllThumbsCount(),
                 double(browse.nsecsElapsed()) / 1e9);
    if (checkAll) {
        gObserver->SetOptions_TB_ShowCheckBoxes(true);
        QCoreApplication::processEvents();
        QAction* all = form.ThumbsCommandActions[std::size_t(TCV_ThumbsCommand::CheckAll)];
        // A profiler's control: `perf record --control fifo:FIFO -D -1` with CV_PERF_CONTROL=FIFO
        // records the reaction alone.
        QFile control(qEnvironmentVariable("CV_PERF_CONTROL"));
        const auto tell = [&control](const char* command) {
            if (control.isOpen()) {
                control.write(command);
                control.flush();
            }
        };
        if (!control.fileName().isEmpty())
            control.open(QIODevice::WriteOnly);
        tell("enable\n");
        QElapsedTimer reaction;
        reaction.start();
        if (all)
            all->trigger();
        QCoreApplication::processEvents();
        tell("disable\n");
        const double seconds = double(reaction.nsecsElapsed()) / 1e9;
        std::fprintf(checkOnly ? stdout : stderr, "check_all files=%d checked=%d s=%.3f\n",
                     form.ThumbsBrowser1->ThumbsCount(),
                     int(form.ThumbsBrowser1->CheckedThumbs().size()), seconds);
    }
    if (checkOnly) {
        gObserver->SetOptions_TB_ShowCheckBoxes(false);
        form.close();
        return 0;
    }
    // Check boxes are hidden below: the import takes every file the browse listed.
    taken->files.clear();
    taken->bytes = 0;
    const QDir sourceDir(source);
    for (const TThumbEx* t : form.ThumbsBrowser1->AllThumbs().List()) {
        if (t->SourceType() != st_File)
            continue;
        taken->files << sourceDir.relativeFilePath(t->SourceFileName());
        taken->bytes += t->SourceFileSize();
    }
    gObserver->SetDestPath(dest);
    gObserver->SetImportMode(mode);
    gObserver->SetOptions_TB_ShowCheckBoxes(false);
    ::sync();
    QElapsedTimer timer;
    // Where the time goes: the span of each step the processor reports progress for, by its
    // caption, in the order the steps came (what comes before the first is the import's own
    // preparation, what follows the last its closing part).
    struct Phase
    {
        QString caption;
        qint64 first = 0;
        qint64 last = 0;
    };
    std::vector<Phase> phases;
    const auto progress = form.ThumbsBrowserShellProcessor1->OnProgress;
    form.ThumbsBrowserShellProcessor1->OnProgress
        = [&](QObject* sender, int percent, const QString& caption) {
              const qint64 now = timer.nsecsElapsed();
              if (!caption.isEmpty()) {
                  if (phases.empty() || phases.back().caption != caption)
                      phases.push_back({ caption, now, now });
                  phases.back().last = now;
              }
              if (progress)
                  progress(sender, percent, caption);
          };
    timer.start();
    form.Act_DoImportExecute();
    const qint64 total = timer.nsecsElapsed();
    const double seconds = total / 1e9;
    form.ThumbsBrowserShellProcessor1->OnProgress = progress;
    QString spans = QStringLiteral("before=%1")
                        .arg((phases.empty() ? total : phases.front().first) / 1e9, 0, 'f', 3);
    // A step runs from the last progress of the step before to its own last one.
    for (size_t k = 0; k < phases.size(); ++k)
        spans += QStringLiteral(" \"%1\"=%2")
                     .arg(phases[k].caption)
                     .arg((phases[k].last - (k == 0 ? phases[k].first : phases[k - 1].last)) / 1e9,
                          0, 'f', 3);
    if (!phases.empty())
        spans += QStringLiteral(" after=%1").arg((total - phases.back().last) / 1e9, 0, 'f', 3);
    std::fprintf(stderr, "%s phases: %s\n", mode == imCOPY ? "copy" : "move", qPrintable(spans));
    if (form.LastImportOutcome().refused)
        return -1;
    std::fprintf(stderr, "%s: imported=%d skipped=%d not_deleted=%d source_changed=%d\n",
                 mode == imCOPY ? "copy" : "move", form.LastImportOutcome().imported,
                 form.LastImportOutcome().skipped, form.LastImportOutcome().notDeleted,
                 form.LastImportOutcome().sourceChanged);
    form.close();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    // A private home: the program's settings, cache and sockets go there.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    for (const char* sub : { "home", "config", "cache", "data", "run" })
        QDir().mkpath(home.path() + "/" + sub);
    QFile::setPermissions(home.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", (home.path() + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int count = 300;
    QString mode = QStringLiteral("both");
    bool peer = false;
    QStringList folders;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--count" && i + 1 < args.size())
            count = std::max(1, args[++i].toInt());
        else if (args[i] == "--mode" && i + 1 < args.size())
            mode = args[++i];
        else if (args[i] == "--peer")
            peer = true;
        else
            folders << args[i];
    }
    if (mode != "copy" && mode != "move" && mode != "both" && mode != "none") {
        std::fprintf(stderr, "usage: import [--count N] [--mode copy|move|both|none] [--peer] "
                             "[SOURCE [DEST]]\n");
        return 2;
    }

    QTemporaryDir work;
    QString source = folders.value(0);
    if (source.isEmpty()) {
        source = work.path() + "/source";
        QDir().mkpath(source);
        for (int i = 0; i < count; ++i) {
            if (!BenchPhotos::Make(
                    QStringLiteral("%1/IMG_%2.JPG").arg(source).arg(i + 1, 4, 10, QLatin1Char('0')),
                    i, count, 30, false)) {
                std::fprintf(stderr, "could not make the synthetic photos\n");
                return 1;
            }
        }
    }
    source = QDir(source).absolutePath();
    // A browse of a folder that is not there would show nothing and end never.
    if (!QFileInfo(source).isDir()) {
        std::fprintf(stderr, "the source folder %s does not exist\n", qPrintable(source));
        return 2;
    }
    // Nothing of the user's is ever moved into the temporary folder (which goes at the end): a
    // move of a given SOURCE needs a given DEST, and the pictures land in a new sub-folder of
    // DEST, never among what DEST holds already.
    if (mode == "move" && !folders.value(0).isEmpty() && folders.value(1).isEmpty()) {
        std::fprintf(stderr, "a move of your own folder needs a destination folder\n");
        return 2;
    }
    QString dest = work.path() + "/dest/";
    if (!folders.value(1).isEmpty()) {
        dest = QDir(folders.value(1)).absolutePath()
            + QStringLiteral("/corvella-bench-%1/").arg(QDateTime::currentMSecsSinceEpoch());
        if (QFileInfo::exists(dest)) {
            std::fprintf(stderr, "%s exists already\n", qPrintable(dest));
            return 2;
        }
    }
    if (!QDir().mkpath(dest)) {
        std::fprintf(stderr, "the destination folder %s cannot be made\n", qPrintable(dest));
        return 2;
    }
    const int files = CountFiles(source);

    CV_GlobalVars_Initialization();
    CV_GlobalObjects_Initialization();
    AnsweringPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);

    // Beside the import's folder, on the same disk.
    const QString peerTarget = Platform::ExcludeTrailingSlash(dest) + QStringLiteral("-peer");
    if (peer && QFileInfo::exists(peerTarget)) {
        std::fprintf(stderr, "%s exists already\n", qPrintable(peerTarget));
        return 2;
    }

    // Every flush the imports make is counted (the counters never fail a step).
    std::vector<std::unique_ptr<Platform::ShellFaultInjector>> flushes;
    for (const Platform::ShellStep step :
         { Platform::ShellStep::FsyncFile, Platform::ShellStep::FsyncFolder,
           Platform::ShellStep::SyncFileSystem })
        flushes.push_back(std::make_unique<Platform::ShellFaultInjector>(step, 0, 0));

    double copySeconds = -1;
    double moveSeconds = -1;
    ImportedFiles taken; // of the first import, which takes its files from SOURCE
    ImportedFiles movedOn;
    if (mode == "none") {
        const double checked = RunImport(source, dest, imCOPY, &taken, true, true);
        flushes.clear();
        CV_GlobalObjects_Finalization();
        CV_GlobalVars_Finalization();
        return checked < 0 ? 1 : 0;
    }
    if (mode == "copy" || mode == "both")
        copySeconds = RunImport(source, dest, imCOPY, &taken, true);
    if (mode == "move") {
        moveSeconds = RunImport(source, dest, imMOVE, &taken, true);
    } else if (mode == "both" && copySeconds >= 0) {
        // Move the copies on (only the benchmark's own folder), so that the source stays.
        const QString moved = work.path() + "/moved/";
        QDir().mkpath(moved);
        moveSeconds = RunImport(dest, moved, imMOVE, &movedOn, false);
    }
    // The peer copies the same files as the import took; it runs after the imports (a move of
    // SOURCE left nothing to copy), and every step starts after a sync.
    double peerSeconds = -1;
    if (peer && mode != "move" && !taken.files.isEmpty())
        peerSeconds = RunPeer(source, taken.files, peerTarget);

    int fsyncs = 0;
    for (const auto& counter : flushes)
        fsyncs += counter->Hits();
    flushes.clear();

    CV_GlobalObjects_Finalization();
    CV_GlobalVars_Finalization();
    const double mbPerS = copySeconds > 0 ? taken.bytes / 1048576.0 / copySeconds : -1;
    std::printf("import files=%d bytes=%lld copy_s=%.3f move_s=%.3f mb_per_s=%.1f peer_s=%.3f "
                "fsyncs=%d\n",
                int(taken.files.size()), static_cast<long long>(taken.bytes), copySeconds,
                moveSeconds, mbPerS, peerSeconds, fsyncs);
    if (int(taken.files.size()) != files)
        std::fprintf(stderr, "the source holds %d files, the browse listed %d\n", files,
                     int(taken.files.size()));
    return copySeconds < 0 && moveSeconds < 0 ? 1 : 0;
}
