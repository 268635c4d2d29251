/*
 * Keeps the program's settings in one object, announces changes to them through callbacks, and
 * loads and stores them in the settings hive. A setter stores its value first and then raises a
 * main, lesser or thumbs event, so a handler already reads the new state. The flag fEnabled gates
 * the setters and is off while a handler runs, so what a handler sets is stored without raising
 * further events. The import parameters live in the engine; without one, the getters answer with
 * fixed defaults. ReadReg assigns the observer's own fields directly, and WriteReg uses the same
 * value names, so the two have to be changed together.
 */
#include "CV_Observer_Types.h"

#include "CV_UReg.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "Paths.h"
#include "Registry.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using Platform::ClampRead;
using Platform::EnumFromOrdinal;

namespace {

const QString kObserverKey = QStringLiteral("TCV_Observer");
const QString kLayoutKey = QStringLiteral("TCV_FormLayout");
const QString kCustomFormatsKey = QStringLiteral("TCV_Observer\\Custom File Formats");
const QString kFilterFormatsKey = QStringLiteral("TCV_Observer\\Filter File Formats");

// Ties a caption to the name its on/off value has in the hive.
struct CaptionValue
{
    TTB_Thumb_CaptionsSetting member;
    const char* name;
};
// ReadReg and WriteReg both run through this table, so a caption without a row here is neither
// loaded nor stored.
constexpr CaptionValue kCaptionValues[] = {
    { cap_ShowFileName, "tbo_has_cap_name" },
    { cap_ShowDateTime, "tbo_has_cap_date" },
    { cap_ShowEXIFDateTime, "tbo_has_cap_Exifdate" },
    { cap_ShowFileSize, "tbo_has_cap_size" },
    { cap_ShowEXIF_XPTitle, "tbo_has_cap_ExifXPTitle" },
    { cap_ShowEXIF_XPAuthor, "tbo_has_cap_ExifXPAuthor" },
    { cap_ShowEXIF_XPComment, "tbo_has_cap_ExifXPComments" },
    { cap_ShowEXIF_XPKeywords, "tbo_has_cap_ExifXPKeywords" },
};

// Relative paths are refused because their meaning would change with the current directory. The
// folder has to exist at the moment of the call.
bool IsExistingFolder(const QString& path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && QFileInfo(path).isDir();
}

// Puts back the observer's Enabled state when a handler ends, however it ends.
class EnabledRestorer
{
public:
    // Remembers the flag before clearing it. When events nest, the inner restorer remembers false
    // and puts false back, so only the outermost one enables the observer again.
    EnabledRestorer(bool& flag)
        : m_flag(flag)
        , m_kept(flag)
    {
        m_flag = false;
    }
    // Overwrites whatever a handler did to the flag in the meantime.
    ~EnabledRestorer() { m_flag = m_kept; }
    EnabledRestorer(const EnabledRestorer&) = delete;
    EnabledRestorer& operator=(const EnabledRestorer&) = delete;

private:
    bool& m_flag;
    bool m_kept;
};

} // namespace

TCV_Observer::TCV_Observer(TCV_Engine* theCV_Engine)
    : fEngine(theCV_Engine)
    , fSearchCompareFilter(std::make_unique<TCV_SearchCompareFilter>())
{
    // All four layouts share this callback, so a change in any of them ends in LayoutChanged and
    // is announced as a lesser change.
    auto changed = [this](TCV_FormLayout* sender) { LayoutChanged(sender); };
    fMainFormLayout = std::make_unique<TCV_FormLayout>(changed);
    fImportPreviewLayout = std::make_unique<TCV_FormLayout>(changed);
    fPicturePreviewLayout = std::make_unique<TCV_FormLayout>(changed);
    fOptionsDlgLayout = std::make_unique<TCV_FormLayout>(changed);
    // Docked sizes of the two frames: the preview at the bottom, the settings at the left.
    fImportPreviewLayout->equiv_frame_width = 250;
    fImportPreviewLayout->equiv_frame_height = 170;
    fOptionsDlgLayout->equiv_frame_width = 250;
    fOptionsDlgLayout->equiv_frame_height = 150;
    // Raises nothing: the observer is not enabled before its constructor ends.
    fImportPreviewLayout->Setequiv_frame_align(alBottom);
    fOptionsDlgLayout->Setequiv_frame_align(alLeft);
    OptionsDlgLayout_Roll_Folders.State = RT_Roll_Down;
    OptionsDlgLayout_Roll_Files.State = RT_Roll_Down;
    OptionsDlgLayout_Roll_Other.State = RT_Roll_Up;
    fEnabled = true;
}

