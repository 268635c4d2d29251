// The file-operation processor: its frame (abort counter, default rules, attachment guard,
// clipboard tracking) and its rename engine (file names, folder node names and pieces, samples).

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "Clipboard.h"
#include "DateTime.h"
#include "Paths.h"
#include "Prompts.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Parts left out default to zero, so DT(2016, 5, 12) is midnight of that day. The result is
// unwrapped with value() and not checked first, so callers pass real calendar dates.
TDateTime DT(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0)
{
    return Platform::EncodeDateTime(y, m, d, h, n, s, ms).value();
}

// One static image serves every thumb made here. It is built on the first call and lives until the
// program ends, so the address handed to a thumb stays valid for the whole life of that thumb.
QImage& Canvas()
{
    static QImage img(16, 16, QImage::Format_RGB32);
    return img;
}

// Name and dates are set by hand, so the named file need not exist unless a test looks at the
// disk. The caller owns the thumb. Tests pass -1.0 or 0 as the exif date where the file date is
// expected to win.
std::unique_ptr<TThumbEx> MakeThumb(const QString& name, TDateTime fileDate, TDateTime exifDate)
{
    auto t = std::make_unique<TThumbEx>(tborig_Manual, &Canvas(), true);
    t->SetSourceType(st_File);
    t->SetSourceFileName(name);
    t->SetSourceFileDate(fileDate);
    t->SetSourceExifFileDate(exifDate);
    return t;
}

// A file rule with the real separators in its patterns.
TTB_Shell_FileRenameFormat FileRule(TTB_Shell_FileRenameOptions option, const QString& fixed)
{
    TTB_Shell_FileRenameFormat f;
    f.FixedStr = fixed;
    // The date and time patterns below already contain these separators. A case that changes
    // Sep_Time therefore changes TimeFormat along with it, or the two would no longer agree.
    f.Sep_Main = "_";
    f.Sep_Date = "-";
    f.Sep_Time = "-";
    f.DateFormat = "YYYY-MM-DD";
    f.TimeFormat = "HH-NN-SS-ZZZ";
    f.RenameOptions = option;
    f.CapitalizeOptions = fc_AsOriginal;
    // The exif date is preferred from the start, so a case has to switch this off, or give an exif
    // date that is not accepted, to see the file date in a name.
    f.UseExifDate = true;
    return f;
}

} // namespace

// ==== Frame =====================================================================================

TEST(ShellProcessorFrame, DefaultsAndDefaultRulesHoldTheRealSeparators)
{
    // Taken before the processor is built, because Compare_Date gets the current time during
    // construction. The exact value is unknown here, but it cannot lie before this one.
    const TDateTime before = Platform::Now();
    TThumbsBrowserShellProcessor p;
    EXPECT_EQ(p.MinExifYear, 1970);
    EXPECT_EQ(p.WiaImportJpegQuality(), wtq_Png);
    EXPECT_GE(p.Compare_Date, before);
    EXPECT_EQ(p.Compare_DateRange_Start, p.Compare_Date);
    EXPECT_EQ(p.SaveParameters, p.SaveParametersDefault());
    EXPECT_FALSE(p.Aborted());
    EXPECT_EQ(p.AttachedBrowser(), nullptr);
    // Library defaults: "YYYY?MM?DD" with "-", "HH?NN?SS?ZZZ" with "-".
    EXPECT_EQ(p.DefaultFormat_RenameFile().DateFormat, "YYYY-MM-DD");
    EXPECT_EQ(p.DefaultFormat_RenameFile().TimeFormat, "HH-NN-SS-ZZZ");
    EXPECT_EQ(p.DefaultFormat_RenameFolder().DateFormat, "YYYY-MM-DD");

    // Each "?" is replaced by the separator of its own half when the rule is stored. "." goes into
    // the date pattern and "-" into the time pattern, and reading the rule back gives the finished
    // text.
    TTB_Shell_FileRenameFormat f = TB_DefaultFileRenameFormat();
    f.DateFormat = "YYYY?MM?DD";
    f.Sep_Date = ".";
    f.TimeFormat = "HH?NN?SS?ZZZ";
    f.Sep_Time = "-";
    p.SetDefaultFormat_RenameFile(f);
    EXPECT_EQ(p.DefaultFormat_RenameFile().DateFormat, "YYYY.MM.DD");
    EXPECT_EQ(p.DefaultFormat_RenameFile().TimeFormat, "HH-NN-SS-ZZZ");
    // A separator holding "/" cannot add a folder level to a name.
    TTB_Shell_FolderRenameFormat d = TB_DefaultFolderRenameFormat();
    // The library pattern still holds "?". Since "/" is dropped from the separator, nothing is
    // left to put in those places, and "YYYY?MM?DD" is stored as "YYYYMMDD".
    d.Sep_Date = "/";
    p.SetDefaultFormat_RenameFolder(d);
    EXPECT_EQ(p.DefaultFormat_RenameFolder().DateFormat, "YYYYMMDD");
}

