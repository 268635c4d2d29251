/*
 * Exercises IniFile from raw bytes through lookup, editing and writing back to bytes. The tests
 * feed Parse or the Write calls, then compare the ordered section and key lists, single values, or
 * the exact output of Text. Save and Load run the same path through real files in a temporary
 * directory that is removed when the test ends. Each test builds its own IniFile objects, but
 * inside a test the steps build on each other, so reordering them changes the expected results.
 */
#include "IniFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Platform;

TEST(IniFile, KeepsOrderCaseAndBlanksOfValues)
{
    IniFile ini;
    // The input mixes CRLF and bare LF line ends. [ZETA] reopens [Zeta], so "late" joins the first
    // section, which keeps its first spelling and place.
    ini.Parse("; comment\r\n"
              "stray=before any section\r\n"
              "[Zeta]\r\n"
              "Sep= \r\n"
              "Empty=\r\n"
              "  Spaced Key  =  two blanks each side  \r\n"
              "no equals sign\n"
              "B=x=y\n"
              "[alpha]\n"
              "Name=A\n"
              "[ZETA]\n"
              "late=joined\n");
    EXPECT_EQ(ini.Sections(), QStringList({ "Zeta", "alpha" }));
    EXPECT_EQ(ini.Keys("zeta"), QStringList({ "Sep", "Empty", "Spaced Key", "B", "late" }));
    EXPECT_EQ(ini.Value("Zeta", "sep"), QString(" "));
    // An empty value still counts as present, unlike the missing key and section below, whose
    // results test false.
    EXPECT_EQ(ini.Value("Zeta", "Empty"), QString());
    EXPECT_EQ(ini.Value("Zeta", "Spaced Key"), QString("  two blanks each side  "));
    // Only the first equals sign splits the line, so "B=x=y" gives key B and value "x=y".
    EXPECT_EQ(ini.Value("Zeta", "B"), QString("x=y"));
    EXPECT_FALSE(ini.Value("Zeta", "stray"));
    EXPECT_FALSE(ini.Value("Missing", "Sep"));
    EXPECT_EQ(ini.ReadString("alpha", "Nope", "dflt"), "dflt");
}

TEST(IniFile, WritesWindowsTextAndReadsItBack)
{
    IniFile ini;
    EXPECT_TRUE(ini.WriteString("CV ENGINE PRESETS -> Trip ", "Name", "Trip "));
    EXPECT_TRUE(ini.WriteString("CV ENGINE PRESETS -> Trip ", "Params_Files_SepMain", " "));
    EXPECT_TRUE(ini.WriteInteger("CV ENGINE PRESETS -> Trip ", "Params_Files_PickMode", -3));
    EXPECT_TRUE(ini.WriteString("Second", "K", QString::fromUtf8("été ✓")));
    // Matching ignores case, so this replaces the first value in place; the section and key keep
    // their original spelling and order.
    EXPECT_TRUE(ini.WriteString("cv engine presets -> trip ", "name", "Replaced"));
    EXPECT_EQ(ini.Text(),
              QByteArray("[CV ENGINE PRESETS -> Trip ]\r\n"
                         "Name=Replaced\r\n"
                         "Params_Files_SepMain= \r\n"
                         "Params_Files_PickMode=-3\r\n"
                         "\r\n"
                         "[Second]\r\n")
                  + QString::fromUtf8("K=été ✓\r\n").toUtf8());

    IniFile back;
    back.Parse(ini.Text());
    EXPECT_EQ(back.Text(), ini.Text());
}

TEST(IniFile, RefusesWhatWouldBreakTheText)
{
    IniFile ini;
    EXPECT_FALSE(ini.WriteString("A]B", "K", "v"));
    EXPECT_FALSE(ini.WriteString("A\nB", "K", "v"));
    EXPECT_FALSE(ini.WriteString("S", "K=1", "v"));
    EXPECT_FALSE(ini.WriteString("S", "", "v"));
    EXPECT_FALSE(ini.WriteString("S", "[K", "v"));
    EXPECT_FALSE(ini.WriteString("S", ";K", "v"));
    EXPECT_FALSE(ini.WriteString("S", " K", "v"));
    // Written out, this value would read back as a new section header.
    EXPECT_FALSE(ini.WriteString("S", "K", "line\r\n[Injected]"));
    // A refused write must not leave an empty section "S" behind either.
    EXPECT_TRUE(ini.Sections().isEmpty());
}

