#include "Registry.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Platform;

namespace {

// Both text kinds use the same field, so an ExpandString differs from a String by its type alone
// and a test has to check the type too.
RegValue Text(const QString& name, const QString& text, RegDataType type = RegDataType::String)
{
    RegValue v;
    v.name = name;
    v.type = type;
    v.text = text;
    return v;
}

RegValue Dword(const QString& name, quint32 value)
{
    RegValue v;
    v.name = name;
    v.type = RegDataType::Integer;
    v.dword = value;
    return v;
}

RegValue Bytes(const QString& name, const QByteArray& bytes)
{
    RegValue v;
    v.name = name;
    v.type = RegDataType::Binary;
    v.bytes = bytes;
    return v;
}

} // namespace

// Each value carries something the line-based text could lose: quotes, a backslash and the
// format's own signs, line breaks and a tab, a number with its top bit set, zero bytes, an empty
// value, non-ASCII letters.
TEST(RegistryTree, KeepsEveryKindAcrossTextRoundTrip)
{
    RegistryTree tree;
    RegKey* key = tree.Create(R"(Software\Maker\Prog\2\TCV_Observer)");
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(key->SetValue(Text("Plain", R"(C:\a "quoted" text ; = [x])")));
    ASSERT_TRUE(key->SetValue(Text("Lines", "one\ntwo\r\tthree")));
    ASSERT_TRUE(key->SetValue(Text("Expand", "%HOME%/x", RegDataType::ExpandString)));
    ASSERT_TRUE(key->SetValue(Dword("Count", 0xfffffff4u)));
    // The length is given because the bytes start with zeros; without it QByteArray would stop at
    // the first one and hold nothing.
    ASSERT_TRUE(key->SetValue(Bytes("Hours", QByteArray("\x00\x00\x00\x00\x00\x00\x28\x40", 8))));
    ASSERT_TRUE(key->SetValue(Bytes("Empty", QByteArray())));
    ASSERT_TRUE(key->SetValue(Text("Unicode", QString::fromUtf8("été ✓"))));
    // A key without values has no line of its own but its header, so it is lost if the writer
    // skips keys that hold nothing.
    ASSERT_NE(tree.Create(R"(Software\Maker\Prog\2\Empty Key)"), nullptr);

    RegistryTree back;
    // Parse returns the number of lines it skipped; 0 means that the reader understood all that
    // the writer made.
    EXPECT_EQ(back.Parse(tree.Serialize()), 0);
    EXPECT_EQ(back.Serialize(), tree.Serialize());
    // The lookup is spelled in another case than the key was created with, and must still find it.
    const RegKey* read = back.Find(R"(software\MAKER\prog\2\tcv_observer)");
    ASSERT_NE(read, nullptr);
    // Values come back in the order they were set, not sorted, unlike the subkeys in the next
    // test.
    EXPECT_EQ(read->ValueNames(),
              QStringList({"Plain", "Lines", "Expand", "Count", "Hours", "Empty", "Unicode"}));
    EXPECT_EQ(read->FindValue("plain")->text, R"(C:\a "quoted" text ; = [x])");
    EXPECT_EQ(read->FindValue("LINES")->text, "one\ntwo\r\tthree");
    EXPECT_EQ(read->FindValue("Expand")->type, RegDataType::ExpandString);
    EXPECT_EQ(read->FindValue("Expand")->text, "%HOME%/x");
    EXPECT_EQ(read->FindValue("Count")->dword, 0xfffffff4u);
    EXPECT_EQ(read->FindValue("Hours")->bytes, QByteArray("\x00\x00\x00\x00\x00\x00\x28\x40", 8));
    EXPECT_EQ(read->FindValue("Unicode")->text, QString::fromUtf8("été ✓"));
    EXPECT_NE(back.Find(R"(Software\Maker\Prog\2\Empty Key)"), nullptr);
}

// Folding stops at ASCII: "VALUE" overwrites "Value" and leaves 2 in it, while the accented
// capital and small letter stay two names.
TEST(RegistryTree, NamesFoldOnlyAsciiCaseAndKeepTheirSpelling)
{
    RegistryTree tree;
    RegKey* key = tree.Create("Prog");
    ASSERT_TRUE(key->SetValue(Dword("Value", 1)));
    ASSERT_TRUE(key->SetValue(Dword("VALUE", 2))); // same value, first spelling kept
    ASSERT_TRUE(key->SetValue(Dword(QString::fromUtf8("É"), 3)));
    ASSERT_TRUE(key->SetValue(Dword(QString::fromUtf8("é"), 4))); // not the same name
    EXPECT_EQ(key->ValueNames(), QStringList({"Value", QString::fromUtf8("É"), QString::fromUtf8("é")}));
    EXPECT_EQ(key->FindValue("value")->dword, 2u);

    tree.Create(R"(Prog\b)");
    tree.Create(R"(Prog\C)");
    tree.Create(R"(Prog\a)");
    tree.Create(R"(Prog\B)"); // the same key as "b"
    // Subkeys are listed sorted without regard to case, whatever the order of their creation.
    // Plain code order would put "C" before "a".
    EXPECT_EQ(key->SubKeyNames(), QStringList({"a", "b", "C"}));
}

