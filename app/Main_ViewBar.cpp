// The main window's view bar: the sort, caption and filter choices over the thumbnails, the
// thumbnail view itself and the column beside it with the thumb-size slider.

#include "Main.h"

#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "Colors.h"
#include "KVRComps_ThumbsBrowser.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

namespace {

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

void TCV_MainForm::BuildViewBar(QBoxLayout* layout)
{
    QWidget* central = centralWidget();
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
