/*
 * Classifies file extensions against fixed tables and two shared lists of readable and writable
 * extensions, tests them against browser filters, and builds and parses pseudo paths. Start-up
 * registers the image plug-ins and then copies the extensions out of the format registry; a reader
 * that comes earlier triggers that copy once through EnsureExtListsBuilt. The lists carry no lock,
 * so a rebuild or the shut-down must not overlap with readers. Extension tests fold A-Z only,
 * while TB_PosText folds through the full upper-case table.
 */
#include "KVRComps_ThumbsBrowser_Const.h"

#include "ImageFormats.h"

#include <QChar>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// Written only by the start-up (before any thread runs), read without a lock afterwards.
QStringList& ReadableList()
{
    static QStringList list;
    return list;
}

QStringList& WritableList()
{
    static QStringList list;
    return list;
}

// Delphi's Trim: every code unit up to U+0020 goes at both ends.
QStringView TrimBlanks(QStringView text)
{
    // The result is a view into the caller's text, not a copy, so that text has to outlive it. A
    // text of blanks alone ends with first == last and gives an empty view.
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20)
        --last;
    return text.sliced(first, last - first);
}

char16_t AsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

bool AsciiSameText(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a.at(i).unicode()) != AsciiUpper(b.at(i).unicode()))
            return false;
    }
    return true;
}

// True when `sub` occurs in `text`, comparing A-Z without case (masks fold ASCII only).
bool AsciiContains(QStringView text, QStringView sub)
{
    if (sub.size() > text.size())
        return false;
    for (qsizetype at = 0; at + sub.size() <= text.size(); ++at) {
        if (AsciiSameText(text.sliced(at, sub.size()), sub))
            return true;
    }
    return false;
}

