// The main window's view bar: the sort, caption and filter choices over the thumbnails, the
// thumbnail view itself and the column beside it with the thumb-size slider.

#include "Main.h"

#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "CV_Utils.h"
#include "Colors.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A label that answers a click (the filter status).
class ClickLabel : public QLabel
{
public:
    using QLabel::QLabel;
    // Empty until BuildViewCommands sets it, so a click on the label before then does nothing.
    std::function<void()> OnMouseUp;

protected:
    // The base class handles the release first. The hook is tested before the call because calling
    // an empty std::function throws.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && OnMouseUp)
            OnMouseUp();
    }
};

// Runs with the settings' events off, and on again on every way out.
template<typename F> void Quietly(TCV_Observer& o, F&& change)
{
    // The guard ends by switching the events on, whatever their state was before. A call made
    // while they are already off would therefore turn them on too early; UpdateViewBarChoices
    // saves and restores the earlier state instead.
    o.SetEnabled(false);
    const auto enable = qScopeGuard([&o] { o.SetEnabled(true); });
    change();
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
    // Pictures are kept at 160 pixels on their long side: the slider's larger sizes show them
    // at that size, never enlarged.
    b->SetBuffer_ThumbSize(160);
    // Changes on disk reach the view 600 ms after the first of a batch.
    b->SetFolderMonitor_TimerInterval(600);
    b->StyleOptions()->CaptionsOptions()->SetStyle(capSt_RowsCentered);
    b->SetShowCaptions(true);
    b->SetShowRotateButtons(true);
    b->SetShowInfoButton(true);
    b->SetShowCheckBoxes(false);
    b->SetShowRatingBox(false);
    b->SetThumbCaption_MissingText(QStringLiteral("-"));
    b->SetLanguage(kvrLng_EN);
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
    // The rating is synchronised through one named tag, taken from the browser's own table of
    // common tags rather than written out here.
    meta->SetSyncField_Rating(b->MetaTags()->CommonTags()->TagAsStr(TTBCommonTags::RatingIndex));
}

} // namespace

// Creates the widgets and their layout only. BuildViewCommands fills the sort and caption lists,
// connects the signals and uses these pointers without testing them, so this must run before it.
void TCV_MainForm::BuildViewBar(QBoxLayout* layout)
{
    QWidget* central = centralWidget();
    // Command bar over the thumbnails.
    auto* bar = new QHBoxLayout();
    ComboBox_SortThumbs = new QComboBox(central);
    ComboBox_SortThumbs->setObjectName(QStringLiteral("ComboBox_SortThumbs"));
    CheckedComboBox_Captions = new QComboBox(central);
    CheckedComboBox_Captions->setObjectName(QStringLiteral("CheckedComboBox_Captions"));
    // Must stay a ClickLabel: BuildViewCommands casts the pointer back to that type, without a
    // check, to set its click hook.
    Label_ThumbsFilter_Status = new ClickLabel(QStringLiteral("OFF"), central);
    Label_ThumbsFilter_Status->setObjectName(QStringLiteral("Label_ThumbsFilter_Status"));
    // Without this the label would not paint its Window colour, which UpdateFilterStatus uses to
    // show whether a filter is on.
    Label_ThumbsFilter_Status->setAutoFillBackground(true);
    Label_ThumbsFilter_Status->setContentsMargins(4, 0, 4, 0);
    Panel_ThumbsReady = new QLabel(QStringLiteral("Ready"), central);
    Panel_ThumbsReady->setObjectName(QStringLiteral("Panel_ThumbsReady"));
    ComboBox_Filter = new QComboBox(central);
    ComboBox_Filter->setObjectName(QStringLiteral("ComboBox_Filter"));
    bar->addWidget(ComboBox_SortThumbs);
    bar->addWidget(CheckedComboBox_Captions);
    // The stretch of 1 gives the status text all the spare width, which keeps the filter list and
    // its label at the right end of the bar.
    bar->addWidget(Panel_ThumbsReady, 1);
    bar->addWidget(ComboBox_Filter);
    bar->addWidget(Label_ThumbsFilter_Status);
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
    Button_ThumbOptions->setToolTip(QStringLiteral("Show Thumbnail Options"));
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
    // The range has to be set before BuildViewCommands gives the slider its first value: Qt's
    // default range of 0 to 99 would cut that 100 down to 99.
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
    // While this is set, Timer_PlanDatesTimer leaves the plan alone. Both
    // ThumbsBrowser1finishedLoading and ThumbsBrowser1Initialized clear it.
    fCV_BusyLoading = true;
    Panel_ThumbsReady->setText(QStringLiteral("Loading.."));
}

