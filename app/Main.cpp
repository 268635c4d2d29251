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

// The thumbnail view as the window sets it up (where it differs from the browser's defaults);
// captions, thumb size and the show options follow the settings at run time.
void SetUpThumbnailView(TThumbsBrowser* b)
{
    b->SetFileThumbs(true);
    b->SetFolderThumbs(false);
    b->SetFolderNavigation(false);
    b->SetFolderUpNavThumb(false);
    b->SetFileScanner_MaxTransfer(1000);
    b->SetNavMemoryMaxThumbs(1000);
    b->SetMultiSelect(true);
    b->SetSortType(stDateA);
    b->StyleOptions()->CaptionsOptions()->SetStyle(capSt_RowsCentered);
    b->SetShowCaptions(true);
    b->SetShowRotateButtons(true);
    b->SetShowInfoButton(true);
    b->SetShowCheckBoxes(false);
    b->SetShowRatingBox(false);
    b->SetThumbCaption_MissingText(QStringLiteral("-"));
    b->SetBackgroundColor(Platform::ColorFromTColor(15921906));
    b->SetThumbsSpacingX(2);
    b->SetThumbsSpacingY(4);
    b->DragDropOptions()->SetIS_DragSource_TB(true);
    b->DragDropOptions()->SetIS_DropTarget_TB(true);
    b->DragDropOptions()->SetIS_DragSource_Explorer(true);
    // Ratings are read from the files and written back into them; titles and keywords are not
    // followed.
    TThumbsbrowser_MetaData_Options* meta = b->MetaData_Options();
    meta->SetAutoSync_TopTitle(mdSyncOpNone);
    meta->SetAutoSync_BottomTitle(mdSyncOpNone);
    meta->SetAutoSync_Keywords(mdSyncOpNone);
    meta->SetAutoSync_Rating(mdSyncOp_ReadWrite);
    meta->SetSyncField_Rating(b->MetaTags()->CommonTags()->TagAsStr(TTBCommonTags::RatingIndex));
}

} // namespace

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
                const qsizetype close = text.indexOf(c, i + 1);
                const qsizetype end = close < 0 ? n : close + 1;
                piece += text.mid(i, end - i);
                i = end;
            } else {
                piece += c;
                ++i;
            }
        }
        if (i < n && text[i] == kSemicolon)
            ++i;
        if (!piece.isEmpty())
            target.append(piece);
    }
}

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

QString BuildHandOverText(const QStringList& arguments)
{
    QString text;
    for (const QString& argument : arguments)
        text += kQuote + argument + kQuote + kSemicolon;
    return text;
}

