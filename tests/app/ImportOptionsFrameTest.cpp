// The import settings frame: its tables, its copies to and from the settings model, typed edits
// and their tick, the reset, the presets and their files, and the main window's panel and window
// that hold it; a separator typed here imported end to end.

#include "CV_ConfirmDLG.h"
#include "CV_GlobalObjects.h"
#include "CV_GlobalVars.h"
#include "CV_ImportOptionsFrame.h"
#include "CV_OptionsDLG.h"
#include "CV_UReg.h"
#include "KVRComps_ThumbsBrowser.h"
#include "Main.h"

#include "IniFile.h"
#include "MainFormTestSeams.h"
#include "Prompts.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using Platform::PromptButton;

namespace {

// Types a text into an edit key by key, as the keyboard does.
void Type(QLineEdit* edit, const QString& text)
{
    // Each key goes out with code 0 and the character as its text, so the edit inserts it at the
    // cursor. Keys raise textEdited as well as textChanged, while setText raises only the latter.
    // sendEvent delivers directly, so the edit has handled every key when this returns. Existing
    // text stays; callers clear the edit first when the typed text must stand alone.
    edit->setFocus();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &release);
    }
}

// Runs `fill` with the settings model's events off, so the frame's handlers do nothing.
template<class F> void Quietly(F&& fill)
{
    // Calls must not be nested: the inner one would switch events back on for the rest of the
    // outer fill. What is filled here reaches the model only through a later full copy, or, for
    // direct model changes, is stored without an event.
    gObserver->SetEnabled(false);
    fill();
    gObserver->SetEnabled(true);
}

// The process-wide objects, with the frame opened in a plain panel and the settings model
// counting its main changes.
class SettingsFrame : public ::testing::Test
{
protected:
    // The variables come before the objects, and TearDown undoes them in reverse. The counter is
    // zeroed last, so changes raised while the frame opens do not count towards a test.
    void SetUp() override
    {
        CV_GlobalVars_Initialization();
        CV_GlobalObjects_Initialization();
        gObserver->Init_Browser(nullptr, nullptr);
        gObserver->OnMainChangeEvent = [this](TCV_Observer*, bool) { ++mainChanges; };
        panel = std::make_unique<QWidget>();
        // The layout installs itself on the panel given as its parent and is deleted with it.
        new QVBoxLayout(panel.get());
        // Borrowed from the global objects; the fixture never deletes it.
        frame = gImportOptionsFrame.data();
        frame->OpenFrame(panel.get());
        gObserver->SetEnabled(true);
        mainChanges = 0;
    }
    void TearDown() override
    {
        // The handler captures this fixture, so it has to go before finalization can raise a
        // change on a test object about to be destroyed.
        gObserver->OnMainChangeEvent = nullptr;
        // A Qt parent deletes its children. The frame belongs to the global objects, so it must
        // leave the panel before the panel is destroyed.
        frame->ReleaseFromParent();
        panel.reset();
        CV_GlobalObjects_Finalization();
        CV_GlobalVars_Finalization();
    }

    std::unique_ptr<QWidget> panel;
    TCv_ImportOptionsFrame* frame = nullptr;
    int mainChanges = 0;
};

} // namespace

// Looking up each row by its own pattern also catches duplicates: two equal rows would share one
// result, and one of them would fail its index check.
TEST(ImportOptionsRules, StoredPatternsFindTheirRowOnlyWhenTheyMatchExactly)
{
    // Every row finds itself (no two rows alike, no typo between a text and its pattern).
    for (int i = 0; i < CvFolderDateStyleCount; ++i)
        EXPECT_EQ(CvFolderDateStyleIndexOf(QLatin1String(CvFolderDateStyles[i].pattern)), i);
    for (int i = 0; i < CvFileTimeStampCount; ++i)
        EXPECT_EQ(CvFileTimeStampIndexOf(QLatin1String(CvFileTimeStamps[i].datePattern),
                                         QLatin1String(CvFileTimeStamps[i].timePattern)),
                  i);
    struct FolderCase
    {
        const char* pattern;
        int index;
    };
    // The lookup compares letter case and the "?" placeholder literally: "yyyy?mm" and "YYYY-MM"
    // both give -1 although "YYYY?MM" is row 1. An empty pattern matches no folder row.
    for (const FolderCase& c :
         { FolderCase { "YYYY?MM", 1 }, FolderCase { "YY?MMMM?DD", 13 },
           FolderCase { "yyyy?mm", -1 }, FolderCase { "YYYY-MM", -1 }, FolderCase { "", -1 } })
        EXPECT_EQ(CvFolderDateStyleIndexOf(QLatin1String(c.pattern)), c.index) << c.pattern;
    struct FileCase
    {
        const char* date;
        const char* time;
        int index;
    };
    // Both halves must match the same row. An empty date is valid with "HH?NN", which is the
    // time-only row 8, but a date with an empty time has no row. "HH?NN?SS?ZZ" is one Z short of a
    // pattern and gives -1.
    for (const FileCase& c :
         { FileCase { "YY?MM?DD", "HH?NN?SS", 4 }, FileCase { "", "HH?NN", 8 },
           FileCase { "YYYY?MM?DD", "HH?NN?SS?ZZZ", 0 }, FileCase { "YY?MM?DD", "HH?NN?SS?ZZ", -1 },
           FileCase { "YYYY?MM?DD", "hh?nn", -1 }, FileCase { "YYYY?MM?DD", "", -1 } })
        EXPECT_EQ(CvFileTimeStampIndexOf(QLatin1String(c.date), QLatin1String(c.time)), c.index)
            << c.date << " " << c.time;
    // The trailing space is part of the expected text.
    EXPECT_EQ(QLatin1String(CvFileTimeStamps[0].text), "yyyy | mm | dd | hh | mn | ss | ms ");
}