void TCV_MainForm::ThumbsBrowser1finishedLoading(TThumbsBrowser* sender)
{
    (void)sender;
    fCV_BusyLoading = false;
    // A reload sends no events from here. The "Loading.." text is also left standing, since it is
    // ThumbsBrowser1Initialized that puts "Ready" back.
    if (gObserver && gObserver->Enabled() && ThumbsBrowser1->LastLoadingType() != tblt_Reload) {
        gObserver->GenerateThumbsFilterEvent();
        gObserver->GenerateThumbsChangeEvent();
    }
}

// Also called while a recursive browse is still collecting. Those calls send only thinned-out
// change events; the filter event, the "Ready" text and the trimming of the folder monitor wait
// for a call made when collecting is over.
void TCV_MainForm::ThumbsBrowser1Initialized(TThumbsBrowser* sender, int mode)
{
    (void)sender;
    (void)mode;
    fCV_BusyLoading = false;
    const bool collecting = ThumbsBrowser1->BrowsingRecursively();
    // While a recursive browse collects, the status line and the preview follow its growth by
    // steps of a quarter: each of them goes over every thumb, so one per folder collected would
    // cost the square of the count on a tree of many folders. The end of the collecting always
    // shows the whole.
    bool show = true;
    if (collecting) {
        const int count = ThumbsBrowser1->ThumbsCount();
        // With 100 thumbs last shown, the next update comes at 125, and the one after that at 156,
        // because 125 / 4 is 31 in whole numbers. Below 4 the quarter is 0, so every call shows. A
        // count that has not grown, as when a new browse starts smaller, shows as well.
        show = count <= m_collectShownCount
            || count - m_collectShownCount >= m_collectShownCount / 4;
        if (show)
            m_collectShownCount = count;
    } else {
        // Back to zero, so that the next recursive browse shows its first step whatever its count.
        m_collectShownCount = 0;
    }
    if (gObserver && gObserver->Enabled() && show) {
        // The filter event is held back during collecting and sent once at the end, before the
        // change event, so that listeners to the change come after the filter has been dealt with.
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

// Asks for a new plan when a thumb arrives with an EXIF date that the folder or file names use. A
// timer that is already running is left alone: thumbs loaded during the wait share one refresh,
// and a steady stream of them cannot keep pushing it back.
void TCV_MainForm::ThumbsBrowser1ThumbLoaded(const TThumbEx* thumb)
{
    const TCV_Observer* o = gObserver.get();
    if (!thumb || !o || !fCV_Active || Timer_PlanDates->isActive())
        return;
    // If neither naming format uses the EXIF date, a late date cannot alter the planned names
    // through them, and no refresh is needed.
    if (!o->Params_Folder_RenameFormat().UseExifDate && !o->Params_Files_RenameFormat().UseExifDate)
        return;
    if (!TB_IsDateFromYear(ThumbsBrowserShellProcessor1->MinExifYear, thumb->SourceExifFileDate()))
        return;
    constexpr qint64 kShortestWaitMs = 500;
    // The wait is four times what the last refresh took, so that refreshing takes up only about a
    // fifth of the time. A refresh of 300 ms gives a wait of 1200 ms; one of 50 ms would give 200,
    // which is raised to 500. The upper limit keeps the cast to int in range.
    Timer_PlanDates->start(int(std::clamp<qint64>(4 * m_planDatesRefreshMs, kShortestWaitMs,
                                                  std::numeric_limits<int>::max())));
}

void TCV_MainForm::Timer_PlanDatesTimer()
{
    // While a browse explores or collects, its end shows the plan anew; while an import runs the
    // refresh waits for its end.
    if (fCV_BusyLoading || ThumbsBrowser1->BrowsingRecursively() || gMainFormClosing)
        return;
    // The work may run later than this call, so the settings and the closing flag are tested again
    // inside it. The name identifies this piece of work to m_busy.
    m_busy.WhenOpen(QStringLiteral("plan-dates"), [this] {
        if (!gObserver || !gObserver->Enabled() || gMainFormClosing)
            return;
        // Measures the change event together with the handlers that run within it. The result sets
        // the next wait in ThumbsBrowser1ThumbLoaded.
        QElapsedTimer took;
        took.start();
        gObserver->GenerateThumbsChangeEvent();
        m_planDatesRefreshMs = took.elapsed();
    });
}

// ---- Sort, captions, filter and thumb size --------------------------------------------------

const std::array<TCV_SortChoice, 12> kSortChoices { {
    { "Sort: Name -->", stNameNaturalA },
    { "Sort: Name <--", stNameNaturalD },
    { "Sort: Date -->", stDateA },
    { "Sort: Date <--", stDateD },
    { "Sort: EXIF Date -->", stEXIFDateA },
    { "Sort: EXIF Date <--", stEXIFDateD },
    { "Sort: Size -->", stSizeA },
    { "Sort: Size <--", stSizeD },
    { "Sort: Folder -->", stFolderNaturalA },
    { "Sort: Folder <--", stFolderNaturalD },
    { "Sort: File Type -->", stFileTypeA },
    { "Sort: File Type <--", stFileTypeD },
} };

// The place in kSortChoices is also the row in the sort list, because BuildViewCommands adds the
// rows in table order. A sort type that the table lacks gives -1, and UpdateViewBarChoices then
// leaves the list's current row as it is.
int SortChoiceIndex(TTB_Browser_SortType sortType)
{
    for (size_t i = 0; i < kSortChoices.size(); ++i)
        if (kSortChoices[i].sortType == sortType)
            return int(i);
    return -1;
}

// A row's index ties together the caption, its entry in the checkable list and its action in
// CaptionMenuItems. Both are built by walking this table, so rows can be reordered freely, but a
// new one needs a larger array size here and a place in CaptionMenuItems. The leading blanks in
// the first column separate the captions when ShowCaptionsText joins them.
const std::array<TCV_CaptionChoice, 8> kCaptionChoices { {
    { " Name", "Name", "Name1", cap_ShowFileName },
    { " Date", "Date", "Date1", cap_ShowDateTime },
    { " Exif Date", "Exif Date", "ExifDate1", cap_ShowEXIFDateTime },
    { " Size", "Size", "Size1", cap_ShowFileSize },
    { " Title", "Title", "Title1", cap_ShowEXIF_XPTitle },
    { " Author", "Author", "Author1", cap_ShowEXIF_XPAuthor },
    { " Comment", "Comment", "Comment1", cap_ShowEXIF_XPComment },
    { " Keywords", "Keywords", "Keywords1", cap_ShowEXIF_XPKeywords },
} };

int ThumbSizeStepOf(int position)
{
    // Rounds to the nearest step, halves upwards, by adding half a step before the whole-number
    // division. With a step of 10, for example, 94 gives 99 / 10 * 10 = 90, and 95 gives 100.
    const int stepped = (position + kThumbSizeStep / 2) / kThumbSizeStep * kThumbSizeStep;
    // The limits come after the rounding, since rounding could carry a value near either end past
    // it.
    return std::clamp(stepped, TCV_Observer::ThumbSizeMin, TCV_Observer::ThumbSizeMax);
}

// Tells whether a thumb comes from the kind of source now being browsed. A thumb that is neither a
// camera item nor a device object belongs to bmPC alone.
bool ThumbFitsBrowseMode(bool isCameraItem, bool isDeviceObject, TCV_BrowseMode mode)
{
    switch (mode) {
    case bmWIA:
        return isCameraItem;
    case bmWPD:
        return isDeviceObject;
    case bmPC:
        return !isCameraItem && !isDeviceObject;
    }
    // Reached only for a value outside the three modes; no thumb fits that.
    return false;
}

namespace {

// The cast is not checked. It holds because BuildViewCommands installs a QStandardItemModel in the
// caption list, and would break if another kind of model were set.
QStandardItemModel* CaptionModel(QComboBox* combo)
{
    return static_cast<QStandardItemModel*>(combo->model());
}

// The caption list's text: the checked captions, or "No Captions".
void ShowCaptionsText(QComboBox* combo)
{
    // The entries carry their own leading blank, so a bare comma is enough between them: with Name
    // and Date checked the text is " Name, Date".
    QStringList texts;
    QStandardItemModel* model = CaptionModel(combo);
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->item(i)->checkState() == Qt::Checked)
            texts.append(model->item(i)->text());
    // Needs an editable combo box, since lineEdit() returns null for any other. Writing to the
    // line edit lets the box show several captions at once, which no single entry could.
    combo->lineEdit()->setText(texts.isEmpty() ? QStringLiteral("No Captions")
                                               : texts.join(QLatin1Char(',')));
}

} // namespace

// To be run once, after BuildViewBar and after the menus and their actions exist. A second run
// would append the entries again and connect the handlers twice, so that one click would flip a
// switch and flip it back.
void TCV_MainForm::BuildViewCommands()
{
    // Sort.
    ComboBox_SortThumbs->setToolTip(QStringLiteral("Change Thumbs Sorting"));
    for (const TCV_SortChoice& choice : kSortChoices)
        ComboBox_SortThumbs->addItem(QString::fromLatin1(choice.text));
    FitComboToTexts(ComboBox_SortThumbs);
    // Qt sends activated only for a choice made by the user, so setting the current row from code
    // does not come back as a click.
    connect(ComboBox_SortThumbs, &QComboBox::activated, this,
            [this](int index) { ComboBox_SortThumbsClick(index); });

    // Captions: a list of checkable entries whose box shows the checked ones.
    CheckedComboBox_Captions->setToolTip(QStringLiteral("Choose Thumbs Captioning mode"));
    // Editable only so that the box can show free text; read-only so that nobody can type in it.
    CheckedComboBox_Captions->setEditable(true);
    CheckedComboBox_Captions->lineEdit()->setReadOnly(true);
    auto* model = new QStandardItemModel(CheckedComboBox_Captions);
    for (const TCV_CaptionChoice& choice : kCaptionChoices) {
        auto* item = new QStandardItem(QString::fromLatin1(choice.text));
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
        model->appendRow(item);
    }
    CheckedComboBox_Captions->setModel(model);
    // Qt has already put the picked entry's text in the box when this runs. Flipping the check
    // mark raises itemChanged, and CheckedComboBox_CaptionsChange then writes the full list of
    // captions over it. Without an item the text is restored directly.
    connect(CheckedComboBox_Captions, &QComboBox::activated, this, [this](int index) {
        QStandardItem* item = CaptionModel(CheckedComboBox_Captions)->item(index);
        if (item)
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        else
            ShowCaptionsText(CheckedComboBox_Captions);
    });
    // Connected after the rows are filled, so building the list does not count as a change of
    // captions.
    connect(model, &QStandardItemModel::itemChanged, this,
            [this] { CheckedComboBox_CaptionsChange(); });
    ShowCaptionsText(CheckedComboBox_Captions);
    // "No Captions" is not an entry of the list, so it is passed separately to be counted in the
    // width.
    FitComboToTexts(CheckedComboBox_Captions, { QStringLiteral("No Captions") });

    // The filter's status label.
    static_cast<ClickLabel*>(Label_ThumbsFilter_Status)->OnMouseUp
        = [this] { Label_ThumbsFilter_StatusMouseUp(); };

    // Thumb size.
    TrackBar_ThumbSize->setToolTip(QStringLiteral("Change Thumbnails Size"));
    TrackBar_ThumbSize->setSingleStep(kThumbSizeStep);
    TrackBar_ThumbSize->setPageStep(kThumbSizeStep * 4);
    // Set before the handler is connected: this starting value reaches neither the view nor the
    // settings.
    TrackBar_ThumbSize->setValue(100);
    // During a drag only the light handler runs, resizing the thumbs without events, and the
    // release then does the rest. A key or the wheel moves the slider without holding it down, so
    // both handlers run at once.
    connect(TrackBar_ThumbSize, &QSlider::valueChanged, this, [this](int position) {
        TrackBar_ThumbSizeChanging(position);
        if (!TrackBar_ThumbSize->isSliderDown())
            TrackBar_ThumbSizeChange();
    });
    connect(TrackBar_ThumbSize, &QSlider::sliderReleased, this,
            [this] { TrackBar_ThumbSizeChange(); });

    // The thumbs menu's view items.
    PopupMenu_Thumbs->addSeparator();
    MenuItem_Captions = PopupMenu_Thumbs->addMenu(QStringLiteral("Captions"));
    for (size_t i = 0; i < kCaptionChoices.size(); ++i) {
        QAction* item
            = MenuItem_Captions->addAction(QString::fromLatin1(kCaptionChoices[i].menuText));
        item->setObjectName(QString::fromLatin1(kCaptionChoices[i].menuName));
        item->setCheckable(true);
        // Qt sends triggered for a user's choice but not for setChecked, so UpdateViewBarChoices
        // can set the check marks without toggling the captions.
        connect(item, &QAction::triggered, this, [this, item] { ToggleCaptionMenuItem(item); });
        CaptionMenuItems[i] = item;
    }
    // Adds a checkable item that reports to ToggleViewSwitch, which tells the items apart by their
    // pointers.
    auto checkable = [this](QMenu* menu, const QString& text) {
        QAction* a = menu->addAction(text);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, a] { ToggleViewSwitch(a); });
        return a;
    };
    MenuItem_CheckingEnabled = checkable(PopupMenu_Thumbs, QStringLiteral("Checking Enabled"));
    MenuItem_RotatingEnabled = checkable(PopupMenu_Thumbs, QStringLiteral("Rotating Enabled"));
    MenuItem_ShowRating = checkable(PopupMenu_Thumbs, QStringLiteral("Show Rating"));

    // The View and Tools menus' switches.
    for (QAction* a :
         { MenuItem_CheckBoxes, MenuItem_RotateButtons, MenuItem_Rating, MenuItem_AutoOrientation,
           MenuItem_HiddenFoldersSource, MenuItem_HiddenFoldersDest }) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this, a] { ToggleViewSwitch(a); });
    }

    // The view's hooks.
    ThumbsBrowser1->OnItemSearchCompare = [this](TThumbsBrowser*, TThumbEx* t, int idx, bool& r) {
        ThumbsBrowser1ItemSearchCompare(t, idx, r);
    };
    ThumbsBrowser1->OnItemCustomDrawFrame
        = [this](TThumbsBrowser*, TThumbEx* t, int idx, QPainter&, const QRect&, bool& handled) {
              ThumbsBrowser1ItemCustomDrawFrame(t, idx, handled);
          };
    // Gives the label its first state. If the settings do not exist yet it returns at once and the
    // label keeps its "OFF".
    UpdateFilterStatus();
}

