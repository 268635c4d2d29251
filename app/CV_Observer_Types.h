#pragma once

// The application's settings and state model and the hub of its change notification.
//
// Every setter stores its value and, while the observer is enabled, raises one of its change
// events: main change (paths, browse and import mode, import parameters, check boxes, ratings,
// rotate buttons, info boxes, orientation correction) or lesser change (skin, panels, hidden
// folders, captions, thumb size, device transfer quality); the sort setter raises lesser change
// and thumbs sort. While any event is being handled the observer is disabled, so setters called
// from a handler store their value and raise nothing.
//
// The import parameters (Params_ properties) live in the attached engine. All settings are read
// from the settings hive once (ReadReg) and written back (WriteReg), each in one pass over the
// hive file. Main thread only.

#include "CV_Engine.h"
#include "CV_Types.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;
// The thumbnail view and its file-operation processor, only kept here for the windows that use
// the observer; nothing of them is called.
class TThumbsBrowser;
class TThumbsBrowserShellProcessor;

enum TCV_Forms_Utils_RollType : int { RT_Roll_Up, RT_Roll_Down };
CV_ENUM_LAST(TCV_Forms_Utils_RollType, RT_Roll_Down);

struct TCV_Forms_Utils_RollRecord
{
    QWidget* RolledPanel = nullptr;
    int Rolled_Down_Height = 0;
    int Rolled_Up_Height = 0;
    QWidget* RollButton = nullptr;
    TCV_Forms_Utils_RollType State = RT_Roll_Down; // the only part kept with the settings
};

// What the main window browsed last.
struct TCV_LastBrowseAction
{
    QString Path;
    bool Recursive = false;
};

class TCV_Observer;
using TCV_ObserverEvent = std::function<void(TCV_Observer* Sender)>;
using TCV_ObserverMainEvent = std::function<void(TCV_Observer* Sender, bool bUpdatePreview)>;

// The text shown as the source while the view holds files dropped from several folders.
inline const QString CV_DifferentSourceFoldersText = QStringLiteral("<different source folders>");

class TCV_Observer
{
public:
    explicit TCV_Observer(TCV_Engine* theCV_Engine);
    ~TCV_Observer();
    TCV_Observer(const TCV_Observer&) = delete;
    TCV_Observer& operator=(const TCV_Observer&) = delete;

    // ---- Events (raised only when set; first argument the observer) ----
    TCV_ObserverEvent OnThumbsSortEvent;
    TCV_ObserverEvent OnThumbsFilterEvent;
    TCV_ObserverEvent OnThumbsChangeEvent;
    TCV_ObserverMainEvent OnMainChangeEvent;
    TCV_ObserverEvent OnLesserChangeEvent;
    TCV_ObserverEvent OnBrowserUpdateEvent;

    // Each raiser disables the observer while its handler runs and restores the previous state
    // afterwards, also when the handler throws. They raise whether or not the observer is
    // enabled; only the setters look at Enabled.
    void GenerateMainEvent(bool bUpdatePreview);
    void GenerateLesserEvent();
    void GenerateThumbsChangeEvent();
    void GenerateThumbsSortEvent();
    void GenerateThumbsFilterEvent();
    void GenerateBrowserUpdateEvent();

    // ---- Browser, engine, state ----
    // Keeps both and puts the library's default file and folder rename formats into the engine.
    void Init_Browser(TThumbsBrowser* theThumbsBrowser,
                      TThumbsBrowserShellProcessor* theThumbsShellProcessor);
    TThumbsBrowser* AttachedBrowser() const { return fAttachedBrowser; }
    TThumbsBrowserShellProcessor* AttachedShellProcessor() const { return fAttachedShellProcessor; }
    TCV_Engine* Attached_Cv_Engine() const { return fEngine; }
    void SetAttached_Cv_Engine(TCV_Engine* value) { fEngine = value; }

    bool Enabled() const { return fEnabled; }
    void SetEnabled(bool value) { fEnabled = value; }

    TCV_FileFormats& CustomFormats() { return fCustomFormats; }
    const TCV_FileFormats& CustomFormats() const { return fCustomFormats; }
    TCV_SearchCompareFilter& SearchCompareFilter() { return *fSearchCompareFilter; }
    const TCV_SearchCompareFilter& SearchCompareFilter() const { return *fSearchCompareFilter; }

    // ---- Source and destination ----
    TCV_BrowseMode BrowseMode() const { return fBrowseMode; }
    void SetBrowseMode(TCV_BrowseMode value); // main change, only when it changes
    TCV_ImportMode ImportMode() const { return fImportMode; }
    void SetImportMode(TCV_ImportMode value);

    // The source folder (with a trailing "/"). Stored only when it is an absolute path naming an
    // existing folder, which also ends the "different source folders" state; the main change
    // event is raised in any case. The bare text CV_DifferentSourceFoldersText (never an absolute
    // path) enters that state instead, as SetSrcPathDifferentFolders does.
    const QString& SrcPath() const { return fSrcPath; }
    void SetSrcPath(const QString& value);
    // The view holds files dropped from several folders: a state of its own (any text may be a
    // folder name here); SrcPath keeps the last folder. Raises main change.
    bool SrcPathIsDifferentFolders() const { return fSrcDifferentFolders; }
    void SetSrcPathDifferentFolders();
    // The source as shown: CV_DifferentSourceFoldersText in that state, else SrcPath.
    QString SrcPathText() const;

