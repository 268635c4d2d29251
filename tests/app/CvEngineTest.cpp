/*
 * Checks settings for naming files and folders, the named presets that store them, and the
 * exchange of presets through ini files. Settings enter through the setters of the parameter
 * object or as raw registry and ini values and leave through its getters, so cleaning and range
 * rules are tested on both ways in. Presets live in numbered slots in the registry; a slot is
 * found by name, and the engine writes its current parameters into it or reads them back. The
 * tests share one user hive, which the fixture empties before each of them. Questions to the user
 * are answered from a script that must be filled before the call that asks.
 */
#include "CV_Engine.h"

#include "CV_Types.h"
#include "CV_UReg.h"
#include "Prompts.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Platform;

namespace {

class CvEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The hive outlives a single test, so without this clearing presets left by one test would
        // take slots and names that the next one counts on.
        CurrentUserHive().Modify([](RegistryTree& tree) {
            tree.Clear();
            return true;
        });
    }

    // Every value under a key, as "name=type:data" lines, sub-keys after.
    static QStringList Dump(const QString& key)
    {
        // A missing key gives an empty list, the same as a key without values. Comparing two dumps
        // therefore proves something only if one of them is known to hold values.
        QStringList out;
        CurrentUserHive().Inspect([&](const RegistryTree& tree) {
            // The key is appended as it stands, with no separator put in between, and the pointer
            // found is used only inside this callback.
            const RegKey* k = tree.Find(Reg_ProgramKey() + key);
            if (!k)
                return;
            // The type number is part of the line, so the text 2017 and the integer 2017 give
            // different lines even though their data prints alike. Integers are shown signed: a
            // stored 0xFFFFFFFF prints as -1.
            for (const RegValue& v : k->Values())
                out << QString("%1=%2:%3")
                           .arg(v.name)
                           .arg(int(v.type))
                           .arg(v.type == RegDataType::Integer ? QString::number(qint32(v.dword))
                                                               : v.text);
            for (const QString& sub : k->SubKeyNames())
                out << "[" + sub + "]";
        });
        return out;
    }

    // Must stay declared before the scope, which is built from it. Members are destroyed in
    // reverse order, so the scope ends while the script still exists.
    ScriptedPrompts script;
    ScopedPrompts scope { script };
};

} // namespace

// A separator belongs to the part after it and disappears when that part is empty. "Trip" without
// an author gives "_Trip" and drops the "-", while "Ann" without a subject keeps its own "-" and
// gives "-Ann", though nothing stands before it.
TEST_F(CvEngine, FilesFixedStrPutsEachSeparatorBeforeItsPart)
{
    struct Case
    {
        const char *subject, *author, *sepSubject, *sepAuthor, *expected;
    } cases[] = {
        { "Trip", "Ann", "", "-", "Trip-Ann" },   { "", "Ann", "", "-", "-Ann" },
        { "Trip", "", "_", "-", "_Trip" },        { "", "", "_", "-", "" },
        { "Trip", "Ann", " ", " ", " Trip Ann" },
    };
    for (const Case& c : cases) {
        TCV_Engine_Params p;
        TTB_Shell_FileRenameFormat f = TB_DefaultFileRenameFormat();
        f.Sep_FileSubject = c.sepSubject;
        f.Sep_FileAuthor = c.sepAuthor;
        // The format goes in before the two texts, so the expected result also shows that the
        // later text setters rebuild the fixed string from separators already in place.
        p.SetFiles_RenameFormat(f);
        p.SetFiles_Subject(c.subject);
        p.SetFiles_Author(c.author);
        EXPECT_EQ(p.GetFilesFixedStr(), c.expected) << c.subject << "|" << c.author;
        // The copy inside the format has to follow the computed string, because code that is
        // handed only the format reads it from there.
        EXPECT_EQ(p.Files_RenameFormat().FixedStr, c.expected);
    }
}

