#pragma once

// Corvella's main window: its life cycle (creation, first show and restore, closing), its answers
// to the settings model's change events and to the edit scheduler, the command-line hand-over,
// the PC-folder source and the destination, the undo record of the last import, and the busy gate
// that keeps the view and the source still while an import runs.

#include "CV_BusyGate.h"
#include "CV_CommandEnable.h"
#include "CV_FileContainer.h"
#include "CV_Types.h"
#include "Devices.h"
#include "Drives.h"
#include "HandOver.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <QDialog>
#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QBoxLayout;
class QColor;
class QComboBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPrinter;
class QProgressBar;
class QPushButton;
class QSlider;
class QStatusBar;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;
class QDragEnterEvent;
class QDragMoveEvent;
class QMimeData;
class QPoint;
class QDropEvent;
class TCV_Observer;
class TCV_Observer_Scheduler;
class TCV_ConfirmDLG_form;
struct TCv_PreviewFolder; // CV_ImportPreviewFrame.h
class TCV_PicPreview_Form;
class TThumbEx;
class TThumbsBrowser;
class TThumbsBrowserPrintProcessor;
class TThumbsBrowserShellProcessor;

// The name the running instance is found by (the window class of the main window).
inline const QString kMainFormClassName = QStringLiteral("TCV_MainForm");

// Splits a hand-over text into its pieces: a piece ends at a semicolon, a line break or the end;
// a quotation mark or apostrophe opens a stretch up to the same mark (or the end) in which
// semicolons and line breaks do not end the piece; the marks stay; empty pieces are dropped.
void ParseParamList(const QString& text, QStringList& target);

// Removes every leading and trailing `c` (runs of them) from `text`.
QString StripChar(const QString& text, QChar c);

// The hand-over text of a command line: each argument in quotation marks followed by ";".
QString BuildHandOverText(const QStringList& arguments);

// What a folder argument of the command line or of a hand-over comes to.
struct TCV_FolderArgument
{
    enum Kind : int { Folder, Ignored, Missing };
    Kind kind = Ignored;
    QString folder; // Folder: the folder as spelled on disk, with a trailing "/"
    QString message; // Missing: the message to show
};
TCV_FolderArgument ResolveFolderArgument(const QString& argument);

// The "DCIM" sub-folder of `folder` as spelled on disk (the case of A-Z ignored, as on camera
// cards), with a trailing "/"; empty when there is none.
QString FindDcimSubFolder(const QString& folder);

// What a hand-over browses: the folder's DCIM sub-folder when it has one, else the folder; with
// all sub-folders exactly when the last level of that is "DCIM" (the case of A-Z ignored).
struct TCV_BrowseRequest
{
    QString path;
    bool recursive = false;
};
TCV_BrowseRequest HandOverBrowseRequest(const QString& folder);

// The loader pool of the thumbnail view for a number of processors: processors - 1 workers kept
// within 6..12, and a round time-out of 300 ms above 6 workers, else 700 ms.
struct TCV_LoaderPool
{
    int workers = 6;
    int timeoutMs = 700;
};
TCV_LoaderPool LoaderPoolFor(int processors);

// The main window's height for a screen height: 90 % of it, kept within 580..800 pixels.
int MainFormHeightFor(int screenHeight);

// ---- The view bar (Main_ViewBar.cpp)
// The sort list of the view bar, in its order: its texts and the sort types they choose.
struct TCV_SortChoice
{
    const char* text;
    TTB_Browser_SortType sortType;
};
extern const std::array<TCV_SortChoice, 12> kSortChoices;
// The list index of a sort type; -1 for a sort type the list does not offer.
int SortChoiceIndex(TTB_Browser_SortType sortType);

// The caption list of the view bar and of the thumbs menu's Captions items, in their order.
struct TCV_CaptionChoice
{
    const char* text; // the list's text
    const char* menuText;
    const char* menuName;
    TTB_Thumb_CaptionsSetting caption;
};
extern const std::array<TCV_CaptionChoice, 8> kCaptionChoices;

// The thumb-size slider: its range and the step it rests on when released.
constexpr int kThumbSizeStep = 5;
// A slider position rounded to the nearest step (halves up), kept within the range.
int ThumbSizeStepOf(int position);

// Whether a thumb of that source kind belongs to the view in a browse mode: camera items to the
// camera page, device objects to the device page, files to the PC page.
bool ThumbFitsBrowseMode(bool isCameraItem, bool isDeviceObject, TCV_BrowseMode mode);

// The first status-bar panel's text from the import counts.
QString ImportStatusText(TCV_ImportMode mode, int filesToImport, int thumbsInAll, int folders);

// The logon start value of the tray companion and its program file in the program folder.
inline const QString kRunKeyPath
    = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
inline const QString kRunValueName = QStringLiteral("Corvella");
inline const QString kSlotkeeperFileName = QStringLiteral("CV_slotkeeper");

// The folder levels below the destination that the files of a named date node go into: the node's
// name (none when it is empty), or, when folders are indented, the name split at its pieces into
// up to maxIndentLevel levels (the rest of the name making the last level; empty pieces left out).
// The import makes these folders and the import preview shows them.
QStringList ImportNodeLevels(const TTB_Shell_Tree_Folder_Node& node, bool indent,
                             int maxIndentLevel);
