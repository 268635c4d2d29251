// The string table: its ids and groups, the texts of the four languages and the source table
// they are generated from.

#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_RES_DE.h"
#include "KVRComps_ThumbsBrowser_RES_EN.h"
#include "KVRComps_ThumbsBrowser_RES_ES.h"
#include "KVRComps_ThumbsBrowser_RES_IT.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>
#include <memory>
#include <vector>

namespace {

// Both ends belong to the range, so a group holds last - first + 1 ids: 1001 to 1016 makes 16. The
// prefix is needed for the comparison with the source table, where the field names appear as text.
struct Group
{
    int first;
    int last;
    const char* prefix;
};

// The nine groups of ids, with the prefix of their fields.
const std::vector<Group> kGroups = {
    { 1001, 1016, "FRS_TBSORT_" },     { 1101, 1103, "FRS_METAHLP_" },
    { 2001, 2006, "FRS_METAPN_" },     { 3001, 3010, "FRS_SH_OP_" },
    { 4001, 4010, "FRS_INFOFORM_" },   { 5001, 5028, "FRS_CAP_" },
    { 6001, 6030, "FRS_IPTCTAG_PS_" }, { 7001, 7071, "FRS_XMP_" },
    { 8001, 8072, "FRS_EXIF_" },
};

// The order EN, IT, ES, DE is shared by position with AllTables, with the four texts of a Row and
// with the text columns of the source table. Reordering one of them alone would compare texts of
// different languages.
const TKVRCompsLanguage kLanguages[] = { kvrLng_EN, kvrLng_IT, kvrLng_ES, kvrLng_DE };

// Builds the tables from their classes directly, without the factory that TextOf uses. The index
// in the vector is the language number in the failure messages: 0 EN, 1 IT, 2 ES, 3 DE.
std::vector<std::unique_ptr<TTBTranslateMemory>> AllTables()
{
    std::vector<std::unique_ptr<TTBTranslateMemory>> tables;
    tables.push_back(std::make_unique<TTBTranslateMemory_EN>());
    tables.push_back(std::make_unique<TTBTranslateMemory_IT>());
    tables.push_back(std::make_unique<TTBTranslateMemory_ES>());
    tables.push_back(std::make_unique<TTBTranslateMemory_DE>());
    return tables;
}

// Goes through CreateTranslateMemory, so a wrong pairing of a language with its table shows up
// here, which AllTables cannot reveal.
QString TextOf(TKVRCompsLanguage lng, int id)
{
    return CreateTranslateMemory(lng)->GetStr(id);
}

} // namespace

TEST(StringTable, Has246IdsInNineGroupsWithoutGaps)
{
    std::vector<int> expected;
    for (const Group& group : kGroups) {
        for (int id = group.first; id <= group.last; ++id)
            expected.push_back(id);
    }
    // 16 + 3 + 6 + 10 + 10 + 28 + 30 + 71 + 72 = 246. This checks kGroups itself before it serves
    // as the measure for ResStrIds.
    ASSERT_EQ(expected.size(), 246u);
    // Comparing whole vectors checks the order too: the ids must ascend group by group, since a
    // field is the position of its id.
    EXPECT_EQ(std::vector<int>(ResStrIds.begin(), ResStrIds.end()), expected);
    // The round trip from field to id and back must end at the same field, which also rules out
    // two fields sharing an id.
    for (int field = 0; field < TTBTranslateMemoryFieldCount; ++field)
        EXPECT_EQ(ResStrFieldIndex(ResStrIds[field]), field);

    // The tag groups: 30 IPTC datasets, 71 XMP fields, EXIF indexes 0 to 71.
    EXPECT_EQ(ResStrFieldIndex(6030) - ResStrFieldIndex(6001) + 1, 30);
    EXPECT_EQ(ResStrFieldIndex(7071) - ResStrFieldIndex(7001) + 1, 71);
    // The EXIF ids are 8001 plus a zero-based index, so index 71 is id 8072 and the span counts 72
    // entries.
    EXPECT_EQ(ResStrFieldIndex(8001 + 71) - ResStrFieldIndex(8001) + 1, 72);
    // ResStrIds is indexed by the field constants. Checking the first, one in between and the last
    // ties the enumeration to the numbers, because a constant added or dropped on the way would
    // shift the later ones.
    EXPECT_EQ(ResStrIds[FRS_TBSORT_NameA], 1001);
    EXPECT_EQ(ResStrIds[FRS_CAP_SHOWOTHER4], 5028);
    EXPECT_EQ(ResStrIds[FRS_EXIF_SubjectLocation], 8072);
}

