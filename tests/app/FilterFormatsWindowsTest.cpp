// The advanced filter window and the custom formats window: their rules without a window, the
// windows driven offscreen with scripted prompts on a private hive, and the main window's
// commands that open them.

#include "CV_Engine.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_Observer_Types.h"
#include "CV_UReg.h"
#include "IniFile.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "Main.h"
#include "MainFormTestSeams.h"
#include "Prompts.h"
#include "Registry.h"
#include "TForm_AddCustomFormats.h"
#include "TForm_CustomFilter.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Platform::PromptButton;
using Platform::PromptKind;
using Platform::ScriptedPrompts;

namespace {

// Empties the current user's hive, so settings stored by one test are not read by the next.
void ClearHive()
{
    Platform::CurrentUserHive().Modify([](Platform::RegistryTree& tree) {
        tree.Clear();
        return true;
    });
}

// Returns the texts in the order of the rows. With checkedOnly set, a partly checked item is left
// out, since just the full Checked state passes.
QStringList ItemTexts(const QListWidget* list, bool checkedOnly = false)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        if (!checkedOnly || list->item(i)->checkState() == Qt::Checked)
            out << list->item(i)->text();
    }
    return out;
}

// Compares exactly, including case, and returns the first match or null. A caller that uses the
// result directly relies on the text being in the list.
QListWidgetItem* FindItem(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == text)
            return list->item(i);
    }
    return nullptr;
}

// Picks the message boxes with a lone Ok button out of the record. Yes/No questions and prompts
// for a text or a path are left out, so a test can compare what was said apart from what was
// asked.
QStringList Messages(const ScriptedPrompts& script)
{
    QStringList out;
    for (const Platform::PromptRecord& r : script.Asked()) {
        if (r.kind == PromptKind::Message && r.buttons == Platform::PromptButtonSet::Ok)
            out << r.text;
    }
    return out;
}

// An engine and a settings model of their own, on an empty hive, with scripted prompts.
class FilterFormats : public ::testing::Test
{
protected:
    void SetUp() override { ClearHive(); }
    void TearDown() override
    {
        // Fails a test whose prompts did not go as scripted, even if its body did not look at the
        // script.
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join("; ").toStdString();
    }

    // The order of the members matters: the observer is given the engine's address and the prompt
    // scope refers to the script. Members are destroyed in reverse, so both go before what they
    // point to.
    TCV_Engine engine;
    TCV_Observer observer { &engine };
    ScriptedPrompts script;
    Platform::ScopedPrompts scope { script };
};

} // namespace

// ---- Rules without a window ---------------------------------------------------------------------

TEST(FilterFormatsRules, SliderPositionsPeriodsAndLabels)
{
    // Slider position, period and label belong together row by row. A new period needs its row
    // here and shifts the positions behind it.
    const struct
    {
        int position;
        TCV_SearchCompareDate_MoreRecent_Type period;
        const char* label;
    } rows[] = {
        { 0, mr_SinceLastImport, "Last Import Date (Not Avaliable)" },
        { 1, mr_Custom, "Custom (hrs)" },
        { 2, mr_oneday, "1 day" },
        { 3, mr_threedays, "3 days" },
        { 4, mr_oneweek, "1 week" },
        { 5, mr_twoweeks, "2 weeks" },
        { 6, mr_threeweeks, "3 weeks" },
        { 7, mr_onemonth, "1 month" },
        { 8, mr_twomonths, "2 months" },
        { 9, mr_threemonths, "3 months" },
        { 10, mr_sixmonths, "6 months" },
        { 11, mr_year, "1 year" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.position);
        // Both directions are checked on the same row, so the two conversions must stay inverse to
        // each other.
        EXPECT_EQ(CV_MoreRecentToSliderPosition(row.period), row.position);
        EXPECT_EQ(CV_SliderPositionToMoreRecent(row.position), row.period);
        // The date 0 stands for no import so far, which matters for the label of position 0.
        EXPECT_EQ(CV_MoreRecentLabelText(row.position, 0), QString::fromUtf8(row.label));
    }
    // A position from outside is kept in range.
    EXPECT_EQ(CV_SliderPositionToMoreRecent(-3), mr_SinceLastImport);
    // Position 40 lies beyond the last one, 11, and gives that one; -3 above gives position 0.
    EXPECT_EQ(CV_SliderPositionToMoreRecent(40), mr_year);
    // After an import the label names its date and time.
    const TDateTime when = *Platform::EncodeDateTime(2024, 3, 9, 14, 5, 0, 0);
    const QString label = CV_MoreRecentLabelText(0, when);
    // Checks the frame of the label and then parts of the date, so the test does not fix the order
    // of day and month.
    EXPECT_TRUE(label.startsWith("Last Import Date (") && label.endsWith(")"))
        << label.toStdString();
    EXPECT_TRUE(label.contains("2024") && label.contains("14:05")) << label.toStdString();
}