TEST_F(CvEngine, SettersCleanNameTexts)
{
    TCV_Engine engine;
    TCV_Engine_Params& p = engine.Params();
    // These defaults are what a fresh engine starts with; other tests here rely on some of them,
    // such as "A Subject" as the folder text and 3 as the indent level.
    EXPECT_EQ(p.Separator_Tag(), "?");
    EXPECT_EQ(p.Files_PickMode(), omPickSameExifDate);
    EXPECT_EQ(p.ExifMinYear(), 1970);
    EXPECT_EQ(p.Folder_Subject(), "A Subject");
    EXPECT_EQ(p.Folder_MaxIndentLevel(), 3);

    // A slash would split a name into two path levels, so it is replaced by "$", not dropped, and
    // the fixed string is built from the replaced text.
    p.SetFolder_Subject("A/B");
    EXPECT_EQ(p.Folder_Subject(), "A$B");
    EXPECT_EQ(p.Folder_RenameFormat().FixedStr, "A$B");
    // Control characters are dropped without a substitute, including 0x85 from the range above
    // ASCII. Here "../x", NUL, tab, 0x85 and "y" become "..$xy": the dots stay and the slash turns
    // into "$".
    p.SetFiles_Subject(QString("../x") + QChar(0) + "\t" + QChar(0x85) + "y");
    EXPECT_EQ(p.Files_Subject(), "..$xy");
    // A single blank is a legal text and must not be trimmed away.
    p.SetFiles_Author(" ");
    EXPECT_EQ(p.Files_Author(), " ");
    TTB_Shell_FolderRenameFormat folder = TB_DefaultFolderRenameFormat();
    // Separators end up in folder names too, so they go through the same replacement as the texts.
    folder.Sep_Date = "/";
    p.SetFolder_RenameFormat(folder);
    EXPECT_EQ(p.Folder_RenameFormat().Sep_Date, "$");
    EXPECT_EQ(p.Folder_RenameFormat().Sep_Main, " ");

    folder.TypeFolder_Capitalized = true;
    p.SetFolder_RenameFormat(folder);
    // The engine looks at the format held by its parameters at the time of the call, so changing
    // the flag changes the next answer. The extension comes back without its dot.
    EXPECT_EQ(engine.GetExtensionFolder("/a/IMG_1.jpg"), "JPG");
    folder.TypeFolder_Capitalized = false;
    p.SetFolder_RenameFormat(folder);
    EXPECT_EQ(engine.GetExtensionFolder("/a/IMG_1.jpg"), "jpg");
}