void TCV_MainForm::ComboBox_SortThumbsClick(int index)
{
    TCV_Observer* o = gObserver.get();
    if (!o || index < 0 || index >= int(kSortChoices.size()))
        return;
    if (m_busy.IsBusy()) {
        UpdateViewBarChoices(); // the list shows the sort still in effect
        return;
    }
    // The setting is stored with the events off and followed by the sort event alone, so choosing
    // a sort announces just that.
    Quietly(*o, [&] { o->SetOptions_TB_ThumbSort(kSortChoices[size_t(index)].sortType); });
    o->GenerateThumbsSortEvent();
}

void TCV_MainForm::CheckedComboBox_CaptionsChange()
{
    TCV_Observer* o = gObserver.get();
    // UpdateViewBarChoices fills the list with the events off, and each row it changes arrives
    // here. This test keeps those changes from being stored as choices of the user.
    if (!o || !o->Enabled())
        return;
    QStandardItemModel* model = CaptionModel(CheckedComboBox_Captions);
    Quietly(*o, [&] {
        // Starts from the stored set rather than an empty one, so captions that are in effect but
        // have no row in kCaptionChoices are kept.
        TTB_Thumb_CaptionsSettings captions = o->Options_TB_ThumbCaption_Settings();
        for (size_t i = 0; i < kCaptionChoices.size(); ++i) {
            if (model->item(int(i))->checkState() == Qt::Checked)
                captions.Include(kCaptionChoices[i].caption);
            else
                captions.Exclude(kCaptionChoices[i].caption);
        }
        o->SetOptions_TB_ThumbCaption_Settings(captions);
        ShowCaptionsText(CheckedComboBox_Captions);
    });
    // Sent after Quietly has ended, when the events are on again, so many changed captions still
    // make one event.
    o->GenerateLesserEvent();
}

