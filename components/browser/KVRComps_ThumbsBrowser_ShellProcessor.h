#pragma once

// The file-operation processor of a thumbnail browser: a non-visual object that runs file
// operations on the thumbs of one attached TThumbsBrowser.
//
// This module holds the frame every operation shares: the attachment guard, the abort counter
// and progress convention, the default rename rules, the save parameters and the tracking of the
// system clipboard. The operations themselves are methods of the same class, one source file per
// group beside this one:
// - KVRComps_ThumbsBrowser_ShellProcessor_Rename.cpp: new file and folder names, sample texts;
// - KVRComps_ThumbsBrowser_ShellProcessor_Pick.cpp: picking file lists and the date folder tree;
// - KVRComps_ThumbsBrowser_ShellProcessor_Files.cpp: delete, recycle, copy and move to a folder;
// - KVRComps_ThumbsBrowser_ShellProcessor_Clipboard.cpp: cut, copy and paste.
//
// Abort and progress convention of every looping operation:
//   BeginProcess (clears an abort left from before); before each item, when Aborted, raise
//   OnProgress(this, 100, "") and leave the loop; after item i of n raise
//   OnProgress(this, TB_Round((i + 1) * 100.0 / n), caption); EndProcess (also on an exception:
//   use ProcessGuard). An abort stays visible in Aborted until the next BeginProcess.
//
// Names: every text that becomes part of a name is cleaned of "/", NUL and control characters;
// every finished file name and folder level is one name component (not "", "." or ".."); a
// writer checks each target with SH_IsTargetInsideFolder before it writes.
//
// Main thread only.

#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include "DateTime.h"
#include "Http.h"
#include "Shell.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>

class QMimeData;
class TThumbEx;
class TThumbsBrowser;

class TThumbsBrowserShellProcessor : public QObject
{
    Q_OBJECT

public:
    explicit TThumbsBrowserShellProcessor(QObject* owner = nullptr);
    ~TThumbsBrowserShellProcessor() override;
    TThumbsBrowserShellProcessor(const TThumbsBrowserShellProcessor&) = delete;
    TThumbsBrowserShellProcessor& operator=(const TThumbsBrowserShellProcessor&) = delete;

    // Starts following the system clipboard and raises OnClipBoardChanged once with the state of
    // the internal list. A processor that is never Loaded does not follow the clipboard. A second
    // call does nothing.
    void Loaded();
    bool IsLoaded() const { return fLoaded; }

    // ---- Attached browser (a guarded link: it reads null once the browser is gone)
    TThumbsBrowser* AttachedBrowser() const;
    void SetAttachedBrowser(TThumbsBrowser* browser);
    // True when a browser is attached; otherwise, with bReport, tells the user "Attached Browser
    // not assigned" through the current prompts, and returns false.
    bool CheckAttachedBrowser(bool bReport = true) const;

    // ---- Operation counter and abort
    void BeginProcess();
    void EndProcess();
    void AbortProcess() { fInProcessCtr = -1; }
    bool Aborted() const { return fInProcessCtr == -1; }
    // True aborts; false clears an abort (it never aborts).
    void SetAborted(bool value);
    int InProcessCtr() const { return fInProcessCtr; }

    // Holds BeginProcess for its lifetime and calls EndProcess on every exit path.
    class ProcessGuard
    {
    public:
        explicit ProcessGuard(TThumbsBrowserShellProcessor& p)
            : fP(p)
        {
            fP.BeginProcess();
        }
        ~ProcessGuard() { fP.EndProcess(); }
        ProcessGuard(const ProcessGuard&) = delete;
        ProcessGuard& operator=(const ProcessGuard&) = delete;

    private:
        TThumbsBrowserShellProcessor& fP;
    };

    // Raises OnProgress when it is set.
    void DoProgress(int per, const QString& caption);
    // The percentage of item i (0-based) of n done: TB_Round((i + 1) * 100 / n); 100 when n < 1.
    static int ProgressPercent(int i, int n);

