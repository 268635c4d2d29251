/*
 * Pins down how the Reg_ routines store, read, list, rename, move and delete values, and how the
 * registry upgrade decides what to run. Most of them take a path relative to the program key,
 * while the root routines take a root and a full path. Each test starts from an emptied hive.
 * Where the stored form matters, a test bypasses the typed routines and works on the tree itself,
 * since a write and a read that shared the same mistake would still agree.
 */
#include "CV_UReg.h"
#include "CV_Upgrade.h"

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Platform;

namespace {

class CvUReg : public ::testing::Test
{
protected:
    // Also called by hand inside a test, wherever a new case needs an empty hive again.
    void SetUp() override
    {
        CurrentUserHive().Modify([](RegistryTree& tree) {
            tree.Clear();
            return true;
        });
    }

    // The pointer leads into the tree, so use it only while the hive is being inspected. It is
    // null when either the key or the value is absent. The program key is joined to the path
    // without adding a separator.
    static const RegValue* Raw(const RegistryTree& tree, const QString& key, const QString& name)
    {
        const RegKey* k = tree.Find(Reg_ProgramKey() + key);
        return k ? k->FindValue(name) : nullptr;
    }

    // The value is copied inside the callback so that no pointer into the tree outlives it. A
    // missing value gives a default RegValue, not an error.
    static RegValue RawCopy(const QString& key, const QString& name)
    {
        RegValue copy;
        CurrentUserHive().Inspect([&](const RegistryTree& tree) {
            if (const RegValue* v = Raw(tree, key, name))
                copy = *v;
        });
        return copy;
    }
};

} // namespace

TEST_F(CvUReg, TypedReadsAndWritesUseTheirValueKinds)
{
    EXPECT_FALSE(Reg_KeyExists("TCV_Observer"));
    EXPECT_EQ(Reg_ReadInteger("TCV_Observer", "Missing", 42), 42);
    EXPECT_TRUE(Reg_KeyExists("TCV_Observer")); // a read opens the key for all access

    Reg_WriteBool("K", "Bool", true);
    Reg_WriteInteger("K", "Int", -12);
    Reg_WriteFloat("K", "Hours", 12.0);
    Reg_WriteString("K\\Sub", "Text", "x;y");
    EXPECT_TRUE(Reg_ReadBool("K", "Bool", false));
    EXPECT_EQ(Reg_ReadInteger("K", "Int", 0), -12);
    EXPECT_DOUBLE_EQ(Reg_ReadFloat("K", "Hours", 0), 12.0);
    EXPECT_EQ(Reg_ReadString("K\\Sub", "Text", ""), "x;y");

    EXPECT_EQ(RawCopy("K", "Bool").dword, 1u);
    // The DWORD is unsigned, so -12 is stored as 2^32 - 12, which is 0xfffffff4, and the typed
    // read turns it back into a signed number.
    EXPECT_EQ(RawCopy("K", "Int").dword, 0xfffffff4u);
    EXPECT_EQ(RawCopy("K", "Hours").type, RegDataType::Binary);
    // A float is stored as the eight raw bytes of the double, lowest byte first. The length has to
    // be given because the literal starts with null bytes and would otherwise end at once.
    EXPECT_EQ(RawCopy("K", "Hours").bytes, QByteArray("\x00\x00\x00\x00\x00\x00\x28\x40", 8));
    EXPECT_EQ(Reg_GetDataType("K", "Int"), rdInteger);
    EXPECT_EQ(Reg_GetDataType("K", "Hours"), rdBinary);
    EXPECT_EQ(Reg_GetDataType("K\\Sub", "Text"), rdString);
    EXPECT_EQ(Reg_GetDataType("K", "None"), rdUnknown);

    // Any non-zero DWORD reads as true; a write replaces a value of another kind.
    Reg_WriteInteger("K", "Bool", 7);
    EXPECT_TRUE(Reg_ReadBool("K", "Bool", false));
    Reg_WriteString("K", "Int", "now text");
    EXPECT_EQ(Reg_GetDataType("K", "Int"), rdString);
}

TEST_F(CvUReg, ReadsOfAnotherKindGiveTheDefaultAndExpandableTextIsNotExpanded)
{
    // These values are set directly in the tree because the typed writers used here produce
    // neither expandable text nor a binary value of four bytes.
    CurrentUserHive().Modify([](RegistryTree& tree) {
        RegKey* k = tree.Create(Reg_ProgramKey() + "K");
        RegValue e;
        e.name = "Expand";
        e.type = RegDataType::ExpandString;
        e.text = "$HOME/%USERPROFILE%";
        RegValue shortBinary;
        shortBinary.name = "Short";
        shortBinary.type = RegDataType::Binary;
        shortBinary.bytes = QByteArray(4, '\1');
        return k->SetValue(e) && k->SetValue(shortBinary);
    });
    EXPECT_EQ(Reg_ReadString("K", "Expand", "d"), "$HOME/%USERPROFILE%");
    EXPECT_EQ(Reg_GetDataType("K", "Expand"), rdExpandString);
    EXPECT_EQ(Reg_ReadInteger("K", "Expand", 5), 5);
    EXPECT_TRUE(Reg_ReadBool("K", "Expand", true));
    // Four bytes cannot hold a double, so the default comes back. The length has to be checked as
    // well as the kind.
    EXPECT_DOUBLE_EQ(Reg_ReadFloat("K", "Short", 1.5), 1.5);
    EXPECT_EQ(Reg_ReadString("K", "Short", "d"), "d");
}