TCV_Observer::~TCV_Observer() = default;

// ---- Events -------------------------------------------------------------------------------------

template<class F> void TCV_Observer::Raise(F&& call)
{
    // Stays in force until the call returns or throws. The flag is not tested here: the callers
    // that must respect it do so before they get this far.
    EnabledRestorer restore(fEnabled);
    call();
}

// Raises the event even while the observer is disabled; MainChanged is the gated way in. The same
// holds for the other Generate routines, each of which does nothing when its callback is not set.
void TCV_Observer::GenerateMainEvent(bool bUpdatePreview)
{
    Raise([&] {
        if (OnMainChangeEvent)
            OnMainChangeEvent(this, bUpdatePreview);
    });
}

void TCV_Observer::GenerateLesserEvent()
{
    Raise([&] {
        if (OnLesserChangeEvent)
            OnLesserChangeEvent(this);
    });
}

void TCV_Observer::GenerateThumbsChangeEvent()
{
    Raise([&] {
        if (OnThumbsChangeEvent)
            OnThumbsChangeEvent(this);
    });
}

void TCV_Observer::GenerateThumbsSortEvent()
{
    Raise([&] {
        if (OnThumbsSortEvent)
            OnThumbsSortEvent(this);
    });
}

void TCV_Observer::GenerateThumbsFilterEvent()
{
    Raise([&] {
        if (OnThumbsFilterEvent)
            OnThumbsFilterEvent(this);
    });
}

void TCV_Observer::GenerateBrowserUpdateEvent()
{
    Raise([&] {
        if (OnBrowserUpdateEvent)
            OnBrowserUpdateEvent(this);
    });
}

// The usual end of a setter whose value affects the import. Handlers are told to update the
// preview as well.
void TCV_Observer::MainChanged()
{
    if (fEnabled)
        GenerateMainEvent(true);
}

// The counterpart of MainChanged for settings that leave the import preview alone; it carries no
// preview flag.
void TCV_Observer::LesserChanged()
{
    if (fEnabled)
        GenerateLesserEvent();
}

void TCV_Observer::LayoutChanged(TCV_FormLayout*)
{
    LesserChanged();
}

// ---- Browser and engine -------------------------------------------------------------------------

void TCV_Observer::Init_Browser(TThumbsBrowser* theThumbsBrowser,
                                TThumbsBrowserShellProcessor* theThumbsShellProcessor)
{
    // Both pointers are only stored here. The rename formats go straight to the engine's
    // parameters, not through the observer's setters, so no main event is raised, and formats set
    // before this call are replaced by the defaults.
    fAttachedBrowser = theThumbsBrowser;
    fAttachedShellProcessor = theThumbsShellProcessor;
    if (TCV_Engine_Params* p = Params()) {
        p->SetFiles_RenameFormat(TB_DefaultFileRenameFormat());
        p->SetFolder_RenameFormat(TB_DefaultFolderRenameFormat());
    }
}

// Null when the observer was made without an engine, which is why each parameter getter and setter
// tests it.
TCV_Engine_Params* TCV_Observer::Params() const
{
    return fEngine ? &fEngine->Params() : nullptr;
}

// ---- Source and destination ---------------------------------------------------------------------

void TCV_Observer::SetBrowseMode(TCV_BrowseMode value)
{
    // Setting the same mode again raises nothing, unlike SetImportMode, which announces every
    // call.
    if (value == fBrowseMode)
        return;
    fBrowseMode = value;
    MainChanged();
}

void TCV_Observer::SetImportMode(TCV_ImportMode value)
{
    fImportMode = value;
    MainChanged();
}

void TCV_Observer::SetSrcPath(const QString& value)
{
    // The display text for several source folders is accepted in place of a path, so that what
    // SrcPathText returns can be passed back in.
    if (value == CV_DifferentSourceFoldersText) {
        SetSrcPathDifferentFolders();
        return;
    }
    // A folder that is refused leaves both the path and the different-folders state as they were.
    // The main event below is raised all the same, and its handlers then find the old path.
    if (IsExistingFolder(value)) {
        fSrcPath = Platform::IncludeTrailingSlash(value);
        fSrcDifferentFolders = false;
    }
    MainChanged();
}

