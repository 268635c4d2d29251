/*
 * Compares the EXIF items a file holds with those wanted and patches only the differing entries
 * into the bytes of its EXIF block. The block is cut out of a JPEG, or a TIFF is taken whole, and
 * loaded into one ExifPatcher; a changed thumbnail is handled first, then each differing key is
 * removed or set. The patched copy is parsed again with exiv2 and compared with the wanted data.
 * The caller's bytes are assigned only after that check, so a return of false leaves them as they
 * were.
 */
#include "MetadataExifEdit.h"

#include "MetadataPatch.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace Platform {

namespace {

using DatumMap = std::map<std::string, std::vector<const Exiv2::Exifdatum*>>;

// Every item by its key (a maker note may hold a key more than once).
DatumMap IndexByKey(const Exiv2::ExifData& data)
{
    // The map holds pointers into `data`, not copies, so `data` must outlive it and stay
    // unmodified meanwhile. Items under one key keep their order, which the pairwise comparison of
    // two lists relies on.
    DatumMap map;
    for (const auto& datum : data)
        map[datum.key()].push_back(&datum);
    return map;
}

// Maps exiv2's group name, the middle part of a key such as "Exif.Photo.FNumber", to the patcher's
// IFD. A group not listed here, a maker note's for example, gives nullopt, and a difference in it
// makes the whole patch fail.
std::optional<ExifIfd> IfdOfGroup(const std::string& group)
{
    if (group == "Image")
        return ExifIfd::Image;
    if (group == "Photo")
        return ExifIfd::Photo;
    if (group == "GPSInfo")
        return ExifIfd::Gps;
    if (group == "Iop")
        return ExifIfd::Interop;
    if (group == "Thumbnail")
        return ExifIfd::Thumbnail;
    return std::nullopt;
}

// True for entries that lead to another structure instead of holding a plain value. The tag is
// judged together with its IFD, so the same number in another IFD does not match.
bool IsIfdPointer(ExifIfd ifd, quint16 tag)
{
    return (ifd == ExifIfd::Image && (tag == 0x8769 || tag == 0x8825 || tag == 0x014a))
        || (ifd == ExifIfd::Photo && (tag == 0xa005 || tag == 0x927c));
}

// Tags of a TIFF file's first IFD that describe its picture data; a TIFF keeps its own.
bool IsTiffImageTag(quint16 tag)
{
    static const quint16 tags[]
        = { 0x00fe, 0x00ff, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109,
            0x010a, 0x0111, 0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011c, 0x0122, 0x0123,
            0x0124, 0x0125, 0x012d, 0x013d, 0x013e, 0x013f, 0x0140, 0x0142, 0x0143, 0x0144,
            0x0145, 0x0152, 0x0153, 0x0154, 0x0155, 0x015b, 0x0200, 0x0201, 0x0202, 0x0211,
            0x0212, 0x0213, 0x0214, 0x02bc, 0x83bb, 0x8649, 0x8773 };
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// `order` must be the byte order of the loaded block, because the bytes go into it as they are: a
// SHORT of 1 is 01 00 in little-endian and 00 01 in big-endian. An item without a value gives an
// empty array.
QByteArray BytesOf(const Exiv2::Exifdatum& datum, Exiv2::ByteOrder order)
{
    const long size = datum.size();
    if (size <= 0)
        return {};
    QByteArray bytes(size, '\0');
    datum.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), order);
    return bytes;
}

// The type counts as well: a SHORT 5 and a LONG 5 differ here, and EntryValue then decides which
// type is stored.
bool SameValue(const Exiv2::Exifdatum& a, const Exiv2::Exifdatum& b, Exiv2::ByteOrder order)
{
    return a.typeId() == b.typeId() && a.count() == b.count()
        && BytesOf(a, order) == BytesOf(b, order);
}

// An empty result means there is no thumbnail, and the caller relies on that to tell removal from
// replacement. The bytes are copied because the buffer is released on return.
QByteArray ThumbnailOf(const Exiv2::ExifData& data)
{
    const Exiv2::ExifThumbC thumb(data);
    const Exiv2::DataBuf buffer = thumb.copy();
    if (buffer.size_ <= 0 || !buffer.pData_)
        return {};
    return QByteArray(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
}

// The value the patcher stores for `wanted`: its own type, except that an integer item keeps the
// SHORT or LONG type the file gave it when its values fit.
bool EntryValue(const ExifPatcher& patcher, const Exiv2::Exifdatum& wanted,
                const Exiv2::Exifdatum* current, Exiv2::ByteOrder order, quint16& type,
                quint32& count, QByteArray& bytes)
{
    // exiv2 numbers the twelve classic TIFF types 1 to 12 as the TIFF format does, so its id can
    // serve directly as the entry's type.
    const int id = int(wanted.typeId());
    if (id < 1 || id > 12)
        return false;
    type = quint16(id);
    bytes = BytesOf(wanted, order);
    const int size = ExifTypeSize(type);
    // Testing for zero first keeps the modulo from dividing by zero. The bytes must make whole
    // elements, or the count derived from them would be wrong.
    if (size == 0 || bytes.size() % size)
        return false;
    count = quint32(bytes.size() / size);
    const auto isInteger = [](int t) { return t == ExifShort || t == ExifLong; };
    // With a SHORT in the file, a wanted LONG 640 is stored as a SHORT, while 70000 exceeds 65535
    // and stays a LONG. The early return in the loop keeps the type, count and bytes already set
    // above.
    if (current && isInteger(id) && isInteger(int(current->typeId())) && id != current->typeId()) {
        std::vector<quint32> values;
        for (long i = 0; i < wanted.count(); ++i) {
            const long v = wanted.toLong(i);
            if (v < 0 || (current->typeId() == Exiv2::unsignedShort && v > 0xFFFF))
                return true; // does not fit the file's type: stored in its own
            values.push_back(quint32(v));
        }
        type = quint16(current->typeId());
        bytes = type == ExifShort ? patcher.Encode16(values) : patcher.Encode32(values);
        count = quint32(values.size());
    }
    return true;
}

bool IsJpeg(const QByteArray& file)
{
    return file.size() > 3 && uchar(file[0]) == 0xFF && uchar(file[1]) == 0xD8;
}

} // namespace

