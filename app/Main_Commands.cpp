// The main window's commands on the thumbs (the thumbs pop-up menu and its enable table, the check
// and rotation marks of the selection, conversion, rotation of the files), the shell verbs
// ("Edit", "Explore", the manual, the web site), the remaining main menu commands (quick panels,
// database maintenance, file settings), the thumb events, dropped files and the print's abort key.

#include "Main.h"

#include "CVProgress.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DragDrop.h"
#include "KVRComps_ThumbsBrowser_Print.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "Paths.h"
#include "Prompts.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <QUrl>
#include <tuple>

namespace {

using C = TCV_ThumbsCommand;
using Processor = TThumbsBrowserShellProcessor;

// The product's web page (Help menu).
const QString kWebSite = QStringLiteral("https://corvella.org/");

// Esc while a print runs stops it after the page being made, whichever widget has the focus.
class PrintEscFilter : public QObject
{
public:
    PrintEscFilter(QObject* parent, std::function<bool()> printing, std::function<void()> abort)
        : QObject(parent)
        , m_printing(std::move(printing))
        , m_abort(std::move(abort))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_printing()) {
            m_abort();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> m_printing;
    std::function<void()> m_abort;
};

// The entries a file command did not carry out, or carried out otherwise than asked, by name.
QString NamedReports(const Processor::TTB_Shell_EntryReports& reports, bool includeNotedDone)
{
    QStringList lines;
    for (const Processor::TTB_Shell_EntryReport& r : reports) {
        const bool failed = r.Outcome != Processor::eo_Done && r.Outcome != Processor::eo_Copied;
        const bool noted
            = includeNotedDone && r.Outcome == Processor::eo_Done && !r.Error.isEmpty();
        if (!failed && !noted)
            continue;
        QString why = r.Error;
        if (why.isEmpty())
            why = r.Outcome == Processor::eo_NotDone
                ? QStringLiteral("not reached: stopped before it")
                : r.Outcome == Processor::eo_Skipped ? QStringLiteral("skipped")
                                                     : QStringLiteral("failed");
        lines << QStringLiteral("%1: %2").arg(r.Source, why);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void TCV_MainForm::BuildCommands()
{
    if (!ShellVerb)
        ShellVerb = [](const QString& verb, const QString& target) {
            if (verb == QLatin1String("edit"))
                return ShellOpenNormal(target);
            if (verb == QLatin1String("explore"))
                return ShellExplore(target);
            return ShellOpen(target);
        };

    // The thumbs menu, in its order; the commands built elsewhere take their places in it.
    QMenu* menu = PopupMenu_Thumbs;
    const QList<QAction*> earlier = menu->actions();
    for (QAction* a : earlier)
        menu->removeAction(a);
    auto item = [this](QMenu* m, C c, const QString& text, auto&& handler) {
        QAction* a = m->addAction(text);
        a->setObjectName(QStringLiteral("ThumbsCommand_%1").arg(int(c)));
        connect(a, &QAction::triggered, this, std::forward<decltype(handler)>(handler));
        ThumbsCommandActions[std::size_t(c)] = a;
        return a;
    };
    auto sub = [this](QMenu* m, C c, const QString& text) {
        QMenu* s = m->addMenu(text);
        ThumbsCommandActions[std::size_t(c)] = s->menuAction();
        return s;
    };
    // A command that changes the view or the files waits for no running operation: it is refused.
    auto gated = [this](auto fn) {
        return [this, fn] {
            if (!m_busy.IsBusy())
                fn();
        };
    };
    TThumbsBrowser* b = ThumbsBrowser1;
    auto mainChange = [](bool preview) {
        if (gObserver)
            gObserver->GenerateMainEvent(preview);
    };

    item(menu, C::Refresh, QStringLiteral("Refresh"),
         gated([this] { BrowseSource(false, 4, true); }));
    item(menu, C::BrowseSource, QStringLiteral("Browse Source"),
         gated([this] { BrowseSource(false, 3, true); }));
    item(menu, C::BrowseSourceRecursively, QStringLiteral("Browse Source Recursively"),
         gated([this] { BrowseSource(true, 3, true); }));
    menu->addSeparator();

    QMenu* check = sub(menu, C::CheckMenu, QStringLiteral("Check ->"));
    check->addAction(MenuItem_CheckingEnabled); // the view's switch (Main_ViewBar.cpp)
    item(check, C::CheckAll, QStringLiteral("All"), gated([b, mainChange] {
             b->CheckMarkAllThumbs(true);
             mainChange(true);
         }));
    item(check, C::CheckNone, QStringLiteral("None"), gated([b, mainChange] {
             b->CheckMarkAllThumbs(false);
             mainChange(true);
         }));
    item(check, C::SelectedToChecked, QStringLiteral("Selected -> to Checked"),
         gated([this, mainChange] {
             SetSelectedThumbsState(0);
             mainChange(true);
         }));
    item(check, C::SelectedToUnchecked, QStringLiteral("Selected -> to Unchecked"),
         gated([this, mainChange] {
             SetSelectedThumbsState(1);
             mainChange(true);
         }));
    item(check, C::InvertChecking, QStringLiteral("Invert Checking"), gated([b, mainChange] {
             b->InvertCheckedThumbsRange(0, b->ThumbsCount() - 1);
             mainChange(true);
         }));

    QMenu* clear = sub(menu, C::ClearMenu, QStringLiteral("Clear ->"));
    auto clearWith = [this, mainChange](auto fn) {
        return [this, fn, mainChange] {
            if (m_busy.IsBusy())
                return;
            fn();
            mainChange(false);
            if (gObserver)
                gObserver->GenerateThumbsChangeEvent();
        };
    };
    {
        QAction* all = clear->addAction(QStringLiteral("All"));
        all->setObjectName(QStringLiteral("ThumbsCommand_ClearAll"));
        connect(all, &QAction::triggered, this, gated([b, mainChange] {
                    b->ClearThumbs(false, false);
                    mainChange(true);
                }));
    }
    {
        QAction* a = clear->addAction(QStringLiteral("Selected"));
        a->setObjectName(QStringLiteral("ThumbsCommand_ClearSelected"));
        connect(a, &QAction::triggered, this, clearWith([b] { b->ClearThumbs_Selected(); }));
    }
    item(clear, C::ClearChecked, QStringLiteral("Checked"),
         clearWith([b] { b->ClearThumbs_Checked(); }));
    {
        QAction* a = clear->addAction(QStringLiteral("Unchecked"));
        a->setObjectName(QStringLiteral("ThumbsCommand_ClearUnchecked"));
        connect(a, &QAction::triggered, this, clearWith([b] { b->ClearThumbs_UnChecked(); }));
    }

    QMenu* select = sub(menu, C::SelectMenu, QStringLiteral("Select ->"));
    connect(select->addAction(QStringLiteral("All")), &QAction::triggered, this,
            [b] { b->SelectAllThumbs(); });
    connect(select->addAction(QStringLiteral("None")), &QAction::triggered, this,
            [b] { b->DeselectAllThumbs(); });
    connect(select->addAction(QStringLiteral("Invert Selection")), &QAction::triggered, this,
            gated([b] {
                // No re-sort after it: the order does not depend on the selection, and a re-sort
                // goes back to the first selected thumb shown and leaves it selected alone.
                b->InvertSelectionThumbsRange(0, b->ThumbsCount() - 1);
            }));

    QMenu* rotation = sub(menu, C::RotationMenu, QStringLiteral("Set Rotation ->"));
    rotation->addAction(MenuItem_RotatingEnabled); // the view's switch
    struct Mark
    {
        const char* text;
        bool all;
        TTB_Thumb_RotationMode mode;
        int op;
    };
    for (const Mark& m :
         { Mark { "All Left", true, tRmLeft, 2 }, Mark { "All Right", true, tRmRight, 3 },
           Mark { "All No Rotation", true, TRmNone, 4 },
           Mark { "Selected Left", false, tRmLeft, 2 },
           Mark { "Selected Right", false, tRmRight, 3 },
           Mark { "Selected No Rotation", false, TRmNone, 4 } }) {
        QAction* a = rotation->addAction(QString::fromLatin1(m.text));
        a->setObjectName(QStringLiteral("ThumbsCommand_Mark_%1").arg(QString::fromLatin1(m.text)));
        m_rotationMarkActions.push_back(a);
        connect(a, &QAction::triggered, this, gated([this, b, m] {
                    if (m.all)
                        b->MarkRotatedAllThumbs(m.mode);
                    else
                        SetSelectedThumbsState(m.op);
                }));
    }
    ThumbsCommandActions[std::size_t(C::RotationMarks)] = m_rotationMarkActions.front();
    rotation->addSeparator();
    item(rotation, C::RotateFilesNow, QStringLiteral("Rotate Files Now"),
         [this] { RotateFilesNowClick(); });

    menu->addAction(MenuItem_ShowRating); // the view's switch
    menu->addSeparator();
    menu->addAction(MenuItem_Print);
    ThumbsCommandActions[std::size_t(C::Print)] = MenuItem_Print;
    menu->addMenu(MenuItem_Captions);
    menu->addSeparator();

    // "Selected Files": the preview's "View" is already in it.
    QMenu* files = MenuItem_SelectedFiles;
    menu->addMenu(files);
    ThumbsCommandActions[std::size_t(C::View)] = Act_OpenPicPreview;
    item(files, C::Edit, QStringLiteral("Edit"), [this] { EditSelectedClick(); });
    item(files, C::Explore, QStringLiteral("Explore"), [this] { ExploreClick(); });
    files->addSeparator();
    files->addAction(MenuItem_RenameAnnotate);
    ThumbsCommandActions[std::size_t(C::RenameAnnotate)] = MenuItem_RenameAnnotate;
    files->addAction(MenuItem_CopyToFolder);
    ThumbsCommandActions[std::size_t(C::CopyToFolder)] = MenuItem_CopyToFolder;
    QMenu* convert = sub(files, C::Convert, QStringLiteral("Duplicate and Convert to"));
    for (const auto& [text, ext] : { std::pair { "JPG", ".jpg" }, std::pair { "BMP", ".bmp" },
                                     std::pair { "PNG", ".png" }, std::pair { "TIFF", ".tiff" } }) {
        QAction* a = convert->addAction(QString::fromLatin1(text));
        a->setObjectName(QStringLiteral("ThumbsCommand_Convert_%1").arg(QString::fromLatin1(text)));
        const QString e = QString::fromLatin1(ext);
        connect(a, &QAction::triggered, this, [this, e] { ConvertSelected(e); });
    }
    files->addSeparator();
    files->addAction(MenuItem_RecycleToBin);
    ThumbsCommandActions[std::size_t(C::Delete)] = MenuItem_RecycleToBin;

    // Thumb events.
    b->OnThumbCheckClicked
        = [this](TThumbsBrowser*, TThumbEx* thumb, int) { ThumbsBrowser1CheckClick(thumb); };
    b->OnThumbRotateClicked
        = [this](TThumbsBrowser*, TThumbEx* thumb, int) { ThumbsBrowser1RotateClick(thumb); };
    // A copy of the view's own thumbs into the view would show (and import) a file twice.
    b->OnAcceptNativeDragDrop = [this](TThumbsBrowser* source, bool& accept, bool& move) {
        if (source == ThumbsBrowser1 && !move)
            accept = false;
    };

    // Esc stops a running print.
    qApp->installEventFilter(new PrintEscFilter(
        this,
        [this] {
            return m_busy.IsBusy() && ThumbsBrowserPrintProcessor1
                && !ThumbsBrowserPrintProcessor1->Aborted();
        },
        [this] { ThumbsBrowserPrintProcessor1->AbortProcess(); }));

    BuildMainMenuCommands();
    setAcceptDrops(true);
}

TCV_ThumbsMenuState TCV_MainForm::ThumbsMenuState() const
{
    TCV_ThumbsMenuState s;
    s.Mode = gObserver ? gObserver->BrowseMode() : bmPC;
    s.Thumbs = ThumbsBrowser1->ThumbsCount();
    s.Selected = ThumbsBrowser1->SelectedCount();
    // The browser's own count includes the thumbs it keeps hidden (filtered out, folders browsed
    // before): the menu acts on the thumbs shown.
    for (int i = 0; i < s.Thumbs && s.Checked == 0; ++i)
        s.Checked += ThumbsBrowser1->Thumbat(i)->Checked() ? 1 : 0;
    s.CheckBoxes = ThumbsBrowser1->ShowCheckBoxes();
    s.RotateButtons = ThumbsBrowser1->ShowRotateButtons();
    s.Busy = m_busy.IsBusy();
    return s;
}

void TCV_MainForm::ApplyThumbsMenuEnables()
{
    const TCV_ThumbsCommandEnables enables = ThumbsMenuEnables(ThumbsMenuState());
    for (std::size_t i = 0; i < kThumbsCommandCount; ++i) {
        if (QAction* a = ThumbsCommandActions[i])
            a->setEnabled(enables[i]);
    }
    for (QAction* a : m_rotationMarkActions)
        a->setEnabled(IsEnabled(enables, C::RotationMarks));
}

void TCV_MainForm::SetSelectedThumbsState(int op)
{
    TThumbsBrowser* b = ThumbsBrowser1;
    for (int i = 0; i < b->SelectedCount(); ++i) {
        TThumbEx* t = b->GetSelected(i);
        switch (op) {
        case 0:
            b->CheckThumb(t, true);
            break;
        case 1:
            b->CheckThumb(t, false);
            break;
        case 2:
            b->RotateMarkThumb(t, tRmLeft);
            break;
        case 3:
            b->RotateMarkThumb(t, tRmRight);
            break;
        case 4:
            b->RotateMarkThumb(t, TRmNone);
            break;
        default:
            break;
        }
    }
    b->RefreshDisplay();
}

void TCV_MainForm::ConvertSelected(const QString& ext)
{
    if (m_busy.IsBusy() || ThumbsBrowser1->SelectedCount() == 0)
        return;
    Processor::TTB_Shell_EntryReports reports;
    {
        BusyGate::Scope busy(m_busy);
        reports = ThumbsBrowserShellProcessor1->SH_OP_SaveTo(QString(), ext, omPickSelected,
                                                             IfNo_condition);
    }
    if (IsProgressShown())
        ShowProgress(100, QString());
    const QString named = NamedReports(reports, false);
    if (!named.isEmpty())
        Platform::CurrentPrompts().Message(
            QString(), QStringLiteral("These files could not be converted:\n") + named,
            Platform::PromptIcon::Warning);
    if (gObserver)
        gObserver->GenerateMainEvent(true);
}

void TCV_MainForm::RotateFilesNowClick()
{
    if (m_busy.IsBusy())
        return;
    // Only marks the user can see are carried out: thumbs of a folder browsed earlier, or hidden
    // by the filter, keep theirs and their files stay as they are.
    std::vector<QUuid> marked;
    for (const TThumbEx* thumb : ThumbsBrowser1->VisibleThumbs().List()) {
        if (thumb->RotateMode() != TRmNone)
            marked.push_back(thumb->UniqueID());
    }
    if (marked.empty())
        return;
    Processor::TTB_Shell_EntryReports reports;
    {
        BusyGate::Scope busy(m_busy);
        // A picture the lossless turn cannot take whole (a size off the JPEG block grid) is left
        // as it was, with its mark: the user sees which ones and decides.
        // The files keep their times: a picture without an EXIF date is filed by its file date.
        reports = ThumbsBrowserShellProcessor1->SH_OP_Rotate_List(marked, true, true, false);
    }
    if (IsProgressShown())
        ShowProgress(100, QString());
    // A failed turn leaves the file as it was and its mark in place; it is told by name.
    const QString named = NamedReports(reports, true);
    if (!named.isEmpty())
        Platform::CurrentPrompts().Message(
            QString(), QStringLiteral("Not every file could be turned as marked:\n") + named,
            Platform::PromptIcon::Warning);
    ThumbsBrowser1->RefreshDisplay();
    if (gObserver)
        gObserver->GenerateMainEvent(true);
}

void TCV_MainForm::EditSelectedClick()
{
    if (m_busy.IsBusy())
        return;
    QStringList files;
    for (int i = 0; i < ThumbsBrowser1->SelectedCount(); ++i) {
        const QString file = ThumbsBrowser1->GetSelected(i)->SourceFileName();
        // A custom format may name anything: a program or a script is never started from here.
        if (!file.isEmpty() && !IsExecutableFile(file))
            files << file;
    }
    if (files.isEmpty())
        return;
    // The editor gets the files one after another, the first at once, without holding up the
    // window: 1.6 s before the second (the editor starts), 0.8 s between the others.
    ShellVerb(QStringLiteral("edit"), files.first());
    int delay = 0;
    QPointer<TCV_MainForm> self(this);
    for (int i = 1; i < files.size(); ++i) {
        delay += i == 1 ? 1600 : 800;
        QTimer::singleShot(delay, this, [self, file = files[i]] {
            if (self)
                self->ShellVerb(QStringLiteral("edit"), file);
        });
    }
}

void TCV_MainForm::ExploreClick()
{
    const TThumbEx* thumb = ThumbsBrowser1->LastClickedThumb();
    if (!thumb && ThumbsBrowser1->SelectedCount() > 0)
        thumb = ThumbsBrowser1->GetSelected(0);
    if (!thumb || thumb->SourceFileName().isEmpty())
        return;
    ShellVerb(QStringLiteral("explore"), Platform::ExtractFilePath(thumb->SourceFileName()));
}

void TCV_MainForm::ThumbsBrowser1CheckClick(TThumbEx* thumb)
{
    if (m_busy.IsBusy() || !thumb)
        return;
    // A box of one of several selected thumbs sets them all.
    if (thumb->Selected() && ThumbsBrowser1->SelectedCount() > 1)
        SetSelectedThumbsState(thumb->Checked() ? 0 : 1);
    // What will be imported changed: the status line and the preview say so at once.
    if (gObserver)
        gObserver->GenerateMainEvent(true);
}

void TCV_MainForm::ThumbsBrowser1RotateClick(TThumbEx* thumb)
{
    if (m_busy.IsBusy() || !thumb || !thumb->Selected() || ThumbsBrowser1->SelectedCount() <= 1)
        return;
    switch (thumb->RotateMode()) {
    case tRmRight:
        SetSelectedThumbsState(3);
        break;
    case TRmNone:
        SetSelectedThumbsState(4);
        break;
    case tRmLeft:
        SetSelectedThumbsState(2);
        break;
    }
}

// ---- Main menu ----------------------------------------------------------------------------------

void TCV_MainForm::BuildMainMenuCommands()
{
    // The close buttons of the quick panels.
    for (auto [panel, tip, close] :
         { std::tuple { Panel_QuickSubject, "Close Quick Subject Panel",
                        &TCV_MainForm::CloseQuickSubjectPanel },
           std::tuple { Panel_QuickDescription, "Close Quick Description Panel",
                        &TCV_MainForm::CloseQuickDescriptionPanel } }) {
        if (!panel || !panel->layout())
            continue;
        auto* button = new QToolButton(panel);
        button->setText(QStringLiteral("x"));
        button->setToolTip(QString::fromLatin1(tip));
        button->setObjectName(QString::fromLatin1(tip).remove(QLatin1Char(' ')));
        button->setAutoRaise(true);
        panel->layout()->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, close = close] { (this->*close)(); });
    }
    if (MenuItem_QuickSubject) {
        MenuItem_QuickSubject->setEnabled(true);
        connect(MenuItem_QuickSubject, &QAction::triggered, this, [] {
            if (gObserver)
                gObserver->SetEnvStatus_ShowQuickSubject(!gObserver->EnvStatus_ShowQuickSubject());
        });
    }
    if (MenuItem_QuickDescription) {
        MenuItem_QuickDescription->setEnabled(true);
        connect(MenuItem_QuickDescription, &QAction::triggered, this, [] {
            if (gObserver)
                gObserver->SetEnvStatus_ShowQuickDescription(
                    !gObserver->EnvStatus_ShowQuickDescription());
        });
    }
}

void TCV_MainForm::CloseQuickSubjectPanel()
{
    if (gObserver)
        gObserver->SetEnvStatus_ShowQuickSubject(false);
}

void TCV_MainForm::CloseQuickDescriptionPanel()
{
    if (gObserver)
        gObserver->SetEnvStatus_ShowQuickDescription(false);
}

void TCV_MainForm::DatabaseMaintenanceClick()
{
    if (m_busy.IsBusy())
        return;
    if (Platform::CurrentPrompts().Ask(
            QString(),
            QStringLiteral("This will clean database from thumbs whose files no longer exist (it "
                           "may take some seconds), do you want to continue?"),
            Platform::PromptIcon::Question, Platform::PromptButtonSet::YesNo,
            Platform::PromptButton::No)
        != Platform::PromptButton::Yes)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const auto cursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    ThumbsBrowser1->CleanDatabase(true, false);
}

void TCV_MainForm::OpenManualClick()
{
    if (gHelpFile.isEmpty() || !QFileInfo(gHelpFile).isFile()) {
        Platform::CurrentPrompts().Message(
            QString(), QStringLiteral("The manual was not found:\n%1").arg(gHelpFile),
            Platform::PromptIcon::Warning);
        return;
    }
    if (!ShellVerb(QStringLiteral("open"), gHelpFile))
        Platform::CurrentPrompts().Message(
            QString(),
            QStringLiteral("The manual could not be opened: no program of the desktop took "
                           "it.\n%1")
                .arg(QDir::toNativeSeparators(gHelpFile)),
            Platform::PromptIcon::Warning);
}

void TCV_MainForm::OpenWebSiteClick()
{
    if (!ShellVerb(QStringLiteral("open"), kWebSite))
        Platform::CurrentPrompts().Message(
            QString(),
            QStringLiteral("The web site could not be opened: no web browser of the desktop "
                           "took it.\n%1")
                .arg(kWebSite),
            Platform::PromptIcon::Warning);
}

// ---- Dropped files ------------------------------------------------------------------------------

void TCV_MainForm::DropFiles(const QStringList& files)
{
    if (m_busy.IsBusy() || files.isEmpty() || !gObserver)
        return;
    // The view never mixes source kinds: a drop on a camera or device page goes to the PC page.
    if (gObserver->BrowseMode() != bmPC && PageControl_BrowseMode)
        PageControl_BrowseMode->setCurrentIndex(0);
    if (gObserver->BrowseMode() != bmPC)
        return;
    gObserver->SetSrcPathDifferentFolders();
    ThumbsBrowser1->StopBrowsing();
    ThumbsBrowser1->HideThumbsToNavMemory();
    ThumbsBrowser1->Paths_Clear();
    ThumbsBrowser1->StartBrowsing(&files, false);
}

bool TCV_MainForm::TakesFileDrop(const QMimeData* data, const QPoint& at) const
{
    if (!data || !data->hasUrls() || m_busy.IsBusy())
        return false;
    // Thumbs dragged by this program are never files dropped from the file manager, wherever
    // they are released (the drag's private type names the process that started it).
    const QByteArray ownTag = QByteArray::number(QCoreApplication::applicationPid()) + ':';
    if (data->hasFormat(QLatin1String(TB_ThumbsDragMimeType))
        && data->data(QLatin1String(TB_ThumbsDragMimeType)).startsWith(ownTag))
        return false;
    // The file manager's files are taken over the thumbnail view only.
    const QWidget* view = ThumbsBrowser1;
    return view && view->isVisible() && view->rect().contains(view->mapFrom(this, at));
}

void TCV_MainForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (TakesFileDrop(event->mimeData(), event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCV_MainForm::dragMoveEvent(QDragMoveEvent* event)
{
    if (TakesFileDrop(event->mimeData(), event->position().toPoint()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCV_MainForm::dropEvent(QDropEvent* event)
{
    if (!TakesFileDrop(event->mimeData(), event->position().toPoint())) {
        event->ignore();
        return;
    }
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    DropFiles(files);
}
