// The picture information window: launching, the items and their tabs, the information lines,
// renaming and saving.

#include "KVRComps_ThumbsBrowser_info.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "DateTime.h"
#include "Paths.h"
#include "Prompts.h"
#include "Shell.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// Shows the file data, metadata and preview of one or more pictures and lets the user edit
// metadata and rename a file. A launch asks about pending edits, empties the lists, adds one
// record per item and then builds the tabs and selects one. fFiles and fExtras grow in step, so
// one index serves both. The current tab decides the current item; SelectCurrentItem copies its
// name and kind into the window's fields, fills the information lines and preview, and ends in
// UpdateControls, which works out what is enabled. Edits are noted in fEditStatus until
// Button_saveClick writes the metadata and then renames.
QString ResStr(int id)
{
    return TB_GlobalResStrManager()->GetStr(id);
}

// Raises a counter for as long as the object lives, so that early returns release it too. It is a
// counter and not a flag so that locks can nest. NameEdited and PanelModified ignore what reaches
// them while it is above zero, which keeps filling the controls from counting as a user's edit.
class GuiLock
{
public:
    explicit GuiLock(int& count)
        : fCount(count)
    {
        ++fCount;
    }
    ~GuiLock() { --fCount; }
    // A copy would lower the counter a second time on destruction, so copying is ruled out.
    GuiLock(const GuiLock&) = delete;
    GuiLock& operator=(const GuiLock&) = delete;

private:
    int& fCount;
};

// A typed base name that can be one file name in the file's own folder: no separator, no
// control character, not "." or "..".
bool IsAcceptableBaseName(const QString& base)
{
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return false;
    // Both slashes are refused whatever the platform, so "a/b" and "a\b" fail alike and a typed
    // name cannot point into another folder.
    for (const QChar c : base)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || Platform::IsNameControlChar(c))
            return false;
    return true;
}

// The base name a typed name gives. The extension stays the file's own: the picture's format
// does not change with a name. Blanks around the name and dots at its end go; a typed format
// ending is dropped; any other dotted tail ("Holiday v1.2") is part of the name. Empty when
// nothing is left.
QString TypedBaseName(const QString& typed)
{
    // Blanks are trimmed again after the dots because removing dots can expose them: "Photo .. "
    // becomes "Photo ..", then "Photo ", then "Photo".
    const auto trimmed = [](QString text) {
        text = text.trimmed();
        while (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text.trimmed();
    };
    QString base = trimmed(typed);
    const QString typedExt = Platform::ExtractFileExt(base);
    // Trimmed once more, since dropping the ending can leave a blank or dot behind: with .jpg as a
    // picture ending, "Beach .jpg" gives "Beach " and then "Beach".
    if (TB_IsPictureExt(typedExt) || TB_IsMovieExt(typedExt))
        base = trimmed(base.chopped(typedExt.size()));
    return base;
}

} // namespace

// Embedded, the form is a plain child widget of its owner; otherwise it is a window of its own
// that stays on top. The controls are built here, before any launch, because the launch methods
// use them without checking.
TThumbsbrowser_InfoForm::TThumbsbrowser_InfoForm(QWidget* owner, bool embedded)
    : QWidget(owner, embedded ? Qt::Widget : Qt::Window | Qt::WindowStaysOnTopHint)
    , fEmbedded(embedded)
{
    // The object deletes itself once a close is accepted, so a pointer kept elsewhere is dead
    // after that. OnClose, called from closeEvent, is the moment to drop it.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("TThumbsbrowser_InfoForm"));
    setWindowTitle(QStringLiteral("Picture Info"));
    BuildControls();
    if (!embedded)
        resize(560, 416);
}

TThumbsbrowser_InfoForm::~TThumbsbrowser_InfoForm()
{
    // First thing: no loader result may reach the window from here on.
    fAlive.Reset();
    StopLoad();
    StopMovie();
    // The panel reads this window's file records: it goes before they do (a cell edit committed
    // while the window is torn down would otherwise reach freed records).
    ExifIptcPanel1->OnModified = nullptr;
    ExifIptcPanel1->OnFileInfoSaved = nullptr;
    // Left to Qt, this child would be deleted by the QWidget base destructor, which runs after the
    // members of this class, the file records among them, are already gone.
    delete ExifIptcPanel1;
    ExifIptcPanel1 = nullptr;
}

