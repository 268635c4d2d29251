/*
 * Runs the main window from construction to close. The constructor builds the controls and ties
 * the thumbnail view, its processors, the settings model and the hand-over listener together; the
 * first show restores settings and layout, and a short timer then sets fCV_Active and starts the
 * first browse. From then on, changes in gObserver arrive as events that refresh the controls, the
 * status line and the preview. Work that would disturb a running import goes through
 * m_busy.WhenOpen and waits for its end. Closing stops loading, stores the settings and detaches
 * callbacks that point to the window.
 */
#include "Main.h"

#include "CVProgress.h"
#include "CV_FoldersManager.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_ImportOptionsFrame.h"
#include "CV_Program.h"
#include "CV_Scheduler.h"
#include "CV_Splash.h"
#include "CV_UReg.h"
#include "CV_Utils.h"
#include "Colors.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Print.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "Numeric.h"
#include "Paths.h"
#include "Prompts.h"
#include "UserFolders.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

const QChar kQuote = QLatin1Char('"');
const QChar kSemicolon = QLatin1Char(';');

bool IsLineBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

} // namespace

// Splits at semicolons and line breaks, but copies a quoted stretch whole, quotes included, so a
// separator inside it does not split. The text "a;b";c with its quotes gives two pieces, "a;b" and
// c. Empty pieces are skipped. Removing the quotes is left to the caller.
void ParseParamList(const QString& text, QStringList& target)
{
    target.clear();
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && IsLineBreak(text[i]))
            ++i;
        QString piece;
        while (i < n && text[i] != kSemicolon && !IsLineBreak(text[i])) {
            const QChar c = text[i];
            if (c == kQuote || c == QLatin1Char('\'')) {
                // Looks for the same kind of quote, so an apostrophe within double quotes is
                // ordinary text. A quote without a partner takes in the rest of the text.
                const qsizetype close = text.indexOf(c, i + 1);
                const qsizetype end = close < 0 ? n : close + 1;
                piece += text.mid(i, end - i);
                i = end;
            } else {
                piece += c;
                ++i;
            }
        }
        // The inner loop stops in front of a separator without taking it. A semicolon is stepped
        // over here and line breaks at the top of the outer loop; without these steps the outer
        // loop would stand still.
        if (i < n && text[i] == kSemicolon)
            ++i;
        if (!piece.isEmpty())
            target.append(piece);
    }
}

// Takes `c` off both ends and leaves it alone inside. The test of `first` against `last` keeps the
// two from crossing when the text consists of nothing but `c`; the result is then empty.
QString StripChar(const QString& text, QChar c)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == c)
        ++first;
    while (last > first && text[last - 1] == c)
        --last;
    return text.mid(first, last - first);
}

// Writes the form ParseParamList reads: each argument in double quotes and followed by a
// semicolon, so a folder name containing a semicolon stays in one piece.
QString BuildHandOverText(const QStringList& arguments)
{
    QString text;
    for (const QString& argument : arguments)
        text += kQuote + argument + kQuote + kSemicolon;
    return text;
}

// Has three outcomes: Folder with a path ending in a slash, Missing with a message for the user,
// and the untouched starting result for an empty argument or something that exists but is no
// folder. Callers treat the last one as nothing to do.
TCV_FolderArgument ResolveFolderArgument(const QString& argument)
{
    TCV_FolderArgument result;
    if (argument.isEmpty())
        return result;
    const QString full = QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
    QString folder;
    // A folder that exists under the given spelling is taken at once. Anything else goes through
    // GetTrueCasePath, whose exception is turned into the Missing result here and does not reach
    // the callers.
    if (QFileInfo(full).isDir()) {
        folder = Platform::IncludeTrailingSlash(full);
    } else {
        try {
            folder = Platform::IncludeTrailingSlash(GetTrueCasePath(full));
        } catch (const std::exception&) {
            result.kind = TCV_FolderArgument::Missing;
            result.message = QStringLiteral("Path %1 does not exist!")
                                 .arg(Platform::ExcludeTrailingSlash(full));
            return result;
        }
    }
    if (!QFileInfo(folder).isDir())
        return result; // an existing file, or something else that is no folder
    result.kind = TCV_FolderArgument::Folder;
    result.folder = folder;
    return result;
}

// The exact name is tried first, so it wins over a "dcim" beside it; the listing then accepts
// other spellings, hidden folders included. An empty result tells the callers to stay with the
// folder itself.
QString FindDcimSubFolder(const QString& folder)
{
    const QString exact = Platform::IncludeTrailingSlash(folder) + QStringLiteral("DCIM");
    if (QFileInfo(exact).isDir())
        return Platform::IncludeTrailingSlash(exact);
    const QStringList entries
        = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& entry : entries) {
        if (Platform::AsciiEqualNoCase(entry, QStringLiteral("DCIM")))
            return Platform::IncludeTrailingSlash(Platform::IncludeTrailingSlash(folder) + entry);
    }
    return {};
}

// Whether to go into sub-folders is decided from the final path, so it holds for a DCIM found
// below the folder as well as for a folder that is itself DCIM. "/media/card/" holding a DCIM
// gives "/media/card/DCIM/" with recursion; a folder without one is browsed alone.
TCV_BrowseRequest HandOverBrowseRequest(const QString& folder)
{
    TCV_BrowseRequest request;
    const QString dcim = FindDcimSubFolder(folder);
    request.path = dcim.isEmpty() ? Platform::IncludeTrailingSlash(folder) : dcim;
    const QString last = Platform::ExtractFileName(Platform::ExcludeTrailingSlash(request.path));
    request.recursive = Platform::AsciiEqualNoCase(last, QStringLiteral("DCIM"));
    return request;
}

