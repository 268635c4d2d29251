#pragma once

// Free routines of the thumbnail component:
//   - file operations on lists of files and folders: delete, send to the trash, copy and move
//     into a folder, with progress, abort and a per-entry result; the copy of one file;
//   - file lists on the system clipboard (copy and cut) and back;
//   - splitting mixed lists of names into their kinds, and listing folders;
//   - small shared utilities (rectangles, sorting, percentages, source-type sets, locks, ...);
//   - pictures: loading (files and internet addresses), saving, EXIF thumbnails, turning files
//     upright, writing metadata, the natural order of names and the thumbnail cache key.
//
// Every file is written, moved, deleted or trashed through the platform's safe file operations
// (Shell.h): nothing is ever replaced, a source goes only after its copy was verified, and a
// failed trash never turns into a permanent delete. Questions go through the prompts interface.
//
// Sources: file operations, clipboard, lists and utilities in KVRComps_ThumbsBrowser_utils.cpp;
// the picture routines in KVRComps_ThumbsBrowser_utils_Pictures.cpp.
//
// Main thread for everything that can ask a question (the delete with confirmation and the copy
// and move in ncm_Ask mode) and for the clipboard; the listing routines and the rest run on any
// thread.

#include "Colors.h"
#include "DateTime.h"
#include "Http.h"
#include "Imaging.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"
#include "Metadata.h"
#include "Numeric.h"
#include "Shell.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Results of the file operations
// ---------------------------------------------------------------------------------------------

// What happened to one entry of a list.
enum TTB_Shell_FileOutcome : int {
    fo_Done, // deleted, trashed, copied or moved
    fo_Failed, // tried and failed (the entry's Result says why); a source stays where it was
    fo_Skipped, // left alone on purpose: the user chose to skip a name clash, or a move found the
                // entry already in the target folder
    fo_NotDone, // not reached: the operation was cancelled or aborted before this entry
};
CV_ENUM_LAST(TTB_Shell_FileOutcome, fo_NotDone);

struct TTB_Shell_FileResult
{
    QString Source; // the entry as the list gave it
    QString Target; // copy and move: the name it has (or was to have) in the folder; else empty
    TTB_Shell_FileOutcome Outcome = fo_NotDone;
    // Success for fo_Done; otherwise the reason (for a folder, the first of its content that
    // failed). ECANCELED for an abort.
    Platform::ShellResult Result;

    bool Ok() const { return Outcome == fo_Done; }
};

// The result of one operation on a list: one entry per entry of the list, in the list's order.
struct TTB_Shell_OpResult
{
    std::vector<TTB_Shell_FileResult> Files;
    // The user said No to the confirmation, chose Cancel at a name clash, or the operation's
    // abort test answered true.
    bool Aborted = false;

    // Every entry was done (true for an empty list).
    bool Succeeded() const;
    int Count(TTB_Shell_FileOutcome outcome) const;
    // The sources (or the targets) of the entries with that outcome, in list order.
    QStringList Sources(TTB_Shell_FileOutcome outcome) const;
    QStringList Targets(TTB_Shell_FileOutcome outcome) const;
};

// What a copy or move does when the folder already holds an entry of the same name. Nothing is
// ever replaced.
enum TTB_Shell_NameClashMode : int {
    ncm_Ask, // ask (TB_NameClashText): keep both under a unique name, skip, or cancel the rest
    ncm_UniqueName, // keep both: the new entry takes the first free name of TB_UniqueFileName's
                    // series ("name_1.ext", "name_2.ext", ...; a folder "name_1", ...)
};
CV_ENUM_LAST(TTB_Shell_NameClashMode, ncm_UniqueName);

// Progress: percent done (0..100) and the caption of the operation from the string table
// ("Copying Files..", "Moving Files..", "Deleting Files..", "Recycling Files.."). After an abort
// the last call is (100, "").
using TTB_Shell_ProgressEvent = std::function<void(int percent, const QString& caption)>;