// Runs a copy of the loop that operations use, with an abort raised from inside the progress
// handler, and then works the counter and the flag by hand. The abort flag and the nesting counter
// are separate: ending an operation lowers the counter but leaves the flag alone.
TEST(ShellProcessorFrame, AbortEndsTheLoopAndStaysUntilTheNextOperation)
{
    TThumbsBrowserShellProcessor p;
    std::vector<std::pair<int, QString>> events;
    p.OnProgress = [&](QObject* sender, int per, const QString& caption) {
        EXPECT_EQ(sender, &p);
        events.emplace_back(per, caption);
        if (per == 50)
            p.AbortProcess(); // a key press handled by the progress handler
    };
    // The loop of every operation.
    const auto run = [&](int n) {
        int done = 0;
        // The guard begins the process here and ends it when it leaves scope, so both the normal
        // end and the break bring the counter back to zero.
        TThumbsBrowserShellProcessor::ProcessGuard guard(p);
        for (int i = 0; i < n; ++i) {
            // The flag is looked at only between items. An abort raised while item i reports its
            // progress lets that item count as done and stops the loop before item i + 1.
            if (p.Aborted()) {
                p.DoProgress(100, QString());
                break;
            }
            ++done;
            // Item i counts as finished when it reports, so the first of four gives 25 and the
            // last gives 100.
            p.DoProgress(TThumbsBrowserShellProcessor::ProgressPercent(i, n), "Copying");
        }
        return done;
    };
    // Items 0 and 1 report 25 and 50. The handler aborts at 50, so the third pass sends the
    // closing 100 with an empty caption and leaves with two items done.
    EXPECT_EQ(run(4), 2);
    EXPECT_EQ(events,
              (std::vector<std::pair<int, QString>> {
                  { 25, "Copying" }, { 50, "Copying" }, { 100, "" } }));
    EXPECT_TRUE(p.Aborted()); // stays visible after the end
    events.clear();
    // Three items report 33, 67 and 100. None of them is 50, so the handler does not abort this
    // run.
    EXPECT_EQ(run(3), 3); // the next operation's BeginProcess clears it
    EXPECT_FALSE(p.Aborted());
    EXPECT_EQ(events.back().first, 100);
    EXPECT_EQ(p.InProcessCtr(), 0);

    // Nesting; an abort while idle does not stop the next start; writing false never aborts.
    p.BeginProcess();
    p.BeginProcess();
    EXPECT_EQ(p.InProcessCtr(), 2);
    p.EndProcess();
    p.EndProcess();
    // This end has no matching begin. The counter must stop at zero, since a negative value would
    // make the next BeginProcess look like no running operation.
    p.EndProcess();
    EXPECT_EQ(p.InProcessCtr(), 0);
    p.SetAborted(false);
    EXPECT_FALSE(p.Aborted());
    p.SetAborted(true);
    EXPECT_TRUE(p.Aborted());
    p.EndProcess();
    EXPECT_TRUE(p.Aborted()); // an end never clears an abort
    p.SetAborted(false);
    EXPECT_FALSE(p.Aborted());
    EXPECT_EQ(TThumbsBrowserShellProcessor::ProgressPercent(0, 8), 12); // 12.5 rounds to even
}

TEST(ShellProcessorFrame, GuardReportsThroughThePromptsAndFollowsTheBrowsersLife)
{
    // The scripted prompts are declared before the scope that installs them, so they are destroyed
    // after it and a prompt cannot reach a dead object.
    Platform::ScriptedPrompts scripted;
    Platform::ScopedPrompts scope(scripted);
    scripted.AnswerButton(Platform::PromptButton::Ok);
    TThumbsBrowserShellProcessor p;
    EXPECT_FALSE(p.CheckAttachedBrowser());
    ASSERT_EQ(scripted.Asked().size(), 1u);
    EXPECT_EQ(scripted.Asked()[0].text, "Attached Browser not assigned");
    EXPECT_FALSE(p.CheckAttachedBrowser(false)); // silent form
    // The count is still one, which shows that passing false returns the same answer without
    // asking anything.
    EXPECT_EQ(scripted.Asked().size(), 1u);

    auto b = std::make_unique<TThumbsBrowser>();
    p.SetAttachedBrowser(b.get());
    EXPECT_TRUE(p.CheckAttachedBrowser());
    // The processor is not told about the deletion. It has to notice by itself, otherwise
    // AttachedBrowser() would hand out a dangling pointer.
    b.reset();
    EXPECT_EQ(p.AttachedBrowser(), nullptr); // a freed browser is not used
    EXPECT_TRUE(scripted.Clean());
}

