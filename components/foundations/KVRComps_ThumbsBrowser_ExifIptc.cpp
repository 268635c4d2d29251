// The metadata panel: five tabs of tag tables over one file or a set of files, with the edits
// collected for the host's save.

#include "KVRComps_ThumbsBrowser_ExifIptc.h"

#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Prompts.h"

#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr int ColDesc = 0;
constexpr int ColValue = 1;
constexpr int ColPosition = 2;
constexpr int ColTagRow = 3;

// The kinds in the order their tabs stand.
constexpr std::array<TThumbsbrowser_MetaData_Type, 5> TabOrder
    = { mdft_Common, mdft_Exif, mdft_Iptc, mdft_Dicom, mdft_Xmp };

// Sets a flag for as long as the scope lasts.
class FlagScope
{
public:
    explicit FlagScope(bool& flag)
        : fFlag(flag)
        , fOld(flag)
    {
        fFlag = true;
    }
    ~FlagScope() { fFlag = fOld; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& fFlag;
    bool fOld;
};

class CountScope
{
public:
    explicit CountScope(int& count)
        : fCount(count)
    {
        ++fCount;
    }
    ~CountScope() { --fCount; }
    CountScope(const CountScope&) = delete;
    CountScope& operator=(const CountScope&) = delete;

private:
    int& fCount;
};

const TTBGeneralTags* TagList(const TThumbsbrowser_MetaTags& tags,
                              TThumbsbrowser_MetaData_Type kind)
{
    switch (kind) {
    case mdft_Common:
        return tags.CommonTags();
    case mdft_Exif:
        return tags.ExifTags();
    case mdft_Iptc:
        return tags.IptcTags();
    case mdft_Xmp:
        return tags.XmpTags();
    case mdft_Dicom:
        break;
    }
    return nullptr;
}

// A record that stands for something other than a local file: never read or written as one.
bool IsNonLocal(const TThumbsbrowser_MetaData_FileRcd& rcd)
{
    const QString name = rcd.FileName();
    return rcd.IsUrl() || rcd.IsWia() || rcd.IsWpd() || TB_IsUrl(name) || TB_IsWIAPath(name)
        || TB_IsWPDPath(name);
}

// The tables' cell editors, as the standard delegate makes them, reported to the panel when
// they open and when they go.
class CellEditorDelegate : public QStyledItemDelegate
{
public:
    using OpenedEvent = std::function<void(QWidget* editor, const QModelIndex& index)>;
    using ClosedEvent = std::function<void(QWidget* editor)>;

    CellEditorDelegate(QObject* parent, OpenedEvent opened, ClosedEvent closed)
        : QStyledItemDelegate(parent)
        , fOpened(std::move(opened))
        , fClosed(std::move(closed))
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor && fOpened)
            fOpened(editor, index);
        return editor;
    }

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override
    {
        if (fClosed)
            fClosed(editor);
        QStyledItemDelegate::destroyEditor(editor, index);
    }

private:
    OpenedEvent fOpened;
    ClosedEvent fClosed;
};

} // namespace

TThumbsBrowser_ExifIptcPanel::TThumbsBrowser_ExifIptcPanel(QWidget* owner)
    : QWidget(owner)
    , fAllPicsRcd(std::make_unique<TThumbsbrowser_MetaData_FileRcd>(QString()))
    , fDicomIncludeOptions { DIn_Deprecated, DIn_Proprietary, DIn_Children, DIn_Unknown }
{
    fLanguage = KVRCompsGlobal()->Language();
    fLanguageSubscription = TKVRCompsSubscription(
        TKVRCompsNotificationEvent(this, &TThumbsBrowser_ExifIptcPanel::TakeGlobalLanguage));
    fOwnTags = std::make_unique<TThumbsbrowser_MetaTags>(true);
    fTags = fOwnTags.get();
    fTags->SetLanguage(fLanguage);
    NewEditList();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pgCtrl = new QTabWidget(this);
    pgCtrl->setObjectName(QStringLiteral("pgCtrl"));
    pgCtrl->setTabPosition(fTabPosition);
    layout->addWidget(pgCtrl);
    for (TThumbsbrowser_MetaData_Type kind : TabOrder)
        BuildTab(kind);
    Loaded();
}