struct TTB_Shell_OpOptions
{
    TTB_Shell_NameClashMode NameClash = ncm_Ask;
    TTB_Shell_ProgressEvent OnProgress;
    // Asked before every entry, every file inside a folder and every chunk of a copy; true stops
    // the operation (what is half-copied is removed; what is done stays done).
    std::function<bool()> AbortRequested;
};

// Titles of the operations (the captions of their questions).
QString TB_DeleteFilesTitle(); // "Delete Files"
QString TB_RecycleFilesTitle(); // "Send Files To Recycle Bin"
QString TB_CopyFilesTitle(const QString& folder); // "Copy Files To " + folder
QString TB_MoveFilesTitle(const QString& folder); // "Move Files To " + folder

// The texts of the questions.
QString TB_DeleteConfirmText(const QStringList& files, bool bAllowUndo);
QString TB_NameClashText(const QString& name, const QString& folder, const QString& uniqueName);

// ---------------------------------------------------------------------------------------------
// File operations
// ---------------------------------------------------------------------------------------------

// The "shell list" of a list of names: the entries that exist as files (regular files, or
// symbolic links to regular files), taken from the last entry to the first. Folders and missing
// names are dropped.
QStringList TB_MakeShellFileList(const QStringList& files);

// Deletes the entries of the list, one result per entry.
// - bAllowUndo: each entry (file or folder) goes to the user's trash, as TB_RecycleFiles; an
//   entry the trash refuses stays where it is (fo_Failed), it is never deleted instead.
// - without it: each name is removed for good, one at a time; only files and symbolic links
//   (never the file a link points to); a folder fails with EISDIR and stays.
// - bConfirm: asks once, before anything happens (TB_DeleteConfirmText, Yes/No); No leaves every
//   entry fo_NotDone and sets Aborted.
TTB_Shell_OpResult TB_DeleteFiles(const QStringList& shellList, bool bConfirm, bool bAllowUndo,
                                  const TTB_Shell_OpOptions& options = {});

// Sends every entry to the trash without asking (see TB_DeleteFiles with bAllowUndo).
TTB_Shell_OpResult TB_RecycleFiles(const QStringList& shellList,
                                   const TTB_Shell_OpOptions& options = {});

// Copies each entry (a file, or a folder with everything in it) into `folder` under its own name.
// A name the folder already holds is never replaced: options.NameClash decides. A folder is never
// copied into itself or below itself (EINVAL). Inside a copied folder, entries that are neither
// folders nor files (devices, sockets, links that do not lead to a file) are not copied, and the
// folder's result is then a failure naming the first of them. The target folder must exist
// (ENOENT otherwise, for every entry).
TTB_Shell_OpResult TB_CopyFilesTo(const QStringList& shellList, const QString& folder,
                                  const TTB_Shell_OpOptions& options = {});

// Moves each entry into `folder` as TB_CopyFilesTo copies it. A file or folder on the same file
// system is renamed; across file systems each file is copied, verified and only then removed, and
// the emptied source folders are removed afterwards (those still holding something stay). An entry
// already in `folder` is fo_Skipped. Symbolic links are not moved (ELOOP).
TTB_Shell_OpResult TB_MoveFilesTo(const QStringList& shellList, const QString& folder,
                                  const TTB_Shell_OpOptions& options = {});

// Copies one file to a new name: fails (EEXIST) when the target exists, else the copy is created
// exclusively, flushed to disk and given the source's modification time.
Platform::ShellResult TB_CopyFile(const QString& source, const QString& target);

// ---------------------------------------------------------------------------------------------
// Clipboard
// ---------------------------------------------------------------------------------------------

// Puts the files (and folders) on the system clipboard for copying, or for moving with bCut, in
// the forms file managers read. Names are put there without a trailing "/". False for an empty
// list (the clipboard then stays as it was) or when there is no clipboard.
bool TB_FilesToClipboard(const QStringList& files, bool bCut);
bool TB_CopyFilesToClipboard(const QStringList& files);
bool TB_CutFilesToClipboard(const QStringList& files);