// Leaves one processor free within the limits of 6 and 12 workers. 4 processors give 6 workers and
// 700 ms, 8 give 7 and 300 ms, 32 give 12 and 300 ms. std::thread::hardware_concurrency may report
// 0, which the lower limit also turns into 6.
TCV_LoaderPool LoaderPoolFor(int processors)
{
    TCV_LoaderPool pool;
    pool.workers = std::clamp(processors - 1, 6, 12);
    pool.timeoutMs = pool.workers > 6 ? 300 : 700;
    return pool;
}

// Nine tenths of the screen height within 580 and 800: a height of 1080 gives 972 and so 800, one
// of 600 gives 540 and so 580.
int MainFormHeightFor(int screenHeight)
{
    return std::clamp(TB_Round(0.9 * screenHeight), 580, 800);
}

// A folder count of 0 means that the files go straight into the destination. Copying 12 of 40
// files into 3 folders reads "You will COPY 12 (of 40) files into 3 folders.", with padding blanks
// on both sides.
QString ImportStatusText(TCV_ImportMode mode, int filesToImport, int thumbsInAll, int folders)
{
    QString text = mode == imMOVE ? QStringLiteral("     You will MOVE ")
                                  : QStringLiteral("     You will COPY ");
    text += QString::number(filesToImport) + QStringLiteral(" (of ") + QString::number(thumbsInAll)
        + QStringLiteral(") files");
    if (folders > 0)
        text += QStringLiteral(" into ") + QString::number(folders) + QStringLiteral(" folders.");
    else
        text += QStringLiteral(" directly into the destination folder.");
    return text + QString(8, QLatin1Char(' '));
}

// Outlives the window: FormClose sets it as its last step, and the constructor clears it for a new
// window.
bool gMainFormClosing = false;

// ---- Main window --------------------------------------------------------------------------------

TCV_MainForm::TCV_MainForm(QWidget* parent)
    : QMainWindow(parent)
{
    // The object name is also the key for this window in the settings model's list of observed
    // parts, and ApplyPendingEdits compares it with the sender's name. It has to be set before
    // InitObserver registers it.
    setObjectName(kMainFormClassName);
    setWindowTitle(QStringLiteral("Corvella"));
    gMainFormClosing = false;

    // 1. The tray companion's autostart.
    SetSlotkeeperAutostart(GetSlotkeeperAutostart());

    BuildControls();
    BuildMenus();
    BuildDeviceCommands();
    BuildFrameActions();
    BuildPreviewActions();
    BuildPathsMenu();
    BuildThumbsMenu();
    BuildInfoCommands();
    BuildPicPreviewCommands();
    BuildViewCommands();
    BuildCommands(); // Main_Commands.cpp

    // The file-operation processor of the view, and the undo record fed by its rename events.
    ThumbsBrowserShellProcessor1 = new TThumbsBrowserShellProcessor(this);
    ThumbsBrowserShellProcessor1->SetAttachedBrowser(ThumbsBrowser1);
    ThumbsBrowserShellProcessor1->OnProgress
        = [this](QObject* s, int percent, const QString& caption) {
              Handle_ProcessProgress(s, percent, caption);
          };
    ThumbsBrowserShellProcessor1->OnRenamedFile
        = [this](const QString& oldname, const QString& newname) {
              Handle_RenamedFile(ThumbsBrowserShellProcessor1, oldname, newname);
          };
    ThumbsBrowserShellProcessor1->OnRenamedCopiedFile
        = [this](const QString& srcname, const QString& destname) {
              Handle_RenamedCopiedFile(ThumbsBrowserShellProcessor1, srcname, destname);
          };
    // It follows the system clipboard from now on.
    ThumbsBrowserShellProcessor1->Loaded();
    // The contact-sheet processor of the view.
    ThumbsBrowserPrintProcessor1 = new TThumbsBrowserPrintProcessor(this);
    ThumbsBrowserPrintProcessor1->SetAttachedShellProcessor(ThumbsBrowserShellProcessor1);
    ShowFolder = [](const QString& folder) { BringExplorerWindowToFront(folder); };

    // 2. Loader pool of the thumbnail view.
    const TCV_LoaderPool pool = LoaderPoolFor(int(std::thread::hardware_concurrency()));
    ThumbsBrowser1->SetMultiThread_Pool_Count(pool.workers);
    ThumbsBrowser1->SetMultiThread_Timeout(pool.timeoutMs);

    // 3. Height from the screen.
    resize(878, 726);
    // Without a screen the 878 by 726 size stays. The height comes from the whole screen, but the
    // window is centred in the available part, which leaves out panels and docks. RestoreForm may
    // replace both with stored bounds.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        resize(width(), MainFormHeightFor(screen->geometry().height()));
        move(screen->availableGeometry().center() - rect().center());
    }

    // 4. Flags and lists: members start empty and False.
    // 5. The browser's loading events.
    ThumbsBrowser1->OnStartedLoading
        = [this](TThumbsBrowser* s) { ThumbsBrowser1StartedLoading(s); };
    ThumbsBrowser1->OnfinishedLoading
        = [this](TThumbsBrowser* s) { ThumbsBrowser1finishedLoading(s); };
    ThumbsBrowser1->OnInitialized = [this](TThumbsBrowser* s, TTB_Browser_CurrentBrowsingMode m) {
        ThumbsBrowser1Initialized(s, int(m));
    };
    ThumbsBrowser1->OnThumbLoaded
        = [this](TThumbsBrowser*, TThumbEx* t, int) { ThumbsBrowser1ThumbLoaded(t); };
    Timer_PlanDates = new QTimer(this);
    Timer_PlanDates->setObjectName(QStringLiteral("Timer_PlanDates"));
    Timer_PlanDates->setSingleShot(true);
    connect(Timer_PlanDates, &QTimer::timeout, this, [this] { Timer_PlanDatesTimer(); });

    // 6. The thumbnail cache under the program's temporary folder.
    if (!gTempFolder.isEmpty()) {
        // gTempFolder is joined as it is, with no separator added. When the folder cannot be
        // prepared in the next step, no cache is connected.
        const QString cacheFolder = Platform::IncludeTrailingSlash(gTempFolder + gDBName);
        if (Platform::EnsurePrivateFolder(Platform::ExcludeTrailingSlash(cacheFolder)))
            ConnectThumbCache(cacheFolder);
    }

    // 7. Folder monitor; the destination tree of the plan.
    if (!ThumbsBrowser1->FolderMonitor_Active())
        ThumbsBrowser1->SetFolderMonitor_Active(true);
    if (gFoldersManager) {
        gFoldersManager->AttachedThumbsBrowser = ThumbsBrowser1;
        gFoldersManager->AttachedThumbsShellProcessor = ThumbsBrowserShellProcessor1;
        gFoldersManager->AttachedObserver = gObserver.get();
    }
    if (gObserverScheduler) {
        // The scheduler gets the address of a member of this window, so the destructor has to take
        // it back before the window is gone.
        gObserverScheduler->SetBusyGate(&m_busy);
        // Asks for the scheduler again inside the lambda, because the call comes later and the
        // global may have been released by then.
        OnEditPending = [](TCV_MainForm* sender, const QString&) {
            if (gObserverScheduler)
                gObserverScheduler->ReadyToFire(sender);
        };
    }

    m_busy.OnChanged = [this](BusyGate*, bool) { UpdateBusyControls(); };

    m_handOver.OnReceived = [this](const QString& text) { WMCopyData(text); };
    // Only the holder of the single-instance lock makes this window, so a socket left by a dead
    // instance may go.
    m_handOver.Listen(kMainFormClassName, true);
    // The gate and the settings have sent no event yet, so the starting state of both is set by
    // hand.
    UpdateImportButton();
    UpdateUndoButton();
}

