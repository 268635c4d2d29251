// The main window's picture preview command: "View" of the thumbs menu and a double click open the
// preview window on the last clicked thumb, and while that window is visible every thumb click
// shows that thumb.

#include "Main.h"

#include "CV_PicPreview.h"
#include "KVRComps_ThumbsBrowser.h"

#include <QAction>
#include <QMenu>

void TCV_MainForm::BuildPicPreviewCommands()
{
    Act_OpenPicPreview = new QAction(QStringLiteral("View"), this);
    Act_OpenPicPreview->setObjectName(QStringLiteral("Act_OpenPicPreview"));
    connect(Act_OpenPicPreview, &QAction::triggered, this, [this] { Act_OpenPicPreviewExecute(); });
    MenuItem_SelectedFiles = PopupMenu_Thumbs->addMenu(QStringLiteral("Selected Files"));
    MenuItem_SelectedFiles->setObjectName(QStringLiteral("MenuItem_SelectedFiles"));
    MenuItem_SelectedFiles->addAction(Act_OpenPicPreview);
    // "View" needs a selected thumb.
    connect(PopupMenu_Thumbs, &QMenu::aboutToShow, this,
            [this] { Act_OpenPicPreview->setEnabled(ThumbsBrowser1->SelectedCount() > 0); });
    ThumbsBrowser1->OnThumbClicked = [this](TThumbsBrowser*, TThumbEx*, int index) {
        ThumbsBrowser1ThumbClicked();
        SelectPreviewNodeOfThumb(index);
    };
    // A double click on a picture opens it large (folders navigate in the browser itself).
    ThumbsBrowser1->OnDblClick = [this](TThumbsBrowser*) { Act_OpenPicPreviewExecute(); };
}

void TCV_MainForm::Act_OpenPicPreviewExecute()
{
    const TThumbEx* thumb = ThumbsBrowser1->LastClickedThumb();
    // A selection made without a click (select all) still has a thumb to show.
    if (!thumb && ThumbsBrowser1->SelectedCount() > 0)
        thumb = ThumbsBrowser1->GetSelected(0);
    if (!PicPreviewForm) {
        PicPreviewForm = new TCV_PicPreview_Form(this);
        PicPreviewForm->show();
    }
    PicPreviewForm->MakePreview(thumb ? thumb->SourceFileName() : QString(), ThumbsBrowser1, true);
}

void TCV_MainForm::ThumbsBrowser1ThumbClicked()
{
    if (PicPreviewForm && PicPreviewForm->isVisible()) {
        if (const TThumbEx* thumb = ThumbsBrowser1->LastClickedThumb())
            PicPreviewForm->MakePreview(thumb->SourceFileName(), ThumbsBrowser1, true);
    }
    ThumbsBrowser1->setFocus();
}

void TCV_MainForm::ClosePicPreview()
{
    if (PicPreviewForm && PicPreviewForm->isVisible())
        PicPreviewForm->close();
}
