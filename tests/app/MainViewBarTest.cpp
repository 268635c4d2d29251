/*
 * Checks how the controls around the thumbnail view act on the settings in gObserver and, through
 * them, on the view. Two plain tests cover the filter and slider rules without a window. The
 * others open a real TCV_MainForm on temporary folders, drive its lists, labels and menus, then
 * compare setting, control and browser. Browsing and reading go on after the window is shown, so
 * these tests first wait until it is active and, where they use pictures, until every thumb is
 * read.
 */
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "Main.h"

#include "MainFormTestSeams.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Seconds and milliseconds are zero, so table rows can sit exactly on a minute. The parts must
// form a real date, because the encoded result is dereferenced at once.
TDateTime At(int y, int m, int d, int h = 0, int n = 0)
{
    return *Platform::EncodeDateTime(y, m, d, h, n, 0, 0);
}

// Gives each test its own set of global objects. The window is a local of the test body and so is
// destroyed before TearDown takes them away.
class MainViewBar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CV_GlobalVars_Initialization();
        CV_GlobalObjects_Initialization();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the objects first, then the variables set up
        // before them.
        CV_GlobalObjects_Finalization();
        CV_GlobalVars_Finalization();
    }

    static void ShowAndRestore(TCV_MainForm& form)
    {
        form.show();
        // show() returns before the window has finished starting. A failed assertion here leaves
        // only this helper, not the calling test.
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.IsActive(); }));
    }

    // Waits until the view shows `count` thumbs, all read, and nothing loads any more.
    static bool WaitForThumbs(TCV_MainForm& form, int count)
    {
        return TestSupport::WaitUntil(
            [&] {
                TThumbsBrowser* b = form.ThumbsBrowser1;
                // The count alone is not enough: it can be right while a load or a recursive
                // browse is still running. Checking it first also keeps the loop below from
                // judging a half-filled view.
                if (b->ThumbsCount() != count || form.fCV_BusyLoading || b->BrowsingRecursively())
                    return false;
                for (int i = 0; i < b->ThumbsCount(); ++i)
                    if (!b->Thumbat(i)->SourceHasIOParams_Basic())
                        return false;
                return true;
            },
            std::chrono::seconds(60));
    }
};

// Writes a picture in the format of its extension; the formats give the files distinct sizes.
void PutPicture(const QString& path, const QDateTime& modified)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path)) << path.toStdString();
    // The time is set after saving, since writing the picture stamps the file with the present. Qt
    // needs the file open to change its time.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Reads the names in view order without their last extension, so the expected lists can be written
// as plain base names.
QStringList ViewOrder(TThumbsBrowser* b)
{
    QStringList names;
    for (int i = 0; i < b->ThumbsCount(); ++i)
        names.append(QFileInfo(b->Thumbat(i)->SourceFileName()).completeBaseName());
    return names;
}

} // namespace

