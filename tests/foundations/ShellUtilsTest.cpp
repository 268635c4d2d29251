/*
 * Exercises the shell helpers of a thumbnail browser: rename formats and enum mappings, path and
 * unique-name texts, file dates and sizes, URL decoding, an internal clipboard, and icons. Text
 * helpers get fixed inputs and expected results, while helpers that touch the disk work on files
 * made in temporary folders that vanish with the test. The expected values lean on the
 * surroundings: Linux with /proc mounted, a time zone with the clock changes of Rome, and a main
 * thread able to answer icon requests. The special-folder checks also depend on a list built by
 * ThumbsBrowserShellUtilsStartUp, which has to run before them.
 */
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds an expected value from calendar fields. The encoded result is dereferenced unchecked, so
// callers must pass fields that form a real date and time.
TDateTime Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return *Platform::EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// Two date-times equal to the millisecond.
::testing::AssertionResult SameMoment(TDateTime a, TDateTime b)
{
    // A TDateTime counts days, so the difference times 86400000 is in milliseconds. Half a
    // millisecond absorbs the rounding of doubles yet still separates neighbouring milliseconds. A
    // NaN on either side makes the comparison false and so reports a failure.
    if (std::abs(a - b) * 86400000.0 < 0.5)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << Platform::FormatDateTime("YYYY-MM-DD HH:NN:SS.ZZZ", a, QLocale::c()).toStdString()
        << " differs from "
        << Platform::FormatDateTime("YYYY-MM-DD HH:NN:SS.ZZZ", b, QLocale::c()).toStdString();
}

} // namespace

// ==== Records, defaults and mappings ============================================================

TEST(ShellUtilsRecords, DefaultFormats)
{
    const TTB_Shell_FileRenameFormat& file = TB_DefaultFileRenameFormat();
    EXPECT_FALSE(file.ChangeExt);
    EXPECT_EQ(file.NewExt, QString());
    EXPECT_EQ(file.FixedStr, QString());
    EXPECT_EQ(file.Sep_Main, QStringLiteral("_"));
    EXPECT_EQ(file.Sep_Date, QStringLiteral("-"));
    EXPECT_EQ(file.Sep_Time, QStringLiteral("-"));
    EXPECT_EQ(file.Sep_FileSubject, QString());
    EXPECT_EQ(file.Sep_FileAuthor, QStringLiteral("-"));
    EXPECT_EQ(file.DateFormat, QStringLiteral("YYYY?MM?DD"));
    EXPECT_EQ(file.TimeFormat, QStringLiteral("HH?NN?SS?ZZZ"));
    EXPECT_EQ(file.RenameOptions, rf_donotrename);
    EXPECT_EQ(file.CapitalizeOptions, fc_AsOriginal);
    EXPECT_TRUE(file.UseExifDate);

    const TTB_Shell_FolderRenameFormat& folder = TB_DefaultFolderRenameFormat();
    EXPECT_EQ(folder.FixedStr, QString());
    EXPECT_EQ(folder.Sep_Main, QStringLiteral(" "));
    EXPECT_EQ(folder.Sep_Date, QStringLiteral("-"));
    EXPECT_EQ(folder.Sep_Time, QStringLiteral("-"));
    EXPECT_EQ(folder.Sep_Subject, QString());
    // Together with rfd_Date_Subject this default is one of the day patterns that
    // FolderFormatPickMode below expects to give omPickSameDate, so the exact spelling, question
    // marks included, matters.
    EXPECT_EQ(folder.DateFormat, QStringLiteral("YYYY?MM?DD"));
    EXPECT_EQ(folder.RenameOptions, rfd_Date_Subject);
    EXPECT_TRUE(folder.UseExifDate);
    EXPECT_FALSE(folder.AddFileTypeFolder);
    EXPECT_FALSE(folder.TypeFolder_Capitalized);
}

// Pins numeric values, so that inserting or reordering an enumerator shows up here. Checking a
// late member of an enum also guards the ones before it, as each insertion ahead of it would shift
// its number.
TEST(ShellUtilsRecords, StoredOrdinals)
{
    EXPECT_EQ(int(rf_Custom), 4);
    EXPECT_EQ(int(rfd_usenumeration), 3);
    EXPECT_EQ(int(fc_UncapitalizeExtension), 6);
    EXPECT_EQ(int(omPickSameExifYear), 11);
    EXPECT_EQ(int(omPickWPDFiles), 22);
    EXPECT_EQ(int(fn_PickSameDate), 5);
    EXPECT_EQ(int(stAsFromReportHeader), 18);
    EXPECT_EQ(int(stNotSorted), 27);
    EXPECT_EQ(int(st_WPDFolderNav), 8);
    // The last mode, omPickWPDFiles, is 22, so 23 is one past the end and the fallback comes back.
    EXPECT_EQ(Platform::EnumFromOrdinal<TTB_Shell_PickMode>(23, omPickAll), omPickAll);
    // The fallback differs from the expected value on purpose: 2 is in range, so the result has to
    // be the member with that number.
    EXPECT_EQ(Platform::EnumFromOrdinal<TTB_Shell_FolderRenameOptions>(2, rfd_Date_Subject),
              rfd_Subject);
}