TEST(FilterFormatsRules, SizeBoundsFollowTheFocusedControl)
{
    using F = CV_SizeFocus;
    // Input and expected output of one call: which bounds are switched on, where the focus is, and
    // both values before and after.
    const struct
    {
        bool more, less;
        F focus;
        int moreIn, lessIn, moreOut, lessOut;
    } cases[] = {
        { true, true, F::MoreThanField, 500, 200, 500, 500 },
        { true, true, F::LessThanBox, 500, 200, 500, 500 },
        { true, true, F::LessThanField, 500, 200, 200, 200 },
        { true, true, F::MoreThanBox, 500, 200, 200, 200 },
        { true, true, F::Other, 500, 200, 500, 200 },
        { true, true, F::MoreThanField, 100, 200, 100, 200 }, // in order: untouched
        { true, false, F::MoreThanField, 500, 200, 500, 200 }, // one bound only
        { false, true, F::LessThanField, 500, 200, 500, 200 },
    };
    for (const auto& c : cases) {
        int more = c.moreIn;
        int less = c.lessIn;
        // Changes both values in place, and just when both bounds are on and "more than" exceeds
        // "less than". With 500 and 200, focus in the "more than" field or on the "less than" box
        // makes both 500; focus in the "less than" field or on the "more than" box makes both 200.
        // With the focus elsewhere the pair stays as it is.
        CV_OrderSizeBounds(c.more, c.less, c.focus, more, less);
        EXPECT_EQ(more, c.moreOut) << int(c.focus) << " " << c.moreIn << "/" << c.lessIn;
        EXPECT_EQ(less, c.lessOut) << int(c.focus) << " " << c.moreIn << "/" << c.lessIn;
    }
}

TEST(FilterFormatsRules, TryAddFormatNormalisesAndRefuses)
{
    TCV_FileFormats formats;
    // The extension is stored with a leading dot even when it was typed without one, and a new
    // format starts out selected.
    EXPECT_EQ(CV_TryAddCustomFormat(formats, "pdf", "PDF"), CV_FormatCheck::Added);
    ASSERT_EQ(formats.Count(), 1);
    EXPECT_EQ(formats.GetFormat(0)->Extension, ".pdf");
    EXPECT_TRUE(formats.GetFormat(0)->Selected);

    // A null text means that the wording is left open; the message must still not be empty.
    const struct
    {
        const char* ext;
        const char* name;
        CV_FormatCheck check;
        const char* text;
    } refused[] = {
        { "pdf", "PDF", CV_FormatCheck::Exists, "File Format already exists!" },
        { "*.PDF", "Other", CV_FormatCheck::Exists, "File Format already exists!" },
        { ".jpg", "Jpeg", CV_FormatCheck::Ordinary,
          "File Format already is included in the normal list of formats" },
        { ".tar.gz", "Tarball", CV_FormatCheck::Invalid, nullptr },
        { "a b", "Blank", CV_FormatCheck::Invalid, nullptr },
        { "...", "Dots", CV_FormatCheck::Invalid, nullptr },
        { "", "Nothing", CV_FormatCheck::Empty, nullptr },
        { "xyz", "  ", CV_FormatCheck::Empty, nullptr },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.ext);
        // The checks run on the normalised extension: "*.PDF" loses its star and equals ".pdf"
        // when case is ignored. A dot inside, a blank, or dots alone are Invalid, whereas a
        // missing extension or a name of blanks is Empty.
        EXPECT_EQ(CV_TryAddCustomFormat(formats, c.ext, c.name), c.check);
        EXPECT_FALSE(CV_FormatCheckText(c.check).isEmpty());
        if (c.text) {
            EXPECT_EQ(CV_FormatCheckText(c.check), QString::fromUtf8(c.text));
        }
    }
    // None of the refused calls changed the list.
    EXPECT_EQ(formats.Count(), 1);

    // What is added survives the stored list's checks at the next start.
    ClearHive();
    // The star is dropped but the case of "Cr3x" is kept. The next line shows that an underscore,
    // a hyphen, a digit and a plus are allowed.
    EXPECT_EQ(CV_TryAddCustomFormat(formats, "*.Cr3x", "Camera"), CV_FormatCheck::Added);
    EXPECT_EQ(CV_TryAddCustomFormat(formats, "my_fmt-2+", "Mine"), CV_FormatCheck::Added);
    formats.Reg_Write("TCV_Observer\\Custom File Formats", false);
    // A second object reads the list back, so the checks below see what was stored and not what is
    // still in memory. The pdf format from above is entry 0, the two new ones are 1 and 2.
    TCV_FileFormats read;
    read.Reg_Read("TCV_Observer\\Custom File Formats", false);
    ASSERT_EQ(read.Count(), 3);
    EXPECT_EQ(read.GetFormat(1)->Extension, ".Cr3x");
    EXPECT_EQ(read.GetFormat(2)->Extension, ".my_fmt-2+");
}

TEST(FilterFormatsRules, DroppedFileProposesExtensionAndTypeName)
{
    const CV_DroppedFormat unknown = CV_FormatOfDroppedFile("/x/scan.qqzzx");
    EXPECT_EQ(unknown.extension, ".qqzzx");
    // For an unknown type the name is the extension in capitals without its dot.
    EXPECT_EQ(unknown.name, "QQZZX"); // the database's catch-all type names nothing
    const CV_DroppedFormat pdf = CV_FormatOfDroppedFile("/x/manual.pdf");
    EXPECT_EQ(pdf.extension, ".pdf");
    EXPECT_FALSE(pdf.name.isEmpty());
    // The wording comes from the type database of the machine, so the test asks just that it is
    // not the fallback name.
    EXPECT_NE(pdf.name, "PDF"); // a known type is named by the database
    // Without a dot in the name there is no extension, and so no format to propose.
    EXPECT_TRUE(CV_FormatOfDroppedFile("/x/README").extension.isEmpty());
    // The last suffix counts, since an extension with a dot inside would be refused by
    // CV_TryAddCustomFormat.
    EXPECT_EQ(CV_FormatOfDroppedFile("/x/a.tar.gz").extension, ".gz");
}