TThumbsBrowser_ExifIptcPanel::~TThumbsBrowser_ExifIptcPanel()
{
    fLanguageSubscription.Reset();
    // The tables outlive this destructor's body by a little (Qt frees children afterwards):
    // nothing they report may reach the panel then.
    for (TabParts& parts : fTabs) {
        if (parts.grid)
            parts.grid->disconnect(this);
        if (parts.combo)
            parts.combo->disconnect(this);
    }
    pgCtrl->disconnect(this);
}

void TThumbsBrowser_ExifIptcPanel::BuildTab(TThumbsbrowser_MetaData_Type kind)
{
    TabParts& parts = fTabs[size_t(kind)];
    parts.sheet = new QWidget(this);
    auto* layout = new QVBoxLayout(parts.sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    parts.options = new QWidget(parts.sheet);
    parts.options->setFixedHeight(30);
    parts.combo = new QComboBox(parts.options);
    parts.combo->setGeometry(4, 2, 140, 25);
    layout->addWidget(parts.options);

    parts.grid = new QTableWidget(0, 4, parts.sheet);
    parts.grid->horizontalHeader()->hide();
    parts.grid->verticalHeader()->hide();
    parts.grid->setColumnHidden(ColPosition, true);
    parts.grid->setColumnHidden(ColTagRow, true);
    parts.grid->setSelectionMode(QAbstractItemView::SingleSelection);
    parts.grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                | QAbstractItemView::AnyKeyPressed);
    layout->addWidget(parts.grid, 1);
    parts.grid->setItemDelegate(new CellEditorDelegate(
        parts.grid,
        [this, kind](QWidget* editor, const QModelIndex& index) {
            EditorOpened(editor, kind, index);
        },
        [this](QWidget* editor) { EditorClosed(editor); }));

    connect(parts.grid, &QTableWidget::cellChanged, this,
            [this, kind](int row, int column) { CellChanged(kind, row, column); });
    connect(parts.combo, &QComboBox::activated, this,
            [this, kind](int item) { DisplayModeChosen(kind, item); });
}

void TThumbsBrowser_ExifIptcPanel::Loaded()
{
    connect(pgCtrl, &QTabWidget::currentChanged, this, [this](int) {
        if (fFilling == 0)
            FillActiveTable();
    });
    fLoading = false;
    SetLanguage(fLanguage);
    RebuildTabs();
}

// ---- Records ------------------------------------------------------------------------------------

void TThumbsBrowser_ExifIptcPanel::NewEditList()
{
    fedFields = std::make_unique<TThumbsbrowser_MetaData_FieldsList>(fTags, &ftmpParams);
}

void TThumbsBrowser_ExifIptcPanel::AssignData(TThumbsbrowser_MetaTags* theTags,
                                              TThumbsbrowser_MetaData_FileRcds* theFiles)
{
    if (fAsking)
        return;
    {
        CountScope noRefresh(fFilling);
        AssignTags(theTags);
        AssignFiles(theFiles);
    }
    UpdateInfo();
}

void TThumbsBrowser_ExifIptcPanel::AssignTags(TThumbsbrowser_MetaTags* theTags)
{
    if (fAsking)
        return;
    if (theTags) {
        fOwnTags.reset();
        fTags = theTags;
        fTags->SetLanguage(fLanguage);
    } else if (!fOwnTags) {
        fOwnTags = std::make_unique<TThumbsbrowser_MetaTags>(true);
        fTags = fOwnTags.get();
        fTags->SetLanguage(fLanguage);
    }
    NewEditList();
    if (fFilling == 0)
        UpdateInfo();
}

void TThumbsBrowser_ExifIptcPanel::AssignFiles(TThumbsbrowser_MetaData_FileRcds* theFiles)
{
    if (fAsking)
        return;
    fFiles = theFiles;
    fAllPicsRcd->UnForceMetaInfo(true, true, true, true);
    fCurrentIdx = fFiles && fFiles->Count() > 0 ? fFiles->Count() - 1 : -1;
    if (fFilling == 0)
        UpdateInfo();
}