    const QString& DestPath() const { return fDestPath; }
    void SetDestPath(const QString& value);

    // ---- Import parameters, forwarded to the engine (main change after the engine's setter) --
    TTB_Shell_FolderRenameFormat Params_Folder_RenameFormat() const;
    void SetParams_Folder_RenameFormat(const TTB_Shell_FolderRenameFormat& value);
    QString Params_Folder_Subject() const;
    void SetParams_Folder_Subject(const QString& value);
    bool Params_Folder_Indent() const;
    void SetParams_Folder_Indent(bool value);
    int Params_Folder_MaxIndentLevel() const;
    void SetParams_Folder_MaxIndentLevel(int value);
    TTB_Shell_FileRenameFormat Params_Files_RenameFormat() const;
    void SetParams_Files_RenameFormat(const TTB_Shell_FileRenameFormat& value);
    QString Params_Files_Subject() const;
    void SetParams_Files_Subject(const QString& value);
    QString Params_Files_Author() const;
    void SetParams_Files_Author(const QString& value);
    int Params_ExifMinYear() const;
    void SetParams_ExifMinYear(int value);
    TTB_Shell_PickMode Params_Files_PickMode() const;
    void SetParams_Files_PickMode(TTB_Shell_PickMode value); // main change, then thumbs change

    // ---- Environment (lesser change) ----
    bool EnvStatus_HasSkin() const { return fHasSkin; }
    void SetEnvStatus_HasSkin(bool value);
    int EnvStatus_SkinCurrent() const { return fSkinCurrent; }
    void SetEnvStatus_SkinCurrent(int value);
    bool EnvStatus_ShowHiddenFoldersInSource() const { return fShowHiddenSrc; }
    void SetEnvStatus_ShowHiddenFoldersInSource(bool value);
    bool EnvStatus_ShowHiddenFoldersInDest() const { return fShowHiddenDest; }
    void SetEnvStatus_ShowHiddenFoldersInDest(bool value);
    bool EnvStatus_ShowPreview() const { return fShowPreview; }
    void SetEnvStatus_ShowPreview(bool value);
    bool EnvStatus_ShowImportOptions() const { return fShowImportOptions; }
    void SetEnvStatus_ShowImportOptions(bool value);
    bool EnvStatus_ShowFilter() const { return fShowFilter; }
    void SetEnvStatus_ShowFilter(bool value);
    bool EnvStatus_ShowQuickSubject() const { return fShowQuickSubject; }
    void SetEnvStatus_ShowQuickSubject(bool value);
    bool EnvStatus_ShowQuickDescription() const { return fShowQuickDescription; }
    void SetEnvStatus_ShowQuickDescription(bool value);
    TCV_FrameContainer EnvStatus_FrameContainer_Preview() const { return fContainerPreview; }
    void SetEnvStatus_FrameContainer_Preview(TCV_FrameContainer value);
    TCV_FrameContainer EnvStatus_FrameContainer_Options() const { return fContainerOptions; }
    void SetEnvStatus_FrameContainer_Options(TCV_FrameContainer value);

    // ---- View options ----
    const QString& Options_TB_piceditorFilename() const { return fPicEditor; }
    void SetOptions_TB_piceditorFilename(const QString& value) { fPicEditor = value; } // no event
    bool Options_TB_ShowCheckBoxes() const { return fShowCheckBoxes; }
    void SetOptions_TB_ShowCheckBoxes(bool value); // main change
    bool Options_TB_ShowRotateButtons() const { return fShowRotateButtons; }
    void SetOptions_TB_ShowRotateButtons(bool value); // main change
    bool Options_TB_ShowInfoBoxes() const { return fShowInfoBoxes; }
    void SetOptions_TB_ShowInfoBoxes(bool value); // main change
    bool Options_TB_ShowRating() const { return fShowRating; }
    void SetOptions_TB_ShowRating(bool value); // main change
    TTB_Thumb_CaptionsSettings Options_TB_ThumbCaption_Settings() const { return fCaptions; }
    void SetOptions_TB_ThumbCaption_Settings(TTB_Thumb_CaptionsSettings value); // lesser change
    TTB_Browser_SortType Options_TB_ThumbSort() const { return fThumbSort; }
    void SetOptions_TB_ThumbSort(TTB_Browser_SortType value); // lesser change, then thumbs sort
    int Options_TB_ThumbSize() const { return fThumbSize; }
    void SetOptions_TB_ThumbSize(int value); // kept within 70..250; lesser change
    bool Options_Metadata_AutoPicOrientation() const { return fAutoPicOrientation; }
    void SetOptions_Metadata_AutoPicOrientation(bool value); // main change
    TTB_Browser_WIA_Transfer_JpegQuality Options_Files_WIAImportJpegQuality() const
    {
        return fWiaQuality;
    }
    void SetOptions_Files_WIAImportJpegQuality(TTB_Browser_WIA_Transfer_JpegQuality value);