// Walks one processor through the states in which it may or may not follow the system clipboard:
// before Loaded, loaded with a browser, after its own writes, after foreign writes, and with the
// browser detached. The steps build on each other, because both the clipboard and the recorded
// list carry over from one to the next.
TEST(ShellProcessorFrame, FollowsTheClipboardOnlyOnceLoadedAndWithABrowser)
{
    QClipboard* clip = QGuiApplication::clipboard();
    ASSERT_NE(clip, nullptr);
    Platform::ScriptedPrompts scripted; // no prompt may come from a clipboard change
    Platform::ScopedPrompts scope(scripted);
    // Declared before the processor, so the browser outlives it and stays attached until the test
    // detaches it.
    TThumbsBrowser browser;
    TThumbsBrowserShellProcessor p;
    p.SetAttachedBrowser(&browser);
    // Holds the argument of every notification in order, so the test can check how many came as
    // well as what they said.
    std::vector<bool> changes;
    p.OnClipBoardChanged = [&](QObject* sender, bool hasFiles) {
        EXPECT_EQ(sender, &p);
        changes.push_back(hasFiles);
    };

    // Never Loaded: not followed.
    ASSERT_TRUE(Platform::PutFilesOnClipboard({ "/tmp/a.jpg" }, false));
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(p.Clipboard_Rcd().HasFiles());

    p.Loaded();
    // Loaded raises exactly one notification, and it says false although "/tmp/a.jpg" was put on
    // the clipboard earlier. Files placed there before loading are not announced.
    EXPECT_EQ(changes, std::vector<bool> { false });
    ASSERT_TRUE(Platform::PutFilesOnClipboard({ "/tmp/b.jpg", "/tmp/c.jpg" }, false));
    // The second argument of PutFilesOnClipboard tells a cut from a copy. It is false here, so
    // both entries are recorded as coCopy, and with true below the entry becomes coCut.
    EXPECT_EQ(p.Clipboard_Rcd().Count(), 2);
    EXPECT_EQ(p.Clipboard_Rcd().GetItem(0).OperationType(), coCopy);
    ASSERT_TRUE(Platform::PutFilesOnClipboard({ "/tmp/d.jpg" }, true)); // a cut replaces
    EXPECT_EQ(p.Clipboard_Rcd().Count(), 1);
    EXPECT_EQ(p.Clipboard_Rcd().GetItem(0).OperationType(), coCut);

    // Our own data leaves the list as the operation set it.
    p.Clipboard_Rcd().ClearClip();
    // The list gets three entries while the clipboard is given only one path. If the processor
    // reread its own data, the count would drop from 3 to 1.
    p.Clipboard_Rcd().CopyToClip({ "/tmp/x.jpg", "/tmp/y.jpg", "/tmp/z.jpg" });
    ASSERT_TRUE(p.PutOwnFilesOnClipboard({ "/tmp/x.jpg" }, false));
    EXPECT_EQ(p.Clipboard_Rcd().Count(), 3);
    EXPECT_FALSE(p.Clipboard_Rcd().InternalMode());
    // Another processor's data is foreign.
    TThumbsBrowserShellProcessor other;
    // The same call on another processor does replace the list, and the three entries give way to
    // the single foreign one. What counts is which processor wrote the data, not which method was
    // used.
    ASSERT_TRUE(other.PutOwnFilesOnClipboard({ "/tmp/q.jpg" }, true));
    EXPECT_EQ(p.Clipboard_Rcd().Count(), 1);

    // No file list: the list is emptied.
    clip->setText("plain text");
    EXPECT_FALSE(p.Clipboard_Rcd().HasFiles());
    EXPECT_EQ(changes.back(), false);

    // No browser: nothing tracked, nothing raised, no message.
    const size_t n = changes.size();
    p.SetAttachedBrowser(nullptr);
    ASSERT_TRUE(Platform::PutFilesOnClipboard({ "/tmp/e.jpg" }, false));
    EXPECT_EQ(changes.size(), n);
    EXPECT_FALSE(p.Clipboard_Rcd().HasFiles());
    // CheckAttachedBrowser reports a missing browser by default, so a clipboard handler that used
    // that form would leave a prompt here.
    EXPECT_TRUE(scripted.Asked().empty());
}

// ==== Rename engine: file names =================================================================