// The folder an import copies the files of a date node into: the destination with the node's
// levels below it. Always ends with "/".
QString ImportNodeDestPath(const QString& destPath, const TTB_Shell_Tree_Folder_Node& node,
                           bool indent, int maxIndentLevel);

// After a move: removes the folders of the moved sources that are empty now, a sub-folder before
// its parent, one level each. Only on fixed drives (never a special folder) and network drives;
// never a drive's root or a mount point; removable media keep their folders. Returns how many
// folders went.
int RemoveEmptiedSourceFolders(const QStringList& srcFiles,
                               const QList<Platform::DriveInfo>& drives);

// Every setting an import uses, taken once when it starts.
struct TCV_ImportSettings
{
    TCV_BrowseMode browseMode = bmPC;
    TCV_ImportMode importMode = imCOPY;
    QString destPath; // with a trailing "/"
    TTB_Browser_PickCondition condition = IfNo_condition;
    TTB_Shell_FolderRenameFormat folderRule;
    TTB_Shell_FileRenameFormat fileRule;
    bool indent = false;
    int maxIndentLevel = 1;
};

// One file and what became of it, told to the user.
struct TCV_ImportFileNote
{
    QString file;
    QString reason;
};

// What an import did, for its closing message and for tests.
struct TCV_ImportOutcome
{
    int imported = 0; // copies made (or files moved from a device)
    int skipped = 0; // files that could not be copied
    int notDeleted = 0; // moved sources that could not be deleted, or whose copy was not verified
    int sourceChanged = 0; // moved sources kept: replaced or changed after they were copied
    int diskFull = 0; // files not imported because the destination disk was full
    int foldersRemoved = 0; // emptied source folders removed after a move
    bool refused = false; // the destination was not usable: nothing was done
    bool deviceGone = false; // the camera or device went away: the import ended there
    std::vector<TCV_ImportFileNote> notImported; // each file not imported, and why
    std::vector<TCV_ImportFileNote> keptTag; // imported pictures left tagged instead of turned
    std::vector<TCV_ImportFileNote> notTurned; // imported pictures not turned as marked
    // After a move: the files left in the folders the move took from because their type is not
    // read (no reason: the count's line tells it).
    std::vector<TCV_ImportFileNote> notRead;
};

// Where the files of one destination node go, or why the naming rules cannot make that folder.
struct TCV_ImportTarget
{
    QString folder; // with a trailing "/"
    QStringList levels; // the folders below the destination, outermost first
    QString problem;
};

// Names a destination node by the settings' folder rule (node_name and its pieces) and tells the
// folder its files go to, or why the rule cannot make it. The import and the import preview both
// place a node's files by this.
TCV_ImportTarget ImportNodeTarget(const TThumbsBrowserShellProcessor& processor,
                                  TTB_Shell_Tree_Folder_Node& node,
                                  const TCV_ImportSettings& settings);

// The preview's folders of the destination nodes that receive files, in node order: each named
// and split by ImportNodeTarget, with the unique ids of the thumbs `thumbAt` gives for the node's
// file entries (an entry without a thumb left out, as the import leaves it out).
std::vector<TCv_PreviewFolder>
ImportPreviewPlan(const TThumbsBrowserShellProcessor& processor,
                  const TTB_Shell_Tree_Folders_NodeArray& nodes, const TCV_ImportSettings& settings,
                  const std::function<const TThumbEx*(int visibleIdx)>& thumbAt);

// The closing message of an import: the files not imported (each with its reason, the first
// few by name), the sources kept, the pictures that kept their orientation tag instead of being
// turned upright, with why, and after a move the files of types not read that were left in the
// folders it took from; empty when there is nothing to tell.
QString ImportProblemsText(const TCV_ImportOutcome& outcome);

// The ready panel's text after one step of a portable device's loading progress: with step the
// tenth of the range (at least 1), a position on a step adds a dot to "Loading.." up to four dots
// and then starts again from "Loading.."; other positions leave the text as it is.
QString WPDLoadingDotsText(const QString& text, int value, int max, int min);

// A device's progress on its bar: the range when it changed; the end (value = max) empties the
// bar and, with hideWhenDone, hides it; any other value is shown, showing a hidden bar with
// hideWhenDone.
void UpdateDeviceProgressBar(QProgressBar* bar, int value, bool hideWhenDone, int max, int min);

// Set at the end of the main window's closing.
extern bool gMainFormClosing;

enum TCV_WPD_OP : int { WpdOp_None, WpdOp_Nav, WpdOp_Search };
CV_ENUM_LAST(TCV_WPD_OP, WpdOp_Search);

// The undo dialog: the destinations of the last import and the buttons "Undo" and "Cancel".
class TCV_UndoDLG_form;

class TCV_MainForm : public QMainWindow
{
    Q_OBJECT
public:
    // FormCreate. The command line is the program's own unless SetCommandLine replaces it before
    // the first show.
    explicit TCV_MainForm(QWidget* parent = nullptr);
    ~TCV_MainForm() override; // FormDestroy

