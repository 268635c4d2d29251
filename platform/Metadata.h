#pragma once

// Picture metadata: EXIF, IPTC and XMP read with exiv2, DICOM fields read with DCMTK; EXIF and
// IPTC written into JPEG and single-page TIFF files.
//
// - Reading gives a FileMetadata record, a plain value that may be copied and handed between
//   threads. The read functions may run on any thread once InitMetadataLibrary ran (they also
//   make sure it ran).
// - Writing works on a file's bytes only: WriteMetadata takes the bytes of a JPEG or a single-page
//   TIFF and gives the new bytes, with the EXIF and/or IPTC blocks of the record and everything
//   else as it was (the XMP packet byte for byte). Putting those bytes on disk is the safe
//   rewrite of the file operations (Shell.h, RewriteFile); nothing here writes a file.
// - No exception of the libraries leaves this module: a file that cannot be read or written gives
//   false and a reason.
//
// EXIF items are named by their exiv2 keys ("Exif.Image.Make"); the numbered EXIF fields of the
// tag model (0..71) map onto those keys through one table (ExifField), which also formats a field
// as display text and parses such text back (ExifFieldText, SetExifFieldText).

#include "DateTime.h"
#include "MetadataDicom.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Platform {

struct ImageInfo;

// Makes the libraries ready for use from several threads and mutes their console logs. Meant to
// run once on the main thread before any worker starts; further calls do nothing.
void InitMetadataLibrary();

// The kind of file a record was read from, as far as metadata goes.
enum class MetadataImageType : int { Unknown, Jpeg, Tiff, Dicom, Other };

struct ExifRational
{
    qint32 numerator = 0;
    qint32 denominator = 1;
};

class FileMetadata
{
public:
    FileMetadata();
    ~FileMetadata();
    FileMetadata(const FileMetadata& other);
    FileMetadata& operator=(const FileMetadata& other);
    FileMetadata(FileMetadata&& other) noexcept;
    FileMetadata& operator=(FileMetadata&& other) noexcept;

    // Back to the empty record.
    void Clear();

    MetadataImageType ImageType() const;
    // The file's MIME type as the reader saw it ("image/jpeg"); empty when unknown.
    QString MimeType() const;

    bool HasExif() const; // at least one EXIF item
    bool HasIptc() const; // at least one IPTC dataset
    bool HasXmp() const; // the XMP packet is not empty
    bool HasDicom() const; // at least one DICOM element

    // ---- EXIF, by exiv2 key -------------------------------------------------------------------
    // An unknown key reads as missing and cannot be set (the setters return false).

    QStringList ExifKeys() const;
    bool HasExifKey(const QString& key) const;

    // Text of the item: ASCII items as UTF-8 (Latin-1 when they are no valid UTF-8), the Windows
    // XP items (XPTitle, ...) as UTF-16LE, the user comment by its character-set prefix; trailing
    // NULs and blanks cut. Other items give exiv2's plain value text ("1/60", "6"). Empty when
    // the item is missing.
    QString ExifString(const QString& key) const;
    std::optional<qint64> ExifInteger(const QString& key, int component = 0) const;
    std::optional<ExifRational> ExifRationalValue(const QString& key, int component = 0) const;

    // Setters replace the whole item. SetExifString stores the text the way ExifString reads it
    // (UTF-16LE for XP items, "charset=Unicode" or "charset=Ascii" comments, UTF-8 otherwise); an
    // empty text removes the item. SetExifValueText parses exiv2's plain value text for the key's
    // type ("1/60", "14/1 27/1 7/1"; plain decimals such as "2.8" are taken for rationals);
    // false when the text does not parse or is negative for an unsigned item.
    bool SetExifString(const QString& key, const QString& text);
    bool SetExifInteger(const QString& key, qint64 value);
    bool SetExifRational(const QString& key, ExifRational value);
    bool SetExifValueText(const QString& key, const QString& text);
    void RemoveExif(const QString& key);
    void ClearExif();

    // Orientation 1..8; 0 when missing or out of range.
    int ExifOrientation() const;
    bool SetExifOrientation(int orientation);
    // The original date (DateTimeOriginal, with SubSecTimeOriginal's milliseconds) as local time;
    // nullopt when missing, zero or no valid date.
    std::optional<TDateTime> ExifDateTimeOriginal() const;

    // The embedded EXIF thumbnail as stored (a JPEG; an uncompressed one comes as a small TIFF),
    // empty when there is none.
    QByteArray ExifThumbnail() const;
    // Stores a JPEG as the EXIF thumbnail; false when the bytes are no JPEG.
    bool SetExifThumbnail(const QByteArray& jpeg);
    void RemoveExifThumbnail();

    // ---- IPTC, by record and dataset ----------------------------------------------------------
    // Values are UTF-8 when the record carries the UTF-8 marker (1:90) or the bytes are valid
    // UTF-8, else Latin-1.

    // Every value of the dataset, in file order (a repeated dataset such as 2:25 gives several).
    QStringList IptcValues(int record, int dataset) const;
    // The values joined with ";".
    QString IptcText(int record, int dataset) const;
    // Replaces every value of the dataset. For a repeatable dataset (2:25 keywords, ...) the text
    // is split at ";" into trimmed values, empty parts dropped; other datasets take the text as
    // one value. An empty text removes the dataset. When any value is not ASCII the record gets
    // the UTF-8 marker. False for a dataset number out of range or a value that does not fit the
    // dataset's type (a date that is no date).
    bool SetIptcText(int record, int dataset, const QString& text);
    void ClearIptc();

    // ---- XMP (read only) ----------------------------------------------------------------------