// Runs the layout rules over every pairing of 3 folder namings, 4 file namings and both indent
// states, 24 in all, without creating a frame.
TEST(ImportOptionsRules, RowsFollowTheFolderAndFileNamings)
{
    struct FolderRule
    {
        TTB_Shell_FolderRenameOptions naming;
        bool dateRows;
        bool dateFirst;
        const char* hint;
    };
    // The subject-only naming has no date rows, yet its hint still reads in the date-first order
    // although dateFirst is false. Only rfd_Subject_Date turns the wording round.
    const FolderRule folders[] = {
        { rfd_Date_Subject, true, true, "Separator between the Date and the Subject" },
        { rfd_Subject_Date, true, false, "Separator between the Subject and the Date" },
        { rfd_Subject, false, false, "Separator between the Date and the Subject" },
    };
    struct FileRule
    {
        TTB_Shell_FileRenameOptions naming;
        bool description, separator, timeStamp, timeStampFirst, serial;
    };
    const FileRule files[] = {
        { rf_Date_Subject, true, true, true, true, false },
        { rf_Subject_Date, true, true, true, false, false },
        { rf_usenumeration, true, true, false, false, true },
        { rf_donotrename, false, false, false, false, false },
    };
    for (int f = 0; f < 3; ++f) {
        // The maps between the combos' items and the rules agree both ways.
        EXPECT_EQ(CvFolderNamingOption(CvFolderNamingIndexOf(folders[f].naming)),
                  folders[f].naming);
        for (int g = 0; g < 4; ++g) {
            EXPECT_EQ(CvFileNamingOption(CvFileNamingIndexOf(files[g].naming)), files[g].naming);
            for (const bool indent : { false, true }) {
                // The last argument is the file type folder switch. It is on for one file naming
                // only, which shows that the capitalization option follows that switch and not the
                // folder naming.
                const TCv_ImportOptionsLayout l
                    = CvImportOptionsLayoutFor(folders[f].naming, files[g].naming, indent, g == 0);
                // Names the row pair in a failure message; the indent state is not part of it.
                SCOPED_TRACE(testing::Message() << "folder " << f << " file " << g);
                EXPECT_EQ(l.folderDateRows, folders[f].dateRows);
                EXPECT_EQ(l.folderDateFirst, folders[f].dateFirst);
                EXPECT_EQ(l.folderSeparatorHint, QLatin1String(folders[f].hint));
                // Indenting needs both the option and date rows: for the subject-only naming the
                // result stays false even with indent on.
                EXPECT_EQ(l.maxIndent, folders[f].dateRows && indent);
                EXPECT_EQ(l.fileDescription, files[g].description);
                EXPECT_EQ(l.fileSeparator, files[g].separator);
                EXPECT_EQ(l.fileTimeStamp, files[g].timeStamp);
                EXPECT_EQ(l.fileTimeStampFirst, files[g].timeStampFirst);
                EXPECT_EQ(l.serialLabel, files[g].serial);
                EXPECT_EQ(l.typeFolderCapitalizedEnabled, g == 0);
            }
        }
    }
    // Rules the combos do not offer have no item: reading them back leaves the choice.
    EXPECT_EQ(CvFolderNamingIndexOf(rfd_Custom), -1);
    EXPECT_EQ(CvFileNamingIndexOf(rf_Custom), -1);
}