void TCV_MainForm::ToggleCaptionMenuItem(QAction* item)
{
    TCV_Observer* o = gObserver.get();
    const auto found = std::find(CaptionMenuItems.begin(), CaptionMenuItems.end(), item);
    if (!o || found == CaptionMenuItems.end())
        return;
    // The action's place among the menu items picks the caption: the third action has index 2 and
    // stands for cap_ShowEXIFDateTime. The stored set decides whether to add or remove it; the
    // action's own check mark is not read.
    const TTB_Thumb_CaptionsSetting caption
        = kCaptionChoices[size_t(found - CaptionMenuItems.begin())].caption;
    Quietly(*o, [&] {
        TTB_Thumb_CaptionsSettings captions = o->Options_TB_ThumbCaption_Settings();
        if (captions.Contains(caption))
            captions.Exclude(caption);
        else
            captions.Include(caption);
        o->SetOptions_TB_ThumbCaption_Settings(captions);
    });
    o->GenerateLesserEvent();
}

void TCV_MainForm::UpdateFilterStatus()
{
    if (!gObserver)
        return;
    // The filter type's number is used directly as a row of ComboBox_Filter, so the rows must
    // stand in the order of the enum, with scFilter_None first.
    const int index = int(gObserver->SearchCompareFilter().FilterType);
    {
        // Blocks the list's signals, so that showing the filter is not taken for choosing one.
        const QSignalBlocker block(ComboBox_Filter);
        ComboBox_Filter->setCurrentIndex(index);
    }
    QPalette palette = Label_ThumbsFilter_Status->palette();
    if (index == int(scFilter_None)) {
        Label_ThumbsFilter_Status->setText(QStringLiteral("OFF"));
        // With no filter the label takes on the command panel's colours, read afresh at each call
        // so that a changed palette is followed.
        palette.setColor(QPalette::Window, Panel_Commands->palette().color(QPalette::Window));
        palette.setColor(QPalette::WindowText,
                         Panel_Commands->palette().color(QPalette::WindowText));
        Label_Filter->clear();
    } else {
        Label_ThumbsFilter_Status->setText(QStringLiteral("ON"));
        palette.setColor(QPalette::Window, ThumbsBrowser1->ThumbsFrameBgSelectedColor());
        palette.setColor(QPalette::WindowText, Qt::red);
        Label_Filter->setText(ComboBox_Filter->currentText());
        // Remembers the filter for the label's click. The "OFF" branch leaves it alone, which is
        // what lets a second click bring the same filter back.
        Label_ThumbsFilter_StatusTag = index;
    }
    Label_ThumbsFilter_Status->setPalette(palette);
}