    void SetCommandLine(const QStringList& arguments) { fCommandLine = arguments; }

    // ---- Hand-over
    // The receiving end: brings the window to the front, keeps the arguments in gForwardedParams
    // and browses the first one (when the application is busy, once it is not; before the start
    // has browsed, the start browses it in place of its own source).
    void WMCopyData(const QString& text);
    void BrowseForwardedParams();
    bool IsReceiving() const { return m_handOver.IsListening(); }
    std::optional<TCV_BrowseRequest> RequestedBrowse() const { return m_requestedBrowse; }

    // ---- Busy gate: set by every long operation (an import, an undo) while it runs.
    BusyGate& Busy() { return m_busy; }

    // ---- Life cycle
    void RestoreForm();
    void InitObserver();
    void AttachObserverEvents();
    void Timer_RestoreTimer();
    void SaveFormLayout();
    void FormClose();
    bool IsActive() const { return fCV_Active; }

    // ---- Change handling
    void Handle_ObserverMainChange(TCV_Observer* Sender, bool bUpdatePreview);
    void Handle_ObserverLesserChange(TCV_Observer* Sender);
    void Handle_ObserverThumbsChange(TCV_Observer* Sender);
    void Handle_ObserverThumbsSort(TCV_Observer* Sender);
    void Handle_ObserverThumbsFilter(TCV_Observer* Sender);
    void Handle_ObserverBrowserUpdate(TCV_Observer* Sender);
    // The scheduler's tick for the window (named by `pending`'s object name) whose typed edits
    // wait: its fields go into the settings and one main change follows. Waits while busy.
    void Handle_SchedulerTiming(TCV_Observer_Scheduler* Sender, const QString& pending);
    void RefreshMainControls();
    void RefreshOptionsFrameEdits();
    void UpdateEmbedPanelWidth();
    void UpdateStatusText();
    void ApplyCustomFormats();
    // The import counts shown by the status line.
    void CountImportTargets(int& filesToImport, int& thumbsInAll, int& folders);
    // The status line, and the import preview when asked, from one folders tree.
    void UpdateStatusAndPreview(bool bUpdatePreview);
    void UpdateImportButton();
    void UpdateUndoButton();

    // ---- View, sort, filter and captions (Main_ViewBar.cpp)
    void ComboBox_SortThumbsClick(int index);
    // The caption list's checks changed (ignored while the settings' events are off, that is
    // while the window fills the list itself).
    void CheckedComboBox_CaptionsChange();
    // A Captions item of the thumbs menu: flips its caption.
    void ToggleCaptionMenuItem(QAction* item);
    // The filter status label: a filter that is on goes off; one that is off comes back as the
    // filter last on.
    void Label_ThumbsFilter_StatusMouseUp();
    // While the slider moves: the view follows at once, the setting quietly.
    void TrackBar_ThumbSizeChanging(int position);
    // When it stops: the position rests on a step and the setting takes it (with its event).
    void TrackBar_ThumbSizeChange();
    // Whether a thumb stays visible under the source kind and the settings' filter.
    void ThumbsBrowser1ItemSearchCompare(TThumbEx* thumb, int index, bool& compareResult);
    // A thumb's frame colours by its check state (it lets the view draw the frame).
    void ThumbsBrowser1ItemCustomDrawFrame(TThumbEx* thumb, int index, bool& handled);
    // Flips one view switch of the settings (the change events apply it).
    void ToggleViewSwitch(QAction* item);
    // The view bar's lists and the slider show the settings' sort, captions and thumb size; the
    // view takes the thumb size.
    void UpdateViewBarChoices();
    // The skin colours' way to the thumb-size slider: its groove and its handle.
    void SetThumbSizeSliderColors(const QColor& groove, const QColor& handle);

    // ---- Tray companion autostart
    static bool GetSlotkeeperAutostart();
    static void SetSlotkeeperAutostart(bool enabled);

    // ---- Progress (the handler of every long operation's progress)
    void Handle_ProcessProgress(QObject* Sender, int percent, const QString& caption);

    // ---- Sources (PC folders) and destination
    void BrowseSource(bool recursive, int kind, bool raiseEvents);
    void BrowseSourceFolder(bool bRecursive);
    void SetSourceFolder(const QString& folder);
    void SetDestinationFolder(const QString& folder);
    bool BrowseForFolder(const QString& title, const QString& startFolder, bool flag,
                         QString& folder);
    void Act_ChooseSourcePathExecute();
    void Act_ChooseDestPathExecute();
    void Act_RetrieveThumbsExecute();
    void Action_RetrieveThumbs_RecursivelyExecute();
    void PageControl_BrowseModeChange(int index);
    // The paths pop-up menu of both path edits; its tag says which edit was pressed last (1 the
    // source, 2 the destination). Opening it rebuilds "Recent" from the recent folders.
    void PopupMenu_PathsPopup();
    void MenuItem_PathsChangeFolderClick();
    void MenuItem_PathsOpenFolderClick();
    void MenuItem_PathsCopyClick();
    void MenuItem_PathsPasteClick();
    void Handle_RecentSrcPathClick(int index);
    void Handle_RecentDestPathClick(int index);
    void ThumbsBrowser1StartedLoading(TThumbsBrowser* sender);
    void ThumbsBrowser1finishedLoading(TThumbsBrowser* sender);
    void ThumbsBrowser1Initialized(TThumbsBrowser* sender, int mode);
    // A thumb got what its load read. A date read from the picture moves its file in the plan
    // wherever the rules file by EXIF dates: the status line and the preview follow, once for the
    // dates that arrive within a moment (Timer_PlanDates), not once per thumb.
    void ThumbsBrowser1ThumbLoaded(const TThumbEx* thumb);
    void Timer_PlanDatesTimer();
    QTimer* Timer_PlanDates = nullptr;