TCV_FolderArgument ResolveFolderArgument(const QString& argument)
{
    TCV_FolderArgument result;
    if (argument.isEmpty())
        return result;
    const QString full = QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
    QString folder;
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

TCV_BrowseRequest HandOverBrowseRequest(const QString& folder)
{
    TCV_BrowseRequest request;
    const QString dcim = FindDcimSubFolder(folder);
    request.path = dcim.isEmpty() ? Platform::IncludeTrailingSlash(folder) : dcim;
    const QString last = Platform::ExtractFileName(Platform::ExcludeTrailingSlash(request.path));
    request.recursive = Platform::AsciiEqualNoCase(last, QStringLiteral("DCIM"));
    return request;
}

TCV_LoaderPool LoaderPoolFor(int processors)
{
    TCV_LoaderPool pool;
    pool.workers = std::clamp(processors - 1, 6, 12);
    pool.timeoutMs = pool.workers > 6 ? 300 : 700;
    return pool;
}

int MainFormHeightFor(int screenHeight)
{
    return std::clamp(TB_Round(0.9 * screenHeight), 580, 800);
}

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

bool gMainFormClosing = false;

// ---- Undo dialog --------------------------------------------------------------------------------

TCV_UndoDLG_form::TCV_UndoDLG_form(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("CV_UndoDLG_form"));
    setWindowTitle(QStringLiteral("Undo Import"));
    auto* layout = new QVBoxLayout(this);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    layout->addWidget(ListBox1, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    Button_Undo = new QPushButton(QStringLiteral("Undo"), this);
    Button_Undo->setToolTip(QStringLiteral("Undo the Last Import"));
    Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    row->addWidget(Button_Undo);
    row->addWidget(Button_Cancel);
    layout->addLayout(row);
    connect(Button_Undo, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button_Cancel, &QPushButton::clicked, this, &QDialog::reject); // Esc too
    resize(520, 360);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// ---- Main window --------------------------------------------------------------------------------

TCV_MainForm::TCV_MainForm(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(kMainFormClassName);
    setWindowTitle(QStringLiteral("Corvella"));
    gMainFormClosing = false;

    // 1. The tray companion's autostart.
    SetSlotkeeperAutostart(GetSlotkeeperAutostart());

    BuildControls();
    BuildMenus();
    BuildFrameActions();
    BuildPreviewActions();
    BuildPathsMenu();
    BuildThumbsMenu();
    BuildInfoCommands();
    BuildPicPreviewCommands();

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

    // 6. The thumbnail cache under the program's temporary folder.
    if (!gTempFolder.isEmpty()) {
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
        gObserverScheduler->SetBusyGate(&m_busy);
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
    UpdateImportButton();
    UpdateUndoButton();
}

TCV_MainForm::~TCV_MainForm()
{
    ReleaseFrames();
    m_busy.OnChanged = nullptr;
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
    if (ThumbsBrowser1) {
        ThumbsBrowser1->OnStartedLoading = nullptr;
        ThumbsBrowser1->OnfinishedLoading = nullptr;
        ThumbsBrowser1->OnInitialized = nullptr;
        ThumbsBrowser1->OnThumbClicked = nullptr;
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

    // Source pages.
    PageControl_BrowseMode = new QTabWidget(central);
    PageControl_BrowseMode->setObjectName(QStringLiteral("PageControl_BrowseMode"));
    Tab_Browse_PC = new QWidget();
    Tab_Browse_PC->setObjectName(QStringLiteral("Tab_Browse_PC"));
    Tab_Browse_WIA = new QWidget();
    Tab_Browse_WIA->setObjectName(QStringLiteral("Tab_Browse_WIA"));
    Tab_Browse_WPD = new QWidget();
    Tab_Browse_WPD->setObjectName(QStringLiteral("Tab_Browse_WPD"));
    PageControl_BrowseMode->addTab(Tab_Browse_PC, QStringLiteral("PC Drives"));
    PageControl_BrowseMode->addTab(Tab_Browse_WIA, QStringLiteral("Access Camera through WIA"));
    PageControl_BrowseMode->addTab(Tab_Browse_WPD, QStringLiteral("Access Portable Device"));
    layout->addWidget(PageControl_BrowseMode);

    const QString srcHint
        = QStringLiteral("Source Folder (Where the files to be imported are). Click to Select");
    Act_ChooseSourcePath = new QAction(QStringLiteral("Select Folder Source .."), this);
    Act_ChooseDestPath = new QAction(QStringLiteral("Select Destination Folder.."), this);
    Act_RetrieveThumbs = new QAction(QStringLiteral("Show"), this);
    Act_RetrieveThumbs->setToolTip(QStringLiteral("Show Files in Source Folder"));
    Action_RetrieveThumbs_Recursively = new QAction(QStringLiteral("+Sub-Folders"), this);
    Action_RetrieveThumbs_Recursively->setToolTip(
        QStringLiteral("Show Files in Source Folder and in every Sub-Folder"));
    connect(Act_ChooseSourcePath, &QAction::triggered, this,
            [this] { Act_ChooseSourcePathExecute(); });
    connect(Act_ChooseDestPath, &QAction::triggered, this, [this] { Act_ChooseDestPathExecute(); });
    connect(Act_RetrieveThumbs, &QAction::triggered, this, [this] { Act_RetrieveThumbsExecute(); });
    connect(Action_RetrieveThumbs_Recursively, &QAction::triggered, this,
            [this] { Action_RetrieveThumbs_RecursivelyExecute(); });

    {
        auto* row = new QHBoxLayout(Tab_Browse_PC);
        Image3 = new QToolButton(Tab_Browse_PC);
        Image3->setObjectName(QStringLiteral("Image3"));
        Image3->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        Image3->setToolTip(srcHint);
        connect(Image3, &QToolButton::clicked, this, [this] { Act_ChooseSourcePath->trigger(); });
        Edit_SrcPath = new QLineEdit(Tab_Browse_PC);
        Edit_SrcPath->setObjectName(QStringLiteral("Edit_SrcPath"));
        Edit_SrcPath->setReadOnly(true);
        Edit_SrcPath->setToolTip(srcHint);
        Edit_SrcPath->installEventFilter(this);
        Label_Filter = new QLabel(Tab_Browse_PC);
        Label_Filter->setObjectName(QStringLiteral("Label_Filter"));
        Button_RetrieveThumbs = new QToolButton(Tab_Browse_PC);
        Button_RetrieveThumbs->setObjectName(QStringLiteral("Button_RetrieveThumbs"));
        Button_RetrieveThumbs->setDefaultAction(Act_RetrieveThumbs);
        Button_RetrieveThumbs_Subfolders = new QToolButton(Tab_Browse_PC);
        Button_RetrieveThumbs_Subfolders->setObjectName(
            QStringLiteral("Button_RetrieveThumbs_Subfolders"));
        Button_RetrieveThumbs_Subfolders->setDefaultAction(Action_RetrieveThumbs_Recursively);
        row->addWidget(Image3);
        row->addWidget(Edit_SrcPath, 1);
        row->addWidget(Label_Filter);
        row->addWidget(Button_RetrieveThumbs);
        row->addWidget(Button_RetrieveThumbs_Subfolders);
    }
    {
        // Camera and portable-device pages: their device lists are filled by their own module.
        auto* row = new QHBoxLayout(Tab_Browse_WIA);
        ComboBox_WIADevices = new QComboBox(Tab_Browse_WIA);
        ComboBox_WIADevices->setObjectName(QStringLiteral("ComboBox_WIADevices"));
        Label_WIA_Device = new QLabel(QStringLiteral("[None]"), Tab_Browse_WIA);
        Button_RetrieveThumbs_WIA = new QToolButton(Tab_Browse_WIA);
        Button_RetrieveThumbs_WIA->setText(QStringLiteral("Retrieve"));
        Button_RetrieveThumbs_WIA->setToolTip(QStringLiteral("Retrieve Thumbs through WIA"));
        Button_RetrieveThumbs_WIA->setEnabled(false);
        row->addWidget(ComboBox_WIADevices, 1);
        row->addWidget(Label_WIA_Device, 1);
        row->addWidget(Button_RetrieveThumbs_WIA);
        auto* row2 = new QHBoxLayout(Tab_Browse_WPD);
        ComboBox_WPDDevices = new QComboBox(Tab_Browse_WPD);
        ComboBox_WPDDevices->setObjectName(QStringLiteral("ComboBox_WPDDevices"));
        Label_WPDDeviceName = new QLabel(QStringLiteral("[None]"), Tab_Browse_WPD);
        row2->addWidget(ComboBox_WPDDevices, 1);
        row2->addWidget(Label_WPDDeviceName, 1);
    }
    connect(PageControl_BrowseMode, &QTabWidget::currentChanged, this,
            [this](int index) { PageControl_BrowseModeChange(index); });

    // Command bar over the thumbnails.
    auto* bar = new QHBoxLayout();
    ComboBox_SortThumbs = new QComboBox(central);
    ComboBox_SortThumbs->setObjectName(QStringLiteral("ComboBox_SortThumbs"));
    CheckedComboBox_Captions = new QComboBox(central);
    CheckedComboBox_Captions->setObjectName(QStringLiteral("CheckedComboBox_Captions"));
    Panel_ThumbsReady = new QLabel(QStringLiteral("Ready"), central);
    Panel_ThumbsReady->setObjectName(QStringLiteral("Panel_ThumbsReady"));
    ComboBox_Filter = new QComboBox(central);
    ComboBox_Filter->setObjectName(QStringLiteral("ComboBox_Filter"));
    bar->addWidget(ComboBox_SortThumbs);
    bar->addWidget(CheckedComboBox_Captions);
    bar->addWidget(Panel_ThumbsReady, 1);
    bar->addWidget(ComboBox_Filter);
    layout->addLayout(bar);

    // Thumbnail view with its narrow column on the right.
    auto* viewRow = new QHBoxLayout();
    ThumbsBrowser1 = new TThumbsBrowser(central);
    ThumbsBrowser1->setObjectName(QStringLiteral("ThumbsBrowser1"));
    SetUpThumbnailView(ThumbsBrowser1);
    ThumbsBrowser1->finishSetup();
    viewRow->addWidget(ThumbsBrowser1, 1);
    auto* column = new QVBoxLayout();
    Button_ThumbOptions = new QToolButton(central);
    Button_ThumbOptions->setObjectName(QStringLiteral("Button_ThumbOptions"));
    Button_ThumbOptions->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    Button_ThumbOptions->setToolTip(QStringLiteral("Thumbnail Options"));
    Button_ImportOptions = new QToolButton(central);
    Button_ImportOptions->setObjectName(QStringLiteral("Button_ImportOptions"));
    Button_ImportOptions->setCheckable(true);
    Button_ImportOptions->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    Button_ImportOptions->setToolTip(QStringLiteral("Show Settings"));
    Button_Preview = new QToolButton(central);
    Button_Preview->setObjectName(QStringLiteral("Button_Preview"));
    Button_Preview->setCheckable(true);
    Button_Preview->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    Button_Preview->setToolTip(QStringLiteral("Show Preview"));
    TrackBar_ThumbSize = new QSlider(Qt::Vertical, central);
    TrackBar_ThumbSize->setObjectName(QStringLiteral("TrackBar_ThumbSize"));
    TrackBar_ThumbSize->setRange(TCV_Observer::ThumbSizeMin, TCV_Observer::ThumbSizeMax);
    column->addWidget(Button_ThumbOptions);
    column->addWidget(Button_ImportOptions);
    column->addWidget(Button_Preview);
    column->addWidget(TrackBar_ThumbSize, 1);
    viewRow->addLayout(column);
    layout->addLayout(viewRow, 1);

    // Side frames: dockable panels on the left.
    Panel_PreviewFrame = new QDockWidget(QStringLiteral("Import Preview"), this);
    Panel_PreviewFrame->setObjectName(QStringLiteral("Panel_PreviewFrame"));
    Panel_PreviewFrame->setWidget(new QWidget(Panel_PreviewFrame));
    Panel_OptionsFrame = new QDockWidget(QStringLiteral("Import Options"), this);
    Panel_OptionsFrame->setObjectName(QStringLiteral("Panel_OptionsFrame"));
    Panel_OptionsFrame->setWidget(new QWidget(Panel_OptionsFrame));
    addDockWidget(Qt::LeftDockWidgetArea, Panel_PreviewFrame);
    addDockWidget(Qt::LeftDockWidgetArea, Panel_OptionsFrame);
    splitDockWidget(Panel_PreviewFrame, Panel_OptionsFrame, Qt::Vertical);

    // Bottom row: destination, quick subject and description, undo, commands.
    Panel_Bottom = new QWidget(central);
    Panel_Bottom->setObjectName(QStringLiteral("Panel_Bottom"));
    auto* bottom = new QHBoxLayout(Panel_Bottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    const QString destHint = QStringLiteral("Destination Folder. Click to Select");
    Image1 = new QToolButton(Panel_Bottom);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    Image1->setToolTip(destHint);
    connect(Image1, &QToolButton::clicked, this, [this] { Act_ChooseDestPath->trigger(); });
    Edit_DestPath = new QLineEdit(Panel_Bottom);
    Edit_DestPath->setObjectName(QStringLiteral("Edit_DestPath"));
    Edit_DestPath->setReadOnly(true);
    Edit_DestPath->setToolTip(destHint);
    Edit_DestPath->installEventFilter(this);

    Panel_QuickSubject = new QWidget(Panel_Bottom);
    Panel_QuickSubject->setObjectName(QStringLiteral("Panel_QuickSubject"));
    {
        auto* l = new QHBoxLayout(Panel_QuickSubject);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel(QStringLiteral("Subject:"), Panel_QuickSubject));
        Edit_subject = new QLineEdit(Panel_QuickSubject);
        Edit_subject->setObjectName(QStringLiteral("Edit_subject"));
        l->addWidget(Edit_subject);
    }
    Panel_QuickDescription = new QWidget(Panel_Bottom);
    Panel_QuickDescription->setObjectName(QStringLiteral("Panel_QuickDescription"));
    {
        auto* l = new QHBoxLayout(Panel_QuickDescription);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel(QStringLiteral("Description:"), Panel_QuickDescription));
        Edit_Description = new QLineEdit(Panel_QuickDescription);
        Edit_Description->setObjectName(QStringLiteral("Edit_Description"));
        l->addWidget(Edit_Description);
    }
    connect(Edit_subject, &QLineEdit::textChanged, this, [this] { Edit_subjectChange(); });
    connect(Edit_Description, &QLineEdit::textChanged, this, [this] { Edit_DescriptionChange(); });

    Panel_Undo = new QWidget(Panel_Bottom);
    Panel_Undo->setObjectName(QStringLiteral("Panel_Undo"));
    {
        auto* l = new QHBoxLayout(Panel_Undo);
        l->setContentsMargins(0, 0, 0, 0);
        Button_Undo = new QPushButton(QStringLiteral("Undo.."), Panel_Undo);
        Button_Undo->setObjectName(QStringLiteral("Button_Undo"));
        Button_Undo->setToolTip(QStringLiteral("Open Undo Dialog.."));
        connect(Button_Undo, &QPushButton::clicked, this, [this] { ShowUndoDialog(); });
        l->addWidget(Button_Undo);
    }
    Panel_Commands = new QWidget(Panel_Bottom);
    Panel_Commands->setObjectName(QStringLiteral("Panel_Commands"));
    {
        auto* l = new QHBoxLayout(Panel_Commands);
        l->setContentsMargins(0, 0, 0, 0);
        button_ImportMode = new QToolButton(Panel_Commands);
        button_ImportMode->setObjectName(QStringLiteral("button_ImportMode"));
        button_ImportMode->setToolTip(QStringLiteral("Switch Import/Copy mode"));
        button_ImportMode->setArrowType(Qt::DownArrow);
        PopupMenu_ImportMode = new QMenu(this);
        MenuItem_Move = PopupMenu_ImportMode->addAction(QStringLiteral("Move"));
        MenuItem_Copy = PopupMenu_ImportMode->addAction(QStringLiteral("Copy"));
        MenuItem_Move->setCheckable(true);
        MenuItem_Copy->setCheckable(true);
        connect(MenuItem_Move, &QAction::triggered, this, [this] { SelectImportMode(0); });
        connect(MenuItem_Copy, &QAction::triggered, this, [this] { SelectImportMode(1); });
        connect(button_ImportMode, &QToolButton::clicked, this, [this] {
            PopupMenu_ImportMode->popup(
                button_ImportMode->mapToGlobal(QPoint(0, button_ImportMode->height())));
        });
        Button_ok = new QPushButton(Panel_Commands);
        Button_ok->setObjectName(QStringLiteral("Button_ok"));
        QFont bold = Button_ok->font();
        bold.setBold(true);
        Button_ok->setFont(bold);
        l->addWidget(button_ImportMode);
        l->addWidget(Button_ok);
    }
    Act_DoImport = new QAction(QStringLiteral("Import"), this);
    Act_DoImport->setObjectName(QStringLiteral("Act_DoImport"));
    connect(Act_DoImport, &QAction::triggered, this, [this] { Act_DoImportExecute(); });
    connect(Button_ok, &QPushButton::clicked, Act_DoImport, &QAction::trigger);

    bottom->addWidget(Image1);
    bottom->addWidget(Edit_DestPath, 1);
    bottom->addWidget(Panel_QuickSubject);
    bottom->addWidget(Panel_QuickDescription);
    bottom->addWidget(Panel_Undo);
    bottom->addWidget(Panel_Commands);
    Panel_Bottom->setFixedHeight(60);
    layout->addWidget(Panel_Bottom);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusPanel0 = new QLabel(StatusBar1);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusBar1->addWidget(StatusPanel0, 1);
    setStatusBar(StatusBar1);

    Timer_Restore = new QTimer(this);
    Timer_Restore->setObjectName(QStringLiteral("Timer_Restore"));
    Timer_Restore->setSingleShot(true);
    Timer_Restore->setInterval(350);
    connect(Timer_Restore, &QTimer::timeout, this, [this] { Timer_RestoreTimer(); });
}

void TCV_MainForm::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(Act_ChooseSourcePath);
    file->addAction(Act_ChooseDestPath);
    file->addSeparator();
    file->addAction(QStringLiteral("Exit"), this, [this] { close(); });

    QMenu* action = menuBar()->addMenu(QStringLiteral("Action"));
    Act_DoCopy = action->addAction(QStringLiteral("START IMPORT (COPY FILES)"));
    connect(Act_DoCopy, &QAction::triggered, this, [this] { StartImportAs(imCOPY); });
    Act_DoMove = action->addAction(QStringLiteral("START IMPORT (MOVE FILES)"));
    connect(Act_DoMove, &QAction::triggered, this, [this] { StartImportAs(imMOVE); });
    MenuItem_UndoImport = action->addAction(QStringLiteral("Undo Last Import.."));
    connect(MenuItem_UndoImport, &QAction::triggered, this, [this] { ShowUndoDialog(); });

    // View options the settings mirror (their commands belong to the view module).
    QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
    auto checkable = [](QMenu* menu, const QString& text) {
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        return a;
    };
    MenuItem_CheckBoxes = checkable(view, QStringLiteral("Check Boxes"));
    MenuItem_RotateButtons = checkable(view, QStringLiteral("Rotate Buttons"));
    MenuItem_Rating = checkable(view, QStringLiteral("Rating"));
    view->addSeparator();
    MenuItem_ShowPreview = checkable(view, QStringLiteral("Show Preview"));
    MenuItem_ShowSettings = checkable(view, QStringLiteral("Show Settings"));
    MenuItem_EmbedSettings = checkable(view, QStringLiteral("Embed Settings"));
    MenuItem_QuickSubject = checkable(view, QStringLiteral("Quick Subject"));
    MenuItem_QuickDescription = checkable(view, QStringLiteral("Quick Description"));
    for (QAction* a : { MenuItem_CheckBoxes, MenuItem_RotateButtons, MenuItem_Rating,
                        MenuItem_ShowPreview, MenuItem_ShowSettings, MenuItem_EmbedSettings,
                        MenuItem_QuickSubject, MenuItem_QuickDescription })
        a->setEnabled(false);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
    MenuItem_Slotkeeper = checkable(tools, QStringLiteral("Slot Keeper"));
    connect(tools, &QMenu::aboutToShow, this,
            [this] { MenuItem_Slotkeeper->setChecked(GetSlotkeeperAutostart()); });
    connect(MenuItem_Slotkeeper, &QAction::triggered, this,
            [](bool checked) { SetSlotkeeperAutostart(checked); });
    QMenu* metadata = tools->addMenu(QStringLiteral("Metadata Settings"));
    MenuItem_AutoOrientation
        = checkable(metadata, QStringLiteral("Correct Picture Orientation based on Metadata"));
    MenuItem_AutoOrientation->setEnabled(false);
    BuildFilterFormatsCommands(tools);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    MenuItem_About = help->addAction(QStringLiteral("About"));
    connect(MenuItem_About, &QAction::triggered, this, [this] { ShowAboutWindow(this); });
}

// ---- Tray companion
// ------------------------------------------------------------------------------

bool TCV_MainForm::GetSlotkeeperAutostart()
{
    return !Reg_ReadRootString(Platform::RegRoot::CurrentUser, kRunKeyPath, kRunValueName)
                .isEmpty();
}

void TCV_MainForm::SetSlotkeeperAutostart(bool enabled)
{
    if (!enabled) {
        Reg_WriteRootString(Platform::RegRoot::CurrentUser, kRunKeyPath, kRunValueName, QString());
        return;
    }
    if (gExePath.isEmpty())
        return;
    const QString program = gExePath + kSlotkeeperFileName;
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable())
        return;
    // A second copy of the companion ends by itself.
    QProcess::startDetached(program, {}, gExePath);
    Reg_WriteRootString(Platform::RegRoot::CurrentUser, kRunKeyPath, kRunValueName, program);
}

// ---- Life cycle
// ----------------------------------------------------------------------------------

void TCV_MainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    setWindowTitle(QStringLiteral("Corvella"));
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
    fCV_RestoringForm = true;
    const auto restoring = qScopeGuard([this] { fCV_RestoringForm = false; });
    InitObserver();
    const TCV_FormLayout& layout = gObserver->MainFormLayout();
    if (layout.BoundsFitScreen())
        setGeometry(layout.left, layout.top, layout.width, layout.height);
}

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
    UpdateFilterChoice();

    // 3. The command line.
    const QStringList arguments
        = fCommandLine ? *fCommandLine : QCoreApplication::arguments().mid(1);
    fCV_FoundDrivePath = false;
    TCV_FolderArgument argument;
    if (!arguments.isEmpty())
        argument = ResolveFolderArgument(arguments.first());
    if (argument.kind == TCV_FolderArgument::Folder) {
        o->SetSrcPath(argument.folder);
        fCV_FoundDrivePath = true;
    } else if (argument.kind == TCV_FolderArgument::Missing) {
        // The start goes on with the stored source; the user learns why it is not the one asked.
        const QString message = argument.message;
        QTimer::singleShot(0, this, [message] {
            Platform::CurrentPrompts().Message(QString(), message, Platform::PromptIcon::Error);
        });
    } else if (arguments.isEmpty()) {
        fCV_FoundDrivePath = !o->SrcPath().isEmpty() && IsRemovableDrivePath(o->SrcPath());
    }

    // 4. A camera drive: its DCIM folder, as a PC source.
    if (fCV_FoundDrivePath) {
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
    if (handedOver && gObserver) {
        gObserver->SetBrowseMode(bmPC);
        gObserver->SetSrcPath(handedOver->path);
    }
    {
        TThumbsBrowser::LoadingLockGuard lock(ThumbsBrowser1);
        fCV_Active = true;
        RestoreFrames();
        AttachObserverEvents();
        ApplyCustomFormats();
        if (gObserver)
            gObserver->GenerateMainEvent(false);
    }
    if (handedOver && gObserver)
        BrowseSourceFolder(handedOver->recursive);
    else
        BrowseSource(fCV_FoundDrivePath, 3, false);
    if (gObserver)
        gObserver->GenerateLesserEvent();
}