// Switches the filter off, or back to the one last in use. With filter 3 on, the first click sets
// scFilter_None while the tag stays 3, and the next click sets 3 again.
void TCV_MainForm::Label_ThumbsFilter_StatusMouseUp()
{
    TCV_Observer* o = gObserver.get();
    if (!o || m_busy.IsBusy())
        return;
    TCV_SearchCompareFilter& filter = o->SearchCompareFilter();
    if (filter.FilterType != scFilter_None) {
        filter.FilterType = scFilter_None;
    } else {
        const int tag = Label_ThumbsFilter_StatusTag;
        // A tag of 0 means that no filter has been remembered, and one past the list has no row to
        // show; either way the click changes nothing.
        if (tag <= 0 || tag >= ComboBox_Filter->count())
            return;
        filter.FilterType
            = Platform::EnumFromOrdinal<TCV_SearchCompareFilter_Type>(tag, scFilter_None);
    }
    // The filter was changed in place through the reference, so the label and the list are brought
    // up to date before the two events go out.
    UpdateFilterStatus();
    o->GenerateThumbsFilterEvent();
    o->GenerateThumbsChangeEvent();
}

// Runs for each movement of the slider, with the raw position. Snapping to a step is left to
// TrackBar_ThumbSizeChange.
void TCV_MainForm::TrackBar_ThumbSizeChanging(int position)
{
    TrackBar_ThumbSize->setToolTip(QStringLiteral("Change Thumb Size (%1)").arg(position));
    ThumbsBrowser1->SetThumbSizeW(position);
    // Thumbs are four fifths as high as they are wide: a width of 100 gives 80, and 128 gives
    // 102.4, rounded to 102. UpdateViewBarChoices uses the same ratio and must be changed along
    // with this.
    ThumbsBrowser1->SetThumbSizeH(int(std::lround(0.8 * position)));
    if (TCV_Observer* o = gObserver.get())
        Quietly(*o, [&] { o->SetOptions_TB_ThumbSize(position); });
}