    // ---- Import (Main_Import.cpp)
    void Act_DoImportExecute();
    void AbortImport();
    bool HasFilesToImport() const;
    TTB_Browser_PickCondition GetPickCondition() const;
    bool ConfirmImport();
    QString GetImportPlanText();
    // The settings an import would use now.
    TCV_ImportSettings TakeImportSettings() const;
    // Names a destination node by the settings' folder rule: the folder its files go to, or why
    // the rule cannot make it.
    TCV_ImportTarget ImportNodeFolder(TTB_Shell_Tree_Folder_Node& node,
                                      const TCV_ImportSettings& settings) const;
    // The files the import would take that the naming rules cannot place: each with the reason.
    std::vector<TCV_ImportFileNote> UnnamableImportFiles(const TCV_ImportSettings& settings) const;
    const TCV_ImportOutcome& LastImportOutcome() const { return m_lastImport; }

    // ---- Printing (Main_Print.cpp)
    // The thumbs pop-up menu on opening: "Print.." only while the view holds thumbs.
    void PopupMenu_ThumbsPopup();
    // The button beside the view: the thumbs pop-up menu at its top left corner.
    void button_ThumbsMenuClick();
    // "Print..": the print options, then the system print dialog, then the contact sheets of the
    // view's thumbs; nothing is printed when either dialog is cancelled.
    void MenuItem_PrintClick();

    // ---- File commands on the selection (Main_FileOps.cpp)
    // "Copy To Folder..": a folder chosen by the user ("Choose Destination Folder"), the
    // selected files copied into it, then the folder shown. "Delete (Recycle to Bin)..": asks,
    // then sends the selected files to the trash and removes their thumbs. Failures are told.
    void MenuItem_CopyToFolderClick();
    void MenuItem_RecycleToBinClick();
    // ---- Advanced filter and custom formats (Main_FilterFormats.cpp)
    // The filter choice: the filter type by its index; "Advanced Filter.." opens the filter
    // window and falls back to no filter unless it is applied. Then the view is filtered again.
    void ComboBox_FilterClick(int index);
    // The filter choice shows the settings' filter type; the status label beside it reads "OFF"
    // or "ON" and, while a filter is on, remembers it; the PC page names the filter.
    void UpdateFilterStatus();
    // "Custom Formats..": the formats window; when saved, the browser reads the selected formats
    // and the source is read again.
    void MenuItem_CustomFormatsClick();
    // ---- The import settings frame, docked or in its own window (Main_ImportOptions.cpp)
    void OpenImportOptions();
    void CloseImportOptions();
    void RestoreFrames();
    void AttachFrameEvents();
    void TerminateFrames();
    void Handle_FrameOpen(QWidget* frame);
    void Handle_FrameDispose(QWidget* frame);
    QAction* Act_OpenImportOptions = nullptr;
    QAction* Act_CloseImportOptions = nullptr;
    QAction* Act_ToggleImportOptions = nullptr;
    QAction* Act_ToggleEmbed_ImportOptions = nullptr;
    // ---- The import preview, docked or in its own window (Main_ImportPreview.cpp)
    // What a command on the thumbs under a preview node does to each of them.
    enum TCV_PreviewNodeOp : int { pno_Uncheck, pno_Remove, pno_Select };
    void OpenImportPreview();
    void CloseImportPreview();
    void UpdateImportPreview();
    // Fills the preview tree with the folders and files the import would make now; nothing while
    // the view loads. A call while a build runs (from the events it lets through) is taken up by
    // one more build when it ends.
    void BuildPreviewTree();
    void Handle_AddFileNodes(QTreeWidget* tv, QTreeWidgetItem* Node_Folder_End);
    // Selects the preview's file node of the view's thumb at `index` (its folder filled first);
    // the tree has the focus until a timer gives it back to the view. False when nothing was
    // selected (the preview not shown, no such thumb or node).
    bool SelectPreviewNodeOfThumb(int index);
    void ApplyToPreviewNode(QTreeWidgetItem* node, TCV_PreviewNodeOp op);
    void Handle_PreviewProgress(int percent);
    void Handle_PreviewItemClicked(QTreeWidget* tv, const QUuid& thumb);
    // The preview pop-up menu's commands on the selected node.
    void PreviewNodeCommand(TCV_PreviewNodeOp op);
    void PopupMenu_PreviewPopup();
    void Act_OpenOptionsExecute();
    QAction* Act_OpenImportPreview = nullptr;
    QAction* Act_CloseImportPreview = nullptr;
    QAction* Act_Toggle_ImportPreview = nullptr;
    QAction* Act_OpenOptions = nullptr;
    QMenu* PopupMenu_Preview = nullptr;
    QAction* MenuItem_PreviewChooseDest = nullptr;
    QAction* MenuItem_PreviewShowSettings = nullptr;
    QAction* MenuItem_PreviewExpandAll = nullptr;
    QAction* MenuItem_PreviewCollapseAll = nullptr;
    QAction* MenuItem_PreviewUncheck = nullptr;
    QAction* MenuItem_PreviewClear = nullptr;
    QAction* MenuItem_PreviewSelect = nullptr;
    QTimer* Timer_PreviewFocus = nullptr; // gives the focus back to the view after a preview pick
    // ---- Picture information window (Main_Info.cpp)
    // The thumb's info box: the thumb is selected when it is not, then the window opens on the
    // selection.
    void ThumbsBrowser1InfoClick(TThumbEx* thumb);
    QAction* MenuItem_RenameAnnotate = nullptr;
    // ---- Picture preview (Main_PicPreview.cpp)
    // Opens the preview window (made on first use) on the last clicked thumb's file.
    void Act_OpenPicPreviewExecute();
    // A thumb click: the visible preview window shows the clicked thumb; the view takes the focus.
    void ThumbsBrowser1ThumbClicked();
    // The main window closes: the preview window closes with it, keeping its layout.
    void ClosePicPreview();
    TCV_PicPreview_Form* PicPreviewForm = nullptr; // owned as a child window
    // ---- Skins (Main_Skins.cpp)
    // Puts the chosen skin's style sheet on the window, or takes it off, then colours the
    // controls the sheet leaves alone (ApplySkinColors with this window).
    void ApplySkin();
    // Colours the thumbnail views, sliders, tree views, caption panels and the skin's edit fields
    // of `window` (and the caption panels of the side frames) by the skin table's column for the
    // settings. A widget whose "Tag" is 99 keeps its own colours under the sheet.
    void ApplySkinColors(QWidget* window);
    void SkinData1SkinChanged();
    // The Skin menu's check marks from the settings.
    void UpdateSkinMenu();
    void MenuItem_Skin_Skin1Click();
    void MenuItem_Skin_Skin2Click();
    void MenuItem_Skin_Skin3Click();
    void MenuItem_Skin_EnableClick();
    void BuildSkinMenu(); // the "Skin" menu, built with the menu bar
    QAction* MenuItem_Skin_Skin1 = nullptr;
    QAction* MenuItem_Skin_Skin2 = nullptr;
    QAction* MenuItem_Skin_Skin3 = nullptr;
    QAction* MenuItem_Skin_Enable = nullptr;

