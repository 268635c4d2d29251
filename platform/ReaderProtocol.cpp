// The frames and records that pass between the reader pool and its helpers. Every record is read
// from a payload whose length was checked before it was read, so no field can claim more than
// the bytes present; a record that does not read to its end exactly is refused.

#include "ReaderPrivate.h"

#include <QDataStream>
#include <QIODevice>

#include <cstring>

namespace Platform::ReaderDetail {

namespace {

// Both ends are this program's own build: one fixed version.
constexpr int StreamVersion = QDataStream::Qt_6_0;

// A record that ran short leaves a bad stream status, and one with bytes left over is not at its
// end. Both are refused, so the two ends cannot drift apart on the fields unnoticed.
bool ReadWhole(QDataStream& in)
{
    return in.status() == QDataStream::Ok && in.atEnd();
}

// The number is written even when there is no value, as 0.0 behind a false flag, so the record has
// the same fields in both cases and the reader needs no branch.
void PutOptional(QDataStream& out, const std::optional<TDateTime>& value)
{
    out << bool(value) << (value ? *value : 0.0);
}

// Reads flag and number together, as PutOptional wrote them, and drops the number when the flag is
// false.
void GetOptional(QDataStream& in, std::optional<TDateTime>& value)
{
    bool present = false;
    double v = 0;
    in >> present >> v;
    value = present ? std::optional<TDateTime>(v) : std::nullopt;
}

// A number outside the enum's range becomes None instead of failing the record. The test relies on
// None being the lowest enumerator and QtPlugin the highest.
ImageCodec CodecFrom(qint32 value)
{
    return value >= int(ImageCodec::None) && value <= int(ImageCodec::QtPlugin) ? ImageCodec(value)
                                                                                 : ImageCodec::None;
}

// Writes the low byte first whatever the machine's own byte order: 0x0102 in 4 bytes becomes 02 01
// 00 00.
void PutLittle(char* out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
}

// The step through uchar matters where char is signed: a byte FF would otherwise widen to a
// negative number and set all the higher bits.
quint64 GetLittle(const char* in, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= quint64(uchar(in[i])) << (8 * i);
    return value;
}

} // namespace

// The order and integer widths here are the format. DecodeRequest must read the same fields in the
// same order, so a new field goes into both functions at the same place.
QByteArray EncodeRequest(const Request& r)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    const DecodeOptions& d = r.decode;
    out << quint32(r.operation) << r.path << r.data << r.readThumbnail << qint32(d.wantedWidth)
        << qint32(d.wantedHeight) << qint32(d.page) << qint64(d.maxPixels)
        << d.rawPreferEmbeddedPreview << d.rawPreviewOnly << d.rawHalfSize
        << d.rawQuickInterpolation << r.wantProgress << r.timeLimitMs << qint32(r.hook);
    return bytes;
}

// Fields streamed straight into r are already changed when a later check fails, so the caller must
// drop r on false. The enum and size fields go through locals and are stored after the checks.
bool DecodeRequest(const QByteArray& bytes, Request& r)
{
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    quint32 operation = 0;
    qint32 wantedWidth = 0, wantedHeight = 0, page = 0, hook = 0;
    qint64 maxPixels = 0;
    DecodeOptions& d = r.decode;
    in >> operation >> r.path >> r.data >> r.readThumbnail >> wantedWidth >> wantedHeight >> page
        >> maxPixels >> d.rawPreferEmbeddedPreview >> d.rawPreviewOnly >> d.rawHalfSize
        >> d.rawQuickInterpolation >> r.wantProgress >> r.timeLimitMs >> hook;
    // Both enums are range-checked as plain numbers before the casts below, so the switches in the
    // helper meet known enumerators. New enumerators belong between the ends named here, or the
    // ends must move.
    if (!ReadWhole(in) || operation < quint32(Operation::InfoFile)
        || operation > quint32(Operation::DicomData) || hook < int(ReaderTestHook::None)
        || hook > int(ReaderTestHook::Lie))
        return false;
    r.operation = Operation(operation);
    // Numbers out of range are pulled in, not refused: a negative width, height or page becomes 0.
    d.wantedWidth = std::max(0, wantedWidth);
    d.wantedHeight = std::max(0, wantedHeight);
    d.page = std::max(0, page);
    d.maxPixels = std::clamp<qint64>(maxPixels, 1, DefaultMaxImagePixels);
    // One millisecond to 24 hours. The helper derives its alarm from this, at most 86400000 / 1000
    // + 5 = 86405 seconds, which fits the unsigned argument.
    r.timeLimitMs = std::clamp<qint64>(r.timeLimitMs, 1, qint64(24) * 3600 * 1000);
    r.hook = ReaderTestHook(hook);
    return true;
}