TCV_MainForm::~TCV_MainForm()
{
    ReleaseFrames();
    ReleaseDevicePages();
    // Cleared early, so that a change of the gate during destruction does not reach
    // UpdateBusyControls.
    m_busy.OnChanged = nullptr;
    // The scheduler and the settings model are globals whose callbacks capture this window. Any
    // callback added in AttachObserverEvents has to be cleared here as well, or it would be called
    // on a destroyed object.
    if (gObserverScheduler) {
        gObserverScheduler->OnTiming = nullptr;
        gObserverScheduler->SetBusyGate(nullptr);
    }
    if (gObserver) {
        // The window goes: the settings model must not call into it any more.
        gObserver->OnMainChangeEvent = nullptr;
        gObserver->OnLesserChangeEvent = nullptr;
        gObserver->OnThumbsChangeEvent = nullptr;
        gObserver->OnThumbsSortEvent = nullptr;
        gObserver->OnThumbsFilterEvent = nullptr;
        gObserver->OnBrowserUpdateEvent = nullptr;
        gObserver->Remove_Observed(objectName());
    }
    // Qt deletes child widgets in the base class destructor, when the members of this class are
    // already gone. The view's callbacks use those members, so they are cleared while the object
    // is still whole.
    if (ThumbsBrowser1) {
        ThumbsBrowser1->OnStartedLoading = nullptr;
        ThumbsBrowser1->OnfinishedLoading = nullptr;
        ThumbsBrowser1->OnInitialized = nullptr;
        ThumbsBrowser1->OnThumbLoaded = nullptr;
        ThumbsBrowser1->OnThumbClicked = nullptr;
        ThumbsBrowser1->OnItemSearchCompare = nullptr;
        ThumbsBrowser1->OnItemCustomDrawFrame = nullptr;
    }
}

void TCV_MainForm::ConnectThumbCache(const QString& folder)
{
    // Without a usable cache the view still works; it only loads every thumb from its file.
    QString error;
    if (!ThumbsBrowser1->SetCacheFolder(folder, gDBName, &error))
        qWarning("thumbnail cache not available: %s", qPrintable(error));
}

void TCV_MainForm::BuildControls()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    setCentralWidget(central);

    // The builders that receive `layout` add to the same vertical box, so the order of these calls
    // is the order on screen from top to bottom.
    BuildSourceControls(layout); // Main_Sources.cpp
    BuildViewBar(layout); // Main_ViewBar.cpp
    BuildDocks(); // Main_Docks.cpp
    BuildImportBar(layout); // Main_ImportBar.cpp

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusBar1->addWidget(StatusPanel0, 1);
    setStatusBar(StatusBar1);

    Timer_Restore = new QTimer(this);
    Timer_Restore->setObjectName(QStringLiteral("Timer_Restore"));
    Timer_Restore->setSingleShot(true);
    // Started by the first showEvent, so the first browse begins 350 ms after the show event and
    // not within it.
    Timer_Restore->setInterval(350);
    connect(Timer_Restore, &QTimer::timeout, this, [this] { Timer_RestoreTimer(); });
}

// ---- Life cycle
// ----------------------------------------------------------------------------------

void TCV_MainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    setWindowTitle(QStringLiteral("Corvella"));
    // Qt sends a show event each time a hidden window is shown again. m_restoreDone lets the
    // restore run once, even when a second show comes before the timer has set fCV_Active.
    if (!fCV_Active && !Timer_Restore->isActive() && !m_restoreDone) {
        m_restoreDone = true;
        RestoreForm();
        Timer_Restore->start();
    }
}

