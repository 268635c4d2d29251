#pragma once

// TThumbsBrowser_ExifIptcPanel: the metadata of one file, or of a set of files at once, on five
// tabs of two-column tables (Common, Exif, Iptc, Dicom, Xmp). Each row shows a tag's description
// and its value. The EXIF and IPTC values of local JPEG and TIFF files can be typed into the
// tables; the edits are collected and written into the file, or into every file of the set, when
// the host saves (SaveModifiedInfo).
//
// Each table keeps four columns: the description, the value, the tag's position in its list
// (for DICOM the tag's index, -1 for nested tags) and 1 for a tag row that may be edited (0 for
// a DICOM row). The last two are hidden.
//
// Main thread only. The question about pending edits goes through the prompts interface; while
// it is up the panel refuses to change its current file or take edits, so that nothing that
// runs meanwhile (a finished load, a timer) can re-enter it.

#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include "Metadata.h"

#include <QAbstractItemDelegate>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QTabWidget>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;

class QTableWidget;

// What a save did with one file.
enum TThumbsBrowser_MetaSaveStatus : int {
    mss_Written, // the edits are in the file
    mss_Unchanged, // no edited block concerns this file (nothing to write)
    mss_Skipped, // not a local file (a camera or device item, a URL): never written
    mss_Failed, // the file could not take the edits; it is as it was
};
CV_ENUM_LAST(TThumbsBrowser_MetaSaveStatus, mss_Failed);

struct TThumbsBrowser_MetaSaveResult
{
    QString FileName;
    TThumbsBrowser_MetaSaveStatus Status = mss_Unchanged;
    QString Error; // why a failed file was not written
};

class TThumbsBrowser_ExifIptcPanel : public QWidget
{
    Q_OBJECT

public:
    explicit TThumbsBrowser_ExifIptcPanel(QWidget* owner = nullptr);
    ~TThumbsBrowser_ExifIptcPanel() override;

    // Tag model and records without refreshing in between, then UpdateInfo.
    void AssignData(TThumbsbrowser_MetaTags* theTags, TThumbsbrowser_MetaData_FileRcds* theFiles);
    // A given model is used (not owned) and takes the panel's language; none: the panel's own
    // standard model. The pending edits are dropped. Then UpdateInfo.
    void AssignTags(TThumbsbrowser_MetaTags* theTags);
    // The records (borrowed) with the last one current (-1 without records). Then UpdateInfo.
    void AssignFiles(TThumbsbrowser_MetaData_FileRcds* theFiles);
    TThumbsbrowser_MetaData_FileRcds* Files() const { return fFiles; }

    int CurrentIdx() const { return fCurrentIdx; }
    // Accepted for -1 or an existing record, and not while the pending-edit question is up.
    // Asks about pending edits first (Yes saves them). True when idx became current.
    bool SetCurrentFile(int idx);
    // Loads the current record's metadata, rebuilds the tabs and refills the active table.
    void UpdateInfo();
    // Writes the pending edits into the current file, or into every file when all files are
    // current, and empties the list. One result per file looked at; OnFileInfoSaved is raised
    // for each file that was written.
    std::vector<TThumbsBrowser_MetaSaveResult> SaveModifiedInfo();
    // Edits listed, or an open cell editor whose text differs from its cell.
    bool HasPendingEdits() const;
    // An open cell editor whose text differs from its cell: typing not committed yet.
    bool EditorPending() const;
    // Commits the text of an open cell editor into its cell, as Enter would, and closes it.
    void CommitOpenEditor();
    // Asks about pending edits, when there are any (an open editor is committed first; Yes saves
    // them, No keeps them until the next file is loaded). False when the question is up already:
    // the caller must not go on.
    bool ResolvePendingEdits();
    bool IsAsking() const { return fAsking; }
    // Force that block for the current record (or for every record when all files are
    // current), then UpdateInfo. Always true.
    bool ForceExif();
    bool ForceIptc();

    bool HasInfo() const;
    bool HasCommon() const;
    bool HasExif() const;
    bool HasIptc() const;
    bool HasDicom() const;
    bool HasXmp() const;

    TKVRCompsLanguage Language() const { return fLanguage; }
    void SetLanguage(TKVRCompsLanguage v);
    QTabWidget::TabPosition TabPosition() const { return fTabPosition; }
    void SetTabPosition(QTabWidget::TabPosition v);
    TTBDicomTagsIncludeOptions DicomIncludeOptions() const { return fDicomIncludeOptions; }
    void SetDicomIncludeOptions(TTBDicomTagsIncludeOptions v);
    bool ShowExif() const { return fShowExif; }
    void SetShowExif(bool v);
    bool ShowIPTC() const { return fShowIPTC; }
    void SetShowIPTC(bool v);
    bool ShowDICOM() const { return fShowDICOM; }
    void SetShowDICOM(bool v);
    bool ShowXmp() const { return fShowXmp; }
    void SetShowXmp(bool v);