    // ---- Cameras and portable devices (Main_Devices.cpp)
    // The device lists are read with a short wait under the hourglass (listing asks the USB bus,
    // not the devices); a device is known by its id, never by its place in a list. Refreshes
    // and browses are refused while the busy gate is set.
    void RefreshWIADevices();
    void ShowWIADeviceInfo();
    // "Retrieve": the chosen camera's pictures and movies in the view; "Device not available."
    // and a fresh list when it is gone.
    void BrowseWIADevice();
    void RefreshWPDDevices();
    // The chosen portable device; none when no entry is chosen.
    std::optional<Platform::DeviceInfo> GetSelectedWPDDevice() const;
    void ShowWPDDeviceInfo();
    // "Show" (any sender but btnWPDSearch): the strip shows the folders of its current folder and
    // the view its files; "Search" (btnWPDSearch): the view lists the files of the current folder
    // and of all its sub-folders.
    void BrowseWPDDevice(QObject* sender);
    // The strip entered a folder: the view shows that folder's files.
    void tbWPDFoldersNavigateWPDFolder(const QString& deviceID, const QString& folderID);
    // "Click to go to Device Root".
    void Image4MouseUp();
    void Handle_WIAProgress(TThumbsBrowser* sender, int value, int max, int min);
    void Handle_WPDProgress(TThumbsBrowser* sender, int value, int max, int min);
    void MenuITem_SelectWIAsourceClick();
    void SelectPortableDeviceSource1Click();
    // The strip's current device folder ("" for the device root).
    QString WPDActiveFolderID() const { return fCV_WPDActiveFolderID; }
    TThumbsBrowser* tbWPDFolders = nullptr;
    QProgressBar* ProgressBar_WIA = nullptr;
    QProgressBar* ProgressBar_WPD = nullptr;
    QToolButton* BitBtn1 = nullptr;
    QToolButton* btn_RefreshWDPDevices = nullptr;
    QToolButton* Image4 = nullptr;
    QToolButton* btnWPDBrowse = nullptr;
    QToolButton* btnWPDSearch = nullptr;
    QAction* MenuITem_SelectWIAsource = nullptr;
    QAction* SelectPortableDeviceSource1 = nullptr;

