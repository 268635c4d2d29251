// EXIF, IPTC and XMP items as text, and text back into items.

#include "MetadataPrivate.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Platform::MetadataInternal {

// Text of a library byte string: UTF-8 when it is valid UTF-8, else Latin-1.
QString DecodeBytes(const std::string& bytes)
{
    // Stateless decoding makes a sequence cut off at the end count as an error instead of being
    // held for a next call. The bytes "Caf" plus 0xE9 therefore fail as UTF-8 and are read as
    // Latin-1, giving "Café".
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
    // The NUL cut comes first, so that blanks standing before the NUL become trailing ones and go
    // too: "ab", two blanks, NUL, "xyz" gives "ab". Leading blanks stay; callers that want them
    // gone add trimmed().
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

namespace {

// True for an empty text as well. SetExifItemString picks the character set of a user comment by
// it.
bool IsAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace

// ---- EXIF helpers -----------------------------------------------------------------------------

std::optional<Exiv2::ExifKey> MakeExifKey(const QString& key)
{
    // Keys of the other families ("Iptc.", "Xmp.") are turned away here. The ExifKey constructor
    // throws on a name it cannot resolve, and both cases reach the caller as an empty optional.
    if (!key.startsWith(QLatin1String("Exif."))) {
        return std::nullopt;
    }
    try {
        return Exiv2::ExifKey(key.toStdString());
    } catch (...) {
        return std::nullopt;
    }
}

// A key that cannot be parsed gives end(), the same answer as an item that is missing, so callers
// need only one test.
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
    // A key can occur more than once in the data, and the erased iterator must not be used again,
    // so each round searches afresh until none is left.
    for (auto it = exif.findKey(key); it != exif.end(); it = exif.findKey(key)) {
        exif.erase(it);
    }
}

namespace {

// The Windows XP text items of the first IFD (XPTitle 0x9c9b .. XPSubject 0x9c9f).
bool IsXpItem(const Exiv2::ExifKey& key)
{
    return key.groupName() == "Image" && key.tag() >= 0x9c9b && key.tag() <= 0x9c9f;
}

// The user comment starts with a character code ahead of its text, which is why it is read and
// written through CommentValue and not as plain text.
bool IsUserComment(const Exiv2::ExifKey& key)
{
    return key.groupName() == "Photo" && key.tag() == 0x9286;
}

} // namespace

bool IsRationalType(Exiv2::TypeId type)
{
    return type == Exiv2::unsignedRational || type == Exiv2::signedRational;
}

namespace {

// Decimal numbers among the tokens become rationals ("72" is "72/1", "2.8" is "28/10"), so that
// a user may type a plain number into a rational item.
std::string RationalValueText(const QString& text)
{
    QStringList tokens = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& token : tokens) {
        // A token that already is a fraction stays as typed.
        if (token.contains(QLatin1Char('/'))) {
            continue;
        }
        bool ok = false;
        const double number = token.toDouble(&ok);
        // What is no finite number is passed on unchanged; the value's own parser then decides
        // about it in SetExifFromValueText.
        if (!ok || !std::isfinite(number)) {
            continue;
        }
        // The denominator grows tenfold until the product is whole to within 1e-9: 2.8 fails at 1
        // and fits at 10, giving 28/10. The cap ends the search for numbers that never fit, so
        // 0.3333333 becomes 333333/1000000, rounded.
        qint64 denominator = 1;
        while (
            denominator < 1000000
            && std::abs(number * double(denominator) - std::nearbyint(number * double(denominator)))
                > 1e-9) {
            denominator *= 10;
        }
        const double numerator = std::nearbyint(number * double(denominator));
        // A numerator beyond the signed 32-bit range is not converted; "3000000000" stays as
        // typed.
        if (std::abs(numerator) > 2147483647.0) {
            continue;
        }
        token = QStringLiteral("%1/%2").arg(qint64(numerator)).arg(denominator);
    }
    return tokens.join(QLatin1Char(' ')).toStdString();
}

} // namespace