// The local files on the system clipboard, in order (the list is cleared first), and whether they
// were cut (bIsMove).
void TB_GetClipboardFiles(QStringList& files, bool& bIsMove);

// ---------------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------------

// Clears `output` and fills it with the entries of `input` that exist as files (regular files, or
// symbolic links to regular files), from the last entry to the first.
void TB_FilterExistingFiles(const QStringList& input, QStringList& output);

// Clears `output` and fills it with the entries of `input` that are URLs (TB_IsUrl), camera
// pseudo paths (TB_IsWIAPath) or portable-device pseudo paths (TB_IsWPDPath), from the last
// entry to the first.
void TB_FilterUrls(const QStringList& input, QStringList& output);
void TB_FilterWIAPaths(const QStringList& input, QStringList& output);
void TB_FilterWPDPaths(const QStringList& input, QStringList& output);

// Appends, as folder + "/" + name in the order the folder lists them, the files (regular files,
// or symbolic links to regular files) of one folder, without going into sub-folders, whose
// extension (trimmed, A-Z without case) is a readable picture or movie extension
// (TB_ReadableExts). Nothing when the folder cannot be read.
void TB_ListReadableFiles(QStringList& output, const QString& folder);

// Clears `output` and fills it with every sub-folder of `folder` at any depth, as folder + "/" +
// name: each sub-folder followed at once by its own sub-folders (depth first, in the order the
// folder lists them). Symbolic links are not followed (nor listed); hidden folders are listed; a
// folder whose content cannot be read is listed but not entered. An empty folder name does
// nothing (the list is left as it is). `onEnter`, when given, is asked before each folder is
// entered (the top folder included): false for the top folder lists nothing; false for a
// sub-folder keeps it in the list without entering it, while the folders being listed still
// list their remaining sub-folders (each asked in turn).
void TB_ListSubFolders(const QString& folder, QStringList& output,
                       const std::function<bool(const QString& folder)>& onEnter = {});

// ---------------------------------------------------------------------------------------------
// Small utilities
// ---------------------------------------------------------------------------------------------

// Width and height of a rectangle whose corners are both inside it (Right - Left + 1).
int TB_RectWidth(const QRect& rect);
int TB_RectHeight(const QRect& rect);
// The rectangle with Right and Bottom moved one further out (for drawing routines that leave
// the right and bottom edges out).
QRect TB_RectToDrawRect(const QRect& rect);
// The point lies in the rectangle, borders included.
bool TB_PtInRectIncl(const QPoint& point, const QRect& rect);

// Sorts the list by the locale's comparison (ties by code unit), ascending or descending.
void TB_SortStrings(QStringList& list, bool bDescending = false);

// Adds the folder, with a trailing "/", unless the list holds the same folder text (paths
// compare exactly); true when it was added. An empty folder is not added.
bool TB_AddUniqueFolder(QStringList& list, const QString& folder);

// 0 when max < min, 100 when min = max, else round((pos - min + 1) / (max - min + 1) * 100).
int TB_PercentOf(int pos, int min, int max);

// The number of members of a caption settings set.
int TB_CaptionsSettingsCount(const TTB_Thumb_CaptionsSettings& settings);

// The trimmed text equals, ignoring the case of A-Z, one of the trimmed items.
bool TB_TextInArray(const QString& text, const QStringList& items);

// The day of `date` with the hours, minutes, seconds and milliseconds of `time`; `date` as it is
// when either is not a valid date-time.
TDateTime TB_DateWithTime(TDateTime date, TDateTime time);

// Index of the first format whose Extension equals `extension` (A-Z without case); -1 if none.
int TB_IndexOfFileFormat(const std::vector<TTB_Browser_FileFormat>& formats,
                         const QString& extension);