void TThumbsbrowser_InfoForm::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(fEmbedded ? 0 : 4, fEmbedded ? 0 : 4, fEmbedded ? 0 : 4,
                               fEmbedded ? 0 : 4);
    layout->setSpacing(2);

    PageControl_MultiPics = new QTabBar(this);
    PageControl_MultiPics->setObjectName(QStringLiteral("PageControl_MultiPics"));
    PageControl_MultiPics->setExpanding(false);
    layout->addWidget(PageControl_MultiPics);
    // Adding and removing tabs also emits this signal. fTabsBuilding holds it back while BuildTabs
    // works, when the tabs and fFiles do not match yet.
    connect(PageControl_MultiPics, &QTabBar::currentChanged, this, [this](int) {
        if (fTabsBuilding == 0)
            SelectCurrentItem(true, true);
    });

    Edit_FileName = new QLineEdit(this);
    Edit_FileName->setObjectName(QStringLiteral("Edit_FileName"));
    layout->addWidget(Edit_FileName);
    // textEdited is emitted for typing but not for setText, so showing another item's name does
    // not mark the name as edited.
    connect(Edit_FileName, &QLineEdit::textEdited, this, [this] { NameEdited(); });

    Panel_save = new QWidget(this);
    auto* saveRow = new QHBoxLayout(Panel_save);
    saveRow->setContentsMargins(0, 0, 0, 0);
    button_AddMetaTags_Exif = new QPushButton(ResStr(4009), Panel_save);
    button_AddMetaTags_Exif->setToolTip(ResStr(4003));
    button_AddMetaTags_Iptc = new QPushButton(ResStr(4010), Panel_save);
    button_AddMetaTags_Iptc->setToolTip(ResStr(4004));
    Button_save = new QPushButton(ResStr(4006), Panel_save);
    Button_save->setObjectName(QStringLiteral("Button_save"));
    // The save button stays in the middle whatever the width.
    saveRow->addWidget(button_AddMetaTags_Exif);
    saveRow->addWidget(button_AddMetaTags_Iptc);
    saveRow->addStretch(1);
    saveRow->addWidget(Button_save);
    saveRow->addStretch(1);
    // Fixed space on the right balances the two buttons on the left: with buttons of 80 and 90 and
    // a spacing of 6 it is 176. A caption change that alters their width would need this worked
    // out again.
    saveRow->addSpacing(button_AddMetaTags_Exif->sizeHint().width()
                        + button_AddMetaTags_Iptc->sizeHint().width() + saveRow->spacing());
    for (QPushButton* b : { button_AddMetaTags_Exif, button_AddMetaTags_Iptc, Button_save })
        b->setEnabled(false);
    layout->addWidget(Panel_save);
    connect(button_AddMetaTags_Exif, &QPushButton::clicked, this,
            [this] { button_AddMetaTags_ExifClick(); });
    connect(button_AddMetaTags_Iptc, &QPushButton::clicked, this,
            [this] { button_AddMetaTags_IptcClick(); });
    connect(Button_save, &QPushButton::clicked, this, [this] { Button_saveClick(); });

    Panel_Fileinfo = new QWidget(this);
    auto* infoRow = new QHBoxLayout(Panel_Fileinfo);
    infoRow->setContentsMargins(0, 0, 0, 0);
    Label_Location = new QLabel(QStringLiteral("Location:"), Panel_Fileinfo);
    Label_FSize = new QLabel(QStringLiteral("Size:"), Panel_Fileinfo);
    Label_FDate = new QLabel(QStringLiteral("File Date:"), Panel_Fileinfo);
    // The stretch factors 2, 1 and 1 give the location about half the row: of 400 pixels roughly
    // 200, and 100 each for size and date.
    infoRow->addWidget(Label_Location, 2);
    infoRow->addWidget(Label_FSize, 1);
    infoRow->addWidget(Label_FDate, 1);
    layout->addWidget(Panel_Fileinfo);

    Splitter = new QSplitter(Qt::Horizontal, this);
    Panel_info = new QWidget(Splitter);
    auto* infoLayout = new QVBoxLayout(Panel_info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    ExifIptcPanel1 = new TThumbsBrowser_ExifIptcPanel(Panel_info);
    ExifIptcPanel1->SetTabPosition(QTabWidget::North);
    ExifIptcPanel1->SetLanguage(kvrLng_EN);
    infoLayout->addWidget(ExifIptcPanel1);
    ExifIptcPanel1->OnModified
        = [this](QObject*, TThumbsbrowser_MetaData_Field*) { PanelModified(); };
    ExifIptcPanel1->OnFileInfoSaved
        = [this](QObject*, TThumbsbrowser_MetaData_FileRcd* rcd) { PanelSavedFile(rcd); };
    // What is being typed into a cell counts as an edit before it is committed.
    ExifIptcPanel1->OnEditing = [this](QObject*) { UpdateControls(); };
    Splitter->addWidget(Panel_info);

    auto* right = new QWidget(Splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    ProgressBar1 = new QProgressBar(right);
    ProgressBar1->setMaximumHeight(6);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->hide();
    rightLayout->addWidget(ProgressBar1);
    BuildPreview(right);
    rightLayout->addWidget(PreviewArea, 1);
    Splitter->addWidget(right);
    // Both sides share the width, and a larger window gives both more.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 1);
    // Neither side can be dragged down to nothing, so the user cannot lose the metadata or the
    // preview by accident.
    Splitter->setChildrenCollapsible(false);
    layout->addWidget(Splitter, 1);
}

// ---- Launching ----------------------------------------------------------------------------------

bool TThumbsbrowser_InfoForm::BeginLaunch(TThumbsbrowser_MetaTags* theTags,
                                          const TThumbsbrowser_MetaData_Options* theMetaOptions)
{
    (void)theTags;
    // Edits typed for the items shown so far are asked about before those items go.
    if (!ExifIptcPanel1->ResolvePendingEdits())
        return false;
    // Stopped only after the user has agreed to go on, and before the records are cleared, because
    // a running load belongs to an item that is about to vanish.
    StopLoad();
    // Without options the EXIF orientation is honoured.
    fUprightByExif = !theMetaOptions || theMetaOptions->UseExifOrientationForThumbs();
    // The panel lets go of the list before its records are freed, otherwise it would be left
    // reading freed ones. The records then go before the extras, since a thumb's record was handed
    // a pointer to the picture held in its extra.
    ExifIptcPanel1->AssignFiles(nullptr);
    fFiles.Clear();
    fExtras.clear();
    fEditStatus = {};
    return true;
}

void TThumbsbrowser_InfoForm::AddThumbRecord(TThumbEx* thumb)
{
    // A null thumb adds to neither list, so the two stay aligned. An item's index can therefore be
    // lower than its position in the caller's vector.
    if (!thumb)
        return;
    auto extra = std::make_unique<ItemExtra>();
    // A shared copy: it keeps the pixels when the thumb changes its buffer or goes.
    extra->picture = thumb->IEBitmap();
    const TTB_SourceType kind = thumb->SourceType();
    const bool isUrl = kind == st_URL;
    const bool isWia = kind == st_WIA;
    const bool isWpd = kind == st_WPDFile;
    bool hasExif = thumb->SourceHasExif(), hasIptc = thumb->SourceHasIPTC(),
         hasDicom = thumb->SourceHasDICOM(), hasXmp = thumb->SourceHasXMP();
    int orientation = thumb->SourceExif_Orientation();
    // A file thumb whose parameters were not read yet: its file tells.
    if (!thumb->SourceHasIOParams_Basic() && !isUrl && !isWia && !isWpd) {
        TTB_IOParams params;
        // If the file cannot be read, the values taken from the thumb above stay in force.
        if (TB_ReadIOParams(thumb->SourceFileName(), params)) {
            hasExif = params.HasExif;
            hasIptc = params.HasIPTC;
            hasDicom = params.HasDICOM;
            hasXmp = params.HasXMP;
            orientation = params.Orientation;
        }
    }
    // All three conditions must hold: a thumb that stores full images but is not explored yet, or
    // is empty, does not count as having the full image.
    const bool fullImage = thumb->StoreType() == tbstore_FullImage
        && thumb->ExploringStatus() == thbExplored && !thumb->IsEmpty();
    if (isWpd) {
        const TThumbPortableDeviceInfo& info = thumb->AttachedWPDInfo();
        extra->wpdFolder = Platform::ExtractFilePath(thumb->SourceFileName());
        extra->wpdDate = info.ExtendedProps.DateModified;
        // A modification date of zero means the device gave none; ShowWPDInfo then stops after the
        // name line.
        extra->wpdHasProps = info.ExtendedProps.DateModified != 0;
    }
    if (isWia) {
        extra->wiaDate = thumb->SourceFileDate();
        extra->wiaWidth = thumb->SourceFileWidth();
        extra->wiaHeight = thumb->SourceFileHeight();
    }
    if (TB_IsDeviceThumb(thumb)) {
        extra->device = TB_DeviceItemOf(thumb);
        extra->deviceName = TB_DeviceItemFileName(thumb);
    }
    // Points into the heap object owned by extra. Moving the unique_ptr into fExtras below does
    // not move that object, so the address stays good as long as the entry exists.
    const QImage* picture = extra->picture.isNull() ? nullptr : &extra->picture;
    fFiles.Add(std::make_unique<TThumbsbrowser_MetaData_FileRcd>(
        thumb->SourceFileName(), isUrl, isWia, isWpd, hasExif, hasIptc, hasDicom, hasXmp,
        orientation, nullptr, thumb->AttachedWPDInfo().Rcd.ID, fullImage, picture));
    fExtras.push_back(std::move(extra));
}

// A file whose metadata cannot be read still gets a record, with null in place of the parameters.
// The empty extra is added so that indexes into fFiles and fExtras keep matching.
void TThumbsbrowser_InfoForm::AddFileRecord(const QString& fileName)
{
    Platform::FileMetadata params;
    const bool read = Platform::ReadMetadataFromFile(fileName, params);
    fFiles.Add(
        std::make_unique<TThumbsbrowser_MetaData_FileRcd>(fileName, read ? &params : nullptr));
    fExtras.push_back(std::make_unique<ItemExtra>());
}

void TThumbsbrowser_InfoForm::FinishLaunch(
    TThumbsbrowser_MetaTags* theTags,
    const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility)
{
    // Set before the data is assigned, so that the panel already has this launch's visibility
    // rule, not the previous one's, when it receives the files.
    ExifIptcPanel1->OnMetadataVisibility = HandleMetadataVisibility;
    ExifIptcPanel1->AssignData(theTags, &fFiles);
    BuildTabs();
    // Shown before the item is selected: ShowFileInfo shortens the path to the width of
    // Label_Location, which the layout settles when the window appears. A separate window is also
    // brought to the front; an embedded one leaves the focus alone.
    if (!fEmbedded) {
        show();
        raise();
        activateWindow();
    } else {
        show();
    }
    // Needed explicitly, because BuildTabs suppresses the tab signal that would otherwise select
    // the item.
    SelectCurrentItem(true, true);
}

// Returns false when the pending edits were not resolved; the items shown so far then stay as they
// were. A null thumb gives an empty window, not a failure.
bool TThumbsbrowser_InfoForm::Launch_Single(
    TThumbEx* theThumb, int idx, void* theWIAIO, void* theWPD, TThumbsbrowser_MetaTags* theTags,
    const TThumbsbrowser_MetaData_Options* theMetaOptions,
    const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility)
{
    (void)idx;
    (void)theWIAIO;
    (void)theWPD;
    if (!BeginLaunch(theTags, theMetaOptions))
        return false;
    AddThumbRecord(theThumb);
    FinishLaunch(theTags, HandleMetadataVisibility);
    return true;
}

bool TThumbsbrowser_InfoForm::Launch_Multi(
    const std::vector<TThumbEx*>& theThumbs, void* theWIAIO, void* theWPD,
    TThumbsbrowser_MetaTags* theTags, const TThumbsbrowser_MetaData_Options* theMetaOptions,
    const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility)
{
    (void)theWIAIO;
    (void)theWPD;
    if (!BeginLaunch(theTags, theMetaOptions))
        return false;
    // Records are added in the order of the vector, which becomes the order of the tabs.
    for (TThumbEx* t : theThumbs)
        AddThumbRecord(t);
    FinishLaunch(theTags, HandleMetadataVisibility);
    return true;
}

bool TThumbsbrowser_InfoForm::Launch_FromSingleFile(
    const QString& theFileName, TThumbsbrowser_MetaTags* theTags,
    const TThumbsbrowser_MetaData_Options* theMetaOptions,
    const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility)
{
    return Launch_FromMultipleFiles(QStringList { theFileName }, theTags, theMetaOptions,
                                    HandleMetadataVisibility);
}

bool TThumbsbrowser_InfoForm::Launch_FromMultipleFiles(
    const QStringList& theFileList, TThumbsbrowser_MetaTags* theTags,
    const TThumbsbrowser_MetaData_Options* theMetaOptions,
    const TThumbsBrowser_MetadataVisibilityEvent& HandleMetadataVisibility)
{
    if (!BeginLaunch(theTags, theMetaOptions))
        return false;
    for (const QString& name : theFileList)
        AddFileRecord(name);
    FinishLaunch(theTags, HandleMetadataVisibility);
    return true;
}

void TThumbsbrowser_InfoForm::ApplyFormStatus(const TThumbsbrowser_InfoForm_Status& value)
{
    // A status that was never filled in is ignored, which keeps the default size and split.
    if (!value.Defined)
        return;
    fFormStatus = value;
    if (!fEmbedded)
        resize(value.W, value.H);
    // Kept as pending because the splitter has no real width until the window is shown; showEvent
    // applies it then. A visible window gets it at once.
    fSplitPending = value.SplitInfoWidth;
    if (isVisible())
        ApplySplit();
}

void TThumbsbrowser_InfoForm::ApplySplit()
{
    fSplitSet = true;
    const int total = Splitter->width();
    // Without a remembered split the metadata side takes a little more than half: its value
    // column must be in sight next to the descriptions.
    const int info = fSplitPending >= 0 ? std::min(fSplitPending, total) : total * 55 / 100;
    // -1 means nothing is pending, so hiding and showing the window again leaves a split the user
    // has dragged untouched.
    fSplitPending = -1;
    Splitter->setSizes({ info, std::max(1, total - info) });
}

void TThumbsbrowser_InfoForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!fSplitSet || fSplitPending >= 0)
        ApplySplit();
}

