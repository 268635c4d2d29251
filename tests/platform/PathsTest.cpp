/*
 * Runs the string helpers for paths over tables of inputs and expected results: slashes,
 * normalising, comparing, containment, ASCII-only case folding, cleaning and checking of names,
 * checked joins and splitting a path into its parts. The tables work on text alone, so no file or
 * folder has to exist. The loops use EXPECT checks that print the input, so one run reports every
 * failing row. The helpers build on each other: a name from outside is cleaned, joined level by
 * level under a folder, and the result is then put to the containment check.
 */
#include "Paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform;

namespace {

// Converts to UTF-8 so that Google Test prints readable text in a failure. A NUL inside the text
// survives, because std::string carries its length.
std::string S(const QString& text)
{
    return text.toStdString();
}

// A text with code units that a string literal cannot hold (NUL, other controls).
QString WithUnits(const char* before, std::initializer_list<char16_t> units, const char* after = "")
{
    // This reads up to the terminating NUL of the literal, which is why a NUL has to come in
    // through the units.
    QString text = QString::fromUtf8(before);
    // Each unit is appended as it is, without UTF-8 decoding: 0x85 becomes U+0085, where the same
    // byte in the literal would be malformed UTF-8.
    for (const char16_t u : units)
        text += QChar(u);
    return text + QString::fromUtf8(after);
}

// The count is in copies, not bytes: 128 copies of "é" are 128 UTF-16 units but 256 bytes in
// UTF-8.
QString Repeat(const char* utf8, int count)
{
    return QString::fromUtf8(utf8).repeated(count);
}

} // namespace

TEST(Paths, TrailingSlash)
{
    // An empty path stays empty, since adding a slash would turn it into the root. Slashes already
    // there are not collapsed, so "/a//" comes back unchanged.
    const std::vector<std::pair<QString, QString>> include
        = { { "", "" },       { "/", "/" },  { "/a", "/a/" },
            { "/a/", "/a/" }, { "a", "a/" }, { "/a//", "/a//" } };
    for (const auto& [in, out] : include)
        EXPECT_EQ(S(IncludeTrailingSlash(in)), S(out)) << S(in);

    // All trailing slashes go, not just one, but a path made only of slashes keeps one: "//"
    // becomes "/" and not "".
    const std::vector<std::pair<QString, QString>> exclude
        = { { "", "" },       { "/", "/" },   { "//", "/" }, { "/a/", "/a" },
            { "/a//", "/a" }, { "/a", "/a" }, { "a/", "a" }, { "a", "a" } };
    for (const auto& [in, out] : exclude)
        EXPECT_EQ(S(ExcludeTrailingSlash(in)), S(out)) << S(in);
}