bool PatchExifDifferences(QByteArray& file, const Exiv2::ExifData& current,
                          const Exiv2::ExifData& wanted)
{
    try {
        const bool jpeg = IsJpeg(file);
        // For a TIFF the range stays the whole file; for a JPEG it is narrowed to the EXIF block.
        qsizetype start = 0, size = file.size();
        if (jpeg && !FindJpegExifBlock(file, &start, &size))
            return false;
        ExifPatcher patcher;
        if (!patcher.Load(file.mid(start, size)))
            return false;
        const Exiv2::ByteOrder order
            = patcher.LittleEndian() ? Exiv2::littleEndian : Exiv2::bigEndian;
        const DatumMap before = IndexByKey(current);
        const DatumMap after = IndexByKey(wanted);

        const QByteArray thumbBefore = ThumbnailOf(current);
        const QByteArray thumbAfter = ThumbnailOf(wanted);
        const bool thumbChanged = thumbBefore != thumbAfter;
        if (thumbChanged) {
            if (!jpeg)
                return false; // a TIFF's second IFD is a picture of its own
            if (thumbAfter.isEmpty())
                patcher.RemoveThumbnail();
            else if (!patcher.SetThumbnail(thumbAfter))
                return false;
        }

        // The union of both key sets, so that added and removed items are visited too. Where both
        // have a key, insert keeps the first list; that is enough, as the list only supplies the
        // group and tag.
        DatumMap all = before;
        all.insert(after.begin(), after.end());
        std::vector<std::string> changed;
        for (const auto& [key, anyList] : all) {
            const auto x = before.find(key);
            const auto y = after.find(key);
            // Stands in for a missing key, so an added item compares as 0 entries against 1 and a
            // removed one as 1 against 0.
            const std::vector<const Exiv2::Exifdatum*> none;
            const auto& hadList = x == before.end() ? none : x->second;
            const auto& wantsList = y == after.end() ? none : y->second;
            if (hadList.size() == wantsList.size()
                && std::equal(hadList.begin(), hadList.end(), wantsList.begin(),
                              [order](const Exiv2::Exifdatum* a, const Exiv2::Exifdatum* b) {
                                  return SameValue(*a, *b, order);
                              }))
                continue;
            // An entry named twice is no entry the patcher can name by its tag.
            if (hadList.size() > 1 || wantsList.size() > 1)
                return false;
            const Exiv2::Exifdatum* any = anyList.front();
            const Exiv2::Exifdatum* had = hadList.empty() ? nullptr : hadList.front();
            const Exiv2::Exifdatum* wants = wantsList.empty() ? nullptr : wantsList.front();
            const auto ifd = IfdOfGroup(any->groupName());
            const auto tag = quint16(any->tag());
            // One difference that cannot be patched gives up the whole attempt, so a partly
            // patched block is never handed back.
            if (!ifd || IsIfdPointer(*ifd, tag))
                return false;
            // The first two tags are left to the thumbnail step above, and the thumbnail is
            // compared by its bytes. Once it is removed, differences in its other entries are
            // passed over too.
            if (*ifd == ExifIfd::Thumbnail
                && (tag == 0x0201 || tag == 0x0202 || (thumbChanged && thumbAfter.isEmpty())))
                continue;
            // Such a difference is skipped, not refused, and since its key is not added to
            // `changed`, the check at the end does not ask for it.
            if (!jpeg && *ifd == ExifIfd::Image && IsTiffImageTag(tag))
                continue;
            if (!wants) {
                if (!patcher.Remove(*ifd, tag))
                    return false;
                continue;
            }
            quint16 type = 0;
            quint32 count = 0;
            QByteArray bytes;
            if (!EntryValue(patcher, *wants, had, order, type, count, bytes)
                || !patcher.Set(*ifd, tag, type, count, bytes))
                return false;
            // Only keys present in `after` get here, so the at() calls in the check below find
            // them.
            changed.push_back(key);
        }

        QByteArray result = file;
        if (jpeg) {
            if (!ReplaceJpegExifBlock(result, patcher.Bytes()))
                return false;
        } else {
            result = patcher.Bytes();
        }

        // What was patched must read back as wanted.
        Exiv2::Image::AutoPtr check = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(result.constData()), long(result.size()));
        if (!check.get())
            return false;
        check->readMetadata();
        const Exiv2::ExifData& written = check->exifData();
        for (const std::string& key : changed) {
            // Count and text are compared, not type or bytes, because EntryValue may have kept the
            // file's type: a wanted LONG 640 stored as a SHORT still reads "640".
            const auto it = written.findKey(Exiv2::ExifKey(key));
            if (it == written.end() || it->count() != after.at(key).front()->count()
                || it->toString() != after.at(key).front()->toString())
                return false;
        }
        if (ThumbnailOf(written) != thumbAfter)
            return false;
        file = result;
        return true;
    } catch (...) {
        // exiv2 reports unreadable data by throwing; here that becomes an ordinary false, on which
        // the caller can fall back.
        return false;
    }
}

} // namespace Platform