TEST(ShellUtilsRecords, FolderFormatPickMode)
{
    // Patterns of one granularity (year, month or day) with the mode expected when the second
    // argument of TB_FolderFormatPickMode is false (byFile) or true (byExif).
    struct Family
    {
        QStringList patterns;
        TTB_Shell_PickMode byFile;
        TTB_Shell_PickMode byExif;
    };
    const Family families[] = {
        { { "YYYY", "YY" }, omPicksameYear, omPickSameExifYear },
        { { "YYYY?MM", "YYYY?MMM", "YYYY?MMMM", "YY?MM", "YY?MMM", "YY?MMMM" },
          omPicksameYearMonth,
          omPickSameExifYearMonth },
        { { "YYYY?MM?DD", "YYYY?MMM?DD", "YYYY?MMMM?DD", "YY?MM?DD", "YY?MMM?DD", "YY?MMMM?DD" },
          omPickSameDate,
          omPickSameExifDate },
    };
    TTB_Shell_FolderRenameFormat format = TB_DefaultFolderRenameFormat();
    for (const Family& family : families) {
        for (const QString& pattern : family.patterns) {
            // One format record is reused throughout; only DateFormat and RenameOptions change
            // between the checks.
            format.DateFormat = pattern;
            for (const TTB_Shell_FolderRenameOptions option :
                 { rfd_Subject_Date, rfd_Date_Subject }) {
                format.RenameOptions = option;
                EXPECT_EQ(TB_FolderFormatPickMode(format, false), family.byFile)
                    << pattern.toStdString();
                EXPECT_EQ(TB_FolderFormatPickMode(format, true), family.byExif)
                    << pattern.toStdString();
            }
            // These options ignore the date pattern: even a valid one such as "YYYY" gives
            // omPickAll, with either value of the flag.
            for (const TTB_Shell_FolderRenameOptions option :
                 { rfd_Subject, rfd_usenumeration, rfd_Custom }) {
                format.RenameOptions = option;
                EXPECT_EQ(TB_FolderFormatPickMode(format, true), omPickAll);
                EXPECT_EQ(TB_FolderFormatPickMode(format, false), omPickAll);
            }
        }
    }
    // The loops leave rfd_Custom behind, which gives omPickAll for every pattern. Without this
    // reset the checks below would pass without testing the patterns at all.
    format.RenameOptions = rfd_Date_Subject;
    // Patterns are matched whole and exactly: lower case, literal dashes, an additional hour, a
    // lone month, a different order and an empty text all fall back to omPickAll.
    for (const char* other :
         { "yyyy?mm?dd", "YYYY-MM-DD", "YYYY?MM?DD?HH", "", "MM", "DD?MM?YYYY" }) {
        format.DateFormat = QString::fromLatin1(other);
        EXPECT_EQ(TB_FolderFormatPickMode(format, false), omPickAll) << other;
        EXPECT_EQ(TB_FolderFormatPickMode(format, true), omPickAll) << other;
    }
}

TEST(ShellUtilsRecords, PickModeToNodesPickModeCoversEveryMode)
{
    // Indexed by the ordinal of TTB_Shell_PickMode, so the rows must stay in enum order. The Exif
    // modes share the node mode of their file-date counterparts, and date ranges and full
    // date-times map to fn_PickNone.
    const TTB_Shell_FolderNodes_PickMode expected[23] = {
        fn_PickNone, // omPickAll
        fn_PickNone, // omPickSelected
        fn_PickNone, // omPickChecked
        fn_PickNone, // omPickRotated
        fn_PicksameYear, // omPicksameYear
        fn_PicksameMonth, // omPicksameMonth
        fn_PicksameDay, // omPicksameDay
        fn_PicksameYearMonth, // omPicksameYearMonth
        fn_PickSameDate, // omPickSameDate
        fn_PickNone, // omPickSameDateRange
        fn_PickNone, // omPickSameDatetime
        fn_PicksameYear, // omPickSameExifYear
        fn_PicksameMonth, // omPicksameExifMonth
        fn_PicksameDay, // omPicksameExifDay
        fn_PicksameYearMonth, // omPickSameExifYearMonth
        fn_PickSameDate, // omPickSameExifDate
        fn_PickNone, // omPickSameExifDateRange
        fn_PickNone, // omPickFolders
        fn_PickNone, // omPickFiles
        fn_PickNone, // omPickUrls
        fn_PickNone, // omPickWia
        fn_PickNone, // omPickWPDFolders
        fn_PickNone, // omPickWPDFiles
    };
    // The bound comes from the enum and not from the table, so a new mode needs a new row and a
    // larger array size above.
    for (int mode = 0; mode < Platform::EnumCount<TTB_Shell_PickMode>(); ++mode)
        EXPECT_EQ(TB_PickModeToNodesPickMode(TTB_Shell_PickMode(mode)), expected[mode]) << mode;
}

