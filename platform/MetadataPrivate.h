#pragma once

// What the files of the metadata layer share among themselves (Metadata.h is the layer's face):
// the record's content and the helpers more than one of them uses.
//
// - Metadata.cpp: the record (FileMetadata), the library set-up and the entry points of a read.
// - MetadataText.cpp: EXIF, IPTC and XMP items as text, and text back into items.
// - MetadataExiv2Read.cpp: a file or bytes read with exiv2.
// - MetadataFileIo.cpp: exiv2's access to a file on disk, by read() alone.
// - MetadataExiv2Write.cpp: EXIF and IPTC written into a JPEG or TIFF with exiv2.
// - MetadataXmpLock.cpp: the lock around exiv2's XMP toolkit.
// - MetadataJpegHead.cpp: the head of a JPEG file, read in a few large reads.
// - MetadataDicom.cpp: DICOM elements read with DCMTK.
// - MetadataFields.cpp: the numbered EXIF fields.

#include "Metadata.h"

#include <exiv2/exiv2.hpp>

#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace Platform {

class FileMetadata::Data
{
public:
    MetadataImageType type = MetadataImageType::Unknown;
    QString mime;
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    std::string xmpPacket;
    std::vector<DicomTag> dicom;
};

// The items of a record as exiv2 holds them, for the layer's own files and its tests.
struct MetadataRecordAccess
{
    static const FileMetadata::Data& Of(const FileMetadata& record) { return *record.d; }
};

namespace MetadataInternal {

// ---- Errors -------------------------------------------------------------------------------------

void SetError(QString* error, const QString& text);
QString ExceptionText(const std::exception& e);
// Called inside a catch block of a read: what was thrown, as the read's error. False, for the
// read to return.
bool ReadFailed(QString* error);

// ---- The test hook ------------------------------------------------------------------------------

// Runs the hook of SetMetadataReadHook, when one is set.
void RunReadHook(MetadataReadPoint point);

// ---- Text (MetadataText.cpp) --------------------------------------------------------------------

// Text of a library byte string: UTF-8 when it is valid UTF-8, else Latin-1.
QString DecodeBytes(const std::string& bytes);
// Cuts everything from the first NUL on, then trailing blanks and control characters.
QString CutTrailing(QString text);
bool AsciiEqualIgnoringCase(const QString& a, const QString& b);
// Numbers in a text, in order ("2008:10:23 14:27:07" gives 2008, 10, 23, 14, 27, 7).
QList<int> NumbersIn(const QString& text);

std::optional<Exiv2::ExifKey> MakeExifKey(const QString& key);
Exiv2::ExifData::const_iterator FindExif(const Exiv2::ExifData& exif, const QString& key);
void EraseExif(Exiv2::ExifData& exif, const Exiv2::ExifKey& key);
bool IsRationalType(Exiv2::TypeId type);
// Sets an item from exiv2's plain value text, in the key's own type. False when it does not
// parse; the data is then unchanged.
bool SetExifFromValueText(Exiv2::ExifData& exif, const QString& key, const QString& text);
// exiv2's interpreted display text of an item; empty when it is missing.
QString PrintExif(const Exiv2::ExifData& exif, const char* key);
QString ExifItemString(const Exiv2::ExifData& exif, const QString& key);
bool SetExifItemString(Exiv2::ExifData& exif, const QString& key, const QString& text);

bool IptcIsUtf8(const Exiv2::IptcData& iptc);
QString DecodeIptc(const std::string& bytes, bool utf8);
// Makes a block that holds non-ASCII text carry the UTF-8 marker (1:90).
void MarkIptcUtf8(Exiv2::IptcData& iptc);
// A dataset that the IPTC standard lets repeat (keywords, supplemental categories, by-lines...).
bool IptcRepeatable(int record, int dataset);

QString XmpValueText(const Exiv2::Xmpdatum& datum);
// The property name of an XMP key's last step: "Xmp.dc.title" is dc + title,
// "Xmp.xmpMM.History[2]/stEvt:action" is stEvt + action.
bool XmpKeyName(const Exiv2::Xmpdatum& datum, QString& prefix, QString& name);

// ---- Reading with exiv2 (MetadataExiv2Read.cpp) -------------------------------------------------

// Reads a file held in memory. False with the reason when exiv2 knows no such picture or fails.
bool ReadBytesWithExiv2(const QByteArray& bytes, FileMetadata::Data& d, QString* error);
// Reads a file on disk through `fd` (which stays the caller's), taken to be `size` bytes long,
// with read() alone.
bool ReadFileWithExiv2(const QString& path, int fd, qint64 size, FileMetadata::Data& d,
                       QString* error);

// ---- The XMP toolkit (MetadataXmpLock.cpp) ------------------------------------------------------

// Hands exiv2 the lock its own namespace registrations take. Called once, before any read.
void InitXmpToolkit();

} // namespace MetadataInternal

} // namespace Platform