// ---- Items --------------------------------------------------------------------------------------

QString TThumbsbrowser_InfoForm::DisplayName(int index) const
{
    const TThumbsbrowser_MetaData_FileRcd& rcd = *fFiles.Rcd(index);
    if (rcd.IsUrl())
        return TB_UrlFileName(rcd.FileName(), true);
    return Platform::ExtractFileName(rcd.FileName());
}

// Rebuilds the tabs from fFiles. From two files on, a leading tab stands for the whole selection
// and shifts each item by one. The last tab is made current: three files give four tabs, tab 3 is
// chosen, and the current item is 2.
void TThumbsbrowser_InfoForm::BuildTabs()
{
    ++fTabsBuilding;
    while (PageControl_MultiPics->count() > 0)
        PageControl_MultiPics->removeTab(0);
    if (fFiles.Count() >= 2)
        PageControl_MultiPics->addTab(QStringLiteral("[Selected Files]"));
    for (int i = 0; i < fFiles.Count(); ++i)
        PageControl_MultiPics->addTab(DisplayName(i));
    PageControl_MultiPics->setCurrentIndex(PageControl_MultiPics->count() - 1);
    PageControl_MultiPics->setVisible(fFiles.Count() >= 2);
    --fTabsBuilding;
}

// Returns the index into fFiles, or -1 when no single item is current, either because the list is
// empty or because the selection tab is in front. With three files, tab 0 gives -1, tab 1 gives 0
// and tab 3 gives 2. Check for -1 before indexing with it.
int TThumbsbrowser_InfoForm::CurrentIndex() const
{
    if (fFiles.Count() == 0)
        return -1;
    if (fFiles.Count() == 1)
        return 0;
    return PageControl_MultiPics->currentIndex() - 1;
}

