// The metadata tag model: standard tags, string ids, tag strings and their parsers, tag lists,
// languages; file records, fields and options.

#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Expected texts are fetched in English explicitly, so they do not follow the global language that
// some tests change.
QString En(int id)
{
    return TB_GetResStrLang(kvrLng_EN, id);
}

// Restores the global language when a test changed it.
class GlobalLanguageGuard
{
public:
    GlobalLanguageGuard()
        : fLanguage(KVRCompsGlobal()->Language())
    {
    }
    // Runs on every exit from the test, including the early return of a failed ASSERT, so later
    // tests that need English do not inherit another language.
    ~GlobalLanguageGuard() { KVRCompsGlobal()->SetLanguage(fLanguage); }

private:
    TKVRCompsLanguage fLanguage;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Standard tags and string ids
// ---------------------------------------------------------------------------------------------

TEST(MetaTags, StandardModelHoldsEveryFamilyWithItsIdsAndDescriptions)
{
    // A tag list takes its descriptions in the language that is global when it is built. Without
    // English here, each comparison with En() below would fail for a reason unrelated to the tag
    // tables.
    ASSERT_EQ(TB_GlobalResStrManager()->Language(), kvrLng_EN);
    const TThumbsbrowser_MetaTags tags;
    EXPECT_FLOAT_EQ(tags.Version(), 1.0f);
    // The counts are asserted, not just expected, because the loops below run to these same
    // numbers and Tag() throws std::out_of_range past the end.
    ASSERT_EQ(tags.ExifTags()->Count(), 72);
    ASSERT_EQ(tags.IptcTags()->Count(), 30);
    ASSERT_EQ(tags.XmpTags()->Count(), 71);
    ASSERT_EQ(tags.CommonTags()->Count(), 7);

    for (int i = 0; i < 72; ++i) {
        const TTBExifTag* t = tags.ExifTags()->Tag(i);
        EXPECT_EQ(t->idx(), i);
        EXPECT_EQ(t->DataType(), mdft_Exif);
        // For Exif tags the index, the list position and the string id move together: position 0
        // has id 8001 and position 71 has 8072. Inserting a tag in the middle would shift the
        // texts of all later ones.
        EXPECT_EQ(t->LangStrId(), 8001 + i);
        EXPECT_EQ(t->Desc(), En(8001 + i));
        EXPECT_FALSE(t->Desc().isEmpty()) << i;
    }
    // The data sets in list order, which is not numeric order. String ids follow this order and
    // not the data set number: data set 5 stands first and gets 6001, while 116 stands last, at
    // position 29, and gets 6030.
    const int iptcDSets[30] = { 5, 120, 25, 40, 55, 60, 80, 85, 90, 95, 100, 101, 103, 110, 122,
                                7, 10,  15, 20, 22, 30, 35, 45, 47, 50, 65,  70,  75,  130, 116 };
    for (int p = 0; p < 30; ++p) {
        const TTBIptcTag* t = tags.IptcTags()->Tag(p);
        EXPECT_EQ(t->Rec(), 2);
        EXPECT_EQ(t->DSet(), iptcDSets[p]) << p;
        EXPECT_EQ(t->DataType(), mdft_Iptc);
        EXPECT_EQ(t->LangStrId(), 6001 + p);
        EXPECT_EQ(t->Desc(), En(6001 + p));
        EXPECT_FALSE(t->Desc().isEmpty()) << p;
    }
    for (int p = 0; p < 71; ++p) {
        const TTBXmpTag* t = tags.XmpTags()->Tag(p);
        EXPECT_EQ(t->DataType(), mdft_Xmp);
        // XMP ids also count by position, so photoshop:ColorMode at position 40 has 7041. The name
        // is printed on failure because a shifted table is easier to recognise by name than by
        // number.
        EXPECT_EQ(t->LangStrId(), 7001 + p) << t->Name().toStdString();
        EXPECT_EQ(t->Desc(), En(7001 + p));
        EXPECT_FALSE(t->Desc().isEmpty()) << p;
    }
    // The loop above proves only that ids follow positions. These names pin which tag sits where,
    // so swapping two entries between the fixed points' neighbours needs a look at the string
    // table too.
    EXPECT_EQ(tags.XmpTags()->Tag(0)->Name(), "aux:ApproximateFocusDistance");
    EXPECT_EQ(tags.XmpTags()->Tag(10)->Name(), "cc:AttributionName");
    EXPECT_EQ(tags.XmpTags()->Tag(21)->Name(), "dc:Contributor");
    EXPECT_EQ(tags.XmpTags()->Tag(36)->Name(), "photoshop:AuthorsPosition");
    EXPECT_EQ(tags.XmpTags()->Tag(40)->Name(), "photoshop:ColorMode");
    EXPECT_EQ(tags.XmpTags()->Tag(56)->Name(), "xmp:Advisory");
    EXPECT_EQ(tags.XmpTags()->Tag(70)->Name(), "xmp:Title");
}

TEST(MetaTags, CommonTagsLinkTheirExifIptcAndXmpTags)
{
    const TThumbsbrowser_MetaTags tags;
    struct Link
    {
        std::vector<int> exif;
        std::vector<int> iptc;
        const char* xmp;
    };
    // The row number is the position of the common tag. An empty list means that the tag has no
    // link of that kind: the last two rows have no Exif link, and rows 2 and 3 have no IPTC link.
    // Each row names exactly one XMP tag.
    const Link links[7] = {
        { { 57 }, { 5 }, "dc:Title" },
        { { 61 }, { 120 }, "dc:Subject" },
        { { 58 }, {}, "dc:Description" },
        { { 62 }, {}, "xmp:Rating" },
        { { 60 }, { 25 }, "xmp:Keywords" },
        { {}, { 15 }, "photoshop:Category" },
        { {}, { 20 }, "photoshop:SupplementalCategories" },
    };
    for (int p = 0; p < 7; ++p) {
        const TTBCommonTag* t = tags.CommonTags()->Tag(p);
        EXPECT_EQ(t->DataType(), mdft_Common);
        // A common tag has no string id of its own, so its description has to come from a linked
        // tag.
        EXPECT_EQ(t->LangStrId(), -1);
        ASSERT_EQ(t->LinkedEXIFTags()->Count(), int(links[p].exif.size())) << p;
        for (size_t i = 0; i < links[p].exif.size(); ++i)
            EXPECT_EQ(t->LinkedEXIFTags()->Tag(int(i))->idx(), links[p].exif[i]);
        ASSERT_EQ(t->LinkedIPTCTags()->Count(), int(links[p].iptc.size())) << p;
        for (size_t i = 0; i < links[p].iptc.size(); ++i) {
            EXPECT_EQ(t->LinkedIPTCTags()->Tag(int(i))->Rec(), 2);
            EXPECT_EQ(t->LinkedIPTCTags()->Tag(int(i))->DSet(), links[p].iptc[i]);
        }
        // Must hold before Tag(0) is read below, since an empty list would make that call throw.
        ASSERT_EQ(t->LinkedXMPTags()->Count(), 1);
        const TTBXmpTag* xmp = t->LinkedXMPTags()->Tag(0);
        EXPECT_EQ(xmp->Name(), links[p].xmp);
        // The linked tags carry their own ids; the common description is the XMP one.
        EXPECT_EQ(xmp->LangStrId(), TB_XmpTagLangId(xmp->Name()));
        EXPECT_EQ(t->Desc(), xmp->Desc());
        EXPECT_FALSE(t->Desc().isEmpty());
    }
    // Each linked tag is written as a kind marker followed by its own tag string in brackets, in
    // the order Exif, IPTC, XMP. The ids follow from the positions: Exif index 57 gives 8001 + 57
    // = 8058, and dc:Title at position 34 gives 7001 + 34 = 7035.
    EXPECT_EQ(tags.CommonTags()->TagAsStr(0),
              "{EXIF}[57|" + En(8058) + "]{IPTC}[2|5|" + En(6001) + "]{XMP}[dc:Title|" + En(7035)
                  + "]");
}

TEST(MetaTags, StringIdRules)
{
    EXPECT_EQ(TB_ExifTagLangId(0), 8001);
    EXPECT_EQ(TB_ExifTagLangId(71), 8072);
    // Only indexes 0 to 71 have an id. The first value past either end gives -1 instead of running
    // into a neighbouring range of ids.
    EXPECT_EQ(TB_ExifTagLangId(72), -1);
    EXPECT_EQ(TB_ExifTagLangId(-1), -1);
    EXPECT_EQ(TB_IptcTagLangId(2, 116), 6030);
    EXPECT_EQ(TB_IptcTagLangId(2, 5), 6001);
    // Record and data set must both match: data set 5 is known in record 2 but not in record 1,
    // and record 2 has no data set 6.
    EXPECT_EQ(TB_IptcTagLangId(1, 5), -1);
    EXPECT_EQ(TB_IptcTagLangId(2, 6), -1);
    EXPECT_EQ(TB_XmpTagLangId("photoshop:ColorMode"), 7041);
    // Names are matched whole and with their case, in the prefix as well as in the part after the
    // colon.
    EXPECT_EQ(TB_XmpTagLangId("Photoshop:ColorMode"), -1);
    EXPECT_EQ(TB_XmpTagLangId("dc:title"), -1);
    EXPECT_EQ(TB_XmpTagLangId(""), -1);

    // An unknown key still makes a usable tag, without id or description.
    const TTBExifTag exif(99);
    EXPECT_EQ(exif.LangStrId(), -1);
    EXPECT_TRUE(exif.Desc().isEmpty());
    const TTBIptcTag iptc(1, 90, "Coded set");
    EXPECT_EQ(iptc.LangStrId(), -1);
    // With no id there is no table text to load, so the description given to the constructor
    // stays.
    EXPECT_EQ(iptc.Desc(), "Coded set");
}

// ---------------------------------------------------------------------------------------------
// Tag strings
// ---------------------------------------------------------------------------------------------

TEST(MetaTagStrings, EveryStandardTagRoundTripsThroughItsParser)
{
    const TThumbsbrowser_MetaTags tags;
    for (int i = 0; i < tags.ExifTags()->Count(); ++i) {
        const QString s = tags.ExifTags()->TagAsStr(i);
        const auto t = TB_ExifTagFromStr(s);
        // Asserted because the lines below dereference the parsed tag, which is null when the
        // string does not parse.
        ASSERT_TRUE(t) << s.toStdString();
        EXPECT_EQ(t->idx(), tags.ExifTags()->Tag(i)->idx());
        EXPECT_EQ(t->Desc(), tags.ExifTags()->Tag(i)->Desc());
        // Getting back i for every position also shows that no two tags of the list share a key;
        // with a duplicate, one of the two positions would come back wrong.
        EXPECT_EQ(tags.ExifTags()->GetTagIdx(*t), i);
    }
    for (int i = 0; i < tags.IptcTags()->Count(); ++i) {
        const QString s = tags.IptcTags()->TagAsStr(i);
        const auto t = TB_IptcTagFromStr(s);
        ASSERT_TRUE(t) << s.toStdString();
        EXPECT_EQ(TB_IptcTagToStr(t.get()), s);
        EXPECT_EQ(tags.IptcTags()->GetTagIdx(*t), i);
    }
    for (int i = 0; i < tags.XmpTags()->Count(); ++i) {
        const QString s = tags.XmpTags()->TagAsStr(i);
        const auto t = TB_XmpTagFromStr(s);
        ASSERT_TRUE(t) << s.toStdString();
        EXPECT_EQ(TB_XmpTagToStr(t.get()), s);
        EXPECT_EQ(tags.XmpTags()->GetTagIdx(*t), i);
    }
    for (int i = 0; i < tags.CommonTags()->Count(); ++i) {
        const QString s = tags.CommonTags()->TagAsStr(i);
        const auto t = TB_CommonTagFromStr(s);
        EXPECT_EQ(TB_CommonTagToStr(t.get()), s);
        EXPECT_EQ(t->LangStrId(), -1);
        // The descriptions travel inside the string, so the rebuilt tag gets its text from the
        // parsed XMP item and needs no id for it.
        EXPECT_EQ(t->Desc(), tags.CommonTags()->Tag(i)->Desc());
        EXPECT_EQ(tags.CommonTags()->GetTagIdx(*t), i);
    }
    EXPECT_EQ(TB_CommonTagToStr(nullptr), "");
    EXPECT_EQ(TB_ExifTagToStr(nullptr), "");
    // A common tag without links gives the empty string.
    EXPECT_EQ(TB_CommonTagToStr(TB_CommonTagFromStr("nothing here").get()), "");
}

TEST(MetaTagStrings, ExifAndXmpParsing)
{
    struct Case
    {
        // idx and desc are compared only when ok is true; in failing rows they are mere fillers.
        const char* text;
        bool ok;
        int idx;
        const char* desc;
    };
    // The text is split at the first bar, so "12|a|b" gives 12 and "a|b". The bar is required even
    // when the description is empty, and the part before it must be a whole number. A negative
    // number parses, although no standard tag has one.
    const Case exifCases[] = {
        { "12|a|b", true, 12, "a|b" }, { "0|", true, 0, "" },     { "-3|x", true, -3, "x" },
        { "|12", false, 0, "" },       { "x|12", false, 0, "" },  { "12", false, 0, "" },
        { "", false, 0, "" },          { "1.5|x", false, 0, "" },
    };
    for (const Case& c : exifCases) {
        // Declared inside the loop so that a value left by an earlier case cannot satisfy a later
        // one.
        int idx = 0;
        QString desc;
        EXPECT_EQ(TB_ParseExifTagStr(c.text, idx, desc), c.ok) << c.text;
        // The function that builds a tag must accept and refuse the same strings as the plain
        // parser.
        EXPECT_EQ(bool(TB_ExifTagFromStr(c.text)), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(idx, c.idx) << c.text;
            EXPECT_EQ(desc, c.desc) << c.text;
        }
    }

    QString name;
    QString desc;
    EXPECT_TRUE(TB_ParseXmpTagStr("dc:Title|My|Title", name, desc));
    EXPECT_EQ(name, "dc:Title");
    EXPECT_EQ(desc, "My|Title");
    // An empty description is accepted, but an empty name or a missing bar is not.
    EXPECT_TRUE(TB_ParseXmpTagStr("x|", name, desc));
    EXPECT_FALSE(TB_ParseXmpTagStr("|Title", name, desc));
    EXPECT_FALSE(TB_ParseXmpTagStr("dc:Title", name, desc));
    // A parsed tag keeps the string's description, not the table's.
    const auto t = TB_XmpTagFromStr("dc:Title|Mine");
    // The id is still found from the name, so this tag has id 7035 while showing its own text.
    EXPECT_EQ(t->LangStrId(), 7035);
    EXPECT_EQ(t->Desc(), "Mine");
}

TEST(MetaTagStrings, IptcParsing)
{
    struct Case
    {
        const char* text;
        bool ok;
        int rec;
        int dset;
        const char* desc;
    };
    // Two bars are required, and only the first two separate: "2|25|a|b" gives record 2, data set
    // 25 and description "a|b". The description may be empty, but both numbers must be present and
    // numeric, so "2||x" and "2|25" fail.
    const Case cases[] = {
        { "2|25|Keywords", true, 2, 25, "Keywords" },
        { "2|25|", true, 2, 25, "" },
        { "2|25|a|b", true, 2, 25, "a|b" },
        { "2||x", false, 0, 0, "" },
        { "2|25", false, 0, 0, "" },
        { "|25|x", false, 0, 0, "" },
        { "2|x|y", false, 0, 0, "" },
        { "a|25|y", false, 0, 0, "" },
        { "", false, 0, 0, "" },
    };
    for (const Case& c : cases) {
        int rec = 0;
        int dset = 0;
        QString desc;
        EXPECT_EQ(TB_ParseIptcTagStr(c.text, rec, dset, desc), c.ok) << c.text;
        EXPECT_EQ(bool(TB_IptcTagFromStr(c.text)), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(rec, c.rec);
            EXPECT_EQ(dset, c.dset);
            EXPECT_EQ(desc, c.desc);
        }
    }
}

TEST(MetaTagStrings, CommonStringItemsMarkersAndOrder)
{
    QString item;
    int end = -1;
    EXPECT_TRUE(TB_FindTagItem("{XMP}", "ab{XMP}[dc:Title|T]rest", item, end));
    EXPECT_EQ(item, "dc:Title|T");
    // The end position is the index of the closing bracket, not the one after it: "ab" and the
    // marker take 0 to 6, "[" is at 7, the ten characters of the item take 8 to 17, and "]" is at
    // 18. A caller looking for the next item goes on from there.
    EXPECT_EQ(end, 18);
    // The bracket must follow the marker directly, so a single space is enough to fail. The next
    // calls cover a missing closing bracket, another kind's marker, and a marker at the very end
    // of the text.
    EXPECT_FALSE(TB_FindTagItem("{XMP}", "{XMP} [dc:Title|T]", item, end));
    EXPECT_FALSE(TB_FindTagItem("{XMP}", "{XMP}[dc:Title|T", item, end));
    EXPECT_FALSE(TB_FindTagItem("{XMP}", "{EXIF}[1|x]", item, end));
    EXPECT_FALSE(TB_FindTagItem("{XMP}", "{XMP}", item, end));

    struct Case
    {
        const char* text;
        QStringList exif, iptc, xmp;
    };
    const Case cases[] = {
        // Items in any order.
        { "{IPTC}[2|5|T]{EXIF}[57|X]{XMP}[dc:Title|D]", { "57|X" }, { "2|5|T" }, { "dc:Title|D" } },
        // A marker without "[" ends the search for its kind, even before a good item.
        { "{EXIF}x{EXIF}[12|a]{IPTC}[2|25|k]", {}, { "2|25|k" }, {} },
        // Several items of one kind; an item that does not parse is skipped.
        { "{EXIF}[1|a]{EXIF}[bad]{EXIF}[2|b]", { "1|a", "2|b" }, {}, {} },
        // A "]" in a description ends the item early.
        { "{XMP}[dc:Title|a]b]", {}, {}, { "dc:Title|a" } },
        { "", {}, {}, {} },
        { "garbage", {}, {}, {} },
    };
    for (const Case& c : cases) {
        // The lists start filled with the standard tags. The exact comparisons below therefore
        // also prove that the parser empties them first; otherwise even the "garbage" row would
        // show 72 Exif tags.
        TTBExifTags exif(true);
        TTBIptcTags iptc(true);
        TTBXmpTags xmp(true);
        // Parsing succeeds for every one of these texts, even the empty one. A true result
        // therefore does not mean that a tag was found; look at the list counts for that.
        EXPECT_TRUE(TB_ParseCommonTagStr(c.text, &exif, &iptc, &xmp));
        EXPECT_TRUE(TB_IsValidCommonTagStr(c.text));
        QStringList gotExif, gotIptc, gotXmp;
        for (int i = 0; i < exif.Count(); ++i)
            gotExif << exif.TagAsStr(i);
        for (int i = 0; i < iptc.Count(); ++i)
            gotIptc << iptc.TagAsStr(i);
        for (int i = 0; i < xmp.Count(); ++i)
            gotXmp << xmp.TagAsStr(i);
        // Comparing whole lists checks the order of the items and that skipped ones leave no gap
        // or placeholder.
        EXPECT_EQ(gotExif, c.exif) << c.text;
        EXPECT_EQ(gotIptc, c.iptc) << c.text;
        EXPECT_EQ(gotXmp, c.xmp) << c.text;
    }
}

// ---------------------------------------------------------------------------------------------
// Tag lists
// ---------------------------------------------------------------------------------------------

TEST(MetaTagLists, AddReplaceAssignAndLookUp)
{
    TTBExifTags exif(false);
    EXPECT_EQ(exif.Count(), 0);
    // Add returns the position of the new tag. Text that does not parse gives -1 and adds nothing,
    // which is why the next tag lands at 1.
    EXPECT_EQ(exif.Add("3|Model"), 0);
    EXPECT_EQ(exif.Add("not a tag"), -1);
    EXPECT_EQ(exif.Add(std::make_unique<TTBExifTag>(7)), 1);
    EXPECT_EQ(exif.Count(), 2);
    // AddObject accepts any tag type at compile time and checks the class at run time. The refused
    // tag leaves no trace, since the next one gets position 2.
    EXPECT_THROW(exif.AddObject(std::make_unique<TTBXmpTag>("dc:Title")), std::logic_error);
    EXPECT_EQ(exif.AddObject(std::make_unique<TTBExifTag>(8)), 2);
    EXPECT_THROW(exif.Tag(3), std::out_of_range);
    EXPECT_THROW(exif.Tag(-1), std::out_of_range);

    // The key alone finds a tag; the description does not matter.
    EXPECT_EQ(exif.GetTagIdx(TTBExifTag(7, "other")), 1);
    EXPECT_EQ(exif.GetTagIdx(TTBExifTag(9)), -1);

    // Replacing by string is silent on bad text: the old tag stays and the caller gets no sign of
    // it here.
    exif.SetTagAsStr(0, "bad");
    EXPECT_EQ(exif.TagAsStr(0), "3|Model");
    exif.SetTagAsStr(0, "4|Res");
    EXPECT_EQ(exif.Tag(0)->idx(), 4);
    exif.SetTag(1, std::make_unique<TTBExifTag>(10, "Turn"));
    EXPECT_EQ(exif.TagAsStr(1), "10|Turn");

    // A list of another class leaves the list unchanged; one of the same class is copied.
    const TTBXmpTags xmp(true);
    exif.Assign(xmp);
    EXPECT_EQ(exif.Count(), 3);
    const TTBExifTags standard(true);
    exif.Assign(standard);
    ASSERT_EQ(exif.Count(), 72);
    EXPECT_EQ(exif.TagAsStr(5), standard.TagAsStr(5));
    // Equal strings but different addresses: the copy owns its own tags, so changing or destroying
    // one list does not touch the other.
    EXPECT_NE(exif.Tag(5), standard.Tag(5));

    TTBXmpTags names(false);
    names.Add("dc:Title|T");
    // The names key ignores the description, as with Exif, but not the case.
    EXPECT_EQ(names.GetTagIdx(TTBXmpTag("dc:Title")), 0);
    EXPECT_EQ(names.GetTagIdx(TTBXmpTag("dc:title")), -1);

    TTBIptcTags iptc(false);
    iptc.Add("2|25|K");
    EXPECT_EQ(iptc.GetTagIdx(TTBIptcTag(2, 25)), 0);
    // The IPTC key is the pair of record and data set; the same data set in another record is a
    // different tag.
    EXPECT_EQ(iptc.GetTagIdx(TTBIptcTag(1, 25)), -1);
}

TEST(MetaTagLists, CommonKeysAreTheirStringsAndAssignRebuildsThem)
{
    TThumbsbrowser_MetaTags tags;
    // A common tag string's descriptions are part of its key.
    const auto other = TB_CommonTagFromStr("{EXIF}[57|x]{IPTC}[2|5|y]{XMP}[dc:Title|z]");
    // This string links the same three tags as common tag 0, 57, 2|5 and dc:Title, and differs
    // only in the descriptions. Exif, IPTC and XMP lists would find such a tag, but the common
    // list compares the full string.
    EXPECT_EQ(tags.CommonTags()->GetTagIdx(*other), -1);
    // With one tag removed, the source no longer equals the standard model, so a copy with 6
    // common tags must come from the source and not from a fresh build of all 7.
    tags.CommonTags()->Delete(0);
    EXPECT_EQ(tags.CommonTags()->Count(), 6);

    TThumbsbrowser_MetaTags copy(false);
    EXPECT_EQ(copy.ExifTags()->Count(), 0);
    EXPECT_EQ(copy.CommonTags()->Count(), 0);
    copy.Assign(tags);
    EXPECT_EQ(copy.ExifTags()->Count(), 72);
    EXPECT_EQ(copy.IptcTags()->Count(), 30);
    EXPECT_EQ(copy.XmpTags()->Count(), 71);
    ASSERT_EQ(copy.CommonTags()->Count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(copy.CommonTags()->TagAsStr(i), tags.CommonTags()->TagAsStr(i));
    EXPECT_FLOAT_EQ(copy.Version(), 1.0f);
}

TEST(MetaTagLists, LanguageChangesReloadDescriptions)
{
    // Declared before anything else so that it outlives the switch to German at the end of the
    // test.
    GlobalLanguageGuard guard;
    ASSERT_EQ(TB_GlobalResStrManager()->Language(), kvrLng_EN);
    TThumbsbrowser_MetaTags tags;
    // A hand-set description serves as a probe: it survives as long as nothing is reloaded and
    // vanishes as soon as the texts are read again.
    tags.ExifTags()->SetTagAsStr(1, "1|Mine");
    EXPECT_EQ(tags.ExifTags()->Tag(1)->Desc(), "Mine");

    // Same language, no force: nothing changes.
    tags.SetLanguage(kvrLng_EN);
    EXPECT_EQ(tags.ExifTags()->Tag(1)->Desc(), "Mine");

    tags.SetLanguage(kvrLng_IT);
    EXPECT_EQ(tags.ExifTags()->Language(), kvrLng_IT);
    // A real language change reloads each text by its string id, so the hand-set description is
    // lost. Position 1 gets the text of 8002.
    EXPECT_EQ(tags.ExifTags()->Tag(1)->Desc(), TB_GetResStrLang(kvrLng_IT, 8002));
    EXPECT_EQ(tags.ExifTags()->Tag(0)->Desc(), TB_GetResStrLang(kvrLng_IT, 8001));
    EXPECT_EQ(tags.IptcTags()->Tag(29)->Desc(), TB_GetResStrLang(kvrLng_IT, 6030));
    EXPECT_EQ(tags.XmpTags()->Tag(40)->Desc(), TB_GetResStrLang(kvrLng_IT, 7041));
    // Makes sure that the two languages differ for at least this id; with identical texts the
    // checks around it would pass without any reload.
    EXPECT_NE(TB_GetResStrLang(kvrLng_IT, 7035), En(7035));
    for (int p = 0; p < tags.CommonTags()->Count(); ++p) {
        const TTBCommonTag* t = tags.CommonTags()->Tag(p);
        const TTBXmpTag* xmp = t->LinkedXMPTags()->Tag(0);
        // Common tags have no id to reload by, so their text must follow that of the linked XMP
        // tag. Updating only the lists of the three kinds would leave them in English.
        EXPECT_EQ(t->Desc(), TB_GetResStrLang(kvrLng_IT, xmp->LangStrId())) << p;
    }

    // A list made while the global language is German takes German texts.
    KVRCompsGlobal()->SetLanguage(kvrLng_DE);
    const TTBIptcTags german(true);
    EXPECT_EQ(german.Language(), kvrLng_DE);
    EXPECT_EQ(german.Tag(0)->Desc(), TB_GetResStrLang(kvrLng_DE, 6001));
}

TEST(MetaTagLists, AListShownAgainInItsLanguageCanBeReadMeanwhile)
{
    // A browser's lists are read by its load workers (metadata synchronisation) while the
    // information window shows them again in their language: that must change nothing, not even
    // for a moment (the thread sanitizer build checks the "not even").
    TThumbsbrowser_MetaTags tags;
    const TTBCommonTags* common = tags.CommonTags();
    // The reference text is taken before the second thread starts, so it is read without any
    // overlap.
    const QString rating = common->TagAsStr(TTBCommonTags::RatingIndex);
    // Written by the reader thread and read by the test thread. The thread only sets this flag,
    // and the expectation is evaluated after the join.
    std::atomic<bool> differed = false;
    // The lambda captures local variables by reference, so the thread must be joined before the
    // test leaves this scope; destroying a joinable std::thread also ends the program.
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            if (common->TagAsStr(TTBCommonTags::RatingIndex) != rating)
                differed = true;
        }
    });
    // Each call passes the language the list already has. It must return without touching any
    // description, because a reload, even one writing the same text, would race with the reader's
    // string access.
    for (int i = 0; i < 200; ++i)
        tags.SetLanguage(tags.CommonTags()->Language());
    reader.join();
    EXPECT_FALSE(differed);
    EXPECT_EQ(common->TagAsStr(TTBCommonTags::RatingIndex), rating);
}

