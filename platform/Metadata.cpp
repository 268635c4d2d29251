#include "Metadata.h"

#include "Imaging.h"

#include "MetadataExifEdit.h"
#include "MetadataPatch.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp> // not among the headers above

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <zlib.h>

namespace Platform {

// ---- The record's content ---------------------------------------------------------------------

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

namespace {

// The XMP toolkit inside exiv2 keeps process-wide state and fails (or worse) when two threads
// parse packets at once; exiv2's readers parse a file's packet inside readMetadata, and the lock
// exiv2 itself takes through the function handed over at start covers only its namespace
// registrations (with that alone, concurrent reads of pictures with XMP lose their packets now
// and then: "Schema namespace URI and prefix mismatch"). So no packet reaches the toolkit but
// under this one lock, and the lock is never held across the rest of a read: exiv2 reads a copy
// of the file's bytes in which the packet is hidden (SplitXmp), and the packet, taken out by us,
// is parsed alone under the lock; an XMP sidecar's bytes are read before the lock is taken.
// Panasonic raws and PGF files, whose readers read a picture inside them with that picture's
// reader, are read here step for step as exiv2 reads them, the inner picture as any other file.
// Readers that never parse a packet run without it. Files whose packet cannot be hidden so
// (formats whose readers are not followed, shapes the split does not follow) are read by exiv2
// under the lock whole, and so are writes. The toolkit's own namespace registrations take it too
// (it is handed over at start, and it is recursive for that reason).
std::recursive_mutex& XmpToolkitLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void LockXmpToolkit(void* data, bool lock)
{
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock) {
        mutex->lock();
    } else {
        mutex->unlock();
    }
}

struct ReadHookSlot
{
    std::mutex mutex;
    MetadataReadHook hook;
};

ReadHookSlot& ReadHook()
{
    static ReadHookSlot slot;
    return slot;
}

void RunReadHook(bool underToolkitLock)
{
    MetadataReadHook hook;
    {
        ReadHookSlot& slot = ReadHook();
        const std::lock_guard<std::mutex> guard(slot.mutex);
        hook = slot.hook;
    }
    if (hook)
        hook(underToolkitLock);
}

void DiscardLibraryLog(int, const char*) { }

void SetError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

QString ExceptionText(const std::exception& e)
{
    return QString::fromLocal8Bit(e.what()).trimmed();
}

// Called inside a catch block of a read: what was thrown, as the read's error. False, for the
// read to return.
bool ReadFailed(QString* error)
{
    try {
        throw;
    } catch (const std::exception& e) {
        SetError(error, QStringLiteral("Metadata could not be read: %1").arg(ExceptionText(e)));
    } catch (...) {
        SetError(error, QStringLiteral("Metadata could not be read"));
    }
    return false;
}

// Text of a library byte string: UTF-8 when it is valid UTF-8, else Latin-1.
QString DecodeBytes(const std::string& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) {
        text = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
    return text;
}

// Cuts everything from the first NUL on, then trailing blanks and control characters.
QString CutTrailing(QString text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) {
        text.truncate(nul);
    }
    qsizetype end = text.size();
    while (end > 0 && (text.at(end - 1).isSpace() || text.at(end - 1).unicode() < 0x20)) {
        --end;
    }
    text.truncate(end);
    return text;
}

bool IsAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7F) {
            return false;
        }
    }
    return true;
}

// ---- EXIF helpers -----------------------------------------------------------------------------

std::optional<Exiv2::ExifKey> MakeExifKey(const QString& key)
{
    if (!key.startsWith(QLatin1String("Exif."))) {
        return std::nullopt;
    }
    try {
        return Exiv2::ExifKey(key.toStdString());
    } catch (...) {
        return std::nullopt;
    }
}

Exiv2::ExifData::const_iterator FindExif(const Exiv2::ExifData& exif, const QString& key)
{
    const auto exifKey = MakeExifKey(key);
    if (!exifKey) {
        return exif.end();
    }
    return exif.findKey(*exifKey);
}

void EraseExif(Exiv2::ExifData& exif, const Exiv2::ExifKey& key)
{
    for (auto it = exif.findKey(key); it != exif.end(); it = exif.findKey(key)) {
        exif.erase(it);
    }
}

// The Windows XP text items of the first IFD (XPTitle 0x9c9b .. XPSubject 0x9c9f).
bool IsXpItem(const Exiv2::ExifKey& key)
{
    return key.groupName() == "Image" && key.tag() >= 0x9c9b && key.tag() <= 0x9c9f;
}

bool IsUserComment(const Exiv2::ExifKey& key)
{
    return key.groupName() == "Photo" && key.tag() == 0x9286;
}

bool IsRationalType(Exiv2::TypeId type)
{
    return type == Exiv2::unsignedRational || type == Exiv2::signedRational;
}

// Decimal numbers among the tokens become rationals ("72" is "72/1", "2.8" is "28/10"), so that
// a user may type a plain number into a rational item.
std::string RationalValueText(const QString& text)
{
    QStringList tokens = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& token : tokens) {
        if (token.contains(QLatin1Char('/'))) {
            continue;
        }
        bool ok = false;
        const double number = token.toDouble(&ok);
        if (!ok || !std::isfinite(number)) {
            continue;
        }
        qint64 denominator = 1;
        while (
            denominator < 1000000
            && std::abs(number * double(denominator) - std::nearbyint(number * double(denominator)))
                > 1e-9) {
            denominator *= 10;
        }
        const double numerator = std::nearbyint(number * double(denominator));
        if (std::abs(numerator) > 2147483647.0) {
            continue;
        }
        token = QStringLiteral("%1/%2").arg(qint64(numerator)).arg(denominator);
    }
    return tokens.join(QLatin1Char(' ')).toStdString();
}

// Sets an item from exiv2's plain value text, in the key's own type. False when it does not
// parse; the data is then unchanged.
bool SetExifFromValueText(Exiv2::ExifData& exif, const QString& key, const QString& text)
{
    const auto exifKey = MakeExifKey(key);
    if (!exifKey) {
        return false;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        EraseExif(exif, *exifKey);
        return true;
    }
    try {
        const Exiv2::TypeId type = exifKey->defaultTypeId();
        if ((type == Exiv2::unsignedRational || type == Exiv2::unsignedShort
             || type == Exiv2::unsignedLong || type == Exiv2::unsignedByte)
            && trimmed.contains(QLatin1Char('-'))) {
            return false; // would wrap round to a huge number
        }
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(type);
        const std::string valueText
            = IsRationalType(type) ? RationalValueText(trimmed) : trimmed.toUtf8().toStdString();
        if (value->read(valueText) != 0 || value->count() == 0) {
            return false;
        }
        EraseExif(exif, *exifKey);
        exif.add(*exifKey, value.get());
        return true;
    } catch (...) {
        return false;
    }
}

QString PrintExif(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = FindExif(exif, QLatin1String(key));
    if (it == exif.end()) {
        return {};
    }
    try {
        return CutTrailing(DecodeBytes(it->print(&exif))).trimmed();
    } catch (...) {
        return {};
    }
}

QString ExifItemString(const Exiv2::ExifData& exif, const QString& key)
{
    const auto exifKey = MakeExifKey(key);
    if (!exifKey) {
        return {};
    }
    const auto it = exif.findKey(*exifKey);
    if (it == exif.end()) {
        return {};
    }
    try {
        if (IsXpItem(*exifKey)) {
            std::vector<Exiv2::byte> bytes(size_t(std::max(0L, it->size())));
            if (bytes.empty()) {
                return {};
            }
            it->copy(bytes.data(), Exiv2::littleEndian);
            QString text;
            text.reserve(qsizetype(bytes.size() / 2));
            for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                const char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
                if (unit == 0) {
                    break;
                }
                text.append(QChar(unit));
            }
            return CutTrailing(text);
        }
        if (IsUserComment(*exifKey)) {
            const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&it->value());
            if (comment) {
                return CutTrailing(DecodeBytes(comment->comment())).trimmed();
            }
        }
        return CutTrailing(DecodeBytes(it->toString()));
    } catch (...) {
        return {};
    }
}

bool SetExifItemString(Exiv2::ExifData& exif, const QString& key, const QString& text)
{
    const auto exifKey = MakeExifKey(key);
    if (!exifKey) {
        return false;
    }
    if (text.isEmpty()) {
        EraseExif(exif, *exifKey);
        return true;
    }
    try {
        if (IsXpItem(*exifKey)) {
            std::vector<Exiv2::byte> bytes;
            bytes.reserve(size_t(text.size()) * 2 + 2);
            for (QChar c : text) {
                bytes.push_back(Exiv2::byte(c.unicode() & 0xFF));
                bytes.push_back(Exiv2::byte(c.unicode() >> 8));
            }
            bytes.push_back(0);
            bytes.push_back(0);
            Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::unsignedByte);
            if (value->read(bytes.data(), long(bytes.size()), Exiv2::littleEndian) != 0) {
                return false;
            }
            EraseExif(exif, *exifKey);
            exif.add(*exifKey, value.get());
            return true;
        }
        if (IsUserComment(*exifKey)) {
            Exiv2::CommentValue value;
            const std::string prefix = IsAscii(text) ? "charset=Ascii " : "charset=Unicode ";
            if (value.read(prefix + text.toUtf8().toStdString()) != 0) {
                return false;
            }
            EraseExif(exif, *exifKey);
            exif.add(*exifKey, &value);
            return true;
        }
        if (exifKey->defaultTypeId() == Exiv2::asciiString) {
            Exiv2::AsciiValue value;
            if (value.read(text.toUtf8().toStdString()) != 0) {
                return false;
            }
            EraseExif(exif, *exifKey);
            exif.add(*exifKey, &value);
            return true;
        }
    } catch (...) {
        return false;
    }
    return SetExifFromValueText(exif, key, text);
}

// ---- IPTC helpers -----------------------------------------------------------------------------

const char* const IptcUtf8Marker = "\x1b%G";

bool IptcIsUtf8(const Exiv2::IptcData& iptc)
{
    const auto it = iptc.findId(90, Exiv2::IptcDataSets::envelope);
    return it != iptc.end() && it->toString() == IptcUtf8Marker;
}

QString DecodeIptc(const std::string& bytes, bool utf8)
{
    if (utf8) {
        return CutTrailing(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
    }
    return CutTrailing(DecodeBytes(bytes));
}

bool IptcValuesAreAscii(const Exiv2::IptcData& iptc)
{
    for (const auto& datum : iptc) {
        if (datum.record() == Exiv2::IptcDataSets::envelope && datum.tag() == 90) {
            continue;
        }
        for (unsigned char c : datum.toString()) {
            if (c > 0x7F) {
                return false;
            }
        }
    }
    return true;
}

// Makes a block that holds non-ASCII text carry the UTF-8 marker (1:90). Values stored before
// without the marker were read as UTF-8 or Latin-1 (DecodeIptc); they are stored again as UTF-8
// so that the marker does not change what they say.
void MarkIptcUtf8(Exiv2::IptcData& iptc)
{
    if (IptcValuesAreAscii(iptc) || IptcIsUtf8(iptc)) {
        return;
    }
    for (auto& datum : iptc) {
        if (datum.record() == Exiv2::IptcDataSets::envelope && datum.tag() == 90) {
            continue;
        }
        const std::string bytes = datum.toString();
        const QString text = DecodeIptc(bytes, false);
        if (text.toUtf8().toStdString() != bytes) {
            datum.setValue(text.toUtf8().toStdString());
        }
    }
    const Exiv2::IptcKey key(90, Exiv2::IptcDataSets::envelope);
    for (auto it = iptc.findKey(key); it != iptc.end(); it = iptc.findKey(key)) {
        iptc.erase(it);
    }
    Exiv2::Iptcdatum marker(key);
    marker.setValue(IptcUtf8Marker);
    iptc.add(marker);
}

// A dataset that the IPTC standard lets repeat (keywords, supplemental categories, by-lines...).
bool IptcRepeatable(int record, int dataset)
{
    const auto r = uint16_t(record);
    const auto s = uint16_t(dataset);
    // Unknown datasets are named by their number ("0x001e") and taken as one value.
    return Exiv2::IptcDataSets::dataSetName(s, r).rfind("0x", 0) != 0
        && Exiv2::IptcDataSets::dataSetRepeatable(s, r);
}

// ---- XMP helpers ------------------------------------------------------------------------------

QString XmpValueText(const Exiv2::Xmpdatum& datum)
{
    const Exiv2::Value& value = datum.value();
    if (const auto* langAlt = dynamic_cast<const Exiv2::LangAltValue*>(&value)) {
        QStringList parts;
        const auto def = langAlt->value_.find("x-default");
        if (def != langAlt->value_.end()) {
            parts.append(QString::fromUtf8(def->second.c_str()).trimmed());
        }
        for (const auto& [language, text] : langAlt->value_) {
            const QString part = QString::fromUtf8(text.c_str()).trimmed();
            if (language != "x-default" && !part.isEmpty() && !parts.contains(part)) {
                parts.append(part);
            }
        }
        parts.removeAll(QString());
        return parts.join(QLatin1Char(';'));
    }
    if (const auto* array = dynamic_cast<const Exiv2::XmpArrayValue*>(&value)) {
        QStringList parts;
        for (long i = 0; i < array->count(); ++i) {
            const QString part = QString::fromUtf8(array->toString(i).c_str()).trimmed();
            if (!part.isEmpty()) {
                parts.append(part);
            }
        }
        return parts.join(QLatin1Char(';'));
    }
    return QString::fromUtf8(value.toString().c_str()).trimmed();
}

// The property name of an XMP key's last step: "Xmp.dc.title" is dc + title,
// "Xmp.xmpMM.History[2]/stEvt:action" is stEvt + action.
bool XmpKeyName(const Exiv2::Xmpdatum& datum, QString& prefix, QString& name)
{
    QString path = QString::fromStdString(datum.tagName());
    prefix = QString::fromStdString(datum.groupName());
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        path = path.mid(slash + 1);
        const qsizetype colon = path.indexOf(QLatin1Char(':'));
        if (colon <= 0 || path.startsWith(QLatin1Char('?'))) {
            return false; // a qualifier (?xml:lang) or an unnamed step
        }
        prefix = path.left(colon);
        path = path.mid(colon + 1);
    }
    const qsizetype bracket = path.indexOf(QLatin1Char('['));
    if (bracket >= 0) {
        path.truncate(bracket);
    }
    name = path;
    return !name.isEmpty();
}