TEST(FilterFormatsRules, ExtensionListAndCheckMenu)
{
    TCV_FileFormats custom;
    ASSERT_TRUE(custom.Add(".xyz", "XYZ", true));
    ASSERT_TRUE(custom.Add(".JPG", "again", true)); // readable and custom: listed twice
    const QStringList items = CV_FilterExtensionItems({ ".png", ".jpg", ".CR2", ".mp4" }, custom);
    // Sorted without regard to case: an ordinary comparison would put ".JPG" before ".jpg" and all
    // lower-case entries.
    EXPECT_EQ(items, QStringList({ ".CR2", ".jpg", ".JPG", ".mp4", ".png", ".xyz" }));

    using M = CV_CheckMenuItem;
    // One menu entry, one extension, and whether that entry ticks it.
    const struct
    {
        M item;
        const char* ext;
        bool takes;
    } cases[] = {
        { M::UnCheckAll, ".jpg", false },
        { M::CheckAll, ".xyz", true },
        { M::AllJpg, ".JPEG", true },
        { M::AllJpg, ".png", false },
        { M::AllCommonPictures, ".png", true },
        { M::AllCommonPictures, ".BMP", true },
        { M::AllCommonPictures, ".tif", true },
        { M::AllCommonPictures, ".CR2", false },
        { M::AllRaw, ".CR2", true },
        { M::AllRaw, ".jpg", false },
        { M::AllVideo, ".mp4", true },
        { M::AllVideo, ".png", false },
        { M::AllCustomFormats, ".XYZ", true },
        { M::AllCustomFormats, ".png", false },
    };
    // Case is ignored, as ".JPEG" and ".BMP" show. Raw types are not among the common pictures,
    // and the custom entry goes by the list passed in, where ".xyz" also takes ".XYZ".
    for (const auto& c : cases)
        EXPECT_EQ(CV_CheckMenuTakes(c.item, c.ext, custom), c.takes) << int(c.item) << " " << c.ext;
}

// ---- The advanced filter window -----------------------------------------------------------------

TEST_F(FilterFormats, FilterWindowShowsAndAppliesTheFilter)
{
    // Added before the window is made, so that its list can offer the type.
    ASSERT_TRUE(observer.CustomFormats().Add(".xyz", "XYZ", true));
    // A reference to the observer's own filter and not a copy: the checks after OK read through it
    // what the window wrote.
    TCV_SearchCompareFilter& f = observer.SearchCompareFilter();
    f.ManualFilter_EnableFormats = true;
    f.ManualFilter_EnableSizes = true;
    f.ManualFilter_SizeFilter_EnableFileSizeMoreThan = true;
    f.ManualFilter_FileSizeMoreThan = 40;
    f.ManualFilter_EnableDates = true;
    f.ManualFilter_DateFilterType = df_MoreRecent;
    f.ManualFilter_MoreRecent_Type = mr_SinceLastImport;
    // Stored in capitals while the window lists ".jpg"; the item must be ticked all the same.
    ASSERT_TRUE(f.FileFormats.Add(".JPG", "JPG", true));
    // The odd seconds and the leap day show later whether the window returns the range exactly
    // when the user did not touch it.
    const TDateTime start = *Platform::EncodeDateTime(2023, 11, 30, 8, 15, 42, 0);
    const TDateTime end = *Platform::EncodeDateTime(2024, 2, 29, 23, 59, 59, 0);
    f.ManualFilter_DateStart = start;
    f.ManualFilter_DateEnd = end;

    TForm_CustomFilter form(observer);
    form.show();
    EXPECT_EQ(form.Label_MoreRecent->text(), "Last Import Date (Not Avaliable)");
    EXPECT_TRUE(form.RadioButton_MoreRecent->isChecked());
    // The radio button decides which of the two date groups can be used.
    EXPECT_TRUE(form.GroupBox_MoreRecent->isEnabled());
    EXPECT_FALSE(form.GroupBox_FixedDates->isEnabled());
    // The field for hours belongs to slider position 1 alone. isVisibleTo asks for the widget's
    // own state within the form.
    EXPECT_FALSE(form.IntEdit_CustomHrs->isVisibleTo(&form));
    // Each size field follows its own box, and here just the "more than" box is ticked.
    EXPECT_TRUE(form.intEdit_SizeMoreThan->isEnabled());
    EXPECT_FALSE(form.intEdit_SizeLessThan->isEnabled());
    EXPECT_TRUE(ItemTexts(form.CheckListBox1).contains(".xyz"));
    EXPECT_TRUE(ItemTexts(form.CheckListBox1, true).contains(".jpg"));
    // Filling the controls from the filter must not count as a change by the user.
    EXPECT_FALSE(form.DataModified());

    // The user's changes: the custom period, one more type, the size filter off.
    form.Slider_MoreRecent->setValue(1);
    EXPECT_EQ(form.Label_MoreRecent->text(), "Custom (hrs)");
    EXPECT_TRUE(form.IntEdit_CustomHrs->isVisibleTo(&form));
    form.IntEdit_CustomHrs->setValue(30);
    FindItem(form.CheckListBox1, ".xyz")->setCheckState(Qt::Checked);
    form.CheckBox_EnableSize->setChecked(false);
    EXPECT_TRUE(form.DataModified());
    // The "more than" box is still ticked, but switching off the whole size filter disables its
    // field as well.
    EXPECT_FALSE(form.intEdit_SizeMoreThan->isEnabled());

    // Shown again (as after a message box): the edits stay.
    form.hide();
    form.show();
    EXPECT_EQ(form.Slider_MoreRecent->value(), 1);
    EXPECT_FALSE(form.CheckBox_EnableSize->isChecked());

    form.Button_OK->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // OK has written the controls back to the filter that f refers to.
    EXPECT_EQ(f.ManualFilter_MoreRecent_Type, mr_Custom);
    EXPECT_EQ(f.ManualFilter_MoreRecent_CustomHrs, 30.0);
    EXPECT_FALSE(f.ManualFilter_EnableSizes);
    // The values count days, so 1e-8 is a little under a millisecond (86400 s * 1e-8 = 0.000864
    // s). Losing the 42 seconds of the start would fail.
    EXPECT_NEAR(f.ManualFilter_DateStart, start, 1e-8); // the range untouched stays as it was
    EXPECT_NEAR(f.ManualFilter_DateEnd, end, 1e-8);
    QStringList exts;
    // The list is rebuilt from the ticked items, and the name becomes the extension without its
    // dot: "JPG" turned into "jpg", and the custom name "XYZ" is not taken over.
    for (const auto& ff : f.FileFormats.GetList())
        exts << ff->Extension + "=" + ff->Name;
    // Sorted so that the test does not depend on the order in which the window collects them.
    exts.sort();
    EXPECT_EQ(exts, QStringList({ ".jpg=jpg", ".xyz=xyz" }));
    // Stored at once.
    TCV_SearchCompareFilter stored;
    // Read by a fresh object from the hive, so this fails if OK changed just the filter in memory.
    stored.Reg_Read("TCV_Observer");
    EXPECT_EQ(stored.ManualFilter_MoreRecent_Type, mr_Custom);
    EXPECT_EQ(stored.FileFormats.Count(), 2);
}

