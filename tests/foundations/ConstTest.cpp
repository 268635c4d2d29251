/*
 * Checks the extension lists of the thumbs browser, the predicates and filter matching built on
 * extensions, and a few text helpers. The lists are global and are built from a registry of image
 * formats, so two fixtures rebuild them before each of their tests, one from the real registry and
 * one from a small invented one. The invented one puts the real lists back afterwards. The helpers
 * for normalizing, searching, upper-casing and pseudo paths are tested without a fixture.
 */
#include "KVRComps_ThumbsBrowser_Const.h"

#include "ImageFormats.h"

#include <gtest/gtest.h>

namespace {

// A registry made for the tests: formats and extensions chosen to show the list rules.
std::vector<Platform::ImageFileFormat> FakeFormats()
{
    // The flags stand in the order readable, writable, raw.
    Platform::ImageFileFormat jpeg { "JPEG", { "jpg", "*.jpeg" }, true, true, false };
    // Of these five just ".ok" survives. The others are too short, empty, or have nothing behind
    // the star or the dot, and must leave no entry in the lists.
    Platform::ImageFileFormat odd { "Odd", { "x", "", "*", "*.", ".ok" }, true, false, false };
    Platform::ImageFileFormat writeOnly { "W", { "wo" }, false, true, false };
    Platform::ImageFileFormat raw { "RAW", { "cr2" }, true, false, true };
    return { jpeg, odd, writeOnly, raw };
}

class ConstWithRealRegistry : public ::testing::Test
{
protected:
    void SetUp() override { ThumbsBrowserConstStartUp(); }
};

class ConstWithFakeRegistry : public ::testing::Test
{
protected:
    void SetUp() override { TB_RebuildExtLists(FakeFormats()); }
    // The lists outlive the test, and one test here even shuts them down, so the real ones are
    // restored for whatever runs next.
    void TearDown() override { ThumbsBrowserConstStartUp(); }
};

} // namespace

