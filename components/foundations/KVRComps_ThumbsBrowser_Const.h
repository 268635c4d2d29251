#pragma once

// File-extension tables of the thumbnail component, the tests built on them, the filter test of
// the browser, the mask of all readable files, the pseudo paths of camera items and
// portable-device objects, and a case-blind substring search.
//
// Extensions carry their leading dot. They compare ignoring the case of A-Z only and ignoring
// leading and trailing blanks and control characters (every code unit up to U+0020).

#include <QImage>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <functional>
#include <span>
#include <vector>

namespace Platform {
struct ImageFileFormat;
}

inline constexpr std::array<QStringView, 3> TB_JpegExts { u".JPG", u".JPEG", u".JPE" };
inline constexpr std::array<QStringView, 2> TB_TiffExts { u".TIF", u".TIFF" };
inline constexpr std::array<QStringView, 1> TB_GifExts { u".GIF" };
inline constexpr std::array<QStringView, 1> TB_IcoExts { u".ICO" };
inline constexpr std::array<QStringView, 15> TB_MovieExts { u".AVI",  u".MPG", u".MPE", u".MPEG",
                                                            u".WMV",  u".ASF", u".IVF", u".WM",
                                                            u".MP4",  u".MOV", u".QT",  u".RM",
                                                            u".M2TS", u".MTS", u".MOD" };
inline constexpr std::array<QStringView, 38> TB_RawExts {
    u".3FR", u".ARI", u".ARW", u".BAY", u".CRW", u".CR2", u".CAP", u".DCR", u".DCS", u".DNG",
    u".DRF", u".EIP", u".ERF", u".FFF", u".IIQ", u".K25", u".KDC", u".MDC", u".MEF", u".MOS",
    u".MRW", u".NEF", u".NRW", u".OBM", u".ORF", u".PEF", u".PTX", u".PXN", u".R3D", u".RAF",
    u".RAW", u".RWL", u".RW2", u".RWZ", u".SR2", u".SRF", u".SRW", u".X3F"
};

// The markers of the pseudo paths ("***WIA***" + index, "***WPD***" + index).
inline constexpr QStringView TB_WIAPathMarker = u"***WIA***";
inline constexpr QStringView TB_WPDPathMarker = u"***WPD***";

// A format read by a reader of the host (the browser calls ReaderFunction for it).
// The reader fills theIEBMP and returns true; it may clear bCanSaveToDB to keep the picture out
// of the thumbnail cache.
using TTB_Browser_FileReaderFunction = std::function<bool(
    bool& bCanSaveToDB, QImage& theIEBMP, const QString& theFileName, int thePicIdx)>;

struct TTB_Browser_FileFormat
{
    QString Extension; // with the dot
    QString Description;
    bool IsMultiPicture = false;
    bool IsVideo = false;
    TTB_Browser_FileReaderFunction ReaderFunction; // may be empty
    bool GenericFile = false;
};

// Upper-case table: entry c is the simple upper-case form of the UTF-16 code unit c.
using TTB_UpperTable = std::array<char16_t, 65536>;
const TTB_UpperTable& TB_UpperTable();

// The working lists, built at start-up (or by their first reader, when that comes first) and
// read-only afterwards (read without a lock).
// TB_ReadableExts: the extensions of every readable format in registry order, then the movie
// extensions. TB_WritableExts: the extensions of every writable format.
const QStringList& TB_ReadableExts();
const QStringList& TB_WritableExts();

// True when the trimmed text equals one of the trimmed items 0..highIndex, comparing A-Z
// without case. A highIndex past the end is taken as the last item.
bool TB_TextInArrayShell(QStringView text, std::span<const QStringView> items, qsizetype highIndex);
bool TB_TextInArrayShell(QStringView text, const QStringList& items, qsizetype highIndex);

bool TB_IsJpegExt(QStringView ext);
bool TB_IsTiffExt(QStringView ext);
bool TB_IsGifExt(QStringView ext);
bool TB_IsIcoExt(QStringView ext);
bool TB_IsRawExt(QStringView ext);
bool TB_IsMovieExt(QStringView ext);
bool TB_IsExifFormatExt(QStringView ext); // JPEG, TIFF or RAW
bool TB_IsPictureExt(QStringView ext); // readable and not a movie

// The browser's file-filter test: "[*.*]" or "*.*" take every extension; "[PICTURE FILES]",
// "[RAW FILES]" and "[VIDEO FILES]" (exactly so written) take that class; otherwise "*" + ext
// must equal the whole filter (A-Z without case) or, with `partial`, occur anywhere in it.
bool TB_ExtMatchesFilter(QStringView ext, QStringView filter, bool partial);

// "*.ext;" for every readable extension in order; empty when there is none.
QString TB_GetReadFilesMask();

// 1-based position of `sub` in `text` at or after `start`, comparing code units through
// TB_UpperTable; 0 when the text is empty, start < 1 or nothing is found. An empty `sub` is
// found at `start`.
int TB_PosText(QStringView sub, QStringView text, int start);

QString TB_MakeWIAPath(int index);
QString TB_MakeWPDPath(int index);
bool TB_IsWIAPath(QStringView text);
bool TB_IsWPDPath(QStringView text);
// The index after the marker; -1 when the text is not such a pseudo path or its tail is not a
// non-negative decimal number.
int TB_WIAPathIndex(QStringView text);
int TB_WPDPathIndex(QStringView text);

// An extension as the lists hold it: "" for a text shorter than 2 characters; a leading "*"
// dropped; a "." put in front unless there is one. The letters keep their case.
QString TB_NormalizeExt(QStringView registryExt);

// Appends the extensions of the format registry (readable ones to TB_ReadableExts, writable ones
// to TB_WritableExts). An extension that normalises to less than ".x" is skipped.
void TB_FillExtListsFromFormats();
void TB_FillExtListsFromFormats(const std::vector<Platform::ImageFileFormat>& formats);
// Appends the movie extensions to TB_ReadableExts.
void TB_AddMovieExts();
// Empties both lists, then fills them from the registry and adds the movie extensions.
void TB_RebuildExtLists();
void TB_RebuildExtLists(const std::vector<Platform::ImageFileFormat>& formats);

// Start-up of the module: the upper-case table, the image plug-ins, the extension lists. Runs
// before any thread starts; calling it again rebuilds the lists. Shut-down empties the lists.
void ThumbsBrowserConstStartUp();
void ThumbsBrowserConstShutDown();