bool AsciiEqualIgnoringCase(const QString& a, const QString& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x >= u'A' && x <= u'Z') {
            x = char16_t(x + 32);
        }
        if (y >= u'A' && y <= u'Z') {
            y = char16_t(y + 32);
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// ---- DICOM ------------------------------------------------------------------------------------

constexpr Uint32 DicomValueLimit = 4096;
constexpr int DicomDepthLimit = 16;

// The head of a JPEG file up to and including the header of its first scan: every segment the
// metadata reader looks at, read in a few large reads. False when the segments do not chain up
// as they should (the reader then reads the file itself). The first read takes what holds most
// heads (the parameters and an embedded thumbnail); only a longer head is read on in larger
// pieces, so that a folder of pictures costs the disk little more than their heads.
bool ReadJpegHead(QFile& file, QByteArray& head)
{
    constexpr qint64 Chunk = 64 * 1024;
    constexpr qint64 MaxHead = 64LL * 1024 * 1024;
    // Read straight into the head's own buffer: no chunk of its own, no second copy.
    auto ensure = [&](qint64 n) {
        while (head.size() < n) {
            const qsizetype had = head.size();
            const qint64 chunk = had < JpegHeadFirstRead ? JpegHeadFirstRead - had : Chunk;
            const qint64 want = std::max<qint64>(n - had, chunk);
            head.resize(had + qsizetype(want));
            const qint64 got = file.read(head.data() + had, want);
            head.resize(had + qsizetype(std::max<qint64>(got, 0)));
            if (got <= 0)
                return false;
        }
        return true;
    };
    auto at = [&](qint64 i) { return uchar(head.at(qsizetype(i))); };
    qint64 pos = 2;
    for (;;) {
        if (pos > MaxHead || !ensure(pos + 4) || at(pos) != 0xFF)
            return false;
        const uchar marker = at(pos + 1);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // no length follows
            pos += 2;
            continue;
        }
        if (marker == 0xD9) // the end before any scan
            return true;
        const qint64 length = (qint64(at(pos + 2)) << 8) | at(pos + 3);
        if (length < 2)
            return false;
        pos += 2 + length;
        if (marker == 0xDA)
            return ensure(pos);
    }
}

bool IsDicom(const QByteArray& head)
{
    return head.size() >= 132 && head.mid(128, 4) == "DICM";
}

bool IsBinaryVr(DcmEVR vr)
{
    switch (vr) {
    case EVR_OB:
    case EVR_OD:
    case EVR_OF:
    case EVR_OL:
    case EVR_OV:
    case EVR_OW:
    case EVR_UN:
    case EVR_ox:
    case EVR_px:
    case EVR_pixelSQ:
    case EVR_pixelItem:
    case EVR_UNKNOWN:
    case EVR_UNKNOWN2B:
        return true;
    default:
        return false;
    }
}

void CollectDicom(DcmItem* item, std::vector<DicomTag>& out, int depth)
{
    if (!item || depth > DicomDepthLimit) {
        return;
    }
    const unsigned long count = item->card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmElement* element = item->getElement(i);
        if (!element) {
            continue;
        }
        DcmTag tag = element->getTag();
        DicomTag result;
        result.key
            = QString::asprintf("(%04X,%04X)", unsigned(tag.getGTag()), unsigned(tag.getETag()));
        const char* name = tag.getTagName();
        QString description = (name && std::strcmp(name, DcmTag_ERROR_TagName) != 0)
            ? QString::fromLatin1(name)
            : QString();
        if (description.startsWith(QLatin1String("RETIRED_"))) {
            result.deprecated = true;
            description = description.mid(8);
        }
        result.description = description;
        result.proprietary = tag.isPrivate();
        const DcmEVR vr = element->ident();
        if (vr == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            const unsigned long items = sequence->card();
            for (unsigned long j = 0; j < items; ++j) {
                CollectDicom(sequence->getItem(j), result.children, depth + 1);
            }
        } else if (!IsBinaryVr(vr) && element->getLengthField() <= DicomValueLimit
                   && element->valueLoaded()) {
            OFString text;
            if (element->getOFStringArray(text).good()) {
                result.value = DecodeBytes(std::string(text.c_str(), text.length())).trimmed();
            }
        }
        out.push_back(std::move(result));
    }
}

bool ReadDicom(DcmFileFormat& file, std::vector<DicomTag>& out)
{
    out.clear();
    CollectDicom(file.getMetaInfo(), out, 0);
    CollectDicom(file.getDataset(), out, 0);
    return true;
}

// DICOM bytes in memory as DCMTK reads a file: a value longer than the read limit is skipped and
// left to be read when asked for, through a factory that makes the stream again at its place.
// DCMTK's own buffer stream has no such factory, so DCMTK reads every value whole and allocates
// the length its element claims, whatever the bytes hold: a few kilobytes claiming gigabytes.
// The bytes must outlive the stream, its factories and every object read from it.
class DicomMemoryStream : public DcmInputStream
{
public:
    DicomMemoryStream(const char* data, offile_off_t size, offile_off_t offset)
        : DcmInputStream(&m_producer)
        , m_data(data)
        , m_size(size)
    {
        m_producer.setBuffer(data, size);
        m_producer.setEos();
        if (offset > 0)
            skip(offset);
    }

    DcmInputStreamFactory* newFactory() const override
    {
        // Positions in a decompressed stream are not positions in the bytes.
        if (currentProducer() != &m_producer)
            return nullptr;
        return new Factory(m_data, m_size, tell());
    }

private:
    class Factory : public DcmInputStreamFactory
    {
    public:
        Factory(const char* data, offile_off_t size, offile_off_t offset)
            : m_data(data)
            , m_size(size)
            , m_offset(offset)
        {
        }
        DcmInputStream* create() const override
        {
            return new DicomMemoryStream(m_data, m_size, m_offset);
        }
        DcmInputStreamFactory* clone() const override { return new Factory(*this); }
        DcmInputStreamFactoryType ident() const override { return DFT_DcmInputFileStreamFactory; }

    private:
        const char* m_data;
        offile_off_t m_size;
        offile_off_t m_offset;
    };

    DcmBufferProducer m_producer;
    const char* m_data;
    offile_off_t m_size;
};

bool ReadDicomBytes(const QByteArray& data, FileMetadata::Data& d, QString* error)
{
    DicomMemoryStream stream(data.constData(), offile_off_t(data.size()), 0);
    DcmFileFormat file;
    file.transferInit();
    // Values longer than the limit stay in the bytes; they are never listed.
    const OFCondition status = file.read(stream, EXS_Unknown, EGL_noChange, DicomValueLimit);
    file.transferEnd();
    if (status.bad()) {
        SetError(error,
                 QStringLiteral("DICOM file could not be read: %1")
                     .arg(QString::fromLatin1(status.text())));
        return false;
    }
    d.type = MetadataImageType::Dicom;
    d.mime = QStringLiteral("application/dicom");
    return ReadDicom(file, d.dicom);
}

bool ReadDicomFile(const QString& path, FileMetadata::Data& d, QString* error)
{
    DcmFileFormat file;
    // Values longer than the limit stay in the file; they are never listed.
    const OFCondition status = file.loadFile(OFFilename(QFile::encodeName(path).constData()),
                                             EXS_Unknown, EGL_noChange, DicomValueLimit);
    if (status.bad()) {
        SetError(error,
                 QStringLiteral("DICOM file could not be read: %1")
                     .arg(QString::fromLatin1(status.text())));
        return false;
    }
    d.type = MetadataImageType::Dicom;
    d.mime = QStringLiteral("application/dicom");
    return ReadDicom(file, d.dicom);
}

// ---- exiv2 reading ----------------------------------------------------------------------------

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

// ---- Keeping the XMP packet out of exiv2's readers ------------------------------------------

// Tags no reader knows, one of which (the first the file's first directories do not hold) is
// given in exiv2's copy of a file to the first directory's XMP packet (0x02BC), so that exiv2
// reads the entry as a plain value; its key is put back after the read.
// They are consecutive: which of them a directory holds is kept as bits.
constexpr quint16 HiddenXmpTags[] = { 0x02BD, 0x02BE, 0x02BF, 0x02C0, 0x02C1 };
// The longest packet taken out of a file; a longer one is read the way exiv2 reads it, whole
// under the lock. XMP sidecars longer than this are read so too.
constexpr qsizetype XmpPacketLimit = 16 * 1024 * 1024;

// Readers that never reach the XMP toolkit: those of BMP, GIF and TARGA files read the picture's
// size only, and that of Canon's CIFF raws (CRW) its own records only. They run without the lock.
bool ReaderNeverParsesXmp(int type)
{
    return type == Exiv2::ImageType::bmp || type == Exiv2::ImageType::gif
        || type == Exiv2::ImageType::tga || type == Exiv2::ImageType::crw;
}

// A packet as exiv2 takes it from a TIFF tag, a PNG text or a JPEG 2000 box: what comes before the
// first '<' is no part of it.
std::string XmpPacketFrom(const uchar* bytes, size_t size)
{
    std::string packet(reinterpret_cast<const char*>(bytes), size);
    const std::string::size_type first = packet.find_first_of('<');
    if (first != std::string::npos && first > 0)
        packet.erase(0, first);
    return packet;
}

// What exiv2 reads in place of a file's bytes, and the packet taken out of them.
struct XmpSplit
{
    // Where the packet stood, which says how the format's reader would have parsed it:
    // - Block: a block of its own (a JPEG segment, a WebP chunk, a Photoshop resource, a JPEG
    //   2000 box); the reader keeps the packet and parses it when it is not empty.
    // - PngText: a PNG text; an empty one is neither kept nor parsed.
    // - TiffTag: the first directory's 0x02BC entry of a TIFF structure whose XMP the reader
    //   keeps (a TIFF file, a raw, a PNG's EXIF chunk); the reader parses the packet, whatever
    //   it holds, and keeps no packet of its own.
    enum class Place { None, Block, TiffTag, PngText };
    struct Edit
    {
        qsizetype offset;
        QByteArray bytes;
    };
    std::vector<Edit> edits; // written over exiv2's copy of the bytes
    Place place = Place::None;
    std::string packet; // the packet as exiv2 would have handed it to the toolkit
    // The first directories' packet entries, renamed in the copy (edits[i] holds the tag), and
    // which of HiddenXmpTags those directories hold (bit i: HiddenXmpTags[i]); SplitXmp chooses
    // the new name, `hiddenTag`, when the walk is through.
    std::vector<std::pair<size_t, bool>> tagEdits; // the edit, and whether it is little-endian
    quint32 hiddenTagsHeld = 0;
    quint16 hiddenTag = 0;
    int reader = Exiv2::ImageType::none; // the exiv2 reader the plan follows
};