void TCV_MainForm::TrackBar_ThumbSizeChange()
{
    const int position = ThumbSizeStepOf(TrackBar_ThumbSize->value());
    {
        // Without the block, moving the slider to the snapped position would raise valueChanged
        // and run both handlers again from inside this one.
        const QSignalBlocker block(TrackBar_ThumbSize);
        TrackBar_ThumbSize->setValue(position);
    }
    TrackBar_ThumbSize->setToolTip(QStringLiteral("Change Thumb Size (%1)").arg(position));
    // Stored without Quietly, unlike the sizes passed through during a drag, so the settings can
    // announce the final size.
    if (TCV_Observer* o = gObserver.get())
        o->SetOptions_TB_ThumbSize(position);
}

// Carries the settings back into the controls, the reverse of the handlers above. Each control is
// set so that its own handler does not answer: by blocked signals, by settings events switched
// off, or by setChecked, which sends no triggered.
void TCV_MainForm::UpdateViewBarChoices()
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    if (const int sort = SortChoiceIndex(o->Options_TB_ThumbSort()); sort >= 0) {
        const QSignalBlocker block(ComboBox_SortThumbs);
        ComboBox_SortThumbs->setCurrentIndex(sort);
    }
    const TTB_Thumb_CaptionsSettings captions = o->Options_TB_ThumbCaption_Settings();
    {
        // Filled with the settings' events off: the list's own change handler stays out.
        const bool enabled = o->Enabled();
        // With the events on, the first row to change would make CheckedComboBox_CaptionsChange
        // store the whole list, including rows that still show the old captions.
        o->SetEnabled(false);
        // Restores the state found on entry rather than switching on, so a caller that had the
        // events off still has them off afterwards.
        const auto restore = qScopeGuard([o, enabled] { o->SetEnabled(enabled); });
        QStandardItemModel* model = CaptionModel(CheckedComboBox_Captions);
        for (size_t i = 0; i < kCaptionChoices.size(); ++i) {
            const bool on = captions.Contains(kCaptionChoices[i].caption);
            model->item(int(i))->setCheckState(on ? Qt::Checked : Qt::Unchecked);
            CaptionMenuItems[i]->setChecked(on);
        }
        ShowCaptionsText(CheckedComboBox_Captions);
    }
    const int size = o->Options_TB_ThumbSize();
    {
        const QSignalBlocker block(TrackBar_ThumbSize);
        TrackBar_ThumbSize->setValue(size);
    }
    // The slider's signals were blocked, so TrackBar_ThumbSizeChanging has not run and the view
    // must be given its size here.
    ThumbsBrowser1->SetThumbSizeW(size);
    ThumbsBrowser1->SetThumbSizeH(int(std::lround(0.8 * size)));
    MenuItem_CheckingEnabled->setChecked(o->Options_TB_ShowCheckBoxes());
    MenuItem_RotatingEnabled->setChecked(o->Options_TB_ShowRotateButtons());
    MenuItem_ShowRating->setChecked(o->Options_TB_ShowRating());
    MenuItem_HiddenFoldersSource->setChecked(o->EnvStatus_ShowHiddenFoldersInSource());
    MenuItem_HiddenFoldersDest->setChecked(o->EnvStatus_ShowHiddenFoldersInDest());
}