    // ---- Default rename rules (stored with the real separators in place of "?")
    const TTB_Shell_FileRenameFormat& DefaultFormat_RenameFile() const
    {
        return fDefaultFormat_FileRename;
    }
    const TTB_Shell_FolderRenameFormat& DefaultFormat_RenameFolder() const
    {
        return fDefaultFormat_FolderRename;
    }
    void SetDefaultFormat_RenameFile(const TTB_Shell_FileRenameFormat& theValue);
    void SetDefaultFormat_RenameFolder(const TTB_Shell_FolderRenameFormat& theValue);
    // The rule with every "?" of DateFormat replaced by Sep_Date and every "?" of TimeFormat by
    // Sep_Time (the separators cleaned of "/" and control characters first).
    static TTB_Shell_FileRenameFormat ResolveSeparators(const TTB_Shell_FileRenameFormat& value);
    static TTB_Shell_FolderRenameFormat
    ResolveSeparators(const TTB_Shell_FolderRenameFormat& value);

    // ---- Other settings
    TTB_Browser_WIA_Transfer_JpegQuality WiaImportJpegQuality() const
    {
        return fWiaImportJpegQuality;
    }
    void SetWiaImportJpegQuality(TTB_Browser_WIA_Transfer_JpegQuality v)
    {
        fWiaImportJpegQuality = v;
    }
    const TTB_Shell_SaveParameters& SaveParametersDefault() const { return FSaveParametersDefault; }
    // The locale whose month names MMM and MMMM give (the user's locale unless set).
    const QLocale& Locale() const { return fLocale; }
    void SetLocale(const QLocale& locale) { fLocale = locale; }

    // The earliest year of a usable EXIF date.
    int MinExifYear = 1970;
    // Reference dates of the date pick modes; all three start at the time of creation.
    TDateTime Compare_Date = 0;
    TDateTime Compare_DateRange_Start = 0;
    TDateTime Compare_DateRange_End = 0;
    // The save options of conversions; starts as SaveParametersDefault().
    TTB_Shell_SaveParameters SaveParameters;

    // How long one picture's turn (its metadata read and its rewrite) may run before the list
    // gives it up: the file is left as it was, its entry fails with a note, and the thread still
    // in the libraries ends by itself without writing. A list waits for its turns while its
    // progress serves the window.
    std::chrono::milliseconds TurnTimeLimit { std::chrono::seconds(20) };
    // Seams (tests): run on a turn's own thread before the turn of `file` and once it ended
    // (given up or not).
    std::function<void(const QString& file)> BeforeTurn;
    std::function<void(const QString& file)> AfterTurn;

    // ---- Events
    TTB_Browser_ProgressEvent_Perc OnProgress;
    // While a run of copies writes a batch, before any copy of it is told: after each entry
    // written (or found not to be copied), the share of the run's entries done so far. An abort
    // raised from it (e.g. by a key the handler lets through) ends the run at once: none of the
    // batch's copies takes its name.
    TTB_Browser_ProgressEvent_Perc OnWriteProgress;
    TTB_Shell_RenamedFileEvent OnRenamedFile;
    TTB_Shell_RenamedCopiedFileEvent OnRenamedCopiedFile;
    TTB_Shell_ClipboardChange_Event OnClipBoardChanged;

    // ---- Clipboard
    // The internal cut and copy list.
    TTB_Shell_ClipboardRecord& Clipboard_Rcd() { return *fClipboard_Rcd; }
    const TTB_Shell_ClipboardRecord& Clipboard_Rcd() const { return *fClipboard_Rcd; }
    // Puts the files on the system clipboard (for a cut when `cut`), marked as this processor's
    // own data, so that the change it causes leaves the internal list as the caller set it.
    // False when nothing was put there.
    bool PutOwnFilesOnClipboard(const QStringList& files, bool cut);
    // True when the mime data was put there by this processor.
    bool IsOwnClipboardData(const QMimeData* data) const;
    // The reaction to a change of the system clipboard (called by the clipboard's change signal
    // once Loaded; public so that the reaction can be driven directly).
    void ClipboardChanged();

    // ==== Rename engine (KVRComps_ThumbsBrowser_ShellProcessor_Rename.cpp) ====================