TEST_F(CvEngine, RegistryRoundTripAndCheckedReads)
{
    TCV_Engine_Params p;
    TTB_Shell_FileRenameFormat file = TB_DefaultFileRenameFormat();
    file.RenameOptions = rf_Date_Subject;
    file.CapitalizeOptions = fc_CapitalizeExtension;
    file.Sep_Main = " ";
    p.SetFiles_RenameFormat(file);
    TTB_Shell_FolderRenameFormat folder = TB_DefaultFolderRenameFormat();
    // Chosen to differ from the file format's flag, so that the shared stored value checked below
    // shows which of the two was written last.
    folder.UseExifDate = false;
    folder.AddFileTypeFolder = true;
    p.SetFolder_RenameFormat(folder);
    p.SetFiles_Subject("2017");
    p.SetFiles_Author("Ann");
    p.SetFolder_Indent(true);
    p.SetFolder_MaxIndentLevel(5);
    p.SetFiles_PickMode(omPickSameExifYear);
    p.Reg_Write("TCV_Observer");

    // A second object starts from the defaults, so whatever matches the first one below must have
    // come through the registry.
    TCV_Engine_Params back;
    back.Reg_Read("TCV_Observer");
    EXPECT_EQ(back.Files_Subject(), "2017");
    // The fixed string is built from the default separators, nothing before the subject and "-"
    // before the author: "2017" + "-" + "Ann".
    EXPECT_EQ(back.Files_RenameFormat().FixedStr, "2017-Ann");
    EXPECT_EQ(back.Files_RenameFormat().Sep_Main, " ");
    EXPECT_EQ(back.Files_RenameFormat().RenameOptions, rf_Date_Subject);
    EXPECT_EQ(back.Files_RenameFormat().CapitalizeOptions, fc_CapitalizeExtension);
    // One stored flag for both formats: the folder's, written last.
    EXPECT_FALSE(back.Files_RenameFormat().UseExifDate);
    EXPECT_FALSE(back.Folder_RenameFormat().UseExifDate);
    EXPECT_TRUE(back.Folder_RenameFormat().AddFileTypeFolder);
    EXPECT_EQ(back.Folder_RenameFormat().FixedStr, "A Subject");
    EXPECT_EQ(back.Folder_MaxIndentLevel(), 5);
    EXPECT_EQ(back.Files_PickMode(), omPickSameExifYear);

    // Hand-edited values: texts cleaned, enumerations and numbers kept in range, tag normalised.
    Reg_WriteString("TCV_Observer", "Params_Files_MinorSubject", QString("../../x") + QChar(1));
    Reg_WriteString("TCV_Observer", "Params_Folders_SepDate", "\\");
    // The enumerations are given values outside their range. Such a value is ignored and the one
    // already in the object stays, which is why the reads below still give the settings of the
    // first round.
    Reg_WriteInteger("TCV_Observer", "Params_Files_PickMode", 23);
    Reg_WriteInteger("TCV_Observer", "Params_Files_RenameOptions", -1);
    // Numbers are moved to the nearest limit, unlike enumerations: 0 becomes the lowest level 1,
    // and the year 123456 becomes 9999.
    Reg_WriteInteger("TCV_Observer", "Params_Folders_MaxIndentLevel", 0);
    Reg_WriteInteger("TCV_Observer", "Params_Exif_MinimumYear", 123456);
    // The stored tag says which character stands for the separator in the stored date formats. On
    // reading, that character is turned into "?", so "YYYY#MM#DD" becomes "YYYY?MM?DD", and the
    // tag in memory is "?" again.
    Reg_WriteString("TCV_Observer", "Params_Separator_General", "#");
    Reg_WriteString("TCV_Observer", "Params_Files_DateFormat", "YYYY#MM#DD");
    Reg_WriteString("TCV_Observer", "Params_Folders_DateFormat", "YY#MM");
    back.Reg_Read("TCV_Observer");
    EXPECT_EQ(back.Files_Subject(), "..$..$x");
    // Only the subject was edited, yet the fixed string changes with it: it is rebuilt after the
    // texts have been read and cleaned, with the earlier "-Ann" at its end.
    EXPECT_EQ(back.Files_RenameFormat().FixedStr, "..$..$x-Ann");
    EXPECT_EQ(back.Folder_RenameFormat().Sep_Date, "$");
    EXPECT_EQ(back.Files_PickMode(), omPickSameExifYear);
    EXPECT_EQ(back.Files_RenameFormat().RenameOptions, rf_Date_Subject);
    EXPECT_EQ(back.Folder_MaxIndentLevel(), 1);
    EXPECT_EQ(back.ExifMinYear(), 9999);
    EXPECT_EQ(back.Files_RenameFormat().DateFormat, "YYYY?MM?DD");
    EXPECT_EQ(back.Folder_RenameFormat().DateFormat, "YY?MM");
    EXPECT_EQ(back.Separator_Tag(), "?");

    // A tag of more than one character replaces nothing.
    Reg_WriteString("TCV_Observer", "Params_Separator_General", "YYYY");
    Reg_WriteString("TCV_Observer", "Params_Files_DateFormat", "YYYY?MM");
    back.Reg_Read("TCV_Observer");
    EXPECT_EQ(back.Files_RenameFormat().DateFormat, "YYYY?MM");

    // An absent indent level reads as 3, not as the current value.
    Reg_DeleteValue("TCV_Observer", "Params_Folders_MaxIndentLevel");
    // The 8 differs from the fallback 3 and from the 5 stored at first, so the result shows where
    // the number came from.
    back.SetFolder_MaxIndentLevel(8);
    back.Reg_Read("TCV_Observer");
    EXPECT_EQ(back.Folder_MaxIndentLevel(), 3);
}