bool TThumbsBrowser_ExifIptcPanel::SetCurrentFile(int idx)
{
    // While the question is up, whatever runs meanwhile must not change what it is about.
    if (fAsking)
        return false;
    if (idx != -1 && (!fFiles || idx < 0 || idx >= fFiles->Count()))
        return false;
    if (!ResolvePendingEdits())
        return false;
    if (idx != -1 && (!fFiles || idx >= fFiles->Count()))
        return false;
    fCurrentIdx = idx;
    UpdateInfo();
    return true;
}

bool TThumbsBrowser_ExifIptcPanel::ResolvePendingEdits()
{
    if (fAsking)
        return false;
    CommitOpenEditor();
    if (!HasPendingEdits())
        return true;
    Platform::PromptButton answer = Platform::PromptButton::None;
    {
        FlagScope asking(fAsking);
        const int id = fCurrentIdx == -1 ? 2005 : 2004;
        answer = Platform::CurrentPrompts().Ask(QString(), TB_GetResStrLang(fLanguage, id),
                                                Platform::PromptIcon::Question,
                                                Platform::PromptButtonSet::YesNo);
    }
    if (answer == Platform::PromptButton::Yes)
        (void)SaveModifiedInfo();
    return true;
}

bool TThumbsBrowser_ExifIptcPanel::HasPendingEdits() const
{
    return (fedFields && fedFields->Count() > 0) || EditorPending();
}

// ---- Cell editors -------------------------------------------------------------------------------

bool TThumbsBrowser_ExifIptcPanel::EditorPending() const
{
    const auto* line = qobject_cast<const QLineEdit*>(fOpenEditor.data());
    return line && fOpenEditorIndex.isValid()
        && line->text() != fOpenEditorIndex.data(Qt::EditRole).toString();
}