TEST(ShellProcessorRename, FileNamesByRuleDatesAndMinimumExifYear)
{
    using Edit = std::function<void(TTB_Shell_FileRenameFormat&)>;
    // One row of the table. The rule is built from option and fixed, then edit changes what the
    // row is about, so a row shows only how it differs from FileRule.
    struct Case
    {
        const char* what;
        TTB_Shell_FileRenameOptions option;
        QString fixed;
        Edit edit;
        TDateTime fileDate;
        TDateTime exifDate;
        int minExifYear;
        // Counts from zero, while the number in the name starts at one: index 0 gives "Holiday_1"
        // and index 9 gives "Holiday_10".
        int idx;
        QString source;
        QString expected; // name in the destination; "" for no result
    };
    // The file date and the exif dates lie in different years, so the year in an expected name
    // tells which of the two was used.
    const TDateTime f2020 = DT(2020, 1, 2, 8, 9, 10, 0);
    const TDateTime e0 = DT(2016, 5, 12, 14, 30, 5, 0);
    const TDateTime e250 = DT(2016, 5, 12, 14, 30, 5, 250);
    const Edit none = [](TTB_Shell_FileRenameFormat&) {};
    // A date is taken from the exif data only if the rule wants it and its year is not below
    // minExifYear; otherwise the file date is used. An exif year of 2016 passes with 1970 and
    // fails with 2017. Separators appear only between parts that are present, except that an empty
    // date pattern still leaves the space before the time.
    const std::vector<Case> cases = {
        { "exif date, zero milliseconds cut", rf_Subject_Date, "Trip", none, f2020, e0, 1970, 0,
          "/src/IMG_1.JPG", "Trip_2016-05-12 14-30-05.JPG" },
        { "milliseconds kept", rf_Subject_Date, "Trip", none, f2020, e250, 1970, 0,
          "/src/IMG_1.JPG", "Trip_2016-05-12 14-30-05-250.JPG" },
        { "date first", rf_Date_Subject, "Trip", none, f2020, e0, 1970, 0, "/src/IMG_1.JPG",
          "2016-05-12 14-30-05_Trip.JPG" },
        { "no subject: the date alone", rf_Date_Subject, "", none, f2020, e250, 1970, 0,
          "/src/IMG_1.JPG", "2016-05-12 14-30-05-250.JPG" },
        { "exif year below the minimum: file date", rf_Subject_Date, "T", none, f2020, e0, 2017, 0,
          "/src/a.jpg", "T_2020-01-02 08-09-10.jpg" },
        { "1969 exif date with 1970: file date", rf_Subject_Date, "T", none, f2020,
          DT(1969, 12, 31, 23), 1970, 0, "/src/a.jpg", "T_2020-01-02 08-09-10.jpg" },
        { "no exif date: file date", rf_Subject_Date, "T", none, f2020, -1.0, 1970, 0, "/src/a.jpg",
          "T_2020-01-02 08-09-10.jpg" },
        { "exif not wanted", rf_Subject_Date, "T",
          [](TTB_Shell_FileRenameFormat& f) { f.UseExifDate = false; }, f2020, e0, 1970, 0,
          "/src/a.jpg", "T_2020-01-02 08-09-10.jpg" },
        { "empty Sep_Time, ms pattern at zero ms", rf_Subject_Date, "T",
          [](TTB_Shell_FileRenameFormat& f) {
              // Without separators 10:00:00.000 formats as "100000000". Only the three digits made
              // by ZZZ may be cut, which leaves "100000".
              f.Sep_Time = "";
              f.TimeFormat = "HHNNSSZZZ";
          },
          f2020, DT(2016, 5, 12, 10, 0, 0, 0), 1970, 0, "/src/a.jpg", "T_2016-05-12 100000.jpg" },
        { "empty Sep_Time, no ms in the pattern", rf_Subject_Date, "T",
          [](TTB_Shell_FileRenameFormat& f) {
              // Here the time formats as "1000", which also ends in three zeros. The pattern has
              // no ZZZ, so nothing may be cut; a check of the digits alone would leave just "1".
              f.Sep_Time = "";
              f.TimeFormat = "HHNN";
          },
          f2020, DT(2016, 5, 12, 10, 0, 0, 0), 1970, 0, "/src/a.jpg", "T_2016-05-12 1000.jpg" },
        { "seconds ending in 000 are not milliseconds", rf_Subject_Date, "T",
          [](TTB_Shell_FileRenameFormat& f) { f.TimeFormat = "HH-NN-SS"; }, f2020,
          DT(2016, 5, 12, 10, 0, 0, 0), 1970, 0, "/src/a.jpg", "T_2016-05-12 10-00-00.jpg" },
        { "empty date pattern: begins with a space", rf_Date_Subject, "",
          [](TTB_Shell_FileRenameFormat& f) { f.DateFormat = ""; }, f2020, e0, 1970, 0,
          "/src/a.jpg", " 14-30-05.jpg" },
        { "no time pattern", rf_Subject_Date, "T",
          [](TTB_Shell_FileRenameFormat& f) { f.TimeFormat = ""; }, f2020, e0, 1970, 0,
          "/src/a.jpg", "T_2016-05-12.jpg" },
        { "numbering 1", rf_usenumeration, "Holiday", none, f2020, e0, 1970, 0, "/src/a.jpg",
          "Holiday_1.jpg" },
        { "numbering 10, no padding", rf_usenumeration, "Holiday", none, f2020, e0, 1970, 9,
          "/src/a.jpg", "Holiday_10.jpg" },
        { "keep the name", rf_donotrename, "Ignored", none, f2020, e0, 1970, 0, "/src/IMG_0001.JPG",
          "IMG_0001.JPG" },
        { "keep the name, no extension", rf_donotrename, "", none, f2020, e0, 1970, 0,
          "/src/README", "README" },
        { "ChangeExt", rf_donotrename, "",
          [](TTB_Shell_FileRenameFormat& f) {
              // NewExt is given with its dot and takes the place of the old extension even though
              // the name itself is kept.
              f.ChangeExt = true;
              f.NewExt = ".png";
          },
          f2020, e0, 1970, 0, "/src/IMG_0001.JPG", "IMG_0001.png" },
        { "capitalize all", rf_usenumeration, "trip",
          [](TTB_Shell_FileRenameFormat& f) { f.CapitalizeOptions = fc_CapitalizeAll; }, f2020, e0,
          1970, 1, "/src/a.jpg", "TRIP_2.JPG" },
        { "capitalize name", rf_usenumeration, "trip",
          [](TTB_Shell_FileRenameFormat& f) { f.CapitalizeOptions = fc_CapitalizeName; }, f2020, e0,
          1970, 1, "/src/a.jpg", "TRIP_2.jpg" },
        { "capitalize extension", rf_donotrename, "",
          [](TTB_Shell_FileRenameFormat& f) { f.CapitalizeOptions = fc_CapitalizeExtension; },
          f2020, e0, 1970, 0, "/src/Img.jpg", "Img.JPG" },
        { "uncapitalize all", rf_donotrename, "",
          [](TTB_Shell_FileRenameFormat& f) { f.CapitalizeOptions = fc_UncapitalizeAll; }, f2020,
          e0, 1970, 0, "/src/IMG.JPG", "img.jpg" },
        { "uncapitalize name", rf_donotrename, "",
          [](TTB_Shell_FileRenameFormat& f) { f.CapitalizeOptions = fc_UncapitalizeName; }, f2020,
          e0, 1970, 0, "/src/IMG.JPG", "img.JPG" },
        { "uncapitalize extension", rf_donotrename, "",
          [](TTB_Shell_FileRenameFormat& f) { f.CapitalizeOptions = fc_UncapitalizeExtension; },
          f2020, e0, 1970, 0, "/src/IMG.JPG", "IMG.jpg" },
        { "subject with a parent level", rf_usenumeration, "../x", none, f2020, e0, 1970, 0,
          "/src/a.jpg", "..x_1.jpg" },
        { "subject with a slash", rf_usenumeration, "a/b", none, f2020, e0, 1970, 0, "/src/a.jpg",
          "ab_1.jpg" },
        { "control characters in subject and separator", rf_usenumeration, "a\tb\x01",
          [](TTB_Shell_FileRenameFormat& f) { f.Sep_Main = "/\n"; }, f2020, e0, 1970, 0,
          "/src/a.jpg", "ab1.jpg" },
        { "a name that is '..' gives nothing", rf_Subject_Date, "..",
          [](TTB_Shell_FileRenameFormat& f) {
              // Everything but the subject is emptied, so ".." is left as the whole name. The
              // extension has to go too, because with ".jpg" behind it the name would no longer be
              // "..".
              f.Sep_Main = "";
              f.DateFormat = "";
              f.TimeFormat = "";
              f.ChangeExt = true;
              f.NewExt = "";
          },
          f2020, e0, 1970, 0, "/src/a.jpg", "" },
    };
    TThumbsBrowserShellProcessor p;
    // A fixed locale keeps the formatted names the same on every machine.
    p.SetLocale(QLocale::c());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = MakeThumb(c.source, c.fileDate, c.exifDate);
        // The rule is built anew for each row, so an edit cannot carry over into the next one. The
        // processor is shared, which is why MinExifYear is set again every time.
        TTB_Shell_FileRenameFormat f = FileRule(c.option, c.fixed);
        c.edit(f);
        p.MinExifYear = c.minExifYear;
        // The first argument false means the given rule is used and not the stored default. The
        // last one false turns off the search for a free name, so "/dest" need not exist.
        const QString got = p.SH_OP_ReturnRenamedFile(false, t.get(), "/dest", c.idx, f, false);
        if (c.expected.isEmpty()) {
            // A rejected name must give an empty string and not the bare folder, which a caller
            // could mistake for a target path.
            EXPECT_EQ(got, QString());
            continue;
        }
        EXPECT_EQ(got, "/dest/" + c.expected);
        EXPECT_TRUE(TThumbsBrowserShellProcessor::SH_IsTargetInsideFolder(got, "/dest"));
    }
}

