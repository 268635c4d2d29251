#pragma once

// The file-operation processor of a thumbnail browser: a non-visual object that runs file
// operations on the thumbs of one attached TThumbsBrowser.
//
// This module holds the frame every operation shares: the attachment guard, the abort counter
// and progress convention, the default rename rules, the save parameters and the tracking of the
// system clipboard. The operations themselves are methods of the same class, one source file per
// group beside this one:
// - KVRComps_ThumbsBrowser_ShellProcessor_Rename.cpp: new file and folder names, sample texts;
// - KVRComps_ThumbsBrowser_ShellProcessor_Pick.cpp: picking file lists and the date folder tree.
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

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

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

    // ---- Events
    TTB_Browser_ProgressEvent_Perc OnProgress;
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
    // no naming rule, keeps the file's name.
    QString SH_OP_ReturnRenamedFile(bool bUseDefaultFormat, const TThumbEx* theThumb,
                                    const QString& tofolder, int idx,
                                    const TTB_Shell_FileRenameFormat& RenameFormat,
                                    bool checkexistence) const;
    // Fills node_name (toPath + name, when toPath is given) and node_name_SubStrings (the name's
    // pieces, each a valid name component; an empty subject adds none) from node_info.Date_Used.
    void SH_OP_ReturnRenamedFolder_Node(TTB_Shell_Tree_Folder_Node& theFolderNode,
                                        bool bUseDefaultFormat, const QString& toPath,
                                        const TTB_Shell_FolderRenameFormat& RenameFormat) const;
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

private:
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