TEST_F(CvUReg, ListsCountsAndDeletes)
{
    // The old entry shows that the list is emptied even when the key does not exist.
    QStringList list{"stale"};
    Reg_GetValueNames("Nope", list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(Reg_KeyExists("Nope")); // lists never create

    Reg_WriteInteger("P", "b", 1);
    Reg_WriteInteger("P", "a", 2);
    Reg_CreateKey("P\\Zed\\Deep");
    Reg_CreateKey("P\\alpha");
    Reg_GetValueNames("P", list);
    // Values keep the order in which they were written, but subkeys are sorted without regard to
    // case: "alpha" comes before "Zed" although Zed was created first and capitals sort first by
    // character code.
    EXPECT_EQ(list, QStringList({"b", "a"}));
    Reg_GetKeyNames("P", list);
    EXPECT_EQ(list, QStringList({"alpha", "Zed"}));
    // Only direct subkeys count, so Deep below Zed is not included.
    EXPECT_EQ(Reg_GetKeyCount("P"), 2);
    EXPECT_EQ(Reg_GetKeyCount("Nope"), 0);

    Reg_DeleteValue("P", "b");
    Reg_GetValueNames("P", list);
    EXPECT_EQ(list, QStringList({"a"}));
    // Paths match without regard to case, and deleting a key takes its subkeys with it.
    Reg_DeleteKey("p\\zed");
    EXPECT_FALSE(Reg_KeyExists("P\\Zed\\Deep"));
    EXPECT_TRUE(Reg_KeyExists("P\\alpha"));

    // The program key itself is never deleted or moved.
    Reg_DeleteKey("");
    Reg_DeleteKey("\\");
    EXPECT_TRUE(Reg_KeyExists("P"));
    Reg_MoveKey("", "Elsewhere", true);
    EXPECT_FALSE(Reg_KeyExists("Elsewhere"));
    EXPECT_TRUE(Reg_KeyExists("P"));
}

TEST_F(CvUReg, RenameValueCases)
{
    Reg_WriteString("O", "author", "old");
    Reg_WriteString("O", "Params_Files_Author", "new");
    Reg_WriteInteger("O", "AlwaysUseExif", 1);
    Reg_RenameValue("O", "author", "Params_Files_Author"); // both: the old one goes
    Reg_RenameValue("O", "AlwaysUseExif", "Params_Exif_UseAvailable");
    Reg_RenameValue("O", "absent", "Other"); // nothing to do
    // Names match without regard to case, so here the target exists and is the source itself.
    // Treated like the first rename, where both names exist, this would delete the only copy. The
    // old spelling stays.
    Reg_RenameValue("O", "Params_Files_Author", "PARAMS_FILES_AUTHOR"); // same name: kept
    QStringList list;
    Reg_GetValueNames("O", list);
    EXPECT_EQ(list, QStringList({"Params_Files_Author", "Params_Exif_UseAvailable"}));
    EXPECT_EQ(Reg_ReadString("O", "Params_Files_Author", ""), "new");
    // The value moves with its kind; a number does not turn into text.
    EXPECT_EQ(Reg_GetDataType("O", "Params_Exif_UseAvailable"), rdInteger);
}

TEST_F(CvUReg, MoveKeyCopiesDeeplyOnlyIntoAFreeName)
{
    Reg_WriteInteger("Old\\Sub\\Deep", "x", 3);
    Reg_WriteString("Old", "y", "why");
    Reg_MoveKey("Old", "Old\\Inside", true); // into itself: refused
    EXPECT_TRUE(Reg_KeyExists("Old"));
    EXPECT_FALSE(Reg_KeyExists("Old\\Inside"));
    // A copy that would lie deeper than any key may is refused and the old key stays.
    const QString deepName = QStringList(RegistryTree::kMaxDepth - 5, "d").join('\\');
    // The new name alone has kMaxDepth - 5 levels. The program key's levels in front and Sub\Deep
    // behind take the copy past the limit. The depth of the whole source must be known before
    // anything is written, as not even the target key may be left behind.
    Reg_MoveKey("Old", deepName, true);
    EXPECT_TRUE(Reg_KeyExists("Old\\Sub\\Deep"));
    EXPECT_FALSE(Reg_KeyExists(deepName));

    // With false as the last argument the source stays, which makes this a deep copy.
    Reg_MoveKey("Old", "Copy", false);
    EXPECT_EQ(Reg_ReadInteger("Copy\\Sub\\Deep", "x", 0), 3);
    EXPECT_TRUE(Reg_KeyExists("Old"));
    // Changing the source makes the two keys differ, so "why" in the copy proves that the next
    // call did not write into it.
    Reg_WriteString("Old", "y", "changed");
    Reg_MoveKey("Old", "Copy", true); // target exists: nothing happens
    EXPECT_EQ(Reg_ReadString("Copy", "y", ""), "why");
    EXPECT_TRUE(Reg_KeyExists("Old"));
    Reg_MoveKey("Old", "New", true);
    EXPECT_FALSE(Reg_KeyExists("Old"));
    EXPECT_EQ(Reg_ReadString("New", "y", ""), "changed");
}

TEST_F(CvUReg, UpgradesRunByTheirMarks)
{
    struct Case
    {
        int rev0, rev1;
        bool valuesRenamed, keyMoved;
    };
    // A mark of 0 means that none is written. Each step has its own limit: the values are renamed
    // at Rev_0 190 but not at 191, and the key is moved at Rev_1 191 but not at 192.
    for (const Case& c : {Case{0, 0, true, true}, Case{190, 191, true, true}, Case{191, 192, false, false},
                          Case{236, 236, false, false}}) {
        // The framework calls SetUp once per test, not once per case, so marks and keys from the
        // previous case must be cleared here.
        SetUp();
        if (c.rev0 != 0)
            Reg_WriteInteger("Registry Revisions", "Rev_0", c.rev0);
        if (c.rev1 != 0)
            Reg_WriteInteger("Registry Revisions", "Rev_1", c.rev1);
        Reg_WriteInteger("TCV_Observer", "Exif_minimumYear", 1995);
        Reg_WriteInteger("TCV_FormLayout_Record\\Main", "Left", 10);
        UpgradeRegistry();
        SCOPED_TRACE(c.rev0);
        // A missing value reads as 0, so the comparison is true only if the old value arrived
        // under its new name.
        EXPECT_EQ(Reg_ReadInteger("TCV_Observer", "Params_Exif_MinimumYear", 0) == 1995, c.valuesRenamed);
        EXPECT_EQ(Reg_KeyExists("TCV_FormLayout\\Main"), c.keyMoved);
        // A step that ran sets its mark to 236, so it will not run again; a skipped step leaves
        // the mark as it was.
        EXPECT_EQ(Reg_ReadInteger("Registry Revisions", "Rev_0", 0), c.valuesRenamed ? 236 : c.rev0);
        EXPECT_EQ(Reg_ReadInteger("Registry Revisions", "Rev_1", 0), c.keyMoved ? 236 : c.rev1);
    }

    // A fresh hive: both run, and the new layout key exists although there was nothing to move.
    SetUp();
    UpgradeRegistry();
    EXPECT_TRUE(Reg_KeyExists("TCV_FormLayout"));
    EXPECT_EQ(Reg_ReadInteger("Registry Revisions", "Rev_0", 0), 236);
    EXPECT_EQ(Reg_ReadInteger("Registry Revisions", "Rev_1", 0), 236);

    // Both layout keys: the old one is deleted with its contents, the new one unchanged.
    SetUp();
    // The two keys hold different numbers, so reading 2 afterwards shows that the old contents
    // were not copied over the new ones.
    Reg_WriteInteger("TCV_FormLayout_Record", "Left", 1);
    Reg_WriteInteger("TCV_FormLayout", "Left", 2);
    UpgradeRegistry();
    EXPECT_FALSE(Reg_KeyExists("TCV_FormLayout_Record"));
    EXPECT_EQ(Reg_ReadInteger("TCV_FormLayout", "Left", 0), 2);
}

TEST_F(CvUReg, RootRoutinesReachTheAutostartFolderForTheRunKey)
{
    const QString run = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)";
    Reg_WriteRootString(RegRoot::CurrentUser, run, "Corvella", "/opt/cv/CV_slotkeeper");
    EXPECT_EQ(Reg_ReadRootString(RegRoot::CurrentUser, run, "Corvella"), "/opt/cv/CV_slotkeeper");
    QStringList names;
    Reg_RootGetValueNames(RegRoot::CurrentUser, run, names);
    EXPECT_EQ(names, QStringList({"Corvella"}));
    // Writing empty text removes the autostart entry, a file named after the value with .desktop
    // added.
    Reg_WriteRootString(RegRoot::CurrentUser, run, "Corvella", "");
    EXPECT_FALSE(QFile::exists(AutostartFolder() + "Corvella.desktop"));

    // Any other path is ordinary registry data. The two roots are separate, so the same path under
    // LocalMachine finds nothing and gives an empty string.
    Reg_WriteRootString(RegRoot::CurrentUser, "Software\\Other", "v", "text");
    EXPECT_EQ(Reg_ReadRootString(RegRoot::CurrentUser, "Software\\Other", "v"), "text");
    EXPECT_EQ(Reg_ReadRootString(RegRoot::LocalMachine, "Software\\Other", "v"), "");
}
