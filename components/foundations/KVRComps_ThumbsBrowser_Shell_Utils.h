#pragma once

// Rename formats, pick modes and destination-tree records of the thumbnail component, the
// library-wide default rename formats, and the component's small shell and file helpers: paths,
// unique names, file dates and sizes, URLs, shell icons and type names, special folders and the
// file-operation processor's internal clipboard list.
//
// Paths use "/"; routines named after the backslash keep their names. Paths compare exactly
// (the file system is case-sensitive); extensions compare ignoring the case of A-Z only.
// Everything here runs on any thread unless said otherwise.

#include "DateTime.h"
#include "Numeric.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <time.h>

class QFileInfo;

// ==== Rename formats ===========================================================================
// Enumerations are stored as their ordinal (settings, presets): the member order is fixed.

enum TTB_Shell_FileRenameOptions : int {
    rf_Subject_Date,
    rf_Date_Subject,
    rf_donotrename,
    rf_usenumeration,
    rf_Custom,
};
CV_ENUM_LAST(TTB_Shell_FileRenameOptions, rf_Custom);

enum TTB_Shell_FolderRenameOptions : int {
    rfd_Subject_Date,
    rfd_Date_Subject,
    rfd_Subject,
    rfd_usenumeration,
    rfd_Custom,
};
CV_ENUM_LAST(TTB_Shell_FolderRenameOptions, rfd_Custom);

enum TTB_Shell_FileRename_Capitalization : int {
    fc_AsOriginal,
    fc_CapitalizeAll,
    fc_CapitalizeName,
    fc_CapitalizeExtension,
    fc_UncapitalizeAll,
    fc_UncapitalizeName,
    fc_UncapitalizeExtension,
};
CV_ENUM_LAST(TTB_Shell_FileRename_Capitalization, fc_UncapitalizeExtension);

// Date and time patterns hold "?" where the separator goes ("YYYY?MM?DD", "HH?NN?SS?ZZZ").
struct TTB_Shell_FileRenameFormat
{
    bool ChangeExt = false;
    QString NewExt;
    QString FixedStr;
    QString Sep_Main;
    QString Sep_Date;
    QString Sep_Time;
    QString Sep_FileSubject;
    QString Sep_FileAuthor;
    QString DateFormat;
    QString TimeFormat;
    TTB_Shell_FileRenameOptions RenameOptions = rf_Subject_Date;
    TTB_Shell_FileRename_Capitalization CapitalizeOptions = fc_AsOriginal;
    bool UseExifDate = false;

    bool operator==(const TTB_Shell_FileRenameFormat&) const = default;
};

struct TTB_Shell_FolderRenameFormat
{
    QString FixedStr;
    QString Sep_Main;
    QString Sep_Date;
    QString Sep_Time;
    QString Sep_Subject;
    QString DateFormat;
    TTB_Shell_FolderRenameOptions RenameOptions = rfd_Subject_Date;
    bool UseExifDate = false;
    bool AddFileTypeFolder = false;
    bool TypeFolder_Capitalized = false;

    bool operator==(const TTB_Shell_FolderRenameFormat&) const = default;
};

// ==== Pick modes and conditions =================================================================

enum TTB_Shell_PickMode : int {
    omPickAll,
    omPickSelected,
    omPickChecked,
    omPickRotated,
    omPicksameYear,
    omPicksameMonth,
    omPicksameDay,
    omPicksameYearMonth,
    omPickSameDate,
    omPickSameDateRange,
    omPickSameDatetime,
    omPickSameExifYear,
    omPicksameExifMonth,
    omPicksameExifDay,
    omPickSameExifYearMonth,
    omPickSameExifDate,
    omPickSameExifDateRange,
    omPickFolders,
    omPickFiles,
    omPickUrls,
    omPickWia,
    omPickWPDFolders,
    omPickWPDFiles,
};
CV_ENUM_LAST(TTB_Shell_PickMode, omPickWPDFiles);
static_assert(Platform::EnumCount<TTB_Shell_PickMode>() == 23);

enum TTB_Shell_FolderNodes_PickMode : int {
    fn_PickNone,
    fn_PicksameYear,
    fn_PicksameMonth,
    fn_PicksameDay,
    fn_PicksameYearMonth,
    fn_PickSameDate,
};
CV_ENUM_LAST(TTB_Shell_FolderNodes_PickMode, fn_PickSameDate);