class ByteReader
{
public:
    ByteReader(const QByteArray& bytes, bool little = false)
        : p(reinterpret_cast<const uchar*>(bytes.constData()))
        , size(bytes.size())
        , little(little)
    {
    }
    bool Has(qint64 at, qint64 n) const
    {
        return at >= 0 && n >= 0 && at <= size && n <= size - at;
    }
    quint32 U16(qint64 at) const
    {
        return little ? quint32(p[at] | (p[at + 1] << 8)) : quint32((p[at] << 8) | p[at + 1]);
    }
    quint32 U32(qint64 at) const
    {
        return little ? quint32(p[at]) | (quint32(p[at + 1]) << 8) | (quint32(p[at + 2]) << 16)
                | (quint32(p[at + 3]) << 24)
                      : (quint32(p[at]) << 24) | (quint32(p[at + 1]) << 16)
                | (quint32(p[at + 2]) << 8) | quint32(p[at + 3]);
    }
    bool Is(qint64 at, const char* text, qint64 n) const
    {
        return Has(at, n) && std::memcmp(p + at, text, size_t(n)) == 0;
    }

    const uchar* p;
    qint64 size;
    bool little;
};

// What the reader does with the XMP packet of a TIFF structure's first directory:
// - Take: it is the picture's packet (a TIFF file, a raw, a PNG's EXIF chunk, an EXIF box);
// - Hide: the reader parses it and drops the result (a JPEG's or Photoshop file's EXIF block);
// - Refuse: the reader may parse the structure with another root (after a Fujifilm make), or
//   keeps what it parses in a way not followed here: a packet entry means no split.
enum class TiffPacket { Take, Hide, Refuse };

// The first directory of the TIFF structure at [tiff, end) of `bytes`: its XMP packet entries
// (0x02BC) are renamed in the copy, and with TiffPacket::Take the entry's value is the packet.
// `orf` takes the header of Olympus raws ("IIRO", "IIRS", "MMOR", "MMSR") in place of TIFF's.
// False when the structure takes a shape this walk does not follow for certain.
bool SplitTiffDirectory(const QByteArray& bytes, qint64 tiff, qint64 end, TiffPacket packet,
                        XmpSplit& split, bool orf = false)
{
    const ByteReader any(bytes);
    if (end - tiff < 8)
        return !any.Has(tiff, 2) || !(any.Is(tiff, "II", 2) || any.Is(tiff, "MM", 2));
    const bool little = any.Is(tiff, "II", 2);
    if (!little && !any.Is(tiff, "MM", 2))
        return true; // no TIFF structure: exiv2 reads nothing from it
    const ByteReader r(bytes, little);
    const quint32 magic = r.U16(tiff + 2);
    if (orf ? magic != 0x4F52 && magic != 0x5352 : magic != 42)
        return false;
    const qint64 ifd = tiff + qint64(r.U32(tiff + 4));
    if (ifd + 2 > end)
        return false;
    const qint64 entries = r.U16(ifd);
    if (entries > 256 || ifd + 2 + entries * 12 > end)
        return false;
    const size_t editsBefore = split.edits.size();
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = ifd + 2 + i * 12;
        const quint32 tag = r.U16(entry);
        if (tag >= HiddenXmpTags[0] && tag - HiddenXmpTags[0] < std::size(HiddenXmpTags))
            split.hiddenTagsHeld |= 1u << (tag - HiddenXmpTags[0]);
        if (tag != 0x02BC)
            continue;
        if (packet == TiffPacket::Refuse)
            return false;
        split.tagEdits.emplace_back(split.edits.size(), little);
        split.edits.push_back({ entry, QByteArray(2, '\0') }); // named by SplitXmp
        if (packet == TiffPacket::Hide)
            continue;
        // The reader parses every such entry in turn and the last one wins; a packet from a
        // second place is not followed.
        if (split.place != XmpSplit::Place::None)
            return false;
        const quint32 type = r.U16(entry + 2);
        // BYTE, ASCII, SBYTE and UNDEFINED: one byte a value.
        if (type != 1 && type != 2 && type != 6 && type != 7)
            return false;
        const qint64 count = r.U32(entry + 4);
        const qint64 at = count <= 4 ? entry + 8 : tiff + qint64(r.U32(entry + 8));
        if (count > XmpPacketLimit || at + count > end)
            return false;
        split.packet = XmpPacketFrom(r.p + at, size_t(count));
        split.place = XmpSplit::Place::TiffTag;
    }
    // Whatever else exiv2 reads from the bytes of a renamed tag would see the change: the
    // directories it reads first (this one, the next and the EXIF and GPS ones) must hold no
    // value there.
    if (split.edits.size() == editsBefore)
        return true;
    const auto touchesEdit = [&](qint64 from, qint64 to) {
        for (size_t e = editsBefore; e < split.edits.size(); ++e) {
            const qint64 at = split.edits[e].offset;
            if (at < to && from < at + split.edits[e].bytes.size())
                return true;
        }
        return false;
    };
    const auto valuesTouchEdit = [&](qint64 dir, bool ownTable) {
        if (dir + 2 > end)
            return false;
        const qint64 n = r.U16(dir);
        if (n > 256 || dir + 2 + n * 12 + 4 > end)
            return true; // not followed
        if (!ownTable && touchesEdit(dir, dir + 2 + n * 12 + 4))
            return true;
        for (qint64 i = 0; i < n; ++i) {
            const qint64 entry = dir + 2 + i * 12;
            const quint32 type = r.U16(entry + 2);
            const qint64 unit = (type == 3 || type == 8) ? 2
                : (type == 4 || type == 9 || type == 11 || type == 13) ? 4
                : (type == 5 || type == 10 || type == 12)              ? 8
                                                                       : 1;
            const qint64 size = qint64(r.U32(entry + 4)) * unit;
            if (size > 4 && touchesEdit(tiff + qint64(r.U32(entry + 8)),
                                        tiff + qint64(r.U32(entry + 8)) + size))
                return true;
        }
        return false;
    };
    if (valuesTouchEdit(ifd, true))
        return false;
    const qint64 next = r.U32(ifd + 2 + entries * 12);
    if (next != 0 && valuesTouchEdit(tiff + next, false))
        return false;
    for (qint64 i = 0; i < entries; ++i) {
        const qint64 entry = ifd + 2 + i * 12;
        const quint32 tag = r.U16(entry);
        if ((tag == 0x8769 || tag == 0x8825) && valuesTouchEdit(tiff + qint64(r.U32(entry + 8)), false))
            return false;
    }
    return true;
}

// A JPEG: its XMP segments get a name exiv2 does not know, and the first one's body is the
// packet; the EXIF block exiv2 reads (the first) has its XMP tag hidden (exiv2 drops what it
// parses from there). Only a head whose segments chain up plainly up to the scan is split.
bool SplitJpeg(const QByteArray& bytes, XmpSplit& split)
{
    static const char xmpId[] = "http://ns.adobe.com/xap/1.0/"; // with its NUL: 29 bytes
    const ByteReader r(bytes);
    bool exifSeen = false;
    qint64 pos = 2;
    for (;;) {
        if (!r.Has(pos, 2) || r.p[pos] != 0xFF)
            return false;
        const uchar marker = r.p[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8) || !r.Has(pos, 4))
            return false;
        const qint64 length = r.U16(pos + 2);
        const qint64 body = pos + 4;
        const qint64 end = pos + 2 + length;
        if (length < 2 || end > r.size)
            return false;
        // exiv2 stops at these segments when they are too short; the copy must not differ there.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4;
        if ((marker == 0xE1 && r.Is(body, "Exif\0\0", 6) && !exifSeen && length < 8)
            || (marker == 0xE1 && r.Is(body, xmpId, 29) && length < 31)
            || (marker == 0xED && r.Is(body, "Photoshop 3.0\0", 14) && length < 16)
            || (marker == 0xE2 && r.Is(body, "ICC_PROFILE", 11) && length < 16)
            || (sof && length < 8))
            return false;
        // An empty comment lets exiv2 count its search down early: it could then stop before
        // the packet.
        if (marker == 0xFE && split.place == XmpSplit::Place::None) {
            bool empty = true;
            for (qint64 i = body; i < end && empty; ++i)
                empty = r.p[i] == 0;
            if (empty)
                return false;
        }
        if (marker == 0xE1 && r.Is(body, xmpId, 29)) {
            if (split.place == XmpSplit::Place::None) {
                if (end - body - 29 > XmpPacketLimit)
                    return false;
                split.packet.assign(reinterpret_cast<const char*>(r.p + body + 29),
                                    size_t(end - body - 29));
                split.place = XmpSplit::Place::Block;
            }
            split.edits.push_back({ body, QByteArray("-") });
        } else if (marker == 0xE1 && !exifSeen && r.Is(body, "Exif\0\0", 6)) {
            exifSeen = true;
            if (!SplitTiffDirectory(bytes, body + 6, end, TiffPacket::Hide, split))
                return false;
        }
        pos = end;
    }
}

// A compressed PNG text inflated the way exiv2 inflates it: into twice the compressed size, then
// twice as much until 128 KB, at most. False where exiv2 gives up.
bool InflatePngText(const uchar* compressed, qint64 size, std::string& out)
{
    const auto compressedSize = static_cast<unsigned int>(size);
    uLongf length = compressedSize * 2;
    int dos = 0;
    int result = Z_OK;
    std::vector<Bytef> buffer;
    do {
        buffer.assign(length, 0);
        result = uncompress(buffer.data(), &length, compressed, compressedSize);
        if (result == Z_BUF_ERROR) {
            length *= 2;
            if (length > 131072) {
                if (++dos > 1)
                    break;
                length = 131072;
            }
        } else if (result != Z_OK) {
            return false;
        }
    } while (result == Z_BUF_ERROR);
    if (result != Z_OK)
        return false;
    out.assign(reinterpret_cast<const char*>(buffer.data()), length);
    return true;
}

// The text of a PNG text chunk as exiv2 takes it: after the keyword of `keySize` bytes, inflated
// where it is compressed. False where exiv2 gives up on the chunk.
bool PngChunkText(const ByteReader& r, qint64 data, qint64 length, qint64 keySize, char kind,
                  std::string& out)
{
    if (kind == 't') {
        out.assign(reinterpret_cast<const char*>(r.p + data + keySize + 1),
                   size_t(length - keySize - 1));
        return true;
    }
    if (kind == 'z') {
        if (keySize + 2 > length || r.p[data + keySize + 1] != 0)
            return false;
        return InflatePngText(r.p + data + keySize + 2, length - keySize - 2, out);
    }
    // iTXt: compression flag and method, then the language and the translated keyword, each
    // ended by a NUL.
    if (keySize + 3 > length || r.p[data + keySize + 1] > 1 || r.p[data + keySize + 2] != 0)
        return false;
    const bool compressed = r.p[data + keySize + 1] == 1;
    qint64 textAt = data + keySize + 3;
    for (int field = 0; field < 2; ++field) {
        const auto* end =
            static_cast<const uchar*>(std::memchr(r.p + textAt, 0, size_t(data + length - textAt)));
        if (!end)
            return false;
        textAt = (end - r.p) + 1;
    }
    const qint64 textSize = data + length - textAt;
    if (compressed)
        return InflatePngText(r.p + textAt, textSize, out);
    out.assign(reinterpret_cast<const char*>(r.p + textAt), size_t(textSize));
    return true;
}

