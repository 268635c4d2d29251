// The settings frame's life cycle: opening it in a window of its own, a dockable panel or a plain
// panel, closing and disposing it, and the bounds it keeps for each kind of container.

#include "CV_ImportOptionsFrame.h"

#include "CV_GlobalObjects.h"
#include "CV_OptionsDLG.h"

#include <QBoxLayout>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QToolButton>

#include <algorithm>

// ---- Life cycle and bounds
// -----------------------------------------------------------------------

void TCv_ImportOptionsFrame::OpenFrame(QWidget* theParent)
{
    if (!theParent)
        return;
    // Set before anything else, as DisposeFrame does nothing without it. An open frame may be
    // opened again in another container: it simply moves there, with no dispose in between.
    fOpened = true;
    // The caption may still be the title bar of the previous dock, so it returns to the frame
    // before a new container is chosen.
    TakeBackCaption();
    fParent = theParent;
    // The order of the tests decides the kind: the options window first, then a dock, and whatever
    // is left counts as a plain panel.
    if (auto* window = qobject_cast<TCV_Options_DLG_form*>(theParent)) {
        fParentKind = ParentKind::Window;
        QWidget* host = window->FrameHost();
        // Reopening in the same host skips this, so the frame is not added to the layout twice.
        if (parentWidget() != host) {
            setParent(host);
            host->layout()->addWidget(this);
        }
    } else if (auto* dock = qobject_cast<QDockWidget*>(theParent)) {
        fParentKind = ParentKind::Dock;
        if (dock->widget() != this) {
            if (QWidget* old = dock->widget())
                old->hide(); // the panel's placeholder
            dock->setWidget(this);
        }
        // The caption row is the panel's title bar: pressing it moves the panel.
        dock->setTitleBarWidget(Panel_Caption);
    } else {
        fParentKind = ParentKind::Panel;
        if (parentWidget() != theParent) {
            setParent(theParent);
            if (theParent->layout())
                theParent->layout()->addWidget(this);
        }
    }
    // Qt hides a widget when its parent changes, so the frame needs showing explicitly.
    show();
    // Needs fParentKind set above, and runs before the container is shown so that a window appears
    // with its bounds already applied.
    Env_Read(true);
    switch (fParentKind) {
    case ParentKind::Window:
        theParent->show();
        theParent->raise();
        break;
    case ParentKind::Panel:
        theParent->show();
        // Only grows the panel: 300x500 around a frame of 400x200 becomes 400x500.
        theParent->resize(theParent->size().expandedTo(size()));
        break;
    case ParentKind::Dock:
        theParent->show();
        break;
    case ParentKind::None:
        break;
    }
    // DisposeFrame removes the entry by the same objectName, so the name must not change while the
    // frame is open.
    if (gObserver)
        gObserver->Add_Observed(objectName());
    Observer_TO_ENV();
    FillPresetList();
    if (OnOpen)
        OnOpen(this);
}

void TCv_ImportOptionsFrame::CloseFrame()
{
    // Runs before any teardown, so the handler still finds the frame open and in its container.
    if (OnClose)
        OnClose(this);
    if (fParentKind == ParentKind::Window && fParent && fParent->isVisible())
        fParent->close(); // its closing disposes the frame
    DisposeFrame(); // nothing when the window already did
}

void TCv_ImportOptionsFrame::DisposeFrame()
{
    if (!fOpened)
        return;
    // Must come before the hiding below: SaveDockedSize stores nothing for a dock that is not
    // visible.
    Env_Save();
    // The controls go into the observer first, so that WriteReg works on their current values.
    ENV_TO_Observer(nullptr);
    if (gObserver) {
        gObserver->WriteReg();
        gObserver->Remove_Observed(objectName());
    }
    hide();
    if (fParentKind == ParentKind::Dock && fParent)
        fParent->hide();
    if (OnDispose)
        OnDispose(this);
    // Cleared after OnDispose, whose handler therefore still sees Opened() as true. fParent and
    // fParentKind stay set, so Container() keeps answering after a close.
    fOpened = false;
}

void TCv_ImportOptionsFrame::TerminateFrame()
{
    // Stores the bounds only; the controls are not copied to the observer here. OnDispose is kept,
    // so a later DisposeFrame still reports through it.
    Env_Save();
    OnDisposeRequest = nullptr;
    OnClose = nullptr;
    OnOpen = nullptr;
}