    // The full new path of the thumb's file: `tofolder` (or the source's own folder when empty) +
    // the new name. `idx` is the file's 0-based position in the operation's list (numbering).
    // With checkexistence, the first free name of the series name, name_1, name_2, ... "" without
    // a thumb, or when the finished name is not one valid name component. rf_Custom, which has
    // no naming rule, keeps the file's name. `problem` (when given) receives why the rule's name
    // cannot be a file name ("" when it can).
    QString SH_OP_ReturnRenamedFile(bool bUseDefaultFormat, const TThumbEx* theThumb,
                                    const QString& tofolder, int idx,
                                    const TTB_Shell_FileRenameFormat& RenameFormat,
                                    bool checkexistence, QString* problem = nullptr) const;
    // Fills node_name (toPath + name, when toPath is given) and node_name_SubStrings (the name's
    // pieces, each a valid name component; an empty subject adds none) from node_info.Date_Used.
    // A name the rule makes that cannot be a folder is left out; `nameProblem` receives why
    // (a subject or date too long, "." or ".."), `levelProblem` why a piece was left out of
    // node_name_SubStrings ("" when nothing was).
    void SH_OP_ReturnRenamedFolder_Node(TTB_Shell_Tree_Folder_Node& theFolderNode,
                                        bool bUseDefaultFormat, const QString& toPath,
                                        const TTB_Shell_FolderRenameFormat& RenameFormat,
                                        QString* nameProblem = nullptr,
                                        QString* levelProblem = nullptr) const;
    QString
    SH_OP_ReturnRenamedFile_SampleString(bool bUseDefaultFormat,
                                         const TTB_Shell_FileRenameFormat& RenameFormat) const;
    QString
    SH_OP_ReturnRenamedFolder_SampleString(bool bUseDefaultFormat,
                                           const TTB_Shell_FolderRenameFormat& RenameFormat) const;
    static bool CompareDate(TDateTime dt1, TDateTime dt2, TTB_Shell_CompareDateMode datemode);

    // The date a thumb is named and grouped by when EXIF dates are wanted: its EXIF date when
    // that is usable (TB_IsDateFromYear with MinExifYear), else its file date.
    TDateTime UsableDate(const TThumbEx* theThumb) const;

    // True when `target` (a file or folder to be written) lies strictly inside `destination`,
    // compared exactly after lexical normalisation: every writer asks this before it writes.
    static bool SH_IsTargetInsideFolder(const QString& target, const QString& destination);

    // ==== Picking and the date folder tree (KVRComps_ThumbsBrowser_ShellProcessor_Pick.cpp) ===

    // Clears fl and appends the picked entries (source file names; "***WIA***" or "***WPD***"
    // and the absolute index for camera and device items). Nothing without an attached browser.
    void SH_OP_GetFilenameList(QStringList& fl, TTB_Shell_PickMode om,
                               TTB_Browser_PickCondition condition) const;
    void SH_OP_GetFilenameList_Checked(QStringList& fl) const;
    void SH_OP_GetFilenameList_Selected(QStringList& fl) const;
    // The thumbs the pick would give, in the same order (for operations that need the thumbs).
    std::vector<TThumbEx*> SH_OP_GetThumbList(TTB_Shell_PickMode om,
                                              TTB_Browser_PickCondition condition) const;
    // True when the thumb is offered by a date or source-type pick mode (the list modes
    // omPickAll, omPickSelected, omPickChecked and omPickRotated offer every thumb of their list).
    bool PickModeMatches(const TThumbEx* theThumb, TTB_Shell_PickMode om) const;
    // The entry of a thumb in a picked list.
    QString PickEntry(const TThumbEx* theThumb) const;

    // Replaces dl by the folder nodes of the visible thumbs (time linear in their number).
    void SH_OP_GetTreeNodes_byDate(TTB_Shell_Tree_Folders_NodeArray& dl,
                                   TTB_Shell_FolderNodes_PickMode mode, bool IgnoreExif,
                                   TTB_Browser_PickCondition condition) const;
    // The same over a list of thumbs given in display order (visible index = position).
    void SH_GetTreeNodes_byDate(TTB_Shell_Tree_Folders_NodeArray& dl,
                                const std::vector<TThumbEx*>& thumbs,
                                TTB_Shell_FolderNodes_PickMode mode, bool IgnoreExif,
                                TTB_Browser_PickCondition condition) const;
    static TTB_Shell_Tree_Folder_Node SH_Node_Folder_DefineNew(const QString& theRelativePAth);
    static bool SH_Nodes_CompareDate(const TTB_Shell_Tree_Folder_Node& node1,
                                     const TTB_Shell_Tree_Folder_Node& node2,
                                     TTB_Shell_FolderNodes_PickMode checkmode);
    static int SH_Nodes_CheckAddFolder(TTB_Shell_Tree_Folders_NodeArray& dl,
                                       const TTB_Shell_Tree_Folder_Node& theCandidateNode,
                                       TTB_Shell_FolderNodes_PickMode checkmode);