// Fills the controls with events off, copies them in one call and checks the stored formats and
// the visible rows. Later steps change single controls with events on, each of which must add
// exactly one main change.
TEST_F(SettingsFrame, OneFullCopyStoresEveryControlAndRaisesOneMainChange)
{
    // A subject separator set elsewhere goes: the frame keeps those empty.
    TTB_Shell_FolderRenameFormat before = gObserver->Params_Folder_RenameFormat();
    // A non-empty value is planted so that the empty one checked after the copy proves the frame
    // cleared it, not that it was empty from the start.
    before.Sep_Subject = "#";
    Quietly([&] { gObserver->SetParams_Folder_RenameFormat(before); });
    Quietly([&] {
        frame->ComboBox_Folders_RenameFormat->setCurrentIndex(1); // Subject | Date
        frame->ComboBox_Folders_DateStyle->setCurrentIndex(1); // yyyy | mm
        frame->CheckBox_UseExif->setChecked(true);
        frame->Edit_SepMain_Folders->setText("_");
        frame->Edit_SepDate->setText(".");
        frame->Edit_FolderSubject->setText("Alps");
        frame->ComboBox_Files_Renaming->setCurrentIndex(2); // Description | Serial Nr
        frame->ComboBox_Files_DateTime_Style->setCurrentIndex(4);
        frame->ComboBox_Capitalization->setCurrentIndex(int(fc_UncapitalizeExtension));
        frame->Edit_minorSubject->setText("Hike");
        frame->Edit_SepAuthor->setText("+");
        frame->Edit_Author->setText("Ann");
        frame->CheckBox_FileTypeFolder->setChecked(true);
    });
    // Stops here if a control's handler raised a change during the fill, since the count of one
    // below would then prove nothing.
    ASSERT_EQ(mainChanges, 0);
    // With a null sender the whole set of controls is copied, and the many changed fields are
    // reported as a single event.
    frame->ENV_TO_Observer(nullptr);
    EXPECT_EQ(mainChanges, 1);

    const TTB_Shell_FolderRenameFormat folders = gObserver->Params_Folder_RenameFormat();
    EXPECT_EQ(folders.RenameOptions, rfd_Subject_Date);
    EXPECT_EQ(folders.DateFormat, "YYYY?MM");
    EXPECT_EQ(folders.Sep_Main, "_");
    EXPECT_EQ(folders.Sep_Date, ".");
    EXPECT_EQ(folders.Sep_Subject, "");
    EXPECT_TRUE(folders.AddFileTypeFolder);
    // The grouping mode is derived, not chosen: a "yyyy | mm" folder style with EXIF dates gives
    // grouping by EXIF year and month. Unchecking EXIF below switches it to the plain year and
    // month mode.
    EXPECT_EQ(gObserver->Params_Files_PickMode(), omPickSameExifYearMonth);
    const TTB_Shell_FileRenameFormat files = gObserver->Params_Files_RenameFormat();
    EXPECT_EQ(files.RenameOptions, rf_usenumeration);
    // Row 4 of the time stamp table is stored as its two patterns, even though serial naming hides
    // that row.
    EXPECT_EQ(files.DateFormat, "YY?MM?DD");
    EXPECT_EQ(files.TimeFormat, "HH?NN?SS");
    EXPECT_EQ(files.CapitalizeOptions, fc_UncapitalizeExtension);
    // One date separator edit serves both formats; the folder format was checked for the same "."
    // above.
    EXPECT_EQ(files.Sep_Date, ".");
    // The fixed part joins the minor subject, the author separator and the author: "Hike", "+" and
    // "Ann" give "Hike+Ann".
    EXPECT_EQ(files.FixedStr, "Hike+Ann");
    EXPECT_TRUE(files.UseExifDate);
    // The rows follow: serial numbers have no time stamp; the folder separator says its order.
    EXPECT_FALSE(frame->Row_FileTimeStamp->isVisibleTo(frame));
    // isVisibleTo asks whether the widget would show once the frame does. SetUp never shows the
    // panel, so a plain isVisible could not tell the rows apart.
    EXPECT_TRUE(frame->Label_Serial->isVisibleTo(frame));
    EXPECT_EQ(frame->Edit_SepMain_Folders->toolTip(), "Separator between the Subject and the Date");
    EXPECT_TRUE(frame->CheckBox_TypeFolder_Capitalized->isEnabled());

    // A click on a check box is one full copy too; without EXIF dates the grouping is by file.
    frame->CheckBox_UseExif->setChecked(false);
    EXPECT_EQ(mainChanges, 2);
    EXPECT_EQ(gObserver->Params_Files_PickMode(), omPicksameYearMonth);
    // Folders named by the subject alone hide the date, the separator and "Cascade".
    frame->ComboBox_Folders_RenameFormat->setCurrentIndex(2);
    EXPECT_EQ(mainChanges, 3);
    EXPECT_EQ(gObserver->Params_Folder_RenameFormat().RenameOptions, rfd_Subject);
    EXPECT_FALSE(frame->Row_FolderDate->isVisibleTo(frame));
    EXPECT_FALSE(frame->Row_FolderSeparator->isVisibleTo(frame));
    EXPECT_FALSE(frame->CheckBox_FoldersTree->isVisibleTo(frame));
    EXPECT_TRUE(frame->Row_FolderSubject->isVisibleTo(frame));

    // Nothing is copied while the model is off (a handler filling the controls).
    Quietly([&] { frame->ENV_TO_Observer(frame->CheckBox_UseExif); });
    // Still 3: even an explicit call with a sender is ignored while the model's events are off.
    EXPECT_EQ(mainChanges, 3);
}