void TCV_Observer::SetSrcPathDifferentFolders()
{
    // fSrcPath keeps the last single folder; only the text shown for it changes. The next valid
    // folder given to SetSrcPath ends this state.
    fSrcDifferentFolders = true;
    MainChanged();
}

QString TCV_Observer::SrcPathText() const
{
    return fSrcDifferentFolders ? CV_DifferentSourceFoldersText : fSrcPath;
}

void TCV_Observer::SetDestPath(const QString& value)
{
    // As with the source, a refused folder keeps the old destination but still raises the main
    // event.
    if (IsExistingFolder(value))
        fDestPath = Platform::IncludeTrailingSlash(value);
    MainChanged();
}

// ---- Import parameters --------------------------------------------------------------------------

TTB_Shell_FolderRenameFormat TCV_Observer::Params_Folder_RenameFormat() const
{
    // Without an engine the answer is a value-initialized format, not the default that
    // Init_Browser sets.
    return Params() ? Params()->Folder_RenameFormat() : TTB_Shell_FolderRenameFormat {};
}

void TCV_Observer::SetParams_Folder_RenameFormat(const TTB_Shell_FolderRenameFormat& value)
{
    // Without an engine the value is dropped, yet the main event still follows. The other
    // parameter setters below work the same way.
    if (Params())
        Params()->SetFolder_RenameFormat(value);
    MainChanged();
}

QString TCV_Observer::Params_Folder_Subject() const
{
    return Params() ? Params()->Folder_Subject() : QString();
}

void TCV_Observer::SetParams_Folder_Subject(const QString& value)
{
    if (Params())
        Params()->SetFolder_Subject(value);
    MainChanged();
}

bool TCV_Observer::Params_Folder_Indent() const
{
    return Params() && Params()->Folder_Indent();
}

void TCV_Observer::SetParams_Folder_Indent(bool value)
{
    if (Params())
        Params()->SetFolder_Indent(value);
    MainChanged();
}

int TCV_Observer::Params_Folder_MaxIndentLevel() const
{
    // 3 levels is the answer only while there is no engine; it is not written anywhere.
    return Params() ? Params()->Folder_MaxIndentLevel() : 3;
}

void TCV_Observer::SetParams_Folder_MaxIndentLevel(int value)
{
    if (Params())
        Params()->SetFolder_MaxIndentLevel(value);
    MainChanged();
}

TTB_Shell_FileRenameFormat TCV_Observer::Params_Files_RenameFormat() const
{
    return Params() ? Params()->Files_RenameFormat() : TTB_Shell_FileRenameFormat {};
}

void TCV_Observer::SetParams_Files_RenameFormat(const TTB_Shell_FileRenameFormat& value)
{
    if (Params())
        Params()->SetFiles_RenameFormat(value);
    MainChanged();
}

QString TCV_Observer::Params_Files_Subject() const
{
    return Params() ? Params()->Files_Subject() : QString();
}

void TCV_Observer::SetParams_Files_Subject(const QString& value)
{
    if (Params())
        Params()->SetFiles_Subject(value);
    MainChanged();
}

QString TCV_Observer::Params_Files_Author() const
{
    return Params() ? Params()->Files_Author() : QString();
}

void TCV_Observer::SetParams_Files_Author(const QString& value)
{
    if (Params())
        Params()->SetFiles_Author(value);
    MainChanged();
}

int TCV_Observer::Params_ExifMinYear() const
{
    // As above, 1970 stands in only while there is no engine.
    return Params() ? Params()->ExifMinYear() : 1970;
}

void TCV_Observer::SetParams_ExifMinYear(int value)
{
    if (Params())
        Params()->SetExifMinYear(value);
    MainChanged();
}

TTB_Shell_PickMode TCV_Observer::Params_Files_PickMode() const
{
    return Params() ? Params()->Files_PickMode() : omPickSameExifDate;
}