// A text of blanks alone counts as missing, hence trimmed(). The checks go on after a failure, so
// one run lists all the gaps.
TEST(StringTable, EveryIdHasATextInEveryLanguage)
{
    const auto tables = AllTables();
    for (size_t l = 0; l < tables.size(); ++l) {
        for (int id : ResStrIds) {
            const QString text = tables[l]->GetStr(id);
            EXPECT_FALSE(text.trimmed().isEmpty()) << "language " << l << " id " << id;
        }
    }
}

TEST(StringTable, IdsOutsideTheTableAreEmpty)
{
    // Holds the ids just before and just after each group, such as 1000 and 1017, some ids deep in
    // the gaps (1050, 4500) and the limits of int, where a subtraction of a group's first id could
    // overflow: INT_MIN - 1001 does not fit an int.
    const int outside[]
        = { 0,    1000, 1017, 1100, 1104, 2000, 2007, 3000, 3011, 4000, 4011, 5000,    5029,
            6000, 6031, 7000, 7072, 8000, 8073, 9000, -1,   1,    1050, 4500, INT_MIN, INT_MAX };
    const auto tables = AllTables();
    for (const auto& table : tables) {
        for (int id : outside)
            EXPECT_TRUE(table->GetStr(id).isEmpty()) << id;
    }
}

TEST(StringTable, PlaceholdersStandWhereEnglishHasThem)
{
    const TTBTranslateMemory_EN english;
    const auto tables = AllTables();
    for (int id : ResStrIds) {
        const QString en = english.GetStr(id);
        // 3008 and 3009 are the two texts that take an argument. A further text with a placeholder
        // has to be added here.
        const bool hasPlaceholder = id == 3008 || id == 3009;
        EXPECT_EQ(en.count(QStringLiteral("%s")), hasPlaceholder ? 1 : 0) << id;
        for (const auto& table : tables) {
            const QString text = table->GetStr(id);
            EXPECT_EQ(text.count(QStringLiteral("%s")), en.count(QStringLiteral("%s"))) << id;
            // Counting the bare percent signs catches an extra one that the search for %s misses,
            // such as "50 %" in a single translation.
            EXPECT_EQ(text.count(QLatin1Char('%')), en.count(QLatin1Char('%'))) << id;
        }
    }
}

TEST(StringTable, TellingRowsAreExact)
{
    // Blanks and dots count: the Italian text of 4001 ends at the colon, while the other three
    // have a blank after it. The texts stand in the order of kLanguages.
    struct Row
    {
        int id;
        const char* texts[4];
    };
    const Row rows[] = {
        { 1001, { "Name ->", "Nome ->", "Nombre ->", "Name ->" } },
        { 2006, { "Common", "Comuni", "Común", "Allgemein" } },
        { 3004,
          { "Copying Files..", "Copia files in corso..", "Copiar archivos en curso ..",
            "Dateien werden kopiert.." } },
        { 4001, { "Date: ", "Data:", "Fecha: ", "Datum: " } },
        { 4007,
          { "Save/Rename", "Salva/Rinomina", "Guardar / Cambiar nombre ",
            "Speichern / Umbenennen" } },
        { 5018,
          { "Create Date-Time", "Data-Ora Creazione", "Fecha-Hora de creación",
            "Erstellungsdatum - Uhrzeit" } },
        { 6005,
          { "Date Created (YYYYMMDD)", "Data Creazione (AAAAMMGG)", "Fecha de creación (AAAAMMDD)",
            "Erstellungsdatum (JJJJMMTT)" } },
        { 8058, { "Title (Windows)", "Titolo (Windows)", "Título (Windows)", "Titel (Windows)" } },
    };
    // TextOf asks the factory, so a row also shows that kLanguages[l] leads to the table of that
    // language. The literals hold accented letters, which fromUtf8 decodes.
    for (const Row& row : rows) {
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(TextOf(kLanguages[l], row.id), QString::fromUtf8(row.texts[l]))
                << row.id << " language " << l;
    }
}