void TCV_MainForm::RestoreForm()
{
    if (!gObserver)
        return;
    // While this is set, resizeEvent leaves the bar heights alone and Handle_ProcessProgress does
    // not process events. The guard resets it even when a call below throws.
    fCV_RestoringForm = true;
    const auto restoring = qScopeGuard([this] { fCV_RestoringForm = false; });
    InitObserver();
    // Read after InitObserver, whose ReadReg call loads the stored settings.
    const TCV_FormLayout& layout = gObserver->MainFormLayout();
    // Bounds that do not fit, for example after a screen was taken away, are ignored, and the
    // window keeps the size and place from the constructor.
    if (layout.BoundsFitScreen())
        setGeometry(layout.left, layout.top, layout.width, layout.height);
    ApplySkin(); // the sheet, then the colours (Main_Skins.cpp)
}

// Fills the settings in rising order of rank: fixed start values, stored settings, the command
// line, and last a DCIM folder below the source. Later steps overwrite earlier ones, so moving
// ReadReg up would put the start values over the user's own. The model is switched off meanwhile,
// and the guard switches it on again on every way out; Timer_RestoreTimer sends the events
// afterwards.
void TCV_MainForm::InitObserver()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    o->SetEnabled(false);
    const auto enable = qScopeGuard([o] { o->SetEnabled(true); });

    // 1. Browser and this window.
    o->Init_Browser(ThumbsBrowser1, ThumbsBrowserShellProcessor1);
    o->Add_Observed(objectName());

    // 2. Start values, then the stored ones.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty())
        o->SetDestPath(Platform::IncludeTrailingSlash(pictures));
    o->SetParams_Folder_Subject(QStringLiteral("A Subject"));
    o->SetParams_Files_Author(QString());
    if (!gExePath.isEmpty())
        o->SetSrcPath(gExePath);
    TTB_Thumb_CaptionsSettings captions;
    captions.Include(cap_ShowFileName);
    o->SetOptions_TB_ThumbCaption_Settings(captions);
    o->SetOptions_TB_ThumbSize(130);
    o->ReadReg();
    UpdateFilterStatus();

    // 3. The command line.
    const QStringList arguments
        = fCommandLine ? *fCommandLine : QCoreApplication::arguments().mid(1);
    fCV_FoundDrivePath = false;
    TCV_FolderArgument argument;
    // Only the first argument is looked at. With no argument the kind keeps its starting value and
    // the last branch below decides.
    if (!arguments.isEmpty())
        argument = ResolveFolderArgument(arguments.first());
    if (argument.kind == TCV_FolderArgument::Folder) {
        o->SetSrcPath(argument.folder);
        fCV_FoundDrivePath = true;
    } else if (argument.kind == TCV_FolderArgument::Missing) {
        // The start goes on with the stored source; the user learns why it is not the one asked.
        const QString message = argument.message;
        // A message box here would hold up the show event with the settings model still switched
        // off. The zero timer opens it once control is back in the event loop; the text is copied
        // because `argument` is gone by then.
        QTimer::singleShot(0, this, [message] {
            Platform::CurrentPrompts().Message(QString(), message, Platform::PromptIcon::Error);
        });
    } else if (arguments.isEmpty()) {
        // Without arguments, a stored source on a removable drive is treated like a drive just
        // found. A first argument that is a file reaches none of the branches: the stored source
        // stays and no drive is noted.
        fCV_FoundDrivePath = !o->SrcPath().isEmpty() && IsRemovableDrivePath(o->SrcPath());
    }

    // 4. A camera drive: its DCIM folder, as a PC source.
    if (fCV_FoundDrivePath) {
        // The flag is also set for an ordinary folder from the command line, so the DCIM below
        // such a folder is taken too. When there is none the source stays, but the mode still
        // changes to PC.
        const QString dcim = FindDcimSubFolder(o->SrcPath());
        if (!dcim.isEmpty())
            o->SetSrcPath(dcim);
        o->SetBrowseMode(bmPC);
    }
}

void TCV_MainForm::Timer_RestoreTimer()
{
    Timer_Restore->stop();
    // A hand-over that came before this first browse is the newest request (the restore may
    // have read the stored source over it meanwhile).
    const std::optional<TCV_BrowseRequest> handedOver = std::exchange(m_startBrowse, std::nullopt);
    // m_startBrowse was emptied while being read, so the request is used once. The source is set
    // before the frames and the main event below, which then already work with the handed-over
    // folder.
    if (handedOver && gObserver) {
        gObserver->SetBrowseMode(bmPC);
        gObserver->SetSrcPath(handedOver->path);
    }
    {
        // Held to the end of this block only. The browse calls stand after it, so they run once
        // the lock is released.
        TThumbsBrowser::LoadingLockGuard lock(ThumbsBrowser1);
        // Has to be true before GenerateMainEvent, because Handle_ObserverMainChange returns at
        // once without it. The events have to be attached by then for the same reason, or the
        // event would reach nobody.
        fCV_Active = true;
        RestoreFrames();
        AttachObserverEvents();
        ApplyCustomFormats();
        if (gObserver)
            gObserver->GenerateMainEvent(false);
    }
    // A handed-over folder brings its own choice about sub-folders. Otherwise the source chosen by
    // InitObserver is browsed, with the drive flag passed along.
    if (handedOver && gObserver)
        BrowseSourceFolder(handedOver->recursive);
    else
        BrowseSource(fCV_FoundDrivePath, 3, false);
    if (gObserver)
        gObserver->GenerateLesserEvent();
}