TEST(ShellUtilsRecords, IsDateFromYear)
{
    EXPECT_FALSE(TB_IsDateFromYear(1970, 0));
    EXPECT_FALSE(TB_IsDateFromYear(1970, -5));
    EXPECT_FALSE(TB_IsDateFromYear(1970, std::nan("")));
    EXPECT_TRUE(TB_IsDateFromYear(1970, Date(1970, 1, 1)));
    // One millisecond before the year begins is already too early.
    EXPECT_FALSE(TB_IsDateFromYear(1970, Date(1969, 12, 31, 23, 59, 59, 999)));
    // The year is a lower bound, not a match: 2024 passes for 1970.
    EXPECT_TRUE(TB_IsDateFromYear(1970, Date(2024, 5, 6, 7, 8)));
    // With year 0 the lower bound drops away, and half a day above zero is enough. Zero, negative
    // and NaN values are refused above.
    EXPECT_TRUE(TB_IsDateFromYear(0, 0.5));
}

// ==== Paths =====================================================================================

TEST(ShellUtilsPaths, FolderTexts)
{
    // Empty stays empty; adding the slash regardless would turn "no folder" into the root folder.
    EXPECT_EQ(TB_IncludeBackslash(""), QString());
    EXPECT_EQ(TB_IncludeBackslash("/a"), QStringLiteral("/a/"));
    EXPECT_EQ(TB_IncludeBackslash("/a/"), QStringLiteral("/a/"));
    EXPECT_EQ(TB_IncludeBackslash("/"), QStringLiteral("/"));

    EXPECT_EQ(TB_ParentFolder("/a/b/c.jpg"), QStringLiteral("/a/b/"));
    // A trailing slash does not count as a level of its own: "/a/b/" is folder b, whose parent is
    // "/a/". The root is its own parent.
    EXPECT_EQ(TB_ParentFolder("/a/b/"), QStringLiteral("/a/"));
    EXPECT_EQ(TB_ParentFolder("/a"), QStringLiteral("/"));
    EXPECT_EQ(TB_ParentFolder("/"), QStringLiteral("/"));

    EXPECT_EQ(TB_FolderDepth("/"), 0);
    EXPECT_EQ(TB_FolderDepth("/media"), 1);
    EXPECT_EQ(TB_FolderDepth("/media/u/CARD/"), 3);

    EXPECT_EQ(TB_CountSubstr("ab", "abXabab"), 3);
    // Matches do not overlap: "aa" is found in "aaaa" at positions 0 and 2, not at 1. An empty
    // search text counts 0 and does not match everywhere.
    EXPECT_EQ(TB_CountSubstr("aa", "aaaa"), 2);
    EXPECT_EQ(TB_CountSubstr("A", "aaa"), 0);
    EXPECT_EQ(TB_CountSubstr("", "aaa"), 0);
    EXPECT_EQ(TB_CountSubstr("a", ""), 0);

    EXPECT_EQ(TB_GetFileExtNoDot("/a.b/IMG.JpG", true), QStringLiteral("JPG"));
    EXPECT_EQ(TB_GetFileExtNoDot("/a.b/IMG.JpG", false), QStringLiteral("JpG"));
    // The dot in the folder "/a.b" must not be taken for the start of an extension.
    EXPECT_EQ(TB_GetFileExtNoDot("/a.b/README", true), QString());
    // Upper-casing touches ASCII letters only, so the accented letter stays as it is while x
    // becomes X.
    EXPECT_EQ(TB_GetFileExtNoDot("caf\u00e9.\u00e9x", true), QStringLiteral("\u00e9X"));
}

TEST(ShellUtilsPaths, FoldersCompareExactly)
{
    EXPECT_TRUE(TB_SameFolder("/home/u/Photos", "/home/u/Photos/"));
    EXPECT_FALSE(TB_SameFolder("/home/u/Photos", "/home/u/photos"));
    EXPECT_NE(TB_CompareFolders("/a/B", "/a/b"), 0);
    EXPECT_LT(TB_CompareFolders("/a/a", "/a/b"), 0);
    // A folder sorts after its own parent, because the shorter path is a prefix of the longer one.
    EXPECT_GT(TB_CompareFolders("/a/b/c", "/a/b"), 0);

    EXPECT_TRUE(TB_IsInFolder("/a/b", "/a/b"));
    EXPECT_TRUE(TB_IsInFolder("/a/b/", "/a/b"));
    EXPECT_TRUE(TB_IsInFolder("/a/b/c.jpg", "/a/b/"));
    EXPECT_FALSE(TB_IsInFolder("/a/bc/d.jpg", "/a/b")); // a sibling that starts alike
    EXPECT_FALSE(TB_IsInFolder("/a/B/c.jpg", "/a/b")); // case differs: another folder
    // An empty folder contains nothing, although an empty text is a prefix of every path.
    EXPECT_FALSE(TB_IsInFolder("/a/b/c.jpg", ""));
    // Paths are normalised before they are compared: this one becomes "/a/c", which lies outside
    // "/a/b" despite how it begins.
    EXPECT_FALSE(TB_IsInFolder("/a/b/../c", "/a/b"));
    EXPECT_TRUE(TB_IsInFolder("/a//b/./c", "/a/b"));
    EXPECT_TRUE(TB_SameFolder("/a//b/", "/a/b"));
}

