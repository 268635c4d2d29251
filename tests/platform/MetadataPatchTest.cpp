#include "MetadataPatch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {

QByteArray CameraExifBlock()
{
    const QByteArray jpeg = TestSupport::ReadFile(TestSupport::CorpusDir()
                                                  + "/exif-samples/jpg/Canon_PowerShot_S40.jpg");
    qsizetype start = 0, size = 0;
    EXPECT_TRUE(FindJpegExifBlock(jpeg, &start, &size));
    return jpeg.mid(start, size);
}

} // namespace

TEST(MetadataPatch, ANewEntryMovesOnlyItsIfdTableAndAGrownValueGoesToTheEnd)
{
    const QByteArray block = CameraExifBlock();
    ExifPatcher p;
    ASSERT_TRUE(p.Load(block));
    const auto make = p.Get(ExifIfd::Image, 0x10f);
    ASSERT_TRUE(make);
    const auto exposure = p.Get(ExifIfd::Photo, 0x829a);
    ASSERT_TRUE(exposure);

    ASSERT_TRUE(p.SetInteger(ExifIfd::Image, 0x4746, 3)); // new: the first IFD moves
    const QByteArray longer = QByteArray("A much longer maker name than the camera wrote") + '\0';
    ASSERT_TRUE(p.Set(ExifIfd::Image, 0x10f, ExifAscii, quint32(longer.size()), longer));
    EXPECT_EQ(p.Integer(ExifIfd::Image, 0x4746), 3u);
    EXPECT_EQ(p.Get(ExifIfd::Image, 0x10f)->bytes, longer);
    EXPECT_EQ(p.Get(ExifIfd::Photo, 0x829a)->bytes, exposure->bytes);
    // Nothing of the old block moved: only the header's pointer to the first IFD changed.
    const QByteArray after = p.Bytes();
    ASSERT_GT(after.size(), block.size());
    EXPECT_EQ(after.mid(8, block.size() - 8), block.mid(8));
    EXPECT_EQ(after.left(4), block.left(4));

    // A removed entry is gone; its neighbours stay.
    ASSERT_TRUE(p.Remove(ExifIfd::Image, 0x4746));
    EXPECT_FALSE(p.HasEntry(ExifIfd::Image, 0x4746));
    EXPECT_EQ(p.Get(ExifIfd::Image, 0x10f)->bytes, longer);
    EXPECT_TRUE(p.HasIfd(ExifIfd::Thumbnail));
}

TEST(MetadataPatch, DamagedBlocksAreRefusedOrPatchedWithoutReadingOutside)
{
    const QByteArray block = CameraExifBlock();
    ExifPatcher p;
    EXPECT_FALSE(p.Load(QByteArray()));
    EXPECT_FALSE(p.Load("II*\0"));
    EXPECT_FALSE(p.Load(QByteArray("MM\0\x2b\0\0\0\x08", 8))); // BigTIFF
    // Every cut of a real block, and the block with its pointers garbled: whatever loads can be
    // changed and read without leaving the bytes it has.
    for (qsizetype cut = 0; cut < block.size(); cut += 37) {
        for (const bool garble : { false, true }) {
            QByteArray damaged = block.left(cut);
            if (garble && damaged.size() > 20)
                damaged.replace(damaged.size() / 2, 4, "\xff\xff\xff\x7f");
            if (!p.Load(damaged))
                continue;
            p.SetInteger(ExifIfd::Image, 0x112, 1);
            p.SetInteger(ExifIfd::Photo, 0xa002, 100);
            p.SetThumbnail(QByteArray("\xFF\xD8\xFF\xD9", 4));
            p.Thumbnail();
            p.Remove(ExifIfd::Image, 0x10f);
            p.RemoveThumbnail();
        }
    }
}

// A value that overlaps a directory's table: IFD0's description (20 bytes at 50) lies over the
// EXIF directory (at 50, one entry). Writing the description in place garbles the directory's
// count to 65535; every later walk of that directory stays inside the bytes and finds it damaged.
// Bytes written over a table or a value are refused; bytes elsewhere are taken.
TEST(MetadataPatch, WalksStayInsideTheBytesWhenAValueCoversADirectory)
{
    QByteArray block("II*\0\x08\0\0\0", 8);
    ExifPatcher enc;
    ASSERT_TRUE(enc.Load(block + QByteArray("\0\0\0\0\0\0", 6)));
    block += enc.Encode16({ 2, 0x10e, ExifAscii }) + enc.Encode32({ 20, 50 });
    block += enc.Encode16({ 0x8769, ExifLong }) + enc.Encode32({ 1, 50, 0 });
    block += QByteArray(50 - block.size(), '\0');
    block += enc.Encode16({ 1, 0xa002, ExifLong }) + enc.Encode32({ 1, 640, 0 });
    block += QByteArray(70 - block.size(), '\0');

    ExifPatcher p;
    ASSERT_TRUE(p.Load(block));
    ASSERT_EQ(p.Integer(ExifIfd::Photo, 0xa002), 640u);
    EXPECT_FALSE(p.Overwrite(50, QByteArray(2, '\xff'))); // the directory's count
    EXPECT_FALSE(p.Overwrite(36, QByteArray(4, '\xff'))); // IFD0's pointer to the next IFD
    EXPECT_TRUE(p.Overwrite(40, QByteArray(4, '\xff')));

    ASSERT_TRUE(p.Set(ExifIfd::Image, 0x10e, ExifAscii, 20, QByteArray(20, '\xff')));
    EXPECT_TRUE(p.HasIfd(ExifIfd::Photo));
    EXPECT_FALSE(p.HasEntry(ExifIfd::Photo, 0xa002));
    EXPECT_FALSE(p.Get(ExifIfd::Photo, 0xa002));
    EXPECT_FALSE(p.SetInteger(ExifIfd::Photo, 0xa002, 320));
    EXPECT_FALSE(p.Remove(ExifIfd::Photo, 0xa002));
    EXPECT_EQ(p.Get(ExifIfd::Image, 0x10e)->bytes, QByteArray(20, '\xff'));
}

TEST(MetadataPatch, XmpOrientationChangesItsTextOnlyAndThePaddingKeepsTheSize)
{
    struct
    {
        QByteArray packet;
        QByteArray expected;
    } cases[] = {
        { "<x xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"6\"/>   <?xpacket "
          "end=\"w\"?>",
          "<x xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"1\"/>   <?xpacket "
          "end=\"w\"?>" },
        // Another prefix for the same namespace, and the element form.
        { "<x xmlns:t=\"http://ns.adobe.com/tiff/1.0/\"><t:Orientation>8</t:Orientation></x>",
          "<x xmlns:t=\"http://ns.adobe.com/tiff/1.0/\"><t:Orientation>1</t:Orientation></x>" },
        // An empty value grows by one character, taken from the padding.
        { "<x xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"\"/>    <?xpacket "
          "end=\"w\"?>",
          "<x xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"1\"/>   <?xpacket "
          "end=\"w\"?>" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.packet.toStdString());
        ASSERT_TRUE(SetXmpOrientation(c.packet, 1));
        EXPECT_EQ(c.packet, c.expected);
        EXPECT_EQ(XmpOrientation(c.packet), 1);
    }
    QByteArray none = "<x xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:Orientation=\"6\"/>";
    const QByteArray before = none;
    EXPECT_FALSE(SetXmpOrientation(none, 1));
    EXPECT_EQ(none, before);
}
