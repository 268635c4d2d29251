// The main window's ways into the picture information window: the thumb's info box and
// "Rename / Annotate.." of the thumbs pop-up menu.

#include "Main.h"

#include "KVRComps_ThumbsBrowser.h"

#include <QMenu>

void TCV_MainForm::BuildInfoCommands()
{
    ThumbsBrowser1->OnThumbInfoClicked
        = [this](TThumbsBrowser*, TThumbEx* thumb, int) { ThumbsBrowser1InfoClick(thumb); };
    // Nothing to do when the window opens or closes.
    ThumbsBrowser1->OnInfoFormOpened = nullptr;
    ThumbsBrowser1->OnInfoFormClosed = nullptr;

    MenuItem_RenameAnnotate = PopupMenu_Thumbs->addAction(QStringLiteral("Rename / Annotate.."));
    MenuItem_RenameAnnotate->setObjectName(QStringLiteral("MenuItem_RenameAnnotate"));
    connect(MenuItem_RenameAnnotate, &QAction::triggered, this, [this] {
        if (!m_busy.IsBusy())
            ThumbsBrowser1->ShowInfo();
    });
}

void TCV_MainForm::ThumbsBrowser1InfoClick(TThumbEx* thumb)
{
    if (!thumb || m_busy.IsBusy())
        return;
    if (!thumb->Selected())
        ThumbsBrowser1->SelectThumb(thumb, true);
    ThumbsBrowser1->ShowInfo();
}
