/*
 * Collects the helpers for naming, comparing and listing files: default rename formats, the
 * grouping that a date pattern implies, folder comparison, free file names, URL text and a list of
 * items to copy or cut. Folder comparisons go through one normalized key, free names through one
 * candidate scheme, and clipboard listings through one type filter. The functions share no
 * changing state; the clipboard items belong to their record. Whatever concerns the disk is looked
 * up during the call, so an answer describes that moment only.
 */
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include "Paths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <limits>
#include <stdexcept>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// ==== Defaults and mappings =====================================================================

const TTB_Shell_FileRenameFormat& TB_DefaultFileRenameFormat()
{
    // Built once on the first call and shared as a const reference, so a caller that wants other
    // settings changes a copy.
    static const TTB_Shell_FileRenameFormat format = [] {
        TTB_Shell_FileRenameFormat f;
        f.ChangeExt = false;
        f.Sep_Main = QStringLiteral("_");
        f.Sep_Date = QStringLiteral("-");
        f.Sep_Time = QStringLiteral("-");
        f.Sep_FileAuthor = QStringLiteral("-");
        f.DateFormat = QStringLiteral("YYYY?MM?DD");
        f.TimeFormat = QStringLiteral("HH?NN?SS?ZZZ");
        f.RenameOptions = rf_donotrename;
        f.CapitalizeOptions = fc_AsOriginal;
        f.UseExifDate = true;
        return f;
    }();
    return format;
}

const TTB_Shell_FolderRenameFormat& TB_DefaultFolderRenameFormat()
{
    static const TTB_Shell_FolderRenameFormat format = [] {
        TTB_Shell_FolderRenameFormat f;
        f.Sep_Main = QStringLiteral(" ");
        f.Sep_Date = QStringLiteral("-");
        f.Sep_Time = QStringLiteral("-");
        // This pattern must stay among those TB_FolderFormatPickMode knows: with rfd_Date_Subject
        // it gives omPickSameDate, or omPickSameExifDate with the Exif flag. An unlisted pattern
        // would give omPickAll.
        f.DateFormat = QStringLiteral("YYYY?MM?DD");
        f.RenameOptions = rfd_Date_Subject;
        f.UseExifDate = true;
        f.AddFileTypeFolder = false;
        f.TypeFolder_Capitalized = false;
        return f;
    }();
    return format;
}

bool TB_IsDateFromYear(int minYear, TDateTime date)
{
    // The negated comparison also turns away a NaN, which date <= 0 would let through. Zero and
    // negative dates fail here too, before the year is computed.
    if (!(date > 0) || !Platform::IsValidDateTime(date))
        return false;
    return Platform::YearOf(date) >= minYear;
}

TTB_Shell_PickMode TB_FolderFormatPickMode(const TTB_Shell_FolderRenameFormat& format,
                                           bool exifFlag)
{
    // Only the two formats made of date and subject lead to grouping by date; the others take
    // everything.
    if (format.RenameOptions != rfd_Subject_Date && format.RenameOptions != rfd_Date_Subject)
        return omPickAll;
    static const QStringList years { "YYYY", "YY" };
    static const QStringList yearMonths { "YYYY?MM", "YYYY?MMM", "YYYY?MMMM",
                                          "YY?MM",   "YY?MMM",   "YY?MMMM" };
    // Patterns are matched as whole strings, case included and with the question marks, so
    // YYYY-MM-DD is not found here and ends as omPickAll.
    static const QStringList dates { "YYYY?MM?DD", "YYYY?MMM?DD", "YYYY?MMMM?DD",
                                     "YY?MM?DD",   "YY?MMM?DD",   "YY?MMMM?DD" };
    const QString& pattern = format.DateFormat;
    if (years.contains(pattern))
        return exifFlag ? omPickSameExifYear : omPicksameYear;
    if (yearMonths.contains(pattern))
        return exifFlag ? omPickSameExifYearMonth : omPicksameYearMonth;
    if (dates.contains(pattern))
        return exifFlag ? omPickSameExifDate : omPickSameDate;
    return omPickAll;
}