QByteArray EncodeInfo(const ImageInfo& i)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << i.error << qint32(i.codec) << i.formatName << qint32(i.width) << qint32(i.height)
        << qint32(i.bitsPerSample) << qint32(i.samplesPerPixel) << i.dpiX << i.dpiY
        << qint32(i.pageCount) << i.bigTiff << i.hasExif << qint32(i.orientation)
        << i.exifDateTimeOriginalText;
    // The optional date sits between the EXIF date text and the thumbnail; DecodeInfo calls
    // GetOptional at the same point.
    PutOptional(out, i.exifDateTimeOriginal);
    out << i.exifThumbnail << i.iccProfile << i.movieCreationTime << i.movieDurationSeconds;
    return bytes;
}

// Fails on a record of the wrong length; numbers out of range are corrected instead.
bool DecodeInfo(const QByteArray& bytes, ImageInfo& i)
{
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    qint32 codec = 0, width = 0, height = 0, bits = 0, samples = 0, pages = 0, orientation = 0;
    in >> i.error >> codec >> i.formatName >> width >> height >> bits >> samples >> i.dpiX
        >> i.dpiY >> pages >> i.bigTiff >> i.hasExif >> orientation >> i.exifDateTimeOriginalText;
    GetOptional(in, i.exifDateTimeOriginal);
    in >> i.exifThumbnail >> i.iccProfile >> i.movieCreationTime >> i.movieDurationSeconds;
    if (!ReadWhole(in))
        return false;
    i.codec = CodecFrom(codec);
    i.width = std::max(0, width);
    i.height = std::max(0, height);
    i.bitsPerSample = std::clamp(bits, 0, 64);
    i.samplesPerPixel = std::clamp(samples, 0, 16);
    // A page count is at least 1, while an orientation outside EXIF's 1 to 8 becomes 0: a 9 is
    // read as 0.
    i.pageCount = std::max(1, pages);
    i.orientation = orientation >= 1 && orientation <= 8 ? orientation : 0;
    return true;
}

// Carries the picture's size and format but no pixels; SendPicture sends those in a frame of their
// own. A null image goes out as width 0, height 0 and Format_Invalid, and no pixel frame follows
// it.
QByteArray EncodeDecodeResult(const DecodeResult& r)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << r.error << qint32(r.codec) << qint32(r.fullWidth) << qint32(r.fullHeight)
        << qint32(r.scaleNumerator) << qint32(r.scaleDenominator) << r.fromEmbeddedPreview
        << r.iccProfile << qint32(r.image.width()) << qint32(r.image.height())
        << qint32(r.image.isNull() ? QImage::Format_Invalid : r.image.format());
    return bytes;
}

// The picture's width and height are passed on as sent, so the caller must hold them against the
// pixel frame before building an image.
bool DecodeDecodeResult(const QByteArray& bytes, DecodeResult& r, PictureHead& picture)
{
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    qint32 codec = 0, fullWidth = 0, fullHeight = 0, numerator = 1, denominator = 1, width = 0,
           height = 0, format = 0;
    in >> r.error >> codec >> fullWidth >> fullHeight >> numerator >> denominator
        >> r.fromEmbeddedPreview >> r.iccProfile >> width >> height >> format;
    if (!ReadWhole(in))
        return false;
    r.codec = CodecFrom(codec);
    r.fullWidth = std::max(0, fullWidth);
    r.fullHeight = std::max(0, fullHeight);
    // Both parts of the scale stay within 1 to 8, so a division by the denominator cannot meet
    // zero.
    r.scaleNumerator = std::clamp(numerator, 1, 8);
    r.scaleDenominator = std::clamp(denominator, 1, 8);
    picture.width = width;
    picture.height = height;
    picture.format = format >= 0 && format < QImage::NImageFormats ? QImage::Format(format)
                                                                   : QImage::Format_Invalid;
    return true;
}