// Uses a real temporary folder, because the search for a free name depends on which files exist.
// The thumb's exif date of 0 leaves the file date, 2016-05-12, as the one that appears in names.
TEST(ShellProcessorRename, DefaultRuleFolderOfTheSourceAndExistingNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.path() + "/IMG_0001.JPG";
    ASSERT_TRUE(TestSupport::WriteFile(src, "x"));
    auto t = MakeThumb(src, DT(2016, 5, 12, 14, 30, 5), 0);
    TThumbsBrowserShellProcessor p;
    // No thumb: nothing.
    EXPECT_EQ(p.SH_OP_ReturnRenamedFile(true, nullptr, "/dest", 0, {}, true), QString());
    // The default rule (library default: keep the name) into the source's own folder, which
    // holds that name: the next free one of the series.
    EXPECT_EQ(p.SH_OP_ReturnRenamedFile(true, t.get(), "", 0, {}, false), src);
    // The only change from the call before is the last argument, which asks for a free name.
    // "IMG_0001.JPG" is taken, so the number goes in front of the extension.
    EXPECT_EQ(p.SH_OP_ReturnRenamedFile(true, t.get(), "", 0, {}, true),
              dir.path() + "/IMG_0001_1.JPG");
    // With "_1" taken as well, the series moves on to "_2". The folder is now given in full with a
    // trailing slash, which must not be doubled in the result.
    ASSERT_TRUE(TestSupport::WriteFile(dir.path() + "/IMG_0001_1.JPG", "x"));
    EXPECT_EQ(p.SH_OP_ReturnRenamedFile(true, t.get(), dir.path() + "/", 0, {}, true),
              dir.path() + "/IMG_0001_2.JPG");

    // The default rule replaces the one given; its "?" were replaced when it was stored.
    TTB_Shell_FileRenameFormat d = TB_DefaultFileRenameFormat();
    d.RenameOptions = rf_Date_Subject;
    // The rule passed in below would keep the name "IMG_0001.JPG". An "X" in the result can
    // therefore come only from the stored default.
    d.FixedStr = "X";
    d.Sep_Date = ".";
    d.TimeFormat = "";
    p.SetDefaultFormat_RenameFile(d);
    EXPECT_EQ(
        p.SH_OP_ReturnRenamedFile(true, t.get(), "/d", 0, FileRule(rf_donotrename, ""), false),
        "/d/2016.05.12_X.JPG");
}