// Just moves the tab; the tab bar's signal does the rest through SelectCurrentItem. Choosing the
// tab that is already current emits nothing, and with a single file there is nothing to choose.
void TThumbsbrowser_InfoForm::SelectItem(int index)
{
    if (fFiles.Count() >= 2)
        PageControl_MultiPics->setCurrentIndex(index + 1);
}

// Brings the window in line with the current tab. bInfo refreshes the panel and the information
// lines, bPreview the picture. Callers that changed only metadata or the name pass false for
// bPreview, which leaves the preview and any running load alone.
void TThumbsbrowser_InfoForm::SelectCurrentItem(bool bInfo, bool bPreview)
{
    const int idx = CurrentIndex();
    // A load under way belongs to the item that was current.
    if (bPreview)
        StopLoad();
    fItemidx = -1;
    fIsWIA = fIsWPD = fIsUrl = fISVideo = false;
    if (idx == -1) {
        fEditStatus = {};
        fFileName.clear();
    } else {
        // A name typed but not saved belonged to the item shown before, so its flag is dropped.
        // The metadata flag is left standing here.
        fEditStatus.Exclude(tbiEdited_FileName);
        const TThumbsbrowser_MetaData_FileRcd& rcd = *fFiles.Rcd(idx);
        fFileName = rcd.FileName();
        fIsUrl = rcd.IsUrl();
        fIsWIA = rcd.IsWia();
        fIsWPD = rcd.IsWpd();
        fISVideo = TB_IsMovieExt(Platform::ExtractFileExt(fFileName));
    }
    if (bInfo) {
        if (fFileName.isEmpty())
            ClearPreview();
        (void)ExifIptcPanel1->SetCurrentFile(idx);
        ShowItemInfo();
    }
    if (bPreview)
        ShowPreview();
    UpdateControls();
}