TEST_F(ConstWithRealRegistry, ExtensionClassesIgnoreAsciiCaseAndBlanks)
{
    struct Case
    {
        const char16_t* ext;
        // A function pointer lets one table drive all the predicates.
        bool (*test)(QStringView);
        bool expected;
    };
    const Case cases[] = {
        { u".JPG", TB_IsJpegExt, true },
        { u".jpg", TB_IsJpegExt, true },
        { u".JpEg", TB_IsJpegExt, true },
        { u"  .jpe\t", TB_IsJpegExt, true },
        { u"\u0001.jpg\u0020", TB_IsJpegExt, true }, // control characters are trimmed
        { u"\u00A0.jpg", TB_IsJpegExt, false }, // a no-break space is not
        { u"JPG", TB_IsJpegExt, false }, // missing dot
        { u".JPGX", TB_IsJpegExt, false },
        { u".JP", TB_IsJpegExt, false },
        { u"", TB_IsJpegExt, false },
        { u".tiff", TB_IsTiffExt, true },
        { u".gif", TB_IsGifExt, true },
        { u".Ico", TB_IsIcoExt, true },
        { u".cr2", TB_IsRawExt, true },
        { u".x3F", TB_IsRawExt, true },
        { u".jpg", TB_IsRawExt, false },
        { u".mts", TB_IsMovieExt, true },
        { u".mkv", TB_IsMovieExt, false },
        { u".NEF", TB_IsExifFormatExt, true },
        { u".tif", TB_IsExifFormatExt, true },
        { u".png", TB_IsExifFormatExt, false },
        { u".png", TB_IsPictureExt, true },
        { u".Cr2", TB_IsPictureExt, true },
        { u".AVI", TB_IsPictureExt, false }, // readable, but a movie
        { u".txt", TB_IsPictureExt, false },
        // Unicode folding would turn the Kelvin sign into K and the dotless i into I.
        { u".\u212A25", TB_IsRawExt, false },
        { u".t\u0131f", TB_IsTiffExt, false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(QStringView(c.ext)), c.expected)
            << QString::fromUtf16(c.ext).toStdString();
    // The movie is refused as a picture although it is in the readable list. This lookup compares
    // case, so it also shows that the entry is kept in upper case.
    EXPECT_TRUE(TB_ReadableExts().contains(QStringLiteral(".AVI")));
}

TEST_F(ConstWithRealRegistry, TextInArrayHonoursTheHighestIndex)
{
    // Blanks and mixed case stand on the list's side here, so both sides of the comparison have to
    // be trimmed and folded.
    const QStringList items { " .A ", ".b", ".C" };
    EXPECT_TRUE(TB_TextInArrayShell(u".a", items, 0));
    // The last argument is the highest index to look at, not a count: with 1 the search ends at
    // ".b". A value past the end, such as 99, stops at the last item, and -1 looks at none.
    EXPECT_FALSE(TB_TextInArrayShell(u".c", items, 1));
    EXPECT_TRUE(TB_TextInArrayShell(u".c", items, 99));
    EXPECT_FALSE(TB_TextInArrayShell(u".a", items, -1));
    EXPECT_FALSE(TB_TextInArrayShell(u".a", QStringList {}, 5));
}

TEST_F(ConstWithRealRegistry, FilterMatching)
{
    struct Case
    {
        const char16_t* ext;
        const char16_t* filter;
        bool partial;
        bool expected;
    };
    // Without partial the filter is taken as one single mask, so ".jpg" does not match the list
    // "*.jpg;*.tif". With partial the extension is searched for inside the filter text, which is
    // why even ".JP" is found there, and ".TIF" in "*.TIFF".
    const Case cases[] = {
        { u".xyz", u"*.*", false, true },
        { u".xyz", u"[*.*]", false, true },
        { u".jpg", u"[PICTURE FILES]", false, true },
        { u".avi", u"[PICTURE FILES]", false, false },
        { u".nef", u"[RAW FILES]", false, true },
        { u".jpg", u"[RAW FILES]", false, false },
        { u".mov", u"[VIDEO FILES]", false, true },
        // A marker in lower case is a plain mask and matches nothing here.
        { u".jpg", u"[picture files]", false, false },
        { u".jpg", u"[picture files]", true, false },
        { u".jpg", u"*.JPG", false, true },
        { u".jpg", u"*.jpg;*.tif", false, false },
        { u".tif", u"*.jpg;*.tif", true, true },
        { u".JP", u"*.jpg;*.tif", true, true },
        { u".TIF", u"*.TIFF", false, false },
        { u".TIF", u"*.TIFF", true, true },
        { u".png", u"*.jpg;*.tif", true, false },
        { u".\u0131", u"*.I", true, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TB_ExtMatchesFilter(c.ext, c.filter, c.partial), c.expected)
            << QString::fromUtf16(c.ext).toStdString() << " in "
            << QString::fromUtf16(c.filter).toStdString() << " partial " << c.partial;
    }
}

TEST_F(ConstWithRealRegistry, RealRegistryListsTheLinkedCodecs)
{
    const QStringList& readable = TB_ReadableExts();
    for (const char* ext : { ".jpg", ".tif", ".png", ".gif", ".bmp", ".cr2", ".dng" })
        EXPECT_TRUE(readable.contains(QString::fromLatin1(ext))) << ext;
    for (const char* ext : { ".jpg", ".tif", ".png", ".bmp" })
        EXPECT_TRUE(TB_WritableExts().contains(QString::fromLatin1(ext))) << ext;
    // A raw format can be read but not written, so it must be missing here.
    EXPECT_FALSE(TB_WritableExts().contains(QStringLiteral(".cr2")));
    // The movie extensions come last, in table order.
    ASSERT_GE(readable.size(), qsizetype(TB_MovieExts.size()));
    // Cuts off as many entries at the end as the movie table has, so the two can be compared
    // position by position.
    const QStringList tail = readable.mid(readable.size() - qsizetype(TB_MovieExts.size()));
    for (size_t i = 0; i < TB_MovieExts.size(); ++i)
        EXPECT_EQ(tail.at(qsizetype(i)), TB_MovieExts[i].toString());
}

TEST_F(ConstWithFakeRegistry, ListsFollowTheRegistryAndSkipEmptyExtensions)
{
    // Registry order is kept, and "wo" is absent because its format cannot be read.
    const QStringList expectedReadable = QStringList { ".jpg", ".jpeg", ".ok", ".cr2" };
    QStringList movies;
    for (const QStringView ext : TB_MovieExts)
        movies << ext.toString();
    EXPECT_EQ(TB_ReadableExts(), expectedReadable + movies);
    EXPECT_EQ(TB_WritableExts(), (QStringList { ".jpg", ".jpeg", ".wo" }));

    // Each extension becomes a star, the extension and a semicolon, with a semicolon after the
    // last one too. The movies follow the registry's formats here as well.
    const QString mask = TB_GetReadFilesMask();
    EXPECT_TRUE(mask.startsWith(QStringLiteral("*.jpg;*.jpeg;*.ok;*.cr2;*.AVI;")));
    EXPECT_TRUE(mask.endsWith(QStringLiteral("*.MOD;")));
    // An empty extension would show up as "*;" and a lone dot as "*.;".
    EXPECT_FALSE(mask.contains(QStringLiteral("*;")));
    EXPECT_FALSE(mask.contains(QStringLiteral("*.;")));

    EXPECT_TRUE(TB_IsPictureExt(u".OK"));
    // The predicate follows the rebuilt lists: the invented registry has no PNG, so ".png" stops
    // being a picture.
    EXPECT_FALSE(TB_IsPictureExt(u".png"));

    // The movies come from a fixed table and remain even with an empty registry; it takes the
    // shutdown to empty the lists.
    TB_RebuildExtLists(std::vector<Platform::ImageFileFormat> {});
    EXPECT_EQ(TB_ReadableExts(), movies);
    ThumbsBrowserConstShutDown();
    EXPECT_TRUE(TB_ReadableExts().isEmpty());
    EXPECT_EQ(TB_GetReadFilesMask(), QString());
}

TEST(Const, NormalizeExt)
{
    // A result is either empty or has a single leading dot and no star. Its case is kept, and
    // fewer than two characters give nothing.
    EXPECT_EQ(TB_NormalizeExt(u""), QString());
    EXPECT_EQ(TB_NormalizeExt(u"j"), QString());
    EXPECT_EQ(TB_NormalizeExt(u"jpg"), QStringLiteral(".jpg"));
    EXPECT_EQ(TB_NormalizeExt(u"*.JPG"), QStringLiteral(".JPG"));
    EXPECT_EQ(TB_NormalizeExt(u"*Tif"), QStringLiteral(".Tif"));
    EXPECT_EQ(TB_NormalizeExt(u".png"), QStringLiteral(".png"));
}

TEST(Const, PosText)
{
    // Positions count from 1, and 0 means not found. The last argument is where the search starts:
    // from 3 the first "B" at 2 is passed over and the one at 4 is found. A start of 0 finds
    // nothing, and an empty search text is found at the start itself.
    EXPECT_EQ(TB_PosText(u"b", u"ABCB", 1), 2);
    EXPECT_EQ(TB_PosText(u"b", u"ABCB", 3), 4);
    EXPECT_EQ(TB_PosText(u"b", u"ABCB", 0), 0);
    EXPECT_EQ(TB_PosText(u"b", u"", 1), 0);
    EXPECT_EQ(TB_PosText(u"", u"ABC", 2), 2);
    EXPECT_EQ(TB_PosText(u"x", u"ABC", 1), 0);
    EXPECT_EQ(TB_PosText(u"\u00e9t\u00e9", u"L'\u00c9T\u00c9", 1),
              3); // the table folds beyond ASCII
    // The "C" at the end matches just half of the search text, and the search must not read on
    // past the end.
    EXPECT_EQ(TB_PosText(u"CD", u"ABC", 1), 0);
}

TEST(Const, UpperTable)
{
    // The table is indexed by single UTF-16 units up to 0xFFFF. A unit without a one-to-one upper
    // case, such as half of a surrogate pair, maps to itself.
    const TTB_UpperTable& upper = TB_UpperTable();
    EXPECT_EQ(upper[u'a'], u'A');
    EXPECT_EQ(upper[u'A'], u'A');
    EXPECT_EQ(upper[u'1'], u'1');
    EXPECT_EQ(upper[0x00E9], 0x00C9);
    EXPECT_EQ(upper[0x00DF], 0x00DF); // sharp s has no one-to-one upper case
    EXPECT_EQ(upper[0xD800], 0xD800);
    EXPECT_EQ(upper[0xFFFF], 0xFFFF);
}

TEST(Const, PseudoPaths)
{
    EXPECT_EQ(TB_MakeWPDPath(0), QStringLiteral("***WPD***0"));
    EXPECT_EQ(TB_MakeWIAPath(42), QStringLiteral("***WIA***42"));
    // The path test looks at the marker alone and minds its case, so a bare marker passes here
    // although it has no index below.
    EXPECT_TRUE(TB_IsWIAPath(u"***WIA***"));
    EXPECT_FALSE(TB_IsWIAPath(u"***wia***1"));
    EXPECT_FALSE(TB_IsWIAPath(u"***WIA**"));
    EXPECT_FALSE(TB_IsWIAPath(u"***WPD***1"));
    EXPECT_TRUE(TB_IsWPDPath(u"***WPD***17"));

    // Index 0 is valid, so "no index" has to be -1. A number too large for the index, such as
    // 99999999999 below, counts as none too.
    EXPECT_EQ(TB_WIAPathIndex(TB_MakeWIAPath(123)), 123);
    EXPECT_EQ(TB_WPDPathIndex(TB_MakeWPDPath(0)), 0);
    // Anything that is not marker + digits has no index, instead of raising.
    for (const char16_t* bad : { u"***WIA***", u"***WIA***x", u"***WIA***-1", u"***WIA*** 1",
                                 u"***WIA***99999999999", u"***WPD***1", u"/home/a.jpg" })
        EXPECT_EQ(TB_WIAPathIndex(bad), -1) << QString::fromUtf16(bad).toStdString();
    EXPECT_EQ(TB_WPDPathIndex(u"***WIA***1"), -1);
}