// The bytes of a raw profile (ImageMagick's form: a line naming the profile, its length in bytes,
// then the bytes in lower-case hex, blanks and other characters between them skipped), decoded
// step for step as exiv2 decodes them: `out` stays empty where exiv2 finds no profile. False
// where exiv2 fails the whole read on it.
bool DecodeRawProfile(const std::string& text, std::string& out)
{
    out.clear();
    if (text.empty())
        return true;
    const char* sp = text.data() + 1;
    const char* eot = text.data() + text.size();
    if (sp >= eot)
        return true;
    while (*sp != '\n') {
        if (++sp == eot)
            return true;
    }
    if (++sp == eot)
        return true;
    while (*sp == '\0' || *sp == ' ' || *sp == '\n') {
        if (++sp == eot)
            return true;
    }
    qint64 length = 0;
    while ('0' <= *sp && *sp <= '9') {
        length = 10 * length + (*sp - '0');
        if (length > XmpPacketLimit)
            return false; // a profile this long is left to exiv2's own read
        if (++sp == eot)
            return true;
    }
    if (++sp == eot)
        return true;
    if (length > (eot - sp) / 2)
        return false;
    // The same test of a character as exiv2's, with the same (signed) char: bytes above 0x7F and
    // upper-case letters are skipped.
    const auto notHex = [](char c) { return c < '0' || (c > '9' && c < 'a') || c > 'f'; };
    const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string bytes(size_t(length), '\0');
    for (qint64 i = 0; i < length * 2; ++i) {
        if (sp >= eot)
            return false;
        while (notHex(*sp)) {
            if (*sp == '\0')
                return true; // exiv2 gives up on the profile alone
            if (++sp >= eot)
                return false;
        }
        const int nibble = value(*sp++);
        if (i % 2 == 0)
            bytes[size_t(i / 2)] = char(16 * nibble);
        else
            bytes[size_t(i / 2)] = char(bytes[size_t(i / 2)] + nibble);
    }
    out = std::move(bytes);
    return true;
}

// A PNG whose packet stands in one text chunk (in Adobe's form or as a raw profile) or in its
// EXIF chunk: the chunk's keyword, or the entry's tag, is changed in the copy. Raw profiles of
// other kinds than XMP, EXIF and IPTC, raw EXIF profiles holding a packet, and packets in two
// places, are left to the locked read.
bool SplitPng(const QByteArray& bytes, XmpSplit& split)
{
    const ByteReader r(bytes);
    bool exifSeen = false;
    qint64 pos = 8;
    for (;;) {
        if (!r.Has(pos, 8))
            return false;
        const qint64 length = r.U32(pos);
        const qint64 data = pos + 8;
        if (length > 0x7FFFFFFF || !r.Has(data, length + 4))
            return false;
        const char* type = reinterpret_cast<const char*>(r.p + pos + 4);
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        const bool text = std::memcmp(type, "tEXt", 4) == 0;
        const bool itxt = std::memcmp(type, "iTXt", 4) == 0;
        if (std::memcmp(type, "zTXt", 4) == 0 || text || itxt) {
            const char* start = reinterpret_cast<const char*>(r.p + data);
            const auto* nul = static_cast<const char*>(std::memchr(start, 0, size_t(length)));
            if (!nul)
                return false;
            const qint64 keySize = nul - start;
            const std::string key(start, size_t(keySize));
            // exiv2 matches the keyword's beginning only.
            const bool rawXmp = key.rfind("Raw profile type xmp", 0) == 0;
            const bool rawExif = key.rfind("Raw profile type exif", 0) == 0
                || key.rfind("Raw profile type APP1", 0) == 0;
            if (!rawXmp && !rawExif && key.rfind("Raw profile type", 0) == 0
                && key != "Raw profile type iptc")
                return false;
            if (rawExif) {
                // Its EXIF block is read as a TIFF file's: that one must hold no packet, as it
                // cannot be hidden inside the profile.
                std::string body;
                std::string decoded;
                if (!PngChunkText(r, data, length, keySize, text ? 't' : itxt ? 'i' : 'z', body)
                    || !DecodeRawProfile(body, decoded))
                    return false;
                const std::string::size_type exif =
                    decoded.size() > 6 ? decoded.find(std::string("Exif\0\0", 6)) : std::string::npos;
                XmpSplit none;
                if (exif != std::string::npos && exif < decoded.size() - 6
                    && !SplitTiffDirectory(QByteArray::fromRawData(decoded.data(),
                                                                   qsizetype(decoded.size())),
                                           qint64(exif) + 6, qint64(decoded.size()),
                                           TiffPacket::Refuse, none))
                    return false;
            }
            if (rawXmp || key.rfind("XML:com.adobe.xmp", 0) == 0) {
                if (split.place != XmpSplit::Place::None)
                    return false;
                // exiv2 takes the text out whatever its keyword: where that fails, it fails on
                // the copy as it would on the file.
                std::string body;
                if (!PngChunkText(r, data, length, keySize, text ? 't' : itxt ? 'i' : 'z', body))
                    return false;
                if (rawXmp) {
                    std::string decoded;
                    if (!DecodeRawProfile(body, decoded))
                        return false;
                    body = std::move(decoded);
                }
                if (qsizetype(body.size()) > XmpPacketLimit)
                    return false;
                split.packet =
                    XmpPacketFrom(reinterpret_cast<const uchar*>(body.data()), body.size());
                split.place = XmpSplit::Place::PngText;
                split.edits.push_back({ data, QByteArray("x") });
            }
        } else if (std::memcmp(type, "eXIf", 4) == 0) {
            // exiv2 keeps the XMP it parses from this one, as from a TIFF file's; a second one is
            // parsed after the first one's make, maybe with another root.
            if (!SplitTiffDirectory(bytes, data, data + length,
                                    exifSeen ? TiffPacket::Refuse : TiffPacket::Take, split))
                return false;
            exifSeen = true;
        }
        pos = data + length + 4;
    }
}

// A Minolta raw: the TIFF structure of its "TTW" block holds the packet. The blocks are walked
// as exiv2 walks them.
bool SplitMrw(const QByteArray& bytes, XmpSplit& split)
{
    const ByteReader r(bytes);
    if (!r.Has(0, 16))
        return false;
    const qint64 end = r.U32(4);
    qint64 header = 8;
    qint64 pos = 16;
    if (pos > end)
        return false;
    while (!r.Is(header + 1, "TTW", 3)) {
        const qint64 size = r.U32(header + 4);
        if (size > end - pos)
            return false;
        pos += size;
        if (8 > end - pos || !r.Has(pos, 8))
            return false;
        header = pos;
        pos += 8;
    }
    const qint64 size = r.U32(header + 4);
    if (!r.Has(pos, size))
        return false;
    return SplitTiffDirectory(bytes, pos, pos + size, TiffPacket::Take, split);
}

// A Fujifilm raw: exiv2 parses the EXIF structure of the embedded JPEG, whose packet is the
// picture's, then the TIFF part, with a root of Fujifilm's own when the make says so (a packet
// there is not followed).
bool SplitRaf(const QByteArray& bytes, XmpSplit& split)
{
    const ByteReader r(bytes);
    if (!r.Has(84, 8))
        return false;
    const qint64 jpeg = r.U32(84);
    const qint64 jpegSize = r.U32(88);
    if (jpeg + jpegSize > r.size || jpegSize < 12)
        return false;
    if (!SplitTiffDirectory(bytes, jpeg + 12, jpeg + jpegSize, TiffPacket::Take, split))
        return false;
    if (!r.Has(100, 8))
        return false;
    const qint64 tiff = r.U32(100);
    const qint64 tiffSize = r.U32(104);
    if (tiff + tiffSize > r.size || !r.Has(tiff, 4))
        return false;
    if (!r.Is(tiff, "II*\0", 4) && !r.Is(tiff, "MM\0*", 4))
        return true; // a bare raw stream: exiv2 parses no TIFF part
    // Where the two parts overlap, the second would see the first one's renamed entry.
    if (!split.edits.empty() && tiff < jpeg + jpegSize && jpeg + 12 < tiff + tiffSize)
        return false;
    return SplitTiffDirectory(bytes, tiff, tiff + tiffSize, TiffPacket::Refuse, split);
}

// A WebP file: its "XMP " chunk gets a name exiv2 does not know; an EXIF chunk's first directory
// has its packet hidden as in a JPEG's EXIF block. The chunks are walked as exiv2 walks them.
bool SplitWebP(const QByteArray& bytes, XmpSplit& split)
{
    const ByteReader r(bytes, true);
    if (!r.Has(0, 12))
        return false;
    const qint64 fileSize = qint64(r.U32(4)) + 8;
    if (fileSize > r.size || fileSize > 0xFFFFFFFF)
        return false;
    // exiv2 compares chunk names ignoring case.
    auto named = [&](qint64 at, const char* name) {
        for (int i = 0; i < 4; ++i) {
            uchar c = r.p[at + i];
            if (c >= 'a' && c <= 'z')
                c = uchar(c - 32);
            if (c != uchar(name[i]))
                return false;
        }
        return true;
    };
    // Where exiv2 finds a header in an EXIF chunk: the first place, the last possible one not
    // looked at.
    auto find = [&](qint64 data, qint64 size, const char* header, qint64 n) -> qint64 {
        for (qint64 i = 0; i < size - n; ++i) {
            if (std::memcmp(r.p + data + i, header, size_t(n)) == 0)
                return i;
        }
        return -1;
    };
    bool exifSeen = false;
    qint64 pos = 12;
    while (pos < fileSize) {
        if (!r.Has(pos, 8))
            return false;
        const qint64 size = r.U32(pos + 4);
        const qint64 data = pos + 8;
        if (data > fileSize || size > fileSize - data)
            return false;
        if (named(pos, "EXIF")) {
            if (find(data, size, "\xFF\x01\xFF\xE1", 4) >= 0)
                return false; // exiv2 takes that for the structure's start and fails on it
            qint64 at = find(data, size, "II*", 3);
            if (at < 0)
                at = find(data, size, "MM\0*", 4);
            if (at >= 0) {
                // A second block is parsed after the first one's make, maybe with another root.
                if (!SplitTiffDirectory(bytes, data + at, data + size,
                                        exifSeen ? TiffPacket::Refuse : TiffPacket::Hide, split))
                    return false;
                exifSeen = true;
            }
        } else if (named(pos, "XMP ")) {
            if (split.place != XmpSplit::Place::None || size > XmpPacketLimit)
                return false;
            split.packet.assign(reinterpret_cast<const char*>(r.p + data), size_t(size));
            split.place = XmpSplit::Place::Block;
            split.edits.push_back({ pos + 3, QByteArray("_") });
        }
        pos = data + size;
        if (pos % 2) {
            if (pos + 1 > r.size)
                break; // exiv2's step over the pad byte fails and ends its walk
            ++pos;
        }
    }
    return true;
}

// A Photoshop file: its XMP resource (0x0424) gets an id exiv2 does not read; an EXIF resource's
// first directory has its packet hidden as in a JPEG's EXIF block. The resources are walked as
// exiv2 walks them.
bool SplitPsd(const QByteArray& bytes, XmpSplit& split)
{
    const ByteReader r(bytes);
    if (!r.Has(0, 30))
        return false;
    const qint64 colorEnd = 30 + qint64(r.U32(26));
    if (!r.Has(colorEnd, 4))
        return false;
    qint64 left = r.U32(colorEnd);
    if (left >= r.size)
        return false;
    qint64 pos = colorEnd + 4;
    bool exifSeen = false;
    while (left > 0) {
        if (left < 8 || !r.Has(pos, 8))
            return false;
        left -= 8;
        if (!r.Is(pos, "8BIM", 4) && !r.Is(pos, "AgHg", 4) && !r.Is(pos, "DCSR", 4)
            && !r.Is(pos, "PHUT", 4))
            return true; // exiv2 stops at a block of another kind
        const quint32 id = r.U16(pos + 4);
        // The name, padded to an even length, of which exiv2 has read the first two bytes.
        const qint64 nameRest = r.p[pos + 6] & ~1;
        if (nameRest > left)
            return false;
        left -= nameRest;
        const qint64 sizeAt = pos + 8 + nameRest;
        if (left < 4 || !r.Has(sizeAt, 4))
            return false;
        left -= 4;
        const qint64 size = r.U32(sizeAt);
        const qint64 data = sizeAt + 4;
        if (size > left || !r.Has(data, size))
            return false;
        if (id == 0x0424) {
            if (split.place != XmpSplit::Place::None || size > XmpPacketLimit)
                return false;
            split.packet.assign(reinterpret_cast<const char*>(r.p + data), size_t(size));
            split.place = XmpSplit::Place::Block;
            split.edits.push_back({ pos + 5, QByteArray("\x25") }); // 0x0425
        } else if (id == 0x0422) {
            // A second block is parsed after the first one's make, maybe with another root.
            if (!SplitTiffDirectory(bytes, data, data + size,
                                    exifSeen ? TiffPacket::Refuse : TiffPacket::Hide, split))
                return false;
            exifSeen = true;
        } else if ((id == 0x0409 || id == 0x040C) && size < 28) {
            return false; // exiv2 reads a thumbnail's header on into the next resource
        }
        const qint64 padded = (size + 1) & ~qint64(1);
        if (padded > left || !r.Has(data, padded))
            return false;
        left -= padded;
        pos = data + padded;
    }
    return true;
}