TEST_F(CvEngine, PresetSlots)
{
    TCV_Engine engine;
    TCV_RegPresets& presets = engine.RegPresets();
    // Five new names fill the slots EngPreset1 to EngPreset5 in order. Indexes passed in code
    // start at 0 while key names start at 1, so index 4 is EngPreset5.
    for (const char* name : { "One", "Two", "Three", "Four", "Five" })
        ASSERT_TRUE(engine.Reg_WritePreset(name));
    EXPECT_TRUE(Reg_KeyExists("Engine Presets\\EngPreset5"));
    // Names are matched without regard to case. Deleting leaves a gap and does not move the later
    // presets down, so keys of the other presets stay valid.
    presets.DeletePreset("three");
    EXPECT_FALSE(Reg_KeyExists("Engine Presets\\EngPreset3"));
    EXPECT_EQ(presets.PresetsCount(), 4);
    // Index 2 is the gap left by EngPreset3, and the next new name goes there before a slot past
    // the end is used.
    EXPECT_EQ(presets.FirstFreePresetKey(), 2);
    ASSERT_TRUE(engine.Reg_WritePreset("Six"));
    EXPECT_EQ(presets.PresetGetKey("SIX"), "Engine Presets\\EngPreset3");
    QStringList names;
    presets.FillPresets(names);
    // The list follows the slot order, not the order of creation, so "Six" stands where "Three"
    // was.
    EXPECT_EQ(names, QStringList({ "One", "Two", "Six", "Four", "Five" }));

    // A name differing only in case asks; OK overwrites, keeping the stored spelling.
    engine.Params().SetFolder_Subject("Changed");
    // Answers are used in the order they were queued: Cancel for the first write, Ok for the
    // second.
    script.AnswerButton(PromptButton::Cancel).AnswerButton(PromptButton::Ok);
    EXPECT_FALSE(engine.Reg_WritePreset("TWO"));
    // After Cancel the slot must be untouched, so it still holds the subject from before the
    // change.
    EXPECT_EQ(Reg_ReadString("Engine Presets\\EngPreset2", "Params_Folders_Subject", ""),
              "A Subject");
    EXPECT_TRUE(engine.Reg_WritePreset("TWO"));
    EXPECT_EQ(Reg_ReadString("Engine Presets\\EngPreset2", "Params_Folders_Subject", ""),
              "Changed");
    EXPECT_EQ(Reg_ReadString("Engine Presets\\EngPreset2", "Name", ""), "Two");
    ASSERT_EQ(script.Asked().size(), 2u);
    EXPECT_EQ(script.Asked()[0].text, "Preset Name already Exists, do you want to overwrite?");
    EXPECT_EQ(script.Asked()[0].buttons, PromptButtonSet::OkCancel);

    // Five presets exist, so this adds P5 to P49, 45 names, and brings the set to its limit of 50.
    // The count is read once, before the loop makes it grow.
    for (int i = presets.PresetsCount(); i < 50; ++i)
        ASSERT_TRUE(engine.Reg_WritePreset(QString("P%1").arg(i)));
    // Clearing also forgets the questions asked so far, so the count below starts from zero. An
    // answer is still needed because the refusal itself opens a prompt.
    script.Clear();
    script.AnswerButton(PromptButton::Ok);
    EXPECT_FALSE(engine.Reg_WritePreset("The 51st"));
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].text,
              "Too many presets. Please delete some of them to make space for newer ones");
    EXPECT_FALSE(presets.PresetExists("The 51st"));
    EXPECT_TRUE(script.Clean());
}

// A name or index without a preset must not fall back to the program's own key. The 9 stored there
// would otherwise be loaded over the 7 in memory, and a delete would remove the program's
// settings.
TEST_F(CvEngine, MissingPresetNeverTouchesTheProgramKey)
{
    TCV_Engine engine;
    Reg_WriteInteger("", "Params_Folders_MaxIndentLevel", 9);
    engine.Params().SetFolder_MaxIndentLevel(7);
    EXPECT_FALSE(engine.Reg_ReadPreset("Nope"));
    // Index 4 is within range but its slot is unused, while -1 lies outside the range. Both are
    // refused, and the read must not create the key of the unused slot.
    EXPECT_FALSE(engine.Reg_ReadPreset(4));
    EXPECT_FALSE(engine.Reg_ReadPreset(-1));
    EXPECT_EQ(engine.Params().Folder_MaxIndentLevel(), 7);
    EXPECT_FALSE(Reg_KeyExists("Engine Presets\\EngPreset5"));
    engine.RegPresets().DeletePreset("Nope");
    engine.RegPresets().DeletePreset(60);
    EXPECT_EQ(Reg_ReadInteger("", "Params_Folders_MaxIndentLevel", 0), 9);
    // Valid indexes run from 0 to 49, so 50 is the first one past the end.
    EXPECT_EQ(engine.RegPresets().PresetGetKey(50), "");
}

