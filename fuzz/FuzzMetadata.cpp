// The metadata layer over exiv2: a file's EXIF, IPTC and XMP read from bytes and from a file on
// disk (a JPEG through its head), then every numbered EXIF field shown, the date, the thumbnail,
// the IPTC texts and a few XMP properties, as the information window asks for them. The seeds
// hold every format whose structure the metadata layer walks itself before exiv2 does (JPEG,
// TIFF, PNG, WebP, Photoshop, JPEG 2000, Olympus, Minolta and Fujifilm raws, DICOM).

#include "FuzzSupport.h"
#include "Imaging.h"
#include "Metadata.h"
#include "ReaderPrivate.h"

#include <algorithm>

using namespace Platform;

namespace {

void Show(const FileMetadata& metadata)
{
    for (int i = 0; i < ExifFieldCount; ++i)
        ExifFieldText(metadata, i);
    // Each lookup walks the items, so only a bounded number of keys, spread over the list, is
    // looked up: the time stays linear in the file, as the reader's own is.
    const QStringList keys = metadata.ExifKeys();
    constexpr qsizetype Looked = 32;
    const qsizetype step = std::max<qsizetype>(1, keys.size() / Looked);
    for (qsizetype i = 0; i < keys.size(); i += step) {
        metadata.ExifString(keys[i]);
        metadata.ExifInteger(keys[i]);
        metadata.ExifRationalValue(keys[i]);
    }
    metadata.ExifOrientation();
    metadata.ExifDateTimeOriginal();
    metadata.ExifThumbnail();
    for (const int dataset : { 5, 25, 80, 105, 116, 120 })
        metadata.IptcText(2, dataset);
    for (const char* name : { "dc:title", "dc:creator", "dc:description", "dc:subject",
                              "xmp:Rating", "tiff:Orientation", "photoshop:DateCreated" })
        metadata.XmpText(QLatin1String(name));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    // The readers the helper runs, run here as the helper runs them: no helper is started.
    Platform::ReaderDetail::SetReadsInThisProcess();
    InitMetadataLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::Bytes(data, size);
    FileMetadata metadata;
    if (ReadMetadata(bytes, metadata))
        Show(metadata);
    // From a file: a JPEG's head is read apart and parsed from memory, with the picture's
    // parameters from the same bytes.
    const QString path = FuzzSupport::WriteFile(QStringLiteral("picture.jpg"), bytes);
    FileMetadata fromFile;
    ImageInfo info;
    if (ReadMetadataAndImageInfo(path, fromFile, info))
        Show(fromFile);
    return 0;
}
