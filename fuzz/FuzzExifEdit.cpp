// The EXIF patcher and the metadata writer over it: a JPEG or TIFF read, its fields changed as
// the information window and the orientation fix change them, written back (the patcher where
// it can, exiv2 where it cannot) and read again; and the patcher driven directly on the EXIF
// block, with the XMP orientation of the packet.

#include "FuzzSupport.h"
#include "Metadata.h"
#include "MetadataPatch.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace Platform;

namespace {

// Each input is split into a picture and a short steering tail, and one FuzzedDataProvider over
// that tail serves both EditFields and Patch. Fields are edited and written only when the
// picture's metadata can be read, while Patch runs on the unedited file either way. What Patch
// draws therefore depends on how much the earlier steps consumed. No result is compared, so a
// fault shows only as a crash, a hang or a sanitizer report.
constexpr ExifIfd Ifds[] = { ExifIfd::Image, ExifIfd::Thumbnail, ExifIfd::Photo, ExifIfd::Gps,
                             ExifIfd::Interop };

// An exhausted provider returns the lower bound of a range, so an empty tail makes no edits, and
// running dry inside the loop leads to case 0 with orientation 1.
void EditFields(FuzzedDataProvider& in, FileMetadata& metadata)
{
    const int edits = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < edits; ++i) {
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
            metadata.SetExifOrientation(in.ConsumeIntegralInRange(1, 8));
            break;
        case 1:
            SetExifFieldText(metadata, in.ConsumeIntegralInRange(0, ExifFieldCount - 1),
                             QString::fromStdString(in.ConsumeRandomLengthString(40)));
            break;
        case 2:
            metadata.SetIptcText(2, in.PickValueInArray({ 5, 25, 80, 105, 120 }),
                                 QString::fromStdString(in.ConsumeRandomLengthString(40)));
            break;
        case 3:
            metadata.RemoveExifThumbnail();
            break;
        case 4:
            metadata.SetExifString(QStringLiteral("Exif.Image.XPTitle"),
                                   QString::fromStdString(in.ConsumeRandomLengthString(40)));
            break;
        default:
            metadata.SetExifInteger(QStringLiteral("Exif.Image.Rating"),
                                    in.ConsumeIntegralInRange(0, 5));
            break;
        }
    }
}

void Patch(FuzzedDataProvider& in, const QByteArray& file)
{
    qsizetype start = 0, size = 0;
    QByteArray jpeg = file;
    // A file without a JPEG EXIF block goes to the patcher whole, which is how a TIFF reaches it.
    // If loading fails, the XMP step below is skipped too.
    const bool isJpeg = FindJpegExifBlock(jpeg, &start, &size);
    ExifPatcher patcher;
    if (!patcher.Load(isJpeg ? jpeg.mid(start, size) : file))
        return;
    const int steps = in.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < steps; ++i) {
        const ExifIfd ifd = in.PickValueInArray(Ifds);
        const quint16 tag = in.ConsumeIntegral<quint16>();
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0:
            patcher.Get(ifd, tag);
            patcher.Integer(ifd, tag, in.ConsumeIntegralInRange<quint32>(0, 8));
            break;
        case 1: {
            const quint16 type = in.PickValueInArray<quint16>(
                { ExifByte, ExifAscii, ExifShort, ExifLong, ExifRationalType, ExifUndefined });
            const quint32 count = in.ConsumeIntegralInRange<quint32>(0, 64);
            // The provider returns fewer bytes when it runs short, so the value can be smaller
            // than the count claims: 64 rationals of 8 bytes ask for 512, but the tail holds at
            // most 64.
            const std::string value = in.ConsumeBytesAsString(count * ExifTypeSize(type));
            patcher.Set(ifd, tag, type, count, QByteArray::fromStdString(value));
            break;
        }
        case 2:
            patcher.SetIntegers(ifd, tag, { in.ConsumeIntegral<quint32>() });
            break;
        case 3:
            patcher.Remove(ifd, tag);
            break;
        case 4:
            patcher.Thumbnail();
            patcher.RemoveThumbnail();
            break;
        default:
            // Offsets reach four bytes beyond either end: for a 100-byte block, -4 to 104. The
            // signed type is needed for the negative ones.
            patcher.Overwrite(in.ConsumeIntegralInRange<qint64>(-4, patcher.Bytes().size() + 4),
                              QByteArray::fromStdString(in.ConsumeRandomLengthString(8)));
            break;
        }
    }
    if (isJpeg)
        ReplaceJpegExifBlock(jpeg, patcher.Bytes());
    // Searched only after the EXIF block is put back, since a block of another length shifts the
    // packet's offset.
    qsizetype xmpStart = 0, xmpSize = 0;
    if (FindJpegXmpPacket(jpeg, &xmpStart, &xmpSize)) {
        QByteArray packet = jpeg.mid(xmpStart, xmpSize);
        XmpOrientation(packet);
        if (SetXmpOrientation(packet, in.ConsumeIntegralInRange(1, 8)))
            ReplaceJpegXmpPacket(jpeg, packet);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    InitMetadataLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The last 64 bytes steer the edits (a picture's end is its scan data, which no edit reads);
    // the rest is the file.
    const size_t steer = std::min<size_t>(size, 64);
    FuzzedDataProvider in(data + size - steer, steer);
    const QByteArray file = FuzzSupport::Bytes(data, size - steer);

    FileMetadata metadata;
    if (ReadMetadata(file, metadata)) {
        EditFields(in, metadata);
        QByteArray written;
        // Drawn into locals because C++ leaves the evaluation order of call arguments open, and a
        // saved input must replay identically.
        const bool exif = in.ConsumeBool();
        const bool iptc = in.ConsumeBool();
        if (WriteMetadata(file, metadata, exif, iptc, written)) {
            FileMetadata again;
            ReadMetadata(written, again);
        }
    }
    Patch(in, file);
    return 0;
}
