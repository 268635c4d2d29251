// The main window's sources: the source pages, the PC folder source and the destination with their
// path edits, the paths pop-up menu, and browsing the source.

#include "Main.h"

#include "CVProgress.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "CV_Utils.h"
#include "KVRComps_ThumbsBrowser.h"
#include "Numeric.h"
#include "Paths.h"
#include "Prompts.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>

namespace {

// What a path edit has room for at least, after the path was shortened to 0.8 x its width.
const QString kPathRoomText = QStringLiteral("/home/user/Pictures/2016/");

} // namespace

// Builds the three source pages and fills the PC page here; BuildDevicePages runs once the pages
// exist. The four actions are owned by the window and are made before the buttons, which take them
// as default actions or trigger them from their click handlers.
void TCV_MainForm::BuildSourceControls(QBoxLayout* layout)
{
    QWidget* central = centralWidget();
    // Source pages.
    PageControl_BrowseMode = new QTabWidget(central);
    PageControl_BrowseMode->setObjectName(QStringLiteral("PageControl_BrowseMode"));
    Tab_Browse_PC = new QWidget();
    Tab_Browse_PC->setObjectName(QStringLiteral("Tab_Browse_PC"));
    Tab_Browse_WIA = new QWidget();
    Tab_Browse_WIA->setObjectName(QStringLiteral("Tab_Browse_WIA"));
    Tab_Browse_WPD = new QWidget();
    Tab_Browse_WPD->setObjectName(QStringLiteral("Tab_Browse_WPD"));
    // The order of the pages is a contract: PageControl_BrowseModeChange turns the page index
    // straight into a TCV_BrowseMode and casts the mode back to an index. A page added or moved
    // here needs the same change in that enum.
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
        // The edit is read-only, so a click on it is free to mean "choose a folder". The filter
        // also serves the paths menu and shortens the path again on a resize.
        Edit_SrcPath->installEventFilter(this);
        FitEditToText(Edit_SrcPath, kPathRoomText);
        Label_Filter = new QLabel(Tab_Browse_PC);
        Label_Filter->setObjectName(QStringLiteral("Label_Filter"));
        Button_RetrieveThumbs = new QToolButton(Tab_Browse_PC);
        Button_RetrieveThumbs->setObjectName(QStringLiteral("Button_RetrieveThumbs"));
        // The default action gives the button its text, tool tip and enabled state, so enabling or
        // disabling the action is enough.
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

    BuildDevicePages();

    // Connected last: adding the first page to an empty tab widget already emits currentChanged,
    // which would start a browse while the controls are still being built.
    connect(PageControl_BrowseMode, &QTabWidget::currentChanged, this,
            [this](int index) { PageControl_BrowseModeChange(index); });
}

// Builds the destination's icon button and read-only edit into a row the caller owns. The edit
// shares eventFilter with the source edit, which tells the two apart by pointer.
void TCV_MainForm::BuildDestinationEdit(QWidget* parent, QBoxLayout* row)
{
    const QString destHint = QStringLiteral("Destination Folder. Click to Select");
    Image1 = new QToolButton(parent);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    Image1->setToolTip(destHint);
    connect(Image1, &QToolButton::clicked, this, [this] { Act_ChooseDestPath->trigger(); });
    Edit_DestPath = new QLineEdit(parent);
    Edit_DestPath->setObjectName(QStringLiteral("Edit_DestPath"));
    Edit_DestPath->setReadOnly(true);
    Edit_DestPath->setToolTip(destHint);
    Edit_DestPath->installEventFilter(this);
    // The path is shortened to 0.8 x the edit's width: room for a path of some levels.
    FitEditToText(Edit_DestPath, kPathRoomText);
    // Has to follow FitEditToText, since it enlarges the minimum width found there. A minimum of
    // 200 pixels becomes 200 / 0.8 = 250, and ShowShortPath then works with 0.8 x 250 = 200 again.
    Edit_DestPath->setMinimumWidth(TB_Round(Edit_DestPath->minimumWidth() / 0.8));
    row->addWidget(Image1);
    row->addWidget(Edit_DestPath, 1);
}

// Takes the path from the observer and never from the edit, whose text may already be shortened;
// shortening that again would lose more of the path on every resize. An edit that is neither of
// the two is left alone.
void TCV_MainForm::ShowPathInEdit(QLineEdit* edit)
{
    if (!gObserver)
        return;
    if (edit == Edit_SrcPath)
        ShowShortPath(Edit_SrcPath, gObserver->SrcPathText());
    else if (edit == Edit_DestPath)
        ShowShortPath(Edit_DestPath, gObserver->DestPath());
}