void TCV_MainForm::SetThumbSizeSliderColors(const QColor& groove, const QColor& handle)
{
    // Works on a copy of the slider's present palette, so the roles not named here keep their
    // colours.
    QPalette palette = TrackBar_ThumbSize->palette();
    palette.setColor(QPalette::Highlight, groove);
    palette.setColor(QPalette::Button, handle);
    TrackBar_ThumbSize->setPalette(palette);
}

void TCV_MainForm::ToggleViewSwitch(QAction* item)
{
    TCV_Observer* o = gObserver.get();
    if (!o)
        return;
    // Most switches have an item in two menus. Either one flips the stored value, not its own
    // check mark, so the pair cannot drift apart.
    if (item == MenuItem_CheckBoxes || item == MenuItem_CheckingEnabled)
        o->SetOptions_TB_ShowCheckBoxes(!o->Options_TB_ShowCheckBoxes());
    else if (item == MenuItem_RotateButtons || item == MenuItem_RotatingEnabled)
        o->SetOptions_TB_ShowRotateButtons(!o->Options_TB_ShowRotateButtons());
    else if (item == MenuItem_Rating || item == MenuItem_ShowRating)
        o->SetOptions_TB_ShowRating(!o->Options_TB_ShowRating());
    else if (item == MenuItem_AutoOrientation)
        o->SetOptions_Metadata_AutoPicOrientation(!o->Options_Metadata_AutoPicOrientation());
    else if (item == MenuItem_HiddenFoldersSource)
        o->SetEnvStatus_ShowHiddenFoldersInSource(!o->EnvStatus_ShowHiddenFoldersInSource());
    else if (item == MenuItem_HiddenFoldersDest)
        o->SetEnvStatus_ShowHiddenFoldersInDest(!o->EnvStatus_ShowHiddenFoldersInDest());
    // The menus show the settings, not the click.
    RefreshMainControls();
    UpdateViewBarChoices();
}