TEST_F(FilterFormats, LeavingASizeFieldKeepsTheBoundsInOrder)
{
    TForm_CustomFilter form(observer);
    form.show();
    form.activateWindow();
    // The focus decides which bound gives way, and a widget has the focus only in an active
    // window, so the test waits for activation first.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.isActiveWindow(); }));
    form.CheckBox_EnableSize->setChecked(true);
    form.CheckBox_SizeMoreThan->setChecked(true);
    form.CheckBox_SizeLessThan->setChecked(true);
    form.intEdit_SizeLessThan->setValue(200);
    form.intEdit_SizeMoreThan->setFocus();
    // For the moment the bounds are out of order, 500 above 200, as happens while a user is
    // typing.
    form.intEdit_SizeMoreThan->setValue(500);
    EXPECT_EQ(form.intEdit_SizeLessThan->value(), 200); // not while typing
    // Emitted by hand in place of pressing Enter or leaving the field. The focus is still in the
    // "more than" field, so its 500 stays and the other bound is raised.
    emit form.intEdit_SizeMoreThan->editingFinished();
    EXPECT_EQ(form.intEdit_SizeLessThan->value(), 500);

    form.intEdit_SizeLessThan->setFocus();
    form.intEdit_SizeLessThan->setValue(100);
    // Now the "less than" field has the focus: its 100 stays and "more than" comes down from 500.
    emit form.intEdit_SizeLessThan->editingFinished();
    EXPECT_EQ(form.intEdit_SizeMoreThan->value(), 100);
}

TEST_F(FilterFormats, CheckMenuOnlyAddsChecksAndCancelStoresNothing)
{
    TForm_CustomFilter form(observer);
    form.show();
    form.CheckBox_EnableFormats->setChecked(true);
    form.CheckMenuClick(CV_CheckMenuItem::AllJpg);
    // Kept as the reference for the next step: the second menu entry must leave these ticks in
    // place and add more.
    const QStringList jpegs = ItemTexts(form.CheckListBox1, true);
    ASSERT_FALSE(jpegs.isEmpty());
    form.CheckMenuClick(CV_CheckMenuItem::AllRaw);
    const QStringList both = ItemTexts(form.CheckListBox1, true);
    for (const QString& j : jpegs)
        EXPECT_TRUE(both.contains(j)) << j.toStdString();
    EXPECT_GT(both.size(), jpegs.size());
    // The one entry that removes ticks; it clears those of both earlier entries.
    form.CheckMenuClick(CV_CheckMenuItem::UnCheckAll);
    EXPECT_TRUE(ItemTexts(form.CheckListBox1, true).isEmpty());

    form.Button_Cancel->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_FALSE(observer.SearchCompareFilter().ManualFilter_EnableFormats);
    // The hive was emptied before the test, so the key is missing unless the window wrote
    // something in spite of Cancel.
    EXPECT_FALSE(Reg_KeyExists("TCV_Observer"));
}

