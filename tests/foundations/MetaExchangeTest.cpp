// Tag values read from and written into a real metadata record (exiv2), the joining of common
// values, field lists over a record, and file records made from a record.

#include "KVRComps_ThumbsBrowser_Utils_Types.h"
#include "Metadata.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Positions in the standard tag model.
constexpr int ExifXPTitle = 57;
// These are indexes into the lists of TThumbsbrowser_MetaTags, not tag numbers of the standards,
// so they must be adapted when the order of those lists changes.
constexpr int ExifXPKeywords = 60;
constexpr int ExifXPRating = 62;
constexpr int ExifFNumber = 12;
constexpr int ExifISO = 14;
constexpr int CommonTitle = 0;
constexpr int CommonDescription = 2;
constexpr int CommonRating = 3;
constexpr int CommonKeywords = 4;
constexpr int IptcKeywords = 2; // 2:25
constexpr int IptcDateCreated = 4; // 2:55

// A small JPEG made with Qt, with an XMP packet (rating 4, keywords "old", title "Sea") put
// right after the start marker.
QByteArray JpegWithXmp()
{
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG"));

    const QByteArray packet
        = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
          " xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
          "<xmp:Rating>4</xmp:Rating>"
          "<xmp:Keywords>old</xmp:Keywords>"
          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Sea</rdf:li></rdf:Alt></dc:title>"
          "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    // An XMP segment begins with this identifier closed by a zero byte. The zero is added as a
    // character of its own, since a C string would end before it.
    QByteArray segment = QByteArray("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
    // The length field counts its own two bytes but not the marker. A segment of 300 bytes gives
    // 302, which is 0x012E and is written as 01 2E, high byte first. It has 16 bits, so a packet
    // near 64 KB would not fit.
    const int length = int(segment.size()) + 2;
    QByteArray app1;
    app1 += char(0xFF);
    app1 += char(0xE1);
    app1 += char((length >> 8) & 0xFF);
    app1 += char(length & 0xFF);
    app1 += segment;
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8"));
    // The first two bytes are the start marker FF D8, so the new segment goes in at offset 2,
    // before all others.
    jpeg.insert(2, app1);
    return jpeg;
}

Platform::FileMetadata ReadBack(const QByteArray& bytes)
{
    // A failed read is reported but does not stop the test: the caller gets the record as it is,
    // and has to check the blocks it needs.
    Platform::FileMetadata md;
    QString error;
    EXPECT_TRUE(Platform::ReadMetadata(bytes, md, &error)) << error.toStdString();
    return md;
}

class MetaExchange : public ::testing::Test
{
protected:
    // A failed ASSERT in here keeps the test body from running, so the tests may rely on a record
    // that has XMP with the rating 4.
    void SetUp() override
    {
        fJpeg = JpegWithXmp();
        fMd = ReadBack(fJpeg);
        ASSERT_TRUE(fMd.HasXmp());
        ASSERT_EQ(fMd.XmpText("xmp:Rating"), "4");
    }

    // Get and Set work with the standard model and the record of the fixture. Tests that need a
    // changed model make their own and call the TB_ functions directly.
    QString Get(TThumbsbrowser_MetaData_Type kind, int position) const
    {
        return TB_MetaGetTagValue(fMd, kind, position, fTags);
    }
    bool Set(TThumbsbrowser_MetaData_Type kind, int position, const QString& value)
    {
        return TB_MetaSetTagValue(fMd, kind, position, fTags, value);
    }

    // Constant, so that the positions above stay valid throughout a test.
    const TThumbsbrowser_MetaTags fTags;
    QByteArray fJpeg;
    // Set changes this record in memory only; fJpeg keeps its bytes until WriteMetadata makes a
    // new file from both.
    Platform::FileMetadata fMd;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TB_AppendDistinct
// ---------------------------------------------------------------------------------------------

TEST(MetaAppendDistinct, AppendsOnlyItemsNotYetCollected)
{
    struct Case
    {
        const char* text;
        const char* value;
        const char* result;
    };
    // The collected text is kept as it stands and new items are appended to it: from "a;b" and
    // "b;c", b is skipped and c is added. Empty items, as in "b;;c", are dropped.
    const Case cases[] = {
        { "", "", "" },
        { "", "a", "a" },
        { "a", "", "a" },
        { "a", "a", "a" },
        { "a", "b", "a;b" },
        { "abc", "b", "abc;b" }, // a substring of a collected item is a new item
        { "party", "art", "party;art" },
        { "a;b", "a;b", "a;b" },
        { "a;b", "b;a", "a;b" },
        { "a;b", "b;c", "a;b;c" },
        { "a; b", "b", "a; b" }, // items compare trimmed
        { "a", " a ", "a" },
        { "A", "a", "A;a" }, // and with their case
        { "a", "b;;c", "a;b;c" },
        { "", "x;x", "x;x" }, // the first value is taken as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(TB_AppendDistinct(c.text, c.value, ";"), c.result) << c.text << " + " << c.value;
    // The separator may be longer than one character; it is used both to split the value and to
    // join the result.
    EXPECT_EQ(TB_AppendDistinct("a, b", "b, c", ", "), "a, b, c");
}

// ---------------------------------------------------------------------------------------------
// Reading and writing
// ---------------------------------------------------------------------------------------------

TEST_F(MetaExchange, RatingReadsOnceWhenEqualAndJoinedWhenNot)
{
    // The file has no EXIF rating, so the common rating below comes from XMP alone.
    EXPECT_EQ(Get(mdft_Exif, ExifXPRating), "");
    EXPECT_EQ(Get(mdft_Common, CommonRating), "4");

    ASSERT_TRUE(Set(mdft_Exif, ExifXPRating, "3"));
    EXPECT_EQ(Get(mdft_Exif, ExifXPRating), "3");
    // The two blocks differ, and the EXIF value comes before the XMP one.
    EXPECT_EQ(Get(mdft_Common, CommonRating), "3;4");

    ASSERT_TRUE(Set(mdft_Exif, ExifXPRating, "4"));
    // Both blocks hold 4 now, and equal values are collected once.
    EXPECT_EQ(Get(mdft_Common, CommonRating), "4");

    // The joined text is no rating: it is refused and the EXIF rating stays.
    EXPECT_FALSE(Set(mdft_Common, CommonRating, "3;4"));
    EXPECT_EQ(Get(mdft_Exif, ExifXPRating), "4");
    // XMP is never written.
    EXPECT_TRUE(Set(mdft_Common, CommonRating, "2"));
    EXPECT_EQ(Get(mdft_Exif, ExifXPRating), "2");
    // The position is looked up by key, as this file defines no constant for it. The 4 is still
    // there although the common write above returned true, so success does not mean that every
    // linked block now agrees.
    EXPECT_EQ(Get(mdft_Xmp, fTags.XmpTags()->GetTagIdx(TTBXmpTag("xmp:Rating"))), "4");
}

TEST_F(MetaExchange, KeywordsWrittenThroughTheCommonTagLandInExifAndIptcAndSurviveTheFile)
{
    ASSERT_TRUE(Set(mdft_Common, CommonKeywords, "sea;art"));
    EXPECT_EQ(Get(mdft_Exif, ExifXPKeywords), "sea;art");
    // EXIF keeps the keywords as one text, while IPTC gets a separate value for each: "sea;art" is
    // split into two entries, which are joined again when read.
    EXPECT_EQ(fMd.IptcValues(2, 25), QStringList({ "sea", "art" }));
    EXPECT_EQ(Get(mdft_Iptc, IptcKeywords), "sea;art");
    // The old XMP keywords still show after the new ones.
    EXPECT_EQ(Get(mdft_Common, CommonKeywords), "sea;art;old");
    // ... unless they are among them.
    ASSERT_TRUE(Set(mdft_Common, CommonKeywords, "old;party"));
    // The XMP keyword "old" is already the first item of the EXIF value, so it is not appended a
    // second time.
    EXPECT_EQ(Get(mdft_Common, CommonKeywords), "old;party");

    // Written into the file, the EXIF and IPTC blocks carry the value and the XMP packet stays.
    QByteArray out;
    QString error;
    ASSERT_TRUE(Platform::WriteMetadata(fJpeg, fMd, true, true, out, &error))
        << error.toStdString();
    // From here on the checks read the bytes that were written, not the record in memory.
    const Platform::FileMetadata back = ReadBack(out);
    EXPECT_EQ(TB_MetaGetTagValue(back, mdft_Exif, ExifXPKeywords, fTags), "old;party");
    EXPECT_EQ(TB_MetaGetTagValue(back, mdft_Iptc, IptcKeywords, fTags), "old;party");
    EXPECT_EQ(TB_MetaGetTagValue(back, mdft_Common, CommonKeywords, fTags), "old;party");
    EXPECT_EQ(back.XmpPacket(), fMd.XmpPacket());
}

TEST_F(MetaExchange, TitleHeldAlikeReadsOnceAndValuesReadTrimmed)
{
    EXPECT_EQ(Get(mdft_Common, CommonTitle), "Sea");
    // The surrounding spaces must not survive, or the title would no longer read as the plain
    // "Sea" that the XMP packet holds.
    ASSERT_TRUE(Set(mdft_Common, CommonTitle, "  Sea  "));
    EXPECT_EQ(Get(mdft_Exif, ExifXPTitle), "Sea");
    EXPECT_EQ(Get(mdft_Iptc, 0), "Sea");
    EXPECT_EQ(Get(mdft_Common, CommonTitle), "Sea");

    // Control characters at the ends go the same way as blanks: tab, spaces and the character 1
    // are all gone when the value is read.
    ASSERT_TRUE(Set(mdft_Iptc, 1, "\t caption \x01"));
    EXPECT_EQ(Get(mdft_Iptc, 1), "caption");
    // The Subject common tag reads XPSubject and 2:120.
    EXPECT_EQ(Get(mdft_Common, 1), "caption");

    // Description has no IPTC link; nothing there gives the empty text.
    EXPECT_EQ(Get(mdft_Common, CommonDescription), "");
    EXPECT_EQ(Get(mdft_Exif, 3), ""); // no camera model in this file
}

TEST_F(MetaExchange, TextThatDoesNotParseBackIsNeverWritten)
{
    ASSERT_TRUE(Set(mdft_Exif, ExifISO, "200"));
    EXPECT_EQ(Get(mdft_Exif, ExifISO), "200");
    // A refused value leaves the earlier one in place, so the ISO still reads 200 after both
    // attempts.
    EXPECT_FALSE(Set(mdft_Exif, ExifISO, "abc"));
    EXPECT_FALSE(Set(mdft_Exif, ExifISO, "-1"));
    EXPECT_EQ(Get(mdft_Exif, ExifISO), "200");

    // An aperture shown as "F7.1" would be read back as an APEX value (F5.7), and one written
    // as "71/10" would show as "F7.1": neither is written.
    ASSERT_TRUE(fMd.SetExifRational("Exif.Photo.FNumber", { 56, 10 }));
    // The aperture was put in as the fraction 56/10 directly in the record, because its display
    // text cannot be written through the tag.
    const QString aperture = Get(mdft_Exif, ExifFNumber);
    EXPECT_EQ(aperture, "F5.6");
    EXPECT_FALSE(Set(mdft_Exif, ExifFNumber, "F7.1"));
    EXPECT_FALSE(Set(mdft_Exif, ExifFNumber, "71/10"));
    // Even the text just read is refused, so sending back an unchanged aperture returns false and
    // leaves the value as it was.
    EXPECT_FALSE(Set(mdft_Exif, ExifFNumber, aperture));
    EXPECT_EQ(Get(mdft_Exif, ExifFNumber), aperture);
    // A common value is written into every link or into none.
    TThumbsbrowser_MetaTags tags;
    // A common tag with two links, the EXIF title at 57 and the aperture at 12. The standard list
    // holds positions 0 to 6, so the new tag gets 7. It is added to a local model, and position 7
    // stays unknown to fTags.
    ASSERT_EQ(tags.CommonTags()->Add("{EXIF}[57|Title]{EXIF}[12|Aperture]"), 7);
    // The title alone could take "abc", but the aperture cannot, so the title must stay empty too.
    EXPECT_FALSE(TB_MetaSetTagValue(fMd, mdft_Common, 7, tags, "abc"));
    EXPECT_EQ(Get(mdft_Exif, ExifXPTitle), "");
    // The empty text is accepted by both links and removes the value: the aperture that read F5.6
    // is empty afterwards.
    EXPECT_TRUE(TB_MetaSetTagValue(fMd, mdft_Common, 7, tags, ""));
    EXPECT_EQ(Get(mdft_Exif, ExifFNumber), "");

    ASSERT_TRUE(Set(mdft_Iptc, IptcDateCreated, "2024-01-02"));
    // Text that is no date is refused, and the stored date remains.
    EXPECT_FALSE(Set(mdft_Iptc, IptcDateCreated, "yesterday"));
    EXPECT_EQ(Get(mdft_Iptc, IptcDateCreated), "2024-01-02");

    // XMP and DICOM are read-only; positions outside a list write and read nothing.
    EXPECT_FALSE(Set(mdft_Xmp, 0, "x"));
    EXPECT_FALSE(Set(mdft_Dicom, 0, "x"));
    EXPECT_FALSE(Set(mdft_Exif, 72, "x"));
    EXPECT_FALSE(Set(mdft_Common, -1, "x"));
    EXPECT_EQ(Get(mdft_Exif, -1), "");
    EXPECT_EQ(Get(mdft_Common, 7), "");
    EXPECT_EQ(Get(mdft_Dicom, 0), "");
    // A kind outside the known ones reads as empty text, like a position outside a list.
    EXPECT_EQ(Get(TThumbsbrowser_MetaData_Type(9), 0), "");
}

TEST_F(MetaExchange, ACommonTagLinkedToATagTheModelLacksSkipsIt)
{
    TThumbsbrowser_MetaTags tags;
    // A model whose EXIF list lacks XPKeywords: the common Keywords tag reads and writes IPTC
    // (and reads XMP) only.
    tags.ExifTags()->Delete(ExifXPKeywords);
    // Succeeds although one link of the common tag leads nowhere; a missing tag is not an error as
    // a refused value is.
    ASSERT_TRUE(TB_MetaSetTagValue(fMd, mdft_Common, CommonKeywords, tags, "k"));
    EXPECT_EQ(fMd.IptcText(2, 25), "k");
    // Read with the full model, since the reduced one no longer has this tag: this shows that
    // nothing went into XPKeywords of the record, nor into another tag at its old position.
    EXPECT_EQ(Get(mdft_Exif, ExifXPKeywords), "");
    // The new IPTC value comes first, followed by the keyword still in XMP.
    EXPECT_EQ(TB_MetaGetTagValue(fMd, mdft_Common, CommonKeywords, tags), "k;old");
}

TEST_F(MetaExchange, ReaderParametersAreWrittenAlike)
{
    struct Reader
    {
        // The function needs nothing from a reader but Params(). The pointer leads to fMd, so the
        // write can be checked with Get.
        Platform::FileMetadata* params;
        Platform::FileMetadata& Params() { return *params; }
    } reader { &fMd };
    EXPECT_TRUE(TB_MetaSetIOTagValue(reader, mdft_Exif, ExifXPRating, fTags, "5"));
    EXPECT_EQ(Get(mdft_Exif, ExifXPRating), "5");
    EXPECT_FALSE(TB_MetaSetIOTagValue(reader, TThumbsbrowser_MetaData_Type(5), 0, fTags, "1"));
}

// ---------------------------------------------------------------------------------------------
// Field lists over a record
// ---------------------------------------------------------------------------------------------

TEST_F(MetaExchange, FieldListKeepsOneFieldPerTagAndRaisesTheTouchedBlocks)
{
    // The list keeps pointers to the model and the record and writes through the second as fields
    // are added, so both must outlive it.
    TThumbsbrowser_MetaData_FieldsList list(&fTags, &fMd);
    EXPECT_EQ(list.MetaTags(), &fTags);
    // An index with no field gives null.
    EXPECT_EQ(list.Field(0), nullptr);

    {
        // The list keeps its own copy.
        const TThumbsbrowser_MetaData_Field field(ExifXPRating, mdft_Exif, "1");
        EXPECT_EQ(list.AddField(field), 0);
    }
    // Same kind and same position as the field before, so it takes that one's place: the index is
    // 0 again, the count stays 1, and the record gets the new value.
    EXPECT_EQ(list.AddField(TThumbsbrowser_MetaData_Field(ExifXPRating, mdft_Exif, "2")), 0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Field(0)->Value(), "2");
    EXPECT_EQ(Get(mdft_Exif, ExifXPRating), "2");
    EXPECT_TRUE(list.ExifModified());
    EXPECT_FALSE(list.IPTCModified());
    EXPECT_FALSE(list.CommonModified());

    EXPECT_EQ(list.AddField(TThumbsbrowser_MetaData_Field(IptcKeywords, mdft_Iptc, "k")), 1);
    EXPECT_TRUE(list.ExifModified());
    EXPECT_TRUE(list.IPTCModified());
    EXPECT_FALSE(list.XMPModified());

    // Drops the flags along with the fields, so that the flags checked next come from the common
    // field alone.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.ExifModified() || list.IPTCModified());

    // Here the field finds its position from the text form of the tag, looked up in the model,
    // instead of being given the number.
    const TThumbsbrowser_MetaData_Field keywords(fTags.CommonTags()->TagAsStr(CommonKeywords),
                                                 &fTags, mdft_Common, "a;b");
    EXPECT_EQ(list.AddField(keywords), 0);
    // One common field raises its own flag and that of each block it is linked to. XMP is among
    // them although it is never written; DICOM has no link and stays down.
    EXPECT_TRUE(list.CommonModified());
    EXPECT_TRUE(list.ExifModified());
    EXPECT_TRUE(list.IPTCModified());
    EXPECT_TRUE(list.XMPModified());
    EXPECT_FALSE(list.DICOMModified());
    EXPECT_EQ(fMd.IptcValues(2, 25), QStringList({ "a", "b" }));

    // Setting a later field lowers nothing.
    EXPECT_EQ(list.AddField(TThumbsbrowser_MetaData_Field(
                  *fTags.CommonTags()->Tag(CommonDescription), &fTags, "d")),
              1);
    // Description has no IPTC link, so the IPTC flag still up here was raised by the keywords
    // field.
    EXPECT_TRUE(list.CommonModified() && list.ExifModified() && list.IPTCModified()
                && list.XMPModified());
    EXPECT_EQ(Get(mdft_Exif, 58), "d");

    // A later field of the same tag overwrites the earlier value.
    EXPECT_TRUE(list.SetField(0, "c"));
    // SetField writes into the record as well, not just into the stored field; an index outside
    // the list gives false.
    EXPECT_EQ(Get(mdft_Exif, ExifXPKeywords), "c");
    EXPECT_FALSE(list.SetField(5, "x"));
    EXPECT_FALSE(list.SetField(-1, "x"));
}

TEST_F(MetaExchange, FieldListWritesNothingForAFieldItCannotTake)
{
    TThumbsbrowser_MetaData_FieldsList list(&fTags, &fMd);
    // A tag that was not found is not listed.
    EXPECT_EQ(list.AddField(TThumbsbrowser_MetaData_Field("bad", &fTags, mdft_Exif, "x")), -1);
    // The -1 means the field was not listed at all, unlike the cases below, where it is listed but
    // not written.
    EXPECT_EQ(list.Count(), 0);

    // A value that does not parse back is kept in the field but neither written nor flagged.
    EXPECT_EQ(list.AddField(TThumbsbrowser_MetaData_Field(ExifFNumber, mdft_Exif, "F7.1")), 0);
    // The index returned by AddField tells only that the field is in the list. Whether its value
    // reached the record shows in the flags or by reading it back.
    EXPECT_EQ(list.Field(0)->Value(), "F7.1");
    EXPECT_EQ(Get(mdft_Exif, ExifFNumber), "");
    EXPECT_FALSE(list.ExifModified());

    // XMP and DICOM fields are flagged but never written.
    const int xmpRating = fTags.XmpTags()->GetTagIdx(TTBXmpTag("xmp:Rating"));
    // The refused aperture above still takes index 0, so these two fields follow at 1 and 2.
    EXPECT_EQ(list.AddField(TThumbsbrowser_MetaData_Field(xmpRating, mdft_Xmp, "1")), 1);
    EXPECT_EQ(list.AddField(TThumbsbrowser_MetaData_Field(0, mdft_Dicom, "1")), 2);
    EXPECT_TRUE(list.XMPModified());
    EXPECT_TRUE(list.DICOMModified());
    EXPECT_FALSE(list.ExifModified() || list.IPTCModified() || list.CommonModified());
    EXPECT_EQ(Get(mdft_Xmp, xmpRating), "4");

    // Without a record nothing is written.
    TThumbsbrowser_MetaData_FieldsList unbound(&fTags, nullptr);
    // The field is listed at 0 as usual, but with no record to write to the flag stays down.
    EXPECT_EQ(unbound.AddField(TThumbsbrowser_MetaData_Field(ExifXPRating, mdft_Exif, "1")), 0);
    EXPECT_FALSE(unbound.ExifModified());
}

// ---------------------------------------------------------------------------------------------
// File records from a record
// ---------------------------------------------------------------------------------------------

TEST_F(MetaExchange, FileRecordTakesTheBlocksAndOrientationOfTheRecord)
{
    const TThumbsbrowser_MetaData_FileRcd plain("/a/x.jpg", nullptr);
    EXPECT_FALSE(plain.MetaInitialized());
    // Without a record the EXIF flag reads true, so it says something about the file only when
    // MetaInitialized is true.
    EXPECT_TRUE(plain.HasExif());

    const TThumbsbrowser_MetaData_FileRcd onlyXmp("/a/x.jpg", &fMd);
    EXPECT_TRUE(onlyXmp.MetaInitialized());
    EXPECT_FALSE(onlyXmp.HasExif());
    EXPECT_FALSE(onlyXmp.HasIptc());
    EXPECT_FALSE(onlyXmp.HasDicom());
    EXPECT_TRUE(onlyXmp.HasXmp());
    // A record without an EXIF orientation gives 0.
    EXPECT_EQ(onlyXmp.ThumbOrientation(), 0);
    EXPECT_FALSE(onlyXmp.IsUrl() || onlyXmp.IsWia() || onlyXmp.IsWpd());

    // Setting the orientation also gives the record its EXIF block, and the keyword below its IPTC
    // block; neither was there in the record read from the file.
    ASSERT_TRUE(fMd.SetExifOrientation(6));
    ASSERT_TRUE(Set(mdft_Iptc, IptcKeywords, "k"));
    const TThumbsbrowser_MetaData_FileRcd full("/a/x.jpg", &fMd);
    EXPECT_TRUE(full.HasExif());
    EXPECT_TRUE(full.HasIptc());
    EXPECT_EQ(full.ThumbOrientation(), 6);
}

// ---------------------------------------------------------------------------------------------
// Real camera files
// ---------------------------------------------------------------------------------------------

namespace {

Platform::FileMetadata ReadCorpus(const QString& relative)
{
    // Relies on the sample files below the corpus directory. A missing one fails here with its
    // name, and the empty record that is returned makes later checks fail too.
    Platform::FileMetadata md;
    QString error;
    EXPECT_TRUE(Platform::ReadMetadataFromFile(
        TestSupport::CorpusDir() + QStringLiteral("/exif-samples/") + relative, md, &error))
        << relative.toStdString() << ": " << error.toStdString();
    return md;
}

} // namespace

TEST(MetaExchangeCorpus, CameraFieldsReadAndTheirDisplayTextWritesBackOrIsRefused)
{
    const TThumbsbrowser_MetaTags tags;
    for (const char* name : { "jpg/Canon_40D.jpg", "jpg/gps/DSCN0010.jpg", "jpg/Nikon_D70.jpg",
                              "jpg/xmp/BlueSquare.jpg", "tiff/Arbitro.tiff" }) {
        const Platform::FileMetadata md = ReadCorpus(QString::fromLatin1(name));
        for (int i = 0; i < tags.ExifTags()->Count(); ++i) {
            const QString shown = TB_MetaGetTagValue(md, mdft_Exif, i, tags);
            // An empty text means the file has no value for this tag, so there is nothing to write
            // back.
            if (shown.isEmpty())
                continue;
            // A new copy for each field, so that one write cannot influence the next field or the
            // record that is read.
            Platform::FileMetadata copy = md;
            // Either outcome is accepted, but in both the text must read as before: an accepted
            // write must not change the value, and a refused one, such as an aperture, must not
            // touch it.
            if (TB_MetaSetTagValue(copy, mdft_Exif, i, tags, shown))
                EXPECT_EQ(TB_MetaGetTagValue(copy, mdft_Exif, i, tags), shown)
                    << name << " field " << i << ": " << shown.toStdString();
            else
                EXPECT_EQ(TB_MetaGetTagValue(copy, mdft_Exif, i, tags), shown) << name << i;
        }
    }
    const Platform::FileMetadata canon = ReadCorpus("jpg/Canon_40D.jpg");
    EXPECT_EQ(TB_MetaGetTagValue(canon, mdft_Exif, 2, tags), "Canon");
    EXPECT_EQ(TB_MetaGetTagValue(canon, mdft_Exif, 3, tags), "Canon EOS 40D");

    const Platform::FileMetadata blue = ReadCorpus("jpg/xmp/BlueSquare.jpg");
    EXPECT_EQ(TB_MetaGetTagValue(blue, mdft_Common, CommonTitle, tags),
              "Blue Square Test File - .jpg");
}

TEST(MetaExchangeDicom, DicomValuesReadByTheirPositionInTheFilesList)
{
    // A minimal DICOM file: preamble, "DICM", the transfer syntax and two patient elements.
    QByteArray file(128, '\0');
    // The signature has to stand at offset 128, right after the preamble of zeros.
    file.append("DICM");
    // Appends one element in the explicit little-endian form: group, number, two letters for the
    // value type, a 16-bit length and the value. This short form suits the types used here; some
    // others, such as OB, need a longer length field.
    auto element = [&](quint16 group, quint16 number, const char* vr, QByteArray value) {
        // DICOM values have an even length, so "Rossi^Mario" with 11 characters gets a space and
        // counts 12, while a UI value is filled up with a zero byte. This must happen before the
        // length is written.
        if (value.size() % 2)
            value.append(vr[0] == 'U' ? '\0' : ' ');
        for (quint16 v : { group, number }) {
            // Low byte first: 0x0010 is written as 10 00.
            file.append(char(v & 0xFF));
            file.append(char(v >> 8));
        }
        file.append(vr, 2);
        file.append(char(value.size() & 0xFF));
        file.append(char(value.size() >> 8));
        file.append(value);
    };
    // This transfer syntax stands for explicit little-endian, the form the lambda writes, and it
    // must come before the patient elements that are read by it.
    element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    element(0x0010, 0x0010, "PN", "Rossi^Mario");
    element(0x0010, 0x0020, "LO", "ID-42");
    const Platform::FileMetadata md = ReadBack(file);
    ASSERT_TRUE(md.HasDicom());

    const TThumbsbrowser_MetaTags tags;
    const auto& dicom = md.DicomTags();
    int found = 0;
    // DICOM positions count through the list of the record itself, whereas those of the other
    // kinds refer to the tag model.
    for (int i = 0; i < int(dicom.size()); ++i) {
        const QString value = TB_MetaGetTagValue(md, mdft_Dicom, i, tags);
        // Compared trimmed, because the padding must not show in the value.
        EXPECT_EQ(value, dicom[size_t(i)].value.trimmed());
        if (dicom[size_t(i)].key == "(0010,0010)") {
            EXPECT_EQ(value, "Rossi^Mario");
            ++found;
        }
    }
    // Makes sure the loop really met the patient name; with an empty list it would pass without
    // checking anything.
    EXPECT_EQ(found, 1);
    // The first position past the end reads as empty.
    EXPECT_EQ(TB_MetaGetTagValue(md, mdft_Dicom, int(dicom.size()), tags), "");

    const TThumbsbrowser_MetaData_FileRcd rcd("/a/scan.dcm", &md);
    EXPECT_TRUE(rcd.HasDicom());
    EXPECT_FALSE(rcd.HasExif());
    // The common tags are not editable for this record, which holds DICOM and no EXIF.
    EXPECT_FALSE(rcd.CommonEditable());
}