TTB_Shell_FolderNodes_PickMode TB_PickModeToNodesPickMode(TTB_Shell_PickMode mode)
{
    // The plain and the Exif variant of a mode fall together, so the result no longer tells which
    // date was meant. omPickAll ends in the default as fn_PickNone.
    switch (mode) {
    case omPicksameYear:
    case omPickSameExifYear:
        return fn_PicksameYear;
    case omPicksameMonth:
    case omPicksameExifMonth:
        return fn_PicksameMonth;
    case omPicksameDay:
    case omPicksameExifDay:
        return fn_PicksameDay;
    case omPicksameYearMonth:
    case omPickSameExifYearMonth:
        return fn_PicksameYearMonth;
    case omPickSameDate:
    case omPickSameExifDate:
        return fn_PickSameDate;
    default:
        return fn_PickNone;
    }
}

// ==== Paths and folders =========================================================================

QString TB_IncludeBackslash(const QString& path)
{
    return Platform::IncludeTrailingSlash(path);
}

QString TB_ParentFolder(const QString& path)
{
    // The trailing slash goes first, so that /a/b/ gives /a/ and not itself. The root is returned
    // as its own parent, so a loop that climbs has to stop there.
    const QString trimmed = Platform::ExcludeTrailingSlash(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return TB_IncludeBackslash(Platform::ExtractFilePath(trimmed));
}

QString TB_FolderKey(const QString& path)
{
    return TB_IncludeBackslash(Platform::NormalizePath(path));
}

int TB_CompareFolders(const QString& a, const QString& b)
{
    return QString::compare(TB_FolderKey(a), TB_FolderKey(b), Qt::CaseSensitive);
}

bool TB_SameFolder(const QString& a, const QString& b)
{
    return TB_CompareFolders(a, b) == 0;
}

bool TB_IsInFolder(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    // Both keys end in a slash, which keeps /a/bc out of /a/b: /a/bc/ does not start with /a/b/. A
    // folder counts as being in itself.
    return TB_FolderKey(path).startsWith(TB_FolderKey(folder), Qt::CaseSensitive);
}

int TB_FolderDepth(const QString& path)
{
    const QString trimmed = Platform::ExcludeTrailingSlash(path);
    if (trimmed == QLatin1String("/"))
        return 0;
    // The slashes left after trimming are the depth: /a/b/ becomes /a/b and gives 2.
    return int(trimmed.count(QLatin1Char('/')));
}

int TB_CountSubstr(const QString& sub, const QString& text)
{
    if (sub.isEmpty() || text.isEmpty())
        return 0;
    int count = 0;
    qsizetype at = text.indexOf(sub, 0, Qt::CaseSensitive);
    while (at >= 0) {
        ++count;
        // The search goes on behind the match, so overlapping hits are not counted: aa occurs once
        // in aaa.
        at = text.indexOf(sub, at + sub.size(), Qt::CaseSensitive);
    }
    return count;
}

bool TB_IsFolderEmpty(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    // A folder that cannot be opened is reported as not empty, so true means that the listing was
    // really read to its end.
    if (dir == nullptr)
        return false;
    bool empty = true;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be zero before the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Only the entries . and .. are passed over; a hidden file such as .x makes the folder not
        // empty.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        empty = false;
        break;
    }
    // A listing that broke off tells nothing.
    if (empty && errno != 0)
        empty = false;
    ::closedir(dir);
    return empty;
}

QString TB_GetFileExtNoDot(const QString& fileName, bool upper)
{
    const QString ext = Platform::ExtractFileExt(fileName).mid(1);
    return upper ? Platform::AsciiUpper(ext) : ext;
}