void TCV_Observer::SetParams_Files_PickMode(TTB_Shell_PickMode value)
{
    if (Params())
        Params()->SetFiles_PickMode(value);
    // Two events in a fixed order: the main one, then the one for the thumbs. The flag is tested
    // once for both, and the first event has put it back by the time the second is raised.
    if (fEnabled) {
        GenerateMainEvent(true);
        GenerateThumbsChangeEvent();
    }
}

// ---- Environment --------------------------------------------------------------------------------

#define CV_LESSER_SETTER(Name, Type, Field)                                                        \
    void TCV_Observer::Set##Name(Type value)                                                       \
    {                                                                                              \
        Field = value;                                                                             \
        LesserChanged();                                                                           \
    }

// Each line makes a setter that stores its value unchecked and raises the lesser event, even when
// the value is the same as before. A setting that needs a limit or a second event has its own
// setter instead, as the thumb size and the sort do.
CV_LESSER_SETTER(EnvStatus_HasSkin, bool, fHasSkin)
CV_LESSER_SETTER(EnvStatus_SkinCurrent, int, fSkinCurrent)
CV_LESSER_SETTER(EnvStatus_ShowHiddenFoldersInSource, bool, fShowHiddenSrc)
CV_LESSER_SETTER(EnvStatus_ShowHiddenFoldersInDest, bool, fShowHiddenDest)
CV_LESSER_SETTER(EnvStatus_ShowPreview, bool, fShowPreview)
CV_LESSER_SETTER(EnvStatus_ShowImportOptions, bool, fShowImportOptions)
CV_LESSER_SETTER(EnvStatus_ShowFilter, bool, fShowFilter)
CV_LESSER_SETTER(EnvStatus_ShowQuickSubject, bool, fShowQuickSubject)
CV_LESSER_SETTER(EnvStatus_ShowQuickDescription, bool, fShowQuickDescription)
CV_LESSER_SETTER(EnvStatus_FrameContainer_Preview, TCV_FrameContainer, fContainerPreview)
CV_LESSER_SETTER(EnvStatus_FrameContainer_Options, TCV_FrameContainer, fContainerOptions)
CV_LESSER_SETTER(Options_TB_ThumbCaption_Settings, TTB_Thumb_CaptionsSettings, fCaptions)
CV_LESSER_SETTER(Options_Files_WIAImportJpegQuality, TTB_Browser_WIA_Transfer_JpegQuality,
                 fWiaQuality)

#undef CV_LESSER_SETTER

void TCV_Observer::SetOptions_TB_ThumbSize(int value)
{
    // A size outside the limits becomes the nearest limit, so the value a handler reads back may
    // differ from the one that was set.
    fThumbSize = std::clamp(value, ThumbSizeMin, ThumbSizeMax);
    LesserChanged();
}

// Makes setters for on/off options whose change counts as a main change, so the preview is updated
// too. As with the lesser setters, equal values are announced as well.
#define CV_MAIN_SETTER(Name, Field)                                                                \
    void TCV_Observer::Set##Name(bool value)                                                       \
    {                                                                                              \
        Field = value;                                                                             \
        MainChanged();                                                                             \
    }

CV_MAIN_SETTER(Options_TB_ShowCheckBoxes, fShowCheckBoxes)
CV_MAIN_SETTER(Options_TB_ShowRotateButtons, fShowRotateButtons)
CV_MAIN_SETTER(Options_TB_ShowInfoBoxes, fShowInfoBoxes)
CV_MAIN_SETTER(Options_TB_ShowRating, fShowRating)
CV_MAIN_SETTER(Options_Metadata_AutoPicOrientation, fAutoPicOrientation)

#undef CV_MAIN_SETTER

void TCV_Observer::SetOptions_TB_ThumbSort(TTB_Browser_SortType value)
{
    // Raises the lesser event first and the sort event after it, so only handlers of the second
    // need to reorder the thumbs.
    fThumbSort = value;
    if (fEnabled) {
        GenerateLesserEvent();
        GenerateThumbsSortEvent();
    }
}

void TCV_Observer::SetLastBrowseOperation(const QString& path, bool bRecursive)
{
    // Only a record of the last browse: it raises no event, and WriteReg does not store it.
    fLastBrowse.Path = path;
    fLastBrowse.Recursive = bRecursive;
}

// ---- Observed windows ---------------------------------------------------------------------------