    static constexpr int ThumbSizeMin = 70;
    static constexpr int ThumbSizeMax = 250;

    // ---- Last operations (no event) ----
    const TCV_LastBrowseAction& LastBrowseOperation() const { return fLastBrowse; }
    void SetLastBrowseOperation(const QString& path, bool bRecursive);
    TDateTime LastImportDateTime() const { return fLastImportDateTime; }
    void SetLastImportDateTime(TDateTime value) { fLastImportDateTime = value; }

    // ---- Layouts (a change of a frame's side raises lesser change while enabled) ----
    TCV_FormLayout& MainFormLayout() { return *fMainFormLayout; }
    TCV_FormLayout& ImportPreviewLayout() { return *fImportPreviewLayout; }
    TCV_FormLayout& PicturePreviewLayout() { return *fPicturePreviewLayout; }
    TCV_FormLayout& OptionsDlgLayout() { return *fOptionsDlgLayout; }
    TCV_Forms_Utils_RollRecord OptionsDlgLayout_Roll_Folders;
    TCV_Forms_Utils_RollRecord OptionsDlgLayout_Roll_Files;
    TCV_Forms_Utils_RollRecord OptionsDlgLayout_Roll_Other;

    // ---- Observed windows (names compare ignoring the case of A-Z) ----
    void Add_Observed(const QString& theFormName);
    void Remove_Observed(const QString& theFormName);
    bool IsObserved(const QString& theFormName) const;

    // ---- Recent folders (oldest first in memory; the 10 most recent are stored) ----
    void SrcPathsAdd(const QString& s);
    void DestPathsAdd(const QString& s);
    QString SrcPathsGet(int i) const; // 0 = the most recent; "" beyond the list
    QString DestPathsGet(int i) const;
    void SrcPathsGetLastList(QStringList& sl) const; // at most 10, the most recent first
    void DestPathsGetLastList(QStringList& sl) const;
    static constexpr int RecentPathsStored = 10;

    // True when the extension (leading "*" and "." ignored) occurs, ignoring case, in the mask
    // of the readable formats ("jp" is normal because of "jpg").
    static bool FileFormatIsNormal(const QString& theExt);

    // ---- Settings hive ----
    void ReadReg();
    void WriteReg() const;

private:
    void LayoutChanged(TCV_FormLayout* Sender);
    void MainChanged(); // main change (true) while enabled
    void LesserChanged(); // lesser change while enabled
    // Runs a handler with the observer disabled, restoring the previous state on every exit.
    template<class F> void Raise(F&& call);
    static void PathsAdd(QStringList& list, const QString& s);
    static QString PathsGet(const QStringList& list, int i);
    static void PathsGetLastList(const QStringList& list, QStringList& sl);
    TCV_Engine_Params* Params() const;

    TCV_Engine* fEngine = nullptr;
    TThumbsBrowser* fAttachedBrowser = nullptr;
    TThumbsBrowserShellProcessor* fAttachedShellProcessor = nullptr;
    bool fEnabled = false;

    TCV_FileFormats fCustomFormats;
    std::unique_ptr<TCV_SearchCompareFilter> fSearchCompareFilter;
    QStringList fObservedForms;

    TCV_BrowseMode fBrowseMode = bmPC;
    TCV_ImportMode fImportMode = imCOPY;
    QString fSrcPath;
    bool fSrcDifferentFolders = false;
    QString fDestPath;

    bool fHasSkin = true;
    int fSkinCurrent = 0;
    bool fShowHiddenSrc = false;
    bool fShowHiddenDest = false;
    bool fShowPreview = true;
    bool fShowImportOptions = false;
    bool fShowFilter = false;
    bool fShowQuickSubject = true;
    bool fShowQuickDescription = false;
    TCV_FrameContainer fContainerPreview = fc_Panel;
    TCV_FrameContainer fContainerOptions = fc_Panel;

    QString fPicEditor;
    bool fShowCheckBoxes = true;
    bool fShowRotateButtons = false;
    bool fShowInfoBoxes = true;
    bool fShowRating = false;
    TTB_Thumb_CaptionsSettings fCaptions;
    TTB_Browser_SortType fThumbSort = stDateD;
    int fThumbSize = 102;
    bool fAutoPicOrientation = true;
    TTB_Browser_WIA_Transfer_JpegQuality fWiaQuality = wtq_Png;

    TCV_LastBrowseAction fLastBrowse;
    TDateTime fLastImportDateTime = 0;
    QStringList fSrcPaths;
    QStringList fDestPaths;

    std::unique_ptr<TCV_FormLayout> fMainFormLayout;
    std::unique_ptr<TCV_FormLayout> fImportPreviewLayout;
    std::unique_ptr<TCV_FormLayout> fPicturePreviewLayout;
    std::unique_ptr<TCV_FormLayout> fOptionsDlgLayout;
};