void TThumbsbrowser_InfoForm::ShowNameLine()
{
    // Locked while the text is set, so that the change is not taken for typing. The tooltip
    // carries the full name, since the field shows the leaf only.
    GuiLock lock(fGuiLocked);
    setWindowTitle(QStringLiteral("Info Picture"));
    const int idx = CurrentIndex();
    Edit_FileName->setText(idx >= 0 ? DisplayName(idx) : QString());
    Edit_FileName->setToolTip(QDir::toNativeSeparators(fFileName));
}

void TThumbsbrowser_InfoForm::ShowItemInfo()
{
    // An empty name means no single item is current, so the lines are cleared rather than left
    // showing the previous item.
    if (fFileName.isEmpty()) {
        GuiLock lock(fGuiLocked);
        Edit_FileName->clear();
        Label_Location->clear();
        Label_Location->setToolTip(QString());
        Label_FDate->clear();
        Label_FSize->clear();
        return;
    }
    if (fIsWIA)
        ShowWIAInfo();
    else if (fIsWPD)
        ShowWPDInfo();
    else
        ShowFileInfo();
}

void TThumbsbrowser_InfoForm::ShowFileInfo()
{
    if (fLoading)
        return;
    ShowNameLine();
    GuiLock lock(fGuiLocked);
    // The path is shortened to three quarters of the label's width: 210 pixels for a label 280
    // wide.
    const int width = Label_Location->width() * 75 / 100;
    if (fIsUrl) {
        const QString path = TB_UrlPath(fFileName, true);
        Label_Location->setText(TB_ShortenPathForDisplay(path, Label_Location->font(), width));
        Label_Location->setToolTip(path);
    } else {
        (void)TB_ReadIOParams(fFileName, fFileIO);
        const QString folder = QDir::toNativeSeparators(Platform::ExtractFilePath(fFileName));
        Label_Location->setText(TB_ShortenPathForDisplay(folder, Label_Location->font(), width));
        Label_Location->setToolTip(folder);
        const TDateTime date = TB_GetFileDate(fFileName);
        Label_FDate->setText(
            ResStr(4001)
            + Platform::FormatDateTime(TB_GetShortDateFormat() + QStringLiteral(" HH:NN:SS"), date,
                                       QLocale()));
        // A movie gets no pixel size or resolution.
        if (fISVideo)
            Label_FSize->clear();
        else
            Label_FSize->setText(ResStr(4002) + QString::number(fFileIO.Width)
                                 + QStringLiteral(" x ") + QString::number(fFileIO.Height)
                                 + QStringLiteral(" ") + QString::number(fFileIO.DpiX)
                                 + QStringLiteral(" dpi"));
    }
    const int idx = CurrentIndex();
    // Skipped when the panel is already on this item, which is the case when SelectCurrentItem has
    // just set it.
    if (ExifIptcPanel1->CurrentIdx() != idx)
        (void)ExifIptcPanel1->SetCurrentFile(idx);
    UpdateControls();
}