void TCV_Observer::Add_Observed(const QString& theFormName)
{
    // Names are compared without regard to ASCII case, so "MainForm" and "mainform" are one entry
    // and the spelling added first stays.
    if (!IsObserved(theFormName))
        fObservedForms << theFormName;
}

void TCV_Observer::Remove_Observed(const QString& theFormName)
{
    for (qsizetype i = 0; i < fObservedForms.size(); ++i) {
        if (Platform::AsciiEqualNoCase(fObservedForms[i], theFormName)) {
            fObservedForms.removeAt(i);
            // One removal is enough, since Add_Observed lets no second match in. Leaving at once
            // also keeps the loop off a list that has just shifted.
            return;
        }
    }
}

bool TCV_Observer::IsObserved(const QString& theFormName) const
{
    for (const QString& name : fObservedForms) {
        if (Platform::AsciiEqualNoCase(name, theFormName))
            return true;
    }
    return false;
}

// ---- Recent folders -----------------------------------------------------------------------------

void TCV_Observer::PathsAdd(QStringList& list, const QString& s)
{
    // Folders that do not exist are passed over silently, so callers need not test them first.
    if (!IsExistingFolder(s))
        return;
    // The slash is added before the search, so that a folder given with and without it is found as
    // the same entry.
    const QString path = Platform::IncludeTrailingSlash(s);
    // The list runs from oldest to newest, and a folder used again moves to the end: adding A/ to
    // A/, B/, C/ gives B/, C/, A/. The comparison is case-sensitive. Nothing is trimmed here; the
    // number of entries is limited when they are handed out.
    const qsizetype at = list.lastIndexOf(path);
    if (at >= 0)
        list.removeAt(at);
    list << path;
}

QString TCV_Observer::PathsGet(const QStringList& list, int i)
{
    // Index 0 is the most recent folder: with three entries, 0 reads list[2] and 2 reads list[0].
    // An index outside the list gives an empty string instead of failing.
    if (i < 0 || i >= list.size())
        return QString();
    return list[list.size() - 1 - i];
}

void TCV_Observer::PathsGetLastList(const QStringList& list, QStringList& sl)
{
    // Fills sl with the most recent folder first, the reverse of the stored order, and at most
    // RecentPathsStored entries. The two lists must be different objects, as sl is emptied before
    // the other is read.
    sl.clear();
    for (int i = 0; i < RecentPathsStored && i < list.size(); ++i)
        sl << PathsGet(list, i);
}

void TCV_Observer::SrcPathsAdd(const QString& s)
{
    PathsAdd(fSrcPaths, s);
}

void TCV_Observer::DestPathsAdd(const QString& s)
{
    PathsAdd(fDestPaths, s);
}

QString TCV_Observer::SrcPathsGet(int i) const
{
    return PathsGet(fSrcPaths, i);
}

QString TCV_Observer::DestPathsGet(int i) const
{
    return PathsGet(fDestPaths, i);
}

void TCV_Observer::SrcPathsGetLastList(QStringList& sl) const
{
    PathsGetLastList(fSrcPaths, sl);
}

void TCV_Observer::DestPathsGetLastList(QStringList& sl) const
{
    PathsGetLastList(fDestPaths, sl);
}

bool TCV_Observer::FileFormatIsNormal(const QString& theExt)
{
    // The extension is normalized first and then looked for as text within the mask of readable
    // files, with both in upper case so that case does not matter.
    const QString ext = CV_NormalizeFormatExtension(theExt);
    return Platform::AsciiUpper(TB_GetReadFilesMask()).contains(Platform::AsciiUpper(ext));
}

// ---- Settings hive ------------------------------------------------------------------------------