// Called from the restore timer and not from the constructor, so changes made while the settings
// are loaded do not reach the handlers. The lambdas capture this window, and the destructor clears
// them again.
void TCV_MainForm::AttachObserverEvents()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    if (gObserverScheduler) {
        gObserverScheduler->OnTiming = [this](TCV_Observer_Scheduler* s) {
            // A missing sender becomes an empty name, which Handle_SchedulerTiming ignores.
            const QWidget* sender = s->Sender();
            Handle_SchedulerTiming(s, sender ? sender->objectName() : QString());
        };
    }
    o->OnMainChangeEvent = [this](TCV_Observer* s, bool b) { Handle_ObserverMainChange(s, b); };
    o->OnLesserChangeEvent = [this](TCV_Observer* s) { Handle_ObserverLesserChange(s); };
    o->OnThumbsChangeEvent = [this](TCV_Observer* s) { Handle_ObserverThumbsChange(s); };
    o->OnThumbsSortEvent = [this](TCV_Observer* s) { Handle_ObserverThumbsSort(s); };
    o->OnThumbsFilterEvent = [this](TCV_Observer* s) { Handle_ObserverThumbsFilter(s); };
    o->OnBrowserUpdateEvent = [this](TCV_Observer* s) { Handle_ObserverBrowserUpdate(s); };
}

void TCV_MainForm::SaveFormLayout()
{
    if (!gObserver)
        return;
    // For a maximised or minimised window, geometry() does not give the size the user chose;
    // normalGeometry() does, and that is the one to restore at the next start.
    gObserver->MainFormLayout().StoreBounds(isMaximized() || isMinimized() ? normalGeometry()
                                                                           : geometry());
}

void TCV_MainForm::closeEvent(QCloseEvent* event)
{
    // While the gate is busy the close is refused and carried out later. If an import runs, the
    // user is asked first, and any answer but Yes leaves the import and the window as they are.
    // Other busy work is not asked about; the window simply closes when it has ended.
    if (m_busy.IsBusy()) {
        // An import runs: it has to be aborted first; the window closes once it has ended.
        event->ignore();
        if (fCV_Importing) {
            const Platform::PromptButton answer = Platform::CurrentPrompts().Ask(
                QString(), QStringLiteral("An import is in progress. Abort it and close Corvella?"),
                Platform::PromptIcon::Question, Platform::PromptButtonSet::YesNo);
            if (answer != Platform::PromptButton::Yes)
                return;
            AbortImport();
        }
        // Closes through a zero timer, so that close() runs from the event loop and not in the
        // middle of the gate's own call.
        m_busy.WhenOpen(QStringLiteral("close"),
                        [this] { QTimer::singleShot(0, this, [this] { close(); }); });
        return;
    }
    // The window can get a further close event, for example when the application quits. The flag
    // keeps FormClose from stopping everything and writing the settings a second time.
    if (!m_closeAccepted)
        FormClose();
    m_closeAccepted = true;
    QMainWindow::closeEvent(event);
}

// The order matters. Loading stops and its callbacks are dropped first, so that no late thumb
// reaches frames that are being shut down. The window bounds are put into the model before
// WriteReg, or they would miss this save.
void TCV_MainForm::FormClose()
{
    StopDeviceBrowsing();
    ThumbsBrowser1->StopBrowsing();
    ThumbsBrowser1->OnAllThumbsLoaded = nullptr;
    ThumbsBrowser1->OnfinishedLoading = nullptr;
    ThumbsBrowser1->OnInitialized = nullptr;
    ThumbsBrowser1->OnThumbLoaded = nullptr;
    Timer_PlanDates->stop();
    TerminateFrames();
    SaveFormLayout();
    ClosePicPreview();
    if (gObserver)
        gObserver->WriteReg();
    gMainFormClosing = true;
}

void TCV_MainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (fCV_RestoringForm)
        return;
    const bool maximised = isMaximized();
    Panel_Bottom->setFixedHeight(maximised ? 70 : 60);
    StatusBar1->setFixedHeight(maximised ? 40 : 35);
    // The path boxes shorten their paths again on their own resize (eventFilter).
}

// ---- Hand-over
// -----------------------------------------------------------------------------------

void TCV_MainForm::WMCopyData(const QString& text)
{
    // raise() and activateWindow() do not bring a minimised window back, so it is restored first.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();

    // The list is global and BrowseForwardedParams reads it when it runs, not now. A second
    // hand-over during an import therefore replaces the first. ParseParamList keeps the quotes, so
    // they are taken off each piece in the loop below.
    ParseParamList(text, gForwardedParams);
    for (QString& param : gForwardedParams)
        param = StripChar(param, kQuote);
    // During an import the source must not change: the newest hand-over waits for its end.
    m_busy.WhenOpen(QStringLiteral("hand-over"), [this] { BrowseForwardedParams(); });
}

void TCV_MainForm::BrowseForwardedParams()
{
    if (gForwardedParams.isEmpty())
        return;
    // Only the first parameter counts. A missing path is reported to the user, while one that
    // exists but is no folder is passed over without a message.
    const TCV_FolderArgument argument = ResolveFolderArgument(gForwardedParams.first());
    if (argument.kind == TCV_FolderArgument::Missing) {
        Platform::CurrentPrompts().Message(QString(), argument.message,
                                           Platform::PromptIcon::Error);
        return;
    }
    if (argument.kind != TCV_FolderArgument::Folder)
        return;
    // Kept in a member, as both the browse and OnBrowseRequested below use it. The path may
    // already be the DCIM below the folder that was handed over.
    m_requestedBrowse = HandOverBrowseRequest(argument.folder);
    if (gObserver) {
        gObserver->SetBrowseMode(bmPC);
        gObserver->SetSrcPath(m_requestedBrowse->path);
        if (fCV_Active) {
            RefreshMainControls();
            BrowseSourceFolder(m_requestedBrowse->recursive);
        } else {
            // The start has not browsed yet: this request is newer than the start's own source,
            // so the start browses it, once, in its place.
            m_startBrowse = m_requestedBrowse;
        }
    }
    // Also called when the browse was left to the start, so a listener must not take it as proof
    // that loading has begun.
    if (OnBrowseRequested)
        OnBrowseRequested(this, *m_requestedBrowse);
}