void TThumbsBrowser_ExifIptcPanel::CommitOpenEditor()
{
    const QPointer<QWidget> editor = fOpenEditor;
    const QPointer<QAbstractItemDelegate> delegate = fOpenEditorDelegate;
    if (!editor || !delegate)
        return;
    // As Enter in the editor: its text goes into the cell (a typed value, checked like any
    // other), then the editor closes.
    emit delegate->commitData(editor);
    if (editor && delegate && fOpenEditor == editor)
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TThumbsBrowser_ExifIptcPanel::EditorOpened(QWidget* editor, TThumbsbrowser_MetaData_Type kind,
                                                const QModelIndex& index)
{
    fOpenEditor = editor;
    fOpenEditorDelegate = fTabs[size_t(kind)].grid->itemDelegate();
    fOpenEditorIndex = index;
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        connect(line, &QLineEdit::textEdited, this, [this] {
            if (OnEditing)
                OnEditing(this);
        });
}

void TThumbsBrowser_ExifIptcPanel::EditorClosed(QWidget* editor)
{
    if (editor != fOpenEditor)
        return;
    fOpenEditor = nullptr;
    fOpenEditorDelegate = nullptr;
    fOpenEditorIndex = QPersistentModelIndex();
    if (OnEditing)
        OnEditing(this);
    // A value refused while its editor was open is told now that the editor is gone.
    if (!fRefusedValueMessage.isEmpty()) {
        const QString message = std::exchange(fRefusedValueMessage, QString());
        Platform::CurrentPrompts().Message(QString(), message, Platform::PromptIcon::Warning);
    }
}

TThumbsbrowser_MetaData_FileRcd* TThumbsBrowser_ExifIptcPanel::ShownRcd() const
{
    if (!fFiles || fFiles->Count() == 0)
        return nullptr;
    if (fCurrentIdx == -1)
        return fAllPicsRcd.get();
    if (fCurrentIdx < 0 || fCurrentIdx >= fFiles->Count())
        return nullptr;
    return fFiles->Rcd(fCurrentIdx);
}

void TThumbsBrowser_ExifIptcPanel::UpdateInfo()
{
    LoadCurrentData();
    RebuildTabs();
    FillActiveTable();
}

void TThumbsBrowser_ExifIptcPanel::LoadCurrentData()
{
    if (!ShownRcd())
        return;
    fedFields->Clear();
    if (fCurrentIdx >= 0) {
        TThumbsbrowser_MetaData_FileRcd& rcd = *fFiles->Rcd(fCurrentIdx);
        ftmpParams.Clear();
        // A camera or device item and an address are no local files: their parameters come
        // from the record alone.
        if (!IsNonLocal(rcd))
            (void)Platform::ReadMetadataFromFile(rcd.FileName(), ftmpParams);
        if (!rcd.MetaInitialized())
            rcd.InitMeta(ftmpParams.HasExif(), ftmpParams.HasIptc(), ftmpParams.HasDicom(),
                         ftmpParams.HasXmp());
        return;
    }
    ftmpParams.Clear();
    TThumbsbrowser_MetaData_FileRcd& all = *fAllPicsRcd;
    bool exif = true, iptc = true, dicom = true, xmp = true;
    for (int i = 0; i < fFiles->Count(); ++i) {
        const TThumbsbrowser_MetaData_FileRcd& rcd = *fFiles->Rcd(i);
        if (!rcd.MetaInitialized()) {
            exif = iptc = dicom = xmp = true;
            break;
        }
        exif = exif && rcd.HasExif();
        iptc = iptc && rcd.HasIptc();
        dicom = dicom && rcd.HasDicom();
        xmp = xmp && rcd.HasXmp();
    }
    all.SetHasExif(exif);
    all.SetHasIptc(iptc);
    all.SetHasDicom(dicom);
    all.SetHasXmp(xmp);
}

bool TThumbsBrowser_ExifIptcPanel::ForceExif()
{
    if (TThumbsbrowser_MetaData_FileRcd* rcd = ShownRcd()) {
        rcd->ForceMetaInfo(true, false, false, false);
        if (fCurrentIdx == -1)
            for (int i = 0; i < fFiles->Count(); ++i)
                fFiles->Rcd(i)->ForceMetaInfo(true, false, false, false);
    }
    UpdateInfo();
    return true;
}

bool TThumbsBrowser_ExifIptcPanel::ForceIptc()
{
    if (TThumbsbrowser_MetaData_FileRcd* rcd = ShownRcd()) {
        rcd->ForceMetaInfo(false, true, false, false);
        if (fCurrentIdx == -1)
            for (int i = 0; i < fFiles->Count(); ++i)
                fFiles->Rcd(i)->ForceMetaInfo(false, true, false, false);
    }
    UpdateInfo();
    return true;
}

// ---- Saving -------------------------------------------------------------------------------------

std::vector<TThumbsBrowser_MetaSaveResult> TThumbsBrowser_ExifIptcPanel::SaveModifiedInfo()
{
    // What is being typed is saved with the rest.
    CommitOpenEditor();
    std::vector<TThumbsBrowser_MetaSaveResult> results;
    if (!fFiles || fFiles->Count() == 0 || !ShownRcd()) {
        fedFields->Clear();
        return results;
    }
    std::vector<TThumbsbrowser_MetaData_FileRcd*> targets;
    if (fCurrentIdx == -1) {
        for (int i = 0; i < fFiles->Count(); ++i)
            targets.push_back(fFiles->Rcd(i));
    } else {
        targets.push_back(fFiles->Rcd(fCurrentIdx));
    }

    const TThumbsbrowser_MetaData_FieldsList& list = *fedFields;
    const TThumbsbrowser_MetaTags* tags = fTags;
    // Every edit goes into each file's own metadata as the file holds it now.
    const auto applyFields = [&list, tags](Platform::FileMetadata& record) {
        for (int i = 0; i < list.Count(); ++i) {
            const TThumbsbrowser_MetaData_Field* field = list.Field(i);
            (void)TB_MetaSetTagValue(record, field->FieldType(), field->idx(), *tags,
                                     field->Value());
        }
    };

    QStringList failed;
    for (TThumbsbrowser_MetaData_FileRcd* rcd : targets) {
        TThumbsBrowser_MetaSaveResult result;
        result.FileName = rcd->FileName();
        const bool writeExif = rcd->HasExif() && list.ExifModified();
        const bool writeIptc = rcd->HasIptc() && list.IPTCModified();
        if (IsNonLocal(*rcd)) {
            result.Status = mss_Skipped;
        } else if (list.Count() == 0 || (!writeExif && !writeIptc)) {
            result.Status = mss_Unchanged;
        } else if (TB_SaveMetaFields(rcd->FileName(), rcd->HasExif(), rcd->HasIptc(),
                                     list.ExifModified(), list.IPTCModified(), applyFields,
                                     &result.Error)) {
            result.Status = mss_Written;
        } else {
            result.Status = mss_Failed;
            failed << QDir::toNativeSeparators(rcd->FileName());
        }
        results.push_back(result);
        if (result.Status == mss_Written && OnFileInfoSaved)
            OnFileInfoSaved(this, rcd);
    }
    // What could not be written stays typed in, so that a second save can try again.
    if (failed.isEmpty())
        fedFields->Clear();
    if (!failed.isEmpty())
        Platform::CurrentPrompts().Message(QString(),
                                           TB_GetResStrLang(fLanguage, 4005) + QStringLiteral(":\n")
                                               + failed.join(QLatin1Char('\n')),
                                           Platform::PromptIcon::Warning);
    return results;
}

// ---- Tabs ---------------------------------------------------------------------------------------

bool TThumbsBrowser_ExifIptcPanel::KindShown(TThumbsbrowser_MetaData_Type kind) const
{
    const TThumbsbrowser_MetaData_FileRcd* rcd = ShownRcd();
    if (!rcd)
        return false;
    switch (kind) {
    case mdft_Exif:
        return fShowExif && rcd->HasExif();
    case mdft_Iptc:
        return fShowIPTC && rcd->HasIptc();
    case mdft_Dicom:
        return fShowDICOM && rcd->HasDicom();
    case mdft_Xmp:
        return fShowXmp && rcd->HasXmp();
    case mdft_Common:
        return KindShown(mdft_Exif) || KindShown(mdft_Iptc);
    }
    return false;
}

void TThumbsBrowser_ExifIptcPanel::RebuildTabs()
{
    if (fLoading)
        return;
    CountScope quiet(fFilling);
    const int wasActive = ActiveKind();
    pgCtrl->clear();
    for (TThumbsbrowser_MetaData_Type kind : TabOrder) {
        const TabParts& parts = fTabs[size_t(kind)];
        if (!KindShown(kind)) {
            parts.sheet->hide();
            continue;
        }
        const QString caption = kind == mdft_Common ? TB_GetResStrLang(fLanguage, 2006)
            : kind == mdft_Exif                     ? QStringLiteral("Exif")
            : kind == mdft_Iptc                     ? QStringLiteral("Iptc")
            : kind == mdft_Dicom                    ? QStringLiteral("Dicom")
                                                    : QStringLiteral("Xmp");
        pgCtrl->addTab(parts.sheet, caption);
    }
    if (pgCtrl->count() > 0) {
        const int keep = wasActive >= 0 ? pgCtrl->indexOf(fTabs[size_t(wasActive)].sheet) : -1;
        pgCtrl->setCurrentIndex(keep >= 0 ? keep : 0);
    }
}

int TThumbsBrowser_ExifIptcPanel::ActiveKind() const
{
    const QWidget* active = pgCtrl->currentWidget();
    if (!active)
        return -1;
    for (size_t k = 0; k < fTabs.size(); ++k)
        if (fTabs[k].sheet == active)
            return int(k);
    return -1;
}

bool TThumbsBrowser_ExifIptcPanel::HasInfo() const
{
    return pgCtrl->count() > 0;
}
bool TThumbsBrowser_ExifIptcPanel::HasCommon() const
{
    return pgCtrl->indexOf(fTabs[mdft_Common].sheet) >= 0;
}
bool TThumbsBrowser_ExifIptcPanel::HasExif() const
{
    return pgCtrl->indexOf(fTabs[mdft_Exif].sheet) >= 0;
}
bool TThumbsBrowser_ExifIptcPanel::HasIptc() const
{
    return pgCtrl->indexOf(fTabs[mdft_Iptc].sheet) >= 0;
}
bool TThumbsBrowser_ExifIptcPanel::HasDicom() const
{
    return pgCtrl->indexOf(fTabs[mdft_Dicom].sheet) >= 0;
}
bool TThumbsBrowser_ExifIptcPanel::HasXmp() const
{
    return pgCtrl->indexOf(fTabs[mdft_Xmp].sheet) >= 0;
}

QTableWidget* TThumbsBrowser_ExifIptcPanel::Grid(TThumbsbrowser_MetaData_Type kind) const
{
    return fTabs.at(size_t(kind)).grid;
}
QComboBox* TThumbsBrowser_ExifIptcPanel::DisplayCombo(TThumbsbrowser_MetaData_Type kind) const
{
    return fTabs.at(size_t(kind)).combo;
}
QWidget* TThumbsBrowser_ExifIptcPanel::Tab(TThumbsbrowser_MetaData_Type kind) const
{
    return fTabs.at(size_t(kind)).sheet;
}

// ---- Tables -------------------------------------------------------------------------------------

TThumbsbrowser_MetaData_DisplayMode
TThumbsBrowser_ExifIptcPanel::DisplayModeOf(const TThumbsbrowser_MetaData_FileRcd& rcd,
                                            TThumbsbrowser_MetaData_Type kind) const
{
    switch (kind) {
    case mdft_Common:
        return rcd.DisplayMode_Common();
    case mdft_Exif:
        return rcd.DisplayMode_Exif();
    case mdft_Iptc:
        return rcd.DisplayMode_Iptc();
    case mdft_Dicom:
        return rcd.DisplayMode_Dicom();
    case mdft_Xmp:
        return rcd.DisplayMode_Xmp();
    }
    return mdm_All;
}

void TThumbsBrowser_ExifIptcPanel::SetDisplayModeOf(TThumbsbrowser_MetaData_FileRcd& rcd,
                                                    TThumbsbrowser_MetaData_Type kind,
                                                    TThumbsbrowser_MetaData_DisplayMode mode)
{
    switch (kind) {
    case mdft_Common:
        rcd.SetDisplayMode_Common(mode);
        break;
    case mdft_Exif:
        rcd.SetDisplayMode_Exif(mode);
        break;
    case mdft_Iptc:
        rcd.SetDisplayMode_Iptc(mode);
        break;
    case mdft_Dicom:
        rcd.SetDisplayMode_Dicom(mode);
        break;
    case mdft_Xmp:
        rcd.SetDisplayMode_Xmp(mode);
        break;
    }
}

bool TThumbsBrowser_ExifIptcPanel::KindEditable(const TThumbsbrowser_MetaData_FileRcd& rcd,
                                                TThumbsbrowser_MetaData_Type kind) const
{
    switch (kind) {
    case mdft_Common:
        return rcd.CommonEditable();
    case mdft_Exif:
        return rcd.ExifEditable();
    case mdft_Iptc:
        return rcd.IptcEditable();
    case mdft_Dicom:
        return rcd.DicomEditable();
    case mdft_Xmp:
        return rcd.XmpEditable();
    }
    return false;
}

bool TThumbsBrowser_ExifIptcPanel::EditAllowed(TThumbsbrowser_MetaData_Type kind) const
{
    const TThumbsbrowser_MetaData_FileRcd* shown = ShownRcd();
    if (!shown)
        return false;
    // The table as a whole.
    if (shown->MetaInitialized() && !KindEditable(*shown, kind))
        return false;
    if (fCurrentIdx >= 0)
        return KindEditable(*shown, kind);
    for (int i = 0; i < fFiles->Count(); ++i) {
        const TThumbsbrowser_MetaData_FileRcd& rcd = *fFiles->Rcd(i);
        if (rcd.MetaInitialized() && !KindEditable(rcd, kind))
            return false;
    }
    return true;
}

void TThumbsBrowser_ExifIptcPanel::FillActiveTable()
{
    const int kind = ActiveKind();
    if (kind >= 0)
        FillTable(TThumbsbrowser_MetaData_Type(kind));
}

void TThumbsBrowser_ExifIptcPanel::FillTable(TThumbsbrowser_MetaData_Type kind)
{
    TThumbsbrowser_MetaData_FileRcd* rcd = ShownRcd();
    TabParts& parts = fTabs[size_t(kind)];
    if (!rcd)
        return;
    CountScope quiet(fFilling);
    const QSignalBlocker blockGrid(parts.grid);
    QTableWidget* grid = parts.grid;
    grid->setRowCount(0);

    const TThumbsbrowser_MetaData_DisplayMode mode = DisplayModeOf(*rcd, kind);
    if (!parts.comboFilled) {
        parts.combo->addItem(TB_GetResStrLang(fLanguage, 2001));
        parts.combo->addItem(TB_GetResStrLang(fLanguage, 2002));
        parts.comboFilled = true;
    }
    {
        const QSignalBlocker blockCombo(parts.combo);
        parts.combo->setCurrentIndex(mode == mdm_NonEmpty ? 0 : 1);
    }
    parts.options->setVisible(kind == mdft_Exif || kind == mdft_Iptc || kind == mdft_Xmp);

    const int width = std::max(grid->viewport()->width(), grid->width());
    grid->setColumnWidth(ColDesc, width * 40 / 100);
    grid->setColumnWidth(ColValue, width * 60 / 100);
    if (kind == mdft_Dicom)
        AddDicomRows(ftmpParams.DicomTags(), 0);
    else
        AddTagRows(kind, mode);

    const QFontMetrics metrics(grid->font());
    for (int col : { ColDesc, ColValue }) {
        int widest = 0;
        for (int row = 0; row < grid->rowCount(); ++row)
            if (const QTableWidgetItem* item = grid->item(row, col))
                widest = std::max(widest, metrics.horizontalAdvance(item->text()));
        if (widest + 6 > grid->columnWidth(col))
            grid->setColumnWidth(col, widest + 6);
    }
}

void TThumbsBrowser_ExifIptcPanel::AddRow(QTableWidget* grid, const QString& desc,
                                          const QString& value, int position, bool tagRow,
                                          bool editable)
{
    const int row = grid->rowCount();
    grid->insertRow(row);
    auto* d = new QTableWidgetItem(desc);
    d->setFlags(Qt::ItemIsEnabled);
    grid->setItem(row, ColDesc, d);
    auto* v = new QTableWidgetItem(value);
    v->setFlags(editable ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable)
                         : (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    grid->setItem(row, ColValue, v);
    grid->setItem(row, ColPosition, new QTableWidgetItem(QString::number(position)));
    grid->setItem(row, ColTagRow,
                  new QTableWidgetItem(tagRow ? QStringLiteral("1") : QStringLiteral("0")));
}

void TThumbsBrowser_ExifIptcPanel::AddTagRows(TThumbsbrowser_MetaData_Type kind,
                                              TThumbsbrowser_MetaData_DisplayMode mode)
{
    const TTBGeneralTags* list = TagList(*fTags, kind);
    if (!list)
        return;
    QTableWidget* grid = fTabs[size_t(kind)].grid;
    const bool editable = EditAllowed(kind);
    for (int i = 0; i < list->Count(); ++i) {
        const QString value = TB_MetaGetTagValue(ftmpParams, kind, i, *fTags);
        if (OnMetadataVisibility) {
            const TThumbsbrowser_MetaData_Field scratch(i, kind, value);
            bool visible = true;
            OnMetadataVisibility(scratch, visible);
            if (!visible)
                continue;
        }
        if (value.isEmpty() && mode == mdm_NonEmpty)
            continue;
        AddRow(grid, list->Items(i)->Desc(), value, i, true, editable);
    }
}

void TThumbsBrowser_ExifIptcPanel::AddDicomRows(const std::vector<Platform::DicomTag>& tags,
                                                int depth)
{
    QTableWidget* grid = fTabs[mdft_Dicom].grid;
    for (size_t i = 0; i < tags.size(); ++i) {
        const Platform::DicomTag& tag = tags[i];
        if (tag.deprecated && !fDicomIncludeOptions.Contains(DIn_Deprecated))
            continue;
        if (tag.proprietary && !fDicomIncludeOptions.Contains(DIn_Proprietary))
            continue;
        QString desc = tag.description.trimmed();
        if (desc.isEmpty()) {
            if (!fDicomIncludeOptions.Contains(DIn_Unknown))
                continue;
            desc = QStringLiteral("Unknown");
        }
        const QString value = tag.value.trimmed();
        if (value.isEmpty())
            continue;
        if (depth > 0)
            desc = QString(depth * 2, QLatin1Char(' ')) + QStringLiteral("> ") + desc;
        AddRow(grid, desc, value, depth == 0 ? int(i) : -1, false, false);
        if (fDicomIncludeOptions.Contains(DIn_Children))
            AddDicomRows(tag.children, depth + 1);
    }
}

void TThumbsBrowser_ExifIptcPanel::DisplayModeChosen(TThumbsbrowser_MetaData_Type kind, int item)
{
    TThumbsbrowser_MetaData_FileRcd* rcd = ShownRcd();
    if (!rcd || fAsking || ActiveKind() != int(kind))
        return;
    SetDisplayModeOf(*rcd, kind, item == 0 ? mdm_NonEmpty : mdm_All);
    FillTable(kind);
}

void TThumbsBrowser_ExifIptcPanel::CellChanged(TThumbsbrowser_MetaData_Type kind, int row,
                                               int column)
{
    if (fFilling > 0 || column != ColValue)
        return;
    QTableWidget* grid = fTabs[size_t(kind)].grid;
    const QTableWidgetItem* valueItem = grid->item(row, ColValue);
    const QTableWidgetItem* posItem = grid->item(row, ColPosition);
    const QTableWidgetItem* tagItem = grid->item(row, ColTagRow);
    if (!valueItem || !posItem || !tagItem || tagItem->text() != QLatin1String("1"))
        return;
    const int position = posItem->text().toInt();
    const auto restore = [&] {
        CountScope quiet(fFilling);
        grid->item(row, ColValue)->setText(TB_MetaGetTagValue(ftmpParams, kind, position, *fTags));
    };
    if (fAsking || !EditAllowed(kind)) {
        restore();
        return;
    }
    const QString text = valueItem->text();
    // A value the field cannot take (text where a number belongs, a number out of its range)
    // becomes no edit: the cell shows what it showed before, and the user is told.
    Platform::FileMetadata probe = ftmpParams;
    if (!TB_MetaSetTagValue(probe, kind, position, *fTags, text)) {
        const QTableWidgetItem* descItem = grid->item(row, ColDesc);
        restore();
        const QString message = QStringLiteral("\"%1\" is not a valid value for %2.")
                                    .arg(text, descItem ? descItem->text() : QString());
        if (fOpenEditor)
            fRefusedValueMessage = message; // told when the editor has gone
        else
            Platform::CurrentPrompts().Message(QString(), message, Platform::PromptIcon::Warning);
        return;
    }
    const int index = fedFields->AddField(TThumbsbrowser_MetaData_Field(position, kind, text));
    if (index < 0)
        return;
    if (OnModified)
        OnModified(this, fedFields->Field(index));
}

// ---- Settings -----------------------------------------------------------------------------------

void TThumbsBrowser_ExifIptcPanel::SetLanguage(TKVRCompsLanguage v)
{
    fLanguage = v;
    if (fLoading)
        return;
    fTags->SetLanguage(v);
    for (TabParts& parts : fTabs) {
        if (!parts.comboFilled)
            continue;
        parts.combo->setItemText(0, TB_GetResStrLang(fLanguage, 2001));
        parts.combo->setItemText(1, TB_GetResStrLang(fLanguage, 2002));
    }
    RebuildTabs();
    FillActiveTable();
}

void TThumbsBrowser_ExifIptcPanel::TakeGlobalLanguage(TKVRComps* sender, TKVRCompsNotificationType)
{
    if (sender)
        SetLanguage(sender->Language());
}

void TThumbsBrowser_ExifIptcPanel::SetTabPosition(QTabWidget::TabPosition v)
{
    fTabPosition = v;
    pgCtrl->setTabPosition(v);
}

void TThumbsBrowser_ExifIptcPanel::SetDicomIncludeOptions(TTBDicomTagsIncludeOptions v)
{
    if (v == fDicomIncludeOptions)
        return;
    fDicomIncludeOptions = v;
    if (!fLoading)
        UpdateInfo();
}

void TThumbsBrowser_ExifIptcPanel::SetShowExif(bool v)
{
    fShowExif = v;
    if (!fLoading) {
        RebuildTabs();
        FillActiveTable();
    }
}

void TThumbsBrowser_ExifIptcPanel::SetShowIPTC(bool v)
{
    fShowIPTC = v;
    if (!fLoading) {
        RebuildTabs();
        FillActiveTable();
    }
}

void TThumbsBrowser_ExifIptcPanel::SetShowDICOM(bool v)
{
    fShowDICOM = v;
    if (!fLoading) {
        RebuildTabs();
        FillActiveTable();
    }
}

void TThumbsBrowser_ExifIptcPanel::SetShowXmp(bool v)
{
    fShowXmp = v;
    if (!fLoading) {
        RebuildTabs();
        FillActiveTable();
    }
}