void TCV_MainForm::ThumbsBrowser1ItemSearchCompare(TThumbEx* thumb, int index, bool& compareResult)
{
    (void)index;
    const TCV_Observer* o = gObserver.get();
    if (!o || !thumb) {
        compareResult = thumb != nullptr; // no settings: nothing to filter by
        return;
    }
    TCV_SearchCompareItem item;
    // Gathers what the filter needs to know of the thumb into a plain record, so that Passes
    // judges the values without touching the view.
    item.SameSourceKind
        = ThumbFitsBrowseMode(thumb->Source_IS_WIA(), thumb->Source_IS_WPD(), o->BrowseMode());
    item.Ext = thumb->SourceFileExtension();
    item.Size = thumb->SourceFileSize();
    item.FileDate = thumb->SourceFileDate();
    item.IsCustomFormat = ThumbsBrowser1->IsUserFormat(item.Ext);
    item.IsRaw = TB_IsRawExt(item.Ext);
    item.IsMovie = TB_IsMovieExt(item.Ext);
    // A time fixed for the whole pass comes first, so its thumbs are all measured against the same
    // moment. Without one, FilterClock is asked if it is set, and otherwise the system clock.
    const TDateTime now
        = m_filterPassNow ? *m_filterPassNow : (FilterClock ? FilterClock() : Platform::Now());
    compareResult = o->SearchCompareFilter().Passes(item, now, o->LastImportDateTime());
}

void TCV_MainForm::ThumbsBrowser1ItemCustomDrawFrame(TThumbEx* thumb, int index, bool& handled)
{
    (void)index;
    handled = false; // the view draws the frame
    const TThumbsBrowser* b = ThumbsBrowser1;
    if (!thumb || !gObserver)
        return;
    TTB_Thumb_Colors& colors = thumb->EditColors();
    // With the check boxes hidden, every thumb gets the look of a checked one, since there is no
    // mark to tell them apart. Both branches set the same seven fields, so a thumb that changes
    // sides keeps nothing of its former look.
    if (!gObserver->Options_TB_ShowCheckBoxes() || thumb->Checked()) {
        colors.FrameBgColor = b->ThumbsFrameBgSelectedColor();
        colors.FrameBorderColor = b->ThumbsFrameBgSelectedColor();
        colors.FrameBgSelectedColor = b->ThumbsFrameBorderSelectedColor();
        colors.FrameBgOpacity = 130;
        colors.FrameBgOpacitySelected = 130;
        colors.FrameBorderOpacity = 0;
        colors.FrameBorderOpacitySelected = 255;
    } else {
        colors.FrameBgColor = b->ThumbsFrameBgColor();
        colors.FrameBorderColor = b->ThumbsFrameBorderColor();
        colors.FrameBgSelectedColor = b->ThumbsFrameBorderSelectedColor();
        // A background opacity of 0 leaves an unchecked thumb without a visible fill until it is
        // selected.
        colors.FrameBgOpacity = 0;
        colors.FrameBgOpacitySelected = 50;
        colors.FrameBorderOpacity = 0;
        colors.FrameBorderOpacitySelected = 255;
    }
}
