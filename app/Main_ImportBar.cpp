// The main window's import bar: the quick subject and description, the import button with its
// copy/move mode, and the undo of the last import with its dialog.

#include "Main.h"

#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "CV_Utils.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "Prompts.h"

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

// Builds the bottom row of the main window and follows an import from its settings to its undo.
// Text typed in the two quick fields and the chosen move or copy mode go to the observer, and the
// import button fires Act_DoImport. While fCV_Importing is set, the rename handlers record each
// pair of names in fCV_UndoContainer. The undo dialog lists that container, and UndoLastImport
// plays it back, restores the view from it and only then empties it. The buttons keep no state of
// their own: they are refreshed from the observer, fCV_Importing, m_busy and the container.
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
    // The two buttons differ only in the dialog's result: ShowUndoDialog goes on to the undo for
    // Accepted alone.
    connect(Button_Undo, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button_Cancel, &QPushButton::clicked, this, &QDialog::reject); // Esc too
    resize(520, 360);
    // Has to follow resize(), as rect() gives the size to centre. With a free area of 1920x1040 at
    // 0,0 the centres are (959,519) and (259,179), so the window goes to (700,340).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Button_ok gets no text here, and neither mode item a check mark: UpdateImportButton supplies
// both, so it has to run once these widgets exist.
void TCV_MainForm::BuildImportBar(QBoxLayout* layout)
{
    // Bottom row: destination, quick subject and description, undo, commands.
    Panel_Bottom = new QWidget(centralWidget());
    Panel_Bottom->setObjectName(QStringLiteral("Panel_Bottom"));
    auto* bottom = new QHBoxLayout(Panel_Bottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    BuildDestinationEdit(Panel_Bottom, bottom); // Main_Sources.cpp

    Panel_QuickSubject = new QWidget(Panel_Bottom);
    Panel_QuickSubject->setObjectName(QStringLiteral("Panel_QuickSubject"));
    {
        auto* l = new QHBoxLayout(Panel_QuickSubject);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(new QLabel(QStringLiteral("Subject:"), Panel_QuickSubject));
        Edit_subject = new QLineEdit(Panel_QuickSubject);
        Edit_subject->setObjectName(QStringLiteral("Edit_subject"));
        FitEditToText(Edit_subject, QStringLiteral("A Subject"));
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
    // textChanged also fires when code sets the text, not just on typing; the handlers tell the
    // two apart by whether the observer is enabled.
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
        // Connected to triggered, which setChecked() does not emit, so UpdateImportButton can set
        // the marks without selecting a mode again. A click on the item already checked unchecks
        // it first; the refresh that follows checks it again.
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

    bottom->addWidget(Panel_QuickSubject);
    bottom->addWidget(Panel_QuickDescription);
    bottom->addWidget(Panel_Undo);
    bottom->addWidget(Panel_Commands);
    Panel_Bottom->setFixedHeight(60);
    layout->addWidget(Panel_Bottom);
}

// A disabled observer means the text is being changed from elsewhere, so the change is not written
// back. The observer is off during the setter too, so a text change that comes back here meanwhile
// returns at once.
void TCV_MainForm::Edit_subjectChange()
{
    TCV_Observer* o = gObserver.get();
    if (!o || !o->Enabled())
        return;
    o->SetEnabled(false);
    {
        // The inner braces end the guard before OnEditPending is called, so its receiver finds the
        // observer enabled again; the guard also enables it if the setter throws.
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
        // The quick description is stored as the subject of the files, while the quick subject
        // goes to the folder. ApplyOptionsFramePendingEdits fills the same value from
        // Edit_minorSubject.
        o->SetParams_Files_Subject(Edit_Description->text());
    }
    if (OnEditPending)
        OnEditPending(this, objectName());
}

// Without an observer the mode counts as copy. Needs calling after each change of the mode or of
// fCV_Importing, since nothing here listens for them.
void TCV_MainForm::UpdateImportButton()
{
    const bool move = gObserver && gObserver->ImportMode() == imMOVE;
    if (fCV_Importing) {
        Button_ok->setText(move ? QStringLiteral("IMPORT (move) in progress.. Abort")
                                : QStringLiteral("IMPORT (copy) in progress.. Abort"));
        Button_ok->setToolTip(
            move ? QStringLiteral("Press to Abort Importing Pictures.. (Move Mode)")
                 : QStringLiteral("Press to Abort Importing Pictures.. (Copy Mode)"));
        // The mode is locked while the import runs. The early return also leaves the check marks
        // and the drag and drop mode as they were.
        button_ImportMode->setEnabled(false);
        return;
    }
    Button_ok->setText(move ? QStringLiteral("IMPORT (move)..")
                            : QStringLiteral("IMPORT (copy).."));
    Button_ok->setToolTip(move ? QStringLiteral("Start Importing Pictures.. (Move Mode)")
                               : QStringLiteral("Start Importing Pictures.. (Copy Mode)"));
    MenuItem_Move->setChecked(move);
    MenuItem_Copy->setChecked(!move);
    // Dragging files out of the browser follows the import mode, so both move or both copy.
    if (TThumbsBrowser_DragDropOptions* dd = ThumbsBrowser1->DragDropOptions())
        dd->SetTransferMode_Exp(move ? dd_Move : dd_Copy);
    button_ImportMode->setEnabled(true);
}

// Does nothing during an import, when the same button stands for abort, or while another operation
// is busy. The mode is set before the trigger so that the import starts with it, and it stays
// selected afterwards.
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
    // Index 0 is move; any other index selects copy.
    gObserver->SetImportMode(index == 0 ? imMOVE : imCOPY);
    UpdateImportButton();
    UpdateStatusText();
}

// Visibility and enabling are separate: with three files recorded and an operation running, the
// panel stays in view but its button is grey. With an empty container the panel is hidden.
void TCV_MainForm::UpdateUndoButton()
{
    const bool has = !fCV_UndoContainer.IsEmpty();
    const bool enabled = has && !m_busy.IsBusy();
    Button_Undo->setEnabled(enabled);
    MenuItem_UndoImport->setEnabled(enabled);
    Panel_Undo->setVisible(has);
}

void TCV_MainForm::Handle_RenamedFile(TThumbsBrowserShellProcessor* Sender, const QString& oldname,
                                      const QString& newname)
{
    (void)Sender;
    // Renames outside an import are not recorded, so the undo covers the import's own files.
    if (fCV_Importing)
        fCV_UndoContainer.AddFile(oldname, newname);
}

// Records a copy together with the identity of its source, which the plain rename above does not
// pass.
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

// Builds and fills the dialog without showing it; the caller owns it. The list holds the
// destination names, that is, where the files are now.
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
    // The dialog is destroyed before the undo starts, so this stay-on-top window is gone when the
    // undo shows progress or a warning.
    dialog.reset();
    UndoLastImport();
}