    // The packet as exiv2's reader gives it: the items it parsed from the file serialised anew
    // (the toolkit names each namespace by a prefix of its own), or the file's packet where none
    // parsed.
    QByteArray XmpPacket() const;
    // The value of a property named "prefix:name", searched through nested structures too: the
    // prefix matches exactly, the name ignoring the case of A-Z ("dc:Title" finds dc:title).
    // Language alternatives (default language first) and array items are joined with ";". Empty
    // when missing or when the packet does not parse.
    QString XmpText(const QString& qualifiedName) const;

    // ---- DICOM (read only) ----------------------------------------------------------------------

    const std::vector<DicomTag>& DicomTags() const;

    class Data;

private:
    std::unique_ptr<Data> d;

    friend bool ReadMetadata(const QByteArray&, FileMetadata&, QString*);
    friend bool ReadMetadataFromFile(const QString&, FileMetadata&, QString*);
    friend bool ReadMetadataAndImageInfo(const QString&, FileMetadata&, ImageInfo&, QString*);
    friend bool WriteMetadata(const QByteArray&, const FileMetadata&, bool, bool, QByteArray&,
                              QString*);
    friend QString ExifFieldText(const FileMetadata&, int);
    friend bool SetExifFieldText(FileMetadata&, int, const QString&);
    friend struct MetadataRecordAccess; // MetadataPrivate.h
};

// Reads the metadata of a file held in memory. False with a reason, and an empty record, when
// the bytes are no picture the readers know or the metadata is damaged beyond reading.
bool ReadMetadata(const QByteArray& data, FileMetadata& out, QString* error = nullptr);
// The same for a file on disk, read with read() and never mapped into memory: only the parts
// that exiv2's reader of the format asks for are read (a JPEG's head; TIFF files, the raws built on
// TIFF and EPS files whole). A file cut short during the read gives a failed read.
bool ReadMetadataFromFile(const QString& path, FileMetadata& out, QString* error = nullptr);
// How much of a JPEG file the metadata readers read at first: the head of many camera pictures
// (parameters, metadata, embedded thumbnail) fits; a longer one is read on. A reader of many
// files may ask the disk for the heads ahead of time.
constexpr qint64 JpegHeadFirstRead = 16 * 1024;
// ReadMetadataFromFile and the picture's parameters (Imaging.h's ReadImageInfo) together, the
// file opened and its head read once: a JPEG file's parameters come from the same bytes of its
// head as its metadata. Returns what ReadMetadataFromFile returns; `info` is filled either way.
bool ReadMetadataAndImageInfo(const QString& path, FileMetadata& out, ImageInfo& info,
                              QString* error = nullptr);

// Test hook: called on a reading or writing thread at these points of its work. Process-wide;
// tests set it and clear it (an empty function).
enum class MetadataReadPoint : int {
    // ReadMetadataFromFile opened the file and took its size; nothing of it is read yet.
    FileOpened,
    // exiv2 is about to parse an XMP packet, holding the toolkit's lock.
    XmpParse,
    // exiv2 is about to serialise XMP items into a packet, holding the toolkit's lock.
    XmpSerialise,
};
using MetadataReadHook = std::function<void(MetadataReadPoint point)>;
void SetMetadataReadHook(MetadataReadHook hook);

// True when EXIF and IPTC can be written into these bytes: a JPEG, or a classic (not BigTIFF)
// TIFF with one page. Otherwise false with the reason.
bool CanWriteMetadata(const QByteArray& data, QString* error = nullptr);

// Writes the EXIF block (writeExif) and/or the IPTC block (writeIptc) of `record` into the
// picture `in` and gives the new file in `out`. Everything else stays as it was: the picture,
// the other blocks and the XMP packet byte for byte. Changed EXIF values of the first, EXIF, GPS,
// interoperability and thumbnail IFDs are patched into the block where it stands (MetadataPatch.h),
// so maker notes and every unchanged value keep their bytes and offsets; other changes (a block
// the file lacks, maker-note values) lay the block out anew. An IPTC write leaves a JPEG's EXIF
// block as it was. Refuses what CanWriteMetadata refuses. On
// any failure returns false with the reason and leaves `out` empty.
bool WriteMetadata(const QByteArray& in, const FileMetadata& record, bool writeExif, bool writeIptc,
                   QByteArray& out, QString* error = nullptr);

// ---- Numbered EXIF fields -------------------------------------------------------------------

inline constexpr int ExifFieldCount = 72;

// How a numbered field is shown and parsed.
enum class ExifFieldKind : int {
    Text, // a text item, shown and set as the text itself
    XpText, // a Windows XP text (UTF-16LE), shown and set as the text itself
    Rating, // the Windows rating, a decimal number
    Value, // exiv2's interpreted display text; set from the plain value text ("1/60")
    WithUnit, // value and unit item (resolution)
    WithRef, // value and reference item (GPS)
    GpsDateTime, // GPS date stamp and time stamp as "YYYY:MM:DD HH:MM:SS"
};

struct ExifFieldInfo
{
    int index;
    const char* name; // "DateTimeOriginal"
    const char* key; // "Exif.Photo.DateTimeOriginal"
    const char* secondKey; // the unit, reference or time-stamp item; nullptr when none
    ExifFieldKind kind;
};

// The field of index 0..71; nullptr for any other index.
const ExifFieldInfo* ExifField(int index);

// The display text of a numbered field; empty when the record lacks it, the index is unknown or
// it cannot be formatted.
QString ExifFieldText(const FileMetadata& metadata, int index);
// Sets a numbered field from text (the inverse of ExifFieldText for text fields and the rating;
// plain value text for the others). An empty text removes the field. False when the index is
// unknown or the text does not parse; the record is then unchanged.
bool SetExifFieldText(FileMetadata& metadata, int index, const QString& text);

} // namespace Platform
