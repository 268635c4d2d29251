// A small, bounded reader of the TIFF structure inside an EXIF block, and the helpers the codecs
// share.

#include "ImagingPrivate.h"
#include "MetadataPatch.h"

#include <QDate>
#include <QIODevice>
#include <QTime>

#include <cmath>
#include <cstring>

namespace Platform::ImagingDetail {

namespace {

// Pulls orientation, resolution, capture time and thumbnail out of a TIFF-structured EXIF block,
// and offers helpers for dates, resolution, size limits, scaling and pixel layouts. ParseExifBlock
// wraps the block in a BlockReader, lets ReadIfd turn each directory into Entry records and passes
// these to the value functions, which decode them by type. A value's range is checked once, when
// its Entry is made; a valueOffset of -1 marks it as unreadable from then on. Nothing is kept
// between calls.
constexpr quint16 TagOrientation = 0x0112;
constexpr quint16 TagXResolution = 0x011A;
constexpr quint16 TagYResolution = 0x011B;
constexpr quint16 TagResolutionUnit = 0x0128;
constexpr quint16 TagExifIfd = 0x8769;
constexpr quint16 TagDateTimeOriginal = 0x9003;
constexpr quint16 TagThumbnailOffset = 0x0201;
constexpr quint16 TagThumbnailLength = 0x0202;

// A directory that claims more entries than this is dropped as a whole, not cut down to the first
// 1000.
constexpr int MaxIfdEntries = 1000;

// Points into the caller's QByteArray without copying it, so the array must outlive the reader and
// stay unchanged.
class BlockReader
{
public:
    BlockReader(const QByteArray& block, bool bigEndian)
        : m_data(reinterpret_cast<const uchar*>(block.constData()))
        , m_size(block.size())
        , m_bigEndian(bigEndian)
    {
    }

    qint64 Size() const { return m_size; }

    bool Has(qint64 offset, qint64 length) const
    {
        // Subtracting from m_size, rather than adding offset and length, cannot overflow. With 100
        // bytes, offset 96 and length 4 pass because 4 <= 100 - 96; length 5 does not.
        return offset >= 0 && length >= 0 && offset <= m_size && length <= m_size - offset;
    }

    // An out-of-range read gives 0, the same as a stored 0. The bytes 01 12 read as 0x0112 in
    // big-endian order and as 0x1201 in little-endian order.
    quint16 U16(qint64 offset) const
    {
        if (!Has(offset, 2))
            return 0;
        const uchar* p = m_data + offset;
        return m_bigEndian ? quint16((p[0] << 8) | p[1]) : quint16((p[1] << 8) | p[0]);
    }

