/*
 * Edits EXIF and XMP metadata inside byte arrays. ExifPatcher holds a copy of the TIFF block in
 * m_bytes and the positions of its IFDs in m_offsets; a successful Load() must come before its
 * other calls. Lookups walk the tables in m_bytes each time, while edits that move or shorten a
 * table end in Reparse() to renew the positions. The JPEG functions find the APP1 segment a block
 * comes from and put the changed block back. The XMP functions work on the packet's text by
 * position.
 */
#include "MetadataPatch.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace Platform {

namespace {

constexpr quint16 TagExifIfd = 0x8769;
constexpr quint16 TagGpsIfd = 0x8825;
constexpr quint16 TagInteropIfd = 0xa005;
constexpr quint16 TagCompression = 0x103;
constexpr quint16 TagThumbOffset = 0x201;
constexpr quint16 TagThumbLength = 0x202;
// The count field of a table has 16 bits, so damaged data can claim up to 65535 entries; a table
// above this bound is taken as damaged.
constexpr int MaxEntries = 4096;

// The enumerator's number is the slot in m_offsets, so a further ExifIfd value needs a longer
// array there.
int IfdIndex(ExifIfd ifd)
{
    return int(ifd);
}

} // namespace

int ExifTypeSize(quint16 type)
{
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4: // LONG
    case 9: // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5: // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    // Set() refuses a type of size 0, and Get() returns such an entry without bytes.
    default:
        return 0;
    }
}

// ---- Reading and writing numbers ---------------------------------------------------------------

quint16 ExifPatcher::Read16(qint64 at) const
{
    // There is no bounds check in here or in Read32(): the callers make sure first that the bytes
    // lie inside the block.
    const auto* p = reinterpret_cast<const uchar*>(m_bytes.constData()) + at;
    return m_little ? quint16(p[0] | (p[1] << 8)) : quint16((p[0] << 8) | p[1]);
}