// A JPEG 2000 file: the UUID of its XMP box gets one byte changed, so that exiv2 takes the box
// for one it does not know; an EXIF box's first directory holds the picture's packet as a TIFF
// file's does. The boxes are walked as exiv2 walks them, and the header box's own walk (which may
// run on past the box) must not read a changed byte.
bool SplitJp2(const QByteArray& bytes, XmpSplit& split)
{
    static const char exifUuid[] = "JpgTiffExif->JP2";
    static const char xmpUuid[] = "\xbe\x7a\xcf\xcb\x97\xa9\x42\xe8\x9c\x71\x99\x94\x91\xe3\xaf\xac";
    const ByteReader r(bytes);
    constexpr qint64 MaxBoxes = 1000;
    qint64 boxes = 0;
    bool exifSeen = false;
    bool xmpSeen = false;
    std::vector<std::pair<qint64, qint64>> headerReads; // [from, to) read by the header box walk
    qint64 pos = 0;
    while (r.Has(pos, 8)) {
        if (boxes++ > MaxBoxes)
            return false;
        const qint64 position = pos + 8;
        const qint64 length = r.U32(pos);
        const quint32 type = r.U32(pos + 4);
        if (length > 8 + r.size - position)
            return false;
        if (length == 0)
            break;
        // Shorter boxes make exiv2 read their neighbours' bytes as box headers.
        if (length < 8)
            return false;
        if (type == 0x6a703268) { // "jp2h": exiv2 walks sub-boxes from here on
            qint64 restore = position;
            while (r.Has(restore, 8) && r.U32(restore) != 0) {
                if (boxes++ > MaxBoxes)
                    return false;
                const qint64 subLength = r.U32(restore);
                const quint32 subType = r.U32(restore + 4);
                if (subLength > r.size)
                    return false;
                qint64 readTo = restore + 8;
                if (subType == 0x636f6c72 && subLength != 15) // "colr"
                    readTo += subLength + 8;
                if (subType == 0x69686472) // "ihdr"
                    readTo = std::max(readTo, restore + 8 + 14);
                headerReads.emplace_back(restore, readTo);
                if (readTo > r.size)
                    return false;
                restore += subLength;
                if (restore > r.size)
                    return false;
            }
        } else if (type == 0x75756964 && r.Has(position, 16)) { // "uuid"
            const bool exif = r.Is(position, exifUuid, 16);
            const bool xmp = r.Is(position, xmpUuid, 16);
            const qint64 data = position + 16;
            const qint64 size = length - 24;
            // exiv2 reads the 16 bytes of the UUID whatever the box's length.
            if (length < 24 || ((exif || xmp) && !r.Has(data, size)))
                return false;
            if (exif && size > 8) {
                qint64 at = (r.p[data] == r.p[data + 1] && (r.p[data] == 'I' || r.p[data] == 'M'))
                    ? 0
                    : -1;
                for (qint64 i = 0; at < 0 && i < size - 6; ++i) {
                    if (std::memcmp(r.p + data + i, "Exif\0\0", 6) == 0)
                        at = i + 6;
                }
                if (at >= 0) {
                    // A second block is parsed after the first one's make, maybe with another
                    // root; a packet there after the XMP box's would win over it.
                    const TiffPacket packet
                        = exifSeen || xmpSeen ? TiffPacket::Refuse : TiffPacket::Take;
                    if (!SplitTiffDirectory(bytes, data + at, data + size, packet, split))
                        return false;
                    exifSeen = true;
                }
            }
            if (xmp) {
                if (split.place != XmpSplit::Place::None || size > XmpPacketLimit)
                    return false;
                split.packet = XmpPacketFrom(r.p + data, size_t(size));
                split.place = XmpSplit::Place::Block;
                split.edits.push_back({ position, QByteArray(1, char(0xbe ^ 0x01)) });
                xmpSeen = true;
            }
        }
        pos = position - 8 + length;
    }
    for (const auto& [from, to] : headerReads) {
        for (const XmpSplit::Edit& edit : split.edits) {
            if (edit.offset < to && from < edit.offset + edit.bytes.size())
                return false;
        }
    }
    return true;
}

// Plans exiv2's copy of a file's bytes for the reader of `type`. False when its packet cannot be
// kept from exiv2 this way: the file is then read under the lock.
bool SplitFormat(const QByteArray& bytes, int type, XmpSplit& split)
{
    switch (type) {
    case Exiv2::ImageType::jpeg:
        return SplitJpeg(bytes, split);
    case Exiv2::ImageType::png:
        return SplitPng(bytes, split);
    case Exiv2::ImageType::tiff: // and the TIFF-based raws
    case Exiv2::ImageType::cr2:
        return SplitTiffDirectory(bytes, 0, bytes.size(), TiffPacket::Take, split);
    case Exiv2::ImageType::orf:
        return SplitTiffDirectory(bytes, 0, bytes.size(), TiffPacket::Take, split, true);
    case Exiv2::ImageType::mrw:
        return SplitMrw(bytes, split);
    case Exiv2::ImageType::raf:
        return SplitRaf(bytes, split);
    case Exiv2::ImageType::webp:
        return SplitWebP(bytes, split);
    case Exiv2::ImageType::psd:
        return SplitPsd(bytes, split);
    case Exiv2::ImageType::jp2:
        return SplitJp2(bytes, split);
    default:
        return false;
    }
}

// The plan of SplitFormat, with its renamed packet entries named: false as well when the first
// directories hold every tag a packet entry could be given.
bool SplitXmp(const QByteArray& bytes, int type, XmpSplit& split)
{
    split = XmpSplit();
    split.reader = type;
    if (!SplitFormat(bytes, type, split))
        return false;
    if (split.tagEdits.empty())
        return true;
    size_t free = 0;
    while (free < std::size(HiddenXmpTags) && (split.hiddenTagsHeld & (1u << free)) != 0)
        ++free;
    if (free == std::size(HiddenXmpTags))
        return false;
    split.hiddenTag = HiddenXmpTags[free];
    for (const auto& [edit, little] : split.tagEdits) {
        QByteArray& name = split.edits[edit].bytes;
        name[little ? 0 : 1] = char(split.hiddenTag & 0xFF);
        name[little ? 1 : 0] = char(split.hiddenTag >> 8);
    }
    return true;
}

// After exiv2 read the copy: the renamed XMP tag gets its own key back (its value is the file's,
// as the copy changed only the tag), and the packet is parsed alone, the way exiv2's reader of
// that format would have parsed it.
void FinishSplitRead(Exiv2::Image& image, const XmpSplit& split, FileMetadata::Data& d)
{
    if (split.hiddenTag != 0) {
        for (auto& datum : image.exifData()) {
            if (datum.tag() == split.hiddenTag && datum.groupName() == "Image") {
                Exiv2::ExifKey key(0x02BC, "Image");
                key.setIdx(datum.idx());
                datum = Exiv2::Exifdatum(key, &datum.value());
            }
        }
    }
    if (split.place == XmpSplit::Place::None && image.xmpData().empty()) {
        d.xmpPacket = image.xmpPacket();
        return;
    }
    const std::lock_guard<std::recursive_mutex> guard(XmpToolkitLock());
    switch (split.place) {
    case XmpSplit::Place::Block:
        image.xmpPacket() = split.packet;
        if (!split.packet.empty())
            (void)Exiv2::XmpParser::decode(image.xmpData(), split.packet);
        break;
    case XmpSplit::Place::PngText:
        if (!split.packet.empty()) {
            image.xmpPacket() = split.packet;
            (void)Exiv2::XmpParser::decode(image.xmpData(), split.packet);
        }
        break;
    case XmpSplit::Place::TiffTag:
        (void)Exiv2::XmpParser::decode(image.xmpData(), split.packet);
        break;
    case XmpSplit::Place::None:
        break;
    }
    d.xmp = image.xmpData();
    d.xmpPacket = image.xmpPacket();
}

// ---- Reading with exiv2 ----------------------------------------------------------------------

// Reads with exiv2 from `io`. With a split, `io` holds the copy planned by SplitXmp and only the
// packet is parsed under the lock; readers that never parse a packet run without it; any other
// read runs under it whole.
bool ReadWithExiv2(Exiv2::BasicIo::AutoPtr io, FileMetadata::Data& d, QString* error,
                   const XmpSplit* split)
{
    try {
        std::unique_lock<std::recursive_mutex> guard(XmpToolkitLock(), std::defer_lock);
        const int type = Exiv2::ImageFactory::getType(*io);
        if (type == Exiv2::ImageType::none) {
            SetError(error, QStringLiteral("Unknown picture format"));
            return false;
        }
        if (IsExiv2VideoType(type)) {
            SetError(error, QStringLiteral("Movies are read by the movie reader"));
            return false;
        }
        // The plan follows the reader it was made for only (the caller made it for this one).
        if (split && split->reader != type)
            split = nullptr;
        if (!split && !ReaderNeverParsesXmp(type))
            guard.lock();
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::move(io));
        if (!image.get()) {
            SetError(error, QStringLiteral("Unknown picture format"));
            return false;
        }
        image->readMetadata();
        RunReadHook(guard.owns_lock());
        d.type = TypeFromExiv2(type);
        d.mime = QString::fromStdString(image->mimeType());
        if (split) {
            FinishSplitRead(*image, *split, d);
        } else {
            // Serialising a parsed packet is the toolkit's work too.
            if (!guard.owns_lock() && !image->xmpData().empty())
                guard.lock();
            d.xmp = image->xmpData();
            d.xmpPacket = image->xmpPacket();
        }
        d.exif = image->exifData();
        d.iptc = image->iptcData();
        return true;
    } catch (...) {
        return ReadFailed(error);
    }
}

// An XMP sidecar is its packet: the bytes are copied here, so that every disk read is done
// before the lock, and exiv2's reader of such files (which parses the packet and copies what it
// can into EXIF and IPTC items) runs on the copy under the lock.
bool ReadSidecarBytes(const QByteArray& bytes, FileMetadata::Data& d, QString* error)
{
    const QByteArray own(bytes.constData(), bytes.size());
    RunReadHook(false);
    try {
        const std::lock_guard<std::recursive_mutex> guard(XmpToolkitLock());
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(
            new Exiv2::MemIo(reinterpret_cast<const Exiv2::byte*>(own.constData()),
                             long(own.size()))));
        if (!image.get()) {
            SetError(error, QStringLiteral("Unknown picture format"));
            return false;
        }
        image->readMetadata();
        d.type = TypeFromExiv2(Exiv2::ImageType::xmp);
        d.mime = QString::fromStdString(image->mimeType());
        d.xmp = image->xmpData();
        d.xmpPacket = image->xmpPacket();
        d.exif = image->exifData();
        d.iptc = image->iptcData();
        return true;
    } catch (...) {
        return ReadFailed(error);
    }
}

bool ReadBytesWithExiv2(const QByteArray& bytes, uchar* writable, FileMetadata::Data& d,
                        QString* error);

// A picture inside another one (a raw's preview, the metadata picture of a PGF file), read as any
// other picture. Empty where it is a Panasonic raw, a PGF file or a movie itself, or no picture
// at all: the file around it is then left to exiv2's own read, under the lock.
std::optional<bool> ReadEmbeddedPicture(const QByteArray& bytes, FileMetadata::Data& d,
                                        QString* error)
{
    int type = Exiv2::ImageType::none;
    try {
        type = Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                            long(bytes.size()));
    } catch (...) {
    }
    if (type == Exiv2::ImageType::none || type == Exiv2::ImageType::rw2
        || type == Exiv2::ImageType::pgf || IsExiv2VideoType(type))
        return std::nullopt;
    return ReadBytesWithExiv2(bytes, nullptr, d, error);
}