// A stored value without a matching row must not move a combo to some default. The combos are put
// on known rows first, then the model gets values that no row has.
TEST_F(SettingsFrame, ReadingBackLeavesACombosChoiceWhenNoRowMatchesAndRaisesNothing)
{
    // These rows stay in the controls only. The model is not told, so the read below starts from
    // combos and model that differ.
    Quietly([&] {
        frame->ComboBox_Files_DateTime_Style->setCurrentIndex(3);
        frame->ComboBox_Folders_DateStyle->setCurrentIndex(5);
        frame->ComboBox_Folders_RenameFormat->setCurrentIndex(1);
    });
    TTB_Shell_FileRenameFormat files = gObserver->Params_Files_RenameFormat();
    TTB_Shell_FolderRenameFormat folders = gObserver->Params_Folder_RenameFormat();
    files.DateFormat = "YY?MM?DD";
    files.TimeFormat = "HH?NN?SS?ZZ"; // in no row
    folders.DateFormat = "yyyy?mm"; // the case differs from every row
    folders.RenameOptions = rfd_Custom; // no item
    Quietly([&] {
        gObserver->SetParams_Files_RenameFormat(files);
        gObserver->SetParams_Folder_RenameFormat(folders);
    });
    // Nothing matches here, so each of the three combos must keep the row it was given above.
    frame->Observer_TO_ENV();
    EXPECT_EQ(frame->ComboBox_Files_DateTime_Style->currentIndex(), 3);
    EXPECT_EQ(frame->ComboBox_Folders_DateStyle->currentIndex(), 5);
    EXPECT_EQ(frame->ComboBox_Folders_RenameFormat->currentIndex(), 1);
    EXPECT_EQ(mainChanges, 0);
    // Filling controls from the model must not look like an edit either, so no delayed event may
    // be pending.
    EXPECT_FALSE(gObserverScheduler->CanFire());

    // The counter-check: with the last "?ZZ" gone the patterns are row 4, and the same read moves
    // the combo from 3 to 4.
    files.TimeFormat = "HH?NN?SS";
    Quietly([&] { gObserver->SetParams_Files_RenameFormat(files); });
    frame->Observer_TO_ENV();
    EXPECT_EQ(frame->ComboBox_Files_DateTime_Style->currentIndex(), 4);
    EXPECT_EQ(mainChanges, 0);
}

// Every option and separator gets a value to recognise, then the reset button is pressed twice,
// first cancelled and then confirmed.
TEST_F(SettingsFrame, ResetKeepsTheOptionsAndRestoresOnlyTheSeparators)
{
    Quietly([&] {
        frame->ComboBox_Folders_RenameFormat->setCurrentIndex(1);
        frame->ComboBox_Folders_DateStyle->setCurrentIndex(7);
        frame->ComboBox_Files_Renaming->setCurrentIndex(0);
        frame->ComboBox_Files_DateTime_Style->setCurrentIndex(8);
        frame->Edit_FolderSubject->setText("Alps");
        frame->Edit_Author->setText("Ann");
        frame->Edit_SepMain_Folders->setText("#");
        frame->Edit_SepMain_Files->setText("#");
        frame->Edit_SepDate->setText("#");
        frame->Edit_SepTime->setText("#");
        frame->Edit_SepAuthor->setText("#");
    });
    frame->ENV_TO_Observer(nullptr);
    // Snapshots taken after the full copy; both the cancelled and the confirmed reset are compared
    // with them.
    const TTB_Shell_FolderRenameFormat folders = gObserver->Params_Folder_RenameFormat();
    const TTB_Shell_FileRenameFormat files = gObserver->Params_Files_RenameFormat();

    Platform::ScriptedPrompts prompts;
    // Declared after the script it refers to, so it is destroyed first and never outlives it.
    Platform::ScopedPrompts scoped(prompts);
    // Answers are used in order: Cancel goes to the first click, Ok to the second.
    prompts.AnswerButton(PromptButton::Cancel).AnswerButton(PromptButton::Ok);
    frame->Button_Separators_SetDefault->click(); // cancelled: nothing changes
    EXPECT_EQ(gObserver->Params_Folder_RenameFormat(), folders);
    // The full copy above was counted too; zeroing leaves just the confirmed reset to be counted.
    mainChanges = 0;
    frame->Button_Separators_SetDefault->click();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    EXPECT_EQ(prompts.Asked().back().text,
              "Are you sure you want to reset the settings to default values?");
    EXPECT_EQ(mainChanges, 1);

    // Takes the stored format and swaps in three default separators. Comparing the whole structure
    // makes a change to any other folder field fail the test.
    TTB_Shell_FolderRenameFormat expectFolders = folders;
    expectFolders.Sep_Main = TB_DefaultFolderRenameFormat().Sep_Main;
    expectFolders.Sep_Date = TB_DefaultFolderRenameFormat().Sep_Date;
    expectFolders.Sep_Time = TB_DefaultFolderRenameFormat().Sep_Time;
    EXPECT_EQ(gObserver->Params_Folder_RenameFormat(), expectFolders);
    // The file format is checked field by field, because its fixed part contains the author
    // separator and can therefore change with the reset.
    const TTB_Shell_FileRenameFormat after = gObserver->Params_Files_RenameFormat();
    EXPECT_EQ(after.Sep_Main, TB_DefaultFileRenameFormat().Sep_Main);
    EXPECT_EQ(after.Sep_Date, TB_DefaultFileRenameFormat().Sep_Date);
    EXPECT_EQ(after.Sep_Time, TB_DefaultFileRenameFormat().Sep_Time);
    EXPECT_EQ(after.Sep_FileAuthor, TB_DefaultFileRenameFormat().Sep_FileAuthor);
    EXPECT_EQ(after.RenameOptions, files.RenameOptions);
    EXPECT_EQ(after.DateFormat, files.DateFormat);
    EXPECT_EQ(after.TimeFormat, files.TimeFormat);
    EXPECT_EQ(gObserver->Params_Files_Author(), "Ann");
    EXPECT_EQ(gObserver->Params_Folder_Subject(), "Alps");
    // The frame must show the restored value too; otherwise its next full copy would write "#"
    // back.
    EXPECT_EQ(frame->Edit_SepMain_Folders->text(), TB_DefaultFolderRenameFormat().Sep_Main);
}