// ---- Busy gate
// -----------------------------------------------------------------------------------

void TCV_MainForm::UpdateBusyControls()
{
    // Runs on either change of the gate, so one call locks the controls and the next one frees
    // them. The list holds what would change the source, the destination or the thumbs shown
    // during an import; a new control of that kind belongs here too.
    const bool idle = !m_busy.IsBusy();
    for (QAction* a : { Act_RetrieveThumbs, Action_RetrieveThumbs_Recursively, Act_ChooseSourcePath,
                        Act_ChooseDestPath })
        a->setEnabled(idle);
    Image3->setEnabled(idle);
    Image1->setEnabled(idle);
    PageControl_BrowseMode->tabBar()->setEnabled(idle);
    TrackBar_ThumbSize->setEnabled(idle);
    ComboBox_SortThumbs->setEnabled(idle);
    ComboBox_Filter->setEnabled(idle);
    CheckedComboBox_Captions->setEnabled(idle);
    UpdateDeviceBusyControls();
    UpdateUndoButton();
}

// ---- Change handling
// -----------------------------------------------------------------------------

void TCV_MainForm::Handle_ObserverMainChange(TCV_Observer* Sender, bool bUpdatePreview)
{
    (void)Sender;
    // Events before the first browse are dropped and nothing is lost by it, since
    // Timer_RestoreTimer sends a main event itself after setting fCV_Active.
    if (!fCV_Active || !gObserver)
        return;
    // The running import names by the rules it took when it started.
    if (!fCV_Importing) {
        ThumbsBrowserShellProcessor1->SetDefaultFormat_RenameFolder(
            gObserver->Params_Folder_RenameFormat());
        ThumbsBrowserShellProcessor1->SetDefaultFormat_RenameFile(
            gObserver->Params_Files_RenameFormat());
    }
    // A part is refreshed only while it is on the observed list. ApplyPendingEdits takes the
    // sender off that list for the time of the event, so the fields the user is typing in are not
    // filled again from the settings.
    if (gObserver->IsObserved(QStringLiteral("ImportOptionsFrame")))
        RefreshOptionsFrameEdits();
    if (gObserver->IsObserved(objectName()))
        RefreshMainControls();
    UpdateStatusAndPreview(bUpdatePreview);
}

// Lets the status line and the preview share one folders tree. With the preview on,
// CountImportTargets builds into gFoldersManager->FoldersTree_Main and sets m_mainTreeFresh, so
// the status text has to come first. The guard clears both flags at the end, so a later call does
// not take an old tree for a new one. With the preview off, the count uses a tree of its own.
void TCV_MainForm::UpdateStatusAndPreview(bool bUpdatePreview)
{
    // The folders tree the status line counts is the one a preview built now shows.
    m_mainTreeShared = bUpdatePreview;
    const auto unshare = qScopeGuard([this] {
        m_mainTreeShared = false;
        m_mainTreeFresh = false;
    });
    UpdateStatusText();
    if (bUpdatePreview)
        UpdateImportPreview();
}

void TCV_MainForm::Handle_ObserverLesserChange(TCV_Observer* Sender)
{
    (void)Sender;
    TCV_Observer* o = gObserver.get();
    // Needs the first browse to have been prepared, so Timer_RestoreTimer sends the first useful
    // event of this kind at its end.
    if (!fCV_Active || !o || !o->IsObserved(objectName()))
        return;
    // 1. The Skin menu.
    UpdateSkinMenu();
    // 2. Panels and their menu items.
    Button_Preview->setChecked(o->EnvStatus_ShowPreview());
    MenuItem_ShowPreview->setChecked(o->EnvStatus_ShowPreview());
    Button_ImportOptions->setChecked(o->EnvStatus_ShowImportOptions());
    MenuItem_ShowSettings->setChecked(o->EnvStatus_ShowImportOptions());
    MenuItem_QuickSubject->setChecked(o->EnvStatus_ShowQuickSubject());
    Panel_QuickSubject->setVisible(o->EnvStatus_ShowQuickSubject());
    MenuItem_QuickDescription->setChecked(o->EnvStatus_ShowQuickDescription());
    Panel_QuickDescription->setVisible(o->EnvStatus_ShowQuickDescription());
    // 3. Embedded side frames.
    const bool embedded = o->EnvStatus_FrameContainer_Options() == fc_Panel;
    // A panel is visible only when its frame lives in the panel and is switched on. A frame shown
    // in another container leaves its panel hidden, even though its button and menu item stay
    // checked.
    Panel_PreviewFrame->setVisible(o->EnvStatus_FrameContainer_Preview() == fc_Panel
                                   && o->EnvStatus_ShowPreview());
    Panel_OptionsFrame->setVisible(embedded && o->EnvStatus_ShowImportOptions());
    MenuItem_EmbedSettings->setChecked(embedded);
    UpdateEmbedPanelWidth();
    // 5. Captions.
    ThumbsBrowser1->SetThumbCaption_Settings(o->Options_TB_ThumbCaption_Settings());
    // 6. Thumb size, and the view bar's lists.
    UpdateViewBarChoices();
    // 7. Sort.
    if (ThumbsBrowser1->SortType() != o->Options_TB_ThumbSort())
        ThumbsBrowser1->SetSortType(o->Options_TB_ThumbSort());
}