TEST_F(FilterFormats, PresetsAddOverwriteChooseAndDelete)
{
    TForm_CustomFilter form(observer);
    form.show();
    form.CheckBox_EnableSize->setChecked(true);
    // The value marks this state of the window, to tell it apart from the 888 stored later.
    form.intEdit_SizeLessThan->setValue(777);

    // An invalid name is said, then asked again; the edits are what is stored.
    script.AnswerText("a -> b").AnswerButton(PromptButton::Ok).AnswerText("Big");
    form.TBItem_AddPresetClick();
    // The text prompts do not count here, so this is the one complaint about the name.
    ASSERT_EQ(Messages(script).size(), 1);
    EXPECT_TRUE(Messages(script)[0].startsWith("Invalid Preset Name"));
    EXPECT_EQ(script.Asked()[0].caption, "Enter Name");
    EXPECT_EQ(script.Asked()[0].value, "NewFilter");
    EXPECT_EQ(form.ComboBox_Presets->currentText(), "Big");
    // Saving a preset stores what the window shows, while the filter in use stays as it was.
    EXPECT_FALSE(observer.SearchCompareFilter().ManualFilter_EnableSizes); // nothing applied

    // The same name in other case: No asks again, Yes overwrites.
    form.intEdit_SizeLessThan->setValue(888);
    EXPECT_EQ(form.ComboBox_Presets->currentIndex(), -1); // a change leaves the preset
    // Drops the record of the first round, so the indexes into Asked() below start again from 0.
    script.Clear();
    script.AnswerText("BIG")
        .AnswerButton(PromptButton::No)
        .AnswerText("big")
        .AnswerButton(PromptButton::Yes);
    form.TBItem_AddPresetClick();
    EXPECT_TRUE(script.Clean());
    // Prompt 0 was the name "BIG", so prompt 1 is the question that No answers; the name is then
    // asked again.
    EXPECT_EQ(script.Asked()[1].text, "Filter Preset already exists with this name, overwrite?");
    // Still one preset: "big" replaced "Big", because names are compared without regard to case.
    EXPECT_EQ(form.FilterPresets().PresetsCount(), 1);

    // Choosing the preset shows it; nothing is applied.
    form.intEdit_SizeLessThan->setValue(5);
    form.ComboBox_Presets->setCurrentIndex(0);
    // The handler is called directly, standing for a choice made by the user.
    form.ComboBox_PresetsClick();
    EXPECT_EQ(form.intEdit_SizeLessThan->value(), 888);
    // A change by hand sets the index to -1, as seen above. Filling the fields from the preset
    // must not do the same.
    EXPECT_EQ(form.ComboBox_Presets->currentIndex(), 0);

    script.Clear();
    script.AnswerButton(PromptButton::Yes);
    // Deletes the preset that is chosen in the box, and both the stored set and the box end up
    // empty.
    form.TBItem_DeletePresetClick();
    EXPECT_EQ(script.Asked()[0].text, "Are you sure you want to delete the preset?");
    EXPECT_EQ(form.FilterPresets().PresetsCount(), 0);
    EXPECT_EQ(form.ComboBox_Presets->count(), 0);
}

TEST_F(FilterFormats, FullPresetSetSaysSoAndStoresNothing)
{
    // Works on the same hive as the window's own presets, so what is created here fills the set
    // for the window too.
    TCV_RegPresets_Filters presets;
    for (int i = 0; i < presets.MaxCount; ++i) {
        QString key;
        // Creating a preset can fail, which is why the result is asserted for each name; the key
        // itself is not needed.
        ASSERT_TRUE(presets.NewPresetAcquireKey(key, QString("P%1").arg(i)));
    }
    TForm_CustomFilter form(observer);
    form.show();
    // The name is asked first, and the message about the full set follows once it is given.
    script.AnswerText("One Too Many").AnswerButton(PromptButton::Ok);
    form.TBItem_AddPresetClick();
    EXPECT_EQ(Messages(script), QStringList({ CV_TooManyPresetsText }));
    EXPECT_FALSE(presets.PresetExists("One Too Many"));
    // Written as a number and not as MaxCount, so a change of the limit is noticed here.
    EXPECT_EQ(presets.PresetsCount(), 30);
}

TEST_F(FilterFormats, PresetFilesUseOneExtensionAndRefuseWhatIsNone)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("filters.cvi");
    TForm_CustomFilter form(observer);
    form.show();
    form.CheckBox_EnableDates->setChecked(true);

    // Export with no preset chosen: saved first, then written.
    script.AnswerButton(PromptButton::Yes).AnswerText("Dates").AnswerPath(file);
    form.TBItem_SavePresetClick();
    // Stops here when a prompt was left over or unexpected, because the next line takes the last
    // prompt for the save dialog.
    ASSERT_TRUE(script.Clean()) << script.Errors().join("; ").toStdString();
    const Platform::PromptRecord save = script.Asked().back();
    EXPECT_EQ(save.kind, PromptKind::SaveFile);
    EXPECT_EQ(save.filter, "Corvella Ini Settings|*.cvi");
    EXPECT_EQ(save.defaultExtension, "cvi");
    EXPECT_TRUE(save.confirmOverwrite);
    ASSERT_TRUE(QFileInfo::exists(file));

    // Deleted so that the preset can come back through the file alone.
    form.FilterPresets().DeletePreset("Dates");
    script.Clear();
    // The path of the file, the consent to the import, and the Ok of the message that gives the
    // number of presets.
    script.AnswerPath(file).AnswerButton(PromptButton::Yes).AnswerButton(PromptButton::Ok);
    form.TBItem_LoadPresetClick();
    EXPECT_EQ(script.Asked()[0].filter, "Corvella Ini Settings|*.cvi");
    EXPECT_EQ(script.Asked()[0].defaultExtension, "cvi");
    EXPECT_EQ(Messages(script), QStringList({ "1 presets were imported" }));
    EXPECT_TRUE(form.FilterPresets().PresetExists("Dates"));
    EXPECT_EQ(form.ComboBox_Presets->count(), 1);

    // Garbage text and a binary file: refused, no preset made.
    const QString garbage = dir.filePath("garbage.cvi");
    const QString binary = dir.filePath("binary.cvi");
    // Proper ini text, so it is the section names that give it away: neither is a "CV FILTER
    // PRESETS" section.
    ASSERT_TRUE(
        TestSupport::WriteFile(garbage, "[Hello]\nworld=1\n[CV ENGINE PRESETS -> x]\na=1\n"));
    // A fixed pattern of bytes, the same on each run. 7919 is odd, so the low byte takes all 256
    // values before it repeats (0, 239, 222, ...), zero bytes included.
    QByteArray bytes;
    for (int i = 0; i < 4096; ++i)
        bytes.append(char((i * 7919) & 0xff));
    ASSERT_TRUE(TestSupport::WriteFile(binary, bytes));
    for (const QString& path : { garbage, binary }) {
        script.Clear();
        script.AnswerPath(path).AnswerButton(PromptButton::Yes).AnswerButton(PromptButton::Ok);
        form.TBItem_LoadPresetClick();
        EXPECT_EQ(Messages(script), QStringList({ CV_NotAFilterPresetFileText }));
        // The one preset is "Dates" from the import before; a refused file neither adds to it nor
        // removes it.
        EXPECT_EQ(form.FilterPresets().PresetsCount(), 1);
    }
}

