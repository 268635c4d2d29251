// A file or bytes read with exiv2, as exiv2 reads them: its reader of the format gives every
// item. No lock is taken here; the XMP toolkit's lock is taken by exiv2's parse and
// serialisation of a packet alone (MetadataXmpLock.cpp).

#include "MetadataPrivate.h"

#include "MetadataFileIo.h"

namespace Platform::MetadataInternal {

namespace {

MetadataImageType TypeFromExiv2(int type)
{
    switch (type) {
    case Exiv2::ImageType::jpeg:
        return MetadataImageType::Jpeg;
    case Exiv2::ImageType::tiff:
        return MetadataImageType::Tiff;
    case Exiv2::ImageType::none:
        return MetadataImageType::Unknown;
    default:
        return MetadataImageType::Other;
    }
}

// exiv2's movie readers (RIFF, Matroska, QuickTime, ASF) are experimental and not fit for
// files from outside: a movie's facts come from libavformat (Imaging.h), whatever its name says.
bool IsExiv2VideoType(int type)
{
    // Exiv2::ImageType::riff, mkv, qtime and asf of exiv2 0.27 (their headers do not compile
    // alone).
    return type == 20 || type == 21 || type == 22 || type == 24;
}

bool ReadWithExiv2(Exiv2::BasicIo::AutoPtr io, FileMetadata::Data& d, QString* error)
{
    try {
        const int type = Exiv2::ImageFactory::getType(*io);
        if (type == Exiv2::ImageType::none) {
            SetError(error, QStringLiteral("Unknown picture format"));
            return false;
        }
        if (IsExiv2VideoType(type)) {
            SetError(error, QStringLiteral("Movies are read by the movie reader"));
            return false;
        }
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::move(io));
        if (!image.get()) {
            SetError(error, QStringLiteral("Unknown picture format"));
            return false;
        }
        image->readMetadata();
        d.type = TypeFromExiv2(type);
        d.mime = QString::fromStdString(image->mimeType());
        d.exif = image->exifData();
        d.iptc = image->iptcData();
        d.xmp = image->xmpData();
        // Where the reader kept items but no packet, exiv2 gives them serialised.
        d.xmpPacket = image->xmpPacket();
        return true;
    } catch (...) {
        return ReadFailed(error);
    }
}

} // namespace

bool ReadBytesWithExiv2(const QByteArray& bytes, FileMetadata::Data& d, QString* error)
{
    // exiv2 reads the bytes where they are: a MemIo copies them only when it is written to.
    return ReadWithExiv2(Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo(
                             reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                             long(bytes.size()))),
                         d, error);
}

bool ReadFileWithExiv2(const QString& path, int fd, qint64 size, FileMetadata::Data& d,
                       QString* error)
{
    return ReadWithExiv2(Exiv2::BasicIo::AutoPtr(new MetadataFileIo(fd, size, path)), d, error);
}

} // namespace Platform::MetadataInternal