void TCV_MainForm::Handle_ObserverThumbsChange(TCV_Observer* Sender)
{
    (void)Sender;
    UpdateStatusAndPreview(true);
}

void TCV_MainForm::Handle_ObserverThumbsSort(TCV_Observer* Sender)
{
    (void)Sender;
    if (gObserver)
        ThumbsBrowser1->SetSortType(gObserver->Options_TB_ThumbSort());
}

void TCV_MainForm::Handle_ObserverThumbsFilter(TCV_Observer* Sender)
{
    (void)Sender;
    // While an import runs its thumbs point at their copies: the view is filtered once it ends.
    m_busy.WhenOpen(QStringLiteral("thumbs-filter"), [this] {
        // Asked inside the lambda because it may run much later, when the import has ended and the
        // settings model may be gone.
        if (!gObserver)
            return;
        // One moment for the whole pass: a pass across midnight filters every thumb alike.
        m_filterPassNow = FilterClock ? FilterClock() : Platform::Now();
        // The fixed moment holds for this one pass. It is reset even if filtering throws, so it
        // cannot be used for a later pass.
        const auto done = qScopeGuard([this] { m_filterPassNow.reset(); });
        ThumbsBrowser1->FilterThumbs(true);
        ThumbsBrowser1->SetSortType(gObserver->Options_TB_ThumbSort());
        ThumbsBrowser1->ClearThumbs_NotInPaths();
    });
}

void TCV_MainForm::Handle_ObserverBrowserUpdate(TCV_Observer* Sender)
{
    (void)Sender;
}

void TCV_MainForm::Handle_SchedulerTiming(TCV_Observer_Scheduler* Sender, const QString& pending)
{
    (void)Sender;
    // `pending` is the object name of the part with unsaved edits; empty means there was no
    // sender. It also goes into the gate's key, so the main window and the options frame wait
    // under keys of their own.
    if (pending.isEmpty())
        return;
    // While an import runs the settings it took stay as they are: the edits go in when it ends.
    m_busy.WhenOpen(QStringLiteral("scheduler:") + pending,
                    [this, pending] { ApplyPendingEdits(pending); });
}

void TCV_MainForm::ApplyPendingEdits(const QString& name)
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    // Taken off the observed list so that the main event sent below does not refresh the sender's
    // own fields. The guard puts the name back on every way out.
    o->Remove_Observed(name);
    const auto reAdd = qScopeGuard([o, name] { o->Add_Observed(name); });
    if (name == objectName()) {
        {
            // With the model off, the two setters send no events. The inner block ends before
            // GenerateMainEvent, so the model is on again by then and one event covers both
            // fields.
            o->SetEnabled(false);
            const auto enable = qScopeGuard([o] { o->SetEnabled(true); });
            o->SetParams_Folder_Subject(Edit_subject->text());
            o->SetParams_Files_Subject(Edit_Description->text());
        }
        o->GenerateMainEvent(true);
    } else if (gImportOptionsFrame && name == gImportOptionsFrame->objectName()) {
        ApplyOptionsFramePendingEdits();
    }
}

// Copies the settings into the controls without the controls reporting back. Called for a main
// event while this window is observed, and directly by BrowseForwardedParams.
void TCV_MainForm::RefreshMainControls()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    // 1. Source page.
    {
        // Without the blocker, setting the page would look like the user choosing another source
        // page.
        const QSignalBlocker block(PageControl_BrowseMode);
        PageControl_BrowseMode->setCurrentIndex(int(o->BrowseMode()));
    }
    UpdateImportButton();
    if (!fCV_Importing)
        ThumbsBrowserShellProcessor1->MinExifYear = o->Params_ExifMinYear();
    // 2. Paths and quick edits (filled with the settings' events off, so they mark nothing).
    ShowShortPath(Edit_SrcPath, o->SrcPathText());
    ShowShortPath(Edit_DestPath, o->DestPath());
    {
        // The former state is remembered instead of simply switching the model on at the end,
        // because a caller may have switched it off itself.
        const bool enabled = o->Enabled();
        o->SetEnabled(false);
        const auto restore = qScopeGuard([o, enabled] { o->SetEnabled(enabled); });
        // setText puts the cursor at the end and drops the selection, so a field whose text is
        // already right is left untouched.
        if (Edit_subject->text() != o->Params_Folder_Subject())
            Edit_subject->setText(o->Params_Folder_Subject());
        if (Edit_Description->text() != o->Params_Files_Subject())
            Edit_Description->setText(o->Params_Files_Subject());
    }
    // 4. Check marks.
    MenuItem_CheckBoxes->setChecked(o->Options_TB_ShowCheckBoxes());
    MenuItem_RotateButtons->setChecked(o->Options_TB_ShowRotateButtons());
    MenuItem_Rating->setChecked(o->Options_TB_ShowRating());
    MenuItem_AutoOrientation->setChecked(o->Options_Metadata_AutoPicOrientation());
    // 5. The thumbs' boxes; device items have no rating box.
    ThumbsBrowser1->SetShowCheckBoxes(o->Options_TB_ShowCheckBoxes());
    ThumbsBrowser1->SetShowRotateButtons(o->Options_TB_ShowRotateButtons());
    ThumbsBrowser1->SetShowRatingBox(o->Options_TB_ShowRating() && o->BrowseMode() == bmPC);
    // Thumbs upright by their orientation tag, or as stored: the pictures are read again.
    TThumbsbrowser_MetaData_Options* meta = ThumbsBrowser1->MetaData_Options();
    // Compared first, so that the costly reload follows a changed setting and not every main
    // event. The option is stored before the reload, which waits while the gate is busy.
    if (meta->UseExifOrientationForThumbs() != o->Options_Metadata_AutoPicOrientation()) {
        meta->SetUseExifOrientationForThumbs(o->Options_Metadata_AutoPicOrientation());
        // Every picture is read again (from the cache where it has it), unchanged files too.
        m_busy.WhenOpen(QStringLiteral("orientation-reload"), [this] {
            for (TThumbEx* t : ThumbsBrowser1->VisibleThumbs().List())
                t->SetExploringStatus(thbNotExplored);
            ThumbsBrowser1->ReLoadFiles();
        });
    }
    // 6. Undo.
    UpdateUndoButton();
}