// Sets an item from exiv2's plain value text, in the key's own type. False when it does not
// parse; the data is then unchanged.
bool SetExifFromValueText(Exiv2::ExifData& exif, const QString& key, const QString& text)
{
    const auto exifKey = MakeExifKey(key);
    if (!exifKey) {
        return false;
    }
    const QString trimmed = text.trimmed();
    // Blank text means removal, and removing an item that is not there also counts as success.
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
        // The text is parsed completely before the old item is touched, which is what keeps the
        // data unchanged on failure. A parse that yields no components counts as a failure too.
        if (value->read(valueText) != 0 || value->count() == 0) {
            return false;
        }
        // exiv2's add appends and does not replace, so without this erase the key would be there
        // twice and lookups would still find the old value.
        EraseExif(exif, *exifKey);
        exif.add(*exifKey, value.get());
        return true;
    } catch (...) {
        return false;
    }
}

// Unlike ExifItemString, which gives the stored value, this gives exiv2's reading of it. The whole
// block is passed to print because the meaning of some items depends on others.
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

// Gives an item's stored text, with its own path for the XP items and the user comment. A bad key,
// a missing item and an exception from exiv2 all give an empty string, so the caller cannot tell
// them apart.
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
            // The clamp keeps a negative size from turning into a huge unsigned one.
            std::vector<Exiv2::byte> bytes(size_t(std::max(0L, it->size())));
            if (bytes.empty()) {
                return {};
            }
            it->copy(bytes.data(), Exiv2::littleEndian);
            QString text;
            text.reserve(qsizetype(bytes.size() / 2));
            // XP text is UTF-16 with the low byte first, held as plain bytes: 0x41 0x00 is the
            // unit 0x0041, "A". The bound i + 1 leaves out an odd last byte, and a zero unit ends
            // the text.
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
            // comment() gives the text without its character set prefix, which toString() would
            // include. An item stored under another type fails the cast and falls through to the
            // plain path below.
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