// Most rows come in pairs, one on a limit and one just beyond it, so a limit that moves or stops
// being inclusive fails a row. The present and the last import are passed in, which keeps the
// results independent of the day the test runs.
TEST(ViewBarRules, FilterCompareTable)
{
    struct Case
    {
        const char* what;
        std::function<void(TCV_SearchCompareFilter&)> set;
        qint64 size;
        TDateTime date;
        TDateTime now;
        bool passes;
    };
    const TDateTime now = At(2024, 5, 10, 12);
    const TDateTime lastImport = At(2024, 5, 1); // the day the importing program started
    // The limit counts in units of 1024 bytes and is inclusive: 100 x 1024 = 102400 passes, 102399
    // does not.
    auto sizeAtLeast100 = [](TCV_SearchCompareFilter& f) {
        f.ManualFilter_EnableSizes = true;
        f.ManualFilter_SizeFilter_EnableFileSizeMoreThan = true;
        f.ManualFilter_FileSizeMoreThan = 100;
    };
    // The end is taken as an exact moment, not as a whole day: 31 January 00:00 passes, 00:01 on
    // the same day does not.
    auto fixedJanuary = [](TCV_SearchCompareFilter& f) {
        f.ManualFilter_EnableDates = true;
        f.ManualFilter_DateFilterType = df_Fixed;
        f.ManualFilter_DateStart = At(2024, 1, 1);
        f.ManualFilter_DateEnd = At(2024, 1, 31); // a date without time
    };
    // Returns a setter for the table. It captures by value because the parameters are gone by the
    // time a row calls it.
    auto recent = [](TCV_SearchCompareDate_MoreRecent_Type type, double hours = 0) {
        return [type, hours](TCV_SearchCompareFilter& f) {
            f.ManualFilter_EnableDates = true;
            f.ManualFilter_DateFilterType = df_MoreRecent;
            f.ManualFilter_MoreRecent_Type = type;
            f.ManualFilter_MoreRecent_CustomHrs = hours;
        };
    };
    // February 2023 has no 31st, so a month back from 31 March 09:00 lands on 28 February 09:00.
    // Likewise 36 hours before 10 May 12:00 is 9 May 00:00.
    const Case cases[] = {
        { "exactly 100 KB", sizeAtLeast100, 102400, now, now, true },
        { "one byte short of 100 KB", sizeAtLeast100, 102399, now, now, false },
        { "fixed range, its last day at midnight", fixedJanuary, 1, At(2024, 1, 31), now, true },
        { "fixed range, its last day after midnight", fixedJanuary, 1, At(2024, 1, 31, 0, 1), now,
          false },
        { "a month back from 31 March", recent(mr_onemonth), 1, At(2023, 2, 28, 9),
          At(2023, 3, 31, 9), true },
        { "a month back from 31 March, a minute earlier", recent(mr_onemonth), 1,
          At(2023, 2, 28, 8, 59), At(2023, 3, 31, 9), false },
        { "36 hours back", recent(mr_Custom, 36), 1, At(2024, 5, 9, 0), now, true },
        { "36 hours and a minute back", recent(mr_Custom, 36), 1, At(2024, 5, 8, 23, 59), now,
          false },
        { "since the last import's day", recent(mr_SinceLastImport), 1, At(2024, 5, 1), now, true },
        { "the evening before it", recent(mr_SinceLastImport), 1, At(2024, 4, 30, 23, 59), now,
          false },
    };
    for (const Case& c : cases) {
        // A fresh filter for each row, so that no switch set by an earlier row is still on.
        TCV_SearchCompareFilter filter;
        filter.FilterType = sc_FilterCustom;
        c.set(filter);
        TCV_SearchCompareItem item;
        item.Ext = ".jpg";
        item.Size = c.size;
        item.FileDate = c.date;
        EXPECT_EQ(filter.Passes(item, c.now, lastImport), c.passes) << c.what;
    }

    // The source kind comes first: a thumb of another kind is hidden whatever the filter.
    struct KindCase
    {
        bool camera, device;
        TCV_BrowseMode mode;
        bool fits;
    } kinds[] = {
        { false, false, bmPC, true },   { false, false, bmWIA, false },
        { false, false, bmWPD, false }, { true, false, bmWIA, true },
        { true, false, bmPC, false },   { false, true, bmWPD, true },
        { false, true, bmWIA, false },  { false, true, bmPC, false },
    };
    // Folder thumbs fit only bmPC, camera thumbs only bmWIA and device thumbs only bmWPD.
    for (const KindCase& k : kinds)
        EXPECT_EQ(ThumbFitsBrowseMode(k.camera, k.device, k.mode), k.fits)
            << k.camera << k.device << int(k.mode);
    // This filter has no condition set, so the rejection can come only from the differing source
    // kind.
    TCV_SearchCompareFilter none;
    TCV_SearchCompareItem other;
    other.SameSourceKind = false;
    EXPECT_FALSE(none.Passes(other, now, lastImport));
}

// The position goes to the nearest multiple of five and is then kept within 70 to 250. So 133
// becomes 135 and 132 becomes 130, while 254 would round to 255 and is held at 250.
TEST(ViewBarRules, SliderRestsOnStepsOfFiveWithinItsRange)
{
    const std::pair<int, int> cases[] = { { 133, 135 }, { 132, 130 }, { 135, 135 }, { 70, 70 },
                                          { 250, 250 }, { 68, 70 },   { 254, 250 } };
    for (const auto& [position, rest] : cases)
        EXPECT_EQ(ThumbSizeStepOf(position), rest) << position;
}