// Preset names become part of ini section headers, where " -> " divides the set from the name and
// "]" ends the header. A name holding either could not be read back; "a->b" has no blanks around
// the arrow and is fine.
TEST_F(CvEngine, PresetNames)
{
    struct Case
    {
        QString name;
        bool valid;
        QString message;
    } cases[] = {
        { "Holidays 2017", true, "" },
        { "a -> b", false, "Invalid Preset Name: name cannot contain the following text:  -> " },
        { "a->b", true, "" },
        { "", false, "Invalid Preset Name: name cannot be empty" },
        { "  ", false, "Invalid Preset Name: name cannot be empty" },
        { "x]y", false, "Invalid Preset Name: name cannot contain the following text: ]" },
        { QString("x") + QChar(9), false,
          "Invalid Preset Name: name cannot contain control characters" },
    };
    for (const Case& c : cases) {
        // The old text must be cleared for a valid name as well, so a caller can show the message
        // without testing the result first.
        QString msg = "stale";
        EXPECT_EQ(TCV_RegPresets::PresetNameValid(c.name, msg), c.valid) << c.name.toStdString();
        EXPECT_EQ(msg, c.message);
    }
}

// Leading blanks, a sign and the hexadecimal prefixes "$", "0x" and "x" are accepted, so "$1F" is
// 16 + 15 = 31. A trailing blank, a prefix without digits or a number beyond 32 signed bits makes
// the text a string. The words true and false count as booleans in upper or lower case.
TEST_F(CvEngine, IntegerTextAndValueKind)
{
    struct Case
    {
        const char* text;
        bool integer;
        int value;
        TCV_IniValueKind kind;
    } cases[] = {
        { "0", true, 0, ivk_Integer },
        { "2017", true, 2017, ivk_Integer },
        { "  -12", true, -12, ivk_Integer },
        { "+7", true, 7, ivk_Integer },
        { "$1F", true, 31, ivk_Integer },
        { "0x1f", true, 31, ivk_Integer },
        { "x10", true, 16, ivk_Integer },
        { "2147483647", true, 2147483647, ivk_Integer },
        { "-2147483648", true, -2147483647 - 1, ivk_Integer },
        { "2147483648", false, 0, ivk_String },
        { "12 ", false, 0, ivk_String },
        { "1.5", false, 0, ivk_String },
        { "$", false, 0, ivk_String },
        { "0x", false, 0, ivk_String },
        { "", false, 0, ivk_String },
        { " ", false, 0, ivk_String },
        { "TRUE", false, 0, ivk_Boolean },
        { "false", false, 0, ivk_Boolean },
        { "yes", false, 0, ivk_String },
        { "99999999999999999999", false, 0, ivk_String },
    };
    for (const Case& c : cases) {
        int value = 0;
        const bool integer = TCV_RegPresets::IsIntegerText(c.text, &value);
        EXPECT_EQ(integer, c.integer) << c.text;
        // The value is compared only after success; what is left in it when the text is no integer
        // is not laid down here.
        if (c.integer) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_EQ(TCV_RegPresets::IniValueKind(c.text), c.kind) << c.text;
    }
}