TEST(RegistryTree, RefusesBadNamesAndNeverDeletesTheRoot)
{
    RegistryTree tree;
    EXPECT_EQ(tree.Create("a\\b\nc"), nullptr);
    EXPECT_FALSE(tree.Create("a")->SetValue(Dword("x\ty", 1)));
    // An empty path and one of backslashes alone both mean the root, so Delete must refuse them;
    // "a" still being there shows that nothing went.
    EXPECT_FALSE(tree.Delete(""));
    EXPECT_FALSE(tree.Delete("\\\\"));
    EXPECT_NE(tree.Find("a"), nullptr);
    // Backslashes around a path are ignored, so this names the key "a".
    EXPECT_TRUE(tree.Delete("\\a\\"));
    EXPECT_EQ(tree.Find("a"), nullptr);
}

// The four skipped lines are the bad dword, the garbage, the header of the other root, and the
// value under that header. That last one must not slip into Prog, the key read before it.
TEST(RegistryTree, SkipsUnreadableLinesAndKeepsTheRest)
{
    RegistryTree tree;
    const QByteArray text = "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_CURRENT_USER\\Prog]\n"
                            "\"Good\"=dword:00000010\n"
                            "\"Bad\"=dword:xyz\n"
                            "garbage line\n"
                            "\"Wrapped\"=hex:01,02,\\\n  03\n"
                            "[HKEY_LOCAL_MACHINE\\Other]\n"
                            "\"Lost\"=\"x\"\n"
                            "[HKEY_CURRENT_USER\\Prog\\Sub]\r\n"
                            "@=\"default\"\r\n";
    EXPECT_EQ(tree.Parse(text), 4);
    EXPECT_EQ(tree.Find("Prog")->FindValue("Good")->dword, 16u);
    // A backslash at the end of a hex line continues it on the next, so the two lines give one
    // value of three bytes and neither counts as skipped.
    EXPECT_EQ(tree.Find("Prog")->FindValue("Wrapped")->bytes, QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(tree.Find("Prog")->FindValue("Bad"), nullptr);
    // The sign @ stands for the key's default value, whose name is empty. These last lines also
    // end in CR LF, which must not get into the key name or the text.
    EXPECT_EQ(tree.Find(R"(Prog\Sub)")->FindValue("")->text, "default");
}

// Reading a damaged hive gives what can be read; the first change then writes a clean file, so the
// damaged bytes are first kept beside it under ".bad".
TEST(RegistryHive, SavesAtomicallyAndKeepsABadFileBeforeReplacingIt)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/hive.reg";
    const QByteArray damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\P]\n"
                               "\"Keep\"=dword:00000001\n\x01\x02 broken\n";
    ASSERT_TRUE(TestSupport::WriteFile(path, damaged));

    RegistryHive hive(path);
    quint32 keep = 0;
    hive.Inspect([&](const RegistryTree& t) { keep = t.Find("P")->FindValue("Keep")->dword; });
    EXPECT_EQ(keep, 1u);
    // Only the line with the control characters is unreadable.
    EXPECT_EQ(hive.LastSkippedLines(), 1);

    ASSERT_TRUE(hive.Modify([](RegistryTree& t) { return t.Create("P")->SetValue(Dword("New", 2)); }));
    // The copy is compared byte for byte: it must hold the unreadable line too, which the
    // rewritten hive no longer has.
    EXPECT_EQ(TestSupport::ReadFile(path + ".bad"), damaged);
    RegistryTree reread;
    EXPECT_EQ(reread.Parse(TestSupport::ReadFile(path)), 0);
    EXPECT_EQ(reread.Find("P")->FindValue("Keep")->dword, 1u);
    EXPECT_EQ(reread.Find("P")->FindValue("New")->dword, 2u);
}