// Name, folder, dates and format are chosen so that a wrong sort key shows up as a wrong order.
// The numbers 2, 9 and 10 also tell a number-aware order from a plain text one, which would put 10
// first.
TEST_F(MainViewBar, EachSortEntryOrdersTheView)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/Shots";
    const QDate day(2020, 6, 1);
    // Name, folder, file date, EXIF date, size and type each give another order.
    PutPicture(src + "/f2/img10.jpg", QDateTime(day.addYears(1), QTime(12, 0)));
    PutPicture(src + "/f10/img9.png", QDateTime(day.addYears(-1), QTime(12, 0)));
    PutPicture(src + "/f9/img2.bmp", QDateTime(day, QTime(12, 0)));
    TCV_MainForm form;
    form.SetCommandLine({});
    ShowAndRestore(form);
    gObserver->SetSrcPath(src + "/");
    // The pictures lie one level below the source folder, so the browse has to take in
    // sub-folders.
    form.BrowseSourceFolder(true);
    ASSERT_TRUE(WaitForThumbs(form, 3));
    TThumbsBrowser* b = form.ThumbsBrowser1;
    ASSERT_EQ(b->ThumbsCount(), 3);
    // The saved pictures carry no EXIF date, so the thumbs are given one once they have been read.
    // They are looked up by path, as their position depends on the current sort.
    b->Thumbat(src + "/f2/img10.jpg")->SetSourceExifFileDate(At(2019, 1, 1));
    b->Thumbat(src + "/f9/img2.bmp")->SetSourceExifFileDate(At(2020, 1, 1));
    b->Thumbat(src + "/f10/img9.png")->SetSourceExifFileDate(At(2021, 1, 1));

    const QStringList ascending[] = {
        { "img2", "img9", "img10" }, // name, number-aware
        { "img9", "img2", "img10" }, // file date
        { "img10", "img2", "img9" }, // EXIF date
        { "img9", "img10", "img2" }, // size: png, jpg, bmp
        { "img10", "img2", "img9" }, // folder, number-aware: f2, f9, f10
        { "img2", "img10", "img9" }, // type: bmp, jpg, png
    };
    ASSERT_EQ(form.ComboBox_SortThumbs->count(), 12);
    // The entries come in pairs, ascending then descending. Index 7, for example, takes list 7 / 2
    // = 3, the size order, and reverses it because 7 is odd: img2, img10, img9.
    for (int index = 0; index < 12; ++index) {
        QStringList expected = ascending[index / 2];
        if (index % 2 == 1)
            std::reverse(expected.begin(), expected.end());
        form.ComboBox_SortThumbs->setCurrentIndex(index);
        // Setting the index does not emit the signal of a user's pick, so the handler is called by
        // hand.
        form.ComboBox_SortThumbsClick(index);
        EXPECT_EQ(gObserver->Options_TB_ThumbSort(), kSortChoices[size_t(index)].sortType);
        EXPECT_EQ(ViewOrder(b), expected)
            << form.ComboBox_SortThumbs->itemText(index).toStdString();
    }
    // Closing writes the settings, so a sort left changed here could reach the next window.
    form.ComboBox_SortThumbsClick(3); // back to the stored default
    form.close();
}

// A filter pass must judge all thumbs against the same moment. The test therefore counts the clock
// readings as well as the thumbs left in view.
TEST_F(MainViewBar, CameraModeHidesFolderThumbsWithOneClockReadingPerPass)
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/Shots";
    for (const char* name : { "a.jpg", "b.jpg", "c.jpg" })
        PutPicture(src + "/" + name, QDateTime::currentDateTime());
    TCV_MainForm form;
    form.SetCommandLine({ src });
    ShowAndRestore(form);
    ASSERT_TRUE(WaitForThumbs(form, 3));
    TThumbsBrowser* b = form.ThumbsBrowser1;
    ASSERT_EQ(b->ThumbsCount(), 3);

    int readings = 0;
    // Each reading is one second later than the one before, as times count in days and a day has
    // 86400 seconds.
    TCV_MainFormTestSeams::FilterClock(form) = [&] {
        ++readings;
        return At(2024, 5, 10) + readings / 86400.0; // a clock that moves on
    };
    // The mode changes while the observer is disabled, so the event generated below is the one
    // pass being counted.
    gObserver->SetEnabled(false);
    gObserver->SetBrowseMode(bmWIA);
    gObserver->SetEnabled(true);
    gObserver->GenerateThumbsFilterEvent();
    EXPECT_EQ(b->ThumbsCount(), 0);
    EXPECT_EQ(readings, 1);

    gObserver->SetEnabled(false);
    gObserver->SetBrowseMode(bmPC);
    gObserver->SetEnabled(true);
    gObserver->GenerateThumbsFilterEvent();
    // The thumbs were hidden, not removed: they return without browsing the folder again.
    EXPECT_EQ(b->ThumbsCount(), 3);
    EXPECT_EQ(readings, 2);
    // The clock captures the local counter by reference. That counter is destroyed before the
    // window, so the clock must be detached first.
    TCV_MainFormTestSeams::FilterClock(form) = nullptr;
    form.close();
}