void TCv_ImportOptionsFrame::ReleaseFromParent()
{
    // Has to precede the detaching: a caption left as the dock's title bar would be destroyed
    // along with the dock.
    TakeBackCaption();
    hide();
    setParent(nullptr);
    fParent = nullptr;
    fParentKind = ParentKind::None;
    fOpened = false; // shown nowhere now; the next open puts it somewhere again
}

void TCv_ImportOptionsFrame::TakeBackCaption()
{
    if (!Panel_Caption || Panel_Caption->parentWidget() == this)
        return;
    if (auto* dock = qobject_cast<QDockWidget*>(Panel_Caption->parentWidget())) {
        // Passing null gives the dock its standard title bar back.
        if (dock->titleBarWidget() == Panel_Caption)
            dock->setTitleBarWidget(nullptr);
    }
    // Reparenting also hides the caption; Env_Read then shows or hides it to suit the container.
    Panel_Caption->setParent(this);
    fMainLayout->insertWidget(0, Panel_Caption);
}

void TCv_ImportOptionsFrame::Env_Read(bool bReadLimits)
{
    (void)bReadLimits; // the docked frame's limits are those of its panel
    switch (fParentKind) {
    case ParentKind::Window:
        Panel_Caption->hide(); // the window has its own caption
        RestoreWindowBounds();
        break;
    case ParentKind::Dock:
        Panel_Caption->show();
        RestoreDockedSize();
        break;
    case ParentKind::Panel:
        Panel_Caption->show();
        break;
    case ParentKind::None:
        break;
    }
}

void TCv_ImportOptionsFrame::Env_Save()
{
    if (fParentKind == ParentKind::Window)
        SaveWindowBounds();
    else if (fParentKind == ParentKind::Dock)
        SaveDockedSize();
}

void TCv_ImportOptionsFrame::RestoreWindowBounds()
{
    QWidget* window = fParent.data();
    if (!window || !gObserver)
        return;
    // The window takes the frame's size; it grows with rows the naming choices show.
    window->setMinimumSize(0, 0);
    // Limits left from an earlier opening would otherwise clamp the resize below.
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (QLayout* layout = window->layout())
        layout->setSizeConstraint(QLayout::SetMinimumSize);
    // The larger value wins in each direction: a hint of 380x400 gives 413x400.
    window->resize(window->sizeHint().expandedTo(QSize(413, 334)));
    const TCV_FormLayout& layout = gObserver->OptionsDlgLayout();
    if (layout.SuitsPrimaryScreen())
        window->move(layout.left, layout.top);
}

void TCv_ImportOptionsFrame::SaveWindowBounds()
{
    QWidget* window = fParent.data();
    if (!window || !gObserver)
        return;
    gObserver->OptionsDlgLayout().StoreBounds(window->geometry());
}

void TCv_ImportOptionsFrame::RestoreDockedSize()
{
    auto* dock = qobject_cast<QDockWidget*>(fParent.data());
    if (!dock || !gObserver)
        return;
    const TCV_FormLayout& layout = gObserver->OptionsDlgLayout();
    const QSize least = minimumSizeHint();
    // The frame's minimum is the floor: a stored width of 0 with a minimum of 260 gives 260.
    const int width = std::max(layout.equiv_frame_width, least.width());
    const int height = std::max(layout.equiv_frame_height, least.height());
    // Inside a main window the dock's size belongs to that window's layout, so the request goes
    // through resizeDocks.
    if (auto* window = qobject_cast<QMainWindow*>(dock->parentWidget())) {
        window->resizeDocks({ dock }, { width }, Qt::Horizontal);
        window->resizeDocks({ dock }, { height }, Qt::Vertical);
    } else {
        dock->resize(width, height);
    }
    if (dock->isFloating())
        dock->move(layout.equiv_frame_left, layout.equiv_frame_top);
}

void TCv_ImportOptionsFrame::SaveDockedSize()
{
    auto* dock = qobject_cast<QDockWidget*>(fParent.data());
    // A hidden dock leaves the stored values as they were.
    if (!dock || !gObserver || !dock->isVisible())
        return;
    TCV_FormLayout& layout = gObserver->OptionsDlgLayout();
    layout.equiv_frame_width = dock->width();
    layout.equiv_frame_height = dock->height();
    // While docked, the last floating position is kept for the next time the panel floats.
    if (dock->isFloating()) {
        layout.equiv_frame_left = dock->x();
        layout.equiv_frame_top = dock->y();
    }
}

void TCv_ImportOptionsFrame::SpeedButton2Click()
{
    CloseFrame();
}