    // ---- Commands of the thumbs menu and the main menu, thumb events, drops (Main_Commands.cpp)
    void BuildCommands();
    void BuildMainMenuCommands();
    // The thumbs menu's items enabled by the state of the view (ThumbsMenuEnables).
    TCV_ThumbsMenuState ThumbsMenuState() const;
    void ApplyThumbsMenuEnables();
    // For every selected thumb: 0 checked, 1 unchecked, 2 marked left, 3 right, 4 no rotation.
    void SetSelectedThumbsState(int op);
    // Saves a copy of each selected file in the format of `ext` beside it.
    void ConvertSelected(const QString& ext);
    // "Rotate Files Now": the marked files turned in place; what could not be is told by name.
    void RotateFilesNowClick();
    // "Edit": the selected files in the desktop's program for them (never a program or script).
    void EditSelectedClick();
    // "Explore": the folder of the last clicked thumb in the file manager.
    void ExploreClick();
    void ThumbsBrowser1CheckClick(TThumbEx* thumb);
    void ThumbsBrowser1RotateClick(TThumbEx* thumb);
    void CloseQuickSubjectPanel();
    void CloseQuickDescriptionPanel();
    void DatabaseMaintenanceClick();
    void OpenManualClick(); // "Contents (Manual)": gHelpFile
    void OpenWebSiteClick();
    // Files dropped on the window: browsed as they are, on the PC page.
    void DropFiles(const QStringList& files);
    std::array<QAction*, kThumbsCommandCount> ThumbsCommandActions {};
    std::vector<QAction*> m_rotationMarkActions;
    QAction* MenuItem_BrowseSource = nullptr;
    QAction* MenuItem_DatabaseMaintenance = nullptr;
    QAction* MenuItem_WIAQuality[3] = {};
    QAction* MenuItem_Manual = nullptr;
    QAction* MenuItem_WebSite = nullptr;
    // Files from the file manager are taken over the view; thumbs dragged by this program are
    // refused anywhere on the window.
    bool TakesFileDrop(const QMimeData* data, const QPoint& at) const;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // ---- Undo of the last import
    // The file-operation processor's rename events: recorded only while an import runs.
    void Handle_RenamedFile(TThumbsBrowserShellProcessor* Sender, const QString& oldname,
                            const QString& newname);
    void Handle_RenamedCopiedFile(TThumbsBrowserShellProcessor* Sender, const QString& srcname,
                                  const QString& destname);
    void ClearUndoContainer();
    // Builds the undo dialog (caption "Undo Import", plus " (Import was Aborted)" while an aborted
    // import runs) filled with the destinations; the caller owns it.
    std::unique_ptr<TCV_UndoDLG_form> CreateUndoDialog();
    // The dialog, then (on "Undo") the undo of every file.
    void ShowUndoDialog();
    // The undo itself, after the user confirmed; returns how many files could not be undone and
    // tells the user when there were any.
    int UndoLastImport();
    // After an undo: the browsed folders watched again and the files put back in the view.
    void RestoreViewAfterUndo();

    // ---- State shared with the import
    bool fCV_Active = false;
    bool fCV_RestoringForm = false;
    bool fCV_FoundDrivePath = false;
    bool fCV_BusyLoading = false;
    bool fCV_Importing = false;
    bool fCV_ImportAborted = false;
    // While an import runs its steps, the 100 that ends a step leaves the progress window open
    // for the next.
    bool m_progressKeptOpen = false;
    TCV_FileContainer fCV_UndoContainer;
    QStringList fCV_dropFilesList;
    QStringList fCV_WIADevices;
    QStringList fCV_WDPDevices;
    TCV_WPD_OP fCV_LastWPDOp = WpdOp_None;