// Clicking the label toggles between no filter and the one used last, so the window has to
// remember a filter while it is off. Label, list and setting are checked together, as each shows
// the same state.
TEST_F(MainViewBar, TheFilterLabelSwitchesOffAndBackToTheFilterLastOn)
{
    TCV_MainForm form;
    form.SetCommandLine({});
    ShowAndRestore(form);
    EXPECT_EQ(form.Label_ThumbsFilter_Status->text(), "OFF");
    // "OFF" with no filter used yet stays off.
    form.Label_ThumbsFilter_StatusMouseUp();
    EXPECT_EQ(gObserver->SearchCompareFilter().FilterType, scFilter_None);

    form.ComboBox_FilterClick(3);
    EXPECT_EQ(form.Label_ThumbsFilter_Status->text(), "ON");
    EXPECT_EQ(form.Label_Filter->text(), "RAW");

    form.Label_ThumbsFilter_StatusMouseUp();
    EXPECT_EQ(gObserver->SearchCompareFilter().FilterType, scFilter_None);
    EXPECT_EQ(form.Label_ThumbsFilter_Status->text(), "OFF");
    EXPECT_EQ(form.ComboBox_Filter->currentIndex(), 0);
    EXPECT_TRUE(form.Label_Filter->text().isEmpty());

    // Nothing is picked from the list here: RAW comes back from what the window remembered.
    form.Label_ThumbsFilter_StatusMouseUp();
    EXPECT_EQ(gObserver->SearchCompareFilter().FilterType, scFilter_Raw);
    EXPECT_EQ(form.Label_ThumbsFilter_Status->text(), "ON");
    EXPECT_EQ(form.ComboBox_Filter->currentText(), "RAW");
    form.ComboBox_FilterClick(0);
    form.close();
}

// While the handle is held the view follows each position, and only the release rounds it to a
// step and moves the handle there.
TEST_F(MainViewBar, TheSliderFollowsWhileMovingAndRestsOnAStep)
{
    TCV_MainForm form;
    form.SetCommandLine({});
    ShowAndRestore(form);
    QSlider* slider = form.TrackBar_ThumbSize;
    EXPECT_EQ(slider->minimum(), 70);
    EXPECT_EQ(slider->maximum(), 250);

    // Marks the handle as held, which makes the next value count as part of a drag and lets 133
    // stand.
    slider->setSliderDown(true);
    slider->setValue(133);
    EXPECT_EQ(form.ThumbsBrowser1->ThumbSizeW(), 133);
    EXPECT_EQ(form.ThumbsBrowser1->ThumbSizeH(), 106);
    EXPECT_EQ(slider->toolTip(), "Change Thumb Size (133)");
    slider->setSliderDown(false); // released
    EXPECT_EQ(slider->value(), 135);
    EXPECT_EQ(gObserver->Options_TB_ThumbSize(), 135);
    EXPECT_EQ(form.ThumbsBrowser1->ThumbSizeW(), 135);
    EXPECT_EQ(slider->toolTip(), "Change Thumb Size (135)");
    // The handle is not held now, so the value is stored at once. 130 is already a step and stays
    // as it is.
    slider->setValue(130);
    EXPECT_EQ(gObserver->Options_TB_ThumbSize(), 130);
    form.close();
}

TEST_F(MainViewBar, CaptionsFromTheListAndTheMenuAndTheViewSwitches)
{
    TCV_MainForm form;
    form.SetCommandLine({});
    ShowAndRestore(form);
    // Only the file name at first.
    EXPECT_EQ(form.CheckedComboBox_Captions->currentText(), " Name");
    // The menu items and the list entries share their order: index 3 is the size in both.
    form.CaptionMenuItems[3]->trigger(); // "Size"
    EXPECT_TRUE(gObserver->Options_TB_ThumbCaption_Settings().Contains(cap_ShowFileSize));
    EXPECT_EQ(form.CheckedComboBox_Captions->currentText(), " Name, Size");
    // Unchecking every caption from the list.
    form.CheckedComboBox_Captions->activated(0);
    // Each activation toggles one entry. Name and size were the two that were on, so none is left.
    form.CheckedComboBox_Captions->activated(3);
    EXPECT_TRUE(gObserver->Options_TB_ThumbCaption_Settings().IsEmpty());
    EXPECT_EQ(form.CheckedComboBox_Captions->currentText(), "No Captions");
    EXPECT_FALSE(form.CaptionMenuItems[0]->isChecked());

    // The starting value is read rather than assumed, and the checks compare with its opposite.
    // Both menu items work the same setting: the first flips it and the second flips it back.
    const bool boxes = gObserver->Options_TB_ShowCheckBoxes();
    form.MenuItem_CheckingEnabled->trigger();
    EXPECT_EQ(gObserver->Options_TB_ShowCheckBoxes(), !boxes);
    EXPECT_EQ(form.MenuItem_CheckBoxes->isChecked(), !boxes);
    EXPECT_EQ(form.ThumbsBrowser1->ShowCheckBoxes(), !boxes);
    form.MenuItem_CheckBoxes->trigger();
    EXPECT_EQ(gObserver->Options_TB_ShowCheckBoxes(), boxes);
    const bool hidden = gObserver->EnvStatus_ShowHiddenFoldersInSource();
    form.MenuItem_HiddenFoldersSource->trigger();
    EXPECT_EQ(gObserver->EnvStatus_ShowHiddenFoldersInSource(), !hidden);
    form.MenuItem_HiddenFoldersSource->trigger();
    // Puts the name caption back before closing, which writes the settings.
    form.CaptionMenuItems[0]->trigger();
    EXPECT_EQ(form.CheckedComboBox_Captions->currentText(), " Name");
    form.close();
}