void TCV_MainForm::RefreshOptionsFrameEdits()
{
    if (gImportOptionsFrame)
        gImportOptionsFrame->RefreshSubjectEdits();
}

// Works out the three numbers of the status line. With check boxes on, only checked thumbs are to
// be imported; with them off, all thumbs in the view are. Without a settings model it counts as
// for a PC source with no check boxes and no folders.
void TCV_MainForm::CountImportTargets(int& filesToImport, int& thumbsInAll, int& folders)
{
    const bool checkBoxes = gObserver && gObserver->Options_TB_ShowCheckBoxes();
    filesToImport = 0;
    if (checkBoxes) {
        for (int i = 0; i < ThumbsBrowser1->ThumbsCount(); ++i) {
            if (const TThumbEx* t = ThumbsBrowser1->Thumbat(i); t && t->Checked())
                ++filesToImport;
        }
    } else {
        filesToImport = ThumbsBrowser1->ThumbsCount();
    }
    // The thumbs of the page shown: those of another source kind (the PC folder's while a device
    // is shown, or a device's while the folder is) are no part of "all".
    const TCV_BrowseMode mode = gObserver ? gObserver->BrowseMode() : bmPC;
    // Thumbs hidden by the filter belong to the total but not to the files to import. 30 shown and
    // 10 hidden of the same source kind give 40; hidden ones of another kind add nothing.
    const std::vector<TThumbEx*>& hidden = ThumbsBrowser1->FilterHiddenThumbs();
    thumbsInAll = ThumbsBrowser1->ThumbsCount()
        + int(std::count_if(hidden.cbegin(), hidden.cend(), [mode](const TThumbEx* t) {
                      return t && ThumbFitsBrowseMode(t->Source_IS_WIA(), t->Source_IS_WPD(), mode);
                  }));
    folders = 0;
    if (gObserver && gFoldersManager) {
        const TTB_Shell_FolderRenameFormat rule = gObserver->Params_Folder_RenameFormat();
        // A subject rule gives 1 when there is a subject and at least one file, else 0.
        // ImportStatusText turns that 0 into "directly into the destination folder".
        if (rule.RenameOptions == rfd_Subject) {
            // One folder holding every file to import: no tree needed to count it.
            folders = !gObserver->Params_Folder_Subject().isEmpty() && filesToImport > 0 ? 1 : 0;
        } else {
            // Used when the result is not shared, so that a mere count does not replace the tree
            // in gFoldersManager.
            TTB_Shell_Tree_Folders_NodeArray local;
            TTB_Shell_Tree_Folders_NodeArray& tree
                = m_mainTreeShared ? gFoldersManager->FoldersTree_Main : local;
            gFoldersManager->CreateFoldersTree_Main(tree);
            m_mainTreeFresh = m_mainTreeShared;
            // Nodes without files of their own are not counted: a year folder holding nothing but
            // three day folders with pictures adds nothing, and the result is 3.
            folders = int(std::count_if(tree.cbegin(), tree.cend(),
                                        [](const auto& node) { return node.FilesCount > 0; }));
        }
    }
}

void TCV_MainForm::UpdateStatusText()
{
    int files = 0;
    int all = 0;
    int folders = 0;
    CountImportTargets(files, all, folders);
    StatusPanel0->setText(
        ImportStatusText(gObserver ? gObserver->ImportMode() : imCOPY, files, all, folders));
}

void TCV_MainForm::ApplyCustomFormats()
{
    if (!gObserver)
        return;
    const TCV_FileFormats& formats = gObserver->CustomFormats();
    // Decided by the whole list, selected or not, while the loop below registers selected formats
    // only. Clearing first lets this be called again without adding a format twice.
    ThumbsBrowser1->SetAllowCustomformat_ExternalReader(formats.Count() > 0);
    ThumbsBrowser1->ClearCustomFileFormatsRead();
    for (const auto& format : formats.GetList()) {
        if (!format->Selected)
            continue;
        TTB_Browser_FileFormat f;
        f.Extension = format->Extension;
        f.Description = format->Name;
        f.IsMultiPicture = false;
        f.IsVideo = false;
        f.GenericFile = true;
        ThumbsBrowser1->AddCustomFileFormatRead(f);
    }
}

// ---- Progress
// ------------------------------------------------------------------------------------

void TCV_MainForm::Handle_ProcessProgress(QObject* Sender, int percent, const QString& caption)
{
    (void)Sender;
    // A hidden or disabled window shows no progress and, just as important, processes no events
    // here.
    if (!isVisible() || !isEnabled())
        return;
    ShowProgress(percent, caption, m_progressKeptOpen);
    // The focus goes back to the main window only when something else has it.
    if (!isActiveWindow())
        activateWindow();
    // Keeps the window painted and responsive during a long operation. It can also deliver clicks,
    // timers or a close event in the middle of that operation, so code that reports progress must
    // be ready for such calls; m_busy is what holds back the ones that would disturb an import.
    if (!fCV_RestoringForm)
        QCoreApplication::processEvents();
}