    // ---- Controls
    QTabWidget* PageControl_BrowseMode = nullptr;
    QWidget* Tab_Browse_PC = nullptr;
    QWidget* Tab_Browse_WIA = nullptr;
    QWidget* Tab_Browse_WPD = nullptr;
    QLineEdit* Edit_SrcPath = nullptr;
    QToolButton* Image3 = nullptr;
    QLabel* Label_Filter = nullptr;
    QToolButton* Button_RetrieveThumbs = nullptr;
    QToolButton* Button_RetrieveThumbs_Subfolders = nullptr;
    QComboBox* ComboBox_WIADevices = nullptr;
    QLabel* Label_WIA_Device = nullptr;
    QToolButton* Button_RetrieveThumbs_WIA = nullptr;
    QComboBox* ComboBox_WPDDevices = nullptr;
    QLabel* Label_WPDDeviceName = nullptr;
    QComboBox* ComboBox_SortThumbs = nullptr;
    QComboBox* CheckedComboBox_Captions = nullptr;
    QLabel* Panel_ThumbsReady = nullptr;
    QComboBox* ComboBox_Filter = nullptr;
    QLabel* Label_ThumbsFilter_Status = nullptr;
    int Label_ThumbsFilter_StatusTag = 0; // the filter last on
    QMenu* MenuItem_Captions = nullptr; // in the thumbs menu
    std::array<QAction*, 8> CaptionMenuItems {}; // in the order of kCaptionChoices
    QAction* MenuItem_CheckingEnabled = nullptr; // thumbs menu
    QAction* MenuItem_RotatingEnabled = nullptr; // thumbs menu
    QAction* MenuItem_ShowRating = nullptr; // thumbs menu
    QAction* MenuItem_HiddenFoldersSource = nullptr;
    QAction* MenuItem_HiddenFoldersDest = nullptr;
    TThumbsBrowser* ThumbsBrowser1 = nullptr;
    TThumbsBrowserShellProcessor* ThumbsBrowserShellProcessor1 = nullptr;
    TThumbsBrowserPrintProcessor* ThumbsBrowserPrintProcessor1 = nullptr;
    QToolButton* Button_ThumbOptions = nullptr;
    QToolButton* Button_ImportOptions = nullptr;
    QToolButton* Button_Preview = nullptr;
    QSlider* TrackBar_ThumbSize = nullptr;
    QDockWidget* Panel_PreviewFrame = nullptr;
    QDockWidget* Panel_OptionsFrame = nullptr;
    QWidget* Panel_Bottom = nullptr;
    QToolButton* Image1 = nullptr;
    QLineEdit* Edit_DestPath = nullptr;
    QWidget* Panel_QuickSubject = nullptr;
    QLineEdit* Edit_subject = nullptr;
    QWidget* Panel_QuickDescription = nullptr;
    QLineEdit* Edit_Description = nullptr;
    QWidget* Panel_Undo = nullptr;
    QPushButton* Button_Undo = nullptr;
    QWidget* Panel_Commands = nullptr;
    QToolButton* button_ImportMode = nullptr;
    QPushButton* Button_ok = nullptr;
    QMenu* PopupMenu_ImportMode = nullptr;
    QAction* MenuItem_Move = nullptr;
    QAction* MenuItem_Copy = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QMenu* PopupMenu_Thumbs = nullptr;
    QAction* MenuItem_Print = nullptr;
    QAction* MenuItem_CopyToFolder = nullptr;
    QAction* MenuItem_RecycleToBin = nullptr;
    QMenu* MenuItem_SelectedFiles = nullptr;
    QAction* Act_OpenPicPreview = nullptr;
    QMenu* PopupMenu_Paths = nullptr;
    int PopupMenu_PathsTag = 1;
    QAction* MenuItem_PathsChangeFolder = nullptr;
    QAction* MenuItem_PathsOpenFolder = nullptr;
    QMenu* MenuItem_PathsRecent = nullptr;
    QAction* MenuItem_PathsCopy = nullptr;
    QAction* MenuItem_PathsPaste = nullptr;
    QTimer* Timer_Restore = nullptr;

    // ---- Actions and menu items
    QAction* Act_DoImport = nullptr;
    QAction* Act_DoCopy = nullptr; // sets copy mode, then imports
    QAction* Act_DoMove = nullptr; // sets move mode, then imports
    QAction* Act_RetrieveThumbs = nullptr;
    QAction* Action_RetrieveThumbs_Recursively = nullptr;
    QAction* Act_ChooseSourcePath = nullptr;
    QAction* Act_ChooseDestPath = nullptr;
    QAction* MenuItem_UndoImport = nullptr;
    QAction* MenuItem_About = nullptr;
    QAction* MenuItem_Slotkeeper = nullptr;
    QAction* MenuItem_CheckBoxes = nullptr;
    QAction* MenuItem_RotateButtons = nullptr;
    QAction* MenuItem_Rating = nullptr;
    QAction* MenuItem_AutoOrientation = nullptr;
    QAction* MenuItem_ShowPreview = nullptr;
    QAction* MenuItem_ShowSettings = nullptr;
    QAction* MenuItem_QuickSubject = nullptr;
    QAction* MenuItem_QuickDescription = nullptr;
    QAction* MenuItem_EmbedSettings = nullptr;
    QAction* MenuItem_CustomFormats = nullptr;

protected:
    void showEvent(QShowEvent* event) override; // FormShow
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override; // FormResize
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's ways out to the desktop and its clock: the desktop's own (or none) as the
    // window sets them; only tests and the benchmarks replace them, through
    // TCV_MainFormTestSeams (tests/support/MainFormTestSeams.h).
    friend struct TCV_MainFormTestSeams;
    // Told after a hand-over's browse request was taken (none by default).
    std::function<void(TCV_MainForm* sender, const TCV_BrowseRequest& request)> OnBrowseRequested;
    // A typed edit of the quick subject or description waits for the scheduler's next tick (the
    // window's name is the pending sender); the window hands it to the scheduler.
    std::function<void(TCV_MainForm* sender, const QString& pendingName)> OnEditPending;
    // The clock of the filter: read once per filter pass (Platform::Now unless replaced).
    std::function<TDateTime()> FilterClock;
    // How a modal window of the import and the undo is run (QDialog::exec unless replaced).
    std::function<int(QDialog& dialog)> ExecModal;
    // Shows a folder in the file manager (the destination after an import, the paths menu).
    std::function<void(const QString& folder)> ShowFolder;
    // The mounted drives, classified (where emptied source folders may be removed;
    // Platform::ListDrives unless replaced).
    std::function<QList<Platform::DriveInfo>()> ListDrives;
    // The system print dialog over the printer; true when the user confirmed it (a QPrintDialog
    // unless replaced).
    std::function<bool(QPrinter& printer)> PrintDialog1;
    // The desktop's shell verbs: "open" a document or address, "edit" a file, "explore" a
    // folder; true when the desktop took it. The desktop's default programs unless replaced.
    std::function<bool(const QString& verb, const QString& target)> ShellVerb;