TEST_F(CvEngine, PresetFilesRoundTripExactly)
{
    TCV_Engine engine;
    // A reference into the engine, so a preset read at the end of the test shows up through it.
    TCV_Engine_Params& p = engine.Params();
    TTB_Shell_FileRenameFormat file = TB_DefaultFileRenameFormat();
    file.Sep_Main = " ";
    file.Sep_FileSubject = " ";
    p.SetFiles_RenameFormat(file);
    // These texts look like a number, a negative number and a boolean. An import that judged the
    // type from the look of the text alone would store them as integers, and the dumps would
    // differ.
    p.SetFiles_Subject("2017");
    p.SetFiles_Author("-5");
    p.SetFolder_Subject("TRUE");
    // The trailing blank belongs to the name and has to survive the section header in the file.
    ASSERT_TRUE(engine.Reg_WritePreset("Numbers and blanks "));
    p.SetFiles_Subject("Trip");
    p.SetFolder_Indent(true);
    ASSERT_TRUE(engine.Reg_WritePreset("Second"));

    TCV_RegPresets_Filters filters;
    TCV_SearchCompareFilter filter;
    filter.FileFormats.Add(".cr2", "CR2", true);
    filter.FileFormats.Add(".nef", "NEF", true);
    filter.ManualFilter_EnableDates = true;
    filter.ManualFilter_MoreRecent_CustomHrs = 30;
    QString filterKey;
    // Acquiring reserves a slot and returns its key; the filter is then written there, with its
    // file formats in a sub-key.
    ASSERT_TRUE(filters.NewPresetAcquireKey(filterKey, "Raw only"));
    filter.Reg_Write(filterKey);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("presets.cvi");
    IniFile out;
    engine.RegPresets().ExportPresetsToIni(out);
    filters.ExportPresetsToIni(out);
    ASSERT_TRUE(out.Save(path).IsOk());
    EXPECT_EQ(out.Sections(),
              QStringList({ "CV ENGINE PRESETS -> Numbers and blanks ",
                            "CV ENGINE PRESETS -> Second", "CV FILTER PRESETS -> Raw only",
                            "CV FILTER PRESETS -> Raw only -> Filter File Formats" }));
    EXPECT_EQ(out.Value("CV ENGINE PRESETS -> Numbers and blanks ", "Params_Files_SepMain"),
              QString(" "));
    // Values of type Float are left out of the file, which is why the filter comparison below
    // needs its own expected list.
    EXPECT_FALSE(out.ValueExists("CV FILTER PRESETS -> Raw only",
                                 "SearchCompareFilter_Manual_DateMoreRecent_CustomHrs"));

    // Taken before the hive is emptied, as nothing remains afterwards to compare with.
    const QStringList engine1 = Dump("Engine Presets\\EngPreset1");
    const QStringList engine2 = Dump("Engine Presets\\EngPreset2");
    const QStringList filter1 = Dump("Filter Presets\\FilterPreset1");
    const QStringList formats = Dump("Filter Presets\\FilterPreset1\\Filter File Formats");
    SetUp(); // an empty hive

    IniFile in;
    ASSERT_TRUE(in.Load(path));
    // The result is the number of presets taken from this set's own sections. The filter sections
    // in the same file are not counted here.
    EXPECT_EQ(engine.RegPresets().ImportPresetsFromIni(in), 2);
    EXPECT_EQ(filters.ImportPresetsFromIni(in), 1);
    EXPECT_EQ(Dump("Engine Presets\\EngPreset1"), engine1);
    EXPECT_EQ(Dump("Engine Presets\\EngPreset2"), engine2);
    EXPECT_EQ(Dump("Filter Presets\\FilterPreset1\\Filter File Formats"), formats);
    // The Float values were not exchanged.
    QStringList filterBack = Dump("Filter Presets\\FilterPreset1");
    QStringList filterExpected;
    // Removes the lines of the Float values from the first dump; the remaining lines must match in
    // name, type, data and order.
    for (const QString& line : filter1) {
        if (!line.contains("CustomHrs") && !line.contains("DateStart") && !line.contains("DateEnd"))
            filterExpected << line;
    }
    EXPECT_EQ(filterBack, filterExpected);

    ASSERT_TRUE(engine.Reg_ReadPreset("numbers and blanks "));
    EXPECT_EQ(p.Files_Subject(), "2017");
    EXPECT_EQ(p.Files_Author(), "-5");
    EXPECT_EQ(p.Folder_Subject(), "TRUE");
    EXPECT_EQ(p.Files_RenameFormat().Sep_Main, " ");
    // Built from a blank, "2017", "-" and "-5", hence the two dashes in a row.
    EXPECT_EQ(p.Files_RenameFormat().FixedStr, " 2017--5");

    // Importing again writes over the presets of the same names; nothing new is made.
    EXPECT_EQ(engine.RegPresets().ImportPresetsFromIni(in), 2);
    EXPECT_EQ(engine.RegPresets().PresetsCount(), 2);
}