void TCV_MainForm::AttachObserverEvents()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    if (gObserverScheduler) {
        gObserverScheduler->OnTiming = [this](TCV_Observer_Scheduler* s) {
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
    gObserver->MainFormLayout().StoreBounds(isMaximized() || isMinimized() ? normalGeometry()
                                                                           : geometry());
}

void TCV_MainForm::closeEvent(QCloseEvent* event)
{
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
        m_busy.WhenOpen(QStringLiteral("close"),
                        [this] { QTimer::singleShot(0, this, [this] { close(); }); });
        return;
    }
    if (!m_closeAccepted)
        FormClose();
    m_closeAccepted = true;
    QMainWindow::closeEvent(event);
}

void TCV_MainForm::FormClose()
{
    ThumbsBrowser1->StopBrowsing();
    ThumbsBrowser1->OnAllThumbsLoaded = nullptr;
    ThumbsBrowser1->OnfinishedLoading = nullptr;
    ThumbsBrowser1->OnInitialized = nullptr;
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

void TCV_MainForm::ShowPathInEdit(QLineEdit* edit)
{
    if (!gObserver)
        return;
    if (edit == Edit_SrcPath)
        ShowShortPath(Edit_SrcPath, gObserver->SrcPathText());
    else if (edit == Edit_DestPath)
        ShowShortPath(Edit_DestPath, gObserver->DestPath());
}

void TCV_MainForm::ShowShortPath(QLineEdit* edit, const QString& path)
{
    const int width = TB_Round(0.8 * edit->width());
    edit->setText(TB_ShortenPathForDisplay(path, edit->font(), width));
}

// ---- Hand-over
// -----------------------------------------------------------------------------------

void TCV_MainForm::WMCopyData(const QString& text)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();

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
    const TCV_FolderArgument argument = ResolveFolderArgument(gForwardedParams.first());
    if (argument.kind == TCV_FolderArgument::Missing) {
        Platform::CurrentPrompts().Message(QString(), argument.message,
                                           Platform::PromptIcon::Error);
        return;
    }
    if (argument.kind != TCV_FolderArgument::Folder)
        return;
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
    if (OnBrowseRequested)
        OnBrowseRequested(this, *m_requestedBrowse);
}

