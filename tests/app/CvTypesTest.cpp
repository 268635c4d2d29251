/*
 * Checks the value types of the import against the rules they must keep: a list of file formats, a
 * search filter that owns such a list, a form layout and a list of files. The registry tests empty
 * the hive, write through one object and read through another, so a matching value can only have
 * come from the hive. They then put odd values under the same keys and read again, to show what a
 * reader refuses, clamps or keeps. The filter's pass rules and the month arithmetic work on values
 * passed in, with the current time as an argument, so they give the same result on each run.
 */
#include "CV_Types.h"

#include "CV_UReg.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Platform;

namespace {

// The hive is shared by the tests, so each test here that uses the registry calls this first. Keys
// left by an earlier test would otherwise be read as its own.
void ClearHive()
{
    CurrentUserHive().Modify([](RegistryTree& tree) {
        tree.Clear();
        return true;
    });
}

// Seconds and milliseconds are zero. The result of the encoding is dereferenced without a check,
// so pass only dates that exist.
TDateTime At(int y, int m, int d, int h = 0, int n = 0)
{
    return *EncodeDateTime(y, m, d, h, n, 0, 0);
}

const QString kCustom = QStringLiteral("TCV_Observer\\Custom File Formats");

} // namespace

TEST(CvFileFormats, AddNormalisesValidatesAndRefusesDuplicates)
{
    TCV_FileFormats formats;
    EXPECT_TRUE(formats.Add(".JPG", "Jpeg", true));
    struct Case
    {
        const char* ext;
        bool added;
    } cases[] = {
        { "JPG", false },  { ".jpg", false }, { "*.jpg", false },  { "..jPg", false },
        { "*.PDF", true }, { "c++", true },   { "raw_1-x", true }, { "", false },
        { ".", false },    { "*", false },    { "a/b", false },    { "../x", false },
        { "a b", false },  { "x;y", false },  { "x\ny", false },
    };
    // Leading stars and dots are stripped and one dot is put back, while the case stays as typed.
    // "*.PDF" is therefore stored as ".PDF", and "..jPg" becomes ".jPg", which is refused because
    // duplicates are compared without regard to case. Nothing left after stripping, a slash, a
    // space, a semicolon or a line break is refused too.
    for (const Case& c : cases)
        EXPECT_EQ(formats.Add(c.ext, "n", true), c.added) << c.ext;
    // The first Add plus the three rows marked true: .JPG, .PDF, .c++ and .raw_1-x, in the order
    // they were added. Index 4 is one past the end and gives null.
    ASSERT_EQ(formats.Count(), 4);
    EXPECT_EQ(formats.GetFormat(1)->Extension, ".PDF");
    EXPECT_EQ(formats.GetFormat(2)->Extension, ".c++");
    EXPECT_EQ(formats.GetFormat(4), nullptr);

    int idx = 7;
    // The last argument decides whether the name must match as well. The format is stored with the
    // name "n", so "other" is found by extension alone and refused when names count. The index is
    // overwritten in both cases, with -1 when nothing matches.
    EXPECT_TRUE(formats.FormatExists(idx, ".pdf", "other", false));
    EXPECT_EQ(idx, 1);
    EXPECT_FALSE(formats.FormatExists(idx, ".pdf", "other", true));
    EXPECT_EQ(idx, -1);
    formats.GetFormat(1)->Selected = false;
    // A format that is not selected is left out, and each entry ends with a semicolon, the last
    // one included.
    EXPECT_EQ(formats.GetFilter(), "*.JPG;*.c++;*.raw_1-x;");
}