enum TTB_Shell_CompareDateMode : int { cd_date, cd_year, cd_yearmonth };
CV_ENUM_LAST(TTB_Shell_CompareDateMode, cd_yearmonth);

enum TTB_Browser_PickCondition : int { IfSelected, IfChecked, IfNo_condition };
CV_ENUM_LAST(TTB_Browser_PickCondition, IfNo_condition);

// ==== Destination tree ==========================================================================

struct TTB_Shell_Tree_File_Node_Info
{
    TDateTime Date = 0; // file date
    TDateTime Date_EXIF = 0; // EXIF date
    TDateTime Date_Used = 0; // the date the node is grouped and named by

    bool operator==(const TTB_Shell_Tree_File_Node_Info&) const = default;
};

struct TTB_Shell_Tree_File_Node
{
    QString node_name;
    QString node_FileName_Full;
    QString node_FileName_Short;
    TTB_Shell_Tree_File_Node_Info node_info;
    quint32 idx = 0; // index of the file's thumb in the browser's list of all thumbs

    bool operator==(const TTB_Shell_Tree_File_Node&) const = default;
};

using TTB_Shell_Tree_Files_NodeArray = std::vector<TTB_Shell_Tree_File_Node>;

struct TTB_Shell_Tree_Folder_Node
{
    QString node_name;
    QStringList node_name_SubStrings;
    QString node_relativepath;
    TTB_Shell_Tree_File_Node_Info node_info;
    int FilesCount = 0; // entries of Files in use (Files may be longer)
    TTB_Shell_Tree_Files_NodeArray Files;
    int FolderIdx = 0;

    bool operator==(const TTB_Shell_Tree_Folder_Node&) const = default;
};

using TTB_Shell_Tree_Folders_NodeArray = std::vector<TTB_Shell_Tree_Folder_Node>;

// ==== Save parameters of the convert operation ==================================================
// The options the picture writers honour. A field equal to the default counts as "not set" and
// takes the loaded picture's own value.

enum TTB_Shell_TIFFCompression : int {
    tiffc_Uncompressed,
    tiffc_LZW,
    tiffc_Deflate,
    tiffc_PackBits,
    tiffc_JPEG,
};
CV_ENUM_LAST(TTB_Shell_TIFFCompression, tiffc_JPEG);

struct TTB_Shell_SaveParameters
{
    int BitsPerSample = 8;
    int Dpi = 96;
    int DpiX = 96;
    int DpiY = 96;
    int SamplesPerPixel = 3;
    bool JPEG_OptimalHuffman = false;
    bool JPEG_Progressive = false;
    int JPEG_Quality = 80; // 1..100
    int JPEG_Smooth = 0; // 0..100
    TTB_Shell_TIFFCompression TIFF_Compression = tiffc_Uncompressed;
    QString TIFF_DocumentName;
    QString TIFF_ImageDescription;
    int TIFF_JPEGQuality = 80;
    int PNG_Compression = 5; // zlib level 0..9
    bool PNG_Interlaced = false;

    bool operator==(const TTB_Shell_SaveParameters&) const = default;
};

// ==== Events ====================================================================================

// OnProgress of the file-operation and print processors: a percentage and a caption.
using TTB_Browser_ProgressEvent_Perc
    = std::function<void(QObject* Sender, int per, const QString& Caption)>;
// OnRenamedFile: a file was renamed or moved.
using TTB_Shell_RenamedFileEvent
    = std::function<void(const QString& oldname, const QString& newname)>;
// OnRenamedCopiedFile: a file was copied under a new name.
using TTB_Shell_RenamedCopiedFileEvent
    = std::function<void(const QString& srcname, const QString& destname)>;

// ==== Shared enumerations of the browser ========================================================

enum TTB_SourceType : int {
    st_General,
    st_File,
    st_Folder,
    st_FolderNav,
    st_WIA,
    st_URL,
    st_WPDFile,
    st_WPDFolder,
    st_WPDFolderNav,
};
CV_ENUM_LAST(TTB_SourceType, st_WPDFolderNav);
using TTB_SourceTypes = Platform::EnumSet<TTB_SourceType>;