// ---- Busy gate
// -----------------------------------------------------------------------------------

void TCV_MainForm::UpdateBusyControls()
{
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
    UpdateUndoButton();
}

bool TCV_MainForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool pathEdit = watched == Edit_SrcPath || watched == Edit_DestPath;
    if (!pathEdit)
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        PopupMenu_PathsTag = watched == Edit_SrcPath ? 1 : 2;
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        if (watched == Edit_SrcPath && Act_ChooseSourcePath->isEnabled())
            Act_ChooseSourcePath->trigger();
        else if (watched == Edit_DestPath && Act_ChooseDestPath->isEnabled())
            Act_ChooseDestPath->trigger();
        break;
    case QEvent::ContextMenu:
        PopupMenu_PathsTag = watched == Edit_SrcPath ? 1 : 2;
        PopupMenu_Paths->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    case QEvent::Resize:
        // The path is shortened for the edit's width: a new width shortens it anew, so that it
        // never runs past the edit's end (a shown undo button narrows the destination).
        if (fCV_Active && !gMainFormClosing)
            ShowPathInEdit(static_cast<QLineEdit*>(watched));
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Change handling
// -----------------------------------------------------------------------------

void TCV_MainForm::Handle_ObserverMainChange(TCV_Observer* Sender, bool bUpdatePreview)
{
    (void)Sender;
    if (!fCV_Active || !gObserver)
        return;
    // The running import names by the rules it took when it started.
    if (!fCV_Importing) {
        ThumbsBrowserShellProcessor1->SetDefaultFormat_RenameFolder(
            gObserver->Params_Folder_RenameFormat());
        ThumbsBrowserShellProcessor1->SetDefaultFormat_RenameFile(
            gObserver->Params_Files_RenameFormat());
    }
    if (gObserver->IsObserved(QStringLiteral("ImportOptionsFrame")))
        RefreshOptionsFrameEdits();
    if (gObserver->IsObserved(objectName()))
        RefreshMainControls();
    UpdateStatusText();
    if (bUpdatePreview)
        UpdateImportPreview();
}