// ==== Rename engine: folder nodes ===============================================================

TEST(ShellProcessorRename, FolderNodeNamesAndPieces)
{
    // Each row checks two forms of the same folder: name is the single folder name, put behind
    // toPath if that is given, and subs lists the levels for a nested tree.
    struct Case
    {
        const char* what;
        TTB_Shell_FolderRenameOptions option;
        QString subject;
        QString dateFormat;
        // Does two jobs: it stands in the date pattern and it is where the formatted date is cut
        // into pieces. If it is empty, the date stays in one piece.
        QString sepDate;
        QString toPath;
        QString name;
        QStringList subs;
    };
    // The subject is one piece whatever it contains, so "A Subject" is not cut at its space. A
    // subject of ".." stays in "2016-05 ..", where it is only part of a name, but is left out of
    // the pieces, where it would be a level of its own. A "/" separator is removed from the name,
    // giving "201605", yet still cuts the date into "2016" and "05".
    const std::vector<Case> cases = {
        { "subject first",
          rfd_Subject_Date,
          "A Subject",
          "YYYY-MM-DD",
          "-",
          "",
          "A Subject 2016-05-12",
          { "A Subject", "2016", "05", "12" } },
        { "date first",
          rfd_Date_Subject,
          "A Subject",
          "YYYY-MM-DD",
          "-",
          "",
          "2016-05-12 A Subject",
          { "2016", "05", "12", "A Subject" } },
        { "date first, no subject",
          rfd_Date_Subject,
          "",
          "YYYY-MM-DD",
          "-",
          "",
          "2016-05-12",
          { "2016", "05", "12" } },
        { "subject first, no subject",
          rfd_Subject_Date,
          "",
          "YYYY-MM",
          "-",
          "",
          "2016-05",
          { "2016", "05" } },
        { "no separator: one piece",
          rfd_Subject_Date,
          "S",
          "YYYYMMDD",
          "",
          "",
          "S 20160512",
          { "S", "20160512" } },
        { "year only", rfd_Date_Subject, "S", "YYYY", "-", "", "2016 S", { "2016", "S" } },
        { "month name", rfd_Subject_Date, "", "YYYY.MMMM", ".", "", "2016.May", { "2016", "May" } },
        { "subject alone",
          rfd_Subject,
          "A Subject",
          "YYYY-MM-DD",
          "-",
          "",
          "A Subject",
          { "A Subject" } },
        { "with a path",
          rfd_Date_Subject,
          "S",
          "YYYY-MM-DD",
          "-",
          "/dest",
          "/dest/2016-05-12 S",
          { "2016", "05", "12", "S" } },
        { "numbering has no rule",
          rfd_usenumeration,
          "S",
          "YYYY",
          "-",
          "/dest",
          "/dest/",
          { "S" } },
        { "subject with a parent level",
          rfd_Subject_Date,
          "../x",
          "YYYY",
          "-",
          "",
          "..x 2016",
          { "..x", "2016" } },
        { "subject with a slash",
          rfd_Date_Subject,
          "a/b",
          "YYYY",
          "-",
          "",
          "2016 ab",
          { "2016", "ab" } },
        { "subject '..' adds no level",
          rfd_Date_Subject,
          "..",
          "YYYY-MM",
          "-",
          "",
          "2016-05 ..",
          { "2016", "05" } },
        { "subject '..' alone names nothing",
          rfd_Subject,
          "..",
          "YYYY",
          "-",
          "/dest",
          "/dest/",
          {} },
        { "separator '/' nests nothing",
          rfd_Date_Subject,
          "",
          "YYYY/MM",
          "/",
          "",
          "201605",
          { "2016", "05" } },
    };
    TThumbsBrowserShellProcessor p;
    // The "month name" row expects "May", which depends on the language, so the locale has to be
    // fixed.
    p.SetLocale(QLocale::c());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTB_Shell_FolderRenameFormat f = TB_DefaultFolderRenameFormat();
        f.RenameOptions = c.option;
        f.FixedStr = c.subject;
        f.DateFormat = c.dateFormat;
        f.Sep_Date = c.sepDate;
        TTB_Shell_Tree_Folder_Node node
            = TThumbsBrowserShellProcessor::SH_Node_Folder_DefineNew("");
        // One minute before midnight, so a date rounded to the nearest day would show up as the
        // 13th.
        node.node_info.Date_Used = DT(2016, 5, 12, 23, 59);
        // The result comes back in the node itself, which gets both node_name and
        // node_name_SubStrings from this call.
        p.SH_OP_ReturnRenamedFolder_Node(node, false, c.toPath, f);
        EXPECT_EQ(node.node_name, c.name);
        EXPECT_EQ(node.node_name_SubStrings, c.subs);
        // Every level joins inside a destination.
        for (const QString& level : node.node_name_SubStrings)
            EXPECT_TRUE(Platform::IsValidNameComponent(level)) << level.toStdString();
        QString joined;
        // The row with ".." as its only subject has no pieces, so there is nothing to join and the
        // check is skipped.
        if (!node.node_name_SubStrings.isEmpty()) {
            EXPECT_TRUE(
                Platform::JoinLevelsInsideFolder("/dest", node.node_name_SubStrings, &joined));
        }
    }

    // The default rule: "?" replaced by its separator when it was stored.
    TTB_Shell_FolderRenameFormat d = TB_DefaultFolderRenameFormat();
    // Stored as "YY_MM", so the date formats as "16_05", and the same "_" then cuts it into "16"
    // and "05".
    d.DateFormat = "YY?MM";
    d.Sep_Date = "_";
    d.FixedStr = "Sea";
    p.SetDefaultFormat_RenameFolder(d);
    TTB_Shell_Tree_Folder_Node node = TThumbsBrowserShellProcessor::SH_Node_Folder_DefineNew("");
    node.node_info.Date_Used = DT(2016, 5, 12);
    p.SH_OP_ReturnRenamedFolder_Node(node, true, "", {});
    EXPECT_EQ(node.node_name, "16_05 Sea");
    EXPECT_EQ(node.node_name_SubStrings, (QStringList { "16", "05", "Sea" }));
}