enum TTB_Browser_SortType : int {
    stNameA,
    stNameD,
    stDateA,
    stDateD,
    stEXIFDateA,
    stEXIFDateD,
    stSizeA,
    stSizeD,
    stFolderA,
    stFolderD,
    stFileTypeA,
    stFileTypeD,
    stNameNaturalA,
    stNameNaturalD,
    stFolderNaturalA,
    stFolderNaturalD,
    stCustomA,
    stCustomD,
    stAsFromReportHeader,
    stNameWithPathA,
    stNameWithPathD,
    stNameWithPathNaturalA,
    stNameWithPathNaturalD,
    stTopTitleA,
    stTopTitleD,
    stBottomTitleA,
    stBottomTitleD,
    stNotSorted,
};
CV_ENUM_LAST(TTB_Browser_SortType, stNotSorted);
static_assert(Platform::EnumCount<TTB_Browser_SortType>() == 28);

enum TTB_Browser_CurrentBrowsingMode : int { bm_Files, bm_WIA, bm_WPD, bm_Undefined };
CV_ENUM_LAST(TTB_Browser_CurrentBrowsingMode, bm_Undefined);

enum TTB_Browser_WIA_Transfer_JpegQuality : int { wtq_Png, wtq_Jpeg96, wtq_Jpeg90 };
CV_ENUM_LAST(TTB_Browser_WIA_Transfer_JpegQuality, wtq_Jpeg90);

// ==== Defaults and mappings =====================================================================

// The library-wide default rename formats (read-only).
const TTB_Shell_FileRenameFormat& TB_DefaultFileRenameFormat();
const TTB_Shell_FolderRenameFormat& TB_DefaultFolderRenameFormat();

// True when the date is above 0 and its year is at least minYear: an EXIF date that counts.
bool TB_IsDateFromYear(int minYear, TDateTime date);

// The grouping implied by a folder format (its DateFormat still holding "?"), by the file date
// or, with exifFlag, by the EXIF date.
TTB_Shell_PickMode TB_FolderFormatPickMode(const TTB_Shell_FolderRenameFormat& format,
                                           bool exifFlag);

// The folder-node grouping of a pick mode.
TTB_Shell_FolderNodes_PickMode TB_PickModeToNodesPickMode(TTB_Shell_PickMode mode);

// ==== Paths and folders =========================================================================

// The path with a trailing "/"; unchanged when it has one; "" stays "".
QString TB_IncludeBackslash(const QString& path);
// The folder that holds the path (a trailing "/" of the path ignored), with a trailing "/".
// The parent of "/" is "/"; a bare name has no folder ("").
QString TB_ParentFolder(const QString& path);
// A path as folders compare it: lexically normalised ("//", "." and ".." resolved by the text),
// with a trailing "/". Two paths name the same folder for the functions below when their keys
// are equal.
QString TB_FolderKey(const QString& path);
// Exact comparison of the two paths (lexically normalised, with trailing "/"): below 0, 0,
// above 0.
int TB_CompareFolders(const QString& a, const QString& b);
bool TB_SameFolder(const QString& a, const QString& b);
// True when the path (lexically normalised, with a trailing "/") begins with the folder (the
// same), compared exactly: the path is the folder or lies in it. "/a/b/../c" is not in "/a/b";
// an empty folder holds nothing.
bool TB_IsInFolder(const QString& path, const QString& folder);
// The number of "/" in the path without its trailing "/" (0 for "/"). A mount point deeper
// down is still a drive root: see TB_IsDriveRoot.
int TB_FolderDepth(const QString& path);
// True for "/" and for every folder a file system is mounted on now.
bool TB_IsDriveRoot(const QString& folder);
// Non-overlapping, case-sensitive occurrences of sub in text; 0 when either is empty.
int TB_CountSubstr(const QString& sub, const QString& text);
// True when the folder holds no entry besides "." and ".." (hidden ones count); false when it
// cannot be listed.
bool TB_IsFolderEmpty(const QString& folder);
// The extension without its dot, A-Z upper-cased when `upper` is set.
QString TB_GetFileExtNoDot(const QString& fileName, bool upper);
// Gives a regular file that its owner may not write the owner's write permission back; true
// only when the permission was missing and adding it worked.
bool TB_ClearReadOnly(const QString& fileName);

// ==== Unique names ==============================================================================
// A name is taken when anything exists there (file, folder, dangling symlink). Whoever writes
// the name still opens it exclusively and moves on to the next candidate on a clash.