TEST(RegistryTree, KeysUpToTheDepthLimitRoundTripInTextOfTheirOwnSize)
{
    // Long names on every level: writing each level's full path would make the text grow with
    // the square of the depth.
    const QString name = QString(100, 'n');
    const QString deepest = QStringList(RegistryTree::kMaxDepth, name).join('\\');
    // The input names the deep path once and a side branch from its third level, so its size is a
    // fair measure for the saved text.
    const QByteArray text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\"
        + deepest.toUtf8() + "]\n\"v\"=dword:00000005\n\n[HKEY_CURRENT_USER\\"
        + QStringList(3, name).join('\\').toUtf8() + "\\Side]\n";
    RegistryTree tree;
    ASSERT_EQ(tree.Parse(text), 0);
    const QByteArray saved = tree.Serialize();
    EXPECT_LT(saved.size(), text.size() + 64);

    RegistryTree back;
    ASSERT_EQ(back.Parse(saved), 0);
    EXPECT_EQ(back.Serialize(), saved);
    ASSERT_NE(back.Find(deepest), nullptr);
    EXPECT_EQ(back.Find(deepest)->FindValue("v")->dword, 5u);
    EXPECT_NE(back.Find(QStringList(3, name).join('\\') + "\\Side"), nullptr);
    EXPECT_NE(back.Find(QStringList(10, name).join('\\')), nullptr); // levels between stay keys

    // One level more is refused, from a file and from code alike.
    EXPECT_EQ(tree.Create(deepest + "\\one more"), nullptr);
    // The header one level too deep and the value under it are the two skipped lines.
    EXPECT_EQ(back.Parse("[HKEY_CURRENT_USER\\" + deepest.toUtf8() + "\\x]\n\"v\"=dword:1\n"), 2);
    // Parse starts from an empty tree: the keys read before are gone, and the refused path leaves
    // none of its upper levels behind.
    EXPECT_EQ(back.Root().SubKeyCount(), 0);
}

// A path of 100000 levels would exhaust the stack of code that recurses once per level. The key is
// refused with its value, two lines, and the key after it is still read.
TEST(RegistryHive, ReadsAHiveNestedFarTooDeepAsDefaultsAndKeepsItAside)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/hive.reg";
    QByteArray deepPath = "HKEY_CURRENT_USER";
    for (int i = 0; i < 100000; ++i)
        deepPath += "\\k";
    const QByteArray original = "Windows Registry Editor Version 5.00\n\n[" + deepPath
        + "]\n\"Deep\"=dword:00000001\n\n[HKEY_CURRENT_USER\\P]\n\"Keep\"=dword:00000007\n";
    ASSERT_TRUE(TestSupport::WriteFile(path, original));

    RegistryHive hive(path);
    // Starts as true, so that the check below also fails if Inspect never calls the function.
    bool deepKeyRead = true;
    quint32 keep = 0;
    hive.Inspect([&](const RegistryTree& t) {
        deepKeyRead = t.Find("k") != nullptr;
        keep = t.Find("P")->FindValue("Keep")->dword;
    });
    EXPECT_FALSE(deepKeyRead);
    EXPECT_EQ(keep, 7u);
    EXPECT_EQ(hive.LastSkippedLines(), 2);

    ASSERT_TRUE(hive.Modify([](RegistryTree& t) { return t.Create("P")->SetValue(Dword("New", 2)); }));
    EXPECT_EQ(TestSupport::ReadFile(path + ".bad"), original);
    const QByteArray saved = TestSupport::ReadFile(path);
    // The deep header alone is over 200000 characters long, so a small file shows that nothing of
    // it was written back.
    EXPECT_LT(saved.size(), 200);
    RegistryTree reread;
    EXPECT_EQ(reread.Parse(saved), 0);
    EXPECT_EQ(reread.Find("P")->FindValue("New")->dword, 2u);
}

// Each hive must pick up the file as the other left it before changing it: if first saved its own
// older tree with "c", the "b" of second would be lost.
TEST(RegistryHive, SeesChangesOfAnotherWriterAndBatchesSaveOnce)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/hive.reg";
    RegistryHive first(path);
    RegistryHive second(path); // stands for another process
    ASSERT_TRUE(first.Modify([](RegistryTree& t) { return t.Create("K")->SetValue(Dword("a", 1)); }));
    // A hive the program makes is readable by its user only.
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
              QFile::Permissions());
    ASSERT_TRUE(second.Modify([](RegistryTree& t) { return t.Create("K")->SetValue(Dword("b", 2)); }));
    ASSERT_TRUE(first.Modify([](RegistryTree& t) { return t.Create("K")->SetValue(Dword("c", 3)); }));
    QStringList names;
    second.Inspect([&](const RegistryTree& t) { names = t.Find("K")->ValueNames(); });
    EXPECT_EQ(names, QStringList({"a", "b", "c"}));

    {
        // The batch saves when it goes out of scope, hence the inner block. Until then second,
        // reading the file, sees the old three values and is not held up by the batch's lock;
        // afterwards it sees 3 + 20 = 23.
        RegistryBatch batch(first);
        ASSERT_TRUE(batch.Locked());
        for (int i = 0; i < 20; ++i)
            first.Modify([i](RegistryTree& t) { return t.Create("K")->SetValue(Dword(QString("v%1").arg(i), quint32(i))); });
        // Nothing is on disk before the batch ends.
        second.Inspect([&](const RegistryTree& t) { names = t.Find("K")->ValueNames(); });
        EXPECT_EQ(names.size(), 3);
    }
    second.Inspect([&](const RegistryTree& t) { names = t.Find("K")->ValueNames(); });
    EXPECT_EQ(names.size(), 23);
}