void TCV_Observer::ReadReg()
{
    // The observer's fields are assigned directly here, so those assignments raise no events.
    // Where a field is passed as its own default, a value missing from the hive leaves it
    // unchanged.
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    const QString& k = kObserverKey;

    // 1. Keys of older versions.
    QStringList subKeys;
    // The names are fetched once, before either move, and hasSub compares against this list.
    Reg_GetKeyNames(k, subKeys);
    auto hasSub = [&](const QString& name) {
        for (const QString& s : subKeys) {
            if (Platform::AsciiEqualNoCase(s, name))
                return true;
        }
        return false;
    };
    // An old key is moved only while its new one is absent, so settings already stored in the new
    // place are not replaced. The name tested has to match the last part of the target key. This
    // must come before step 2, which reads the custom formats from their new key.
    if (Reg_KeyExists(QStringLiteral("Advanced Filter File Formats"))
        && !hasSub(QStringLiteral("Filter File Formats")))
        Reg_MoveKey(QStringLiteral("Advanced Filter File Formats"), kFilterFormatsKey, true);
    if (Reg_KeyExists(QStringLiteral("Custom Formats"))
        && !hasSub(QStringLiteral("Custom File Formats")))
        Reg_MoveKey(QStringLiteral("Custom Formats"), kCustomFormatsKey, true);

    // 2. Parameters, custom formats, filter, layouts.
    if (fEngine)
        fEngine->Reg_Read(k);
    fCustomFormats.Reg_Read(kCustomFormatsKey, false);
    fSearchCompareFilter->Reg_Read(k);
    fMainFormLayout->Reg_ReadLayout(kLayoutKey, QStringLiteral("MainFormLayout"), false);
    fPicturePreviewLayout->Reg_ReadLayout(kLayoutKey, QStringLiteral("PicturePreviewLayout"),
                                          false);
    // The two layouts with docked sizes pass true here, the other two false; WriteReg passes the
    // same values.
    fImportPreviewLayout->Reg_ReadLayout(kLayoutKey, QStringLiteral("ImportPreviewLayout"), true);
    fOptionsDlgLayout->Reg_ReadLayout(kLayoutKey, QStringLiteral("OptionsDlgLayout"), true);

    // 3. Roll states, environment, frame containers.
    auto roll = [&](const char* name, TCV_Forms_Utils_RollRecord& record) {
        // A missing value counts as 0, rolled down, whatever the constructor chose. A number other
        // than 0 or 1 leaves the state alone.
        const int v = Reg_ReadInteger(k, QLatin1String(name), 0);
        if (v == 0)
            record.State = RT_Roll_Down;
        else if (v == 1)
            record.State = RT_Roll_Up;
    };
    roll("OptionsDlgLayout_RollPanel_Folder_State", OptionsDlgLayout_Roll_Folders);
    roll("OptionsDlgLayout_RollPanel_Files_State", OptionsDlgLayout_Roll_Files);
    roll("OptionsDlgLayout_RollPanel_Other_State", OptionsDlgLayout_Roll_Other);
    auto flag = [&](const char* name, bool& field) {
        // The field's present value is the default, so a flag never stored keeps what the
        // constructor or an earlier read gave it.
        field = Reg_ReadBool(k, QLatin1String(name), field);
    };
    flag("Status_HasSkin", fHasSkin);
    // A negative stored number becomes 0.
    fSkinCurrent
        = std::max(0, Reg_ReadInteger(k, QStringLiteral("Status_SkinCurrent"), fSkinCurrent));
    flag("Status_Show_HiddenFolders_InSource", fShowHiddenSrc);
    flag("Status_Show_HiddenFolders_InDest", fShowHiddenDest);
    flag("Status_Show_PreviewFrame", fShowPreview);
    flag("Status_Show_ImportOptionsFrame", fShowImportOptions);
    flag("Status_Show_Filter", fShowFilter);
    flag("Status_Show_QuickSubject", fShowQuickSubject);
    flag("Status_Show_QuickDescription", fShowQuickDescription);
    // The current container serves twice: as the default for a missing value and as the fallback
    // handed to EnumFromOrdinal.
    fContainerPreview = EnumFromOrdinal(
        Reg_ReadInteger(k, QStringLiteral("EnvStatus_FrameContainer_Preview"), fContainerPreview),
        fContainerPreview);
    fContainerOptions = EnumFromOrdinal(
        Reg_ReadInteger(k, QStringLiteral("EnvStatus_FrameContainer_Options"), fContainerOptions),
        fContainerOptions);

    // 4. Recent folders: 9 down to 0, so that the list ends with the most recent.
    auto recent = [&](const QString& prefix, QStringList& list) {
        // Number 0 is the most recent folder in the hive but the last one in the list. Stored
        // values 0 = C/, 1 = B/, 2 = A/ become A/, B/, C/, and PathsGet(list, 0) answers C/ again.
        // The entries are not tested for existence, so a folder that cannot be reached at the
        // moment stays in the list.
        list.clear();
        for (int i = RecentPathsStored - 1; i >= 0; --i) {
            const QString s = Reg_ReadString(k, prefix + QString::number(i), QString());
            // Gaps in the numbering are skipped, so fewer stored folders simply give a shorter
            // list.
            if (!s.isEmpty())
                list << s;
        }
    };
    recent(QStringLiteral("EnvStatus_LastSrcPaths"), fSrcPaths);
    recent(QStringLiteral("EnvStatus_LastDestPaths"), fDestPaths);

    // 5. Modes and folders, straight in.
    fBrowseMode = EnumFromOrdinal(Reg_ReadInteger(k, QStringLiteral("BrowseMode"), fBrowseMode),
                                  fBrowseMode);
    fImportMode = EnumFromOrdinal(Reg_ReadInteger(k, QStringLiteral("ImportMode"), fImportMode),
                                  fImportMode);
    // Taken over without the existence test of SetSrcPath, so the path may name a folder that is
    // not there now.
    const QString src = Reg_ReadString(k, QStringLiteral("SrcPath"), fSrcPath);
    if (src != CV_DifferentSourceFoldersText) // an older version stored the state as the text
        fSrcPath = src;
    fDestPath = Reg_ReadString(k, QStringLiteral("DestPath"), fDestPath);
    // Has to follow step 4, which empties both lists. The current folders become the most recent
    // entries, or are left out by PathsAdd when they do not exist.
    SrcPathsAdd(fSrcPath);
    DestPathsAdd(fDestPath);

    // 6. View options, last import, captions, sort.
    fPicEditor = Reg_ReadString(k, QStringLiteral("tbo_PicEditorFilename"), fPicEditor);
    flag("tbo_ShowRating", fShowRating);
    flag("tbo_ShowCheckBoxes", fShowCheckBoxes);
    flag("tbo_ShowRotateButtons", fShowRotateButtons);
    flag("tbo_ShowInfoBoxes", fShowInfoBoxes);
    // The stored number may lie outside the present limits, so it passes through the same bounds
    // as in SetOptions_TB_ThumbSize.
    fThumbSize = ClampRead(Reg_ReadInteger(k, QStringLiteral("tbo_ThumbSize"), fThumbSize),
                           ThumbSizeMin, ThumbSizeMax);
    const TDateTime last
        = Reg_ReadFloat(k, QStringLiteral("LastImport_DateTime"), fLastImportDateTime);
    // Zero is accepted without the validity test. Any other number must be a valid date and time,
    // or the previous one is kept.
    if (last == 0 || Platform::IsValidDateTime(last))
        fLastImportDateTime = last;
    flag("md_AutoPicOrientation", fAutoPicOrientation);
    fWiaQuality = EnumFromOrdinal(
        Reg_ReadInteger(k, QStringLiteral("files_WiaImportJpegQty"), fWiaQuality), fWiaQuality);
    // Built as a new set, because the loop still reads fCaptions for its defaults. A caption
    // stored as off is thereby dropped even if it was on before.
    TTB_Thumb_CaptionsSettings captions;
    for (const CaptionValue& c : kCaptionValues) {
        if (Reg_ReadBool(k, QLatin1String(c.name), fCaptions.Contains(c.member)))
            captions.Include(c.member);
    }
    fCaptions = captions;
    // The view has no comparer of its own: a stored custom sort cannot be honoured.
    const TTB_Browser_SortType sort = EnumFromOrdinal(
        Reg_ReadInteger(k, QStringLiteral("tbo_ThumbSort"), fThumbSort), fThumbSort);
    // With a custom sort in the hive, the sort that was set before the read stays.
    if (sort != stCustomA && sort != stCustomD)
        fThumbSort = sort;
}