// "name.ext", "name_1.ext", "name_2.ext", ...: the first that is free.
QString TB_UniqueFileName(const QString& fileName);
// The name unchanged when free, else "name1.ext", "name2.ext", ...
QString TB_UniqueFileNameNumbered(const QString& fileName);
// The candidate of TB_UniqueFileName with the number n (0 gives the name itself), for a writer
// that found candidate n taken after all and goes on from n + 1.
QString TB_UniqueFileNameCandidate(const QString& fileName, int n);
QString TB_UniqueFileNameNumberedCandidate(const QString& fileName, int n);

// ==== Dates and sizes ===========================================================================
// File times are UTC; these routines give and take local date-times. Linux keeps a birth time
// on some file systems only and never lets it be set: a missing one reads as the modification
// time, and the creation flag of TB_SetFileDates is ignored.

// The last-write time of a directory entry as a local date-time (0 when it cannot be converted).
TDateTime TB_SearchRecDate(const struct stat& record);
TDateTime TB_SearchRecDate(const QFileInfo& record);
// The last-write time; the current date-time when nothing is there.
TDateTime TB_GetFileDate(const QString& fileName);
// The size in bytes; 0 when nothing is there.
qint64 TB_GetFileSize(const QString& fileName);
// The same, telling a missing file apart (nullopt).
std::optional<TDateTime> TB_FindFileDate(const QString& fileName);
std::optional<qint64> TB_FindFileSize(const QString& fileName);
// Creation, last-access and last-write times; false when the file cannot be looked at or a time
// cannot be converted (outputs then not all set).
bool TB_GetFileDates(const QString& fileName, TDateTime& creation, TDateTime& lastAccess,
                     TDateTime& lastWrite);
// Sets the last-write and last-access times whose flags are set to dateTime (local time).
// Returns false when the file is missing, the date cannot be converted or the system refused.
bool TB_SetFileDates(const QString& fileName, TDateTime dateTime, bool setCreation,
                     bool setLastWrite, bool setLastAccess);
// A file time (UTC) as a local date-time; false when it cannot be converted.
bool TB_FileTimeToDateTime(const struct timespec& fileTime, TDateTime& dateTime);
// The locale's short date pattern in the codes of Platform::FormatDateTime.
QString TB_GetShortDateFormat();

// ==== URLs ======================================================================================

// 1 for "http://", 2 for "https://", 3 for "ftp://" (A-Z without case), else 0.
int TB_UrlKind(const QString& text);
bool TB_IsUrl(const QString& text);
// The value of a hexadecimal text (one trailing "H" allowed); 0 when any other character is in it.
qint64 TB_HexToInt64(const QString& text);
// Each "%" and the two characters after it become one code unit of that value (0 when they are
// not hexadecimal); "+" becomes a blank; a "%" among the last two characters is copied as is.
QString TB_UrlDecode(const QString& text);
// The text after the last "/" (decoded when asked).
QString TB_UrlFileName(const QString& url, bool decode);
// The text up to and including the last "/" (decoded when asked).
QString TB_UrlPath(const QString& url, bool decode);
// The decoded file part of a URL as a file name to write: cleaned of "/" and control characters
// (Platform::CleanNamePart) and checked to be one name component; "" when it cannot be one.
QString TB_UrlSafeFileName(const QString& url);

// ==== Shell: icons, type names, special folders =================================================

// The icon of the file's type into `bitmap` (256 x 256 with `jumbo`, else 32 x 32). Always
// gives a picture: a generic one when no icon theme has one. Any thread.
bool TB_GetShellIcon(const QString& fileName, QImage& bitmap, bool jumbo);
// The description of the file type of an extension (with its dot); "" when none is known.
QString TB_GetFileTypeName(const QString& ext);

