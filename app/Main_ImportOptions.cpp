// The main window's side of the import settings frame: where it is shown (docked in the settings
// panel or in a window of its own), the commands that open, close, toggle and re-embed it, and
// what the window does when the frame opens, goes, or has typed edits waiting.

#include "Main.h"

#include "CV_GlobalObjects.h"
#include "CV_ImportOptionsFrame.h"
#include "CV_ImportPreviewFrame.h"
#include "CV_OptionsDLG.h"

#include <QAction>
#include <QDockWidget>
#include <QLineEdit>
#include <QScopeGuard>
#include <QToolButton>

// Shows the settings frame in a docked panel or in a window of its own and keeps the observer's
// record of it in step. The actions call OpenImportOptions and CloseImportOptions; the frame
// reports back through OnOpen and OnDispose, whose handlers set the shown flag that the toggles
// and RestoreFrames read. AttachFrameEvents therefore has to run before a frame is opened. The
// frames outlive the window, so ReleaseFrames takes the callbacks off again.
void TCV_MainForm::BuildFrameActions()
{
    auto make = [this](const char* name, const QString& text, void (TCV_MainForm::*run)()) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        // The member pointer is captured by value, because the slot runs long after make has
        // returned.
        connect(a, &QAction::triggered, this, [this, run] { (this->*run)(); });
        return a;
    };
    Act_OpenImportOptions = make("Act_OpenImportOptions", QStringLiteral("Open Settings"),
                                 &TCV_MainForm::OpenImportOptions);
    // A second slot on the same action: Qt runs slots in the order they were connected, so the
    // status text is updated after the frame has opened.
    connect(Act_OpenImportOptions, &QAction::triggered, this, [this] { UpdateStatusText(); });
    Act_CloseImportOptions = make("Act_CloseImportOptions", QStringLiteral("Close Settings"),
                                  &TCV_MainForm::CloseImportOptions);
    Act_ToggleImportOptions = new QAction(QStringLiteral("Show Settings"), this);
    Act_ToggleImportOptions->setObjectName(QStringLiteral("Act_ToggleImportOptions"));
    // Goes through the two actions rather than the methods, so opening this way also updates the
    // status text.
    connect(Act_ToggleImportOptions, &QAction::triggered, this, [this] {
        if (gObserver && gObserver->EnvStatus_ShowImportOptions())
            Act_CloseImportOptions->trigger();
        else
            Act_OpenImportOptions->trigger();
    });
    Act_ToggleEmbed_ImportOptions = new QAction(QStringLiteral("Embed Settings"), this);
    Act_ToggleEmbed_ImportOptions->setObjectName(QStringLiteral("Act_ToggleEmbed_ImportOptions"));
    connect(Act_ToggleEmbed_ImportOptions, &QAction::triggered, this, [this] {
        TCV_Observer* o = gObserver.get();
        if (!o)
            return;
        // Read before closing, because disposing of the frame clears this flag through
        // Handle_FrameDispose. The new container kind is stored first, so the reopening lands
        // there: a frame shown under fc_Form closes and comes back in the panel. A hidden frame
        // only has its kind changed.
        const bool shown = o->EnvStatus_ShowImportOptions();
        o->SetEnvStatus_FrameContainer_Options(
            o->EnvStatus_FrameContainer_Options() == fc_Form ? fc_Panel : fc_Form);
        if (shown) {
            CloseImportOptions();
            OpenImportOptions();
        }
        // The preview follows the settings into the other kind of container.
        const bool previewShown = o->EnvStatus_ShowPreview();
        // The preview's kind is flipped from its own value, not copied from the settings: if one
        // was fc_Form and the other fc_Panel, they swap.
        o->SetEnvStatus_FrameContainer_Preview(
            o->EnvStatus_FrameContainer_Preview() == fc_Form ? fc_Panel : fc_Form);
        if (previewShown) {
            CloseImportPreview();
            OpenImportPreview();
        }
    });

    connect(Button_ImportOptions, &QToolButton::clicked, Act_ToggleImportOptions,
            &QAction::trigger);
    connect(MenuItem_ShowSettings, &QAction::triggered, Act_ToggleImportOptions, &QAction::trigger);
    connect(MenuItem_EmbedSettings, &QAction::triggered, Act_ToggleEmbed_ImportOptions,
            &QAction::trigger);
    MenuItem_ShowSettings->setEnabled(true);
    MenuItem_EmbedSettings->setEnabled(true);
    // The panel takes the frame's caption row as its title bar.
    Panel_OptionsFrame->setFeatures(QDockWidget::DockWidgetMovable
                                    | QDockWidget::DockWidgetFloatable);
}

// Opens the frame in the container kind the observer names, moving it if it is open in the other.
// If it is already docked in the right panel, nothing happens; in window mode the window is shown
// again.
void TCV_MainForm::OpenImportOptions()
{
    TCv_ImportOptionsFrame* frame = gImportOptionsFrame.data();
    TCV_Observer* o = gObserver.get();
    if (!frame || !o)
        return;
    if (o->EnvStatus_FrameContainer_Options() == fc_Form) {
        if (frame->Opened() && (!CV_Options_DLG_form || frame->Container() != CV_Options_DLG_form))
            frame->DisposeFrame(); // still docked: it moves
        // The window is created at its first use and kept for later openings, as a child of the
        // main window.
        if (!CV_Options_DLG_form)
            CV_Options_DLG_form = new TCV_Options_DLG_form(this);
        CV_Options_DLG_form->show();
        frame->OpenFrame(CV_Options_DLG_form);
    } else if (!frame->Opened() || frame->Container() != Panel_OptionsFrame) {
        if (frame->Opened())
            frame->CloseFrame(); // still in its window: it moves
        frame->OpenFrame(Panel_OptionsFrame);
        UpdateEmbedPanelWidth();
    }
}