// Typing goes through key events, so both the cleaning of the text and the delayed event are
// exercised.
TEST_F(SettingsFrame, TypedNameTextsAreCleanedLikeTheSubject)
{
    // Emptied first, so that the stored values consist of the typed characters alone.
    for (QLineEdit* edit : { frame->Edit_SepMain_Folders, frame->Edit_SepDate, frame->Edit_Author })
        edit->clear();
    Type(frame->Edit_SepMain_Folders, "/");
    Type(frame->Edit_SepDate, "a/b");
    // The hex escape ends at the slash, which is no hex digit, so this is two dots, one control
    // character and a slash. The dots stay, the control character leaves no trace and the slash
    // becomes "$", giving "..$".
    Type(frame->Edit_Author, "..\x01/");
    EXPECT_EQ(gObserver->Params_Folder_RenameFormat().Sep_Main, "$");
    EXPECT_EQ(gObserver->Params_Folder_RenameFormat().Sep_Date, "a$b");
    // The same edit feeds the file format's date separator, so it must get the cleaned text as
    // well.
    EXPECT_EQ(gObserver->Params_Files_RenameFormat().Sep_Date, "a$b");
    EXPECT_EQ(gObserver->Params_Files_Author(), "..$");
    // Each keystroke stored at once, none raised an event: the tick does that.
    EXPECT_EQ(mainChanges, 0);
    EXPECT_TRUE(gObserverScheduler->CanFire());
    // The pending event carries the frame as its sender.
    EXPECT_EQ(gObserverScheduler->Sender(), frame);
}

// The import mode is changed with events off and has no control here, so it reaches the store only
// if closing writes the whole model and not just edited fields.
TEST_F(SettingsFrame, ClosingWritesEverySettingEvenWhenNothingChanged)
{
    QStringList events;
    frame->OnClose = [&](TCv_ImportOptionsFrame*) { events << "close"; };
    frame->OnDispose = [&](TCv_ImportOptionsFrame*) { events << "dispose"; };
    Quietly([&] { gObserver->SetImportMode(imMOVE); }); // a setting the frame does not show
    EXPECT_TRUE(gObserver->IsObserved(frame->objectName()));
    frame->SpeedButton2->click();
    // Close is reported before dispose, each once. The frame also has to stop observing the model,
    // which is checked by its object name.
    EXPECT_EQ(events, QStringList({ "close", "dispose" }));
    EXPECT_FALSE(frame->Opened());
    EXPECT_FALSE(gObserver->IsObserved(frame->objectName()));
    frame->DisposeFrame(); // once only
    EXPECT_EQ(events.size(), 2);

    // A separate engine and observer read the stored settings, so the value cannot come from the
    // memory of gObserver.
    TCV_Engine engine;
    TCV_Observer stored(&engine);
    stored.ReadReg();
    EXPECT_EQ(stored.ImportMode(), imMOVE);
}