void TCV_Observer::WriteReg() const
{
    // The value names below have to match those in ReadReg exactly, as a name changed on one side
    // only would make the setting fall back to its default at the next read.
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    const QString& k = kObserverKey;

    if (fEngine)
        fEngine->Reg_Write(k);
    fCustomFormats.Reg_Write(kCustomFormatsKey, false);
    fSearchCompareFilter->Reg_Write(k);
    fMainFormLayout->Reg_WriteLayout(kLayoutKey, QStringLiteral("MainFormLayout"), false);
    fPicturePreviewLayout->Reg_WriteLayout(kLayoutKey, QStringLiteral("PicturePreviewLayout"),
                                           false);
    fImportPreviewLayout->Reg_WriteLayout(kLayoutKey, QStringLiteral("ImportPreviewLayout"), true);
    fOptionsDlgLayout->Reg_WriteLayout(kLayoutKey, QStringLiteral("OptionsDlgLayout"), true);

    auto roll = [&](const char* name, const TCV_Forms_Utils_RollRecord& record) {
        // The same numbers that ReadReg expects: 1 for rolled up, 0 for every other state.
        Reg_WriteInteger(k, QLatin1String(name), record.State == RT_Roll_Up ? 1 : 0);
    };
    roll("OptionsDlgLayout_RollPanel_Folder_State", OptionsDlgLayout_Roll_Folders);
    roll("OptionsDlgLayout_RollPanel_Files_State", OptionsDlgLayout_Roll_Files);
    roll("OptionsDlgLayout_RollPanel_Other_State", OptionsDlgLayout_Roll_Other);
    auto flag = [&](const char* name, bool value) { Reg_WriteBool(k, QLatin1String(name), value); };
    flag("Status_HasSkin", fHasSkin);
    Reg_WriteInteger(k, QStringLiteral("Status_SkinCurrent"), fSkinCurrent);
    flag("Status_Show_HiddenFolders_InSource", fShowHiddenSrc);
    flag("Status_Show_HiddenFolders_InDest", fShowHiddenDest);
    flag("Status_Show_PreviewFrame", fShowPreview);
    flag("Status_Show_ImportOptionsFrame", fShowImportOptions);
    flag("Status_Show_Filter", fShowFilter);
    flag("Status_Show_QuickSubject", fShowQuickSubject);
    flag("Status_Show_QuickDescription", fShowQuickDescription);
    Reg_WriteInteger(k, QStringLiteral("EnvStatus_FrameContainer_Preview"), fContainerPreview);
    Reg_WriteInteger(k, QStringLiteral("EnvStatus_FrameContainer_Options"), fContainerOptions);

    QStringList list;
    // Comes with the most recent folder first, so it gets number 0, the order from which ReadReg
    // rebuilds the list.
    SrcPathsGetLastList(list);
    for (int i = 0; i < list.size(); ++i)
        Reg_WriteString(k, QStringLiteral("EnvStatus_LastSrcPaths") + QString::number(i), list[i]);
    // The same list can be used again, since the call empties it before filling it.
    DestPathsGetLastList(list);
    for (int i = 0; i < list.size(); ++i)
        Reg_WriteString(k, QStringLiteral("EnvStatus_LastDestPaths") + QString::number(i), list[i]);

    Reg_WriteInteger(k, QStringLiteral("BrowseMode"), fBrowseMode);
    Reg_WriteInteger(k, QStringLiteral("ImportMode"), fImportMode);
    // Always the plain folder, even while the source shows as several folders, so that state is
    // not carried into the next session.
    Reg_WriteString(k, QStringLiteral("SrcPath"), fSrcPath);
    Reg_WriteString(k, QStringLiteral("DestPath"), fDestPath);

    Reg_WriteString(k, QStringLiteral("tbo_PicEditorFilename"), fPicEditor);
    flag("tbo_ShowRating", fShowRating);
    flag("tbo_ShowCheckBoxes", fShowCheckBoxes);
    flag("tbo_ShowRotateButtons", fShowRotateButtons);
    flag("tbo_ShowInfoBoxes", fShowInfoBoxes);
    Reg_WriteInteger(k, QStringLiteral("tbo_ThumbSize"), fThumbSize);
    Reg_WriteFloat(k, QStringLiteral("LastImport_DateTime"), fLastImportDateTime);
    flag("md_AutoPicOrientation", fAutoPicOrientation);
    Reg_WriteInteger(k, QStringLiteral("files_WiaImportJpegQty"), fWiaQuality);
    // Writes every caption of the table, also those switched off, so that the next read finds an
    // explicit value and not a default.
    for (const CaptionValue& c : kCaptionValues)
        flag(c.name, fCaptions.Contains(c.member));
    Reg_WriteInteger(k, QStringLiteral("tbo_ThumbSort"), fThumbSort);
}