    // ---- Copy, move, rotation and conversion
    // (KVRComps_ThumbsBrowser_ShellProcessor_Copy.cpp,
    // KVRComps_ThumbsBrowser_ShellProcessor_Rotate.cpp)
    //
    // Nothing is ever replaced: a new file takes the wanted name or, when that is taken at the
    // moment it is created, the next free name of its series. Every change of an existing picture
    // is one safe rewrite. Each operation reports one entry per entry of its list, in list order;
    // a list ended by an abort leaves the rest NotDone (see Aborted()).

    // What became of one entry.
    enum TTB_Shell_EntryOutcome : int {
        eo_Done, // copied, moved, turned or written
        eo_Copied, // a move that ended as a copy: the source stays (reported by
                   // OnRenamedCopiedFile)
        eo_Failed, // tried and failed; the source and any original are as they were
        eo_Skipped, // nothing to do (no thumb, no new name, no mark, not a file of the right kind)
        eo_NotDone, // not reached: the operation was aborted before it
    };
    struct TTB_Shell_EntryReport
    {
        QString Source; // the entry's file (or address) as it was
        QString Target; // the file written, copied or moved to (a file turned in place: itself)
        TTB_Shell_EntryOutcome Outcome = eo_NotDone;
        QString Error; // why it failed or was skipped
        int ErrorCode = 0; // the errno value of a failure (ENOSPC: the destination is full)
    };
    using TTB_Shell_EntryReports = std::vector<TTB_Shell_EntryReport>;

    // A folder an operation created (each missing level, outermost first), so that an undo can
    // remove what the operation made.
    using TTB_Shell_CreatedFolderEvent
        = std::function<void(QObject* Sender, const QString& folder)>;
    TTB_Shell_CreatedFolderEvent OnCreatedFolder;
    // While OnRenamedCopiedFile runs: the identity of its source as it was copied (invalid when
    // the event reports a move that ended as a copy), for a caller that deletes or compares the
    // source later.
    Platform::FileIdentity CopiedSourceIdentity;

    // The thumb of the attached browser with this UniqueID; null when there is none (any more).
    TThumbEx* ThumbByUniqueID(const QUuid& id) const;

    // Holds a browser's update lock for its lifetime (unlocking refreshes the display); a browser
    // gone meanwhile is left alone.
    class BrowserUpdateGuard
    {
    public:
        explicit BrowserUpdateGuard(TThumbsBrowser* browser);
        ~BrowserUpdateGuard();
        BrowserUpdateGuard(const BrowserUpdateGuard&) = delete;
        BrowserUpdateGuard& operator=(const BrowserUpdateGuard&) = delete;

    private:
        QPointer<TThumbsBrowser> fBrowser;
    };

    // Copies the picked files into `tofolder` (their own folder when empty) under their new
    // names (SH_OP_ReturnRenamedFile with idx = position in the list). With bAddFolderByFileType
    // each file goes into a sub-folder named after its extension (upper case when the folder
    // rule's TypeFolder_Capitalized). bCopyFileDates gives each copy the picture's date
    // (SetCopiedFileDates); bChangeThumbsNames points each thumb at its copy. Raises
    // OnRenamedCopiedFile after each copy, OnCreatedFolder for each folder made, OnProgress after
    // each entry. Camera and device items are transferred from their device (TransferDeviceItem).
    TTB_Shell_EntryReports SH_OP_CopyRename(bool bUseDefaultFormat,
                                            const TTB_Shell_FileRenameFormat& FileRenameFormat,
                                            const TTB_Shell_FolderRenameFormat& FolderRenameFormat,
                                            const QString& tofolder, bool bAddFolderByFileType,
                                            bool bCopyFileDates, TTB_Shell_PickMode om,
                                            TTB_Browser_PickCondition condition,
                                            bool bChangeThumbsNames);
    TTB_Shell_EntryReports SH_OP_CopyRename_Checked(
        bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
        const TTB_Shell_FolderRenameFormat& FolderRenameFormat, const QString& tofolder,
        bool bAddFolderByFileType, bool bCopyFileDates);
    TTB_Shell_EntryReports SH_OP_CopyRename_Selected(
        bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
        const TTB_Shell_FolderRenameFormat& FolderRenameFormat, const QString& tofolder,
        bool bAddFolderByFileType, bool bCopyFileDates);
    // The same for given thumbs, held by UniqueID and looked up again before each entry (a thumb
    // gone meanwhile is eo_Skipped); numbering follows the position in `theThumbs`.
    TTB_Shell_EntryReports
    SH_OP_CopyRename_List(bool bUseDefaultFormat,
                          const TTB_Shell_FileRenameFormat& FileRenameFormat,
                          const TTB_Shell_FolderRenameFormat& FolderRenameFormat,
                          const QString& tofolder, bool bAddFolderByFileType, bool bCopyFileDates,
                          const std::vector<QUuid>& theThumbs, bool bChangeThumbsNames);