    TThumbsbrowser_MetaData_Field_ModifiedEvent OnModified;
    TThumbsbrowser_MetaData_FileEvent OnFileInfoSaved;
    TThumbsBrowser_MetadataVisibilityEvent OnMetadataVisibility;
    // The text of an open cell editor changed, or the editor closed.
    std::function<void(QObject* sender)> OnEditing;

    // The record that stands for all files, the metadata of the current file and the edits.
    const TThumbsbrowser_MetaData_FileRcd& AllPicsRcd() const { return *fAllPicsRcd; }
    const Platform::FileMetadata& TmpParams() const { return ftmpParams; }
    const TThumbsbrowser_MetaData_FieldsList& EditedFields() const { return *fedFields; }

    // The controls, for the window that embeds the panel and for tests.
    QTabWidget* PageControl() const { return pgCtrl; }
    QTableWidget* Grid(TThumbsbrowser_MetaData_Type kind) const;
    QComboBox* DisplayCombo(TThumbsbrowser_MetaData_Type kind) const;
    QWidget* Tab(TThumbsbrowser_MetaData_Type kind) const;
    // The kind of the active tab; -1 when no tab is shown.
    int ActiveKind() const;

private:
    struct TabParts
    {
        QWidget* sheet = nullptr;
        QWidget* options = nullptr;
        QComboBox* combo = nullptr;
        QTableWidget* grid = nullptr;
        bool comboFilled = false;
    };

    void Loaded();
    void BuildTab(TThumbsbrowser_MetaData_Type kind);
    void LoadCurrentData();
    void RebuildTabs();
    void FillActiveTable();
    void FillTable(TThumbsbrowser_MetaData_Type kind);
    void AddTagRows(TThumbsbrowser_MetaData_Type kind, TThumbsbrowser_MetaData_DisplayMode mode);
    void AddDicomRows(const std::vector<Platform::DicomTag>& tags, int depth);
    void AddRow(QTableWidget* grid, const QString& desc, const QString& value, int position,
                bool tagRow, bool editable);
    void DisplayModeChosen(TThumbsbrowser_MetaData_Type kind, int item);
    void CellChanged(TThumbsbrowser_MetaData_Type kind, int row, int column);
    void EditorOpened(QWidget* editor, TThumbsbrowser_MetaData_Type kind, const QModelIndex& index);
    void EditorClosed(QWidget* editor);
    void TakeGlobalLanguage(TKVRComps* sender, TKVRCompsNotificationType type);
    // The record shown: the current one, or the all-files record.
    TThumbsbrowser_MetaData_FileRcd* ShownRcd() const;
    bool KindEditable(const TThumbsbrowser_MetaData_FileRcd& rcd,
                      TThumbsbrowser_MetaData_Type kind) const;
    bool EditAllowed(TThumbsbrowser_MetaData_Type kind) const;
    void NewEditList();
    TThumbsbrowser_MetaData_DisplayMode DisplayModeOf(const TThumbsbrowser_MetaData_FileRcd& rcd,
                                                      TThumbsbrowser_MetaData_Type kind) const;
    void SetDisplayModeOf(TThumbsbrowser_MetaData_FileRcd& rcd, TThumbsbrowser_MetaData_Type kind,
                          TThumbsbrowser_MetaData_DisplayMode mode);
    bool KindShown(TThumbsbrowser_MetaData_Type kind) const;

    TThumbsbrowser_MetaData_FileRcds* fFiles = nullptr;
    int fCurrentIdx = -1;
    std::unique_ptr<TThumbsbrowser_MetaData_FileRcd> fAllPicsRcd;
    Platform::FileMetadata ftmpParams;
    QTabWidget* pgCtrl = nullptr;
    std::array<TabParts, 5> fTabs {};
    std::unique_ptr<TThumbsbrowser_MetaData_FieldsList> fedFields;
    QTabWidget::TabPosition fTabPosition = QTabWidget::South;
    bool fShowExif = true, fShowIPTC = true, fShowDICOM = true, fShowXmp = true;
    TThumbsbrowser_MetaTags* fTags = nullptr;
    std::unique_ptr<TThumbsbrowser_MetaTags> fOwnTags;
    TTBDicomTagsIncludeOptions fDicomIncludeOptions;
    TKVRCompsLanguage fLanguage = kvrLng_EN;
    TKVRCompsSubscription fLanguageSubscription;
    bool fLoading = true; // until the construction ends
    int fFilling = 0; // tables being filled: their changes are no edits
    bool fAsking = false; // the pending-edit question is up
    // The cell editor open in one of the tables, with its table's delegate and its cell.
    QPointer<QWidget> fOpenEditor;
    QPointer<QAbstractItemDelegate> fOpenEditorDelegate;
    QPersistentModelIndex fOpenEditorIndex;
    QString fRefusedValueMessage; // a refused value, told when its editor has closed
};