// Checks the two messages that explain why a rule cannot make a folder. They are separate because
// a rule may fail as a single name and still work as nested levels, or the other way round.
TEST(ShellProcessorRename, FolderNamesTheRuleCannotMakeAreTold)
{
    // One byte per character, so 300 bytes against the limit of 255.
    const QString tooLong(300, QLatin1Char('s'));
    struct Case
    {
        const char* what;
        TTB_Shell_FolderRenameOptions option;
        QString subject;
        QString dateFormat;
        // An empty text means there is no problem with the single name; levelProblem says the same
        // for the pieces.
        QString nameProblem;
        QString levelProblem;
    };
    // With the subject rule the name is the subject, so the subject is blamed in both texts. In a
    // dated name the whole "2016 sss..." is too long, while among the levels only the subject
    // piece is. The quoted pattern "'..'" is literal text, so the date itself comes out as "..".
    const Case cases[] = {
        { "a plain name", rfd_Date_Subject, "Sea", "YYYY-MM", "", "" },
        { "no subject, subject rule: the destination itself", rfd_Subject, "", "YYYY", "", "" },
        { "subject too long", rfd_Subject, tooLong, "YYYY",
          "The folder subject is longer than 255 bytes", "The folder subject is longer than 255 bytes" },
        { "subject too long in a dated name", rfd_Date_Subject, tooLong, "YYYY",
          "The folder name the folder rule makes is longer than 255 bytes",
          "The folder subject is longer than 255 bytes" },
        { "subject '..': a name, but no level", rfd_Date_Subject, "..", "YYYY-MM", "",
          "The folder subject is \"..\"" },
        { "date format gives '..'", rfd_Date_Subject, "", "'..'",
          "The folder name the folder rule makes is \"..\"", "A part of the folder date is \"..\"" },
    };
    TThumbsBrowserShellProcessor p;
    p.SetLocale(QLocale::c());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTB_Shell_FolderRenameFormat f = TB_DefaultFolderRenameFormat();
        f.RenameOptions = c.option;
        f.FixedStr = c.subject;
        f.DateFormat = c.dateFormat;
        f.Sep_Date = "-";
        TTB_Shell_Tree_Folder_Node node
            = TThumbsBrowserShellProcessor::SH_Node_Folder_DefineNew("");
        node.node_info.Date_Used = DT(2016, 5, 12);
        // Both texts start with something wrong, so the rows that expect an empty text prove that
        // the call clears them and does not just leave them alone.
        QString nameProblem = "stale";
        QString levelProblem = "stale";
        p.SH_OP_ReturnRenamedFolder_Node(node, false, "", f, &nameProblem, &levelProblem);
        EXPECT_EQ(nameProblem, c.nameProblem);
        EXPECT_EQ(levelProblem, c.levelProblem);
    }
}