    // One folder's share of SH_OP_CopyRename_Groups.
    struct TTB_Shell_CopyGroup
    {
        QString tofolder;
        std::vector<QUuid> thumbs; // numbered by their position here
        // Before the group's first copy is written: makes what the group needs, the folders it
        // made in `made` (outermost first); false: none of the group's copies is written.
        std::function<bool(QStringList& made)> Prepare;
        // When the run tells the group: before its first entry (with the folders its Prepare
        // made; on an abort before that they are removed again) and after its last entry told.
        std::function<void(const QStringList& made)> Opened;
        std::function<void(const TTB_Shell_EntryReports& reports)> Closed;
    };
    // Copies the groups' thumbs as SH_OP_CopyRename_List copies each group into its tofolder, in
    // one run whose durable batches span the groups: each group is told (events, progress from 0
    // to 100, Opened and Closed) in the groups' order as its own run would tell it.
    void SH_OP_CopyRename_Groups(bool bUseDefaultFormat,
                                 const TTB_Shell_FileRenameFormat& FileRenameFormat,
                                 const TTB_Shell_FolderRenameFormat& FolderRenameFormat,
                                 bool bAddFolderByFileType, bool bCopyFileDates,
                                 const std::vector<TTB_Shell_CopyGroup>& groups,
                                 bool bChangeThumbsNames);

    // Moves the picked files as SH_OP_CopyRename copies them; each thumb follows its file.
    // OnRenamedFile after each move; a file whose move ended as a copy (its source could not be
    // removed, or could only be copied) raises OnRenamedCopiedFile instead (eo_Copied).
    TTB_Shell_EntryReports SH_OP_Rename(bool bUseDefaultFormat,
                                        const TTB_Shell_FileRenameFormat& FileRenameFormat,
                                        const TTB_Shell_FolderRenameFormat& FolderRenameFormat,
                                        const QString& tofolder, bool bAddFolderByFileType,
                                        TTB_Shell_PickMode om, TTB_Browser_PickCondition condition);
    TTB_Shell_EntryReports
    SH_OP_Rename_Checked(bool bUseDefaultFormat, const TTB_Shell_FileRenameFormat& FileRenameFormat,
                         const TTB_Shell_FolderRenameFormat& FolderRenameFormat,
                         const QString& tofolder, bool bAddFolderByFileType);
    TTB_Shell_EntryReports
    SH_OP_Rename_Selected(bool bUseDefaultFormat,
                          const TTB_Shell_FileRenameFormat& FileRenameFormat,
                          const TTB_Shell_FolderRenameFormat& FolderRenameFormat,
                          const QString& tofolder, bool bAddFolderByFileType);

    // The shared steps.
    // With bAddFolderByFileType: the name with a sub-folder named after its extension between
    // its folder and its file name (upper case with bTypeFolderCapitalized), the sub-folder made
    // with its missing parents (each one made is appended to createdFolders). A name without
    // extension, or without bAddFolderByFileType, is returned unchanged.
    static QString InsertTypeFolder(const QString& fileName, bool bAddFolderByFileType,
                                    bool bTypeFolderCapitalized,
                                    QStringList* createdFolders = nullptr);
    // Copies `source` to a new file `target`, or to the next free name of its series (name_1,
    // name_2, ...) when that is taken; `target` gets the name used. Nothing is left of a failed
    // or aborted copy (the abort is Aborted()). `copiedSource` receives the identity of the
    // source as it was copied.
    Platform::ShellResult SafeCopyFile(const QString& source, QString& target,
                                       Platform::FileIdentity* copiedSource = nullptr) const;
    // The name the copy of `source` meant for `wanted` takes as the copies of an import name
    // theirs: the first of its series (name, name_1, name_2, ...) that exists in no form on disk
    // and that `meant` (when set) does not claim for an earlier copy of the same run; "" when
    // none of the series is free, or when `wanted` is the source itself (such a copy is not
    // made). Nothing is written: a plan of copies shows the names they will take.
    static QString FreeTargetName(const QString& source, const QString& wanted,
                                  const std::function<bool(const QString& name)>& meant = {});
    // Moves `source` as SafeCopyFile copies it (across file systems a verified copy, then the
    // source's removal). eo_Done: moved; eo_Copied: the target is complete but the source stays;
    // eo_Failed: nothing changed.
    TTB_Shell_EntryOutcome SafeMoveFile(const QString& source, QString& target,
                                        QString* error = nullptr) const;
    // Points the thumb at the file (source type st_File) and rebuilds its captions.
    static void RepointThumb(TThumbEx* theThumb, const QString& fileName);
    // Sets the file's times to the thumb's usable EXIF date when the rule has UseExifDate, else
    // to its file date (local time).
    bool SetCopiedFileDates(const TThumbEx* theThumb, const QString& fileName,
                            const TTB_Shell_FileRenameFormat& FileRenameFormat) const;