// A Panasonic raw, read step for step as exiv2's reader reads it. That reader takes no XMP from
// the raw's own structure (its first directory is Panasonic's, not a TIFF's), but it reads the
// embedded preview, whatever its format, with that format's reader, which parses the preview's
// packet (and drops what it parses: only the preview's EXIF items are kept). Here the preview is
// read as any other file, with its packet taken out where it can be, so that the raw itself is
// read outside the toolkit lock. Empty where the preview is not read so (ReadEmbeddedPicture).
std::optional<bool> ReadRw2(const QByteArray& bytes, FileMetadata::Data& d, QString* error)
{
    try {
        Exiv2::Rw2Image raw(Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo(
            reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()))));
        Exiv2::ExifData exif;
        Exiv2::IptcData iptc;
        Exiv2::XmpData xmp;
        Exiv2::Rw2Parser::decode(exif, iptc, xmp,
                                 reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                 uint32_t(bytes.size()));
        if (!xmp.empty())
            return std::nullopt; // the structure held a packet after all: not followed
        raw.exifData() = exif; // the previews are found from its items, as the reader finds them
        Exiv2::PreviewManager loader(raw);
        const Exiv2::PreviewPropertiesList list = loader.getPreviewProperties();
        if (list.size() == 1) {
            const Exiv2::PreviewImage preview = loader.getPreviewImage(list.front());
            const QByteArray previewBytes(reinterpret_cast<const char*>(preview.pData()),
                                          qsizetype(preview.size()));
            FileMetadata::Data previewData;
            const std::optional<bool> read = ReadEmbeddedPicture(previewBytes, previewData, error);
            if (!read || !*read)
                return read;
            Exiv2::ExifData& prevData = previewData.exif;
            if (!prevData.empty()) {
                // Items the raw holds itself are not taken from the preview.
                for (const Exiv2::Exifdatum& datum : exif) {
                    if (datum.groupName() == "PanasonicRaw")
                        continue;
                    const auto dup = prevData.findKey(Exiv2::ExifKey(datum.key()));
                    if (dup != prevData.end())
                        prevData.erase(dup);
                }
            }
            // Nor items that do not apply to a raw (the first of each key only).
            static const char* const filtered[] = {
                "Exif.Photo.ComponentsConfiguration", "Exif.Photo.CompressedBitsPerPixel",
                "Exif.Panasonic.ColorEffect",         "Exif.Panasonic.Contrast",
                "Exif.Panasonic.NoiseReduction",      "Exif.Panasonic.ColorMode",
                "Exif.Panasonic.OpticalZoomMode",     "Exif.Panasonic.Contrast",
                "Exif.Panasonic.Saturation",          "Exif.Panasonic.Sharpness",
                "Exif.Panasonic.FilmMode",            "Exif.Panasonic.SceneMode",
                "Exif.Panasonic.WBRedLevel",          "Exif.Panasonic.WBGreenLevel",
                "Exif.Panasonic.WBBlueLevel",         "Exif.Photo.ColorSpace",
                "Exif.Photo.PixelXDimension",         "Exif.Photo.PixelYDimension",
                "Exif.Photo.SceneType",               "Exif.Photo.CustomRendered",
                "Exif.Photo.DigitalZoomRatio",        "Exif.Photo.SceneCaptureType",
                "Exif.Photo.GainControl",             "Exif.Photo.Contrast",
                "Exif.Photo.Saturation",              "Exif.Photo.Sharpness",
                "Exif.Image.PrintImageMatching",      "Exif.Image.YCbCrPositioning",
            };
            for (const char* key : filtered) {
                const auto pos = prevData.findKey(Exiv2::ExifKey(key));
                if (pos != prevData.end())
                    prevData.erase(pos);
            }
            for (const Exiv2::Exifdatum& datum : prevData)
                exif.add(datum);
        }
        RunReadHook(false);
        d.type = TypeFromExiv2(Exiv2::ImageType::rw2);
        d.mime = QString::fromStdString(raw.mimeType());
        d.exif = exif;
        d.iptc = iptc;
        d.xmp = Exiv2::XmpData();
        d.xmpPacket.clear();
        return true;
    } catch (...) {
        return ReadFailed(error);
    }
}

// A PGF file, read as exiv2's reader reads it: its metadata are those of a small picture (a PNG
// as written) in its header, read here as any other picture, outside the toolkit lock. Like
// exiv2's reader, it keeps that picture's EXIF, IPTC and XMP items, but not its packet. Empty
// where the picture is not read so (ReadEmbeddedPicture).
std::optional<bool> ReadPgf(const QByteArray& bytes, FileMetadata::Data& d, QString* error)
{
    const ByteReader r(bytes, true);
    // The signature and version, the header's size, then its fixed part: 16 bytes, and a colour
    // table of 256 entries for an indexed picture. The metadata picture fills the rest of it.
    if (!r.Has(0, 24) || !r.Is(0, "PGF", 3))
        return std::nullopt;
    const qint64 headerSize = qint32(r.U32(4));
    const qint64 structureEnd = r.p[20] == 2 ? 24 + 256 * 3 : 24;
    const qint64 size = headerSize + 8 - structureEnd;
    if (headerSize <= 0 || !r.Has(structureEnd, 0) || size < 0 || !r.Has(structureEnd, size))
        return std::nullopt; // exiv2 fails on it: its own read says how
    FileMetadata::Data picture;
    if (size > 0) {
        const std::optional<bool> read = ReadEmbeddedPicture(
            QByteArray(bytes.constData() + structureEnd, size), picture, error);
        if (!read || !*read)
            return read;
    }
    RunReadHook(false);
    d.type = TypeFromExiv2(Exiv2::ImageType::pgf);
    d.mime = QString::fromStdString(
        Exiv2::PgfImage(Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo), false).mimeType());
    d.exif = std::move(picture.exif);
    d.iptc = std::move(picture.iptc);
    d.xmpPacket.clear();
    if (!picture.xmp.empty()) {
        // The packet is the items serialised, as exiv2 gives it for a file it holds none of.
        const std::lock_guard<std::recursive_mutex> guard(XmpToolkitLock());
        d.xmp = std::move(picture.xmp);
        (void)Exiv2::XmpParser::encode(d.xmpPacket, d.xmp,
                                       Exiv2::XmpParser::useCompactFormat
                                           | Exiv2::XmpParser::omitAllFormatting);
    }
    return true;
}

// Reads a file held in memory. `writable`, when given, is where `bytes` lie and may be changed
// (a private mapping of the file); otherwise exiv2's copy is made here when it must differ.
bool ReadBytesWithExiv2(const QByteArray& bytes, uchar* writable, FileMetadata::Data& d,
                        QString* error)
{
    const auto memIo = [](const uchar* at, qsizetype size) {
        return Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo(at, long(size)));
    };
    const auto* original = reinterpret_cast<const uchar*>(bytes.constData());
    int type = Exiv2::ImageType::none;
    try {
        type = Exiv2::ImageFactory::getType(*memIo(original, bytes.size()));
    } catch (...) {
    }
    if (type == Exiv2::ImageType::xmp && bytes.size() <= XmpPacketLimit)
        return ReadSidecarBytes(bytes, d, error);
    if (type == Exiv2::ImageType::rw2 || type == Exiv2::ImageType::pgf) {
        if (const std::optional<bool> read = type == Exiv2::ImageType::rw2
                ? ReadRw2(bytes, d, error)
                : ReadPgf(bytes, d, error))
            return *read;
    }
    XmpSplit split;
    const bool alone = SplitXmp(bytes, type, split);
    if (!alone || split.edits.empty())
        return ReadWithExiv2(memIo(original, bytes.size()), d, error, alone ? &split : nullptr);
    QByteArray copy;
    uchar* target = writable;
    if (!target) {
        copy = QByteArray(bytes.constData(), bytes.size());
        target = reinterpret_cast<uchar*>(copy.data());
    }
    std::vector<QByteArray> saved;
    for (const XmpSplit::Edit& edit : split.edits) {
        saved.emplace_back(reinterpret_cast<const char*>(target + edit.offset), edit.bytes.size());
        std::memcpy(target + edit.offset, edit.bytes.constData(), size_t(edit.bytes.size()));
    }
    int copyType = Exiv2::ImageType::none;
    try {
        copyType = Exiv2::ImageFactory::getType(*memIo(target, bytes.size()));
    } catch (...) {
    }
    if (copyType != type) {
        // The changes made the copy look like another format (a footer read by another
        // reader's check): the file is read as it is, under the lock.
        for (size_t i = split.edits.size(); i-- > 0;)
            std::memcpy(target + split.edits[i].offset, saved[i].constData(),
                        size_t(saved[i].size()));
        return ReadWithExiv2(memIo(target, bytes.size()), d, error, nullptr);
    }
    return ReadWithExiv2(memIo(target, bytes.size()), d, error, &split);
}

// ---- Writing ----------------------------------------------------------------------------------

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

// ---- Numbered EXIF fields ---------------------------------------------------------------------

using K = ExifFieldKind;

constexpr ExifFieldInfo ExifFieldTable[ExifFieldCount] = {
    { 0, "UserComment", "Exif.Photo.UserComment", nullptr, K::Text },
    { 1, "ImageDescription", "Exif.Image.ImageDescription", nullptr, K::Text },
    { 2, "Make", "Exif.Image.Make", nullptr, K::Text },
    { 3, "Model", "Exif.Image.Model", nullptr, K::Text },
    { 4, "XResolution", "Exif.Image.XResolution", "Exif.Image.ResolutionUnit", K::WithUnit },
    { 5, "YResolution", "Exif.Image.YResolution", "Exif.Image.ResolutionUnit", K::WithUnit },
    { 6, "DateTime", "Exif.Image.DateTime", nullptr, K::Text },
    { 7, "DateTimeOriginal", "Exif.Photo.DateTimeOriginal", nullptr, K::Text },
    { 8, "DateTimeDigitized", "Exif.Photo.DateTimeDigitized", nullptr, K::Text },
    { 9, "Copyright", "Exif.Image.Copyright", nullptr, K::Text },
    { 10, "Orientation", "Exif.Image.Orientation", nullptr, K::Value },
    { 11, "ExposureTime", "Exif.Photo.ExposureTime", nullptr, K::Value },
    { 12, "FNumber", "Exif.Photo.FNumber", nullptr, K::Value },
    { 13, "ExposureProgram", "Exif.Photo.ExposureProgram", nullptr, K::Value },
    { 14, "ISOSpeedRatings", "Exif.Photo.ISOSpeedRatings", nullptr, K::Value },
    { 15, "ShutterSpeedValue", "Exif.Photo.ShutterSpeedValue", nullptr, K::Value },
    { 16, "ApertureValue", "Exif.Photo.ApertureValue", nullptr, K::Value },
    { 17, "BrightnessValue", "Exif.Photo.BrightnessValue", nullptr, K::Value },
    { 18, "ExposureBiasValue", "Exif.Photo.ExposureBiasValue", nullptr, K::Value },
    { 19, "MaxApertureValue", "Exif.Photo.MaxApertureValue", nullptr, K::Value },
    { 20, "SubjectDistance", "Exif.Photo.SubjectDistance", nullptr, K::Value },
    { 21, "MeteringMode", "Exif.Photo.MeteringMode", nullptr, K::Value },
    { 22, "LightSource", "Exif.Photo.LightSource", nullptr, K::Value },
    { 23, "Flash", "Exif.Photo.Flash", nullptr, K::Value },
    { 24, "FocalLength", "Exif.Photo.FocalLength", nullptr, K::Value },
    { 25, "FlashPixVersion", "Exif.Photo.FlashpixVersion", nullptr, K::Value },
    { 26, "ColorSpace", "Exif.Photo.ColorSpace", nullptr, K::Value },
    { 27, "ExifImageWidth", "Exif.Photo.PixelXDimension", nullptr, K::Value },
    { 28, "ExifImageHeight", "Exif.Photo.PixelYDimension", nullptr, K::Value },
    { 29, "RelatedSoundFile", "Exif.Photo.RelatedSoundFile", nullptr, K::Text },
    { 30, "FocalPlaneXResolution", "Exif.Photo.FocalPlaneXResolution",
      "Exif.Photo.FocalPlaneResolutionUnit", K::WithUnit },
    { 31, "FocalPlaneYResolution", "Exif.Photo.FocalPlaneYResolution",
      "Exif.Photo.FocalPlaneResolutionUnit", K::WithUnit },
    { 32, "ExposureIndex", "Exif.Photo.ExposureIndex", nullptr, K::Value },
    { 33, "SensingMethod", "Exif.Photo.SensingMethod", nullptr, K::Value },
    { 34, "FileSource", "Exif.Photo.FileSource", nullptr, K::Value },
    { 35, "SceneType", "Exif.Photo.SceneType", nullptr, K::Value },
    { 36, "YCbCrPositioning", "Exif.Image.YCbCrPositioning", nullptr, K::Value },
    { 37, "ExposureMode", "Exif.Photo.ExposureMode", nullptr, K::Value },
    { 38, "WhiteBalance", "Exif.Photo.WhiteBalance", nullptr, K::Value },
    { 39, "DigitalZoomRatio", "Exif.Photo.DigitalZoomRatio", nullptr, K::Value },
    { 40, "FocalLengthIn35mmFilm", "Exif.Photo.FocalLengthIn35mmFilm", nullptr, K::Value },
    { 41, "SceneCaptureType", "Exif.Photo.SceneCaptureType", nullptr, K::Value },
    { 42, "GainControl", "Exif.Photo.GainControl", nullptr, K::Value },
    { 43, "Contrast", "Exif.Photo.Contrast", nullptr, K::Value },
    { 44, "Saturation", "Exif.Photo.Saturation", nullptr, K::Value },
    { 45, "Sharpness", "Exif.Photo.Sharpness", nullptr, K::Value },
    { 46, "SubjectDistanceRange", "Exif.Photo.SubjectDistanceRange", nullptr, K::Value },
    { 47, "GPSLatitude", "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", K::WithRef },
    { 48, "GPSLongitude", "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", K::WithRef },
    { 49, "GPSAltitude", "Exif.GPSInfo.GPSAltitude", "Exif.GPSInfo.GPSAltitudeRef", K::WithRef },
    { 50, "GPSImgDirection", "Exif.GPSInfo.GPSImgDirection", "Exif.GPSInfo.GPSImgDirectionRef",
      K::WithRef },
    { 51, "GPSTrack", "Exif.GPSInfo.GPSTrack", "Exif.GPSInfo.GPSTrackRef", K::WithRef },
    { 52, "GPSSpeed", "Exif.GPSInfo.GPSSpeed", "Exif.GPSInfo.GPSSpeedRef", K::WithRef },
    { 53, "GPSDateTime", "Exif.GPSInfo.GPSDateStamp", "Exif.GPSInfo.GPSTimeStamp", K::GpsDateTime },
    { 54, "GPSSatellites", "Exif.GPSInfo.GPSSatellites", nullptr, K::Text },
    { 55, "GPSVersionID", "Exif.GPSInfo.GPSVersionID", nullptr, K::Value },
    { 56, "Artist", "Exif.Image.Artist", nullptr, K::Text },
    { 57, "XPTitle", "Exif.Image.XPTitle", nullptr, K::XpText },
    { 58, "XPComment", "Exif.Image.XPComment", nullptr, K::XpText },
    { 59, "XPAuthor", "Exif.Image.XPAuthor", nullptr, K::XpText },
    { 60, "XPKeywords", "Exif.Image.XPKeywords", nullptr, K::XpText },
    { 61, "XPSubject", "Exif.Image.XPSubject", nullptr, K::XpText },
    { 62, "XPRating", "Exif.Image.Rating", nullptr, K::Rating }, // the Windows rating, 0x4746
    { 63, "InteropVersion", "Exif.Iop.InteroperabilityVersion", nullptr, K::Value },
    { 64, "CameraOwnerName", "Exif.Photo.CameraOwnerName", nullptr, K::Text },
    { 65, "BodySerialNumber", "Exif.Photo.BodySerialNumber", nullptr, K::Text },
    { 66, "LensMake", "Exif.Photo.LensMake", nullptr, K::Text },
    { 67, "LensModel", "Exif.Photo.LensModel", nullptr, K::Text },
    { 68, "LensSerialNumber", "Exif.Photo.LensSerialNumber", nullptr, K::Text },
    { 69, "Gamma", "Exif.Photo.Gamma", nullptr, K::Value },
    { 70, "SubjectArea", "Exif.Photo.SubjectArea", nullptr, K::Value },
    { 71, "SubjectLocation", "Exif.Photo.SubjectLocation", nullptr, K::Value },
};