TEST(CvFileFormats, FullModeKeepsNumericOrderAndDropsWhatWasDeleted)
{
    ClearHive();
    // An older layout: formats as values directly under the key.
    Reg_WriteString(kCustom, "Old One", ".old");
    TCV_FileFormats formats;
    formats.Reg_Read(kCustom, false);
    ASSERT_EQ(formats.Count(), 1);
    // The old value's own name, "Old One", is not taken over. The name is made from the extension,
    // without its dot and in capitals.
    EXPECT_EQ(formats.GetFormat(0)->Name, "OLD");

    formats.Clear();
    // Twelve formats take the numbering into two digits. Sorted as text, "File Format10" would
    // come before "File Format2" and .e10 would be read back third.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(formats.Add(QString("e%1").arg(i), QString("Name %1").arg(i), i % 2 == 0));
    formats.Reg_Write(kCustom, false);
    QStringList values;
    Reg_GetValueNames(kCustom, values);
    // The write also removes the older layout's value, so only subkeys are left under the key.
    EXPECT_TRUE(values.isEmpty()) << values.join(",").toStdString();

    TCV_FileFormats back;
    back.Reg_Read(kCustom, false);
    ASSERT_EQ(back.Count(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(back.GetFormat(i)->Extension, QString(".e%1").arg(i));
        EXPECT_EQ(back.GetFormat(i)->Name, QString("Name %1").arg(i));
        EXPECT_EQ(back.GetFormat(i)->Selected, i % 2 == 0);
    }

    // Count is asked again on each pass, so indexes 11, 10 and 9 go in turn. The next write must
    // then delete their subkeys, or a later read would bring the formats back.
    for (int i = 0; i < 3; ++i)
        formats.Delete(formats.Count() - 1);
    formats.Reg_Write(kCustom, false);
    QStringList keys;
    Reg_GetKeyNames(kCustom, keys);
    EXPECT_EQ(keys.size(), 9);
    EXPECT_FALSE(Reg_KeyExists(kCustom + "\\File Format9"));

    // Every format deleted: nothing comes back, not even the older layout's.
    formats.Clear();
    formats.Reg_Write(kCustom, false);
    // This object still holds twelve formats, so a count of zero also shows that a read replaces
    // the list and does not add to it.
    back.Reg_Read(kCustom, false);
    EXPECT_EQ(back.Count(), 0);
}

TEST(CvFileFormats, FullModeDropsHostileAndDuplicateExtensions)
{
    ClearHive();
    // Only the second entry survives. The first contains slashes, the third equals the second once
    // dot and case are ignored, and the fourth holds a number where text is expected. The survivor
    // moves up to index 0, so positions in the list need not match the key numbers.
    Reg_WriteString(kCustom + "\\File Format0", "Format Extension", "../../x");
    Reg_WriteString(kCustom + "\\File Format1", "Format Extension", "tif");
    Reg_WriteString(kCustom + "\\File Format2", "Format Extension", ".TIF");
    Reg_WriteInteger(kCustom + "\\File Format3", "Format Extension", 5);
    TCV_FileFormats formats;
    formats.Reg_Read(kCustom, false);
    ASSERT_EQ(formats.Count(), 1);
    EXPECT_EQ(formats.GetFormat(0)->Extension, ".tif");
    // No selected state was stored for this entry, and a missing one reads as selected.
    EXPECT_TRUE(formats.GetFormat(0)->Selected);
}

TEST(CvSearchCompareFilter, RoundTripsAndKeepsReadsInRange)
{
    ClearHive();
    TCV_SearchCompareFilter filter;
    // Within a filter only the extension survives the round trip. Both names come back as the
    // extension in capitals, and the unselected .cr2 comes back selected.
    filter.FileFormats.Add(".cr2", "whatever", false);
    filter.FileFormats.Add(".nef", "other", true);
    filter.FilterType = sc_FilterCustom;
    filter.ManualFilter_EnableSizes = true;
    filter.ManualFilter_FileSizeLessThan = 5000;
    filter.ManualFilter_MoreRecent_Type = mr_Custom;
    filter.ManualFilter_MoreRecent_CustomHrs = 36.5;
    filter.ManualFilter_DateStart = At(2020, 1, 2, 3, 4);
    // This key lies beside TCV_Observer, not below it, yet writing the filter deletes it.
    Reg_CreateKey("Advanced Filter File Formats");
    filter.Reg_Write("TCV_Observer");
    EXPECT_FALSE(Reg_KeyExists("Advanced Filter File Formats"));

    TCV_SearchCompareFilter back;
    back.Reg_Read("TCV_Observer");
    ASSERT_EQ(back.FileFormats.Count(), 2);
    EXPECT_EQ(back.FileFormats.GetFormat(0)->Name, "CR2");
    EXPECT_EQ(back.FileFormats.GetFormat(1)->Name, "NEF");
    EXPECT_TRUE(back.FileFormats.GetFormat(0)->Selected);
    EXPECT_EQ(back.FilterType, sc_FilterCustom);
    EXPECT_TRUE(back.ManualFilter_EnableSizes);
    EXPECT_EQ(back.ManualFilter_FileSizeLessThan, 5000);
    EXPECT_EQ(back.ManualFilter_MoreRecent_Type, mr_Custom);
    EXPECT_EQ(back.ManualFilter_MoreRecent_CustomHrs, 36.5);
    EXPECT_EQ(back.ManualFilter_DateStart, At(2020, 1, 2, 3, 4));

    // Values edited by hand: out-of-range ordinals keep the current value, numbers are clamped.
    Reg_WriteInteger("TCV_Observer", "SearchCompareFilter_Type", 99);
    Reg_WriteInteger("TCV_Observer", "SearchCompareFilter_Manual_DateMoreRecent_Type", -1);
    Reg_WriteInteger("TCV_Observer", "SearchCompareFilter_Manual_FileSizeMoreThan", -5);
    Reg_WriteFloat("TCV_Observer", "SearchCompareFilter_Manual_DateMoreRecent_CustomHrs", 1e9);
    Reg_WriteFloat("TCV_Observer", "SearchCompareFilter_Manual_DateEnd", 1e300);
    // The date is kept for comparison because an impossible one is refused, not clamped: 1e300
    // leaves the old end date, whereas 1e9 hours is cut to the maximum and a size of -5 becomes 0.
    const TDateTime endBefore = back.ManualFilter_DateEnd;
    back.Reg_Read("TCV_Observer");
    EXPECT_EQ(back.FilterType, sc_FilterCustom);
    EXPECT_EQ(back.ManualFilter_MoreRecent_Type, mr_Custom);
    EXPECT_EQ(back.ManualFilter_FileSizeMoreThan, 0);
    EXPECT_EQ(back.ManualFilter_MoreRecent_CustomHrs, CV_FilterCustomHrsMax);
    EXPECT_EQ(back.ManualFilter_DateEnd, endBefore);
}

TEST(CvSearchCompareFilter, MonthsBackClampTheDay)
{
    // The day is kept where the target month has it and otherwise drops to that month's last day;
    // the time of day is unchanged. Twelve months back from 29 February 2024 gives 28 February
    // 2023, and one month back from January crosses into the previous year.
    struct Case
    {
        TDateTime now;
        int months;
        TDateTime expected;
    } cases[] = {
        { At(2024, 3, 31, 15, 30), -1, At(2024, 2, 29, 15, 30) }, // leap year
        { At(2023, 3, 31, 15, 30), -1, At(2023, 2, 28, 15, 30) },
        { At(2024, 1, 15, 8), -1, At(2023, 12, 15, 8) },
        { At(2024, 2, 29), -12, At(2023, 2, 28) },
        { At(2024, 8, 31), -6, At(2024, 2, 29) },
        { At(2024, 5, 31), -3, At(2024, 2, 29) },
        { At(2024, 4, 30), -2, At(2024, 2, 29) },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CV_IncMonth(c.now, c.months), c.expected);
}

TEST(CvSearchCompareFilter, PassRules)
{
    TCV_SearchCompareFilter filter;
    filter.FilterType = sc_FilterCustom;
    // A 31st is chosen so that the one-month rule has to clamp: the threshold below is 29 February
    // 12:00.
    const TDateTime now = At(2024, 3, 31, 12);
    const TDateTime lastImport = At(2024, 3, 20, 9);

    TCV_SearchCompareItem item;
    item.Ext = ".JPG";
    item.Size = 1024000;
    item.FileDate = At(2024, 3, 1);
    EXPECT_TRUE(filter.Passes(item, now, lastImport)); // nothing enabled

    // Sizes: KB rounded down, bounds inclusive.
    filter.ManualFilter_EnableSizes = true;
    filter.ManualFilter_SizeFilter_EnableFileSizeLessThan = true;
    filter.ManualFilter_SizeFilter_EnableFileSizeMoreThan = true;
    filter.ManualFilter_FileSizeLessThan = 1000;
    filter.ManualFilter_FileSizeMoreThan = 1000;
    // Both limits are 1000 KB, so only sizes that round down to exactly 1000 pass: 1024000 to
    // 1025023 bytes. One byte less gives 999, and 1025024 gives 1001.
    struct SizeCase
    {
        qint64 size;
        bool passes;
    } sizes[] = { { 1024000, true },
                  { 1024000 + 1023, true },
                  { 1024000 + 1024, false },
                  { 1024000 - 1, false } };
    for (const SizeCase& c : sizes) {
        item.Size = c.size;
        EXPECT_EQ(filter.Passes(item, now, lastImport), c.passes) << c.size;
    }
    // The group switch overrules the two limits, which stay enabled. The item still has the last
    // size tried, 1023999, and would fail each date check if sizes counted.
    filter.ManualFilter_EnableSizes = false;

    // Dates.
    filter.ManualFilter_EnableDates = true;
    filter.ManualFilter_DateFilterType = df_MoreRecent;
    // A date equal to the threshold passes. One week back is 24 March 12:00, and 13 custom hours
    // back is 30 March 23:00, so 22:59 fails. For the last import, even a tiny step before it
    // fails.
    struct DateCase
    {
        TCV_SearchCompareDate_MoreRecent_Type type;
        TDateTime date;
        bool passes;
    } dates[] = {
        { mr_onemonth, At(2024, 2, 29, 12), true },
        { mr_onemonth, At(2024, 2, 29, 11, 59), false },
        { mr_oneweek, At(2024, 3, 24, 12), true },
        { mr_oneweek, At(2024, 3, 24, 11), false },
        { mr_Custom, At(2024, 3, 30, 23), true }, // 13 hours back
        { mr_Custom, At(2024, 3, 30, 22, 59), false },
        { mr_Custom, At(2024, 3, 30, 21), false },
        { mr_SinceLastImport, lastImport, true },
        { mr_SinceLastImport, lastImport - 1e-6, false },
    };
    filter.ManualFilter_MoreRecent_CustomHrs = 13;
    for (const DateCase& c : dates) {
        filter.ManualFilter_MoreRecent_Type = c.type;
        item.FileDate = c.date;
        EXPECT_EQ(filter.Passes(item, now, lastImport), c.passes)
            << int(c.type) << " "
            << FormatDateTime("YYYY-MM-DD HH:NN", c.date, QLocale::c()).toStdString();
    }
    EXPECT_DOUBLE_EQ(
        TCV_SearchCompareFilter::MoreRecentThreshold(mr_onemonth, At(2023, 3, 31, 7), 0, 0),
        At(2023, 2, 28, 7));
    // Both ends are full date-times and the end is inclusive. An end date without a time would
    // shut out files made later on that day.
    filter.ManualFilter_DateFilterType = df_Fixed;
    filter.ManualFilter_DateStart = At(2024, 1, 1);
    filter.ManualFilter_DateEnd = At(2024, 1, 31, 23, 59);
    item.FileDate = At(2024, 1, 31, 23, 59);
    EXPECT_TRUE(filter.Passes(item, now, lastImport));
    item.FileDate = At(2024, 2, 1);
    EXPECT_FALSE(filter.Passes(item, now, lastImport));
    filter.ManualFilter_EnableDates = false;

    // Formats.
    filter.ManualFilter_EnableFormats = true;
    // The stored ".jpg" matches the item's ".JPG", so case does not count. An item with no
    // extension fails while formats are checked.
    filter.FileFormats.Add("jpg", "JPG", true);
    EXPECT_TRUE(filter.Passes(item, now, lastImport));
    item.Ext = ".png";
    EXPECT_FALSE(filter.Passes(item, now, lastImport));
    item.Ext.clear();
    EXPECT_FALSE(filter.Passes(item, now, lastImport));

    // The simple kinds, and another source kind.
    TCV_SearchCompareItem raw;
    raw.IsRaw = true;
    TCV_SearchCompareItem movie;
    movie.IsMovie = true;
    TCV_SearchCompareItem custom;
    custom.IsCustomFormat = true;
    struct KindCase
    {
        TCV_SearchCompareFilter_Type type;
        bool raw, movie, custom;
    } kinds[] = {
        { scFilter_None, true, true, true },         { scFilter_Std, true, true, false },
        { scFilter_Custom, false, false, true },     { scFilter_Raw, true, false, false },
        { sc_FilterPic_NonRaw, false, false, true }, { sc_Filter_Movie, false, true, false },
    };
    // The format check is still switched on and none of these items was given an extension, yet
    // they pass under other filter types. The manual rules therefore count only for
    // sc_FilterCustom.
    for (const KindCase& k : kinds) {
        filter.FilterType = k.type;
        EXPECT_EQ(filter.Passes(raw, now, 0), k.raw) << int(k.type);
        EXPECT_EQ(filter.Passes(movie, now, 0), k.movie) << int(k.type);
        EXPECT_EQ(filter.Passes(custom, now, 0), k.custom) << int(k.type);
    }
    filter.FilterType = scFilter_None;
    // Another source kind fails even under the filter type that lets everything else here through.
    raw.SameSourceKind = false;
    EXPECT_FALSE(filter.Passes(raw, now, 0));
}

TEST(CvFormLayout, RoundTripAndAlignChange)
{
    ClearHive();
    int changes = 0;
    // The callback runs for the alignment setter only. The other members are plain fields, so
    // assigning them leaves the counter alone and it ends at 1.
    TCV_FormLayout layout([&](TCV_FormLayout*) { ++changes; });
    EXPECT_EQ(layout.left, -1);
    EXPECT_EQ(layout.equiv_frame_width, 200);
    EXPECT_EQ(layout.equiv_frame_align(), alLeft);
    layout.left = 10;
    layout.screen_height = 1080;
    layout.equiv_frame_MaxHeight = 77;
    layout.Setequiv_frame_align(alBottom);
    EXPECT_EQ(changes, 1);
    layout.Reg_WriteLayout("TCV_FormLayout", "ImportPreviewLayout", true);
    QStringList names;
    Reg_GetValueNames("TCV_FormLayout", names);
    // Value names are listed in the order they were written, so this pins the alignment directly
    // after the frame height.
    EXPECT_EQ(names.indexOf("ImportPreviewLayout_EquivFrame_Align"),
              names.indexOf("ImportPreviewLayout_EquivFrame_H") + 1);

    TCV_FormLayout back;
    back.Reg_ReadLayout("TCV_FormLayout", "ImportPreviewLayout", true);
    EXPECT_EQ(back.left, 10);
    EXPECT_EQ(back.screen_height, 1080);
    EXPECT_EQ(back.equiv_frame_MaxHeight, 77);
    EXPECT_EQ(back.equiv_frame_align(), alBottom);
    // An alignment outside the enumeration keeps the current alBottom and does not fall back to
    // the default alLeft. A width of -40 reads as -1.
    Reg_WriteInteger("TCV_FormLayout", "ImportPreviewLayout_EquivFrame_Align", 12);
    Reg_WriteInteger("TCV_FormLayout", "ImportPreviewLayout_W", -40);
    back.Reg_ReadLayout("TCV_FormLayout", "ImportPreviewLayout", true);
    EXPECT_EQ(back.equiv_frame_align(), alBottom);
    EXPECT_EQ(back.width, -1);
}

TEST(CvFileParamsList, ShellStringListsExistingFilesLastFirst)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.jpg");
    const QString b = dir.filePath("b.jpg");
    ASSERT_TRUE(TestSupport::WriteFile(a, "x"));
    ASSERT_TRUE(TestSupport::WriteFile(b, "y"));
    TCV_FileParamsList list;
    // Even an empty list gives two null characters, so the result is a properly ended list of
    // strings.
    EXPECT_EQ(list.GetShellFileString(), QString(2, QChar(0)));
    list.AddFile(a, 1);
    // The missing file keeps its place in the list, at index 1, and is left out only when the
    // shell string is built. An index past the end gives an empty name.
    list.AddFile(dir.filePath("gone.jpg"), 6);
    list.AddFile(b, 8);
    EXPECT_EQ(list.GetFileName(1), dir.filePath("gone.jpg"));
    EXPECT_EQ(list.GetFileName(3), QString());
    // Each name has its own null and two more close the list, which makes three after the last
    // name.
    EXPECT_EQ(list.GetShellFileString(), b + QChar(0) + a + QChar(0) + QChar(0) + QChar(0));
}
