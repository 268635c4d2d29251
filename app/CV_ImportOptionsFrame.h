#pragma once

// The editor of the import parameters ("  Settings"): how destination folders and imported files
// are named, the separators, the capitalization, the type sub-folders and the use of EXIF dates,
// and the settings presets. One frame serves the whole process (gImportOptionsFrame); the main
// window shows it docked in a panel or inside a window of its own.
//
// Every control writes straight into the observer's import parameters; the frame keeps no copy
// of the settings. Texts typed here that become parts of names (subjects, author, separators) are
// cleaned by the engine's setters, so a "/" never adds a folder level. Main thread only.

#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolBar;
class QToolButton;
class QAction;
class QBoxLayout;
class TCV_Observer;

// ---- Pattern tables -----------------------------------------------------------------------------

inline constexpr int CvFolderDateStyleCount = 14;
inline constexpr int CvFileTimeStampCount = 9;

struct TCv_FolderDateStyle
{
    const char* text; // the combo's item
    const char* pattern; // the folder format's DateFormat ("?" for the separator)
};

struct TCv_FileTimeStampStyle
{
    const char* text;
    const char* datePattern; // the file format's DateFormat (may be empty)
    const char* timePattern; // its TimeFormat
};

extern const TCv_FolderDateStyle CvFolderDateStyles[CvFolderDateStyleCount];
extern const TCv_FileTimeStampStyle CvFileTimeStamps[CvFileTimeStampCount];

// The row whose pattern equals the stored one exactly (case-sensitive); -1 when none does.
int CvFolderDateStyleIndexOf(const QString& pattern);
// The row whose date and time patterns both equal the stored pair exactly; -1 when none does.
int CvFileTimeStampIndexOf(const QString& datePattern, const QString& timePattern);

// ---- Naming maps --------------------------------------------------------------------------------

// Item of the folder naming combo -> rename option, and back (-1: the option has no item).
TTB_Shell_FolderRenameOptions CvFolderNamingOption(int index);
int CvFolderNamingIndexOf(TTB_Shell_FolderRenameOptions option);
TTB_Shell_FileRenameOptions CvFileNamingOption(int index);
int CvFileNamingIndexOf(TTB_Shell_FileRenameOptions option);

// ---- Which rows show, and in which order
// ----------------------------------------------------------

struct TCv_ImportOptionsLayout
{
    // Folders: the separator with its label, "Cascade" and the date row.
    bool folderDateRows = false;
    bool folderDateFirst = false; // date, separator, subject (else subject, separator, date)
    bool maxIndent = false;
    QString folderSeparatorHint;
    // Files.
    bool fileDescription = false;
    bool fileSeparator = false;
    bool fileTimeStamp = false;
    bool fileTimeStampFirst = false; // time stamp, separator, description
    bool serialLabel = false;
    bool typeFolderCapitalizedEnabled = false;

    bool operator==(const TCv_ImportOptionsLayout&) const = default;
};

TCv_ImportOptionsLayout CvImportOptionsLayoutFor(TTB_Shell_FolderRenameOptions folderNaming,
                                                 TTB_Shell_FileRenameOptions fileNaming,
                                                 bool folderIndent, bool addTypeFolder);

// ---- The frame ----------------------------------------------------------------------------------