TEST(Paths, NormalizePathIsLexical)
{
    // Empty levels and "." are dropped, and ".." removes the level before it. At the root there is
    // nothing to remove, so "/.." is "/". A relative path keeps what it cannot resolve: in
    // "a/../../b" the first ".." cancels "a" and the second stays, giving "../b". When nothing is
    // left of a relative path the result is ".", which keeps it apart from the empty path.
    const std::vector<std::pair<QString, QString>> cases = {
        { "", "" },
        { "/", "/" },
        { "//", "/" },
        { "/a//b/./c/../d/", "/a/b/d" },
        { "/..", "/" },
        { "/../a", "/a" },
        { "/a/b/../../..", "/" },
        { "/a/b/../../../etc", "/etc" },
        { "a/../../b", "../b" },
        { "../..", "../.." },
        { "./", "." },
        { "a/..", "." },
        { "/a/.../b", "/a/.../b" }, // "..." and "..b" are names, not levels to resolve
        { "/a/..b/.c", "/a/..b/.c" },
        { "/a/É/é", "/a/É/é" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(S(NormalizePath(in)), S(out)) << S(in);
}

TEST(Paths, PathsCompareExactlyAfterNormalisation)
{
    struct Case
    {
        QString a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        { "/a/b/", "/a//b", true },
        { "/a/./b", "/a/b", true },
        { "/a/x/../b", "/a/b", true },
        { "/", "//", true },
        { "/Photos/2016", "/photos/2016", false }, // two folders differing only in case
        { "/a/É", "/a/é", false },
        { "/a/b", "a/b", false },
        { "/a/b", "/a/bc", false },
    };
    for (const auto& c : cases) {
        // SamePath and a ComparePaths result of 0 have to agree for each pair, otherwise sorted
        // lists and equality tests would disagree about duplicates.
        EXPECT_EQ(SamePath(c.a, c.b), c.same) << S(c.a) << " vs " << S(c.b);
        EXPECT_EQ(ComparePaths(c.a, c.b) == 0, c.same) << S(c.a) << " vs " << S(c.b);
        // Swapping the arguments must flip the sign exactly, as sorting needs a consistent order.
        EXPECT_EQ(ComparePaths(c.a, c.b), -ComparePaths(c.b, c.a)) << S(c.a) << " vs " << S(c.b);
    }
    // The order follows character codes, not a locale: "B" (0x42) comes before "b" (0x62). A
    // folder sorts before what it contains.
    EXPECT_LT(ComparePaths("/a/B", "/a/b"), 0);
    EXPECT_LT(ComparePaths("/a/b", "/a/b/c"), 0);
}

TEST(Paths, IsInsideFolder)
{
    struct Case
    {
        QString path, folder;
        bool inside;
    };
    // Both sides count in normalised form, and the match must end at a level boundary:
    // "/a/b/x/../../b2" resolves to "/a/b2", which begins with the text "/a/b" but is a sibling.
    // The root needs care, because it already ends in a slash; appending another would look for
    // "//" and miss "/x". For the NUL row, a purely lexical check would take the last level for an
    // ordinary name and not for "..".
    const std::vector<Case> cases = {
        { "/a/b/c", "/a/b", true },
        { "/a/b/c", "/a/b/", true },
        { "/a/b/c/d.jpg", "/a/b", true },
        { "/a/b//c", "/a//b", true },
        { "/a/b/x/../y", "/a/b", true },
        { "/a/b/c", "/a/b/../b", true },
        { "/x", "/", true },
        { "/a/bc", "/a/b", false }, // a sibling whose name starts like the folder
        { "/a/bc/x", "/a/b", false },
        { "/a/b", "/a/b", false }, // the folder itself is not inside itself
        { "/a/b/", "/a/b", false },
        { "/a/b/.", "/a/b", false },
        { "/", "/", false },
        { "/a/B/c", "/a/b", false },
        { "/a/b/../c", "/a/b", false }, // ".." escapes, already decoded from "..%2F"
        { "/a/b/x/../../b2", "/a/b", false },
        { "/a/b/../../etc/passwd", "/a/b", false },
        { "/a/b", "/a/b/c", false },
        { "a/b/c", "a/b", false }, // relative paths are never inside anything
        { "/a/b/c", "a/b", false },
        { "a/b/c", "/a/b", false },
        { "", "/a", false },
        { "/a/b/c", "", false },
        // The file system would stop at the NUL and see "/a/b/..", which is outside.
        { WithUnits("/a/b/..", { 0 }, "x"), "/a/b", false },
        { "/a/b/c", WithUnits("/a/b", { 0 }), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInsideFolder(c.path, c.folder), c.inside) << S(c.path) << " in " << S(c.folder);
}

TEST(Paths, AsciiFoldingChangesOnlyAsciiLetters)
{
    // Full Unicode upper-casing would turn "ß" into "SS" and "ı" into "I". The ASCII version
    // leaves both alone, so the length of the text never changes here.
    EXPECT_EQ(S(AsciiUpper(QString::fromUtf8("abcXYZ-_é ß ı"))),
              S(QString::fromUtf8("ABCXYZ-_é ß ı")));
    EXPECT_EQ(S(AsciiLower(QString::fromUtf8("ÉA.JPG"))), S(QString::fromUtf8("Éa.jpg")));
    EXPECT_EQ(AsciiUpper(QChar(u'q')), QChar(u'Q'));
    EXPECT_EQ(AsciiLower(QChar(u'\u00C9')), QChar(u'\u00C9'));

    struct Case
    {
        QString a, b;
        bool equal;
    };
    // "[" (0x5B) and "{" (0x7B) differ by 0x20, just as "A" and "a" do, so folding that only flips
    // this bit without checking for a letter would make them equal.
    const std::vector<Case> cases = {
        { "A", "a", true },
        { ".jpg", ".JPG", true },
        { "DCIM", "dcim", true },
        { "", "", true },
        { QString::fromUtf8("É"), QString::fromUtf8("é"), false },
        { QString::fromUtf8("straße"), "STRASSE", false },
        { QString::fromUtf8("ı"), "I", false }, // dotless i
        { QString::fromUtf8("\u212A"), "k", false }, // Kelvin sign
        { "ab", "abc", false },
        { "[", "{", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiEqualNoCase(c.a, c.b), c.equal) << S(c.a) << " vs " << S(c.b);
        EXPECT_EQ(AsciiCompareNoCase(c.a, c.b) == 0, c.equal) << S(c.a) << " vs " << S(c.b);
    }
    // Qt's case-insensitive comparison folds all of Unicode; ours must not.
    ASSERT_EQ(QString::fromUtf8("É").compare(QString::fromUtf8("é"), Qt::CaseInsensitive), 0);

    // The results are exactly -1 or 1, not just negative or positive. When one text is the start
    // of the other, the shorter one comes first.
    EXPECT_EQ(AsciiCompareNoCase("abc", "ABD"), -1);
    EXPECT_EQ(AsciiCompareNoCase("ABD", "abc"), 1);
    EXPECT_EQ(AsciiCompareNoCase("ab", "ABC"), -1);
    // This pins the direction of the folding: "_" is 0x5F, above "Z" (0x5A) but below "z" (0x7A),
    // so folding to lower case would give -1.
    EXPECT_EQ(AsciiCompareNoCase("a_", "az"), 1); // "_" sorts after the (upper-case) letters
}

TEST(Paths, AsciiPrefixAndSuffix)
{
    // An empty prefix matches, and a text shorter than the prefix or suffix does not, even if all
    // its characters agree.
    EXPECT_TRUE(AsciiStartsWithNoCase("IMG_0001.JPG", "img_"));
    EXPECT_TRUE(AsciiStartsWithNoCase("x", ""));
    EXPECT_FALSE(AsciiStartsWithNoCase("img", "IMG_"));
    EXPECT_FALSE(AsciiStartsWithNoCase(QString::fromUtf8("Éa"), QString::fromUtf8("é")));
    EXPECT_TRUE(AsciiEndsWithNoCase("photo.JpG", ".jpg"));
    EXPECT_FALSE(AsciiEndsWithNoCase("jpg", ".jpg"));
    EXPECT_FALSE(AsciiEndsWithNoCase(QString::fromUtf8("a.É"), QString::fromUtf8(".é")));
}

TEST(Paths, CleanNamePartRemovesSeparatorsAndControls)
{
    // Characters are removed, not replaced, and blanks are not trimmed. The result may still be
    // unusable as a name: "///" leaves nothing, and ".." would pass through unchanged, so callers
    // still need IsValidNameComponent. The controls end at 0x9F; the no-break space 0xA0 right
    // after them is kept.
    const std::vector<std::pair<QString, QString>> cases = {
        { "Holiday 2016", "Holiday 2016" },
        { "a/b", "ab" },
        { "../../etc", "....etc" },
        { "///", "" },
        { "", "" },
        { " ", " " }, // a blank stays a blank
        { " a ", " a " },
        { "a\\b:c*?", "a\\b:c*?" }, // only "/" separates levels here
        { WithUnits("a", { 0 }, "b"), "ab" },
        { WithUnits("tab", { u'\t', u'\n', u'\r', 0x1B, 0x1F }, "x"), "tabx" },
        { WithUnits("del", { 0x7F }), "del" },
        { WithUnits("c1", { 0x80, 0x85, 0x9B, 0x9F }, "end"), "c1end" },
        { WithUnits("nbsp", { 0xA0 }), WithUnits("nbsp", { 0xA0 }) },
        { QString::fromUtf8("É ü 日本 😀"), QString::fromUtf8("É ü 日本 😀") },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(S(CleanNamePart(in)), S(out)) << S(in);
}

TEST(Paths, IsValidNameComponent)
{
    // Here a bad name is refused, not repaired. The limit is tested on both sides with characters
    // of each UTF-8 length: 63 four-byte characters are 252 bytes, so "abc" fills up the 255 and
    // "abcd" goes one over.
    const std::vector<std::pair<QString, bool>> cases = {
        { "", false },
        { ".", false },
        { "..", false },
        { "/", false },
        { "a/b", false },
        { WithUnits("a", { 0 }, "b"), false },
        { "...", true },
        { ".hidden", true },
        { "a..b", true },
        { " ", true },
        { "IMG_0001.JPG", true },
        { "a\\b", true },
        { WithUnits("tab", { u'\t' }, "name"),
          true }, // may exist on disk; we only make cleaned ones
        { QString::fromUtf8("É"), true },
        // NAME_MAX counts UTF-8 bytes, not characters.
        { Repeat("a", 255), true },
        { Repeat("a", 256), false },
        { Repeat("é", 127), true }, // 254 bytes
        { Repeat("é", 128), false }, // 128 characters, 256 bytes
        { Repeat("€", 85), true }, // 255 bytes
        { Repeat("€", 85) + "a", false },
        { Repeat("😀", 63) + "abc", true }, // 4-byte characters, 255 bytes
        { Repeat("😀", 63) + "abcd", false },
    };
    // The message shows only the first 20 units of a long name. The size after it counts UTF-16
    // units, not the bytes that the limit is about.
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(IsValidNameComponent(name), valid)
            << S(name.left(20)) << " (" << name.size() << ")";
}

TEST(Paths, JoinInsideFolder)
{
    struct Case
    {
        QString folder, relative;
        bool ok;
        QString expected;
    };
    // The relative part is taken level by level, and each level must be a valid name. A single
    // slash at the end is allowed and kept, but a leading or doubled slash makes an empty level
    // and is refused. The folder must be absolute and free of NUL.
    const std::vector<Case> cases = {
        { "/dest", "2016/05/IMG_0001.JPG", true, "/dest/2016/05/IMG_0001.JPG" },
        { "/dest/", "IMG.JPG", true, "/dest/IMG.JPG" },
        { "/dest", "2016/", true, "/dest/2016/" },
        { "/dest", "..hidden", true, "/dest/..hidden" },
        { "/", "a", true, "/a" },
        { "/dest", "../etc/passwd", false, {} }, // "..%2Fetc%2Fpasswd" once decoded
        { "/dest", "2016/../../etc", false, {} },
        { "/dest", "2016/../x", false, {} }, // even when it would stay inside
        { "/dest", "a/./b", false, {} },
        { "/dest", "..", false, {} },
        { "/dest", ".", false, {} },
        { "/dest", "", false, {} },
        { "/dest", "/", false, {} },
        { "/dest", "/etc/passwd", false, {} },
        { "/dest", "a//b", false, {} },
        { "/dest", "a/b//", false, {} },
        { "/dest", WithUnits("a", { 0 }, "/../../x"), false, {} },
        { "/dest", Repeat("é", 128), false, {} },
        { "relative/dest", "a", false, {} },
        { "", "a", false, {} },
        { WithUnits("/de", { 0 }, "st"), "a", false, {} },
    };
    for (const auto& c : cases) {
        // The preset text proves that a refused join leaves the output alone, so callers must look
        // at the return value and not at the path.
        QString result = "unchanged";
        EXPECT_EQ(JoinInsideFolder(c.folder, c.relative, &result), c.ok)
            << S(c.folder) << " + " << S(c.relative);
        EXPECT_EQ(S(result), c.ok ? S(c.expected) : "unchanged")
            << S(c.folder) << " + " << S(c.relative);
    }
}

TEST(Paths, JoinLevelsInsideFolder)
{
    QString result;
    // A trailing slash on the folder does not end up doubled in the result.
    ASSERT_TRUE(JoinLevelsInsideFolder("/dest/", { "2016", "05", "IMG.JPG" }, &result));
    EXPECT_EQ(S(result), "/dest/2016/05/IMG.JPG");
    ASSERT_TRUE(JoinLevelsInsideFolder("/dest", { "Holiday ", " x" }, &result));
    EXPECT_EQ(S(result), "/dest/Holiday / x");

    // An empty list is refused too: with no level to add, the result could only be the folder
    // itself.
    const std::vector<QStringList> refused = {
        {},
        { "a/b" }, // a level holding "/" is refused, not split
        { "..", "etc" },
        { "2016", "" },
        { "2016", "." },
        { WithUnits("a", { 0 }) },
    };
    for (const QStringList& levels : refused) {
        result = "unchanged";
        EXPECT_FALSE(JoinLevelsInsideFolder("/dest", levels, &result)) << S(levels.join('|'));
        EXPECT_EQ(S(result), "unchanged");
    }
    EXPECT_FALSE(JoinLevelsInsideFolder("dest", { "a" }, &result));
}

TEST(Paths, NamesFromOutsideNeverEscapeTheDestination)
{
    // Subjects, camera names and URL names go through CleanNamePart, then the checked join.
    const std::vector<QString> outside = {
        "../../etc", "..", "/etc/passwd", WithUnits("..", { 0 }), WithUnits(".", { 0x85 }, "."),
        "a/../..",
    };
    for (const QString& text : outside) {
        QString result;
        // Either outcome is accepted, but it must be consistent. "IMG.JPG" and "/dest" are valid,
        // so a refusal can only come from the cleaned text.
        if (JoinLevelsInsideFolder("/dest", { CleanNamePart(text), "IMG.JPG" }, &result))
            EXPECT_TRUE(IsInsideFolder(result, "/dest")) << S(result);
        else
            EXPECT_FALSE(IsValidNameComponent(CleanNamePart(text))) << S(text);
    }
}

TEST(Paths, FileNameParts)
{
    struct Case
    {
        QString path, name, dir, ext;
    };
    // The extension starts at the last dot of the name and includes it, but leading dots do not
    // count: "..jpg" has none, while "b..c" has ".c". A dot at the very end is an extension of its
    // own.
    const std::vector<Case> cases = {
        { "/a/b/IMG_0001.JPG", "IMG_0001.JPG", "/a/b/", ".JPG" },
        { "IMG.jpg", "IMG.jpg", "", ".jpg" },
        { "/a/b/", "", "/a/b/", "" },
        { "/", "", "/", "" },
        { "", "", "", "" },
        { "/a.b/c", "c", "/a.b/", "" }, // the extension is looked for in the last level only
        { "/a/archive.tar.gz", "archive.tar.gz", "/a/", ".gz" },
        { "/a/name.", "name.", "/a/", "." },
        { "/a/.bashrc", ".bashrc", "/a/", "" }, // a hidden file's name is its base name
        { "/a/..jpg", "..jpg", "/a/", "" },
        { "/a/.hidden.jpg", ".hidden.jpg", "/a/", ".jpg" },
        { "/a/...", "...", "/a/", "" },
        { "/a/b..c", "b..c", "/a/", ".c" },
        { "/a//b", "b", "/a//", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S(ExtractFileName(c.path)), S(c.name)) << S(c.path);
        EXPECT_EQ(S(ExtractFilePath(c.path)), S(c.dir)) << S(c.path);
        EXPECT_EQ(S(ExtractFileExt(c.path)), S(c.ext)) << S(c.path);
        // Folder and name put together give back the exact input, so splitting must not normalise:
        // "/a//b" is "/a//" and "b".
        EXPECT_EQ(S(ExtractFilePath(c.path) + ExtractFileName(c.path)), S(c.path));
    }
}

TEST(Paths, ChangeFileExt)
{
    struct Case
    {
        QString path, ext, expected;
    };
    // The new extension brings its own dot. It replaces what ExtractFileExt finds, or is appended
    // if that is empty: ".bashrc" becomes ".bashrc.bak", while "name." loses its lone dot first.
    // An empty extension just strips the old one.
    const std::vector<Case> cases = {
        { "/a/IMG.jpg", ".png", "/a/IMG.png" }, { "/a/IMG", ".png", "/a/IMG.png" },
        { "/a/IMG.jpg", "", "/a/IMG" },         { "/a.b/c", ".png", "/a.b/c.png" },
        { ".bashrc", ".bak", ".bashrc.bak" },   { "a.tar.gz", ".zip", "a.tar.zip" },
        { "name.", ".jpg", "name.jpg" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(ChangeFileExt(c.path, c.ext)), S(c.expected)) << S(c.path) << " " << S(c.ext);
}