namespace {

// Sequences nest no deeper than the reader goes (MetadataDicom.cpp); a record that claims more is
// refused rather than followed.
constexpr int DicomNestingLimit = 32;

// Depth first: a count, then for each tag its fields followed at once by its children's list. A
// tag without children still writes a count of 0, which GetTags expects.
void PutTags(QDataStream& out, const std::vector<DicomTag>& tags)
{
    out << quint32(tags.size());
    for (const DicomTag& t : tags) {
        out << t.key << t.description << t.value << t.deprecated << t.proprietary;
        PutTags(out, t.children);
    }
}

// The top list has depth 0. Since even an empty child list costs one more call, a tag in a list at
// depth 32 fails at depth 33, which leaves depths 0 to 31 for tags.
bool GetTags(QDataStream& in, std::vector<DicomTag>& tags, int depth)
{
    if (depth > DicomNestingLimit)
        return false;
    quint32 count = 0;
    in >> count;
    // Each element takes at least its five fields' bytes: a count the payload cannot hold is a
    // damaged record, not a reason to reserve memory.
    const qint64 left = in.device()->bytesAvailable();
    // The 64-bit product cannot overflow for a 32-bit count. With 40 bytes left, a count of 2
    // passes (36) and a count of 3 fails (54), before resize reserves anything.
    if (in.status() != QDataStream::Ok || qint64(count) * 18 > left)
        return false;
    tags.resize(count);
    for (DicomTag& t : tags) {
        in >> t.key >> t.description >> t.value >> t.deprecated >> t.proprietary;
        if (in.status() != QDataStream::Ok || !GetTags(in, t.children, depth + 1))
            return false;
    }
    return true;
}

} // namespace

QByteArray EncodeDicom(const DicomAnswer& a)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << a.ok << a.error;
    PutTags(out, a.tags);
    return bytes;
}

bool DecodeDicom(const QByteArray& bytes, DicomAnswer& a)
{
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    in >> a.ok >> a.error;
    // GetTags must run first, as it consumes the rest of the record; ReadWhole then finds out
    // whether anything is left. A failed read of the first two fields shows in the stream status
    // that GetTags tests.
    return GetTags(in, a.tags, 0) && ReadWhole(in);
}

QByteArray EncodeRights(const ReaderRights& r)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << r.addressLimit << r.filter << r.socketRefused << r.writeRefused << r.readAllowed;
    return bytes;
}

// Field order follows EncodeRights. On false, r may already hold some of the flags.
bool DecodeRights(const QByteArray& bytes, ReaderRights& r)
{
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    in >> r.addressLimit >> r.filter >> r.socketRefused >> r.writeRefused >> r.readAllowed;
    return ReadWhole(in);
}

// Magic in bytes 0 to 3, kind in 4 to 7, payload length in 8 to 15. The length leaves out the head
// itself.
QByteArray FrameHead(FrameKind kind, quint64 length)
{
    QByteArray head(FrameHeadSize, '\0');
    PutLittle(head.data(), FrameMagic, 4);
    PutLittle(head.data() + 4, quint32(kind), 4);
    PutLittle(head.data() + 8, length, 8);
    return head;
}

// Needs 16 readable bytes at head. The length comes back unbounded, so the caller compares it with
// its own limit before reserving memory, as RunReaderProcess does with MaxRequestBytes. On false,
// kind and length are untouched.
bool ParseFrameHead(const char* head, FrameKind& kind, quint64& length)
{
    if (GetLittle(head, 4) != FrameMagic)
        return false;
    const quint64 k = GetLittle(head + 4, 4);
    // Relies on Request and Ready being the first and last frame kinds.
    if (k < quint64(FrameKind::Request) || k > quint64(FrameKind::Ready))
        return false;
    kind = FrameKind(k);
    length = GetLittle(head + 8, 8);
    return true;
}

// Narrower than the range test in DecodeDecodeResult, which lets through the formats Qt knows. The
// three here hold one byte per channel.
bool IsAnswerFormat(QImage::Format format)
{
    return format == QImage::Format_RGB888 || format == QImage::Format_RGBA8888
        || format == QImage::Format_Grayscale8;
}

} // namespace Platform::ReaderDetail