int PathIndex(QStringView text, QStringView marker)
{
    if (!text.startsWith(marker))
        return -1;
    const QStringView tail = text.sliced(marker.size());
    // Only plain decimal digits: no sign, no blanks, no overflow.
    if (tail.isEmpty() || tail.size() > 9)
        return -1;
    // Nine digits reach 999999999 at most, which fits a 32-bit int. For ***WIA***12 the tail 12
    // gives 1, then 1 * 10 + 2 = 12.
    int value = 0;
    for (const QChar c : tail) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

const TTB_UpperTable& TB_UpperTable()
{
    static const std::unique_ptr<TTB_UpperTable> table = [] {
        // Held on the heap: 65536 entries of 2 bytes make 128 KB, a lot for a stack frame.
        auto made = std::make_unique<TTB_UpperTable>();
        for (char32_t c = 0; c < 65536; ++c) {
            // Surrogate halves have no case; QChar maps them (and every caseless unit) to itself.
            const char32_t upper = QChar::toUpper(c);
            (*made)[c] = upper < 0x10000 ? char16_t(upper) : char16_t(c);
        }
        return made;
    }();
    return *table;
}

namespace {
// The lists are built by the start-up; a reader that comes first (a test, a tool) gets them
// built once here rather than empty.
void EnsureExtListsBuilt()
{
    // The emptiness test keeps lists that a rebuild has already filled. TB_RebuildExtLists has to
    // use ReadableList and WritableList directly, because calling TB_ReadableExts from inside
    // call_once would wait on itself.
    static std::once_flag built;
    std::call_once(built, [] {
        if (ReadableList().isEmpty() && WritableList().isEmpty())
            TB_RebuildExtLists();
    });
}
} // namespace

const QStringList& TB_ReadableExts()
{
    EnsureExtListsBuilt();
    return ReadableList();
}

const QStringList& TB_WritableExts()
{
    EnsureExtListsBuilt();
    return WritableList();
}

bool TB_TextInArrayShell(QStringView text, std::span<const QStringView> items, qsizetype highIndex)
{
    const QStringView wanted = TrimBlanks(text);
    // A negative highIndex or an empty table leaves the loop nothing to do, so the answer is
    // false.
    const qsizetype last = std::min<qsizetype>(highIndex, qsizetype(items.size()) - 1);
    for (qsizetype i = 0; i <= last; ++i) {
        if (AsciiSameText(wanted, TrimBlanks(items[size_t(i)])))
            return true;
    }
    return false;
}

bool TB_TextInArrayShell(QStringView text, const QStringList& items, qsizetype highIndex)
{
    const QStringView wanted = TrimBlanks(text);
    const qsizetype last = std::min<qsizetype>(highIndex, items.size() - 1);
    for (qsizetype i = 0; i <= last; ++i) {
        if (AsciiSameText(wanted, TrimBlanks(items.at(i))))
            return true;
    }
    return false;
}

namespace {
template<size_t N> bool InTable(QStringView ext, const std::array<QStringView, N>& table)
{
    return TB_TextInArrayShell(ext, std::span<const QStringView>(table), qsizetype(N) - 1);
}
} // namespace

bool TB_IsJpegExt(QStringView ext)
{
    return InTable(ext, TB_JpegExts);
}

bool TB_IsTiffExt(QStringView ext)
{
    return InTable(ext, TB_TiffExts);
}

bool TB_IsGifExt(QStringView ext)
{
    return InTable(ext, TB_GifExts);
}

bool TB_IsIcoExt(QStringView ext)
{
    return InTable(ext, TB_IcoExts);
}

bool TB_IsRawExt(QStringView ext)
{
    return InTable(ext, TB_RawExts);
}

bool TB_IsMovieExt(QStringView ext)
{
    return InTable(ext, TB_MovieExts);
}

bool TB_IsExifFormatExt(QStringView ext)
{
    return TB_IsJpegExt(ext) || TB_IsTiffExt(ext) || TB_IsRawExt(ext);
}

bool TB_IsPictureExt(QStringView ext)
{
    const QStringList& readable = TB_ReadableExts();
    // Movie extensions are part of the readable list, see TB_AddMovieExts, so they are taken out
    // again here: .MP4 is readable but not a picture.
    return TB_TextInArrayShell(ext, readable, readable.size() - 1) && !TB_IsMovieExt(ext);
}

bool TB_ExtMatchesFilter(QStringView ext, QStringView filter, bool partial)
{
    if (filter == u"[*.*]" || filter == u"*.*")
        return true;
    if (filter == u"[PICTURE FILES]")
        return TB_IsPictureExt(ext);
    if (filter == u"[RAW FILES]")
        return TB_IsRawExt(ext);
    if (filter == u"[VIDEO FILES]")
        return TB_IsMovieExt(ext);
    // For .jpg the mask is *.jpg, which equals the filter *.JPG. With partial it is also found
    // inside a list such as *.png;*.jpg.
    const QString mask = QStringLiteral("*") + ext.toString();
    if (AsciiSameText(mask, filter))
        return true;
    return partial && AsciiContains(filter, mask);
}

QString TB_GetReadFilesMask()
{
    QString mask;
    // An extension shared by two formats appears twice, as nothing removes duplicates.
    for (const QString& ext : TB_ReadableExts())
        mask += QStringLiteral("*") + ext + QStringLiteral(";");
    return mask;
}

int TB_PosText(QStringView sub, QStringView text, int start)
{
    if (text.isEmpty() || start < 1)
        return 0;
    if (sub.isEmpty())
        return start <= text.size() ? start : 0;
    const TTB_UpperTable& upper = TB_UpperTable();
    // The table maps one unit to one unit, so positions stay aligned. Searching b in aBcb from
    // start 3 begins at index 2 and returns 4; from start 1 it returns 2.
    for (qsizetype at = start - 1; at + sub.size() <= text.size(); ++at) {
        qsizetype i = 0;
        while (i < sub.size() && upper[text.at(at + i).unicode()] == upper[sub.at(i).unicode()])
            ++i;
        if (i == sub.size())
            return int(at + 1);
    }
    return 0;
}

QString TB_MakeWIAPath(int index)
{
    return TB_WIAPathMarker.toString() + QString::number(index);
}

QString TB_MakeWPDPath(int index)
{
    return TB_WPDPathMarker.toString() + QString::number(index);
}

bool TB_IsWIAPath(QStringView text)
{
    return text.startsWith(TB_WIAPathMarker);
}

bool TB_IsWPDPath(QStringView text)
{
    return text.startsWith(TB_WPDPathMarker);
}

int TB_WIAPathIndex(QStringView text)
{
    return PathIndex(text, TB_WIAPathMarker);
}

int TB_WPDPathIndex(QStringView text)
{
    return PathIndex(text, TB_WPDPathMarker);
}

QString TB_NormalizeExt(QStringView registryExt)
{
    // Both *.jpg and jpg become .jpg, while *. becomes a lone dot, which
    // TB_FillExtListsFromFormats skips.
    if (registryExt.size() < 2)
        return {};
    QStringView ext = registryExt;
    if (ext.startsWith(u'*'))
        ext = ext.sliced(1);
    if (ext.startsWith(u'.'))
        return ext.toString();
    return QStringLiteral(".") + ext.toString();
}

void TB_FillExtListsFromFormats(const std::vector<Platform::ImageFileFormat>& formats)
{
    const auto append = [](QStringList& list, const QStringList& exts) {
        for (const QString& ext : exts) {
            const QString normal = TB_NormalizeExt(ext);
            // "" or a lone "." would make the read mask take every file.
            if (normal.size() >= 2)
                list << normal;
        }
    };
    // Appends without clearing, so a second call adds the same extensions again unless the lists
    // are emptied first, as TB_RebuildExtLists does. A format that can be read and written goes
    // into both lists.
    for (const Platform::ImageFileFormat& format : formats) {
        if (format.CanRead)
            append(ReadableList(), format.Extensions);
        if (format.CanWrite)
            append(WritableList(), format.Extensions);
    }
}

void TB_FillExtListsFromFormats()
{
    TB_FillExtListsFromFormats(Platform::ImageFileFormats());
}

void TB_AddMovieExts()
{
    for (const QStringView ext : TB_MovieExts)
        ReadableList() << ext.toString();
}

void TB_RebuildExtLists(const std::vector<Platform::ImageFileFormat>& formats)
{
    // Refills the shared lists in place, so a reference obtained earlier from TB_ReadableExts
    // shows the new contents.
    ReadableList().clear();
    WritableList().clear();
    TB_FillExtListsFromFormats(formats);
    TB_AddMovieExts();
}

void TB_RebuildExtLists()
{
    TB_RebuildExtLists(Platform::ImageFileFormats());
}

void ThumbsBrowserConstStartUp()
{
    TB_UpperTable();
    // Comes before the rebuild, which copies the registry as it stands at that moment; a format
    // added later is missing until the next rebuild.
    Platform::RegisterImagePlugins();
    TB_RebuildExtLists();
    EnsureExtListsBuilt(); // marks the lists as built
}

void ThumbsBrowserConstShutDown()
{
    // The once flag is not reset, so after a start-up the readers return empty lists from here
    // until the next rebuild.
    ReadableList().clear();
    WritableList().clear();
}