// Numbers in a text, in order ("2008:10:23 14:27:07" gives 2008, 10, 23, 14, 27, 7).
QList<int> NumbersIn(const QString& text)
{
    QList<int> numbers;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!text.at(i).isDigit()) {
            ++i;
            continue;
        }
        qint64 value = 0;
        while (i < text.size() && text.at(i).isDigit()) {
            value = std::min<qint64>(value * 10 + text.at(i).digitValue(), 1000000000);
            ++i;
        }
        numbers.append(int(value));
    }
    return numbers;
}

bool IsAsciiWord(const QString& text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (QChar c : text) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) {
            return false;
        }
    }
    return true;
}

} // namespace

void SetMetadataReadHook(MetadataReadHook hook)
{
    ReadHookSlot& slot = ReadHook();
    const std::lock_guard<std::mutex> guard(slot.mutex);
    slot.hook = std::move(hook);
}

// ---- Library set-up ---------------------------------------------------------------------------

void InitMetadataLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
            Exiv2::LogMsg::setHandler(DiscardLibraryLog);
            Exiv2::XmpParser::initialize(LockXmpToolkit, &XmpToolkitLock());
            OFLog::configure(OFLogger::OFF_LOG_LEVEL);
            // Loads the DICOM data dictionary now, not on a worker's first file.
            (void)dcmDataDict.rdlock();
            dcmDataDict.rdunlock();
        } catch (...) {
            // The libraries then initialise themselves on first use.
        }
    });
}

// ---- FileMetadata -----------------------------------------------------------------------------

FileMetadata::FileMetadata()
    : d(std::make_unique<Data>())
{
}

FileMetadata::~FileMetadata() = default;

FileMetadata::FileMetadata(const FileMetadata& other)
    : d(std::make_unique<Data>(*other.d))
{
}

FileMetadata& FileMetadata::operator=(const FileMetadata& other)
{
    if (this != &other) {
        d = std::make_unique<Data>(*other.d);
    }
    return *this;
}

FileMetadata::FileMetadata(FileMetadata&& other) noexcept
    : d(std::exchange(other.d, std::make_unique<Data>()))
{
}

FileMetadata& FileMetadata::operator=(FileMetadata&& other) noexcept
{
    if (this != &other) {
        std::swap(d, other.d);
        other.Clear();
    }
    return *this;
}

void FileMetadata::Clear()
{
    *d = Data();
}

MetadataImageType FileMetadata::ImageType() const
{
    return d->type;
}
QString FileMetadata::MimeType() const
{
    return d->mime;
}
bool FileMetadata::HasExif() const
{
    return !d->exif.empty();
}
bool FileMetadata::HasIptc() const
{
    return !d->iptc.empty();
}
bool FileMetadata::HasXmp() const
{
    return !d->xmpPacket.empty();
}
bool FileMetadata::HasDicom() const
{
    return !d->dicom.empty();
}

QStringList FileMetadata::ExifKeys() const
{
    QStringList keys;
    for (const auto& datum : d->exif) {
        keys.append(QString::fromStdString(datum.key()));
    }
    return keys;
}

bool FileMetadata::HasExifKey(const QString& key) const
{
    return FindExif(d->exif, key) != d->exif.end();
}

QString FileMetadata::ExifString(const QString& key) const
{
    return ExifItemString(d->exif, key);
}

