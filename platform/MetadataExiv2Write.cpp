// EXIF and IPTC written into a JPEG or a single-page TIFF with exiv2. A write takes no lock of
// its own: exiv2's parse of the file's XMP packet, when it reads the picture, takes the XMP
// toolkit's lock for that parse alone (MetadataXmpLock.cpp).

#include "MetadataPrivate.h"

#include "MetadataExifEdit.h"
#include "MetadataPatch.h"

#include <set>

namespace Platform {

using namespace MetadataInternal;

namespace {

// Number of IFDs in the main chain of a classic TIFF; -1 when the chain is damaged.
int CountTiffPages(const QByteArray& data)
{
    const auto size = quint64(data.size());
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const bool little = p[0] == 'I';
    auto read16 = [&](quint64 at) -> quint32 {
        return little ? quint32(p[at] | (p[at + 1] << 8)) : quint32((p[at] << 8) | p[at + 1]);
    };
    auto read32 = [&](quint64 at) -> quint32 {
        return little ? quint32(p[at]) | (quint32(p[at + 1]) << 8) | (quint32(p[at + 2]) << 16)
                | (quint32(p[at + 3]) << 24)
                      : (quint32(p[at]) << 24) | (quint32(p[at + 1]) << 16)
                | (quint32(p[at + 2]) << 8) | quint32(p[at + 3]);
    };
    std::set<quint32> seen;
    quint32 offset = read32(4);
    int pages = 0;
    while (offset != 0) {
        if (quint64(offset) + 2 > size || !seen.insert(offset).second || pages >= 65535) {
            return -1;
        }
        const quint64 next = quint64(offset) + 2 + quint64(read16(offset)) * 12;
        if (next + 4 > size) {
            return -1;
        }
        ++pages;
        offset = read32(next);
    }
    return pages;
}

QByteArray ReadBack(Exiv2::BasicIo& io)
{
    if (io.open() != 0) {
        return {};
    }
    const long size = io.size();
    QByteArray bytes;
    if (size > 0) {
        bytes.resize(size);
        io.seek(0, Exiv2::BasicIo::beg);
        const long got = io.read(reinterpret_cast<Exiv2::byte*>(bytes.data()), size);
        if (got != size) {
            bytes.clear();
        }
    }
    io.close();
    return bytes;
}

// A picture in memory opened by exiv2 with its metadata read; the bytes must outlive it.
Exiv2::Image::AutoPtr OpenBytes(const QByteArray& bytes)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
    if (!image.get()) {
        throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
    }
    image->readMetadata();
    return image;
}

// Lets exiv2 write the blocks of `image` and gives the new file; the XMP block goes back exactly
// as it was read.
QByteArray WriteWithExiv2(Exiv2::Image& image)
{
    image.writeXmpFromPacket(true);
    image.writeMetadata();
    return ReadBack(image.io());
}

// The EXIF block of a JPEG as it stands in `jpeg`; empty when it has none.
QByteArray JpegExifBlock(const QByteArray& jpeg)
{
    qsizetype start = 0, size = 0;
    return FindJpegExifBlock(jpeg, &start, &size) ? jpeg.mid(start, size) : QByteArray();
}

} // namespace

bool CanWriteMetadata(const QByteArray& data, QString* error)
{
    if (data.size() < 8) {
        SetError(error, QStringLiteral("The file is too short to be a picture"));
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
        return true;
    }
    const bool little = p[0] == 'I' && p[1] == 'I';
    const bool big = p[0] == 'M' && p[1] == 'M';
    if (little || big) {
        const int magic = little ? p[2] | (p[3] << 8) : (p[2] << 8) | p[3];
        if (magic == 43) {
            SetError(error, QStringLiteral("Metadata cannot be written into a BigTIFF file"));
            return false;
        }
        if (magic == 42) {
            const int pages = CountTiffPages(data);
            if (pages < 1) {
                SetError(error, QStringLiteral("The TIFF file is damaged"));
                return false;
            }
            if (pages > 1) {
                SetError(error,
                         QStringLiteral("Metadata cannot be written into a TIFF file of %1 pages")
                             .arg(pages));
                return false;
            }
            return true;
        }
    }
    SetError(error, QStringLiteral("Metadata can be written only into JPEG and TIFF files"));
    return false;
}

bool WriteMetadata(const QByteArray& in, const FileMetadata& record, bool writeExif, bool writeIptc,
                   QByteArray& out, QString* error)
{
    InitMetadataLibrary();
    out.clear();
    if (!CanWriteMetadata(in, error)) {
        return false;
    }
    try {
        const auto* bytes = reinterpret_cast<const Exiv2::byte*>(in.constData());
        const int type = Exiv2::ImageFactory::getType(bytes, long(in.size()));
        if (type != Exiv2::ImageType::jpeg && type != Exiv2::ImageType::tiff) {
            SetError(error,
                     QStringLiteral("Metadata can be written only into JPEG and TIFF files"));
            return false;
        }
        Exiv2::Image::AutoPtr image = OpenBytes(in);
        if (!writeExif && !writeIptc) {
            out = in;
            return true;
        }
        QByteArray result = in;
        if (writeIptc) {
            Exiv2::IptcData iptc = record.d->iptc;
            MarkIptcUtf8(iptc);
            image->setIptcData(iptc);
            result = WriteWithExiv2(*image);
            // A JPEG's EXIF block is not part of an IPTC write: it stays as the file had it.
            const QByteArray exifBefore = JpegExifBlock(in);
            if (type == Exiv2::ImageType::jpeg && !exifBefore.isEmpty()
                && JpegExifBlock(result) != exifBefore) {
                // Where the block cannot be put back, exiv2's own layout of it stays: a valid
                // block, only laid out anew.
                (void)ReplaceJpegExifBlock(result, exifBefore);
            }
        }
        if (writeExif && !result.isEmpty()) {
            // Changed values are patched into the block where it stands, so that maker notes
            // and every other value keep their bytes and offsets; what the patcher cannot do
            // is written by exiv2, which lays the block out anew.
            const QByteArray base = result;
            Exiv2::Image::AutoPtr current = OpenBytes(base);
            if (!PatchExifDifferences(result, current->exifData(), record.d->exif)) {
                current->setExifData(record.d->exif);
                result = WriteWithExiv2(*current);
            }
        }
        if (result.isEmpty()) {
            SetError(error, QStringLiteral("Metadata could not be written"));
            return false;
        }
        // What was written must read again as the same kind of file.
        const auto* written = reinterpret_cast<const Exiv2::byte*>(result.constData());
        if (Exiv2::ImageFactory::getType(written, long(result.size())) != type) {
            SetError(error, QStringLiteral("Metadata could not be written"));
            return false;
        }
        OpenBytes(result);
        out = std::move(result);
        return true;
    } catch (const std::exception& e) {
        SetError(error, QStringLiteral("Metadata could not be written: %1").arg(ExceptionText(e)));
    } catch (...) {
        SetError(error, QStringLiteral("Metadata could not be written"));
    }
    out.clear();
    return false;
}

} // namespace Platform