// Identifiers of the special folders (the classic CSIDL numbers).
enum : int {
    CSIDL_DESKTOP = 0x0000,
    CSIDL_PERSONAL = 0x0005,
    CSIDL_MYMUSIC = 0x000d,
    CSIDL_MYVIDEO = 0x000e,
    CSIDL_DESKTOPDIRECTORY = 0x0010,
    CSIDL_FONTS = 0x0014,
    CSIDL_TEMPLATES = 0x0015,
    CSIDL_APPDATA = 0x001a,
    CSIDL_LOCAL_APPDATA = 0x001c,
    CSIDL_INTERNET_CACHE = 0x0020,
    CSIDL_MYPICTURES = 0x0027,
    CSIDL_PROFILE = 0x0028,
    CSIDL_COMMON_DOCUMENTS = 0x002e,
};
// The folder of a special folder identifier (no trailing "/"); "" when it has none here.
QString TB_GetSpecialFolderPath(int csidl);
// Empties the list and adds, each with a trailing "/": the special folders of the identifiers
// 0..59, the home folder, the XDG user folders (each as named and, where it exists, with its
// symbolic links resolved), "/" and every mount point; no duplicates.
void TB_FillSpecialFolders(QStringList& list);
// True when the folder is one of the special folders: where it exists its symbolic links (of
// itself or of a parent) are resolved first; the paths then compare exactly.
bool TB_IsSpecialFolder(const QString& folder);

// ==== Internal clipboard of the file-operation processor =======================================

enum TTB_Shell_FileType : int { shft_File, shft_Folder, shft_Url, shft_Wia, shft_Other };
CV_ENUM_LAST(TTB_Shell_FileType, shft_Other);
using TTB_Shell_FileTypes = Platform::EnumSet<TTB_Shell_FileType>;

enum TTB_Shell_ClipboardOperation : int { coCut, coCopy };
CV_ENUM_LAST(TTB_Shell_ClipboardOperation, coCopy);

// OnClipBoardChanged of the processor.
using TTB_Shell_ClipboardChange_Event = std::function<void(QObject* Sender, bool bHasFiles)>;

class TTB_Shell_ClipboardItem
{
public:
    TTB_Shell_ClipboardItem(const QString& filename, TTB_Shell_ClipboardOperation operationType)
        : m_filename(filename)
        , m_operationType(operationType)
    {
    }
    const QString& filename() const { return m_filename; }
    TTB_Shell_ClipboardOperation OperationType() const { return m_operationType; }

private:
    QString m_filename;
    TTB_Shell_ClipboardOperation m_operationType;
};

class TTB_Shell_ClipboardRecord
{
public:
    TTB_Shell_ClipboardRecord() = default;
    virtual ~TTB_Shell_ClipboardRecord() = default;
    TTB_Shell_ClipboardRecord(const TTB_Shell_ClipboardRecord&) = delete;
    TTB_Shell_ClipboardRecord& operator=(const TTB_Shell_ClipboardRecord&) = delete;

    quintptr NextHandle() const { return fNextHandle; }
    void SetNextHandle(quintptr handle) { fNextHandle = handle; }
    bool HasFiles() const { return !fItems.empty(); }
    bool InternalMode() const { return fInternalMode; }
    int Count() const { return int(fItems.size()); }

    // Appends one copy item per name, keeping the items already there.
    void CopyToClip(const QStringList& files);
    // Replaces the list by one cut item per name.
    void CutToClip(const QStringList& files);
    void ClearClip();
    // Removes the cut items, keeping the copy items in their order; with `keep`, the cut items
    // named there stay too.
    void ClearFilesToCut(const QStringList& keep = {});
    void SetInternalMode() { fInternalMode = true; }
    void UnSetInternalMode() { fInternalMode = false; }
    // Empties `list` and adds the names of the items that pass the filter; nothing without a list.
    void GetFiles(QStringList* list, TTB_Shell_FileTypes fileTypes) const;
    // Empties the lists given and sorts the items that pass the filter into them.
    void GetFilesToCopyOrCut(QStringList* copyList, QStringList* cutList,
                             TTB_Shell_FileTypes fileTypes) const;
    // The item at index; throws std::out_of_range outside the list.
    const TTB_Shell_ClipboardItem& GetItem(int index) const;

private:
    quintptr fNextHandle = 0;
    std::vector<std::unique_ptr<TTB_Shell_ClipboardItem>> fItems;
    bool fInternalMode = false;
};

// True when a name passes the clipboard's file-type filter: shft_File and a regular file there,
// shft_Folder and a folder there, shft_Url and TB_IsUrl, or shft_Wia or shft_Other in the set.
bool TB_PassesFileTypeFilter(const QString& name, TTB_Shell_FileTypes fileTypes);

// ==== Module start-up ==========================================================================

// Fills the special-folder list (the defaults need no start-up). Shut-down empties it.
void ThumbsBrowserShellUtilsStartUp();
void ThumbsBrowserShellUtilsShutDown();