// ---------------------------------------------------------------------------------------------
// File records
// ---------------------------------------------------------------------------------------------

TEST(MetaFileRecords, PlainRecordAndInitMeta)
{
    TThumbsbrowser_MetaData_FileRcd rcd("/pics/IMG_1.JPG");
    // Before initialisation the Has flags answer true, meaning that a block may be present. Test
    // MetaInitialized() first when a definite answer is needed.
    EXPECT_FALSE(rcd.MetaInitialized());
    EXPECT_TRUE(rcd.HasExif());
    EXPECT_TRUE(rcd.HasIptc());
    EXPECT_TRUE(rcd.HasDicom());
    EXPECT_TRUE(rcd.HasXmp());
    EXPECT_EQ(rcd.DisplayMode_Common(), mdm_All);
    EXPECT_EQ(rcd.DisplayMode_Exif(), mdm_All);
    EXPECT_EQ(rcd.DisplayMode_Iptc(), mdm_All);
    EXPECT_EQ(rcd.DisplayMode_Xmp(), mdm_NonEmpty);
    EXPECT_EQ(rcd.DisplayMode_Dicom(), mdm_NonEmpty);
    EXPECT_FALSE(rcd.IsUrl() || rcd.IsWia() || rcd.IsWpd());
    EXPECT_EQ(rcd.ThumbOrientation(), 0);
    EXPECT_EQ(rcd.ThumbImg(), nullptr);
    // The extension keeps its dot and its case, so comparisons have to ignore case themselves.
    EXPECT_EQ(rcd.FileExtension(), ".JPG");

    // Do not carry the argument order over to ForceMetaInfo: here the fourth argument is true and
    // HasDicom becomes false, while the ForceMetaInfo call with the second and fourth true raises
    // IPTC and DICOM.
    rcd.InitMeta(true, false, false, true);
    EXPECT_TRUE(rcd.MetaInitialized());
    EXPECT_TRUE(rcd.HasExif());
    EXPECT_FALSE(rcd.HasIptc());
    EXPECT_FALSE(rcd.HasDicom());

    rcd.ForceMetaInfo(false, false, false, false);
    EXPECT_FALSE(rcd.HasIptc());
    rcd.ForceMetaInfo(false, true, false, true);
    EXPECT_TRUE(rcd.HasIptc());
    EXPECT_TRUE(rcd.HasDicom());
    rcd.ForceMetaInfo(false, false, false, false); // never lowers a flag
    EXPECT_TRUE(rcd.HasIptc());
    // This is the counterpart that does lower a flag, and only the one named: IPTC returns to
    // false while the forced DICOM flag stays.
    rcd.UnForceMetaInfo(false, true, false, false);
    EXPECT_FALSE(rcd.HasIptc());
    EXPECT_TRUE(rcd.HasDicom());

    rcd.RenameFile("/pics/renamed.png");
    EXPECT_EQ(rcd.FileName(), "/pics/renamed.png");
    EXPECT_EQ(rcd.FileExtension(), ".png");

    const QImage thumb(4, 4, QImage::Format_RGB32);
    // Only the address matters; the record hands back the same pointer.
    int wiaItem = 0;
    const TThumbsbrowser_MetaData_FileRcd full("***WIA***3", false, true, false, false, true, false,
                                               false, 6, &wiaItem, "", true, &thumb);
    // This constructor receives the block flags directly, so no InitMeta call is needed
    // afterwards.
    EXPECT_TRUE(full.MetaInitialized());
    EXPECT_FALSE(full.HasExif());
    EXPECT_TRUE(full.HasIptc());
    EXPECT_TRUE(full.IsWia());
    EXPECT_EQ(full.WiaItem(), &wiaItem);
    EXPECT_EQ(full.ThumbOrientation(), 6);
    EXPECT_TRUE(full.ThumbHasFullImg());
    // The record stores the pointer and makes no copy, so the image must live as long as the
    // record uses it.
    EXPECT_EQ(full.ThumbImg(), &thumb);
}