// Run as a child process by the test below; does nothing in a normal run.
TEST(RegistryHiveWriterProcess, WritesWhenAsked)
{
    const QString path = qEnvironmentVariable("CV_HIVE_CHILD_PATH");
    const QString prefix = qEnvironmentVariable("CV_HIVE_CHILD_PREFIX");
    if (path.isEmpty())
        GTEST_SKIP() << "only runs as a child process";
    RegistryHive hive(path);
    // One Modify for each value, so that the two processes take turns on the file many times
    // instead of once.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(hive.Modify([&](RegistryTree& t) {
            return t.Create("Shared")->SetValue(Dword(prefix + QString::number(i), quint32(i)));
        }));
    }
}

// The test program starts itself twice, with a filter that picks the writer test above and the
// environment telling it where to write. The prefixes keep the names apart, a0 to a39 and b0 to
// b39, so a lost update shows as a count below 80.
TEST(RegistryHive, TwoProcessesWritingAtOnceKeepEveryValue)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/hive.reg";
    QProcess a, b;
    for (auto [proc, prefix] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
        // The environment set on a process replaces the inherited one, so it is built from a copy
        // of this process's own.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CV_HIVE_CHILD_PATH", path);
        env.insert("CV_HIVE_CHILD_PREFIX", prefix);
        proc->setProcessEnvironment(env);
        proc->start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=RegistryHiveWriterProcess.WritesWhenAsked"});
    }
    // Both are started before either is waited for; otherwise they would run one after the other
    // and never compete.
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardOutput().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardOutput().toStdString();

    RegistryHive hive(path);
    int count = 0;
    hive.Inspect([&](const RegistryTree& t) { count = int(t.Find("Shared")->Values().size()); });
    EXPECT_EQ(count, 80);
}

TEST(Autostart, LogonStartKeyMapsToADesktopEntry)
{
    // The key is known by its whole path, with case and outer backslashes ignored, and only under
    // the current user's root.
    EXPECT_TRUE(IsLogonStartKey(RegRoot::CurrentUser, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)"));
    EXPECT_TRUE(IsLogonStartKey(RegRoot::CurrentUser, R"(\software\microsoft\windows\currentversion\run\)"));
    EXPECT_FALSE(IsLogonStartKey(RegRoot::LocalMachine, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Run)"));
    EXPECT_FALSE(IsLogonStartKey(RegRoot::CurrentUser, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\RunOnce)"));

    // Holds the characters that an Exec line treats specially: a space, a percent sign, quotes, a
    // dollar sign and a backslash at the very end, next to the closing quote.
    const QString program = "/opt/my apps/100%/CV_slotkeeper \"x\" $HOME\\";
    ASSERT_TRUE(WriteAutostart("Corvella", program));
    EXPECT_EQ(ReadAutostart("Corvella"), program);
    // Expects the whole list, so the folder must hold no other entry when the test starts.
    EXPECT_EQ(AutostartNames(), QStringList({"Corvella"}));
    const QByteArray entry = TestSupport::ReadFile(AutostartFolder() + "Corvella.desktop");
    // Two layers of escaping meet here. Quoting puts a backslash before a quote, dollar sign or
    // backslash, and the desktop file's string rules then double each backslash: in the file a
    // quote has two before it, and a single backslash becomes four. The percent sign is doubled
    // because one alone begins a field code.
    EXPECT_TRUE(entry.contains("Exec=\"/opt/my apps/100%%/CV_slotkeeper \\\\\"x\\\\\" \\\\$HOME\\\\\\\\\"\n"))
        << entry.toStdString();

    // An empty command takes the entry away: it reads as empty and is no longer listed.
    ASSERT_TRUE(WriteAutostart("Corvella", ""));
    EXPECT_EQ(ReadAutostart("Corvella"), "");
    EXPECT_TRUE(AutostartNames().isEmpty());
    // The name becomes a file name, so one with a path in it is refused; it would land outside the
    // autostart folder.
    EXPECT_FALSE(WriteAutostart("../evil", "/bin/x"));

    ASSERT_TRUE(WriteAutostart("Plain", "/usr/bin/CV_slotkeeper"));
    // A command without special characters is written bare, without quotes.
    EXPECT_TRUE(TestSupport::ReadFile(AutostartFolder() + "Plain.desktop").contains("Exec=/usr/bin/CV_slotkeeper\n"));
    EXPECT_EQ(ReadAutostart("Plain"), "/usr/bin/CV_slotkeeper");
}