void TCV_MainForm::Handle_ObserverLesserChange(TCV_Observer* Sender)
{
    (void)Sender;
    TCV_Observer* o = gObserver.get();
    if (!fCV_Active || !o || !o->IsObserved(objectName()))
        return;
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
    Panel_PreviewFrame->setVisible(o->EnvStatus_FrameContainer_Preview() == fc_Panel
                                   && o->EnvStatus_ShowPreview());
    Panel_OptionsFrame->setVisible(embedded && o->EnvStatus_ShowImportOptions());
    MenuItem_EmbedSettings->setChecked(embedded);
    UpdateEmbedPanelWidth();
    // 5. Captions.
    ThumbsBrowser1->SetThumbCaption_Settings(o->Options_TB_ThumbCaption_Settings());
    // 6. Thumb size.
    {
        const QSignalBlocker block(TrackBar_ThumbSize);
        TrackBar_ThumbSize->setValue(o->Options_TB_ThumbSize());
    }
    // 7. Sort.
    if (ThumbsBrowser1->SortType() != o->Options_TB_ThumbSort())
        ThumbsBrowser1->SetSortType(o->Options_TB_ThumbSort());
}

void TCV_MainForm::Handle_ObserverThumbsChange(TCV_Observer* Sender)
{
    (void)Sender;
    UpdateStatusText();
    UpdateImportPreview();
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
        if (!gObserver)
            return;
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
    o->Remove_Observed(name);
    const auto reAdd = qScopeGuard([o, name] { o->Add_Observed(name); });
    if (name == objectName()) {
        {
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

void TCV_MainForm::Edit_subjectChange()
{
    TCV_Observer* o = gObserver.get();
    if (!o || !o->Enabled())
        return;
    o->SetEnabled(false);
    {
        const auto enable = qScopeGuard([o] { o->SetEnabled(true); });
        o->SetParams_Folder_Subject(Edit_subject->text());
    }
    if (OnEditPending)
        OnEditPending(this, objectName());
}

void TCV_MainForm::Edit_DescriptionChange()
{
    TCV_Observer* o = gObserver.get();
    if (!o || !o->Enabled())
        return;
    o->SetEnabled(false);
    {
        const auto enable = qScopeGuard([o] { o->SetEnabled(true); });
        o->SetParams_Files_Subject(Edit_Description->text());
    }
    if (OnEditPending)
        OnEditPending(this, objectName());
}

void TCV_MainForm::RefreshMainControls()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    // 1. Source page.
    {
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
        const bool enabled = o->Enabled();
        o->SetEnabled(false);
        const auto restore = qScopeGuard([o, enabled] { o->SetEnabled(enabled); });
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
    // 6. Undo.
    UpdateUndoButton();
}

void TCV_MainForm::RefreshOptionsFrameEdits()
{
    if (gImportOptionsFrame)
        gImportOptionsFrame->RefreshSubjectEdits();
}

void TCV_MainForm::UpdateEmbedPanelWidth()
{
    const int width = Panel_OptionsFrame->isVisible()
        ? std::max(Panel_PreviewFrame->width(), Panel_OptionsFrame->width())
        : 320;
    resizeDocks({ Panel_PreviewFrame }, { width }, Qt::Horizontal);
}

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
    thumbsInAll = ThumbsBrowser1->ThumbsCount() + int(ThumbsBrowser1->FilterHiddenThumbs().size());
    folders = 0;
    if (gObserver && gFoldersManager) {
        const TTB_Shell_FolderRenameFormat rule = gObserver->Params_Folder_RenameFormat();
        if (rule.RenameOptions == rfd_Subject) {
            // One folder holding every file to import: no tree needed to count it.
            folders = !gObserver->Params_Folder_Subject().isEmpty() && filesToImport > 0 ? 1 : 0;
        } else {
            TTB_Shell_Tree_Folders_NodeArray tree;
            gFoldersManager->CreateFoldersTree_Main(tree);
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

void TCV_MainForm::UpdateImportButton()
{
    const bool move = gObserver && gObserver->ImportMode() == imMOVE;
    if (fCV_Importing) {
        Button_ok->setText(move ? QStringLiteral("IMPORT (move) in progress.. Abort")
                                : QStringLiteral("IMPORT (copy) in progress.. Abort"));
        Button_ok->setToolTip(
            move ? QStringLiteral("Press to Abort Importing Pictures.. (Move Mode)")
                 : QStringLiteral("Press to Abort Importing Pictures.. (Copy Mode)"));
        button_ImportMode->setEnabled(false);
        return;
    }
    Button_ok->setText(move ? QStringLiteral("IMPORT (move)..")
                            : QStringLiteral("IMPORT (copy).."));
    Button_ok->setToolTip(move ? QStringLiteral("Start Importing Pictures.. (Move Mode)")
                               : QStringLiteral("Start Importing Pictures.. (Copy Mode)"));
    MenuItem_Move->setChecked(move);
    MenuItem_Copy->setChecked(!move);
    if (TThumbsBrowser_DragDropOptions* dd = ThumbsBrowser1->DragDropOptions())
        dd->SetTransferMode_Exp(move ? dd_Move : dd_Copy);
    button_ImportMode->setEnabled(true);
}

void TCV_MainForm::StartImportAs(TCV_ImportMode mode)
{
    if (!gObserver || fCV_Importing || m_busy.IsBusy())
        return;
    gObserver->SetImportMode(mode);
    UpdateImportButton();
    Act_DoImport->trigger();
}

void TCV_MainForm::SelectImportMode(int index)
{
    if (!gObserver || fCV_Importing)
        return;
    gObserver->SetImportMode(index == 0 ? imMOVE : imCOPY);
    UpdateImportButton();
    UpdateStatusText();
}

void TCV_MainForm::UpdateUndoButton()
{
    const bool has = !fCV_UndoContainer.IsEmpty();
    const bool enabled = has && !m_busy.IsBusy();
    Button_Undo->setEnabled(enabled);
    MenuItem_UndoImport->setEnabled(enabled);
    Panel_Undo->setVisible(has);
}

// ---- Progress
// ------------------------------------------------------------------------------------

void TCV_MainForm::Handle_ProcessProgress(QObject* Sender, int percent, const QString& caption)
{
    (void)Sender;
    if (!isVisible() || !isEnabled())
        return;
    ShowProgress(percent, caption);
    activateWindow();
    if (!fCV_RestoringForm)
        QCoreApplication::processEvents();
}

// ---- Sources
// -------------------------------------------------------------------------------------

void TCV_MainForm::BrowseSource(bool recursive, int kind, bool raiseEvents)
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    if (o->BrowseMode() == bmWIA || o->BrowseMode() == bmWPD) {
        ThumbsBrowser1->StopBrowsing();
        if (raiseEvents) {
            o->GenerateThumbsFilterEvent();
            o->GenerateThumbsChangeEvent();
        }
        // The device pages read their device lists themselves.
        return;
    }
    ThumbsBrowser1->StopBrowsing();
    if (raiseEvents)
        o->GenerateThumbsFilterEvent();
    switch (kind) {
    case 0:
        ThumbsBrowser1->ReLoadFiles();
        break;
    case 1:
        if (ThumbsBrowser1->FolderMonitor_Active())
            ThumbsBrowser1->ReLoadFiles();
        else
            ThumbsBrowser1->RefreshFolders();
        break;
    case 2:
        ThumbsBrowser1->RefreshFolders();
        break;
    case 3:
        BrowseSourceFolder(recursive);
        break;
    case 4: {
        const TCV_LastBrowseAction& last = o->LastBrowseOperation();
        if (!last.Path.isEmpty()
            && Platform::SamePath(Platform::IncludeTrailingSlash(o->SrcPath()),
                                  Platform::IncludeTrailingSlash(last.Path)))
            BrowseSourceFolder(last.Recursive);
        else
            ThumbsBrowser1->RefreshFolders();
        break;
    }
    default:
        break;
    }
}

void TCV_MainForm::BrowseSourceFolder(bool bRecursive)
{
    TCV_Observer* o = gObserver.get();
    if (!o || o->SrcPath().isEmpty())
        return;
    ThumbsBrowser1->StopBrowsing();
    ThumbsBrowser1->HideThumbsToNavMemory();
    ThumbsBrowser1->Paths_Clear();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto cursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    const QString src = o->SrcPath();
    if (bRecursive)
        ThumbsBrowser1->StartBrowsingRecursively(src);
    else
        ThumbsBrowser1->StartBrowsing(src);
    o->SetLastBrowseOperation(src, bRecursive);
}

void TCV_MainForm::SetSourceFolder(const QString& theFolder)
{
    TCV_Observer* o = gObserver.get();
    if (!o || theFolder.isEmpty() || !QFileInfo(theFolder).isDir())
        return;
    QString folder = Platform::IncludeTrailingSlash(QFileInfo(theFolder).absoluteFilePath());
    o->SrcPathsAdd(folder);
    if (o->BrowseMode() != bmPC)
        o->SetBrowseMode(bmPC);
    if (!o->SrcPathIsDifferentFolders() && !o->SrcPath().isEmpty()
        && Platform::SamePath(Platform::IncludeTrailingSlash(o->SrcPath()), folder)) {
        BrowseSource(false, 3, false);
        return;
    }
    o->SetSrcPath(folder);
    const bool removable = IsRemovableDrivePath(folder);
    if (removable && !IsDCIMFolder(folder)) {
        const QString dcim = FindDcimSubFolder(folder);
        if (!dcim.isEmpty()
            && Platform::CurrentPrompts().Ask(
                   QString(),
                   QStringLiteral(
                       "It looks like you have selected the Root Folder for a Camera Device. "
                       "Do you want to Browse the Device for Media Files?"),
                   Platform::PromptIcon::Question, Platform::PromptButtonSet::YesNo)
                == Platform::PromptButton::Yes) {
            folder = dcim;
            o->SetSrcPath(folder);
        }
    }
    BrowseSourceFolder(removable && IsDCIMFolder(folder));
}

void TCV_MainForm::SetDestinationFolder(const QString& theFolder)
{
    TCV_Observer* o = gObserver.get();
    if (!o || theFolder.isEmpty() || !QFileInfo(theFolder).isDir())
        return;
    const QString folder = Platform::IncludeTrailingSlash(QFileInfo(theFolder).absoluteFilePath());
    o->SetDestPath(folder);
    o->DestPathsAdd(folder);
}

bool TCV_MainForm::BrowseForFolder(const QString& title, const QString& startFolder, bool flag,
                                   QString& folder)
{
    (void)flag; // the dialog always has its current look
    const std::optional<QString> chosen
        = Platform::CurrentPrompts().ChooseFolder(title, startFolder);
    if (!chosen || chosen->isEmpty())
        return false;
    folder = *chosen;
    return true;
}

void TCV_MainForm::Act_ChooseSourcePathExecute()
{
    if (!gObserver || m_busy.IsBusy())
        return;
    Edit_SrcPath->selectAll();
    QString folder = gObserver->SrcPath();
    if (BrowseForFolder(QStringLiteral("Choose Source Folder"), gObserver->SrcPath(), true, folder))
        SetSourceFolder(folder);
}

void TCV_MainForm::Act_ChooseDestPathExecute()
{
    if (!gObserver || m_busy.IsBusy())
        return;
    Edit_DestPath->selectAll();
    QString folder = gObserver->DestPath();
    if (BrowseForFolder(QStringLiteral("Choose Destination Folder"), gObserver->DestPath(), true,
                        folder))
        SetDestinationFolder(folder);
}

void TCV_MainForm::Act_RetrieveThumbsExecute()
{
    if (!gObserver || m_busy.IsBusy())
        return;
    if (gObserver->BrowseMode() == bmPC)
        BrowseSourceFolder(false);
    // The camera and portable-device pages retrieve through their own module.
}

void TCV_MainForm::Action_RetrieveThumbs_RecursivelyExecute()
{
    if (!gObserver || m_busy.IsBusy())
        return;
    BrowseSourceFolder(true);
}

// ---- Paths pop-up menu
// ----------------------------------------------------------------------------

void TCV_MainForm::BuildPathsMenu()
{
    PopupMenu_Paths = new QMenu(this);
    PopupMenu_Paths->setObjectName(QStringLiteral("PopupMenu_Paths"));
    MenuItem_PathsChangeFolder = PopupMenu_Paths->addAction(QStringLiteral("Change Folder.."));
    MenuItem_PathsOpenFolder
        = PopupMenu_Paths->addAction(QStringLiteral("Open Folder in Explorer"));
    MenuItem_PathsRecent = PopupMenu_Paths->addMenu(QStringLiteral("Recent"));
    PopupMenu_Paths->addSeparator();
    MenuItem_PathsCopy = PopupMenu_Paths->addAction(QStringLiteral("Copy"));
    MenuItem_PathsPaste = PopupMenu_Paths->addAction(QStringLiteral("Paste"));
    connect(PopupMenu_Paths, &QMenu::aboutToShow, this, [this] { PopupMenu_PathsPopup(); });
    connect(MenuItem_PathsChangeFolder, &QAction::triggered, this,
            [this] { MenuItem_PathsChangeFolderClick(); });
    connect(MenuItem_PathsOpenFolder, &QAction::triggered, this,
            [this] { MenuItem_PathsOpenFolderClick(); });
    connect(MenuItem_PathsCopy, &QAction::triggered, this, [this] { MenuItem_PathsCopyClick(); });
    connect(MenuItem_PathsPaste, &QAction::triggered, this, [this] { MenuItem_PathsPasteClick(); });
}

void TCV_MainForm::PopupMenu_PathsPopup()
{
    MenuItem_PathsRecent->clear();
    if (!gObserver)
        return;
    const bool source = PopupMenu_PathsTag == 1;
    QStringList recent;
    if (source)
        gObserver->SrcPathsGetLastList(recent);
    else
        gObserver->DestPathsGetLastList(recent);
    for (int i = 0; i < recent.size(); ++i) {
        QAction* item = MenuItem_PathsRecent->addAction(recent.at(i));
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, source, i] {
            if (source)
                Handle_RecentSrcPathClick(i);
            else
                Handle_RecentDestPathClick(i);
        });
    }
    // The source stays as it is while a long operation runs.
    const bool idle = !m_busy.IsBusy();
    MenuItem_PathsChangeFolder->setEnabled(idle);
    MenuItem_PathsRecent->setEnabled(idle && !recent.isEmpty());
    MenuItem_PathsPaste->setEnabled(idle);
}

void TCV_MainForm::MenuItem_PathsChangeFolderClick()
{
    if (PopupMenu_PathsTag == 1)
        Act_ChooseSourcePathExecute();
    else
        Act_ChooseDestPathExecute();
}

void TCV_MainForm::MenuItem_PathsOpenFolderClick()
{
    if (!gObserver)
        return;
    const QString folder = PopupMenu_PathsTag == 1 ? gObserver->SrcPath() : gObserver->DestPath();
    if (!folder.isEmpty() && ShowFolder)
        ShowFolder(folder);
}

void TCV_MainForm::MenuItem_PathsCopyClick()
{
    if (!gObserver)
        return;
    // The whole path: the edit may show it shortened.
    QLineEdit* edit = PopupMenu_PathsTag == 1 ? Edit_SrcPath : Edit_DestPath;
    edit->selectAll();
    const QString path = PopupMenu_PathsTag == 1 ? gObserver->SrcPathText() : gObserver->DestPath();
    QGuiApplication::clipboard()->setText(path);
}

void TCV_MainForm::MenuItem_PathsPasteClick()
{
    TCV_Observer* o = gObserver.get();
    if (!o || m_busy.IsBusy())
        return;
    const QString text = QGuiApplication::clipboard()->text().trimmed();
    const bool source = PopupMenu_PathsTag == 1;
    QLineEdit* edit = source ? Edit_SrcPath : Edit_DestPath;
    // Only a whole path names a folder; anything else leaves the paths as they are.
    if (!QDir::isAbsolutePath(text) || !QFileInfo(text).isDir()) {
        ShowPathInEdit(edit);
        return;
    }
    edit->setText(text);
    const QString folder = Platform::IncludeTrailingSlash(QDir::cleanPath(text));
    if (source) {
        o->SetSrcPath(folder);
        Act_RetrieveThumbsExecute();
    } else {
        o->SetDestPath(folder);
    }
}

void TCV_MainForm::Handle_RecentSrcPathClick(int index)
{
    if (!gObserver || m_busy.IsBusy())
        return;
    const QString folder = gObserver->SrcPathsGet(index);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        Platform::CurrentPrompts().Message(QString(), QStringLiteral("Folder does not exists"),
                                           Platform::PromptIcon::Error);
        return;
    }
    SetSourceFolder(folder);
}

void TCV_MainForm::Handle_RecentDestPathClick(int index)
{
    if (!gObserver || m_busy.IsBusy())
        return;
    const QString folder = gObserver->DestPathsGet(index);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        Platform::CurrentPrompts().Message(QString(), QStringLiteral("Folder does not exists"),
                                           Platform::PromptIcon::Error);
        return;
    }
    SetDestinationFolder(folder);
}