TEST(MetaFileRecords, EditableBlocksFollowTheExtensionOrTheForceFlags)
{
    struct Case
    {
        const char* name;
        bool editable;
    };
    // Only the last extension of the file name counts, in any case. "x.jpg.png" is therefore a
    // PNG, "/a/jpg" has no extension, and the dot in the folder "/a.jpg/x" must not be taken for
    // one.
    for (const Case& c :
         { Case { "/a/x.JPE", true }, Case { "/a/x.jpg", true }, Case { "/a/x.Jpeg", true },
           Case { "/a/x.tif", true }, Case { "/a/x.TIFF", true }, Case { "/a/x.png", false },
           Case { "/a/x.jpg.png", false }, Case { "/a/jpg", false }, Case { "/a.jpg/x", false } }) {
        const TThumbsbrowser_MetaData_FileRcd rcd(c.name);
        EXPECT_EQ(rcd.ExifEditable(), c.editable) << c.name;
        EXPECT_EQ(rcd.IptcEditable(), c.editable) << c.name;
        EXPECT_EQ(rcd.CommonEditable(), c.editable) << c.name;
        EXPECT_FALSE(rcd.XmpEditable());
        EXPECT_FALSE(rcd.DicomEditable());
    }
    TThumbsbrowser_MetaData_FileRcd png("/a/x.png");
    png.ForceMetaInfo(false, false, true, true);
    // Forcing the third and fourth flags does not open the common fields for editing.
    EXPECT_FALSE(png.CommonEditable());
    png.ForceMetaInfo(false, true, false, false);
    EXPECT_FALSE(png.ExifEditable());
    EXPECT_TRUE(png.IptcEditable());
    // One editable block is enough for the common fields: IPTC is forced here while Exif stays
    // closed.
    EXPECT_TRUE(png.CommonEditable());
}