TEST(ShellUtilsPaths, FolderEmptiness)
{
    QTemporaryDir tmp;
    const QString empty = tmp.path() + "/empty";
    ASSERT_TRUE(QDir().mkdir(empty));
    EXPECT_TRUE(TB_IsFolderEmpty(empty));
    EXPECT_TRUE(TB_IsFolderEmpty(empty + "/"));

    const QString hidden = tmp.path() + "/hidden";
    // The folder "hidden" is not made beforehand, so WriteFile is relied on to create missing
    // parent folders.
    ASSERT_TRUE(TestSupport::WriteFile(hidden + "/.thumbs", "x"));
    EXPECT_FALSE(TB_IsFolderEmpty(hidden));

    const QString withSub = tmp.path() + "/sub";
    ASSERT_TRUE(QDir().mkpath(withSub + "/inner"));
    EXPECT_FALSE(TB_IsFolderEmpty(withSub));

    // Whatever cannot be listed as a folder answers false, so a true result means that the folder
    // exists, was readable and held nothing.
    EXPECT_FALSE(TB_IsFolderEmpty(tmp.path() + "/missing"));
    EXPECT_FALSE(TB_IsFolderEmpty(hidden + "/.thumbs")); // a file is no folder
    EXPECT_FALSE(TB_IsFolderEmpty(QString()));

    // Root can read a folder whatever its mode bits say, so the locked case can only be observed
    // as an ordinary user.
    if (::geteuid() != 0) {
        const QString locked = tmp.path() + "/locked";
        ASSERT_TRUE(QDir().mkdir(locked));
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        // EXPECT and not ASSERT, so that a failure still goes on to the chmod that makes the
        // folder accessible again.
        EXPECT_FALSE(TB_IsFolderEmpty(locked));
        ::chmod(QFile::encodeName(locked).constData(), 0700);
    }
}

// The result tells whether the file was changed, not whether it is writable: a file that is
// already writable gives false, as does a missing one.
TEST(ShellUtilsPaths, ClearReadOnly)
{
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/ro.jpg";
    ASSERT_TRUE(TestSupport::WriteFile(file, "x"));
    EXPECT_FALSE(TB_ClearReadOnly(file)); // writable already
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    EXPECT_TRUE(TB_ClearReadOnly(file));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // Only the owner's write bit is added: 0444 with 0200 gives 0644. Group and others gain
    // nothing.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(TB_ClearReadOnly(tmp.path() + "/missing"));
    EXPECT_FALSE(TB_ClearReadOnly(tmp.path()));
}