void TCV_MainForm::PageControl_BrowseModeChange(int index)
{
    if (!gObserver)
        return;
    if (IsProgressShown() || m_busy.IsBusy()) {
        // No change of source while a long operation runs: back to the page of the source.
        const QSignalBlocker block(PageControl_BrowseMode);
        PageControl_BrowseMode->setCurrentIndex(int(gObserver->BrowseMode()));
        return;
    }
    gObserver->SetBrowseMode(Platform::EnumFromOrdinal<TCV_BrowseMode>(index, bmPC));
    BrowseSource(false, 1, true);
}

void TCV_MainForm::ThumbsBrowser1StartedLoading(TThumbsBrowser* sender)
{
    (void)sender;
    fCV_BusyLoading = true;
    Panel_ThumbsReady->setText(QStringLiteral("Loading.."));
}

void TCV_MainForm::ThumbsBrowser1finishedLoading(TThumbsBrowser* sender)
{
    (void)sender;
    fCV_BusyLoading = false;
    if (gObserver && gObserver->Enabled() && ThumbsBrowser1->LastLoadingType() != tblt_Reload) {
        gObserver->GenerateThumbsFilterEvent();
        gObserver->GenerateThumbsChangeEvent();
    }
}

void TCV_MainForm::ThumbsBrowser1Initialized(TThumbsBrowser* sender, int mode)
{
    (void)sender;
    (void)mode;
    fCV_BusyLoading = false;
    const bool collecting = ThumbsBrowser1->BrowsingRecursively();
    if (gObserver && gObserver->Enabled()) {
        if (!collecting)
            gObserver->GenerateThumbsFilterEvent();
        gObserver->GenerateThumbsChangeEvent();
    }
    if (!collecting) {
        Panel_ThumbsReady->setText(QStringLiteral("Ready"));
        // The thumbnail cache lives under the temporary folders: its writes are no change of
        // the view.
        if (ThumbsBrowser1->FolderMonitor_Active()) {
            ThumbsBrowser1->FolderMonitor_RemoveFolder(gTempPath, true);
            ThumbsBrowser1->FolderMonitor_RemoveFolder(gTempFolder, true);
        }
    }
}