    quint32 U32(qint64 offset) const
    {
        if (!Has(offset, 4))
            return 0;
        const uchar* p = m_data + offset;
        if (m_bigEndian)
            return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        return (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | p[0];
    }

    // No bounds check here: callers test the range with Has first, or use a valueOffset that
    // ReadIfd has tested.
    const uchar* Data(qint64 offset) const { return m_data + offset; }

private:
    const uchar* m_data;
    qint64 m_size;
    bool m_bigEndian;
};

struct Entry
{
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    qint64 valueOffset = -1; // where the value lies in the block; -1 when it does not fit
};

// The entries of the IFD at `offset`; the offset of the next IFD goes to *next (0 when none).
std::vector<Entry> ReadIfd(const BlockReader& r, qint64 offset, quint32* next)
{
    std::vector<Entry> entries;
    *next = 0;
    if (!r.Has(offset, 2))
        return entries;
    const int count = r.U16(offset);
    if (count > MaxIfdEntries || !r.Has(offset + 2, qint64(count) * 12))
        return entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qint64 at = offset + 2 + qint64(i) * 12;
        Entry e;
        e.tag = r.U16(at);
        e.type = r.U16(at + 2);
        e.count = r.U32(at + 4);
        const qint64 size = qint64(ExifTypeSize(e.type)) * e.count;
        if (ExifTypeSize(e.type) > 0) {
            // Values of up to 4 bytes lie in the entry itself, larger ones where those 4 bytes
            // point. A single 16-bit orientation is read at at + 8, an 8-byte rational at the
            // stored offset.
            const qint64 valueAt = size <= 4 ? at + 8 : qint64(r.U32(at + 8));
            if (r.Has(valueAt, size))
                e.valueOffset = valueAt;
        }
        // An entry with an unknown type or an out-of-range value is kept too, with valueOffset -1.
        entries.push_back(e);
    }
    const qint64 nextAt = offset + 2 + qint64(count) * 12;
    if (r.Has(nextAt, 4))
        *next = r.U32(nextAt);
    return entries;
}

// The first value of an integer field, or -1.
qint64 IntValue(const BlockReader& r, const Entry& e)
{
    if (e.valueOffset < 0 || e.count < 1)
        return -1;
    // These types are all unsigned, so -1 cannot be mistaken for a stored value.
    switch (e.type) {
    case 1:
    case 7:
        return *r.Data(e.valueOffset);
    case 3:
        return r.U16(e.valueOffset);
    case 4:
        return r.U32(e.valueOffset);
    default:
        return -1;
    }
}

// A result of 0 means missing, unreadable or a zero denominator. The pair 3000000 / 10000 gives
// 300; integer fields are accepted through IntValue.
double RationalValue(const BlockReader& r, const Entry& e)
{
    if (e.valueOffset < 0 || e.count < 1)
        return 0;
    if (e.type == 5) {
        const quint32 num = r.U32(e.valueOffset);
        const quint32 den = r.U32(e.valueOffset + 4);
        return den ? double(num) / double(den) : 0.0;
    }
    const qint64 v = IntValue(r, e);
    return v > 0 ? double(v) : 0.0;
}

QString AsciiValue(const BlockReader& r, const Entry& e)
{
    if (e.valueOffset < 0 || (e.type != 2 && e.type != 7) || e.count == 0)
        return {};
    const char* p = reinterpret_cast<const char*>(r.Data(e.valueOffset));
    // Stops at the first NUL or after count bytes, so text without a terminator does not run past
    // the checked range.
    const qint64 n = qstrnlen(p, e.count);
    return QString::fromLatin1(p, n).trimmed();
}

} // namespace

ExifFacts ParseExifBlock(const QByteArray& block, bool wantThumbnail)
{
    ExifFacts facts;
    if (block.size() < 8)
        return facts;
    bool bigEndian;
    if (block.startsWith("II*\0"))
        bigEndian = false;
    else if (block.startsWith(QByteArray("MM\0*", 4)))
        bigEndian = true;
    else
        return facts;
    const BlockReader r(block, bigEndian);
    const quint32 ifd0 = r.U32(4);
    quint32 ifd1 = 0;
    const std::vector<Entry> entries0 = ReadIfd(r, ifd0, &ifd1);
    if (entries0.empty())
        return facts;
    facts.valid = true;

    qint64 exifIfd = -1;
    for (const Entry& e : entries0) {
        switch (e.tag) {
        case TagOrientation: {
            // The -1 of an unreadable value and numbers outside 1 to 8 become 0.
            const qint64 v = IntValue(r, e);
            facts.orientation = v >= 1 && v <= 8 ? int(v) : 0;
            break;
        }
        case TagXResolution:
            facts.xResolution = RationalValue(r, e);
            break;
        case TagYResolution:
            facts.yResolution = RationalValue(r, e);
            break;
        case TagResolutionUnit:
            facts.resolutionUnit = int(IntValue(r, e));
            break;
        case TagExifIfd:
            exifIfd = IntValue(r, e);
            break;
        default:
            break;
        }
    }

    if (exifIfd > 0 && exifIfd != ifd0) {
        quint32 ignored = 0;
        const std::vector<Entry> exifEntries = ReadIfd(r, exifIfd, &ignored);
        facts.hasExifIfd = !exifEntries.empty();
        for (const Entry& e : exifEntries) {
            if (e.tag == TagDateTimeOriginal)
                facts.dateTimeOriginal = AsciiValue(r, e);
        }
    }

    // The directory after the first one describes the thumbnail. It is skipped when its offset is
    // that of a directory already read.
    if (wantThumbnail && ifd1 > 0 && ifd1 != ifd0 && qint64(ifd1) != exifIfd) {
        quint32 ignored = 0;
        qint64 offset = -1;
        qint64 length = -1;
        for (const Entry& e : ReadIfd(r, ifd1, &ignored)) {
            if (e.tag == TagThumbnailOffset)
                offset = IntValue(r, e);
            else if (e.tag == TagThumbnailLength)
                length = IntValue(r, e);
        }
        // A length above 2 makes p[0] and p[1] readable for the test of the JPEG start marker FF
        // D8. The thumbnail is copied, so it can outlive the block.
        if (offset > 0 && length > 2 && r.Has(offset, length)) {
            const uchar* p = r.Data(offset);
            if (p[0] == 0xFF && p[1] == 0xD8)
                facts.thumbnail = QByteArray(reinterpret_cast<const char*>(p), length);
        }
    }
    return facts;
}

// Works by fixed positions: year at 0, month at 5, day at 8, hour at 11, minute at 14, second at
// 17. Text of 10 to 15 characters gives midnight, 16 to 18 gives second 0, and what follows the
// 19th is ignored.
std::optional<TDateTime> ParseExifDateTime(const QString& text)
{
    // Read as the fields it gives: no time zone takes part, so that a worker reading many files
    // takes no process-wide lock of the run-time library for it.
    const QString t = text.trimmed();
    if (t.size() < 10)
        return {};
    auto number = [&t](int from, int length, bool* ok) {
        if (from + length > t.size()) {
            *ok = false;
            return 0;
        }
        return t.mid(from, length).toInt(ok);
    };
    auto isDateSep = [](QChar c) {
        return c == QLatin1Char(':') || c == QLatin1Char('-') || c == QLatin1Char('/');
    };
    if (!isDateSep(t.at(4)) || !isDateSep(t.at(7)))
        return {};
    bool ok1 = true, ok2 = true, ok3 = true;
    const int year = number(0, 4, &ok1);
    const int month = number(5, 2, &ok2);
    const int day = number(8, 2, &ok3);
    if (!ok1 || !ok2 || !ok3)
        return {};
    int hour = 0, minute = 0, second = 0;
    if (t.size() >= 16) {
        bool h = true, m = true, s = true;
        hour = number(11, 2, &h);
        minute = number(14, 2, &m);
        if (t.size() >= 19)
            second = number(17, 2, &s);
        if (!h || !m || !s)
            return {};
    }
    // Checked: a day or a time that does not exist gives nothing.
    return EncodeDateTime(year, month, day, hour, minute, second, 0);
}

double DotsPerInch(double value, int unit)
{
    // Written as a negation so that NaN is refused as well.
    if (!(value > 0) || !std::isfinite(value))
        return 0;
    // Unit 3 counts per centimetre: 118.11 * 2.54 is about 300 per inch.
    if (unit == 3)
        return value * 2.54;
    return unit == 2 || unit == 0 ? value : 0; // a missing unit means inch
}

// A device may deliver less than asked, so this reads on until length is reached or read gives
// nothing. A result below length means the data ended early or failed.
qint64 ReadFully(QIODevice* device, char* buffer, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const qint64 n = device->read(buffer + done, length - done);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

bool FitsPixelLimit(qint64 width, qint64 height, qint64 maxPixels)
{
    if (width <= 0 || height <= 0)
        return false;
    // With both sides capped at 2^31 the product is at most 2^62, which fits qint64.
    if (width > (qint64(1) << 31) || height > (qint64(1) << 31))
        return false;
    return width * height <= maxPixels;
}

QString PixelLimitError(qint64 width, qint64 height, qint64 maxPixels)
{
    if (width <= 0 || height <= 0)
        return QStringLiteral("The picture has no size.");
    return QStringLiteral("The picture is too large to load (%1 x %2 pixels, at most %3 pixels).")
        .arg(width)
        .arg(height)
        .arg(maxPixels);
}

// Fits the size into the wanted box in proportion and never enlarges it; a wanted side of 0 or
// less sets no limit. 4000 x 3000 with wanted width 1000 and no height gives s = 0.25 and so 1000
// x 750. The 1e-9 keeps a rounding error just above a whole number from adding a pixel.
void FitWanted(int width, int height, int wantedWidth, int wantedHeight, int* fitWidth,
               int* fitHeight)
{
    *fitWidth = width;
    *fitHeight = height;
    if (wantedWidth <= 0 && wantedHeight <= 0)
        return;
    if (width <= 0 || height <= 0)
        return;
    const double sw = wantedWidth > 0 ? double(wantedWidth) / width : 1e300;
    const double sh = wantedHeight > 0 ? double(wantedHeight) / height : 1e300;
    const double s = std::min(sw, sh);
    if (s >= 1.0)
        return;
    *fitWidth = std::max(1, int(std::ceil(width * s - 1e-9)));
    *fitHeight = std::max(1, int(std::ceil(height * s - 1e-9)));
}

// Brings a picture to RGB888, RGBA8888 or Grayscale8. Alpha is tested before the gray palette, so
// an indexed picture with transparent colours keeps its transparency.
QImage NormalizedImage(const QImage& image)
{
    if (image.isNull())
        return image;
    switch (image.format()) {
    case QImage::Format_RGB888:
    case QImage::Format_RGBA8888:
    case QImage::Format_Grayscale8:
        return image;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Grayscale16:
        return image.convertToFormat(QImage::Format_Grayscale8);
    default:
        break;
    }
    if (image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGBA8888);
    if (image.format() == QImage::Format_Indexed8 && image.isGrayscale())
        return image.convertToFormat(QImage::Format_Grayscale8);
    return image.convertToFormat(QImage::Format_RGB888);
}

} // namespace Platform::ImagingDetail