// Samples show the pattern letters themselves in place of a date, so no thumb or node is needed.
// The "?" in the patterns are replaced for the sample, even though these rules were not stored in
// the processor first.
TEST(ShellProcessorRename, SampleTextsAndDateComparison)
{
    TThumbsBrowserShellProcessor p;
    TTB_Shell_FileRenameFormat f = TB_DefaultFileRenameFormat(); // "?" patterns, "-" separators
    f.FixedStr = "Trip";
    // The library default keeps the name, so the subject "Trip" has no effect until another option
    // is chosen.
    EXPECT_EQ(p.SH_OP_ReturnRenamedFile_SampleString(false, f), "ORIGINALNAME");
    f.RenameOptions = rf_Subject_Date;
    EXPECT_EQ(p.SH_OP_ReturnRenamedFile_SampleString(false, f), "Trip_YYYY-MM-DD HH-NN-SS-ZZZ");
    f.RenameOptions = rf_Date_Subject;
    EXPECT_EQ(p.SH_OP_ReturnRenamedFile_SampleString(false, f), "YYYY-MM-DD HH-NN-SS-ZZZ_Trip");
    f.RenameOptions = rf_usenumeration;
    EXPECT_EQ(p.SH_OP_ReturnRenamedFile_SampleString(false, f), "Trip_SERIAL");
    f.FixedStr = "";
    // With no subject the main separator goes as well, so the sample is not "_SERIAL".
    EXPECT_EQ(p.SH_OP_ReturnRenamedFile_SampleString(false, f), "SERIAL");

    TTB_Shell_FolderRenameFormat d = TB_DefaultFolderRenameFormat();
    d.FixedStr = "Sea";
    EXPECT_EQ(p.SH_OP_ReturnRenamedFolder_SampleString(false, d), "YYYY-MM-DD Sea");
    d.RenameOptions = rfd_Subject_Date;
    EXPECT_EQ(p.SH_OP_ReturnRenamedFolder_SampleString(false, d), "Sea YYYY-MM-DD");
    d.FixedStr = "";
    // The folder sample keeps the space in front of the date when the subject is empty. A real
    // folder name made by the same option has no such space.
    EXPECT_EQ(p.SH_OP_ReturnRenamedFolder_SampleString(false, d), " YYYY-MM-DD");
    d.RenameOptions = rfd_Subject;
    EXPECT_EQ(p.SH_OP_ReturnRenamedFolder_SampleString(false, d), "");

    // Both times fall on one day but lie almost 24 hours apart, so a comparison by distance would
    // be wrong. Below, the 13th at midnight is only one minute after a and still counts as another
    // date.
    const TDateTime a = DT(2016, 5, 12, 23, 59), b = DT(2016, 5, 12, 0, 1);
    EXPECT_TRUE(TThumbsBrowserShellProcessor::CompareDate(a, b, cd_date));
    EXPECT_FALSE(TThumbsBrowserShellProcessor::CompareDate(a, DT(2016, 5, 13), cd_date));
    EXPECT_TRUE(TThumbsBrowserShellProcessor::CompareDate(a, DT(2016, 5, 1), cd_yearmonth));
    // The month and day are the same and only the year differs, which shows that cd_yearmonth
    // compares the year as well.
    EXPECT_FALSE(TThumbsBrowserShellProcessor::CompareDate(a, DT(2015, 5, 12), cd_yearmonth));
    EXPECT_TRUE(TThumbsBrowserShellProcessor::CompareDate(a, DT(2016, 1, 1), cd_year));
}