TEST(IniFile, ReadsUtf16AndBomFiles)
{
    IniFile ini;
    QByteArray utf16("\xFF\xFE", 2);
    // Appends each code unit low byte first, matching the FF FE mark.
    for (QChar c : QString("[S]\r\nK=v\r\n")) {
        utf16.append(char(c.unicode() & 0xff));
        utf16.append(char(c.unicode() >> 8));
    }
    ini.Parse(utf16);
    EXPECT_EQ(ini.Value("S", "K"), QString("v"));
    ini.Parse("\xEF\xBB\xBF[S]\nK=w\n");
    EXPECT_EQ(ini.Value("S", "K"), QString("w"));
}

TEST(IniFile, SavesNewAndExistingFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("presets.cvi");
    IniFile ini;
    ini.WriteString("S", "K", "1");
    ASSERT_TRUE(ini.Save(path).IsOk());
    EXPECT_EQ(TestSupport::ReadFile(path), QByteArray("[S]\r\nK=1\r\n"));
    ini.WriteString("S", "K", "2");
    ASSERT_TRUE(ini.Save(path).IsOk());
    IniFile back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.Value("S", "K"), QString("2"));

    QString error;
    // A failed load also drops the "S" section loaded above.
    EXPECT_FALSE(back.Load(dir.filePath("missing.cvi"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(back.Sections().isEmpty());
    EXPECT_FALSE(ini.Save(dir.filePath("no/such/folder/x.cvi")).IsOk());

    // Resizing gives a file one byte over the limit without writing its content.
    QFile huge(dir.filePath("huge.cvi"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(IniFile::MaxFileSize + 1));
    huge.close();
    EXPECT_FALSE(back.Load(huge.fileName(), &error));
}

TEST(IniFile, LookupsStayRightAfterDeletionsAndBinaryIsNoText)
{
    IniFile ini;
    ini.Parse("[A]\nk1=1\nk2=2\nk3=3\n[B]\nx=b\n[C]\ny=c\n");
    ASSERT_TRUE(ini.IsText());
    // Removing k1 moves k2 and k3 up one place, so a lookup relying on old positions would miss
    // k3.
    ini.DeleteKey("a", "K1");
    EXPECT_EQ(ini.ReadString("A", "k3", ""), "3");
    EXPECT_EQ(ini.Keys("A"), QStringList({ "k2", "k3" }));
    // C likewise moves from third to second, and the later write must find it there.
    ini.EraseSection("b");
    EXPECT_EQ(ini.ReadString("C", "Y", ""), "c");
    EXPECT_TRUE(ini.WriteString("c", "z", "new"));
    EXPECT_EQ(ini.Sections(), QStringList({ "A", "C" }));
    EXPECT_EQ(ini.Keys("C"), QStringList({ "y", "z" }));

    struct Case
    {
        QByteArray bytes;
        bool text;
    };
    // Explicit lengths keep the bytes after the first zero. Zero bytes are accepted in the last
    // case, which starts with a UTF-16 mark, but not in the third.
    const Case cases[] = {
        { "[S]\nk=v\n", true },
        { "[S]\nk=Caf\xe9\n", true }, // an 8-bit code page of an older program
        { QByteArray("\x89PNG\r\n\x1a\n\0\0\0\r[S]\nk=v\n", 21), false },
        { QByteArray("\xFF\xFE[\0S\0]\0", 8), true },
    };
    // One object is reused, so IsText must turn true again after the binary case.
    for (const Case& c : cases) {
        ini.Parse(c.bytes);
        EXPECT_EQ(ini.IsText(), c.text) << c.bytes.toHex().toStdString();
    }
    ini.Clear();
    EXPECT_TRUE(ini.IsText());
}