void TCV_MainForm::CloseImportOptions()
{
    if (gImportOptionsFrame)
        gImportOptionsFrame->CloseFrame();
}

// The callbacks are attached first, so that frames opened here already report to this window.
void TCV_MainForm::RestoreFrames()
{
    AttachFrameEvents();
    if (gObserver && gObserver->EnvStatus_ShowImportOptions())
        OpenImportOptions();
    if (gObserver && gObserver->EnvStatus_ShowPreview())
        OpenImportPreview();
}

// The callbacks hold a plain pointer to this window, so ReleaseFrames must clear them before it
// goes. Assigning replaces the former callback, so a second call does not make the handlers run
// twice.
void TCV_MainForm::AttachFrameEvents()
{
    if (TCv_ImportOptionsFrame* frame = gImportOptionsFrame.data()) {
        frame->OnOpen = [this](TCv_ImportOptionsFrame* f) { Handle_FrameOpen(f); };
        frame->OnDispose = [this](TCv_ImportOptionsFrame* f) { Handle_FrameDispose(f); };
    }
    if (TCv_ImportPreviewFrame* frame = gImportPreviewFrame.data()) {
        frame->OnOpen = [this](TCv_ImportPreviewFrame* f) { Handle_FrameOpen(f); };
        frame->OnDispose = [this](TCv_ImportPreviewFrame* f) { Handle_FrameDispose(f); };
        frame->onItemClicked = [this](QTreeWidget* tv, const QUuid& thumb) {
            Handle_PreviewItemClicked(tv, thumb);
        };
        frame->onItemExpanding = [this](QTreeWidget* tv, QTreeWidgetItem* node) {
            Handle_AddFileNodes(tv, node);
        };
    }
}

void TCV_MainForm::TerminateFrames()
{
    if (gImportPreviewFrame)
        gImportPreviewFrame->TerminateFrame();
    if (gImportOptionsFrame)
        gImportOptionsFrame->TerminateFrame();
}

// The callbacks are cleared before the frames leave their panels, so leaving does not reach
// Handle_FrameDispose and the shown flags keep their values.
void TCV_MainForm::ReleaseFrames()
{
    if (TCv_ImportPreviewFrame* preview = gImportPreviewFrame.data()) {
        // The preview frame outlives this window too; its tree names nothing of this one.
        preview->OnOpen = nullptr;
        preview->OnDispose = nullptr;
        preview->OnClose = nullptr;
        preview->OnDisposeRequest = nullptr;
        preview->onItemClicked = nullptr;
        preview->onItemExpanding = nullptr;
        // Disconnected before clear(), so that emptying the tree sends no signals to this window.
        preview->TreeView1->disconnect(this);
        preview->TreeView1->clear();
        if (preview->Container() == Panel_PreviewFrame)
            preview->ReleaseFromParent();
    }
    TCv_ImportOptionsFrame* frame = gImportOptionsFrame.data();
    // Returns only after the preview has been dealt with, so a missing settings frame does not
    // leave the preview tied to this window.
    if (!frame)
        return;
    // The frame outlives this window: it calls nothing of it any more and leaves its panel.
    frame->OnOpen = nullptr;
    frame->OnDispose = nullptr;
    frame->OnClose = nullptr;
    frame->OnDisposeRequest = nullptr;
    // (The settings window, a child of this one, releases the frame itself when it goes.)
    if (frame->Container() == Panel_OptionsFrame)
        frame->ReleaseFromParent();
}

// Serves both frames and tells them apart by comparing pointers with the two global frames.
void TCV_MainForm::Handle_FrameOpen(QWidget* frame)
{
    if (gObserver && frame == gImportOptionsFrame.data())
        gObserver->SetEnvStatus_ShowImportOptions(true);
    if (gObserver && frame == gImportPreviewFrame.data())
        gObserver->SetEnvStatus_ShowPreview(true);
}

void TCV_MainForm::Handle_FrameDispose(QWidget* frame)
{
    if (gObserver && frame == gImportOptionsFrame.data())
        gObserver->SetEnvStatus_ShowImportOptions(false);
    if (gObserver && frame == gImportPreviewFrame.data())
        gObserver->SetEnvStatus_ShowPreview(false);
}

// Takes over text still waiting in the settings frame's edits. The three setters run with the
// observer off, and a single main event follows for all of them.
void TCV_MainForm::ApplyOptionsFramePendingEdits()
{
    TCV_Observer* o = gObserver.get();
    TCv_ImportOptionsFrame* frame = gImportOptionsFrame.data();
    if (!o || !frame)
        return;
    {
        o->SetEnabled(false);
        // The braces end this guard before GenerateMainEvent, so the event is raised with the
        // observer enabled.
        const auto enable = qScopeGuard([o] { o->SetEnabled(true); });
        o->SetParams_Folder_Subject(frame->Edit_FolderSubject->text());
        o->SetParams_Files_Author(frame->Edit_Author->text());
        o->SetParams_Files_Subject(frame->Edit_minorSubject->text());
    }
    o->GenerateMainEvent(true);
}