TEST(ShellUtilsPaths, SpecialFoldersAndDriveRoots)
{
    ThumbsBrowserShellUtilsStartUp();
    EXPECT_TRUE(TB_IsSpecialFolder(QDir::homePath()));
    EXPECT_TRUE(TB_IsSpecialFolder(QDir::homePath() + "/"));
    EXPECT_TRUE(TB_IsSpecialFolder("/"));
    EXPECT_TRUE(TB_IsSpecialFolder("/proc")); // a mount point
    EXPECT_TRUE(TB_IsSpecialFolder(TB_GetSpecialFolderPath(CSIDL_MYPICTURES)));
    EXPECT_FALSE(TB_IsSpecialFolder(QDir::homePath() + "/Photos 2024"));
    EXPECT_FALSE(TB_IsSpecialFolder(QString()));

    // A folder reached through a symbolic link, of itself or of a parent, is the folder it
    // resolves to; a link to an ordinary folder is no special folder.
    QTemporaryDir links;
    const QString home = QDir::homePath();
    const QString homeParent = QFileInfo(home).absolutePath();
    const QString pictures = TB_GetSpecialFolderPath(CSIDL_MYPICTURES);
    // The folder has to exist, since a link to a missing target cannot be resolved. It is created
    // wherever TB_GetSpecialFolderPath places it, outside the temporary folder, and nothing here
    // removes it.
    ASSERT_TRUE(QDir().mkpath(pictures));
    ThumbsBrowserShellUtilsStartUp(); // the list as a start with the folder present makes it
    ASSERT_TRUE(QDir().mkpath(links.path() + "/plain"));
    ASSERT_TRUE(QFile::link(home, links.path() + "/home"));
    ASSERT_TRUE(QFile::link(homeParent, links.path() + "/parent"));
    ASSERT_TRUE(QFile::link(pictures, links.path() + "/pictures"));
    ASSERT_TRUE(QFile::link(links.path() + "/plain", links.path() + "/ordinary"));
    ASSERT_TRUE(QFile::link("/", links.path() + "/root"));
    // Appended to the link to the parent folder, this gives a path whose link sits in the middle
    // and whose last component is an ordinary name.
    const QString homeName = QFileInfo(home).fileName();
    struct LinkCase
    {
        QString folder;
        bool special;
    };
    for (const LinkCase& c : std::vector<LinkCase> {
             { links.path() + "/home", true },
             { links.path() + "/home/", true },
             { links.path() + "/home/.", true },
             { links.path() + "/parent/" + homeName, true },
             { links.path() + "/pictures", true },
             { links.path() + "/root", true },
             { links.path() + "/ordinary", false },
             { links.path() + "/home/Photos 2024", false }, // missing: compared as written
             { links.path() + "/missing", false },
         })
        EXPECT_EQ(TB_IsSpecialFolder(c.folder), c.special) << c.folder.toStdString();

    // Each special folder is listed once, normalised, with a trailing "/".
    QStringList list { "stale" };
    // The list starts with a stale entry to show that filling replaces the content instead of
    // adding to it.
    TB_FillSpecialFolders(list);
    EXPECT_FALSE(list.contains("stale"));
    // removeDuplicates returns how many entries it took out, so 0 means that each was already
    // unique.
    EXPECT_EQ(list.removeDuplicates(), 0);
    for (const QString& folder : list)
        EXPECT_TRUE(folder.startsWith('/') && folder.endsWith('/')) << folder.toStdString();

    // Single paths come back without the trailing slash that the entries of the filled list carry.
    EXPECT_EQ(TB_GetSpecialFolderPath(CSIDL_PROFILE), QDir::homePath());
    EXPECT_EQ(TB_GetSpecialFolderPath(3), QString()); // no such folder here

    EXPECT_TRUE(TB_IsDriveRoot("/"));
    EXPECT_TRUE(TB_IsDriveRoot("/proc/"));
    QTemporaryDir tmp;
    EXPECT_FALSE(TB_IsDriveRoot(tmp.path()));
    EXPECT_FALSE(TB_IsDriveRoot("relative"));
}

// ==== Unique names ==============================================================================

TEST(ShellUtilsNames, UniqueFileName)
{
    QTemporaryDir tmp;
    const QString name = tmp.path() + "/IMG_0001.JPG";
    // A free name is returned unchanged; a number is added only when the name is taken.
    EXPECT_EQ(TB_UniqueFileName(name), name);
    EXPECT_EQ(TB_UniqueFileNameNumbered(name), name);

    ASSERT_TRUE(TestSupport::WriteFile(name, "a"));
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/IMG_0001_1.JPG", "b"));
    // Counting starts at 1 and stops at the first free name: _1 exists, so the result is _2.
    EXPECT_EQ(TB_UniqueFileName(name), tmp.path() + "/IMG_0001_2.JPG");

    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/IMG_00011.JPG", "c"));
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/IMG_00012.JPG", "d"));
    // This variant puts the number straight after the base name: IMG_0001 followed by 1 and by 2
    // are taken, so 3 gives IMG_00013.
    EXPECT_EQ(TB_UniqueFileNameNumbered(name), tmp.path() + "/IMG_00013.JPG");

    // A folder and a dangling symlink take a name as much as a file does.
    const QString asFolder = tmp.path() + "/taken.png";
    ASSERT_TRUE(QDir().mkdir(asFolder));
    EXPECT_EQ(TB_UniqueFileName(asFolder), tmp.path() + "/taken_1.png");
    const QString dangling = tmp.path() + "/link.tif";
    // The target does not exist, so an existence check that follows links would report this name
    // as free.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dangling).constData()), 0);
    EXPECT_EQ(TB_UniqueFileName(dangling), tmp.path() + "/link_1.tif");
    EXPECT_EQ(TB_UniqueFileNameNumbered(dangling), tmp.path() + "/link1.tif");

    // No extension; a dot in a folder name is not one.
    const QString plain = tmp.path() + "/d.e/README";
    ASSERT_TRUE(TestSupport::WriteFile(plain, "x"));
    EXPECT_EQ(TB_UniqueFileName(plain), tmp.path() + "/d.e/README_1");

    // Candidates are worked out from the text alone. Number 0 stands for the name itself, which
    // lets a search loop start there.
    EXPECT_EQ(TB_UniqueFileNameCandidate("/x/a.jpg", 0), QStringLiteral("/x/a.jpg"));
    EXPECT_EQ(TB_UniqueFileNameCandidate("/x/a.jpg", 7), QStringLiteral("/x/a_7.jpg"));
    EXPECT_EQ(TB_UniqueFileNameNumberedCandidate("/x/a.jpg", 7), QStringLiteral("/x/a7.jpg"));
}

// ==== Dates and sizes ===========================================================================