    // Turns the files of the picked thumbs by their rotation marks (JPEG losslessly in place
    // with bAllowOverWriteFile; other formats re-encoded in place when they can be written back
    // whole, else saved as a new PNG beside the source, which gets a thumb). A picture whose
    // orientation tag is not 1 is first turned upright, then turned as marked. The mark of a
    // turned (or newly saved) picture is cleared; a failed turn keeps it (eo_Failed). A JPEG
    // whose size does not allow the exact turn gets the turned orientation tag with
    // bTagIfNotLossless (eo_Done, with a note), else it is left as it was (eo_Failed).
    TTB_Shell_EntryReports SH_OP_Rotate(TTB_Shell_PickMode om, TTB_Browser_PickCondition condition,
                                        bool bAllowOverWriteFile, bool bTagIfNotLossless = true);
    TTB_Shell_EntryReports SH_OP_Rotate_Checked(bool bAllowOverWriteFile);
    TTB_Shell_EntryReports SH_OP_Rotate_Selected(bool bAllowOverWriteFile);
    // The same for given thumbs (by UniqueID); bKeepFileTimes keeps each file's times through
    // the rewrite (an imported copy keeps the picture's date).
    TTB_Shell_EntryReports SH_OP_Rotate_List(const std::vector<QUuid>& theThumbs,
                                             bool bAllowOverWriteFile, bool bKeepFileTimes,
                                             bool bTagIfNotLossless = true);

    // Turns the JPEG and single-page TIFF files of the list upright by their thumb's EXIF
    // orientation (names without a shown thumb, and other files, are eo_Skipped); the thumb's
    // orientation becomes 1. bKeepFileTimes keeps each file's times.
    TTB_Shell_EntryReports SH_OP_CorrectImageOrientation_List(const QStringList& theFileList,
                                                              bool bKeepFileTimes = true);
    TTB_Shell_EntryReports SH_OP_CorrectImageOrientation(TTB_Shell_PickMode om,
                                                         TTB_Browser_PickCondition condition);
    TTB_Shell_EntryReports SH_OP_CorrectImageOrientation_Checked();
    TTB_Shell_EntryReports SH_OP_CorrectImageOrientation_Selected();

    // Saves a copy of each file or internet picture of the list in the format of `outputEXT`
    // (".jpg", ".bmp", ".png", ".tif"; empty: the entry's own), turned upright, into
    // `outputFolder` (when it exists; else the entry's own folder, the browser's current folder,
    // the program's folder) under the first free name of the numbered series (photo.png,
    // photo1.png, ...). SaveParameters fields left at their defaults take the picture's own values.
    // ReturnedFileNames receives one name per entry, in step with the list (the name written,
    // or the one meant when nothing was written: see the report).
    TTB_Shell_EntryReports SH_OP_SaveListTo(const QString& outputFolder, const QString& outputEXT,
                                            const QStringList& theFileList,
                                            QStringList* ReturnedFileNames = nullptr);
    TTB_Shell_EntryReports SH_OP_SaveTo(const QString& outputFolder, const QString& outputEXT,
                                        TTB_Shell_PickMode om, TTB_Browser_PickCondition condition,
                                        QStringList* ReturnedFileNames = nullptr);
    TTB_Shell_EntryReports SH_OP_SaveChecked_To(const QString& outputFolder,
                                                const QString& outputEXT);
    TTB_Shell_EntryReports SH_OP_SaveSelected_To(const QString& outputFolder,
                                                 const QString& outputEXT);