// ---- Import
// --------------------------------------------------------------------------------------

// ---- Undo
// ----------------------------------------------------------------------------------------

void TCV_MainForm::Handle_RenamedFile(TThumbsBrowserShellProcessor* Sender, const QString& oldname,
                                      const QString& newname)
{
    (void)Sender;
    if (fCV_Importing)
        fCV_UndoContainer.AddFile(oldname, newname);
}

void TCV_MainForm::Handle_RenamedCopiedFile(TThumbsBrowserShellProcessor* Sender,
                                            const QString& srcname, const QString& destname)
{
    (void)Sender;
    if (!fCV_Importing)
        return;
    // The source as it was copied; read now when the copy did not tell it (a move that ended as a
    // copy, whose source stays).
    Platform::FileIdentity identity = ThumbsBrowserShellProcessor1->CopiedSourceIdentity;
    if (!identity.valid)
        identity = Platform::FileIdentityOf(srcname);
    fCV_UndoContainer.AddFile(srcname, destname, identity);
}

void TCV_MainForm::ClearUndoContainer()
{
    fCV_UndoContainer.Clear();
}

std::unique_ptr<TCV_UndoDLG_form> TCV_MainForm::CreateUndoDialog()
{
    auto dialog = std::make_unique<TCV_UndoDLG_form>(this);
    if (fCV_ImportAborted)
        dialog->setWindowTitle(dialog->windowTitle() + QStringLiteral(" (Import was Aborted)"));
    dialog->ListBox1->addItems(fCV_UndoContainer.dstnames);
    return dialog;
}

void TCV_MainForm::ShowUndoDialog()
{
    if (fCV_UndoContainer.IsEmpty())
        return;
    // An undo from the menu waits for a running operation; an aborted import offers it itself.
    if (m_busy.IsBusy() && !fCV_Importing)
        return;
    std::unique_ptr<TCV_UndoDLG_form> dialog = CreateUndoDialog();
    if (RunModal(*dialog) != QDialog::Accepted)
        return;
    dialog.reset();
    UndoLastImport();
}

int TCV_MainForm::UndoLastImport()
{
    int failures = 0;
    int sourceChanged = 0;
    {
        BusyGate::Scope busy(m_busy);
        TThumbsBrowser::LoadingLockGuard lock(ThumbsBrowser1);
        failures = UndoImport(
            fCV_UndoContainer,
            [this](int percent) { Handle_ProcessProgress(this, percent, QString()); },
            &sourceChanged);
    }
    ThumbsBrowser1->ReLoadFiles(IfNo_condition);
    ClearUndoContainer();
    UpdateUndoButton();
    if (failures > 0)
        Platform::CurrentPrompts().Message(QString(), UndoFailuresText(failures, sourceChanged),
                                           Platform::PromptIcon::Warning);
    return failures;
}