void TThumbsbrowser_InfoForm::ShowWIAInfo()
{
    ShowNameLine();
    GuiLock lock(fGuiLocked);
    // The index is valid here: fIsWIA is set only when a single item is current, and each item has
    // its entry in fExtras.
    const ItemExtra& extra = *fExtras.at(size_t(CurrentIndex()));
    // The camera's own time of the item, or now when the camera gives none.
    const TDateTime date = extra.wiaDate > 0 ? extra.wiaDate : Platform::Now();
    Label_Location->clear();
    Label_Location->setToolTip(QString());
    Label_FDate->setText(
        ResStr(4001)
        + Platform::FormatDateTime(TB_GetShortDateFormat() + QStringLiteral(" HH:NN:SS"), date,
                                   QLocale()));
    Label_FSize->setText(ResStr(4002) + QString::number(extra.wiaWidth) + QStringLiteral(" x ")
                         + QString::number(extra.wiaHeight) + QStringLiteral(" "));
}

void TThumbsbrowser_InfoForm::ShowWPDInfo()
{
    ShowNameLine();
    GuiLock lock(fGuiLocked);
    const ItemExtra& extra = *fExtras.at(size_t(CurrentIndex()));
    if (!extra.wpdHasProps)
        return;
    const int width = Label_Location->width() * 75 / 100;
    Label_Location->setText(
        TB_ShortenPathForDisplay(extra.wpdFolder, Label_Location->font(), width));
    Label_Location->setToolTip(extra.wpdFolder);
    Label_FDate->setText(
        ResStr(4001)
        + Platform::FormatDateTime(TB_GetShortDateFormat() + QStringLiteral(" HH:NN:SS"),
                                   extra.wpdDate, QLocale()));
}