    // ---- Camera and portable-device transfers (KVRComps_ThumbsBrowser_ShellProcessor_Device.cpp)
    //
    // A transfer streams the item's file into a hidden temporary file beside the new name,
    // checks the byte count against the size the device gives, makes it durable and names it
    // without replacing anything (TB_TransferDeviceItem); only then, with bDelete, is the item
    // deleted on the device. A failed transfer deletes nothing and leaves no file. A deletion
    // that fails after a good transfer fails nothing: the file stays, so does the item, and
    // `deleted` (when given) tells which. A device that no longer answers fails with
    // TB_DeviceGoneError. The JPEG quality does not change what is written: the file always
    // holds the device's data unchanged.
    Platform::ShellResult TransferWIAItem(const TThumbEx* theThumb, const QString& destName,
                                          TTB_Browser_WIA_Transfer_JpegQuality quality,
                                          bool bDelete, bool* deleted = nullptr) const;
    Platform::ShellResult CopyWPDObject(const TThumbEx* theThumb, const QString& destName,
                                        bool bDelete, bool* deleted = nullptr) const;
    Platform::ShellResult DeleteWPDObject(const TThumbEx* theThumb) const;
    // Into `folder` under the item's own name (by the default file rule's capitalization and
    // extension, not renamed), the first free one of its series; `target` receives it.
    Platform::ShellResult TransferWIAItemToFolder(const TThumbEx* theThumb, const QString& folder,
                                                  bool bDelete, QString* target = nullptr,
                                                  bool* deleted = nullptr) const;
    Platform::ShellResult CopyWPDObjectToFolder(const TThumbEx* theThumb, const QString& folder,
                                                bool bDelete, QString* target = nullptr,
                                                bool* deleted = nullptr) const;
    // TransferWIAItem or CopyWPDObject, by the thumb's kind.
    Platform::ShellResult TransferDeviceItem(const TThumbEx* theThumb, const QString& destName,
                                             bool bDelete, bool* deleted = nullptr) const;

    // ---- Delete, recycle, copy and move to a folder
    // (KVRComps_ThumbsBrowser_ShellProcessor_Files.cpp)
    //
    // The list forms take file and folder names, internet addresses and the entries of camera
    // and device thumbs, and report one entry per entry of the list, in list order. Each kind is
    // handled from the last entry to the first. Files go through the safe list operations
    // (TB_DeleteFiles, TB_RecycleFiles, TB_CopyFilesTo, TB_MoveFilesTo): a name the folder
    // already holds is asked about (keep both under the next free name, skip, or stop) and never
    // replaced, and a move removes a source only once its copy is complete and on disk. Camera
    // and device entries (of the attached browser's thumbs) are transferred or deleted on their
    // device, after the files, one by one. The pick forms begin with the attachment guard and pick with (om, condition); the
    // _Checked and _Selected forms pick omPickChecked and omPickSelected with IfNo_condition.
    // Progress goes to OnProgress with the caption of what is done; an abort (AbortProcess, e.g.
    // from the progress window) leaves the entries not reached eo_NotDone.

    // Sends the files of the list to the trash (bSendToBin) or deletes them for good after
    // asking (No deletes nothing). A file the trash refuses is never deleted silently: the user
    // is asked whether to delete those for good. Folders, missing names and addresses are
    // eo_Skipped. With bRemoveThumbs the first visible thumb of each file that is gone leaves
    // the browser.
    TTB_Shell_EntryReports SH_OP_Delete(const QStringList& theFiles, bool bSendToBin,
                                        bool bRemoveThumbs);
    TTB_Shell_EntryReports SH_OP_Delete(TTB_Shell_PickMode om, TTB_Browser_PickCondition condition);
    TTB_Shell_EntryReports SH_OP_Delete_Checked();
    TTB_Shell_EntryReports SH_OP_Delete_Selected();
    TTB_Shell_EntryReports SH_OP_RecycletoBin(const QStringList& theFiles, bool bRemoveThumbs);
    TTB_Shell_EntryReports SH_OP_RecycletoBin(TTB_Shell_PickMode om,
                                              TTB_Browser_PickCondition condition);
    TTB_Shell_EntryReports SH_OP_RecycletoBin_Checked();
    TTB_Shell_EntryReports SH_OP_RecycletoBin_Selected();