std::optional<qint64> FileMetadata::ExifInteger(const QString& key, int component) const
{
    const auto it = FindExif(d->exif, key);
    if (it == d->exif.end() || component < 0 || component >= it->count()) {
        return std::nullopt;
    }
    try {
        const Exiv2::TypeId type = it->typeId();
        if (IsRationalType(type) || type == Exiv2::asciiString || type == Exiv2::comment
            || type == Exiv2::tiffFloat || type == Exiv2::tiffDouble) {
            return std::nullopt;
        }
        const long value = it->toLong(component);
        if (!it->value().ok()) {
            return std::nullopt;
        }
        return qint64(value);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ExifRational> FileMetadata::ExifRationalValue(const QString& key, int component) const
{
    const auto it = FindExif(d->exif, key);
    if (it == d->exif.end() || component < 0 || component >= it->count()
        || !IsRationalType(it->typeId())) {
        return std::nullopt;
    }
    try {
        const Exiv2::Rational value = it->toRational(component);
        return ExifRational { value.first, value.second };
    } catch (...) {
        return std::nullopt;
    }
}

bool FileMetadata::SetExifString(const QString& key, const QString& text)
{
    return SetExifItemString(d->exif, key, text);
}

bool FileMetadata::SetExifInteger(const QString& key, qint64 value)
{
    return SetExifFromValueText(d->exif, key, QString::number(value));
}

bool FileMetadata::SetExifRational(const QString& key, ExifRational value)
{
    return SetExifFromValueText(
        d->exif, key, QStringLiteral("%1/%2").arg(value.numerator).arg(value.denominator));
}

bool FileMetadata::SetExifValueText(const QString& key, const QString& text)
{
    return SetExifFromValueText(d->exif, key, text);
}

void FileMetadata::RemoveExif(const QString& key)
{
    if (const auto exifKey = MakeExifKey(key)) {
        EraseExif(d->exif, *exifKey);
    }
}

void FileMetadata::ClearExif()
{
    d->exif.clear();
}

int FileMetadata::ExifOrientation() const
{
    const auto value = ExifInteger(QStringLiteral("Exif.Image.Orientation"));
    return value && *value >= 1 && *value <= 8 ? int(*value) : 0;
}

bool FileMetadata::SetExifOrientation(int orientation)
{
    if (orientation < 1 || orientation > 8) {
        return false;
    }
    return SetExifInteger(QStringLiteral("Exif.Image.Orientation"), orientation);
}

std::optional<TDateTime> FileMetadata::ExifDateTimeOriginal() const
{
    const QList<int> parts = NumbersIn(ExifString(QStringLiteral("Exif.Photo.DateTimeOriginal")));
    if (parts.size() < 3) {
        return std::nullopt;
    }
    int msec = 0;
    const QString subSec = ExifString(QStringLiteral("Exif.Photo.SubSecTimeOriginal")).trimmed();
    if (!subSec.isEmpty() && subSec.size() <= 9) {
        bool ok = false;
        const int digits = subSec.left(3).leftJustified(3, QLatin1Char('0')).toInt(&ok);
        if (ok && digits >= 0) {
            msec = digits;
        }
    }
    return EncodeDateTime(parts.at(0), parts.at(1), parts.at(2), parts.value(3), parts.value(4),
                          parts.value(5), msec);
}

QByteArray FileMetadata::ExifThumbnail() const
{
    try {
        const Exiv2::ExifThumbC thumb(d->exif);
        const Exiv2::DataBuf buffer = thumb.copy();
        if (buffer.size_ <= 0 || !buffer.pData_) {
            return {};
        }
        return QByteArray(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
    } catch (...) {
        return {};
    }
}

bool FileMetadata::SetExifThumbnail(const QByteArray& jpeg)
{
    if (jpeg.size() < 4 || quint8(jpeg.at(0)) != 0xFF || quint8(jpeg.at(1)) != 0xD8) {
        return false;
    }
    try {
        Exiv2::ExifThumb thumb(d->exif);
        thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()),
                               long(jpeg.size()));
        return true;
    } catch (...) {
        return false;
    }
}

void FileMetadata::RemoveExifThumbnail()
{
    try {
        Exiv2::ExifThumb thumb(d->exif);
        thumb.erase();
    } catch (...) {
    }
}

QStringList FileMetadata::IptcValues(int record, int dataset) const
{
    QStringList values;
    const bool utf8 = IptcIsUtf8(d->iptc);
    for (const auto& datum : d->iptc) {
        if (int(datum.record()) == record && int(datum.tag()) == dataset) {
            try {
                values.append(DecodeIptc(datum.toString(), utf8));
            } catch (...) {
            }
        }
    }
    return values;
}

QString FileMetadata::IptcText(int record, int dataset) const
{
    return IptcValues(record, dataset).join(QLatin1Char(';'));
}

bool FileMetadata::SetIptcText(int record, int dataset, const QString& text)
{
    if (record < 1 || record > 255 || dataset < 0 || dataset > 255) {
        return false;
    }
    const Exiv2::IptcKey key { uint16_t(dataset), uint16_t(record) };
    QStringList values;
    if (IptcRepeatable(record, dataset)) {
        for (const QString& part : text.split(QLatin1Char(';'))) {
            if (!part.trimmed().isEmpty()) {
                values.append(part.trimmed());
            }
        }
    } else if (!text.isEmpty()) {
        values.append(text);
    }
    try {
        std::vector<Exiv2::Iptcdatum> made;
        for (const QString& value : values) {
            Exiv2::Iptcdatum datum(key);
            if (datum.setValue(value.toUtf8().toStdString()) != 0) {
                return false;
            }
            made.push_back(datum);
        }
        Exiv2::IptcData changed = d->iptc;
        for (auto it = changed.begin(); it != changed.end();) {
            if (int(it->record()) == record && int(it->tag()) == dataset) {
                it = changed.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& datum : made) {
            if (changed.add(datum) != 0) {
                return false;
            }
        }
        MarkIptcUtf8(changed);
        d->iptc = std::move(changed);
        return true;
    } catch (...) {
        return false;
    }
}

void FileMetadata::ClearIptc()
{
    d->iptc.clear();
}

QByteArray FileMetadata::XmpPacket() const
{
    return QByteArray(d->xmpPacket.data(), qsizetype(d->xmpPacket.size()));
}

QString FileMetadata::XmpText(const QString& qualifiedName) const
{
    const qsizetype colon = qualifiedName.indexOf(QLatin1Char(':'));
    if (colon <= 0 || colon + 1 >= qualifiedName.size()) {
        return {};
    }
    const QString wantedPrefix = qualifiedName.left(colon);
    const QString wantedName = qualifiedName.mid(colon + 1);
    try {
        for (const auto& datum : d->xmp) {
            QString prefix;
            QString name;
            if (!XmpKeyName(datum, prefix, name) || prefix != wantedPrefix
                || !AsciiEqualIgnoringCase(name, wantedName)) {
                continue;
            }
            const QString text = XmpValueText(datum);
            if (!text.isEmpty()) {
                return text;
            }
        }
    } catch (...) {
    }
    return {};
}

const std::vector<DicomTag>& FileMetadata::DicomTags() const
{
    return d->dicom;
}

// ---- Reading and writing ----------------------------------------------------------------------

bool ReadMetadata(const QByteArray& data, FileMetadata& out, QString* error)
{
    InitMetadataLibrary();
    out.Clear();
    if (data.isEmpty()) {
        SetError(error, QStringLiteral("The file is empty"));
        return false;
    }
    try {
        if (IsDicom(data.left(132))) {
            if (!ReadDicomBytes(data, *out.d, error)) {
                out.Clear();
                return false;
            }
            return true;
        }
        if (!ReadBytesWithExiv2(data, nullptr, *out.d, error)) {
            out.Clear();
            return false;
        }
        return true;
    } catch (...) {
        out.Clear();
        SetError(error, QStringLiteral("Metadata could not be read"));
        return false;
    }
}

namespace {

// Files whose XMP packet SplitXmp may hide (a JPEG's head is read apart), and XMP sidecars, by
// their first bytes. exiv2 takes a file whose path holds ".tga" for a TARGA picture before it
// looks for JPEG 2000, which it does not when it reads from memory: such a JPEG 2000 file is left
// to exiv2's own read.
bool MayMapForExiv2(const QString& path, const QByteArray& head)
{
    struct Magic
    {
        const char* bytes;
        qsizetype size;
    };
    static const Magic magics[] = {
        { "II*\0", 4 }, { "MM\0*", 4 }, { "\x89PNG\r\n\x1A\n", 8 }, // TIFF and its raws, PNG
        { "IIRO", 4 }, { "IIRS", 4 }, { "MMOR", 4 }, { "MMSR", 4 }, // Olympus raws
        { "IIU\0", 4 }, // Panasonic raws
        { "\0MRM", 4 }, { "FUJIFILM", 8 }, { "8BPS\0\1", 6 }, // Minolta, Fujifilm, Photoshop
        { "PGF", 3 },
        { "<", 1 }, { "\xEF\xBB\xBF<", 4 }, // XMP sidecars
    };
    if (head.startsWith(QByteArrayView("\0\0\0\x0CjP  \r\n\x87\n", 12)))
        return !path.contains(QLatin1String(".tga")) && !path.contains(QLatin1String(".TGA"));
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return true;
    for (const Magic& magic : magics) {
        if (head.startsWith(QByteArrayView(magic.bytes, magic.size)))
            return true;
    }
    return false;
}

// ReadMetadataFromFile; a JPEG file's head, when it was read whole, goes to *jpegHead.
bool ReadFileMetadata(const QString& path, FileMetadata::Data& d, QString* error,
                      QByteArray* jpegHeadOut)
{
    InitMetadataLibrary();
    d = FileMetadata::Data();
    // Only regular files: opening a FIFO or a device could block or never end.
    if (!QFileInfo(path).isFile()) {
        SetError(error, QStringLiteral("%1 is no regular file").arg(path));
        return false;
    }
    if (CodecForExtension(QFileInfo(path).suffix()) == ImageCodec::Movie) {
        // A movie holds no picture metadata; its facts are the movie reader's.
        d.type = MetadataImageType::Other;
        return true;
    }
    QFile file(path);
    // Unbuffered: the head is read in large pieces, each straight into its place.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        SetError(error, QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Only the head is read here: the kernel reads no further ahead than asked.
    (void)::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_RANDOM);
    QByteArray head = file.read(132);
    if (head.isEmpty()) {
        SetError(error, QStringLiteral("The file is empty"));
        return false;
    }
    // A JPEG file's metadata all lies before its first scan: that head is read here, outside the
    // reader's lock, and parsed from memory.
    const bool jpegHead = head.size() >= 4 && uchar(head.at(0)) == 0xFF && uchar(head.at(1)) == 0xD8
        && ReadJpegHead(file, head);
    file.close();
    if (jpegHead && jpegHeadOut)
        *jpegHeadOut = head;
    try {
        bool ok;
        if (IsDicom(head)) {
            ok = ReadDicomFile(path, d, error);
        } else if (jpegHead) {
            ok = ReadBytesWithExiv2(head, nullptr, d, error);
        } else if (MayMapForExiv2(path, head) && file.open(QIODevice::ReadOnly)) {
            // These files are read from a private mapping, in which the packet is hidden without
            // touching the file; a mapping that fails falls back to exiv2's own read.
            uchar* mapped = file.size() > 0 && file.size() < (qint64(1) << 40)
                ? file.map(0, file.size(), QFileDevice::MapPrivateOption)
                : nullptr;
            if (mapped)
                ok = ReadBytesWithExiv2(
                    QByteArray::fromRawData(reinterpret_cast<const char*>(mapped),
                                            qsizetype(file.size())),
                    mapped, d, error);
            else
                ok = ReadWithExiv2(Exiv2::BasicIo::AutoPtr(
                                       new Exiv2::FileIo(QFile::encodeName(path).toStdString())),
                                   d, error, nullptr);
            file.close();
        } else {
            ok = ReadWithExiv2(
                Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(QFile::encodeName(path).toStdString())),
                d, error, nullptr);
        }
        if (!ok) {
            d = FileMetadata::Data();
        }
        return ok;
    } catch (...) {
        d = FileMetadata::Data();
        SetError(error, QStringLiteral("Metadata could not be read"));
        return false;
    }
}

} // namespace

bool ReadMetadataFromFile(const QString& path, FileMetadata& out, QString* error)
{
    return ReadFileMetadata(path, *out.d, error, nullptr);
}

bool ReadMetadataAndImageInfo(const QString& path, FileMetadata& out, ImageInfo& info,
                              QString* error)
{
    QByteArray head;
    const bool read = ReadFileMetadata(path, *out.d, error, &head);
    // RAW files and movies keep their own readers, whatever their first bytes are.
    const ImageCodec byExtension = CodecForExtension(QFileInfo(path).suffix());
    if (!head.isEmpty() && byExtension != ImageCodec::Raw && byExtension != ImageCodec::Movie)
        info = ReadImageInfoFromData(head);
    else
        info = ReadImageInfo(path);
    return read;
}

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

namespace {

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

bool WriteMetadata(const QByteArray& in, const FileMetadata& record, bool writeExif, bool writeIptc,
                   QByteArray& out, QString* error)
{
    InitMetadataLibrary();
    out.clear();
    if (!CanWriteMetadata(in, error)) {
        return false;
    }
    try {
        const std::lock_guard<std::recursive_mutex> guard(XmpToolkitLock());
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

// ---- Numbered EXIF fields ---------------------------------------------------------------------

const ExifFieldInfo* ExifField(int index)
{
    if (index < 0 || index >= ExifFieldCount) {
        return nullptr;
    }
    return &ExifFieldTable[index];
}

QString ExifFieldText(const FileMetadata& metadata, int index)
{
    const ExifFieldInfo* field = ExifField(index);
    if (!field) {
        return {};
    }
    const QString key = QLatin1String(field->key);
    switch (field->kind) {
    case ExifFieldKind::Text:
    case ExifFieldKind::XpText:
        return metadata.ExifString(key).trimmed();
    case ExifFieldKind::Rating: {
        const auto value = metadata.ExifInteger(key);
        return value ? QString::number(*value) : QString();
    }
    case ExifFieldKind::Value:
        return PrintExif(metadata.d->exif, field->key);
    case ExifFieldKind::WithUnit:
    case ExifFieldKind::WithRef: {
        const QString value = PrintExif(metadata.d->exif, field->key);
        if (value.isEmpty()) {
            return {};
        }
        const QString second = PrintExif(metadata.d->exif, field->secondKey);
        return second.isEmpty() ? value : value + QLatin1Char(' ') + second;
    }
    case ExifFieldKind::GpsDateTime: {
        const QString date = metadata.ExifString(key).trimmed();
        const QString time = PrintExif(metadata.d->exif, field->secondKey);
        return (date + QLatin1Char(' ') + time).trimmed();
    }
    }
    return {};
}

bool SetExifFieldText(FileMetadata& metadata, int index, const QString& text)
{
    const ExifFieldInfo* field = ExifField(index);
    if (!field) {
        return false;
    }
    const QString key = QLatin1String(field->key);
    const QString trimmed = text.trimmed();
    Exiv2::ExifData& exif = metadata.d->exif;
    if (trimmed.isEmpty()) {
        metadata.RemoveExif(key);
        if (field->kind == ExifFieldKind::WithRef || field->kind == ExifFieldKind::GpsDateTime) {
            metadata.RemoveExif(QLatin1String(field->secondKey));
        }
        return true;
    }
    switch (field->kind) {
    case ExifFieldKind::Text:
    case ExifFieldKind::XpText:
        return metadata.SetExifString(key, text);
    case ExifFieldKind::Rating: {
        bool ok = false;
        const int rating = trimmed.toInt(&ok);
        return ok && metadata.SetExifInteger(key, rating);
    }
    case ExifFieldKind::Value:
        return SetExifFromValueText(exif, key, trimmed);
    case ExifFieldKind::WithUnit:
    case ExifFieldKind::WithRef: {
        // "value" alone, or "value unit" / "value reference" with the last word naming the
        // unit (inch, cm) or the reference (N, S, E, W, T, M, K).
        QStringList words = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        std::optional<QString> second;
        if (words.size() > 1 && IsAsciiWord(words.last())) {
            const QString word = words.takeLast();
            if (field->kind == ExifFieldKind::WithUnit) {
                if (AsciiEqualIgnoringCase(word, QStringLiteral("inch"))
                    || AsciiEqualIgnoringCase(word, QStringLiteral("inches"))) {
                    second = QStringLiteral("2");
                } else if (AsciiEqualIgnoringCase(word, QStringLiteral("cm"))) {
                    second = QStringLiteral("3");
                } else {
                    return false;
                }
            } else {
                second = word.toUpper();
            }
        }
        const Exiv2::ExifData before = exif;
        if (!SetExifFromValueText(exif, key, words.join(QLatin1Char(' ')))
            || (second && !SetExifFromValueText(exif, QLatin1String(field->secondKey), *second))) {
            exif = before;
            return false;
        }
        return true;
    }
    case ExifFieldKind::GpsDateTime: {
        const QList<int> parts = NumbersIn(trimmed);
        if (parts.size() != 6
            || !EncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0)) {
            return false;
        }
        const Exiv2::ExifData before = exif;
        const QString date = QStringLiteral("%1:%2:%3")
                                 .arg(parts[0], 4, 10, QLatin1Char('0'))
                                 .arg(parts[1], 2, 10, QLatin1Char('0'))
                                 .arg(parts[2], 2, 10, QLatin1Char('0'));
        const QString time
            = QStringLiteral("%1/1 %2/1 %3/1").arg(parts[3]).arg(parts[4]).arg(parts[5]);
        if (!SetExifFromValueText(exif, key, date)
            || !SetExifFromValueText(exif, QLatin1String(field->secondKey), time)) {
            exif = before;
            return false;
        }
        return true;
    }
    }
    return false;
}

} // namespace Platform
