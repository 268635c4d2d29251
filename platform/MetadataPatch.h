#pragma once

// Byte-level changes of metadata blocks, for edits that must leave everything else in place.
//
// A camera's maker notes point into the EXIF block by offsets that only the camera's own
// layout explains; rebuilding the block (as exiv2's writer does) moves them. ExifPatcher changes
// a TIFF structure (the EXIF block of a JPEG, or a whole TIFF file) without moving any byte that
// is not changed:
// - a value of the same or a smaller size is written where it stands;
// - a larger value, or the value of a new entry, is appended at the end, and only its entry
//   (type, count, offset) changes;
// - a new entry relocates its IFD (the entry table only) to the end; the out-of-line values of
//   the IFD stay where they are, and only the pointer to the IFD changes;
// - a removed entry shortens its IFD's table where it stands;
// - a new EXIF thumbnail goes where the old one was when it fits, else at the end.
//
// SetXmpOrientation changes the tiff:Orientation property of an XMP packet as text, leaving the
// rest of the packet byte for byte.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace Platform {

// The IFDs of an EXIF block that the patcher reaches.
enum class ExifIfd : int {
    Image, // IFD0: the picture (in a TIFF file, also its strips)
    Thumbnail, // IFD1: the EXIF thumbnail (the second IFD of the chain)
    Photo, // the EXIF IFD (0x8769 in IFD0)
    Gps, // the GPS IFD (0x8825 in IFD0)
    Interop, // the interoperability IFD (0xa005 in the EXIF IFD)
};

// TIFF field types.
enum ExifType : quint16 {
    ExifByte = 1,
    ExifAscii = 2,
    ExifShort = 3,
    ExifLong = 4,
    ExifRationalType = 5,
    ExifUndefined = 7,
    ExifSLong = 9,
    ExifSRational = 10,
};

// Size in bytes of one value of a TIFF field type; 0 for an unknown type.
int ExifTypeSize(quint16 type);

class ExifPatcher
{
public:
    struct Field
    {
        quint16 type = 0;
        quint32 count = 0;
        QByteArray bytes; // the value as stored, in the block's byte order
    };

    // Takes a TIFF structure: the bytes after "Exif\0\0" of a JPEG's APP1, or a whole TIFF file.
    // False with a reason when it is no classic TIFF structure or IFD0 is damaged. IFDs other
    // than IFD0 that are damaged are taken as missing.
    bool Load(const QByteArray& block, QString* error = nullptr);

    const QByteArray& Bytes() const { return m_bytes; }
    bool LittleEndian() const { return m_little; }

    bool HasIfd(ExifIfd ifd) const;
    bool HasEntry(ExifIfd ifd, quint16 tag) const;
    std::optional<Field> Get(ExifIfd ifd, quint16 tag) const;
    // Value `index` of a BYTE, SHORT or LONG entry.
    std::optional<quint32> Integer(ExifIfd ifd, quint16 tag, quint32 index = 0) const;

    // Sets the entry's value (made when missing). `bytes` holds count values of the type in the
    // block's byte order. False when the IFD is missing or the sizes do not match.
    bool Set(ExifIfd ifd, quint16 tag, quint16 type, quint32 count, const QByteArray& bytes);
    // Sets unsigned integers: SHORT when the entry is a SHORT (or is new) and every value fits,
    // else LONG.
    bool SetIntegers(ExifIfd ifd, quint16 tag, const std::vector<quint32>& values);
    bool SetInteger(ExifIfd ifd, quint16 tag, quint32 value)
    {
        return SetIntegers(ifd, tag, { value });
    }
    // Removes the entry; true when it is gone (also when it was not there).
    bool Remove(ExifIfd ifd, quint16 tag);

    // The EXIF thumbnail (JPEG) of IFD1; empty when there is none.
    QByteArray Thumbnail() const;
    // Stores a JPEG thumbnail, making IFD1 when the block has none. False when IFD1 holds an
    // uncompressed thumbnail.
    bool SetThumbnail(const QByteArray& jpeg);
    // Unlinks IFD1 from the chain (its bytes stay unused).
    void RemoveThumbnail();

    // Appends data at the end on an even offset (for values the caller points at itself, such as
    // a TIFF's strips); the offset of the data.
    quint32 Append(const QByteArray& data);
    // Writes bytes over the block's bytes at `offset`; false when they do not lie inside it or
    // would cover a part of the structure: the table of an IFD the patcher reaches, or the value
    // of one of its entries.
    bool Overwrite(qint64 offset, const QByteArray& bytes);

    // Encoding in the block's byte order.
    QByteArray Encode16(const std::vector<quint32>& values) const;
    QByteArray Encode32(const std::vector<quint32>& values) const;

private:
    struct Entry
    {
        quint16 tag;
        quint16 type;
        quint32 count;
        quint32 value; // the value field as stored (an offset, or inline bytes read as one number)
        QByteArray raw; // the 4 bytes of the value field
    };

    quint16 Read16(qint64 at) const;
    quint32 Read32(qint64 at) const;
    void Write16(qint64 at, quint32 v);
    void Write32(qint64 at, quint32 v);
    // The entry count of the IFD table at `offset`; -1 when the table does not lie in the bytes.
    // Every walk of a table goes by this count.
    int EntryCount(qint64 offset) const;
    // Where the pointer to the next IFD follows the table at `offset`; -1 when it does not lie
    // in the bytes.
    qint64 NextPointerPos(qint64 offset) const;
    bool ReadIfd(qint64 offset, std::vector<Entry>& entries) const;
    qint64 IfdOffset(ExifIfd ifd) const;
    qint64 EntryPos(ExifIfd ifd, quint16 tag) const;
    // Writes `entries` as a new table at the end and points the IFD's pointer at it.
    bool Relocate(ExifIfd ifd, const std::vector<Entry>& entries, quint32 next);
    bool Reparse();

    QByteArray m_bytes;
    bool m_little = true;
    qint64 m_offsets[5] = { -1, -1, -1, -1, -1 };
};

// A JPEG's EXIF block (the TIFF structure of its first "Exif" APP1): position and size in the
// file; false when the JPEG has none.
bool FindJpegExifBlock(const QByteArray& jpeg, qsizetype* start, qsizetype* size);
// Puts `block` in place of the JPEG's EXIF block (the segment's length follows its size). False
// when the JPEG has no EXIF block or the block is too large for one segment.
bool ReplaceJpegExifBlock(QByteArray& jpeg, const QByteArray& block);

// The XMP packet of a JPEG (its standard XMP APP1): position and size; false when none.
bool FindJpegXmpPacket(const QByteArray& jpeg, qsizetype* start, qsizetype* size);
bool ReplaceJpegXmpPacket(QByteArray& jpeg, const QByteArray& packet);

// Sets every tiff:Orientation property of the packet (attribute or element form) to
// `orientation`, changing only that value's text; when the text's length changes, the packet's
// padding before its end mark takes up the difference where it can. False when the packet has no
// such property.
bool SetXmpOrientation(QByteArray& packet, int orientation);

// The XMP orientation of a packet (1..8); 0 when it has none.
int XmpOrientation(const QByteArray& packet);

} // namespace Platform