// ---- The custom formats window ------------------------------------------------------------------

TEST_F(FilterFormats, FormatsWindowAddRemoveAndApplyChanges)
{
    ASSERT_TRUE(observer.CustomFormats().Add(".abc", "ABC", true));
    // The list is filled on construction, so the window need not be shown for this test.
    TForm_AddCustomFormats form(observer);
    EXPECT_EQ(ItemTexts(form.ListBox1), QStringList({ "ABC | .abc" }));
    EXPECT_FALSE(form.Button_Add->isEnabled());
    EXPECT_FALSE(form.Button_Modify->isEnabled());

    form.Edit1->setText("PDF");
    form.Edit2->setText("pdf");
    EXPECT_TRUE(form.Button_Add->isEnabled());
    // The new entry appears as name, bar, extension, with the dot added to what was typed.
    form.Button_Add->click();
    EXPECT_EQ(ItemTexts(form.ListBox1), QStringList({ "ABC | .abc", "PDF | .pdf" }));
    form.Edit2->setText(".jpg");
    // Queued before the click, since the message box is answered while the click is still being
    // handled.
    script.AnswerButton(PromptButton::Ok);
    form.Button_Add->click();
    EXPECT_EQ(Messages(script),
              QStringList({ "File Format already is included in the normal list of formats" }));

    // Apply Changes passes the checks of Add.
    form.ListBox1->setCurrentRow(1);
    EXPECT_EQ(form.Edit1->text(), "PDF");
    EXPECT_EQ(form.Edit2->text(), ".pdf");
    EXPECT_TRUE(form.Button_Modify->isEnabled());
    // A null message means that the text is left open, but one message must still appear.
    const struct
    {
        const char* ext;
        const char* message;
    } refused[] = {
        { ".jpg", "File Format already is included in the normal list of formats" },
        { "ABC", "File Format already exists!" },
        { "tar.gz", nullptr },
        { "", nullptr },
    };
    for (const auto& c : refused) {
        script.Clear();
        script.AnswerButton(PromptButton::Ok);
        form.Edit2->setText(c.ext);
        // "ABC" without a dot clashes with the first entry ".abc", so the check normalises here
        // just as it does for Add.
        form.Button_Modify->click();
        ASSERT_EQ(Messages(script).size(), 1) << c.ext;
        if (c.message) {
            EXPECT_EQ(Messages(script)[0], c.message);
        }
        // A refused change leaves the entry as it was, so the next round starts from ".pdf" again.
        EXPECT_EQ(form.TempFormats().GetFormat(1)->Extension, ".pdf") << c.ext;
    }
    form.Edit1->setText("Document");
    form.Edit2->setText("PDFX"); // the format itself is no duplicate
    form.Button_Modify->click();
    EXPECT_EQ(ItemTexts(form.ListBox1), QStringList({ "ABC | .abc", "Document | .PDFX" }));
    // After a successful change no format is current, so what is typed next belongs to no entry.
    EXPECT_EQ(form.CurrentFormatIndex(), -1);

    // Remove by the extension; a missing one is said.
    form.Edit1->setText("ABC");
    form.Edit2->setText(".abc");
    EXPECT_TRUE(form.Button_DeleteFormat->isEnabled());
    form.Button_DeleteFormat->click();
    EXPECT_EQ(ItemTexts(form.ListBox1), QStringList({ "Document | .PDFX" }));
    script.Clear();
    script.AnswerButton(PromptButton::Ok);
    // Called directly and not through a click, because a click on a disabled button does nothing.
    form.Button_DeleteFormatClick();
    EXPECT_EQ(Messages(script), QStringList({ "File Format does not exist!" }));

    // Ticking an item; nothing reaches the settings before saving.
    form.ListBox1->item(0)->setCheckState(Qt::Unchecked);
    // The tick goes straight to the window's working copy of the list.
    EXPECT_FALSE(form.TempFormats().GetFormat(0)->Selected);
    // The observer still holds the one format from the start, ".abc", although the window has
    // removed it.
    EXPECT_EQ(observer.CustomFormats().Count(), 1);
    form.Button_Ok->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // The count is the same as before saving, so the extension on the next line shows that the
    // list was replaced and not added to.
    ASSERT_EQ(observer.CustomFormats().Count(), 1);
    EXPECT_EQ(observer.CustomFormats().GetFormat(0)->Extension, ".PDFX");
    TCV_FileFormats stored;
    stored.Reg_Read("TCV_Observer\\Custom File Formats", false);
    ASSERT_EQ(stored.Count(), 1);
    EXPECT_EQ(stored.GetFormat(0)->Name, "Document");
    // The removed tick is stored along with the name.
    EXPECT_FALSE(stored.GetFormat(0)->Selected);
}