    // The window's controls, built by area: the source pages and the destination edit
    // (Main_Sources.cpp), the view bar with the view (Main_ViewBar.cpp), the docks
    // (Main_Docks.cpp), the import bar (Main_ImportBar.cpp) and the menus (Main_Menus.cpp).
    void BuildControls();
    void BuildSourceControls(QBoxLayout* layout);
    void BuildDestinationEdit(QWidget* parent, QBoxLayout* row);
    void BuildViewBar(QBoxLayout* layout);
    void BuildDocks();
    void BuildImportBar(QBoxLayout* layout);
    void BuildMenus();
    // The view bar's lists, label and slider, the thumbs menu's view items and the view's
    // filter and frame hooks (after the menus).
    void BuildViewCommands();
    void BuildPathsMenu();
    void BuildThumbsMenu();
    void BuildFileOpsMenuItems();
    void UpdateFileOpsMenuItems();
    void BuildFilterFormatsCommands(QMenu* tools);
    void BuildInfoCommands();
    void BuildPicPreviewCommands();
    // The path an edit shows (shortened to fit it).
    void ShowPathInEdit(QLineEdit* edit);
    void ConnectThumbCache(const QString& folder);
    void UpdateBusyControls();
    void ShowShortPath(QLineEdit* edit, const QString& path);
    void Edit_subjectChange();
    void Edit_DescriptionChange();
    void SelectImportMode(int index);
    void StartImportAs(TCV_ImportMode mode);
    void ApplyPendingEdits(const QString& name);
    void BuildFrameActions();
    void BuildPreviewActions();
    void ApplyOptionsFramePendingEdits();
    void ReleaseFrames();
    // Cameras and portable devices (Main_Devices.cpp).
    void BuildDevicePages();
    void BuildDeviceCommands();
    void BrowseDeviceSource(bool raiseEvents);
    void StopDeviceBrowsing();
    void ReleaseDevicePages();
    void UpdateDeviceBusyControls();
    void ShowDeviceError(const QString& message);
    void QueueDeviceError(const QString& message); // shown once the caller is done
    QList<Platform::DeviceInfo> fCV_WIADeviceInfos; // at the index of their list entries
    QList<Platform::DeviceInfo> fCV_WPDDeviceInfos; // at the index of their list entries
    QString fCV_WPDActiveFolderID;

    // The steps of the import.
    void RunImport();
    void EnsureExifInfos();
    // Moves the node's items from the camera or device into dest; false when the device went away.
    bool ImportMoveFromDevice(const QString& dest);
    // Calls `restore` for the thumb of each recorded destination (k: its index in the record).
    void RestoreThumbs(const std::function<void(TThumbEx* thumb, int k)>& restore);
    void RestoreThumbs_PC();
    void RestoreThumbs_WIA();
    void RestoreThumbs_WPD();
    void DeleteMovedSources();
    // After a move: notes the files of types not read left in the folders it took from.
    void NoteUnreadFilesLeft();
    void NotImported(const QString& file, const QString& reason);
    int RunModal(QDialog& dialog);

    TCV_ImportSettings m_import; // the settings of the running import
    TCV_ImportOutcome m_lastImport;

    Platform::HandOverServer m_handOver;
    BusyGate m_busy;
    std::optional<TCV_BrowseRequest> m_requestedBrowse;
    // A hand-over that came before the start's first browse: browsed by it in place of the start's
    // own source.
    std::optional<TCV_BrowseRequest> m_startBrowse;
    std::optional<QStringList> fCommandLine;
    // The moment a filter pass runs at (set for the length of the pass).
    std::optional<TDateTime> m_filterPassNow;
    bool m_closeAccepted = false;
    bool m_restoreDone = false;
    bool m_buildingPreview = false; // BuildPreviewTree runs
    bool m_previewBuildPending = false; // asked for again while it ran
    // The view's thumbs by unique id while a preview command fills many folders at once.
    const QHash<QUuid, TThumbEx*>* m_previewThumbIndex = nullptr;
    // Within one main change the status line's count makes the folders manager's main tree and
    // the preview built right after takes it as it is (m_mainTreeShared: the span; m_mainTreeFresh:
    // the tree was made in it and not yet taken).
    bool m_mainTreeShared = false;
    bool m_mainTreeFresh = false;
    // The thumbs count the status line and the preview last showed while a recursive browse
    // was still collecting.
    int m_collectShownCount = 0;
    // How long the last refresh of the plan for dates that arrived took (ms): the next one waits
    // a few times as long, so that the refreshes of a large folder take a small share of the time.
    qint64 m_planDatesRefreshMs = 0;
};

class TCV_UndoDLG_form : public QDialog
{
    Q_OBJECT
public:
    explicit TCV_UndoDLG_form(QWidget* parent = nullptr);
    QListWidget* ListBox1 = nullptr;
    QPushButton* Button_Undo = nullptr;
    QPushButton* Button_Cancel = nullptr;
};