TEST(ShellUtilsDates, RoundTripsThroughTheFileSystem)
{
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/p.jpg";
    ASSERT_TRUE(TestSupport::WriteFile(file, "12345"));

    struct Case
    {
        const char* what;
        TDateTime set;
        TDateTime expected;
    };
    // The expected values hold where clocks change on 29 March and 25 October 2026 between 2 and 3
    // o'clock, as in Rome. The 1950 case also needs a file system that stores times before 1970,
    // which are negative seconds.
    const Case cases[] = {
        { "summer day", Date(2026, 7, 15, 10, 20, 30, 500), Date(2026, 7, 15, 10, 20, 30, 500) },
        { "winter day", Date(2026, 1, 15, 8, 0, 0, 1), Date(2026, 1, 15, 8, 0, 0, 1) },
        // The repeated autumn hour reads back as the same local time.
        { "autumn hour", Date(2026, 10, 25, 2, 30), Date(2026, 10, 25, 2, 30) },
        // A local time in the spring gap does not exist; it lands one hour later.
        { "spring gap", Date(2026, 3, 29, 2, 30), Date(2026, 3, 29, 3, 30) },
        { "old date", Date(1950, 6, 1, 12, 0), Date(1950, 6, 1, 12, 0) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TB_SetFileDates(file, c.set, true, true, true));
        // Starting at -1 makes a time that was never filled in fail the checks below.
        TDateTime creation = -1, access = -1, write = -1;
        ASSERT_TRUE(TB_GetFileDates(file, creation, access, write));
        EXPECT_TRUE(SameMoment(write, c.expected));
        EXPECT_TRUE(SameMoment(access, c.expected));
        // The creation time only has to be filled in; unlike the other two it is not compared with
        // the date that was set.
        EXPECT_GT(creation, 0);
        EXPECT_TRUE(SameMoment(TB_GetFileDate(file), c.expected));
        // A missing result becomes 0, which differs from each expected date and so fails with a
        // readable message.
        EXPECT_TRUE(SameMoment(TB_FindFileDate(file).value_or(0), c.expected));
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_TRUE(SameMoment(TB_SearchRecDate(st), c.expected));
        EXPECT_TRUE(SameMoment(TB_SearchRecDate(QFileInfo(file)), c.expected));
    }

    // Only the flagged times change.
    ASSERT_TRUE(TB_SetFileDates(file, Date(2020, 2, 2, 2, 2, 2), false, true, false));
    // Mind the order of arguments: the middle flag of TB_SetFileDates is the write time, whereas
    // TB_GetFileDates returns the write time last.
    TDateTime creation = 0, access = 0, write = 0;
    ASSERT_TRUE(TB_GetFileDates(file, creation, access, write));
    EXPECT_TRUE(SameMoment(write, Date(2020, 2, 2, 2, 2, 2)));
    // This access time is left over from the last entry of the table, so reordering or extending
    // the cases changes what has to be expected here.
    EXPECT_TRUE(SameMoment(access, Date(1950, 6, 1, 12, 0)));
    EXPECT_FALSE(TB_SetFileDates(file, std::nan(""), false, true, true));
}

// The Get functions replace a missing file with a usable value, the current time or size 0, while
// the Find functions return an empty optional.
TEST(ShellUtilsDates, MissingFiles)
{
    QTemporaryDir tmp;
    const QString missing = tmp.path() + "/gone.jpg";
    const TDateTime before = Platform::Now();
    const TDateTime date = TB_GetFileDate(missing);
    // 1.0 / 86400 of a day is one second, allowed on both sides of the two clock readings.
    EXPECT_GE(date, before - 1.0 / 86400);
    EXPECT_LE(date, Platform::Now() + 1.0 / 86400);
    EXPECT_EQ(TB_GetFileSize(missing), 0);
    EXPECT_FALSE(TB_FindFileDate(missing).has_value());
    EXPECT_FALSE(TB_FindFileSize(missing).has_value());
    TDateTime c = 7, a = 7, w = 7;
    EXPECT_FALSE(TB_GetFileDates(missing, c, a, w));
    EXPECT_FALSE(TB_SetFileDates(missing, Date(2020, 1, 1), true, true, true));

    const QString empty = tmp.path() + "/empty.jpg";
    ASSERT_TRUE(TestSupport::WriteFile(empty, QByteArray()));
    // An empty file yields a present 0, which keeps it apart from the missing file above;
    // TB_GetFileSize gives 0 for that one too.
    EXPECT_EQ(TB_FindFileSize(empty), std::optional<qint64>(0));
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/five", "12345"));
    EXPECT_EQ(TB_GetFileSize(tmp.path() + "/five"), 5);
}

TEST(ShellUtilsDates, FileTimeConversion)
{
    struct timespec ts
    {
    };
    ts.tv_sec = 0; // 1970-01-01 00:00 UTC is 01:00 in Rome
    TDateTime value = 0;
    ASSERT_TRUE(TB_FileTimeToDateTime(ts, value));
    EXPECT_TRUE(SameMoment(value, Date(1970, 1, 1, 1, 0)));
    // Nanoseconds must stay below 1000000000; 2000000000 would be two more whole seconds and is
    // refused, not carried over.
    ts.tv_nsec = 2000000000;
    EXPECT_FALSE(TB_FileTimeToDateTime(ts, value));
    EXPECT_FALSE(TB_GetShortDateFormat().isEmpty());
}