class TCv_ImportOptionsFrame : public QWidget
{
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TCv_ImportOptionsFrame* Sender)>;

    explicit TCv_ImportOptionsFrame(QWidget* parent = nullptr);
    ~TCv_ImportOptionsFrame() override;

    bool Opened() const { return fOpened; }

    TNotifyEvent OnDisposeRequest;
    TNotifyEvent OnDispose;
    TNotifyEvent OnClose;
    TNotifyEvent OnOpen;

    // Life cycle. The parent is a window of its own (TCV_Options_DLG_form), a dockable panel or a
    // plain panel.
    void OpenFrame(QWidget* theParent);
    void CloseFrame();
    void DisposeFrame();
    void TerminateFrame();
    // Takes the frame out of its container (hidden, without parent, no longer open), so that it
    // outlives it.
    void ReleaseFromParent();
    QWidget* Container() const { return fParent.data(); }

    void Env_Read(bool bReadLimits);
    void Env_Save();

    // Every control into the observer, then one main change; and the reverse (raising nothing).
    void ENV_TO_Observer(QObject* sender);
    void Observer_TO_ENV();
    // The subject and description edits from the observer (the main window's refresh).
    void RefreshSubjectEdits();

    void UpdateLayout(QObject* sender);
    QString GetFolderDatePattern(const QString& current) const;
    void SetFolderDateStyle(const QString& pattern);
    void GetFileTimeStampPatterns(QString& datePattern, QString& timePattern) const;
    void SetFileTimeStampStyle(const QString& datePattern, const QString& timePattern);
    void FillPresetList();
    int PresetIndexOf(const QString& name) const;

    // Handlers.
    void Button_Separators_SetDefaultClick();
    void TBItem_AddPresetClick();
    void TBItem_DeletePresetClick();
    void TBItem_LoadPresetClick();
    void TBItem_SavePresetClick();
    void ComboBox_PresetsClick();
    void SpeedButton2Click();

    // ---- Controls
    QWidget* Panel_Caption = nullptr;
    QLabel* Label_Caption = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolBar* ToolBar_Presets = nullptr;
    QAction* TBItem_AddPreset = nullptr;
    QAction* TBItem_DeletePreset = nullptr;
    QAction* TBItem_LoadPreset = nullptr;
    QAction* TBItem_SavePreset = nullptr;
    QComboBox* ComboBox_Presets = nullptr;
    QTabWidget* PageControl = nullptr;

    QComboBox* ComboBox_Folders_RenameFormat = nullptr;
    QWidget* Row_FolderSubject = nullptr;
    QLineEdit* Edit_FolderSubject = nullptr;
    QWidget* Row_FolderSeparator = nullptr;
    QLabel* Label_SepMain_Folders = nullptr;
    QLineEdit* Edit_SepMain_Folders = nullptr;
    QWidget* Row_FolderDate = nullptr;
    QComboBox* ComboBox_Folders_DateStyle = nullptr;
    QWidget* Row_FoldersTree = nullptr;
    QCheckBox* CheckBox_FoldersTree = nullptr;
    QSpinBox* IntEdit_MaxIndent = nullptr;

    QComboBox* ComboBox_Files_Renaming = nullptr;
    QWidget* Row_FileDescription = nullptr;
    QLineEdit* Edit_minorSubject = nullptr;
    QLineEdit* Edit_SepAuthor = nullptr;
    QLineEdit* Edit_Author = nullptr;
    QWidget* Row_FileSeparator = nullptr;
    QLineEdit* Edit_SepMain_Files = nullptr;
    QLabel* Label_Serial = nullptr;
    QWidget* Row_FileTimeStamp = nullptr;
    QComboBox* ComboBox_Files_DateTime_Style = nullptr;

    QComboBox* ComboBox_Capitalization = nullptr;
    QLineEdit* Edit_SepDate = nullptr;
    QLineEdit* Edit_SepTime = nullptr;
    QCheckBox* CheckBox_UseExif = nullptr;
    QCheckBox* CheckBox_FileTypeFolder = nullptr;
    QCheckBox* CheckBox_TypeFolder_Capitalized = nullptr;
    QPushButton* Button_Separators_SetDefault = nullptr;

    // The dialogs' filter and extension (one for both, open and save).
    static const QString PresetFileFilter;
    static const QString PresetFileExtension;

private:
    enum class ParentKind : int { None, Window, Dock, Panel };

    void BuildCaption();
    void BuildPresetBar();
    void BuildNamingPage();
    void BuildOtherPage();
    void ConnectHandlers();
    // Typed edits: the text goes into the observer at once, the change event at the next tick.
    void TypedEdit(const std::function<void(TCV_Observer* o)>& store);
    void MarkPending();
    void RestoreWindowBounds();
    void SaveWindowBounds();
    void RestoreDockedSize();
    void SaveDockedSize();
    void TakeBackCaption();
    static void PlaceRows(QBoxLayout* layout, int first, const QList<QWidget*>& rows);

    bool fOpened = false;
    bool fInCopy = false;
    QPointer<QWidget> fParent;
    ParentKind fParentKind = ParentKind::None;
    QBoxLayout* fFolderRows = nullptr;
    QBoxLayout* fFileRows = nullptr;
    QBoxLayout* fMainLayout = nullptr;
};

// The one settings frame of the process (made at start-up; null before and after).
extern QPointer<TCv_ImportOptionsFrame> gImportOptionsFrame;