quint32 ExifPatcher::Read32(qint64 at) const
{
    const auto* p = reinterpret_cast<const uchar*>(m_bytes.constData()) + at;
    return m_little
        ? quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24)
        : (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

void ExifPatcher::Write16(qint64 at, quint32 v)
{
    // Replaces two bytes by two, so nothing behind them moves. Only the low 16 bits of the number
    // are stored.
    m_bytes.replace(at, 2, Encode16({ v }));
}

void ExifPatcher::Write32(qint64 at, quint32 v)
{
    m_bytes.replace(at, 4, Encode32({ v }));
}

QByteArray ExifPatcher::Encode16(const std::vector<quint32>& values) const
{
    QByteArray out;
    for (quint32 v : values) {
        const char lo = char(v & 0xFF), hi = char((v >> 8) & 0xFF);
        out.append(m_little ? lo : hi).append(m_little ? hi : lo);
    }
    return out;
}

QByteArray ExifPatcher::Encode32(const std::vector<quint32>& values) const
{
    QByteArray out;
    for (quint32 v : values) {
        char b[4] = { char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                      char((v >> 24) & 0xFF) };
        if (!m_little)
            std::reverse(b, b + 4);
        out.append(b, 4);
    }
    return out;
}

// ---- Structure ---------------------------------------------------------------------------------

int ExifPatcher::EntryCount(qint64 offset) const
{
    const qint64 size = m_bytes.size();
    // The TIFF header takes bytes 0 to 7, so no table can start before 8. This also turns away an
    // offset of 0, which means "none".
    if (offset < 8 || offset + 2 > size)
        return -1;
    const int n = Read16(offset);
    // A table is a 2-byte count and 12 bytes for each entry: one at offset 8 with 3 entries ends
    // at 8 + 2 + 36 = 46. The sum is made in 64 bits, so that a large offset cannot wrap around.
    if (n > MaxEntries || offset + 2 + 12 * qint64(n) > size)
        return -1;
    return n;
}

qint64 ExifPatcher::NextPointerPos(qint64 offset) const
{
    const int n = EntryCount(offset);
    // The pointer's 4 bytes follow the last entry, so the table at 8 with 3 entries has it at 46
    // to 49. A block may end right after the entries; the table is then still readable but has no
    // pointer.
    if (n < 0 || offset + 2 + 12 * qint64(n) + 4 > m_bytes.size())
        return -1;
    return offset + 2 + 12 * qint64(n);
}

bool ExifPatcher::ReadIfd(qint64 offset, std::vector<Entry>& entries) const
{
    entries.clear();
    const int n = EntryCount(offset);
    if (n < 0)
        return false;
    for (int i = 0; i < n; ++i) {
        const qint64 at = offset + 2 + 12 * qint64(i);
        // The value field is kept twice: as a number, for offsets, and as raw bytes, for copying
        // an entry unchanged. An inline SHORT of 6 in a big-endian block is 00 06 00 00, which
        // reads as the number 393216.
        entries.push_back(
            { Read16(at), Read16(at + 2), Read32(at + 4), Read32(at + 8), m_bytes.mid(at + 8, 4) });
    }
    return true;
}

bool ExifPatcher::Reparse()
{
    // Starts from nothing, so that an IFD which an edit unlinked does not keep its old position.
    std::fill(std::begin(m_offsets), std::end(m_offsets), -1);
    std::vector<Entry> entries;
    const qint64 ifd0 = Read32(4);
    if (!ReadIfd(ifd0, entries))
        return false;
    m_offsets[IfdIndex(ExifIfd::Image)] = ifd0;
    const qint64 nextPos = ifd0 + 2 + 12 * qint64(entries.size());
    auto pointerOf = [&](const std::vector<Entry>& list, quint16 tag) -> qint64 {
        for (const Entry& e : list)
            if (e.tag == tag && e.count == 1 && (e.type == ExifLong || e.type == 13))
                return e.value;
        return -1;
    };
    // A vector of its own, since the entries of IFD0 are still needed after the thumbnail's IFD
    // has been tried.
    std::vector<Entry> probe;
    auto take = [&](ExifIfd ifd, qint64 offset) {
        if (offset > 0 && ReadIfd(offset, probe))
            m_offsets[IfdIndex(ifd)] = offset;
    };
    if (nextPos + 4 <= m_bytes.size())
        take(ExifIfd::Thumbnail, Read32(nextPos));
    take(ExifIfd::Photo, pointerOf(entries, TagExifIfd));
    take(ExifIfd::Gps, pointerOf(entries, TagGpsIfd));
    if (HasIfd(ExifIfd::Photo)) {
        std::vector<Entry> photo;
        ReadIfd(m_offsets[IfdIndex(ExifIfd::Photo)], photo);
        take(ExifIfd::Interop, pointerOf(photo, TagInteropIfd));
    }
    return true;
}

bool ExifPatcher::Load(const QByteArray& block, QString* error)
{
    m_bytes = block;
    // Cleared before the checks, so that after a failed load no IFD of the block loaded earlier
    // seems to be there.
    std::fill(std::begin(m_offsets), std::end(m_offsets), -1);
    const auto* p = reinterpret_cast<const uchar*>(block.constData());
    if (block.size() < 8 || !((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M'))) {
        if (error)
            *error = QStringLiteral("The metadata block is no TIFF structure.");
        return false;
    }
    // The byte order has to be known before the first Read16(), which goes by m_little.
    m_little = p[0] == 'I';
    if (Read16(2) != 42) {
        if (error)
            *error = QStringLiteral("The metadata block is no classic TIFF structure.");
        return false;
    }
    if (!Reparse()) {
        if (error)
            *error = QStringLiteral("The first IFD of the metadata block is damaged.");
        return false;
    }
    return true;
}

bool ExifPatcher::HasIfd(ExifIfd ifd) const
{
    return m_offsets[IfdIndex(ifd)] >= 0;
}

qint64 ExifPatcher::IfdOffset(ExifIfd ifd) const
{
    return m_offsets[IfdIndex(ifd)];
}

qint64 ExifPatcher::EntryPos(ExifIfd ifd, quint16 tag) const
{
    const qint64 offset = IfdOffset(ifd);
    const int n = offset < 0 ? -1 : EntryCount(offset);
    // A missing or damaged IFD gives a count of -1 and the loop does not run. The search does not
    // rely on sorted tags; when a tag stands twice, the first entry counts.
    for (int i = 0; i < n; ++i) {
        const qint64 at = offset + 2 + 12 * qint64(i);
        if (Read16(at) == tag)
            return at;
    }
    return -1;
}

bool ExifPatcher::HasEntry(ExifIfd ifd, quint16 tag) const
{
    return EntryPos(ifd, tag) >= 0;
}

std::optional<ExifPatcher::Field> ExifPatcher::Get(ExifIfd ifd, quint16 tag) const
{
    const qint64 at = EntryPos(ifd, tag);
    if (at < 0)
        return std::nullopt;
    Field field;
    field.type = Read16(at + 2);
    field.count = Read32(at + 4);
    const qint64 size = qint64(ExifTypeSize(field.type)) * field.count;
    // Values of up to 4 bytes stand in the entry itself, starting at its first value byte in
    // either byte order. Two SHORTs (4 bytes) are inline; three (6 bytes) stand at the offset that
    // the field holds.
    if (size <= 4) {
        field.bytes = m_bytes.mid(at + 8, size);
        return field;
    }
    const qint64 offset = Read32(at + 8);
    // A value that reaches past the end of the block is reported as missing, not cut short.
    if (offset + size > m_bytes.size())
        return std::nullopt;
    field.bytes = m_bytes.mid(offset, size);
    return field;
}

std::optional<quint32> ExifPatcher::Integer(ExifIfd ifd, quint16 tag, quint32 index) const
{
    const auto field = Get(ifd, tag);
    // The index is checked against the count, and Get() has returned all the bytes of the value,
    // so the reads below stay inside them.
    if (!field || index >= field->count)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(field->bytes.constData());
    switch (field->type) {
    case ExifByte:
        return p[index];
    case ExifShort: {
        const uchar* q = p + 2 * index;
        return m_little ? quint32(q[0] | (q[1] << 8)) : quint32((q[0] << 8) | q[1]);
    }
    case ExifLong: {
        const uchar* q = p + 4 * index;
        return m_little
            ? quint32(q[0]) | (quint32(q[1]) << 8) | (quint32(q[2]) << 16) | (quint32(q[3]) << 24)
            : (quint32(q[0]) << 24) | (quint32(q[1]) << 16) | (quint32(q[2]) << 8) | quint32(q[3]);
    }
    default:
        return std::nullopt;
    }
}

quint32 ExifPatcher::Append(const QByteArray& data)
{
    // TIFF wants values and tables on even offsets. With 101 bytes in the block, a zero byte is
    // added and the data starts at 102.
    if (m_bytes.size() % 2)
        m_bytes.append('\0');
    const auto offset = quint32(m_bytes.size());
    m_bytes.append(data);
    return offset;
}

bool ExifPatcher::Overwrite(qint64 offset, const QByteArray& bytes)
{
    if (offset < 8 || offset + bytes.size() > m_bytes.size())
        return false;
    const qint64 end = offset + bytes.size();
    // Both ranges leave out their end. Writing 20 bytes at 100 covers 100 to 119, so it collides
    // with a value at 119 but not with one at 120.
    auto covered = [offset, end](qint64 from, qint64 length) {
        return length > 0 && from < end && offset < from + length;
    };
    for (const qint64 ifd : m_offsets) {
        std::vector<Entry> entries;
        if (ifd < 0 || !ReadIfd(ifd, entries))
            continue;
        // The 4 bytes more are the pointer to the next IFD. Inline values lie inside the table, so
        // only values larger than 4 bytes need the test below.
        if (covered(ifd, 2 + 12 * qint64(entries.size()) + 4))
            return false;
        for (const Entry& e : entries) {
            const qint64 size = qint64(ExifTypeSize(e.type)) * e.count;
            if (size > 4 && covered(e.value, size))
                return false;
        }
    }
    m_bytes.replace(offset, bytes.size(), bytes);
    return true;
}

bool ExifPatcher::Relocate(ExifIfd ifd, const std::vector<Entry>& entries, quint32 next)
{
    // Builds the complete table first: count, entries of 2 + 2 + 4 + 4 bytes, next pointer. The
    // offsets in the entries count from the start of the block, so they hold wherever the table
    // stands.
    QByteArray table = Encode16({ quint32(entries.size()) });
    for (const Entry& e : entries) {
        table.append(Encode16({ e.tag, e.type }));
        table.append(Encode32({ e.count }));
        table.append(e.raw.leftJustified(4, '\0', true));
    }
    table.append(Encode32({ next }));
    // The pointer to the IFD, found before anything moves.
    qint64 pointerPos = -1;
    switch (ifd) {
    case ExifIfd::Image:
        pointerPos = 4;
        break;
    case ExifIfd::Thumbnail:
        // The thumbnail's IFD hangs on the pointer behind IFD0's table; the other sub-IFDs hang on
        // the value field of an entry, 8 bytes into it.
        pointerPos = NextPointerPos(IfdOffset(ExifIfd::Image));
        break;
    case ExifIfd::Photo:
    case ExifIfd::Gps: {
        const qint64 at = EntryPos(ExifIfd::Image, ifd == ExifIfd::Photo ? TagExifIfd : TagGpsIfd);
        pointerPos = at < 0 ? -1 : at + 8;
        break;
    }
    case ExifIfd::Interop: {
        const qint64 at = EntryPos(ExifIfd::Photo, TagInteropIfd);
        pointerPos = at < 0 ? -1 : at + 8;
        break;
    }
    }
    if (pointerPos < 0 || pointerPos + 4 > m_bytes.size())
        return false;
    const quint32 offset = Append(table);
    // The old table stays behind as unused bytes. Reparse() is needed because m_offsets still
    // leads to it.
    Write32(pointerPos, offset);
    return Reparse();
}

bool ExifPatcher::Set(ExifIfd ifd, quint16 tag, quint16 type, quint32 count,
                      const QByteArray& bytes)
{
    const int typeSize = ExifTypeSize(type);
    if (!HasIfd(ifd) || typeSize == 0 || qint64(typeSize) * count != bytes.size())
        return false;
    const qint64 at = EntryPos(ifd, tag);
    if (at >= 0) {
        // The old size comes from the type and count in the entry, so it has to be read before the
        // new ones are written below.
        const qint64 oldSize = qint64(ExifTypeSize(Read16(at + 2))) * Read32(at + 4);
        const qint64 oldOffset = Read32(at + 8);
        if (bytes.size() <= 4) {
            m_bytes.replace(at + 8, 4, bytes.leftJustified(4, '\0'));
        } else if (oldSize > 4 && bytes.size() <= oldSize
                   && oldOffset + oldSize <= m_bytes.size()) {
            // The rest of the old room is zeroed. A 12-byte value over one of 20 bytes leaves 8
            // zeros, and since the count now says 12, a later value of 16 bytes is appended.
            m_bytes.replace(oldOffset, oldSize, bytes.leftJustified(oldSize, '\0'));
        } else {
            // Appending leaves the entry where it is, so `at` still holds for the writes that
            // follow.
            Write32(at + 8, Append(bytes));
        }
        Write16(at + 2, type);
        Write32(at + 4, count);
        return true;
    }
    std::vector<Entry> entries;
    if (!ReadIfd(IfdOffset(ifd), entries))
        return false;
    const qint64 nextPos = IfdOffset(ifd) + 2 + 12 * qint64(entries.size());
    // The new table needs its own copy of this pointer; without it, relocating IFD0 would cut off
    // the thumbnail's IFD.
    const quint32 next = nextPos + 4 <= m_bytes.size() ? Read32(nextPos) : 0;
    Entry made { tag, type, count, 0, {} };
    // Relocate() writes `raw` and ignores `value`, so the offset of an appended value has to be
    // encoded here.
    made.raw = bytes.size() <= 4 ? bytes.leftJustified(4, '\0') : Encode32({ Append(bytes) });
    // TIFF wants the entries in ascending order of their tags, so the new one goes before the
    // first larger tag.
    const auto place = std::find_if(entries.begin(), entries.end(),
                                    [tag](const Entry& e) { return e.tag > tag; });
    entries.insert(place, made);
    return Relocate(ifd, entries, next);
}

bool ExifPatcher::SetIntegers(ExifIfd ifd, quint16 tag, const std::vector<quint32>& values)
{
    const auto old = Get(ifd, tag);
    const bool fitShort
        = std::all_of(values.begin(), values.end(), [](quint32 v) { return v <= 0xFFFF; });
    // An entry that is already a LONG stays one even for small values. A SHORT that gets 70000
    // turns into a LONG, as does an entry of another type.
    const bool asShort = fitShort && (!old || old->type == ExifShort);
    return asShort ? Set(ifd, tag, ExifShort, quint32(values.size()), Encode16(values))
                   : Set(ifd, tag, ExifLong, quint32(values.size()), Encode32(values));
}

bool ExifPatcher::Remove(ExifIfd ifd, quint16 tag)
{
    if (!HasIfd(ifd))
        return true;
    std::vector<Entry> entries;
    const qint64 offset = IfdOffset(ifd);
    if (!ReadIfd(offset, entries))
        return false;
    if (std::none_of(entries.begin(), entries.end(),
                     [tag](const Entry& e) { return e.tag == tag; }))
        return true;
    // Taken from the old number of entries, before the erase below, since the pointer still stands
    // behind the old table.
    const qint64 oldNextPos = offset + 2 + 12 * qint64(entries.size());
    const bool hasNext = oldNextPos + 4 <= m_bytes.size();
    const quint32 next = hasNext ? Read32(oldNextPos) : 0;
    // Erases every entry with the tag, so a duplicate does not come to light after the removal.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [tag](const Entry& e) { return e.tag == tag; }),
                  entries.end());
    // The table shrinks where it stands; the bytes it frees are cleared.
    QByteArray table = Encode16({ quint32(entries.size()) });
    for (const Entry& e : entries) {
        table.append(Encode16({ e.tag, e.type }));
        table.append(Encode32({ e.count }));
        table.append(e.raw);
    }
    if (hasNext)
        table.append(Encode32({ next }));
    // The next pointer moves up behind the shorter table. With 3 entries the old length is 2 + 36
    // + 4 = 42; with 2 left the table takes 30 and 12 bytes become zero. Replacing equal lengths
    // keeps everything behind it in place.
    const qint64 oldLength = oldNextPos + (hasNext ? 4 : 0) - offset;
    m_bytes.replace(offset, oldLength, table.leftJustified(oldLength, '\0'));
    // The removed entry may have been the pointer to another IFD, which then counts as missing.
    return Reparse();
}

// ---- Thumbnail ---------------------------------------------------------------------------------

QByteArray ExifPatcher::Thumbnail() const
{
    const auto offset = Integer(ExifIfd::Thumbnail, TagThumbOffset);
    const auto length = Integer(ExifIfd::Thumbnail, TagThumbLength);
    // The sum is made in 64 bits: two large 32-bit numbers could otherwise wrap around and seem to
    // fit.
    if (!offset || !length || *length == 0 || qint64(*offset) + *length > m_bytes.size())
        return {};
    return m_bytes.mid(*offset, *length);
}

bool ExifPatcher::SetThumbnail(const QByteArray& jpeg)
{
    if (jpeg.isEmpty())
        return false;
    if (!HasIfd(ExifIfd::Thumbnail)) {
        // Checked before the append, since Relocate() would fail only after the picture had
        // already enlarged the block.
        if (NextPointerPos(IfdOffset(ExifIfd::Image)) < 0)
            return false;
        const quint32 data = Append(jpeg);
        std::vector<Entry> entries {
            { TagCompression, ExifShort, 1, 0, Encode16({ 6 }).leftJustified(4, '\0') },
            { TagThumbOffset, ExifLong, 1, 0, Encode32({ data }) },
            { TagThumbLength, ExifLong, 1, 0, Encode32({ quint32(jpeg.size()) }) },
        };
        return Relocate(ExifIfd::Thumbnail, entries, 0);
    }
    const auto offset = Integer(ExifIfd::Thumbnail, TagThumbOffset);
    const auto length = Integer(ExifIfd::Thumbnail, TagThumbLength);
    if (!offset || !length)
        return false;
    // A smaller picture goes over the old one and zeros fill the rest: 4200 bytes over 5000 leave
    // 800. The length entry then says 4200, so a later picture of 5000 bytes is appended.
    if (jpeg.size() <= qint64(*length) && qint64(*offset) + *length <= m_bytes.size()) {
        m_bytes.replace(*offset, *length, jpeg.leftJustified(*length, '\0'));
    } else if (!SetInteger(ExifIfd::Thumbnail, TagThumbOffset, Append(jpeg))) {
        return false;
    }
    return SetInteger(ExifIfd::Thumbnail, TagThumbLength, quint32(jpeg.size()));
}

void ExifPatcher::RemoveThumbnail()
{
    if (!HasIfd(ExifIfd::Thumbnail))
        return;
    const qint64 nextPos = NextPointerPos(IfdOffset(ExifIfd::Image));
    // A zero pointer ends the chain at IFD0. After the reparse the thumbnail's IFD counts as
    // missing, and SetThumbnail() would build a new one.
    if (nextPos >= 0)
        Write32(nextPos, 0);
    Reparse();
}

// ---- JPEG segments -----------------------------------------------------------------------------

namespace {

const char ExifHeader[] = "Exif\0\0"; // 6 bytes
const char XmpHeader[] = "http://ns.adobe.com/xap/1.0/"; // followed by a NUL: 29 bytes

// The first APP1 whose data starts with `header` (headerSize bytes): the segment's position and
// the position and size of its data after the header.
bool FindApp1(const QByteArray& jpeg, const char* header, int headerSize, qsizetype* segment,
              qsizetype* start, qsizetype* size)
{
    const auto* p = reinterpret_cast<const uchar*>(jpeg.constData());
    if (jpeg.size() < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (p[pos] != 0xFF)
            return false;
        const int marker = p[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // At the first scan or the end of the image the search is over, as compressed data follows
        // the scan header and cannot be walked by segments.
        if (marker == 0xDA || marker == 0xD9)
            return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const int length = (p[pos + 2] << 8) | p[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size())
            return false;
        // EXIF and XMP both use APP1 (0xE1), so only the header text tells them apart. The length
        // counts its own two bytes, hence the 2 taken off.
        if (marker == 0xE1 && length - 2 >= headerSize
            && std::memcmp(p + pos + 4, header, size_t(headerSize)) == 0) {
            *segment = pos;
            *start = pos + 4 + headerSize;
            *size = length - 2 - headerSize;
            return true;
        }
        pos += 2 + length;
    }
    return false;
}

bool ReplaceApp1(QByteArray& jpeg, const char* header, int headerSize, const QByteArray& data)
{
    qsizetype segment = 0, start = 0, size = 0;
    if (!FindApp1(jpeg, header, headerSize, &segment, &start, &size))
        return false;
    const qint64 length = 2 + headerSize + data.size();
    // The length field has 16 bits. With the 6-byte EXIF header a block can have up to 65527
    // bytes, with the 29-byte XMP header a packet up to 65504. The test comes before any change,
    // so a refused JPEG stays as it was.
    if (length > 0xFFFF)
        return false;
    // Data of another size shifts all that follows, so positions found earlier behind this segment
    // no longer hold.
    jpeg.replace(start, size, data);
    jpeg[segment + 2] = char((length >> 8) & 0xFF);
    jpeg[segment + 3] = char(length & 0xFF);
    return true;
}

} // namespace

bool FindJpegExifBlock(const QByteArray& jpeg, qsizetype* start, qsizetype* size)
{
    qsizetype segment = 0;
    // The size is given as 6 because sizeof would also count the literal's own closing NUL and
    // give 7.
    return FindApp1(jpeg, ExifHeader, 6, &segment, start, size);
}

bool ReplaceJpegExifBlock(QByteArray& jpeg, const QByteArray& block)
{
    return ReplaceApp1(jpeg, ExifHeader, 6, block);
}

bool FindJpegXmpPacket(const QByteArray& jpeg, qsizetype* start, qsizetype* size)
{
    qsizetype segment = 0;
    // Here the closing NUL belongs to the header, so sizeof gives the right 29.
    return FindApp1(jpeg, XmpHeader, int(sizeof XmpHeader), &segment, start, size);
}

bool ReplaceJpegXmpPacket(QByteArray& jpeg, const QByteArray& packet)
{
    return ReplaceApp1(jpeg, XmpHeader, int(sizeof XmpHeader), packet);
}

// ---- XMP ---------------------------------------------------------------------------------------

namespace {

// The prefixes bound to the TIFF namespace in the packet ("tiff" when none is declared).
QStringList TiffPrefixes(const QString& text)
{
    static const QRegularExpression declaration(QStringLiteral(
        R"(xmlns:([A-Za-z_][\w.\-]*)\s*=\s*["']http://ns\.adobe\.com/tiff/1\.0/["'])"));
    QStringList prefixes;
    for (auto it = declaration.globalMatch(text); it.hasNext();) {
        const QString prefix = it.next().captured(1);
        // A prefix declared more than once is listed once; otherwise its values would be found,
        // and replaced, twice.
        if (!prefixes.contains(prefix))
            prefixes.append(prefix);
    }
    if (prefixes.isEmpty())
        prefixes.append(QStringLiteral("tiff"));
    return prefixes;
}

struct ValueSpan
{
    qsizetype start;
    qsizetype length;
};

// Where the values of the orientation properties stand in the packet (bytes read as Latin-1, so
// that a position in the text is the position in the packet).
std::vector<ValueSpan> OrientationValues(const QString& text)
{
    std::vector<ValueSpan> spans;
    for (const QString& prefix : TiffPrefixes(text)) {
        const QString p = QRegularExpression::escape(prefix);
        // The look-behind keeps a longer name that merely ends in the prefix from matching. The
        // value is group 2 here, since group 1 is the quote that has to close it; in the element
        // form it is group 1.
        const QRegularExpression attribute(
            QStringLiteral(R"((?<![\w.:\-])%1:Orientation\s*=\s*(["'])([^"'<>]*)\1)").arg(p));
        const QRegularExpression element(
            QStringLiteral(R"(<%1:Orientation(?:\s[^>]*)?>([^<]*)</%1:Orientation\s*>)").arg(p));
        for (auto it = attribute.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            spans.push_back({ m.capturedStart(2), m.capturedLength(2) });
        }
        for (auto it = element.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            spans.push_back({ m.capturedStart(1), m.capturedLength(1) });
        }
    }
    // The two forms and the prefixes are searched one after the other, so the spans have to be put
    // into the order of the text for the callers.
    std::sort(spans.begin(), spans.end(),
              [](const ValueSpan& a, const ValueSpan& b) { return a.start < b.start; });
    return spans;
}

} // namespace

bool SetXmpOrientation(QByteArray& packet, int orientation)
{
    const QString text = QString::fromLatin1(packet);
    const std::vector<ValueSpan> spans = OrientationValues(text);
    if (spans.empty())
        return false;
    const QByteArray value = QByteArray::number(orientation);
    QByteArray changed = packet;
    qsizetype delta = 0;
    // Goes from the last value to the first, so that a change of length does not shift the spans
    // still to come.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        changed.replace(it->start, it->length, value);
        delta += value.size() - it->length;
    }
    if (delta != 0) {
        // The padding (white space before the end mark) takes up the difference where it can.
        const qsizetype end = changed.lastIndexOf("<?xpacket end");
        if (end > 0) {
            qsizetype padStart = end;
            while (padStart > 0 && QChar::isSpace(uchar(changed.at(padStart - 1))))
                --padStart;
            const qsizetype padding = end - padStart;
            // Removes white space only when at least one character of it remains before the end
            // mark. In the other direction, " 1 " replaced by "6" gives a delta of -2, and two
            // spaces are added.
            if (delta > 0 && padding > delta) {
                changed.remove(end - delta, delta);
            } else if (delta < 0 && padding > 0) {
                changed.insert(end, QByteArray(-delta, ' '));
            }
        }
    }
    packet = changed;
    return true;
}

int XmpOrientation(const QByteArray& packet)
{
    const QString text = QString::fromLatin1(packet);
    const std::vector<ValueSpan> spans = OrientationValues(text);
    if (spans.empty())
        return 0;
    bool ok = false;
    // The first property in the text decides. White space around the number is allowed; text that
    // is no number, or one outside 1 to 8, counts as no orientation.
    const int value = text.mid(spans.front().start, spans.front().length).trimmed().toInt(&ok);
    return ok && value >= 1 && value <= 8 ? value : 0;
}

} // namespace Platform