// Uses the edit's width at the moment of the call, so the result holds only until the next resize.
// An edit 400 pixels wide passes 320 on as the room for the path.
void TCV_MainForm::ShowShortPath(QLineEdit* edit, const QString& path)
{
    const int width = TB_Round(0.8 * edit->width());
    edit->setText(TB_ShortenPathForDisplay(path, edit->font(), width));
}

// Handles the mouse, menu and resize events of the two path edits. Apart from the context menu,
// the events still go on to the base class and the edit, so selecting text and the like keep
// working.
bool TCV_MainForm::eventFilter(QObject* watched, QEvent* event)
{
    const bool pathEdit = watched == Edit_SrcPath || watched == Edit_DestPath;
    if (!pathEdit)
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // 1 stands for the source and 2 for the destination. The paths menu serves both edits, and
        // its handlers know only from this tag which path they act on.
        PopupMenu_PathsTag = watched == Edit_SrcPath ? 1 : 2;
        break;
    case QEvent::MouseButtonRelease:
        // Other buttons must not open the folder dialog; a right click belongs to the context
        // menu.
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        if (watched == Edit_SrcPath && Act_ChooseSourcePath->isEnabled())
            Act_ChooseSourcePath->trigger();
        else if (watched == Edit_DestPath && Act_ChooseDestPath->isEnabled())
            Act_ChooseDestPath->trigger();
        break;
    case QEvent::ContextMenu:
        // Set again here because a context menu opened from the keyboard comes without a mouse
        // press, and the tag could still name the other edit.
        PopupMenu_PathsTag = watched == Edit_SrcPath ? 1 : 2;
        PopupMenu_Paths->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        // Swallows the event, otherwise the line edit would open its own standard menu as well.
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

// Shows the source again in the way `kind` asks for. A device mode leaves early for
// BrowseDeviceSource, where neither `kind` nor `recursive` counts; `recursive` matters for kind 3
// alone. An unknown kind stops the running browse and starts no other.
void TCV_MainForm::BrowseSource(bool recursive, int kind, bool raiseEvents)
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    if (o->BrowseMode() == bmWIA || o->BrowseMode() == bmWPD) {
        BrowseDeviceSource(raiseEvents);
        return;
    }
    ThumbsBrowser1->StopBrowsing();
    if (raiseEvents)
        o->GenerateThumbsFilterEvent();
    // The folders are shown again: the changes held while a device was shown come now.
    const auto release = qScopeGuard([this] { ThumbsBrowser1->SetFolderMonitor_Held(false); });
    switch (kind) {
    case 0:
        ThumbsBrowser1->ReLoadFiles();
        break;
    case 1:
        // With an active folder monitor, loading the files again is enough; without one the
        // folders themselves are refreshed. A change of source page comes through here.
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
        // Dropped files are a list, not a folder: the files shown are loaded again.
        if (o->SrcPathIsDifferentFolders()) {
            ThumbsBrowser1->ReLoadFiles();
            break;
        }
        // Repeats the last browse with its own depth, but only if the source is still the folder
        // it ran on. Both sides get a trailing slash first, so a last path "/a/pics" matches a
        // source "/a/pics/", and if that browse was recursive, so is this one. After a change of
        // source the folders are only refreshed.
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

// Starts a fresh browse of the source folder, flat or with its sub-folders. The running browse is
// stopped and the old paths are cleared before the new one starts. With an empty source path
// nothing happens and the view keeps what it shows.
void TCV_MainForm::BrowseSourceFolder(bool bRecursive)
{
    TCV_Observer* o = gObserver.get();
    if (!o || o->SrcPath().isEmpty())
        return;
    ThumbsBrowser1->StopBrowsing();
    ThumbsBrowser1->HideThumbsToNavMemory();
    ThumbsBrowser1->Paths_Clear();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The override cursor is a stack, so each set needs one restore; the guard gives it on every
    // way out.
    const auto cursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    const QString src = o->SrcPath();
    if (bRecursive)
        ThumbsBrowser1->StartBrowsingRecursively(src);
    else
        ThumbsBrowser1->StartBrowsing(src);
    // BrowseSource compares with this record for kind 4, so it has to hold the path and depth that
    // were really started.
    o->SetLastBrowseOperation(src, bRecursive);
    // Repeated here because the Show actions and SetSourceFolder call this method directly,
    // without the release in BrowseSource.
    ThumbsBrowser1->SetFolderMonitor_Held(false);
}

// Makes an existing folder the PC source and browses it. Empty text, a missing folder or a plain
// file changes nothing.
void TCV_MainForm::SetSourceFolder(const QString& theFolder)
{
    TCV_Observer* o = gObserver.get();
    if (!o || theFolder.isEmpty() || !QFileInfo(theFolder).isDir())
        return;
    QString folder = Platform::IncludeTrailingSlash(QFileInfo(theFolder).absoluteFilePath());
    // The recent list gets the folder as it was chosen, before a possible switch to its DCIM
    // sub-folder further down.
    o->SrcPathsAdd(folder);
    // Must come before BrowseSource, which in a device mode would browse the device instead of the
    // folder.
    if (o->BrowseMode() != bmPC)
        o->SetBrowseMode(bmPC);
    // A folder that is already the single source is just browsed again, without the camera
    // question. A source made of different folders does not count as the same, even if the path
    // matches.
    if (!o->SrcPathIsDifferentFolders() && !o->SrcPath().isEmpty()
        && Platform::SamePath(Platform::IncludeTrailingSlash(o->SrcPath()), folder)) {
        BrowseSource(false, 3, false);
        return;
    }
    o->SetSrcPath(folder);
    const bool removable = IsRemovableDrivePath(folder);
    // The question is for a removable drive's folder that is not a DCIM folder itself but has one
    // below it. With "/media/card/DCIM/" found below "/media/card/", Yes moves the source down to
    // it and No keeps "/media/card/".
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
    // Tested on the final folder: a DCIM folder on a removable drive is browsed with its
    // sub-folders, whether it was chosen directly or through the question. Everything else is
    // browsed flat.
    BrowseSourceFolder(removable && IsDCIMFolder(folder));
}

// The counterpart of SetSourceFolder with the same checks, but it starts no browse: a new
// destination does not change the files shown.
void TCV_MainForm::SetDestinationFolder(const QString& theFolder)
{
    TCV_Observer* o = gObserver.get();
    if (!o || theFolder.isEmpty() || !QFileInfo(theFolder).isDir())
        return;
    const QString folder = Platform::IncludeTrailingSlash(QFileInfo(theFolder).absoluteFilePath());
    o->SetDestPath(folder);
    o->DestPathsAdd(folder);
}

// Returns true only for a real choice. A cancelled dialog and an empty answer both give false and
// leave `folder` untouched.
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

// The busy check is made here too, because the paths menu calls this method directly and so
// bypasses the action's enabled state.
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

// One action serves all three source pages; the observer's browse mode decides what "Show" does.
void TCV_MainForm::Act_RetrieveThumbsExecute()
{
    if (!gObserver || m_busy.IsBusy())
        return;
    if (gObserver->BrowseMode() == bmWIA)
        BrowseWIADevice();
    else if (gObserver->BrowseMode() == bmWPD)
        BrowseWPDDevice(btnWPDBrowse);
    else
        BrowseSourceFolder(false);
}

void TCV_MainForm::Action_RetrieveThumbs_RecursivelyExecute()
{
    if (!gObserver || m_busy.IsBusy())
        return;
    BrowseSourceFolder(true);
}

// One menu serves both edits. The tag must be set before it pops up, because aboutToShow fills the
// Recent list from it.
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
    // Removes the entries of the last opening, which would otherwise pile up and might belong to
    // the other edit.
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
        // The side and the index are captured by value, so an entry keeps its meaning even if the
        // tag changes later. The index is looked up in the observer's list again at the click.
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

// ShowFolder is a replaceable callable and may be unset, in which case the command does nothing.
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

// Takes a folder path from the clipboard, without the white space around it. Unlike
// SetSourceFolder it neither asks about a camera nor adds to the recent list itself.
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
        // Puts the observer's path back into the edit. Empty clipboard text ends here as well,
        // since it is not an absolute path.
        ShowPathInEdit(edit);
        return;
    }
    edit->setText(text);
    // Resolves "." and ".." and doubled slashes before the path is stored: "/a/b/../c" becomes
    // "/a/c/".
    const QString folder = Platform::IncludeTrailingSlash(QDir::cleanPath(text));
    if (source) {
        o->SetSrcPath(folder);
        Act_RetrieveThumbsExecute();
    } else {
        o->SetDestPath(folder);
    }
}

// The folder may have gone since it was listed, for instance with an unplugged drive, so it is
// checked at the click. A missing one gives a message, and both the source and the entry stay.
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

// Follows a change of page with a change of source, or takes the page back if the source may not
// change now.
void TCV_MainForm::PageControl_BrowseModeChange(int index)
{
    if (!gObserver)
        return;
    if (IsProgressShown() || m_busy.IsBusy()) {
        // No change of source while a long operation runs: back to the page of the source.
        const QSignalBlocker block(PageControl_BrowseMode);
        // With the signals blocked, setting the page back does not call this handler again.
        PageControl_BrowseMode->setCurrentIndex(int(gObserver->BrowseMode()));
        return;
    }
    // Device browsing is stopped while the observer still holds the old mode; only then does the
    // mode change and the new source get shown.
    StopDeviceBrowsing();
    gObserver->SetBrowseMode(Platform::EnumFromOrdinal<TCV_BrowseMode>(index, bmPC));
    BrowseSource(false, 1, true);
}