// Takes one preset through add, export, delete, import and selection, then offers two files that
// must add nothing. Each step queues its prompt answers before triggering the action.
TEST_F(SettingsFrame, PresetsGoToAFileAndComeBackAndAFileThatIsNoPresetFileIsRefused)
{
    QTemporaryDir tmp;
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    Quietly([&] { frame->Edit_FolderSubject->setText("Alps"); });
    frame->ENV_TO_Observer(nullptr);

    // Export with no preset chosen: it offers to add one first, named in the text query.
    prompts.AnswerButton(PromptButton::Yes)
        .AnswerText("a -> b") // refused name, asked again
        .AnswerButton(PromptButton::Ok)
        .AnswerText("Alps trip")
        .AnswerPath(tmp.path() + "/presets.cvi");
    // The answers are used in this order: yes to adding a preset, a name that is refused, Ok to
    // the message about it, a second name, and the path of the export file. The refused arrow is
    // also what joins the parts of a preset's section heading in the file.
    frame->TBItem_SavePreset->trigger();
    ASSERT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    EXPECT_EQ(frame->ComboBox_Presets->currentText(), "Alps trip");
    ASSERT_TRUE(QFileInfo::exists(tmp.path() + "/presets.cvi"));
    // The file query comes last, after the naming, so it is the latest record. It is kept for
    // comparison with the import's query.
    const Platform::PromptRecord save = prompts.Asked().back();
    EXPECT_EQ(save.kind, Platform::PromptKind::SaveFile);
    EXPECT_EQ(save.filter, "Corvella Ini Settings|*.cvi");
    EXPECT_EQ(save.defaultExtension, "cvi");

    // Delete it, then import it back.
    prompts.AnswerButton(PromptButton::Yes);
    frame->TBItem_DeletePreset->trigger();
    // Empty before the import, so the one entry found afterwards must come from the file.
    EXPECT_EQ(frame->ComboBox_Presets->count(), 0);
    // The import asks three times: for the file, for a confirmation, and with the closing message
    // that gives the count.
    prompts.AnswerPath(tmp.path() + "/presets.cvi")
        .AnswerButton(PromptButton::Yes)
        .AnswerButton(PromptButton::Ok);
    frame->TBItem_LoadPreset->trigger();
    ASSERT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    EXPECT_EQ(prompts.Asked().back().text, "1 presets were imported");
    // Three prompts were asked by this import, so the file query is third from the end.
    const Platform::PromptRecord open = prompts.Asked()[prompts.Asked().size() - 3];
    EXPECT_EQ(open.kind, Platform::PromptKind::OpenFile);
    EXPECT_EQ(open.filter, save.filter);
    EXPECT_EQ(open.defaultExtension, save.defaultExtension);
    EXPECT_EQ(frame->ComboBox_Presets->count(), 1);

    // Choosing it loads its settings and raises the change.
    Quietly([&] { frame->Edit_FolderSubject->setText("Elsewhere"); });
    // The model now holds "Elsewhere", so "Alps" can return only from the preset.
    frame->ENV_TO_Observer(nullptr);
    mainChanges = 0;
    frame->ComboBox_Presets->setCurrentIndex(0);
    // Setting the index from code does not emit the combo's activated signal, so the click handler
    // is called directly.
    frame->ComboBox_PresetsClick();
    EXPECT_EQ(gObserver->Params_Folder_Subject(), "Alps");
    EXPECT_EQ(frame->Edit_FolderSubject->text(), "Alps");
    EXPECT_EQ(mainChanges, 1);
    EXPECT_EQ(frame->ComboBox_Presets->currentIndex(), 0);

    // Text that is no preset file, and a binary file, make no presets.
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/notes.cvi",
                                       "[Shopping]\nmilk=2\n[Todo]\ncall=Bob\n"));
    // The length is given explicitly: these are the eight bytes of a PNG signature.
    QByteArray binary("\x89PNG\r\n\x1a\n", 8);
    // The tail holds a section with a real settings name between zero and non-text bytes, so
    // ini-like content alone must not make a preset.
    static const char tail[] = "\0\0[Holidays]\nParams_Files_Author=x\n\xff\xfe\0";
    // The array contains zero bytes, where a plain C string would end. The size less one keeps
    // them all and drops just the terminator the compiler adds.
    binary += QByteArray(tail, sizeof(tail) - 1);
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/picture.cvi", binary));
    for (const char* name : { "/notes.cvi", "/picture.cvi" }) {
        // One answer picks the file and the other dismisses the refusal.
        prompts.AnswerPath(tmp.path() + name).AnswerButton(PromptButton::Ok);
        frame->TBItem_LoadPreset->trigger();
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
        EXPECT_TRUE(prompts.Asked().back().text.startsWith("The file holds no settings presets"))
            << prompts.Asked().back().text.toStdString();
        // The preset imported earlier must survive both refusals.
        EXPECT_EQ(frame->ComboBox_Presets->count(), 1) << name;
    }
}

TEST(SettingsPresets, AnImportOfAPresetWithManyEntriesTakesThemAll)
{
    CV_GlobalObjects_Initialization();
    // A failed ASSERT returns from the test at once; the guard still finalizes the objects on that
    // path.
    const auto finish = qScopeGuard([] { CV_GlobalObjects_Finalization(); });
    // Every entry is read and written once: a file this large takes well under a second;
    // a search per entry would take minutes.
    constexpr int kEntries = 60000;
    // The heading carries the preset's name after the arrow, and one known setting precedes the
    // 60000 extra entries.
    QByteArray text = "[CV ENGINE PRESETS -> Big]\r\nParams_Folders_Subject=Big\r\n";
    for (int i = 0; i < kEntries; ++i)
        text += "Extra" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
    Platform::IniFile file;
    file.Parse(text);
    // The extra entries plus the subject give 60001 keys. This confirms the parser kept them all
    // before the import is judged.
    ASSERT_EQ(file.Keys("CV ENGINE PRESETS -> Big").size(), kEntries + 1);
    // The result counts presets, not entries, so one section gives 1.
    EXPECT_EQ(gEngine->RegPresets().ImportPresetsFromIni(file), 1);
    const QString key = gEngine->RegPresets().PresetGetKey("Big");
    ASSERT_FALSE(key.isEmpty());
    QStringList names;
    Reg_GetValueNames(key, names);
    // 60000 extras, the subject and the added "Name" make 60002 values.
    EXPECT_EQ(names.size(), kEntries + 2); // with "Name"
    // Reads the last entry back by value. The default of 0 differs from 59999, so a missing entry
    // would be noticed.
    EXPECT_EQ(Reg_ReadInteger(key, "Extra59999", 0), 59999);
}

namespace {

// A running Corvella (offscreen) with its settings frame.
class MainSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CV_GlobalVars_Initialization();
        CV_GlobalObjects_Initialization();
    }
    void TearDown() override
    {
        // The window works on the global objects, so it is closed and destroyed before they are. A
        // test may have done this already, leaving the pointer null.
        if (form) {
            form->close();
            form.reset();
        }
        CV_GlobalObjects_Finalization();
        CV_GlobalVars_Finalization();
    }
    // Kept apart from SetUp so that a test can prepare files first, pass a command line, or start
    // a second window after a restart. A failed wait returns from this helper only, not from the
    // calling test.
    void Start(const QStringList& commandLine = {})
    {
        form = std::make_unique<TCV_MainForm>();
        form->SetCommandLine(commandLine);
        TCV_MainFormTestSeams::PlainDesktop(*form);
        form->show();
        // show returns before the window has finished starting; tests may use it once it reports
        // itself active.
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return form->IsActive(); }));
    }

    std::unique_ptr<TCV_MainForm> form;
};

} // namespace