TEST(MetaFileRecords, RecordListOwnsItsRecords)
{
    TThumbsbrowser_MetaData_FileRcds list;
    list.Add(std::make_unique<TThumbsbrowser_MetaData_FileRcd>("a"));
    list.Add(std::make_unique<TThumbsbrowser_MetaData_FileRcd>("c"));
    list.Insert(1, std::make_unique<TThumbsbrowser_MetaData_FileRcd>("b"));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Rcd(1)->FileName(), "b");
    // Remove returns the position the record had, and -1 for a pointer that is not in the list.
    // Afterwards "b" and "c" move up, so the next call replaces "c".
    EXPECT_EQ(list.Remove(list.Rcd(0)), 0);
    EXPECT_EQ(list.Remove(nullptr), -1);
    list.SetRcd(1, std::make_unique<TThumbsbrowser_MetaData_FileRcd>("d"));
    EXPECT_EQ(list.Rcd(1)->FileName(), "d");
    EXPECT_THROW(list.Rcd(2), std::out_of_range);
    // The list now holds two records, so position 5 is refused and nothing is inserted.
    EXPECT_THROW(list.Insert(5, nullptr), std::out_of_range);
    list.Delete(0);
    EXPECT_EQ(list.Count(), 1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Fields and options
// ---------------------------------------------------------------------------------------------

TEST(MetaFields, ConstructorsFindTheTagPosition)
{
    const TThumbsbrowser_MetaTags tags;
    const TThumbsbrowser_MetaData_Field direct(5, mdft_Iptc, "v", mdum_Merge);
    EXPECT_EQ(direct.idx(), 5);
    EXPECT_EQ(direct.FieldType(), mdft_Iptc);
    EXPECT_EQ(direct.Value(), "v");
    EXPECT_EQ(direct.UpdateMode(), mdum_Merge);

    struct Case
    {
        QString tagStr;
        TThumbsbrowser_MetaData_Type type;
        int idx;
    };
    // The expected number is the position in the list of the given type, not the tag's own number:
    // "2|25|x" is found at 2 because data set 25 stands third. Descriptions are ignored except for
    // common tags, which need the full string. Text that does not parse, an unknown key such as
    // 80, and the DICOM type all give -1.
    const Case cases[] = {
        { tags.CommonTags()->TagAsStr(4), mdft_Common, 4 },
        { tags.ExifTags()->TagAsStr(62), mdft_Exif, 62 },
        { "62|any description", mdft_Exif, 62 },
        { "2|25|x", mdft_Iptc, 2 },
        { "xmp:Rating|x", mdft_Xmp, 69 },
        { "xmp:rating|x", mdft_Xmp, -1 },
        { "80|x", mdft_Exif, -1 },
        { "bad", mdft_Exif, -1 },
        { "{XMP}[xmp:Rating|wrong description]", mdft_Common, -1 },
        { "", mdft_Common, -1 },
        { "0|x", mdft_Dicom, -1 },
    };
    for (const Case& c : cases) {
        const TThumbsbrowser_MetaData_Field f(c.tagStr, &tags, c.type, "v");
        EXPECT_EQ(f.idx(), c.idx) << c.tagStr.toStdString();
        EXPECT_EQ(f.FieldType(), c.type);
        EXPECT_EQ(f.UpdateMode(), mdum_Replace);
    }
    // Without a tag model there is nothing to search, so a null pointer gives -1 even for a valid
    // string.
    EXPECT_EQ(TThumbsbrowser_MetaData_Field("2|25|x", nullptr, mdft_Iptc, "v").idx(), -1);

    const TThumbsbrowser_MetaData_Field byTag(*tags.CommonTags()->Tag(3), &tags, "4");
    EXPECT_EQ(byTag.idx(), 3);
    EXPECT_EQ(byTag.FieldType(), mdft_Common);
    const TThumbsbrowser_MetaData_Field byIptc(TTBIptcTag(2, 116), &tags, "c");
    // The type of the passed tag selects the list, and data set 116 is the last of the 30 IPTC
    // tags.
    EXPECT_EQ(byIptc.idx(), 29);
    EXPECT_EQ(byIptc.FieldType(), mdft_Iptc);
}

TEST(MetaOptions, DefaultsEventsAndLookups)
{
    TThumbsbrowser_MetaData_Options options;
    EXPECT_TRUE(options.Fields_Exif().isEmpty());
    EXPECT_TRUE(options.SyncField_TopTitle().isEmpty());
    EXPECT_TRUE(options.UseExifOrientationForThumbs());
    for (int s = 0; s < 4; ++s) {
        const auto type = TThumbsbrowser_MetaData_SyncType(s);
        EXPECT_EQ(options.GetAutoSyncOption(type), mdSyncOp_ReadWrite);
        EXPECT_EQ(options.GetSyncTag(type), "");
    }
    // Values outside the four sync types are answered with neutral defaults, no synchronisation
    // and an empty tag, instead of an error.
    EXPECT_EQ(options.GetAutoSyncOption(TThumbsbrowser_MetaData_SyncType(7)), mdSyncOpNone);
    EXPECT_EQ(options.GetSyncTag(TThumbsbrowser_MetaData_SyncType(-1)), "");

    // Every handler appends to this one log, so the comparisons check the order and number of the
    // events as well as their content.
    QStringList events;
    options.OnExifFieldsChanged = [&](TThumbsbrowser_MetaData_Options* sender) {
        EXPECT_EQ(sender, &options);
        events << "exif";
    };
    options.OnIptcFieldsChanged = [&](auto*) { events << "iptc"; };
    options.OnXmpFieldsChanged = [&](auto*) { events << "xmp"; };
    options.OnCommonFieldsChanged = [&](auto*) { events << "common"; };
    options.OnSyncTagChanged
        = [&](TThumbsbrowser_MetaData_Options*, TThumbsbrowser_MetaData_SyncType type,
              const QString& oldTag, const QString& newTag) {
              events << QStringLiteral("sync %1 %2>%3").arg(int(type)).arg(oldTag, newTag);
          };
    options.OnAutoSyncOptionsChanged
        = [&](TThumbsbrowser_MetaData_Options*, TThumbsbrowser_MetaData_SyncType type,
              TThumbsbrowser_MetaData_SyncOpType oldOption,
              TThumbsbrowser_MetaData_SyncOpType newOption) {
              events << QStringLiteral("auto %1 %2>%3")
                            .arg(int(type))
                            .arg(int(oldOption))
                            .arg(int(newOption));
          };

    options.SetFields_IPTC({ "2|25|K" });
    options.SetFields_IPTC({ "2|25|K" }); // raised again, unchanged or not
    options.SetFields_Exif({ "1|a", "2|b" });
    EXPECT_EQ(options.Fields_Exif(), QStringList({ "1|a", "2|b" }));
    options.SetFields_Xmp({});
    options.SetFields_Common({ "x" });
    EXPECT_EQ(events, QStringList({ "iptc", "iptc", "exif", "xmp", "common" }));

    events.clear();
    options.Update();
    // Update raises the four field events in this fixed order and leaves out the sync tag and
    // auto-sync ones.
    EXPECT_EQ(events, QStringList({ "exif", "iptc", "xmp", "common" }));

    // Sync tags are stored and always announced; any string passes the common tag test.
    events.clear();
    options.SetSyncField_Rating("{XMP}[xmp:Rating|R]");
    options.SetSyncField_Rating("{XMP}[xmp:Rating|R]");
    options.SetSyncField_TopTitle("not a common tag string");
    EXPECT_EQ(options.SyncField_Rating(), "{XMP}[xmp:Rating|R]");
    EXPECT_EQ(options.GetSyncTag(mdSyncRating), "{XMP}[xmp:Rating|R]");
    EXPECT_EQ(options.GetSyncTag(mdSyncTopTitle), "not a common tag string");
    // Each entry reads type, old tag, new tag. The first has nothing before ">" because the tag
    // was empty, and the second shows the same tag on both sides because an unchanged value is
    // announced too.
    EXPECT_EQ(events,
              QStringList({ "sync 2 >{XMP}[xmp:Rating|R]",
                            "sync 2 {XMP}[xmp:Rating|R]>{XMP}[xmp:Rating|R]",
                            "sync 0 >not a common tag string" }));

    // Auto-sync options are announced only on a change.
    events.clear();
    options.SetAutoSync_Rating(mdSyncOp_ReadWrite);
    options.SetAutoSync_Rating(mdSyncOp_ReadOnly);
    options.SetAutoSync_Keywords(mdSyncOpNone);
    options.SetAutoSync_BottomTitle(mdSyncOp_ReadWrite);
    EXPECT_EQ(options.AutoSync_Rating(), mdSyncOp_ReadOnly);
    EXPECT_EQ(options.GetAutoSyncOption(mdSyncKeywords), mdSyncOpNone);
    // Four calls give two events. Rating and BottomTitle are first set to the read-write default
    // they already have, which is silent; then Rating goes from 2 to 1 and Keywords from 2 to 0.
    EXPECT_EQ(events, QStringList({ "auto 2 2>1", "auto 3 2>0" }));

    // Unhooked events are not raised.
    options.OnExifFieldsChanged = nullptr;
    events.clear();
    options.Update();
    EXPECT_EQ(events, QStringList({ "iptc", "xmp", "common" }));
}