bool TB_ClearReadOnly(const QString& fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    struct stat st
    {
    };
    // lstat does not follow links, so a symbolic link is refused here and the mode of its target
    // stays as it is.
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // True means that the mode was changed; a file its owner may already write gives false, just
    // as a failure does.
    if ((st.st_mode & S_IWUSR) != 0)
        return false;
    // The mask drops the file type bits and keeps the permission bits, so 0444 becomes 0644.
    return ::chmod(name.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

// ==== Unique names ==============================================================================

namespace {

bool NameTaken(const QString& fileName)
{
    struct stat st
    {
    };
    // lstat looks at the entry itself, so a link whose target is gone still occupies its name.
    return ::lstat(QFile::encodeName(fileName).constData(), &st) == 0;
}

QString Candidate(const QString& fileName, int n, const QString& separator)
{
    // Number 0 stands for the unchanged name, which is why FirstFree tries the wanted name first.
    // For x.jpg, number 2 gives x_2.jpg with the underscore and x2.jpg without a separator.
    if (n <= 0)
        return fileName;
    const QString ext = Platform::ExtractFileExt(fileName);
    const QString base = fileName.left(fileName.size() - ext.size());
    return base + separator + QString::number(n) + ext;
}

QString FirstFree(const QString& fileName, const QString& separator)
{
    if (fileName.isEmpty())
        return fileName;
    for (int n = 0; n < std::numeric_limits<int>::max(); ++n) {
        const QString name = Candidate(fileName, n, separator);
        // The name is only looked up, not reserved: no file is created for it.
        if (!NameTaken(name))
            return name;
    }
    return fileName;
}

} // namespace

QString TB_UniqueFileNameCandidate(const QString& fileName, int n)
{
    return Candidate(fileName, n, QStringLiteral("_"));
}

QString TB_UniqueFileNameNumberedCandidate(const QString& fileName, int n)
{
    return Candidate(fileName, n, QString());
}

QString TB_UniqueFileName(const QString& fileName)
{
    return FirstFree(fileName, QStringLiteral("_"));
}

QString TB_UniqueFileNameNumbered(const QString& fileName)
{
    return FirstFree(fileName, QString());
}

// ==== URLs ======================================================================================

int TB_UrlKind(const QString& text)
{
    // Only the start of the text is compared, without regard to ASCII case; what follows the
    // slashes is not examined.
    if (Platform::AsciiStartsWithNoCase(text, QStringLiteral("http://")))
        return 1;
    if (Platform::AsciiStartsWithNoCase(text, QStringLiteral("https://")))
        return 2;
    if (Platform::AsciiStartsWithNoCase(text, QStringLiteral("ftp://")))
        return 3;
    return 0;
}

bool TB_IsUrl(const QString& text)
{
    return TB_UrlKind(text) != 0;
}

qint64 TB_HexToInt64(const QString& text)
{
    QString digits = Platform::AsciiUpper(text);
    // A closing H is accepted as a hex mark, so 1Fh gives 31. Any other character outside the hex
    // digits makes the whole result 0, which therefore does not prove that the text was a zero.
    if (digits.endsWith(QLatin1Char('H')))
        digits.chop(1);
    quint64 value = 0;
    for (const QChar c : digits) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        else
            return 0;
        value = (value << 4) | quint64(digit); // more than 16 digits wrap, as 64 bits do
    }
    // The bits are taken over as they are, so sixteen F digits give -1.
    return qint64(value);
}

QString TB_UrlDecode(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // An escape needs two characters after the percent sign; nearer to the end the sign is
        // kept as text. In a%20b the digits 20 give a space, and i then skips them.
        if (c == u'%' && i + 2 < text.size()) {
            result += QChar(char16_t(TB_HexToInt64(text.mid(i + 1, 2)) & 0xFF));
            i += 2;
        } else if (c == u'+') {
            result += QLatin1Char(' ');
        } else {
            result += c;
        }
    }
    return result;
}

QString TB_UrlFileName(const QString& url, bool decode)
{
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole text.
    // TB_UrlPath cuts at the same place, so the two undecoded parts joined give the URL again.
    const QString name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    return decode ? TB_UrlDecode(name) : name;
}

QString TB_UrlPath(const QString& url, bool decode)
{
    const QString path = url.left(url.lastIndexOf(QLatin1Char('/')) + 1);
    return decode ? TB_UrlDecode(path) : path;
}