// Follows one frame through its two containers, the docked panel and the separate window. After
// each move it checks the container, the visibility, the stored status and the menu marks
// together, as these have to agree.
TEST_F(MainSettings, TheSettingsOpenDockedMoveToTheirWindowAndComeBackAfterARestart)
{
    Start();
    TCv_ImportOptionsFrame* frame = gImportOptionsFrame.data();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->Opened());

    // "Show Settings": docked in the settings panel, its caption row the panel's title.
    form->Button_ImportOptions->click();
    EXPECT_TRUE(frame->Opened());
    EXPECT_EQ(frame->Container(), form->Panel_OptionsFrame);
    EXPECT_TRUE(form->Panel_OptionsFrame->isVisible());
    EXPECT_EQ(form->Panel_OptionsFrame->titleBarWidget(), frame->Panel_Caption);
    EXPECT_TRUE(gObserver->EnvStatus_ShowImportOptions());
    EXPECT_TRUE(form->Button_ImportOptions->isChecked());
    EXPECT_TRUE(form->MenuItem_ShowSettings->isChecked());

    // "Embed Settings" off: the same frame in its own window, the panel hidden.
    form->MenuItem_EmbedSettings->trigger();
    EXPECT_EQ(gObserver->EnvStatus_FrameContainer_Options(), fc_Form);
    ASSERT_NE(CV_Options_DLG_form, nullptr);
    // The frame itself has moved, so the pointer taken at the start is still good.
    EXPECT_EQ(frame->Container(), CV_Options_DLG_form);
    EXPECT_TRUE(CV_Options_DLG_form->isVisible());
    EXPECT_TRUE(CV_Options_DLG_form->isAncestorOf(frame));
    // The window has a title bar of its own, so the frame's caption row is hidden there.
    EXPECT_FALSE(frame->Panel_Caption->isVisibleTo(frame));
    EXPECT_FALSE(form->Panel_OptionsFrame->isVisible());
    EXPECT_TRUE(gObserver->EnvStatus_ShowImportOptions());
    EXPECT_FALSE(form->MenuItem_EmbedSettings->isChecked());

    // Esc closes the window like its close box: the frame goes and says so.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the window, so the result does not depend on which widget has the focus
    // offscreen.
    QApplication::sendEvent(CV_Options_DLG_form, &esc);
    EXPECT_FALSE(CV_Options_DLG_form->isVisible());
    EXPECT_FALSE(frame->Opened());
    EXPECT_FALSE(gObserver->EnvStatus_ShowImportOptions());
    EXPECT_FALSE(form->Button_ImportOptions->isChecked());
    EXPECT_GT(gObserver->OptionsDlgLayout().width, 0); // the window's bounds were kept
    EXPECT_GT(gObserver->OptionsDlgLayout().screen_width, 0);

    // The container setting is still the window, so reopening goes there and not to the panel.
    form->Act_ToggleImportOptions->trigger();
    EXPECT_TRUE(frame->Opened());
    EXPECT_TRUE(CV_Options_DLG_form->isVisible());
    // Closed with the settings still open, because this is the state the next start has to
    // restore.
    form->close();
    form.reset();
    // The frame outlives the main window, so it must have been closed and detached rather than
    // left pointing at a container that is gone.
    EXPECT_FALSE(frame->Opened());
    EXPECT_EQ(frame->Container(), nullptr);

    // A new start opens the settings where they were.
    CV_GlobalObjects_Finalization();
    // New global objects start without the old ones' memory, so the placement found after Start
    // has to come from stored settings.
    CV_GlobalObjects_Initialization();
    Start();
    // Fetched again: the earlier pointer belongs to the previous set of global objects.
    frame = gImportOptionsFrame.data();
    EXPECT_TRUE(frame->Opened());
    ASSERT_NE(CV_Options_DLG_form, nullptr);
    EXPECT_EQ(frame->Container(), CV_Options_DLG_form);
    EXPECT_TRUE(CV_Options_DLG_form->isVisible());

    // Back into the panel.
    form->Act_ToggleEmbed_ImportOptions->trigger();
    // Switching the container while the settings are open moves them at once, without closing
    // them.
    EXPECT_EQ(frame->Container(), form->Panel_OptionsFrame);
    EXPECT_TRUE(frame->Opened());
    EXPECT_FALSE(CV_Options_DLG_form->isVisible());
    EXPECT_TRUE(form->Panel_OptionsFrame->isVisible());
    frame->SpeedButton2->click(); // "Close Settings"
    EXPECT_FALSE(frame->Opened());
    EXPECT_FALSE(form->Panel_OptionsFrame->isVisible());
    EXPECT_FALSE(gObserver->EnvStatus_ShowImportOptions());
}