// Works everything out afresh from the current item, the panel and fEditStatus, so it can be
// called after any change. Renaming is allowed only for items that are files, not for URLs or
// device items, and the save row is hidden for those.
void TThumbsbrowser_InfoForm::UpdateControls()
{
    const int idx = CurrentIndex();
    const bool other = fIsUrl || fIsWIA || fIsWPD;
    if (idx == -1)
        fmode = { tbi_info };
    else if (other)
        fmode = { tbi_info, tbi_preview };
    else
        fmode = { tbi_editname, tbi_info, tbi_preview };
    Edit_FileName->setReadOnly(!fmode.Contains(tbi_editname));
    Panel_save->setVisible(!other);
    Panel_info->setVisible(ExifIptcPanel1->HasInfo());

    const TThumbsbrowser_MetaData_FileRcd* rcd = idx >= 0 ? fFiles.Rcd(idx) : nullptr;
    // A block can be added only where the panel shows none and the record allows editing. With no
    // single item current, rcd is null and both buttons stay off.
    button_AddMetaTags_Exif->setEnabled(rcd && !ExifIptcPanel1->HasExif() && rcd->ExifEditable());
    button_AddMetaTags_Iptc->setEnabled(rcd && !ExifIptcPanel1->HasIptc() && rcd->IptcEditable());

    const bool typing = ExifIptcPanel1->EditorPending();
    // Text still being typed in a cell has set no flag yet, so it is counted separately; otherwise
    // it could not be saved without leaving the cell first.
    Button_save->setEnabled(!fEditStatus.IsEmpty() || typing);
    const bool name = fEditStatus.Contains(tbiEdited_FileName);
    const bool meta = fEditStatus.Contains(tbiEdited_MetaInfo) || typing;
    // Text 4006 is used without a name edit, 4007 when name and metadata are both edited, and 4008
    // for the name alone. A name edit plus a cell being typed in therefore gives 4007.
    Button_save->setText(ResStr(!name ? 4006 : meta ? 4007 : 4008));
}

void TThumbsbrowser_InfoForm::NameEdited()
{
    if (fGuiLocked > 0)
        return;
    fEditStatus.Include(tbiEdited_FileName);
    UpdateControls();
}

void TThumbsbrowser_InfoForm::PanelModified()
{
    // Ignores changes the panel reports while the window itself is filling it.
    if (fGuiLocked > 0)
        return;
    fEditStatus.Include(tbiEdited_MetaInfo);
    UpdateControls();
}

void TThumbsbrowser_InfoForm::PanelSavedFile(TThumbsbrowser_MetaData_FileRcd* rcd)
{
    if (rcd && OnSaveFileMetadata)
        OnSaveFileMetadata(rcd->FileName());
}

// ---- Commands -----------------------------------------------------------------------------------

void TThumbsbrowser_InfoForm::button_AddMetaTags_ExifClick()
{
    const int idx = CurrentIndex();
    if (idx < 0)
        return;
    TThumbsbrowser_MetaData_FileRcd& rcd = *fFiles.Rcd(idx);
    if (rcd.IsUrl() || rcd.IsWia() || rcd.IsWpd())
        return;
    const QString name = rcd.FileName();
    // An EXIF block needs one item to be written at all: the version of the standard it
    // follows says nothing about the picture.
    const auto addBlock = [](Platform::FileMetadata& record) {
        // Adds the item only when the record has no EXIF at all, so a block that turns out to be
        // there already is not altered.
        if (!record.HasExif())
            (void)record.SetExifValueText(QStringLiteral("Exif.Photo.ExifVersion"),
                                          QStringLiteral("48 50 51 50"));
    };
    QString error;
    if (!TB_SaveMetaFields(name, true, false, true, false, addBlock, &error)) {
        Platform::CurrentPrompts().Message(QString(), ResStr(4005), Platform::PromptIcon::Warning);
        return;
    }
    // Set only after the write has succeeded, so a failed save leaves the record saying what the
    // file really holds. The reload below then shows the new block without touching the preview.
    rcd.SetHasExif(true);
    if (OnSaveFileMetadata)
        OnSaveFileMetadata(name);
    SelectCurrentItem(true, false);
    UpdateControls();
}

void TThumbsbrowser_InfoForm::button_AddMetaTags_IptcClick()
{
    const int idx = CurrentIndex();
    // Pending edits are settled first, because the panel is refreshed below. If they are not
    // settled, nothing changes.
    if (idx < 0 || !ExifIptcPanel1->ResolvePendingEdits())
        return;
    // Marks the record alone; unlike the EXIF handler, this one writes nothing to the file itself.
    fFiles.Rcd(idx)->SetHasIptc(true);
    ExifIptcPanel1->UpdateInfo();
    UpdateControls();
}