// ==== URLs ======================================================================================

TEST(ShellUtilsUrls, KindsAndHex)
{
    EXPECT_EQ(TB_UrlKind("http://a/b.jpg"), 1);
    EXPECT_EQ(TB_UrlKind("HTTPS://a/b.jpg"), 2);
    EXPECT_EQ(TB_UrlKind("Ftp://a"), 3);
    EXPECT_EQ(TB_UrlKind("file:///a"), 0);
    // The scheme is matched without regard to case, but both slashes are required.
    EXPECT_EQ(TB_UrlKind("http:/a"), 0);
    EXPECT_TRUE(TB_IsUrl("ftp://x"));
    EXPECT_FALSE(TB_IsUrl("/home/u/x.jpg"));

    EXPECT_EQ(TB_HexToInt64("ff"), 255);
    // One trailing H is accepted as a hex marker. On its own, without digits, it gives 0.
    EXPECT_EQ(TB_HexToInt64("FFH"), 255);
    // A bad digit voids the whole text; the valid leading 1 is not returned. A result of 0 can
    // therefore mean zero or failure.
    EXPECT_EQ(TB_HexToInt64("1G"), 0);
    EXPECT_EQ(TB_HexToInt64("7FFFFFFFFFFFFFFF"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(TB_HexToInt64("H"), 0);
}

TEST(ShellUtilsUrls, Decoding)
{
    EXPECT_EQ(TB_UrlDecode("%41"), QStringLiteral("A"));
    EXPECT_EQ(TB_UrlDecode("a+b"), QStringLiteral("a b"));
    // A percent sign followed by two characters that are not hex digits is still consumed and
    // leaves a NUL character. An escape cut off by the end of the text stays as written.
    EXPECT_EQ(TB_UrlDecode("%zz"), QString(QChar(0)));
    // Decoding can bring in new path separators, which is why names meant for the disk go through
    // TB_UrlSafeFileName.
    EXPECT_EQ(TB_UrlDecode("%2F..%2F"), QStringLiteral("/../"));
    EXPECT_EQ(TB_UrlDecode("plain/text.jpg"), QStringLiteral("plain/text.jpg"));
    EXPECT_EQ(TB_UrlDecode("%C3%A9"), QString::fromUtf16(u"\u00c3\u00a9")); // not combined
    EXPECT_EQ(TB_UrlDecode("end%4"), QStringLiteral("end%4"));
    EXPECT_EQ(TB_UrlDecode("end%"), QStringLiteral("end%"));

    const QString url = "http://host/a%20b/IMG%201.jpg";
    // The second argument chooses between the raw and the decoded text.
    EXPECT_EQ(TB_UrlFileName(url, false), QStringLiteral("IMG%201.jpg"));
    EXPECT_EQ(TB_UrlFileName(url, true), QStringLiteral("IMG 1.jpg"));
    EXPECT_EQ(TB_UrlPath(url, false), QStringLiteral("http://host/a%20b/"));
    EXPECT_EQ(TB_UrlPath(url, true), QStringLiteral("http://host/a b/"));

    // A name taken from a URL is one clean name component, or nothing.
    EXPECT_EQ(TB_UrlSafeFileName(url), QStringLiteral("IMG 1.jpg"));
    // The URL is split at its raw slashes first, then decoded to "../../etc/passwd", and only then
    // are the slashes removed. Decoding before splitting would have given "passwd".
    EXPECT_EQ(TB_UrlSafeFileName("http://h/x/..%2F..%2Fetc%2Fpasswd"),
              QStringLiteral("....etcpasswd"));
    EXPECT_EQ(TB_UrlSafeFileName("http://h/x/%2E%2E"), QString());
    // The check for ".." has to come after the slashes are removed: "/../" shrinks to ".." and is
    // then rejected as a name.
    EXPECT_EQ(TB_UrlSafeFileName("http://h/x/%2F..%2F"), QString());
    // Both %00 and the malformed %zz decode to NUL characters, and these are dropped.
    EXPECT_EQ(TB_UrlSafeFileName("http://h/x/a%00b%zz.jpg"), QStringLiteral("ab.jpg"));
    EXPECT_EQ(TB_UrlSafeFileName("http://h/x/"), QString());
}

// ==== Internal clipboard ========================================================================

TEST(ShellUtilsClipboard, ListOperationsAndFilters)
{
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/a.jpg";
    const QString folder = tmp.path() + "/dir";
    const QString gone = tmp.path() + "/gone.jpg";
    ASSERT_TRUE(TestSupport::WriteFile(file, "x"));
    ASSERT_TRUE(QDir().mkdir(folder));

    TTB_Shell_ClipboardRecord clip;
    EXPECT_FALSE(clip.HasFiles());
    EXPECT_FALSE(clip.InternalMode());
    clip.CopyToClip({ file, gone });
    // A copy after a copy adds to the list: two entries and one more make three.
    clip.CopyToClip({ "http://h/p.jpg" });
    EXPECT_EQ(clip.Count(), 3);
    // A cut replaces what was copied before, which leaves just its own two entries.
    clip.CutToClip({ folder, gone });
    EXPECT_EQ(clip.Count(), 2);
    // A copy after a cut keeps the cut entries, so the list now holds folder and gone as cuts,
    // then file and the WIA name as copies, at indexes 0 to 3.
    clip.CopyToClip({ file, "***WIA***3" });
    EXPECT_EQ(clip.GetItem(0).OperationType(), coCut);
    EXPECT_EQ(clip.GetItem(3).filename(), QStringLiteral("***WIA***3"));
    EXPECT_THROW(clip.GetItem(4), std::out_of_range);
    EXPECT_THROW(clip.GetItem(-1), std::out_of_range);

    // Both lists start with an old entry to show that the call clears them, even when nothing
    // matches.
    QStringList copies { "old" }, cuts { "old" };
    clip.GetFilesToCopyOrCut(&copies, &cuts, { shft_File });
    EXPECT_EQ(copies, QStringList { file });
    EXPECT_TRUE(cuts.isEmpty()); // the folder is no file, the gone file is gone
    // Null stands for a list the caller does not want.
    clip.GetFilesToCopyOrCut(nullptr, &cuts, { shft_File, shft_Folder });
    EXPECT_EQ(cuts, QStringList { folder });
    clip.GetFilesToCopyOrCut(&copies, nullptr, { shft_Other });
    EXPECT_EQ(copies, (QStringList { file, "***WIA***3" }));

    QStringList all;
    // GetFiles joins cuts and copies in the order they were added. With shft_Wia all four entries
    // pass, the missing file included, unlike with the file and folder filters above.
    clip.GetFiles(&all, { shft_Wia });
    EXPECT_EQ(all, (QStringList { folder, gone, file, "***WIA***3" }));
    clip.GetFiles(nullptr, { shft_Wia });

    // Only the cut entries go; the copies stay on the clipboard.
    clip.ClearFilesToCut();
    clip.GetFiles(&all, { shft_Other });
    EXPECT_EQ(all, (QStringList { file, "***WIA***3" }));
    clip.SetInternalMode();
    EXPECT_TRUE(clip.InternalMode());
    clip.UnSetInternalMode();
    clip.ClearClip();
    EXPECT_FALSE(clip.HasFiles());

    EXPECT_TRUE(TB_PassesFileTypeFilter("https://h/x", { shft_Url }));
    EXPECT_FALSE(TB_PassesFileTypeFilter("https://h/x", { shft_File, shft_Folder }));
    // An empty filter set lets nothing through, not even an existing file.
    EXPECT_FALSE(TB_PassesFileTypeFilter(file, {}));
}

// ==== Icons and type names ======================================================================

TEST(ShellUtilsShell, IconsOnTheMainThreadAndOnWorkers)
{
    QImage small, jumbo, folder;
    // The test never creates this file, so the icon has to be found from the name. The last
    // argument selects the size: 256 pixels when true, 32 otherwise.
    ASSERT_TRUE(TB_GetShellIcon("/x/picture.jpg", small, false));
    EXPECT_EQ(small.size(), QSize(32, 32));
    ASSERT_TRUE(TB_GetShellIcon("/x/picture.jpg", jumbo, true));
    EXPECT_EQ(jumbo.size(), QSize(256, 256));
    QTemporaryDir tmp;
    ASSERT_TRUE(TB_GetShellIcon(tmp.path(), folder, false));
    EXPECT_FALSE(folder.isNull());

    // A worker's miss is filled by the main thread, which serves the call while it waits.
    std::atomic<bool> done = false;
    QImage fromWorker;
    bool ok = false;
    // The extension has not been asked for earlier in this test, so the request is not answered
    // from the icons fetched above.
    std::thread worker([&] {
        ok = TB_GetShellIcon("/x/never-seen-before.odt", fromWorker, true);
        done = true;
    });
    // Joining straight away would deadlock: the worker would wait for the main thread, and the
    // main thread for the worker. WaitUntil keeps the main thread responsive until the flag is
    // set.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return done.load(); }));
    // The join also makes it correct to read ok and fromWorker, which are plain variables written
    // by the worker.
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(fromWorker.size(), QSize(256, 256));

    EXPECT_FALSE(TB_GetFileTypeName(".jpg").isEmpty());
    // The leading dot and the case of the extension make no difference to the type name.
    EXPECT_EQ(TB_GetFileTypeName(".jpg"), TB_GetFileTypeName("JPG"));
    EXPECT_EQ(TB_GetFileTypeName(".zzqqxx"), QString());
    EXPECT_EQ(TB_GetFileTypeName(""), QString());
}