// The view keeps pictures at 160 pixels on their long side and takes changes on disk 600 ms after
// the first of a batch.
TEST_F(MainViewBar, TheViewKeepsPicturesAt160PixelsAndFollowsTheDiskEvery600Ms)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Shots";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(TestSupport::CorpusDir() + "/orientation/Landscape_1.jpg",
                            folder + "/Landscape_1.jpg"));
    TCV_MainForm form;
    form.SetCommandLine({ folder });
    ShowAndRestore(form);
    ASSERT_TRUE(WaitForThumbs(form, 1));
    TThumbsBrowser* b = form.ThumbsBrowser1;
    EXPECT_EQ(b->Buffer_ThumbSize(), 160);
    EXPECT_EQ(b->FolderMonitor_TimerInterval(), 600);
    EXPECT_TRUE(b->FolderMonitor_Active());
    EXPECT_EQ(b->FolderMonitor_Actions(), TB_AllWatchActions);
    // An 1800 x 1200 picture is kept at 160 x 107 (not at the 100 pixels of the browser's own
    // default), and the largest thumb size does not enlarge it.
    gObserver->SetOptions_TB_ThumbSize(TCV_Observer::ThumbSizeMax);
    // Waits again in case the new size makes the view read the picture anew.
    ASSERT_TRUE(WaitForThumbs(form, 1));
    const QImage kept = b->Thumbat(0)->IEBitmap();
    EXPECT_EQ(std::max(kept.width(), kept.height()), 160);
    // A picture turned on its side would also have a long side of 160, so the width is checked by
    // itself.
    EXPECT_EQ(kept.width(), 160);
    form.close();
}

// "Correct Picture Orientation based on Metadata" turns the thumbs: a picture stored standing
// with orientation 6 shows lying (as taken) with the switch on, standing with it off.
TEST_F(MainViewBar, TheOrientationSwitchTurnsTheThumbsOfTaggedPictures)
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + "/Shots";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(TestSupport::CorpusDir() + "/orientation/Landscape_6.jpg",
                            folder + "/Landscape_6.jpg"));
    TCV_MainForm form;
    form.SetCommandLine({ folder });
    ShowAndRestore(form);
    ASSERT_TRUE(WaitForThumbs(form, 1));
    TThumbsBrowser* b = form.ThumbsBrowser1;
    // A null picture measures 0 x 0 and so does not count as lying, which keeps the wait going
    // until there is a picture.
    const auto lying = [&] {
        const QImage kept = b->Thumbat(0)->IEBitmap();
        return kept.width() > kept.height();
    };
    const auto standing = [&] {
        const QImage kept = b->Thumbat(0)->IEBitmap();
        return !kept.isNull() && kept.width() < kept.height();
    };
    // Starts from the switch being on, whatever was stored, so the three triggers below give off,
    // on and off.
    gObserver->SetOptions_Metadata_AutoPicOrientation(true);
    ASSERT_TRUE(TestSupport::WaitUntil(lying));
    for (const bool upright : { false, true, false }) {
        SCOPED_TRACE(upright);
        form.MenuItem_AutoOrientation->trigger();
        EXPECT_EQ(gObserver->Options_Metadata_AutoPicOrientation(), upright);
        EXPECT_EQ(form.MenuItem_AutoOrientation->isChecked(), upright);
        EXPECT_EQ(b->MetaData_Options()->UseExifOrientationForThumbs(), upright);
        // The two lambdas have different types, so both are wrapped to give the conditional one
        // common type. The wait is needed because the thumb may turn some time after the switch.
        EXPECT_TRUE(TestSupport::WaitUntil(upright ? std::function<bool()>(lying)
                                                   : std::function<bool()>(standing),
                                           std::chrono::seconds(30)));
    }
    form.close();
}