QString TB_UrlSafeFileName(const QString& url)
{
    // Decoding comes before cleaning, so that a character written as an escape, such as %2F for a
    // slash, is already visible to the cleaning and the check. A name that still fails the check
    // gives an empty string, which callers must expect.
    const QString name = Platform::CleanNamePart(TB_UrlFileName(url, true));
    return Platform::IsValidNameComponent(name) ? name : QString();
}

// ==== Internal clipboard ========================================================================

bool TB_PassesFileTypeFilter(const QString& name, TTB_Shell_FileTypes fileTypes)
{
    // Either of these two types lets every name through without a look at the disk. An empty set
    // of types lets nothing through.
    if (fileTypes.Contains(shft_Wia) || fileTypes.Contains(shft_Other))
        return true;
    if (fileTypes.Contains(shft_Url) && TB_IsUrl(name))
        return true;
    if (fileTypes.Contains(shft_File) || fileTypes.Contains(shft_Folder)) {
        struct stat st
        {
        };
        // Links are not followed, so a symbolic link passes neither as a file nor as a folder, and
        // a name that no longer exists fails both tests.
        if (!name.isEmpty() && ::lstat(QFile::encodeName(name).constData(), &st) == 0) {
            if (fileTypes.Contains(shft_File) && S_ISREG(st.st_mode))
                return true;
            if (fileTypes.Contains(shft_Folder) && S_ISDIR(st.st_mode))
                return true;
        }
    }
    return false;
}

void TTB_Shell_ClipboardRecord::CopyToClip(const QStringList& files)
{
    // Unlike CutToClip this does not clear the list: earlier items stay, cut ones included, and a
    // file copied twice is listed twice.
    for (const QString& file : files)
        fItems.push_back(std::make_unique<TTB_Shell_ClipboardItem>(file, coCopy));
}

void TTB_Shell_ClipboardRecord::CutToClip(const QStringList& files)
{
    fItems.clear();
    for (const QString& file : files)
        fItems.push_back(std::make_unique<TTB_Shell_ClipboardItem>(file, coCut));
}

void TTB_Shell_ClipboardRecord::ClearClip()
{
    fItems.clear();
}

void TTB_Shell_ClipboardRecord::ClearFilesToCut(const QStringList& keep)
{
    // Copied items stay whatever keep holds, and an empty keep removes every cut item. Names are
    // compared as exact text, so keep has to spell them as they were put in.
    std::erase_if(fItems, [&keep](const std::unique_ptr<TTB_Shell_ClipboardItem>& item) {
        return item->OperationType() == coCut && !keep.contains(item->filename());
    });
}

void TTB_Shell_ClipboardRecord::GetFiles(QStringList* list, TTB_Shell_FileTypes fileTypes) const
{
    if (list == nullptr)
        return;
    list->clear();
    for (const auto& item : fItems) {
        // The filter may ask the disk, so a file deleted since it was put in is left out of a
        // listing by file type, though its item stays in the record.
        if (TB_PassesFileTypeFilter(item->filename(), fileTypes))
            list->append(item->filename());
    }
}

void TTB_Shell_ClipboardRecord::GetFilesToCopyOrCut(QStringList* copyList, QStringList* cutList,
                                                    TTB_Shell_FileTypes fileTypes) const
{
    if (copyList)
        copyList->clear();
    if (cutList)
        cutList->clear();
    for (const auto& item : fItems) {
        QStringList* target = item->OperationType() == coCopy ? copyList : cutList;
        // Either list may be null; the items meant for it are then passed over and do not end up
        // in the other one.
        if (target && TB_PassesFileTypeFilter(item->filename(), fileTypes))
            target->append(item->filename());
    }
}

const TTB_Shell_ClipboardItem& TTB_Shell_ClipboardRecord::GetItem(int index) const
{
    if (index < 0 || index >= int(fItems.size()))
        throw std::out_of_range("List index out of bounds");
    // The items are held by pointer, so the reference survives later additions and ends only when
    // its item is removed.
    return *fItems[size_t(index)];
}