// Returns the number of failures. Zero does not mean silence: files listed in staysUpright bring
// up the message as well. The container is not checked here; ShowUndoDialog does that before
// calling.
int TCV_MainForm::UndoLastImport()
{
    int failures = 0;
    int sourceChanged = 0;
    QStringList staysUpright;
    {
        // The braces release the loading lock and the busy gate before the view is restored,
        // because RestoreViewAfterUndo starts browsing and must not run under that lock.
        BusyGate::Scope busy(m_busy);
        TThumbsBrowser::LoadingLockGuard lock(ThumbsBrowser1);
        failures = UndoImport(
            fCV_UndoContainer,
            [this](int percent) { Handle_ProcessProgress(this, percent, QString()); },
            &sourceChanged, &staysUpright);
    }
    // Comes before ClearUndoContainer, since it reads the source names from the container. The
    // button is updated last, so that it sees the container empty and hides the panel.
    RestoreViewAfterUndo();
    ClearUndoContainer();
    UpdateUndoButton();
    // What will be imported changed with the files put back.
    if (gObserver) {
        gObserver->GenerateMainEvent(false);
        gObserver->GenerateThumbsChangeEvent();
    }
    if (failures > 0 || !staysUpright.isEmpty())
        Platform::CurrentPrompts().Message(QString(),
                                           UndoFailuresText(failures, sourceChanged, staysUpright),
                                           Platform::PromptIcon::Warning);
    return failures;
}

void TCV_MainForm::RestoreViewAfterUndo()
{
    TThumbsBrowser* b = ThumbsBrowser1;
    // A folder the move emptied went with its watch, and the undo made it again: every browsed
    // folder that exists is watched again.
    if (b->FolderMonitor_Active()) {
        for (const QString& folder : b->BrowsedPaths()) {
            if (QFileInfo(folder).isDir())
                b->FolderMonitor_AddFolder(folder, false);
        }
    }
    // The moved thumbs left the view with the move: each file put back into a browsed folder
    // gets its thumb again, whether or not a watch saw it come back.
    QStringList putBack;
    const TCV_FileParamsList& sources = fCV_UndoContainer.srcFiles;
    for (int k = 0; k < sources.Count(); ++k) {
        const QString file = sources.GetFileName(k);
        // Three tests pick the files: it is really back on disk, it lies in a browsed folder, and
        // it has no thumb yet. Of three sources, one that failed to return and one copied, with
        // its thumb still in view, are left out, and just the third is loaded again.
        if (QFileInfo(file).isFile() && b->InPaths(file) && !b->Thumbat(file))
            putBack << file;
    }
    // Not under a loading lock: the view tells when its thumbs are in ("Ready").
    if (!putBack.isEmpty())
        b->StartBrowsing(&putBack, false);
    // Runs even when no thumb was missing.
    b->ReLoadFiles(IfNo_condition);
}