// Separates the two effects of a keystroke: the model is updated immediately, while the main
// change event waits for the scheduler and covers all three letters at once.
TEST_F(MainSettings, TypingTheAuthorChangesTheFixedPartAtOnceAndTheEventAtTheNextTick)
{
    Start();
    form->Act_OpenImportOptions->trigger();
    TCv_ImportOptionsFrame* frame = gImportOptionsFrame.data();
    ASSERT_TRUE(frame->Opened());
    int mainChanges = 0;
    // The window's own handler is kept and called from the counting one, so the main window still
    // reacts as usual. It is put back at the end, before the counter and this copy go out of
    // scope.
    const TCV_ObserverMainEvent window = gObserver->OnMainChangeEvent;
    gObserver->OnMainChangeEvent = [&](TCV_Observer* s, bool b) {
        ++mainChanges;
        window(s, b);
    };

    Type(frame->Edit_Author, "Ann");
    EXPECT_EQ(gObserver->Params_Files_Author(), "Ann");
    // The fixed part is rebuilt with each keystroke. Only its end is checked, as a subject and
    // separator may come before the author.
    EXPECT_TRUE(gObserver->Params_Files_RenameFormat().FixedStr.endsWith("Ann"));
    EXPECT_EQ(mainChanges, 0);
    ASSERT_TRUE(gObserverScheduler->CanFire());

    // The tick is driven by hand, which makes the test independent of real timer delays.
    gObserverScheduler->DoTiming();
    EXPECT_EQ(mainChanges, 1);
    EXPECT_FALSE(gObserverScheduler->CanFire());
    // Delivering the event must not drop the frame from the model's observers.
    EXPECT_TRUE(gObserver->IsObserved(frame->objectName()));
    gObserverScheduler->DoTiming(); // nothing pending any more
    EXPECT_EQ(mainChanges, 1);

    // A subject set elsewhere (the main window's quick subject) shows in the frame.
    gObserver->SetParams_Folder_Subject("From outside");
    // A change made directly in the model reaches the frame at once, without a tick.
    EXPECT_EQ(frame->Edit_FolderSubject->text(), "From outside");
    gObserver->OnMainChangeEvent = window;
}

// Checks the cleaned separators where they matter, in the paths of a real import: one picture is
// loaded, the naming is set through the frame, and the resulting file tree is inspected.
TEST_F(MainSettings, ASlashTypedAsSeparatorImportsIntoOneFolderLevelInsideTheDestination)
{
    QTemporaryDir tmp;
    const QString picture = tmp.path() + "/Card/DCIM/100CANON/IMG_0001.JPG"; // taken 2008-05-30
    // QFile::copy does not create folders, so the card's folder tree has to exist first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(picture).path()));
    ASSERT_TRUE(QFile::copy(TestSupport::CorpusDir() + "/exif-samples/jpg/Canon_40D.jpg", picture));
    // The destination lies beside the source folder, not in it, so the copy does not appear among
    // the pictures being browsed.
    const QString dest = tmp.path() + "/Pictures/";
    ASSERT_TRUE(QDir().mkpath(dest));
    Start({ tmp.path() + "/Card" });
    // Waits until browsing is over and the picture's basic parameters are loaded, as the import
    // takes the date for its names from the picture.
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            TThumbsBrowser* b = form->ThumbsBrowser1;
            return b->ThumbsCount() == 1 && !form->fCV_BusyLoading && !b->BrowsingRecursively()
                && b->Thumbat(0)->SourceHasIOParams_Basic();
        },
        std::chrono::seconds(60)));
    gObserver->SetDestPath(dest);

    form->Act_OpenImportOptions->trigger();
    TCv_ImportOptionsFrame* frame = gImportOptionsFrame.data();
    // Events are on here, so each change is copied to the model through the frame's own handlers,
    // as with a user's choice.
    frame->ComboBox_Folders_RenameFormat->setCurrentIndex(0); // Date | Subject
    frame->ComboBox_Folders_DateStyle->setCurrentIndex(4); // yyyy | mm | dd
    frame->CheckBox_UseExif->setChecked(true);
    frame->CheckBox_FoldersTree->setChecked(false);
    frame->ComboBox_Files_Renaming->setCurrentIndex(0); // Timestamp | Description
    frame->Edit_FolderSubject->clear();
    Type(frame->Edit_FolderSubject, "Trip");
    // Each edit is cleared first; otherwise the slash would be added to the separator already
    // there.
    for (QLineEdit* edit : { frame->Edit_SepMain_Folders, frame->Edit_SepDate,
                             frame->Edit_SepMain_Files, frame->Edit_SepTime }) {
        edit->clear();
        Type(edit, "/");
    }
    // Delivers the change left pending by the typing, so the window has handled it before the
    // import starts.
    gObserverScheduler->DoTiming();

    // No answer is queued, since this import is expected to ask nothing.
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    form->Act_DoImportExecute();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    const QStringList imported = TestSupport::FilesBelow(dest);
    ASSERT_EQ(imported.size(), 1) << imported.join(", ").toStdString();
    // With "/" stored as "$", the date 2008-05-30 becomes "2008$05$30", and the main separator
    // adds "$Trip". Had the slashes survived, the path would start "2008/05/30/Trip".
    EXPECT_TRUE(imported[0].startsWith("2008$05$30$Trip/2008$05$30")) << imported[0].toStdString();
    // One slash means one folder and the file in it.
    EXPECT_EQ(imported[0].count('/'), 1);
    // Counting from the common parent also catches a file written outside the destination, and
    // shows that the source was copied and not moved.
    EXPECT_EQ(TestSupport::FilesBelow(tmp.path()).size(), 2); // the source and its one copy
}
