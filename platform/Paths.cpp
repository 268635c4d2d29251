/*
 * Handles paths and names as plain text. ComparePaths, SamePath and IsInsideFolder all work on the
 * output of NormalizePath, so they agree on which spellings mean one path. JoinInsideFolder cuts
 * its text into levels and passes them to JoinLevelsInsideFolder, which checks each level and then
 * the joined whole. The functions share no changing state and need no order of calls.
 */
#include "Paths.h"

#include <QStringView>

#include <algorithm>

namespace Platform {

namespace {

const QChar Dot = QLatin1Char('.');
const QString DotLevel = QStringLiteral(".");
const QString DotDotLevel = QStringLiteral("..");

bool HasNul(const QString& text)
{
    return text.contains(QChar(0));
}

bool IsAbsolute(const QString& path)
{
    return path.startsWith(PathSeparator);
}

// Sign of the comparison of a and b after folding a-z to A-Z, over the whole of both.
int CompareFolded(QStringView a, QStringView b)
{
    // Only the common length is compared here; when it matches, the sizes decide, so "AB" against
    // "abc" gives -1.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = AsciiUpper(a[i]).unicode();
        const char16_t cb = AsciiUpper(b[i]).unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace

QString IncludeTrailingSlash(const QString& path)
{
    if (path.isEmpty() || path.endsWith(PathSeparator))
        return path;
    return path + PathSeparator;
}

QString ExcludeTrailingSlash(const QString& path)
{
    qsizetype end = path.size();
    // Stopping at 1 keeps the root: "///" shrinks to "/", and an empty path skips the loop.
    while (end > 1 && path[end - 1] == PathSeparator)
        --end;
    return path.left(end);
}

QString NormalizePath(const QString& path)
{
    if (path.isEmpty())
        return {};
    const bool absolute = IsAbsolute(path);
    QStringList levels;
    // Skipping empty parts collapses runs of "/" and drops the outer ones, so the leading "/" has
    // to be remembered in `absolute` and put back at the end.
    for (const QString& level : path.split(PathSeparator, Qt::SkipEmptyParts)) {
        if (level == DotLevel)
            continue;
        if (level == DotDotLevel) {
            // A kept ".." must not be cancelled by the next one, or "../.." would reduce to
            // nothing. For "a/../../b", the first ".." removes "a", the second finds no level and
            // is kept, and "b" follows.
            if (!levels.isEmpty() && levels.last() != DotDotLevel)
                levels.removeLast();
            else if (!absolute)
                levels.append(level);
            // At the root, ".." stays at the root.
            continue;
        }
        levels.append(level);
    }
    const QString joined = levels.join(PathSeparator);
    if (absolute)
        return PathSeparator + joined;
    return joined.isEmpty() ? DotLevel : joined;
}

int ComparePaths(const QString& a, const QString& b)
{
    const int c = NormalizePath(a).compare(NormalizePath(b), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool SamePath(const QString& a, const QString& b)
{
    return NormalizePath(a) == NormalizePath(b);
}

bool IsInsideFolder(const QString& path, const QString& folder)
{
    // NUL is refused because system calls end a path at it, so the path opened could differ from
    // the text checked here.
    if (!IsAbsolute(path) || !IsAbsolute(folder) || HasNul(path) || HasNul(folder))
        return false;
    const QString p = NormalizePath(path);
    const QString f = NormalizePath(folder);
    // The root is the one normalised folder that ends in "/", so the separator test below would
    // fail for it: in "/a" the character at index 1 is "a".
    if (f.size() == 1) // the root
        return p.size() > 1;
    // The size test comes first so that p[f.size()] exists. For "/a/bc" and "/a/b" the prefix
    // matches, but index 4 holds "c" instead of "/".
    return p.size() > f.size() && p.startsWith(f, Qt::CaseSensitive)
        && p[f.size()] == PathSeparator;
}

QChar AsciiUpper(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') ? QChar(char16_t(u - (u'a' - u'A'))) : c;
}

QChar AsciiLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + (u'a' - u'A'))) : c;
}

QString AsciiUpper(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        c = AsciiUpper(c);
    return result;
}

QString AsciiLower(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        c = AsciiLower(c);
    return result;
}

int AsciiCompareNoCase(const QString& a, const QString& b)
{
    return CompareFolded(a, b);
}

bool AsciiEqualNoCase(const QString& a, const QString& b)
{
    // Folding replaces one code unit by one, so texts of different sizes can't be equal and need
    // no comparison.
    return a.size() == b.size() && CompareFolded(a, b) == 0;
}

bool AsciiStartsWithNoCase(const QString& text, const QString& prefix)
{
    return text.size() >= prefix.size()
        && CompareFolded(QStringView(text).left(prefix.size()), prefix) == 0;
}

bool AsciiEndsWithNoCase(const QString& text, const QString& suffix)
{
    return text.size() >= suffix.size()
        && CompareFolded(QStringView(text).right(suffix.size()), suffix) == 0;
}

bool IsNameControlChar(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

QString CleanNamePart(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c != PathSeparator && !IsNameControlChar(c))
            result.append(c);
    }
    return result;
}

bool IsValidNameComponent(const QString& name)
{
    if (name.isEmpty() || name == DotLevel || name == DotDotLevel)
        return false;
    if (name.contains(PathSeparator) || HasNul(name))
        return false;
    // The limit counts bytes, not characters: 128 times "é" is 256 bytes in UTF-8 and is refused.
    return name.toUtf8().size() <= NameMaxBytes;
}

bool JoinLevelsInsideFolder(const QString& folder, const QStringList& levels, QString* result)
{
    if (!IsAbsolute(folder) || HasNul(folder) || levels.isEmpty())
        return false;
    // Levels are checked before joining, since afterwards a level "a/b" would look like two valid
    // ones.
    for (const QString& level : levels) {
        if (!IsValidNameComponent(level))
            return false;
    }
    const QString joined = IncludeTrailingSlash(folder) + levels.join(PathSeparator);
    // Both sides carry the same folder text, so a folder with ".." still works: "/a/../b/x"
    // becomes "/b/x", which is inside "/b".
    if (!IsInsideFolder(joined, folder))
        return false;
    // A null `result` is allowed when only the check is wanted.
    if (result)
        *result = joined;
    return true;
}

bool JoinInsideFolder(const QString& folder, const QString& relative, QString* result)
{
    QString levels = relative;
    const bool folderText = levels.endsWith(PathSeparator);
    // Just one "/" is cut. "a//" leaves "a/", whose split yields an empty second level that the
    // list form refuses.
    if (folderText)
        levels.chop(1);
    if (levels.isEmpty())
        return false;
    QString joined;
    if (!JoinLevelsInsideFolder(folder, levels.split(PathSeparator), &joined))
        return false;
    if (result)
        *result = folderText ? joined + PathSeparator : joined;
    return true;
}

QString ExtractFileName(const QString& path)
{
    // Without a separator lastIndexOf gives -1, so the start becomes 0 and the whole text is
    // returned.
    return path.mid(path.lastIndexOf(PathSeparator) + 1);
}

QString ExtractFilePath(const QString& path)
{
    return path.left(path.lastIndexOf(PathSeparator) + 1);
}

QString ExtractFileExt(const QString& path)
{
    const qsizetype nameStart = path.lastIndexOf(PathSeparator) + 1;
    const qsizetype dot = path.lastIndexOf(Dot);
    qsizetype firstNonDot = nameStart;
    while (firstNonDot < path.size() && path[firstNonDot] == Dot)
        ++firstNonDot;
    // One test covers no dot at all (-1), a dot in a folder name, and a leading run: in "..jpg"
    // the last dot is at 1 and firstNonDot is 2, so there is no extension.
    if (dot < firstNonDot)
        return {};
    return path.mid(dot);
}

QString ChangeFileExt(const QString& path, const QString& ext)
{
    // The extension is the tail of the path, so cutting its length is enough: "/a/IMG.jpg" has 10
    // characters, and the first 6 are kept.
    return path.left(path.size() - ExtractFileExt(path).size()) + ext;
}

} // namespace Platform