// Empties Extension and Description and clears IsMultiPicture, IsVideo and ReaderFunction;
// GenericFile stays.
void TB_ClearFileFormat(TTB_Browser_FileFormat& format);

// The source kinds whose thumbs load a picture, those that are not file-system paths, those
// that are files of the PC or the internet, and those of portable devices.
constexpr TTB_SourceTypes TB_SourceTypesLoadable()
{
    return { st_File, st_Folder, st_FolderNav, st_URL, st_WPDFile, st_WPDFolder };
}
constexpr TTB_SourceTypes TB_SourceTypesNotInPaths()
{
    return { st_General, st_FolderNav, st_WIA, st_WPDFile, st_WPDFolder };
}
constexpr TTB_SourceTypes TB_SourceTypesFiles()
{
    return { st_File, st_Folder, st_URL };
}
constexpr TTB_SourceTypes TB_SourceTypesWPD()
{
    return { st_WPDFile, st_WPDFolder };
}
// Every source kind not in `types`.
TTB_SourceTypes TB_SourceTypesComplement(const TTB_SourceTypes& types);

// When `target` is given, its items become the source's; a missing source sets `target` to null
// (the list it pointed to is not freed: its owner keeps it).
void TB_CopyStrings(const QStringList* source, QStringList*& target);

// The colour a TColor paints with: a system colour is resolved through the application's
// palette; a plain colour is returned as it is.
Platform::TColor TB_ColorToRGB(Platform::TColor color);

// Locks shared with threads that free themselves are held by std::shared_ptr: "freeing" one drops
// this reference, and the lock lives on while a thread still holds another.
template<class Mutex> void TB_FreeCriticalSection(std::shared_ptr<Mutex>& lock)
{
    lock.reset();
}