// The counterpart of ExifItemString. Each branch parses the new value before erasing the old item,
// so text that does not parse leaves the data as it was.
bool SetExifItemString(Exiv2::ExifData& exif, const QString& key, const QString& text)
{
    const auto exifKey = MakeExifKey(key);
    if (!exifKey) {
        return false;
    }
    // Only a truly empty text removes the item here. Blanks alone are stored in an XP, comment or
    // ASCII item, while the last path trims them and so removes the item.
    if (text.isEmpty()) {
        EraseExif(exif, *exifKey);
        return true;
    }
    try {
        if (IsXpItem(*exifKey)) {
            std::vector<Exiv2::byte> bytes;
            bytes.reserve(size_t(text.size()) * 2 + 2);
            // Each UTF-16 unit is split low byte first, so "é" (U+00E9) becomes 0xE9 0x00; a
            // character outside the basic plane goes in as its two surrogates. The two zero bytes
            // after the loop are the terminator at which ExifItemString stops.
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
            // CommentValue::read takes the character set from this prefix, whose blank separates
            // it from the text. Any character above 0x7F selects Unicode.
            const std::string prefix = IsAscii(text) ? "charset=Ascii " : "charset=Unicode ";
            if (value.read(prefix + text.toUtf8().toStdString()) != 0) {
                return false;
            }
            EraseExif(exif, *exifKey);
            exif.add(*exifKey, &value);
            return true;
        }
        // ASCII items do not go through SetExifFromValueText, which would trim the text.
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

namespace {

// The escape sequence ESC % G, which announces UTF-8. The hex escape ends before the percent sign,
// so the string is three bytes long.
const char* const IptcUtf8Marker = "\x1b%G";

} // namespace

bool IptcIsUtf8(const Exiv2::IptcData& iptc)
{
    // Only an exact match counts. A block that declares another character set is treated like one
    // without a marker.
    const auto it = iptc.findId(90, Exiv2::IptcDataSets::envelope);
    return it != iptc.end() && it->toString() == IptcUtf8Marker;
}

// With the marker the bytes are taken as UTF-8 without a fallback, and invalid ones become
// replacement characters. Without it DecodeBytes chooses between UTF-8 and Latin-1 for each value
// separately.
QString DecodeIptc(const std::string& bytes, bool utf8)
{
    if (utf8) {
        return CutTrailing(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
    }
    return CutTrailing(DecodeBytes(bytes));
}

namespace {

// Item 1:90 is passed over because it declares the character set and is not text itself.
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

} // namespace

// Makes a block that holds non-ASCII text carry the UTF-8 marker (1:90). Values stored before
// without the marker were read as UTF-8 or Latin-1 (DecodeIptc); they are stored again as UTF-8
// so that the marker does not change what they say.
void MarkIptcUtf8(Exiv2::IptcData& iptc)
{
    // Pure ASCII reads the same with or without the marker, and a block already marked needs no
    // conversion.
    if (IptcValuesAreAscii(iptc) || IptcIsUtf8(iptc)) {
        return;
    }
    for (auto& datum : iptc) {
        if (datum.record() == Exiv2::IptcDataSets::envelope && datum.tag() == 90) {
            continue;
        }
        const std::string bytes = datum.toString();
        const QString text = DecodeIptc(bytes, false);
        // A value in Latin-1 differs here: a lone 0xE9 is stored again as 0xC3 0xA9. So does one
        // with trailing blanks, since DecodeIptc cuts them. Valid UTF-8 without such an ending is
        // left alone.
        if (text.toUtf8().toStdString() != bytes) {
            datum.setValue(text.toUtf8().toStdString());
        }
    }
    const Exiv2::IptcKey key(90, Exiv2::IptcDataSets::envelope);
    // Any earlier declaration has to go first, because exiv2 refuses to add a second item of a
    // dataset that does not repeat.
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
    // exiv2's functions take the dataset before the record, the reverse of this function's order.
    const auto r = uint16_t(record);
    const auto s = uint16_t(dataset);
    // Unknown datasets are named by their number ("0x001e") and taken as one value.
    return Exiv2::IptcDataSets::dataSetName(s, r).rfind("0x", 0) != 0
        && Exiv2::IptcDataSets::dataSetRepeatable(s, r);
}

// ---- XMP helpers ------------------------------------------------------------------------------

QString XmpValueText(const Exiv2::Xmpdatum& datum)
{
    // Flattens a value to one line: language alternatives and arrays are joined with semicolons,
    // anything else is its plain text.
    const Exiv2::Value& value = datum.value();
    if (const auto* langAlt = dynamic_cast<const Exiv2::LangAltValue*>(&value)) {
        QStringList parts;
        // The default text is placed first, whatever its position in the map. With x-default
        // "Sunset", de-DE "Abendrot" and en-US "Sunset" the result is "Sunset;Abendrot", as the
        // repeated text is dropped.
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
        // The default was added without a check, so a blank one is removed here.
        parts.removeAll(QString());
        return parts.join(QLatin1Char(';'));
    }
    if (const auto* array = dynamic_cast<const Exiv2::XmpArrayValue*>(&value)) {
        QStringList parts;
        // Unlike the language alternatives, equal array items are all kept.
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
    // For "Xmp.xmpMM.History[2]/stEvt:action" the path is "History[2]/stEvt:action". The part
    // after the last slash names its own prefix, which replaces the group's. On a false return
    // prefix may already have been overwritten, so both outputs count only on true.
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
    // An index is not part of the name: "subject[1]" becomes "subject".
    const qsizetype bracket = path.indexOf(QLatin1Char('['));
    if (bracket >= 0) {
        path.truncate(bracket);
    }
    name = path;
    return !name.isEmpty();
}

// Folds A to Z only, independent of locale, so "É" and "é" stay different.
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

// Numbers in a text, in order ("2008:10:23 14:27:07" gives 2008, 10, 23, 14, 27, 7).
QList<int> NumbersIn(const QString& text)
{
    // Everything but digits separates numbers, signs and points included: "-2.8" gives 2 and 8.
    QList<int> numbers;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!text.at(i).isDigit()) {
            ++i;
            continue;
        }
        qint64 value = 0;
        while (i < text.size() && text.at(i).isDigit()) {
            // The cap holds at every digit, so a long run of digits can overflow neither the
            // qint64 nor the int it is stored as.
            value = std::min<qint64>(value * 10 + text.at(i).digitValue(), 1000000000);
            ++i;
        }
        numbers.append(int(value));
    }
    return numbers;
}

} // namespace Platform::MetadataInternal