TEST_F(FilterFormats, DroppedFilesAddTheirFormats)
{
    QTemporaryDir dir;
    // Makes a real file of that name and returns its full path. The lambda returns a value, so it
    // has to use EXPECT_TRUE: ASSERT_TRUE needs a void function.
    auto file = [&](const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(TestSupport::WriteFile(path, "x"));
        return path;
    };
    TForm_AddCustomFormats form(observer);
    script.AnswerButton(PromptButton::Ok);
    // Three ordinary pictures lead to a single message. The file without an extension and the
    // folder are passed over silently, and ".qqzzx" and ".QQZZX" make one format.
    form.DropFileTarget1Drop({ file("a.jpg"), file("b.JPG"), file("c.png"), file("README"),
                               file("doc.qqzzx"), file("again.QQZZX"), dir.path() });
    EXPECT_EQ(Messages(script),
              QStringList({ "Some Formats could not be added, because already included in the "
                            "list of ordinary file types" }));
    EXPECT_EQ(ItemTexts(form.ListBox1), QStringList({ "QQZZX | .qqzzx" }));

    script.Clear();
    script.AnswerButton(PromptButton::Ok);
    // With a single file refused the message is worded in the singular.
    form.DropFileTarget1Drop({ file("one.tif") });
    EXPECT_EQ(Messages(script),
              QStringList({ "The Format could not be added, because already included in the "
                            "list of ordinary file types" }));
}

TEST_F(FilterFormats, FormatsWindowAsksOnEveryOtherClose)
{
    // Sends the key press straight to the window, so the window needs no focus, and it is handled
    // before the call returns.
    auto escape = [](QWidget& w) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&w, &press);
    };
    {
        // Unchanged: closes without asking.
        TForm_AddCustomFormats form(observer);
        form.show();
        escape(form);
        EXPECT_TRUE(script.Asked().empty());
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
    {
        // Each block has a window of its own, which is destroyed at the end of the block, so no
        // edits carry over to the next case.
        TForm_AddCustomFormats form(observer);
        form.show();
        // Makes the unsaved change that the question is about.
        form.TryAddFormat("qqzzx", "Q");
        script.AnswerButton(PromptButton::No);
        escape(form);
        ASSERT_EQ(script.Asked().size(), 1u);
        EXPECT_EQ(script.Asked()[0].text, "Save the Changes?");
        EXPECT_EQ(form.result(), QDialog::Rejected);
        // With No the window closes and the new format is dropped.
        EXPECT_EQ(observer.CustomFormats().Count(), 0);
        EXPECT_FALSE(form.isVisible());
    }
    {
        TForm_AddCustomFormats form(observer);
        form.show();
        form.TryAddFormat("qqzzx", "Q");
        // Removes the question of the block before, so that the size below counts this window's
        // prompts alone.
        script.Clear();
        script.AnswerButton(PromptButton::Yes);
        // Closes the window another way than Escape, and the same question must come.
        form.close();
        // Asked once: accepting the dialog while it closes must not bring up the question a second
        // time.
        EXPECT_EQ(script.Asked().size(), 1u);
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(observer.CustomFormats().Count(), 1);
        TCV_FileFormats stored;
        stored.Reg_Read("TCV_Observer\\Custom File Formats", false);
        EXPECT_EQ(stored.Count(), 1);
    }
}

// ---- The main window's commands -----------------------------------------------------------------

namespace {

// Fixture for tests with the main window, which works on the program's global objects and not on
// an engine and observer of the fixture's own.
class FilterFormatsMain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hive is emptied first, so that the globals start without stored settings. Variables
        // are set up before objects and taken down after them.
        ClearHive();
        CV_GlobalVars_Initialization();
        CV_GlobalObjects_Initialization();
    }
    void TearDown() override
    {
        CV_GlobalObjects_Finalization();
        CV_GlobalVars_Finalization();
    }
    // Declared before the scope that refers to it, and so destroyed after it.
    ScriptedPrompts script;
    Platform::ScopedPrompts scope { script };
};

} // namespace