void TThumbsbrowser_InfoForm::Button_saveClick()
{
    // Metadata is saved before the rename, while the records still carry the names the files have
    // on disk.
    const std::vector<TThumbsBrowser_MetaSaveResult> saved = ExifIptcPanel1->SaveModifiedInfo();
    const bool metaKept = std::any_of(
        saved.begin(), saved.end(), [](const auto& result) { return result.Status == mss_Failed; });
    const int idx = CurrentIndex();
    if (idx >= 0 && fEditStatus.Contains(tbiEdited_FileName)) {
        QString error;
        // The rename is attempted even if some metadata could not be written. A failure is
        // reported and the method carries on; the name line then goes back to the file's actual
        // name.
        if (!RenameCurrent(&error) && !error.isEmpty())
            Platform::CurrentPrompts().Message(QString(), error, Platform::PromptIcon::Warning);
    }
    if (metaKept) {
        // Edits that could not be written stay on screen for another try: nothing is read back
        // from the file over them.
        fEditStatus = {};
        // Keeps the save button enabled for the retry. The name flag is gone, because the rename
        // has been dealt with either way.
        fEditStatus.Include(tbiEdited_MetaInfo);
        ShowNameLine();
        UpdateControls();
        return;
    }
    fEditStatus = {};
    // Reads the item back, so the panel and lines show what is now in the file. The pixels have
    // not changed, so the preview is not loaded again.
    SelectCurrentItem(true, false);
    UpdateControls();
}

// Expects a single current item and a non-null error, both ensured by Button_saveClick. The file
// is moved first, and names held in memory follow only on success, so a failure leaves the window
// matching the disk.
bool TThumbsbrowser_InfoForm::RenameCurrent(QString* error)
{
    const int idx = CurrentIndex();
    TThumbsbrowser_MetaData_FileRcd& rcd = *fFiles.Rcd(idx);
    const QString oldName = rcd.FileName();
    const QString folder = Platform::ExtractFilePath(oldName);
    const QString base = TypedBaseName(Edit_FileName->text());
    // Typing "Beach.png" for IMG_1.jpg gives "Beach.jpg" when .png is a known picture ending: the
    // typed ending is dropped and the file's own put back.
    const QString newLeaf = base + Platform::ExtractFileExt(oldName);
    QString newName;
    // The order matters: the base is checked alone, then with its extension, and only then joined
    // to the folder, which fills newName. An empty base would otherwise slip through as a bare
    // extension.
    if (!IsAcceptableBaseName(base) || !Platform::IsValidNameComponent(newLeaf) || folder.isEmpty()
        || !Platform::JoinInsideFolder(folder, newLeaf, &newName)) {
        *error = QStringLiteral("\"%1\" is not a valid file name.").arg(Edit_FileName->text());
        return false;
    }
    // An unchanged name counts as success, with no move and no callback.
    if (newName == oldName)
        return true;
    const Platform::ShellResult moved = Platform::MoveFileNoReplace(oldName, newName);
    if (!moved.IsOk()) {
        *error = QStringLiteral("\"%1\" cannot be renamed to \"%2\": %3")
                     .arg(QDir::toNativeSeparators(oldName), newLeaf, moved.Message());
        return false;
    }
    // Called once the file has its new name on disk but before the record changes, so the handler
    // gets both names.
    if (OnAcceptFilenameChange)
        OnAcceptFilenameChange(oldName, newName);
    fFileName = newName;
    rcd.RenameFile(newName);
    // The selection tab shifts the items by one: item 1 of three is on tab 2, while a single file
    // is on tab 0.
    const int tab = fFiles.Count() >= 2 ? idx + 1 : idx;
    PageControl_MultiPics->setTabText(tab, DisplayName(idx));
    return true;
}

// ---- Window -------------------------------------------------------------------------------------

void TThumbsbrowser_InfoForm::closeEvent(QCloseEvent* event)
{
    // Edits not saved yet, typing included, are asked about before they go with the window.
    if (!ExifIptcPanel1->ResolvePendingEdits()) {
        // Ignoring the event keeps the window open with its edits.
        event->ignore();
        return;
    }
    // Size and split are recorded before OnClose is called, so that its handler can pick them up
    // and a later window can receive them through ApplyFormStatus.
    fFormStatus.W = width();
    fFormStatus.H = height();
    fFormStatus.SplitInfoWidth = Panel_info->width();
    fFormStatus.Defined = true;
    StopMovie();
    fClosed = true;
    ++fPreviewTicket;
    // The object still exists during this call and is deleted after the event is accepted, so the
    // handler may read from it but must not keep the pointer.
    if (OnClose)
        OnClose(this);
    event->accept();
}