TEST_F(CvEngine, HostilePresetFilesImportCleanedOrRefused)
{
    IniFile in;
    // The preset's name comes from the section header, so the line Name=Other does not rename it.
    // In the second header the escape ends at "N", which is no hexadecimal digit; a name beginning
    // with A to F there would be swallowed by the escape.
    in.Parse("[CV ENGINE PRESETS -> Evil]\r\n"
             "Name=Other\r\n"
             "Params_Files_MinorSubject=../../x\r\n"
             "Params_Folders_SepMain=/\r\n"
             "Params_Files_PickMode=999\r\n"
             "Params_Folders_MaxIndentLevel=lots\r\n"
             "Params_Folders_DivideTree=true\r\n"
             "[CV ENGINE PRESETS -> Bad\x01Name]\r\n"
             "Params_Files_MinorSubject=x\r\n"
             "[CV ENGINE PRESETS ->    ]\r\n"
             "Params_Files_MinorSubject=x\r\n"
             "[CV ENGINE PRESETS -> ]\r\n"
             "Params_Files_MinorSubject=x\r\n"
             "[CV ENGINE PRESETS -> Empty]\r\n"
             "[CV FILTER PRESETS -> Other set]\r\n"
             "SearchCompareFilter_Type=1\r\n"
             "[Legacy Name]\r\n"
             "Params_Files_Author=Ann\r\n");
    TCV_Engine engine;
    // Two sections count: "Evil" and the bare "Legacy Name". A control character in the name, a
    // blank name, a section without values and a header of the other set are passed over.
    EXPECT_EQ(engine.RegPresets().ImportPresetsFromIni(in), 2);
    QStringList names;
    engine.RegPresets().FillPresets(names);
    EXPECT_EQ(names, QStringList({ "Evil", "Legacy Name" }));
    const QString key = engine.RegPresets().PresetGetKey("Evil");
    // Cleaning happens during the import, so the registry already holds the cleaned text before a
    // preset is read.
    EXPECT_EQ(Reg_ReadString(key, "Params_Files_MinorSubject", ""), "..$..$x");
    // The word true in the file is stored as an integer, the type in which the flag is kept.
    EXPECT_EQ(Reg_GetDataType(key, "Params_Folders_DivideTree"), rdInteger);

    // Set to something other than the default, so it can be seen that the invalid 999 leaves the
    // current mode in place. The word "lots" is no number, and the indent level reads as 3.
    engine.Params().SetFiles_PickMode(omPickAll);
    ASSERT_TRUE(engine.Reg_ReadPreset("Evil"));
    EXPECT_EQ(engine.Params().Files_Subject(), "..$..$x");
    EXPECT_EQ(engine.Params().Folder_RenameFormat().Sep_Main, "$");
    EXPECT_EQ(engine.Params().Files_PickMode(), omPickAll);
    EXPECT_EQ(engine.Params().Folder_MaxIndentLevel(), 3);
    EXPECT_TRUE(engine.Params().Folder_Indent());

    // The filter set takes no bare legacy names.
    TCV_RegPresets_Filters filters;
    EXPECT_EQ(filters.ImportPresetsFromIni(in), 1);
    EXPECT_TRUE(filters.PresetExists("Other set"));
    EXPECT_FALSE(filters.PresetExists("Legacy Name"));
}

TEST_F(CvEngine, ImportStopsAtAFullSet)
{
    IniFile in;
    // Writes F0 to F30, one more than the 30 slots of the filter set. Sections are taken in file
    // order, so F30 is the one left out, and the result counts what was stored, not what was
    // found.
    for (int i = 0; i < 31; ++i)
        in.WriteInteger(QString("CV FILTER PRESETS -> F%1").arg(i), "SearchCompareFilter_Type", 2);
    TCV_RegPresets_Filters filters;
    EXPECT_EQ(filters.ImportPresetsFromIni(in), 30);
    EXPECT_EQ(filters.PresetsCount(), 30);
    EXPECT_FALSE(filters.PresetExists("F30"));
}