TEST(StringTable, EnglishTextsKeepTheirOwnForm)
{
    const TTBTranslateMemory_EN en;
    const struct
    {
        int id;
        const char* text;
    } rows[] = {
        { 4001, "Date: " },
        { 4002, "Image Size: " },
        { 3004, "Copying Files.." },
        { 3010,
          "There are internet files, for which only a copy is possible.Do you want to "
          "transfer them anyway?" },
        { 3008,
          "Warning! Recycling not allowed for %s files because they are on Portable "
          "Devices. Instead do you want to delete them? (This cannot be undone!)" },
        { 5011, "Exif Rating" },
        { 5013, "Rating" },
        { 5018, "Create Date-Time" },
        { 5020, "Edit Date-Time" },
        { 6006, "Time Created (HHMMSS±HHMM)" },
        { 8001, "User Comment" },
        { 8072, "Subject Location" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(en.GetStr(row.id), QString::fromUtf8(row.text)) << row.id;

    // The repeated texts.
    const std::pair<int, int> same[]
        = { { 1013, 1001 }, { 1014, 1002 }, { 1015, 1009 }, { 1016, 1010 }, { 5014, 5001 } };
    // The two ids of a pair are compared with each other and not with a literal, so a change to
    // the text of 1001 calls for the same change to 1013.
    for (const auto& [id, other] : same)
        EXPECT_EQ(en.GetStr(id), en.GetStr(other)) << id;
    for (int id = 5025; id <= 5028; ++id)
        EXPECT_EQ(en.GetStr(id), QStringLiteral("Other"));
    // Text takes the field where GetStr takes the id: FRS_TBSORT_NameA is field 0, and its id is
    // 1001.
    EXPECT_EQ(en.Text(FRS_TBSORT_NameA), QStringLiteral("Name ->"));
}

TEST(StringTable, TranslationsAreTranslated)
{
    // Words that read the same in every language (Firmware, Copyright, "Info") are few; a table
    // that repeats the English texts is not a translation.
    const TTBTranslateMemory_EN en;
    const TTBTranslateMemory_IT it;
    const TTBTranslateMemory_ES es;
    const TTBTranslateMemory_DE de;
    const TTBTranslateMemory* others[] = { &it, &es, &de };
    for (const TTBTranslateMemory* table : others) {
        int sameAsEnglish = 0;
        for (int id : ResStrIds)
            sameAsEnglish += table->GetStr(id) == en.GetStr(id) ? 1 : 0;
        // 25 of 246 ids is about a tenth, which leaves room for words that need no translation. A
        // table filled with the English texts would reach 246.
        EXPECT_LT(sameAsEnglish, 25);
    }
    // The repeated sorts repeat in every language, too.
    for (const TTBTranslateMemory* table : others) {
        EXPECT_EQ(table->GetStr(1013), table->GetStr(1001));
        EXPECT_EQ(table->GetStr(1016), table->GetStr(1010));
        EXPECT_EQ(table->GetStr(5014), table->GetStr(5001));
    }
}

TEST(StringTable, CaptionSettingsMapToTheirIds)
{
    // Caption setting ordinals (cap_ShowFileName = 0 ... cap_Other4 = 28): 5001 + ordinal up to
    // cap_ShowBottomTitle (22), no text for cap_ShowCustomMetaData (23), then 5000 + ordinal.
    const char* names[29] = { "Name",           "Date",
                              "Size",           "Dimensions",
                              "Exif Date-Time", "Exif Author",
                              "Exif Title",     "Exif Subject",
                              "Exif Comment",   "Exif Keywords",
                              "Exif Rating",    "Keywords",
                              "Rating",         "Name",
                              "Path",           "Dimensions and Size",
                              "Create Date",    "Create Date-Time",
                              "Edit Date",      "Edit Date-Time",
                              "File Type",      "Top Title",
                              "Bottom Title",   nullptr,
                              "Info",           "Other",
                              "Other",          "Other",
                              "Other" };
    const TTBTranslateMemory_EN en;
    for (int ordinal = 0; ordinal < 29; ++ordinal) {
        // Either formula would land on a neighbour's id: 5001 + 23 = 5024 belongs to cap_General
        // and 5000 + 23 = 5023 to cap_ShowBottomTitle.
        if (ordinal == 23)
            continue; // cap_ShowCustomMetaData
        // Ordinal 22 gives 5023 and ordinal 24 gives 5024, so the ids run on without a hole where
        // the ordinals skip one.
        const int id = ordinal < 23 ? 5001 + ordinal : 5000 + ordinal;
        EXPECT_EQ(en.GetStr(id), QString::fromUtf8(names[ordinal])) << ordinal;
    }
    EXPECT_EQ(ResStrFieldIndex(5024), FRS_CAP_SHOWGENERAL);
    EXPECT_EQ(ResStrFieldIndex(5028), FRS_CAP_SHOWOTHER4);
}

TEST(StringTable, LookupsReferToTheStaticTables)
{
    // No copy, no allocation: every lookup of a text gives the same static characters.
    const TTBTranslateMemory_DE de;
    const QString first = de.GetStr(5003);
    const QString second = de.GetStr(5003);
    EXPECT_EQ(first, QString::fromUtf8("Größe"));
    // Equal addresses, not just equal texts. The strings are const and read through constData,
    // because a non-const access would detach them into copies.
    EXPECT_EQ(first.constData(), second.constData());
    EXPECT_EQ(first.capacity(), 0); // raw data, not an allocated copy
}

TEST(StringTable, GeneratedTablesMatchTheSourceTable)
{
    // CV_SOURCE_DIR is fixed at compile time, so the source tree must still be in that place when
    // the test runs.
    const QString source = QStringLiteral(CV_SOURCE_DIR)
        + QStringLiteral("/components/foundations/KVRComps_ThumbsBrowser_RES.tsv");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << source.toStdString();
    // The file is opened without text mode, so a carriage return would stay in the last cell and
    // fail the comparison with the header.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // A final newline leaves one empty piece after the split. Just one is dropped, so a further
    // blank line raises the count and fails the next check.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    ASSERT_EQ(lines.size(), 247);
    // takeFirst also removes the header from the 247 lines, so row 0 now belongs to ResStrIds[0].
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("id\tfield\ten\tit\tes\tde"));

    const auto tables = AllTables();
    for (int row = 0; row < lines.size(); ++row) {
        const QStringList cells = lines[row].split(QLatin1Char('\t'));
        // Stops the test before cells[2 + l] can read past the end of a short row.
        ASSERT_EQ(cells.size(), 6) << row;
        // toInt gives 0 for a cell that is no number. As 0 lies in no group, such a row fails the
        // checks below.
        const int id = cells[0].toInt();
        EXPECT_EQ(id, ResStrIds[row]);
        bool inGroup = false;
        for (const Group& group : kGroups) {
            if (id >= group.first && id <= group.last) {
                inGroup = true;
                EXPECT_TRUE(cells[1].startsWith(QLatin1String(group.prefix))) << id;
            }
        }
        EXPECT_TRUE(inGroup) << id;
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(tables[l]->GetStr(id), cells[2 + l]) << id << " language " << l;
    }
}