TEST_F(FilterFormatsMain, FilterChoiceAndToolsMenuOpenTheWindows)
{
    TCV_MainForm form;
    form.show();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return form.IsActive(); }));
    ASSERT_EQ(form.ComboBox_Filter->count(), 7);
    EXPECT_EQ(form.ComboBox_Filter->itemText(6), "Advanced Filter..");

    QString opened;
    // Replaces the way the main window runs a dialog, which would otherwise wait for a user. The
    // function gets the dialog, presses a button in it and returns its result, as a modal run
    // would.
    TCV_MainFormTestSeams::ExecModal(form) = [&](QDialog& dialog) {
        opened = dialog.windowTitle();
        if (auto* filter = qobject_cast<TForm_CustomFilter*>(&dialog)) {
            filter->show();
            filter->Button_Cancel->click();
        }
        return dialog.result();
    };
    // Entry 3 is an ordinary filter: it is applied at once and no window opens.
    form.ComboBox_FilterClick(3);
    EXPECT_EQ(gObserver->SearchCompareFilter().FilterType, scFilter_Raw);
    EXPECT_TRUE(opened.isEmpty());
    // Cancelling the window falls back to no filter and entry 0, and not to the raw filter chosen
    // just before.
    form.ComboBox_FilterClick(6);
    EXPECT_EQ(opened, "Set Custom Filter");
    EXPECT_EQ(gObserver->SearchCompareFilter().FilterType, scFilter_None);
    EXPECT_EQ(form.ComboBox_Filter->currentIndex(), 0);

    // From here on the window is answered with OK in place of Cancel.
    TCV_MainFormTestSeams::ExecModal(form) = [&](QDialog& dialog) {
        auto* filter = qobject_cast<TForm_CustomFilter*>(&dialog);
        // A plain check followed by an if, since ASSERT_NE cannot be used in a function that
        // returns a value.
        EXPECT_NE(filter, nullptr);
        if (filter) {
            filter->show();
            filter->Button_OK->click();
        }
        return dialog.result();
    };
    form.ComboBox_FilterClick(6);
    // After OK the choice stays on entry 6.
    EXPECT_EQ(gObserver->SearchCompareFilter().FilterType, sc_FilterCustom);
    EXPECT_EQ(form.ComboBox_Filter->currentIndex(), 6);

    // Tools > "Custom Formats..": saved formats reach the browser.
    QAction* item = nullptr;
    // Looks for the command by its visible texts, so renaming the menu or the item makes the
    // assertion below fail.
    for (QAction* menu : form.menuBar()->actions()) {
        if (menu->text() == "Tools" && menu->menu()) {
            for (QAction* a : menu->menu()->actions()) {
                if (a->text() == "Custom Formats..")
                    item = a;
            }
        }
    }
    ASSERT_NE(item, nullptr);
    TCV_MainFormTestSeams::ExecModal(form) = [&](QDialog& dialog) {
        auto* formats = qobject_cast<TForm_AddCustomFormats*>(&dialog);
        EXPECT_NE(formats, nullptr);
        if (formats) {
            formats->TryAddFormat("qqzzx", "Q");
            formats->Button_Ok->click();
        }
        return dialog.result();
    };
    // A triggered action runs its directly connected handler before it returns, so the results can
    // be checked on the next line.
    item->trigger();
    ASSERT_EQ(gObserver->CustomFormats().Count(), 1);
    // Checks the browser itself: it has to learn of the new format as well as the observer.
    EXPECT_TRUE(form.ThumbsBrowser1->IsUserFormat(".qqzzx"));
}

// ---- Preset files of many entries ---------------------------------------------------------------

TEST_F(FilterFormats, PresetOfManyEntriesImportsInOnePass)
{
    // Lookups by name through the whole section or key for every entry would take hours here.
    constexpr int kEntries = 60000;
    // The second section is named after the first with one more level, which makes it a part of
    // the preset "Huge".
    QByteArray text = "[CV FILTER PRESETS -> Huge]\r\nSearchCompareFilter_Type=6\r\n"
                      "[CV FILTER PRESETS -> Huge -> Filter File Formats]\r\n";
    for (int i = 0; i < kEntries; ++i)
        text += "F" + QByteArray::number(i) + "=.x" + QByteArray::number(i) + "\r\n";
    text += "F7=.again\r\n"; // a repeated entry: the last one counts
    Platform::IniFile file;
    file.Parse(text);
    // 60001 lines give 60000 values, because the second F7 replaces the first.
    ASSERT_EQ(file.KeyValues("CV FILTER PRESETS -> Huge -> Filter File Formats").size(),
              size_t(kEntries));
    TCV_RegPresets_Filters presets;
    // One preset and not two: the section of the formats counts as part of "Huge".
    ASSERT_EQ(presets.ImportPresetsFromIni(file), 1);
    // The added level of the section name becomes a subkey of the preset's key.
    const QString key = presets.PresetGetKey("Huge") + "\\Filter File Formats";
    QStringList names;
    Reg_GetValueNames(key, names);
    EXPECT_EQ(names.size(), kEntries);
    // Asked for in lower case, so this also checks that value names are found without regard to
    // case.
    EXPECT_EQ(Reg_ReadString(key, "f7", ""), ".again");
    EXPECT_EQ(Reg_ReadString(key, "F59999", ""), ".x59999");

    // Choosing the preset reads it, applying it writes it back: in one pass too.
    TCV_SearchCompareFilter filter;
    filter.Reg_Read(presets.PresetGetKey("Huge"));
    ASSERT_EQ(filter.FileFormats.Count(), kEntries);
    // The entries keep their order, and the repeated one stands in its first place, 7, with the
    // later value in place of ".x7".
    EXPECT_EQ(filter.FileFormats.GetFormat(7)->Extension, ".again");
    // One entry less, so the list written next differs from the preset's: 59999 formats must come
    // back from the other key.
    filter.FileFormats.Delete(0);
    filter.Reg_Write("TCV_Observer");
    TCV_SearchCompareFilter applied;
    applied.Reg_Read("TCV_Observer");
    EXPECT_EQ(applied.FileFormats.Count(), kEntries - 1);
}