// Enters the lock; false when there is none or entering it failed.
template<class Mutex> bool TB_TryAcquire(Mutex* lock)
{
    if (!lock)
        return false;
    try {
        lock->lock();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Leaves a lock entered with TB_TryAcquire; nothing for a missing lock.
template<class Mutex> void TB_TryRelease(Mutex* lock) noexcept
{
    if (lock)
        lock->unlock();
}

// ---------------------------------------------------------------------------------------------
// Pictures (KVRComps_ThumbsBrowser_utils_Pictures.cpp)
// ---------------------------------------------------------------------------------------------
// Loading pictures and their parameters, saving, EXIF thumbnails, turning pictures upright,
// writing metadata, and the natural order of names. Every rewrite of a picture goes through the
// safe rewrite (a temporary file, flushed, renamed over the original): when anything fails the
// original keeps every byte. Any thread, except where said.

// The reader of one picture: what to read, the parameters read and the decoded bitmap.
struct TTB_ImageIO
{
    // ---- Set by the caller before a load ----
    bool GetThumbnail = false; // read in thumbnail mode: the embedded EXIF thumbnail (RAW preview)
    int WantedWidth = 0; // 0 x 0: full size; otherwise a scaling decoder stops near this size
    int WantedHeight = 0;
    bool RAW_HalfSize = true;
    bool RAW_QuickInterpolate = true;
    int Page = 0;
    const std::atomic<bool>* Cancel = nullptr; // set from another thread to stop the decode
    QString ProxyAddress; // for TB_LoadFromUrl
    QString ProxyUser;
    QString ProxyPassword;
    Platform::ImageSaveOptions SaveOptions; // for TB_SaveImageFile

    // ---- Filled by a read ----
    QString FileName; // the file (or address) the parameters belong to; empty: none read
    Platform::ImageInfo Params; // size, format, pages, BigTIFF, EXIF flag, orientation, ICC, ...
    Platform::FileMetadata Meta; // EXIF, IPTC and XMP
    QImage Bitmap; // the decoded picture (RGB888, RGBA8888 or Grayscale8)
    bool ThumbnailUsed = false; // the bitmap is the embedded thumbnail (or RAW preview)
    QString Error; // why the last read failed; empty after a success

    bool HasExifData() const { return Params.hasExif || Meta.HasExif(); }
};

// Reads a file's parameters and metadata without decoding the picture (the bitmap is left as
// it is). False, with io.Error, when the file is no picture the readers know.
bool TB_ReadImageParams(TTB_ImageIO& io, const QString& fileName);

// Loads the file into io (parameters, metadata and bitmap) when its format is known. In
// thumbnail mode the embedded EXIF thumbnail is decoded (a RAW file's preview); a file without
// one leaves the bitmap empty and still returns true. Otherwise the whole picture is decoded and
// converted to sRGB by its embedded colour profile. bQuickRAWInterpolation sets the RAW reader's
// quick interpolation.
bool TB_LoadImageFile(TTB_ImageIO& io, const QString& fileName, bool bQuickRAWInterpolation);
// The same through a reader of its own; the bitmap receives the picture.
bool TB_LoadBitmapFromFile(QImage& bitmap, const QString& fileName, bool bQuickRAWInterpolation);

// Loads the picture of an http or https address (through io's proxy settings); false for any
// other text, a failed download or a body that is no picture. Called on the main thread, it
// waits for the transfer serving the thread's events (Platform::HttpGetOnWorker).
bool TB_LoadFromUrl(TTB_ImageIO& io, const QString& text);
// Downloads the address into the file `targetFile`, whose name must be one plain name component
// (not "", "." or "..") in an existing folder. An existing file of that name is replaced safely
// (a failure leaves it as it was); a new one is created without replacing anything.
bool TB_DownloadFile(const QString& address, const QString& targetFile, const QString& proxy,
                     const QString& user, const QString& password, QString* error = nullptr);
// Downloads the address into the new file `targetFile` (same name rules) without replacing
// anything: the body is fetched on a worker thread within the time-out and size cap of `options`
// (Platform::HttpGetOnWorker; `abortRequested` stops it with ECANCELED), then written as
// Platform::WriteNewFile writes (a hidden temporary file, flushed, given its name only while that
// name is free: EEXIST otherwise). A download that fails, is too large (EFBIG) or times out
// (ETIMEDOUT) leaves nothing behind.
Platform::ShellResult TB_DownloadNewFile(const QString& address, const QString& targetFile,
                                         const Platform::HttpOptions& options = {},
                                         const std::function<bool()>& abortRequested = {});

// Saves io's bitmap in the format of the file's extension (JPEG, PNG, BMP, TIFF) with io's save
// options, without colour profile and without metadata. An existing file is replaced safely; a
// new one is created without replacing anything.
bool TB_SaveImageFile(TTB_ImageIO& io, const QString& fileName, QString* error = nullptr);

// False when any size is 0; true when w1 = h1 or the aspects w1/h1 and w2/h2 differ by at most
// 0.15.
bool TB_SameAspect(int w1, int h1, int w2, int h2);

// The similarity used by TB_ThumbMatchesBitmap: 1 minus the mean absolute difference of the R,
// G and B values (over 255) of two pictures of one size; 0 for pictures of different sizes.
double TB_ImageSimilarity(const QImage& a, const QImage& b);
// True when the bitmap, scaled to fit the thumbnail and centred on it, looks like it
// (TB_ImageSimilarity above 0.95); false when either is missing or their aspects differ.
bool TB_ThumbMatchesBitmap(const QImage& thumbnail, const QImage& bitmap);

// Whether the file's EXIF thumbnail fits its picture: compared with `bitmap` when one is given,
// else by aspect. io's parameters are read again with bForceRead, when they belong to another
// file or carry no EXIF data.
bool TB_CheckExifThumbnail(TTB_ImageIO& io, const QString& fileName, bool bForceRead,
                           const QImage* bitmap);

// Turns the bitmap upright for an EXIF orientation (1..8; other values do nothing).
void TB_ApplyExifOrientation(QImage& bitmap, int orientation);

// Scales width x height to fit the box keeping its aspect (also enlarging).
void TB_FitSize(int& width, int& height, int boxWidth, int boxHeight);

// The outcome of turning a file upright.
enum TTB_OrientationFix : int {
    ofx_Turned, // the picture was turned and its orientation is now 1
    ofx_NotNeeded, // nothing to do: orientation 1 or none, or not a file of the routine's kind
    ofx_NotPossible, // the picture cannot be turned without loss (a partial edge block would
                     // move) or in its form; it is unchanged and its tag still shows it upright
    ofx_Failed, // reading or writing failed; the file is unchanged
    ofx_Tagged, // a user's turn that cannot be made without loss: the pixels are unchanged and
                // the orientation tag (EXIF and XMP) now shows the picture turned
};
CV_ENUM_LAST(TTB_OrientationFix, ofx_Tagged);

// The one EXIF orientation that first turns a picture tagged `tagOrientation` upright and then
// turns it a quarter to the right (tRmRight) or to the left (tRmLeft); TRmNone: the tag itself.
int TB_TurnedOrientation(int tagOrientation, TTB_Thumb_RotationMode mode);

// Turns a JPEG file upright by its own orientation tag and then as `mode` (TRmNone: upright
// only), losslessly in one perfect transform, with its EXIF thumbnail, its pixel dimensions and
// orientation 1, in one safe rewrite; the XMP orientation follows and nothing else of the
// metadata changes. A picture whose size does not allow the exact transform is ofx_NotPossible
// with TRmNone; with a user's turn it keeps its pixels and gets the combined orientation tag
// (ofx_Tagged), or, without bTagIfNotLossless, is left untouched as ofx_NotPossible. A file
// upright with TRmNone is ofx_NotNeeded.
//
// `mayWrite`, when set, is asked once, after the turned file was written and flushed beside the
// original, just before it takes the original's place: false removes it and leaves the file as it
// was (ofx_Failed). A caller that gave up waiting for a turn refuses it so; once the gate let it
// through, only the rename is left.
using TTB_WriteGate = std::function<bool()>;
TTB_OrientationFix TB_TurnJpegFile(const QString& fileName, TTB_Thumb_RotationMode mode,
                                   bool bKeepFileTimes = true, QString* error = nullptr,
                                   bool bTagIfNotLossless = true,
                                   const TTB_WriteGate& mayWrite = {});
// The same for a single-page classic TIFF: the turned pixels take the place of the old strips in
// the file's own compression and bit depth; only the entries of the strips, the size, the
// resolution (swapped by a quarter turn), the orientation, the EXIF pixel dimensions and the XMP
// orientation change, every other tag and block keeps its bytes. Forms the TIFF turn does not
// handle (several pages, BigTIFF, tiled, JPEG-compressed, not a TIFF at all) are ofx_NotPossible.
TTB_OrientationFix TB_TurnTiffFile(const QString& fileName, TTB_Thumb_RotationMode mode,
                                   bool bKeepFileTimes = true, QString* error = nullptr,
                                   const TTB_WriteGate& mayWrite = {});

// Turns a JPEG file upright (TB_TurnJpegFile with TRmNone). `orientation` is what the caller
// believes; the file's own tag decides (a file already upright is not turned again).
TTB_OrientationFix TB_FixJpegOrientation(const QString& fileName, int orientation,
                                         bool bKeepFileTimes = true, QString* error = nullptr,
                                         const TTB_WriteGate& mayWrite = {});
// Turns a single-page TIFF upright (TB_TurnTiffFile with TRmNone).
TTB_OrientationFix TB_FixTiffOrientation(const QString& fileName, int orientation,
                                         bool bKeepFileTimes = true, QString* error = nullptr,
                                         const TTB_WriteGate& mayWrite = {});

// The file's own orientation (0 when it has none) and the metadata that turning a JPEG upright
// rewrites (its EXIF block and its XMP packet, empty when it has none) as the file holds them now,
// to be given back when the turn is taken back (TB_TurnBackUpright). A TIFF's turn changes single
// tags only: no block is kept for it. False when the file cannot be read or is neither.
bool TB_ReadUprightBlocks(const QString& fileName, int& orientation, QByteArray& exifBlock,
                          QByteArray& xmpPacket);
// Takes back the upright turn of a JPEG or single-page TIFF that showed with `orientation` (2..8)
// before: its pixels are turned back losslessly (a TIFF's strips are coded again in the file's own
// compression), its orientation tag (and XMP orientation) is `orientation` again, and a JPEG gets
// back its EXIF block and XMP packet as TB_ReadUprightBlocks read them before the turn; every other
// block and tag is left as it is. The file keeps its times. False, the file unchanged, when the
// file does not stand upright now or cannot be turned back.
bool TB_TurnBackUpright(const QString& fileName, int orientation, const QByteArray& exifBlock,
                        const QByteArray& xmpPacket, QString* error = nullptr);

// Turns the EXIF thumbnail of a JPEG file by `angle` degrees counter-clockwise (a multiple of
// 90), sets orientation 1 and the pixel dimensions of the picture as it is; a file with EXIF but
// no usable thumbnail gets a new one (TB_RebuildExifThumbnail, forced). True when the file was
// rewritten.
bool TB_RotateExifThumbnail(const QString& fileName, int angle, QString* error = nullptr);
// Remakes the EXIF thumbnail of a JPEG file from its picture when forced, when it has none of a
// size, or when its aspect is off by more than 0.3; the new one keeps the old long side (150
// without one) and the file gets orientation 1. True when the file was rewritten.
bool TB_RebuildExifThumbnail(const QString& fileName, bool bForce, QString* error = nullptr);

// True when EXIF and IPTC can be written into the file: by extension, a JPEG, or a TIFF that
// `params` (when given) shows single-page and not BigTIFF; otherwise the parameters must belong
// to the file and describe such a JPEG or TIFF.
bool TB_CanWriteMetadata(const QString& fileName, const TTB_ImageIO* params, bool bByExtension);

// Writes edited metadata into a local JPEG or single-page TIFF file in one safe rewrite that keeps
// the file's access and modification times: applyFields puts the edited fields into the file's record; the EXIF block is written when
// bExif and bExifModified, the IPTC block when bIptc and bIptcModified. False (the file
// unchanged) for an address, a missing file, a file that cannot take metadata or any failure.
bool TB_SaveMetaFields(const QString& fileName, bool bExif, bool bIptc, bool bExifModified,
                       bool bIptcModified,
                       const std::function<void(Platform::FileMetadata&)>& applyFields,
                       QString* error = nullptr);

// Natural order of names: negative, 0 or positive. Letters without case, runs of digits by their
// value (a longer run after a shorter one, "9" < "10", "2" < "01"), then the shorter name first;
// with bIgnoreExt the names are compared without their extensions, and equal names then by their
// extensions' character codes as written.
int TB_CompareNatural(const QString& name1, const QString& name2, bool bIgnoreExt);
// A name folded as TB_CompareNatural compares it: lower-cased, with bIgnoreExt without its
// extension, which goes to *ext as written ("" without bIgnoreExt). A sort folds each name once
// instead of at every compare.
QString TB_NaturalFold(const QString& name, bool bIgnoreExt, QString* ext);
// TB_CompareNatural of two names already folded, given with their extensions.
int TB_CompareNaturalFolded(QStringView s1, QStringView ext1, QStringView s2, QStringView ext2);

// The thumbnail cache key of a file: its full name, "|", its last-write date as ISO 8601 local
// time with milliseconds ("2024-03-01T10:20:30.123"), "|", its size in decimal. The same for
// every locale; a change of date (to the millisecond) or size gives another key. A date outside
// the years 1 to 9999 is written as its day count.
QString TB_MakeThumbKey(const QString& name, qint64 size, TDateTime date);