    // Copies the files of the list into theFolder, and downloads each internet address into it
    // under its decoded last part (TB_UrlSafeFileName; an address that gives no usable name is
    // eo_Skipped). Folders and missing names are eo_Skipped.
    TTB_Shell_EntryReports SH_OP_CopytoFolder(const QString& theFolder,
                                              const QStringList& theFiles);
    TTB_Shell_EntryReports SH_OP_CopytoFolder(const QString& theFolder, TTB_Shell_PickMode om,
                                              TTB_Browser_PickCondition condition);
    TTB_Shell_EntryReports SH_OP_CopytoFolder_Checked(const QString& theFolder);
    TTB_Shell_EntryReports SH_OP_CopytoFolder_Selected(const QString& theFolder);

    // Moves the files of the list into theFolder. Internet addresses can only be copied: the
    // user is asked first ("There are internet files, ..."), and only Yes downloads them. The
    // pick form then points each thumb whose entry was moved at the file it became (its name
    // after a kept-both clash), or removes the thumb when that folder is not browsed; the thumb
    // of an entry skipped or failed stays as it was.
    TTB_Shell_EntryReports SH_OP_MovetoFolder(const QString& theFolder,
                                              const QStringList& theFiles);
    TTB_Shell_EntryReports SH_OP_MovetoFolder(const QString& theFolder, TTB_Shell_PickMode om,
                                              TTB_Browser_PickCondition condition);
    TTB_Shell_EntryReports SH_OP_MovetoFolder_Checked(const QString& theFolder);
    TTB_Shell_EntryReports SH_OP_MovetoFolder_Selected(const QString& theFolder);

    // The time-out and size cap of the downloads of internet addresses (no proxy).
    Platform::HttpOptions UrlDownloadOptions;

    // ---- Clipboard (KVRComps_ThumbsBrowser_ShellProcessor_Clipboard.cpp)
    //
    // The internal list keeps what was cut or copied, addresses included; the system clipboard
    // carries the local files and folders in the forms file managers read, so either side pastes
    // what the other cut or copied.

    // Appends the names to the internal list as copy entries and puts them on the clipboard for
    // copying. False for an empty list.
    bool SH_OP_Copy_TO_ClipBoard(const QStringList& theFiles);
    bool SH_OP_Copy_TO_ClipBoard(TTB_Shell_PickMode om, TTB_Browser_PickCondition condition);
    bool SH_OP_Copy_TO_ClipBoard_Checked();
    bool SH_OP_Copy_TO_ClipBoard_Selected();
    // Replaces the internal list by the names as cut entries and puts them on the clipboard for
    // moving. False for an empty list.
    bool SH_OP_Cut_TO_ClipBoard(const QStringList& theFiles);
    bool SH_OP_Cut_TO_ClipBoard(TTB_Shell_PickMode om, TTB_Browser_PickCondition condition);
    bool SH_OP_Cut_TO_ClipBoard_Checked();
    bool SH_OP_Cut_TO_ClipBoard_Selected();
    // Copies the copy entries and moves the cut entries (files and folders, a folder with its
    // content; never into itself or below itself) into theFolder, and saves the addresses into
    // it in their own format (SH_OP_SaveListTo). The cut entries then leave the internal list and
    // the system clipboard is emptied. One report per entry of the internal list, in its order.
    TTB_Shell_EntryReports SH_OP_Paste_FromClipboardToFolder(const QString& theFolder);
    // Browses the entries of the internal list that are files, folders (with their content) or
    // addresses.
    void SH_OP_ShowClipboardContentInBrowser();
    // The number of those entries (0 without a browser).
    int SH_OP_GetClipboardFileCount() const;
    bool SH_OP_ClipboardHasFiles() const;

private:
    // The list forms of the copy and the move to a folder.
    TTB_Shell_EntryReports TransferToFolder(const QString& theFolder, const QStringList& theFiles,
                                            bool bMove);

    QPointer<TThumbsBrowser> fattachedBrowser;
    int fInProcessCtr = 0;
    TTB_Shell_FolderRenameFormat fDefaultFormat_FolderRename;
    TTB_Shell_FileRenameFormat fDefaultFormat_FileRename;
    std::unique_ptr<TTB_Shell_ClipboardRecord> fClipboard_Rcd;
    TTB_Shell_SaveParameters FSaveParametersDefault;
    TTB_Browser_WIA_Transfer_JpegQuality fWiaImportJpegQuality = wtq_Png;
    QLocale fLocale;
    bool fLoaded = false;
    // Marks the clipboard data this processor put there itself.
    QUuid fClipboardToken;
};

// The private mime type that carries a processor's token on its own clipboard data.
inline constexpr char TB_ShellProcessorClipboardMime[] = "application/x-corvella-shellprocessor";
