// The numbered EXIF fields: which item each one is, and each one as text.

#include "MetadataPrivate.h"

#include <QStringList>

namespace Platform {

using namespace MetadataInternal;

namespace {

using K = ExifFieldKind;

// ExifField uses the field number as the array index, so each row must stand at the position its
// first value names, and ExifFieldCount must match the rows: a missing row would compile as a
// zeroed entry with a null key. Rows of kind WithUnit, WithRef and GpsDateTime need a second key,
// which is used without a null test. Fields 4 and 5 share one unit item, as do 30 and 31, so
// setting the unit through one changes it for the other.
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

// Tells a trailing unit or reference from a number: "inch" and "N" pass, while "30", "30/1" and an
// empty text do not.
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

// The pointer leads into the static table and stays valid for the whole run. An index outside 0 to
// ExifFieldCount - 1 gives nullptr, which callers must test.
const ExifFieldInfo* ExifField(int index)
{
    if (index < 0 || index >= ExifFieldCount) {
        return nullptr;
    }
    return &ExifFieldTable[index];
}

// Gives an empty text both for an unknown index and for a field without a value, so callers cannot
// tell the two apart. Text kinds return the stored string trimmed, while the others are formatted
// according to their kind.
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
        // Tests whether a rating is present, not whether it is nonzero: a stored 0 gives "0", a
        // missing one an empty text.
        return value ? QString::number(*value) : QString();
    }
    case ExifFieldKind::Value:
        return PrintExif(metadata.d->exif, field->key);
    case ExifFieldKind::WithUnit:
    case ExifFieldKind::WithRef: {
        const QString value = PrintExif(metadata.d->exif, field->key);
        // A unit or reference without its value says nothing, so it is not shown alone. In the
        // other direction the value stands by itself: "72" and "inch" give "72 inch", and without
        // the unit just "72".
        if (value.isEmpty()) {
            return {};
        }
        const QString second = PrintExif(metadata.d->exif, field->secondKey);
        return second.isEmpty() ? value : value + QLatin1Char(' ') + second;
    }
    case ExifFieldKind::GpsDateTime: {
        const QString date = metadata.ExifString(key).trimmed();
        const QString time = PrintExif(metadata.d->exif, field->secondKey);
        // Either half may be missing; the outer trim then removes the space left at the joint.
        return (date + QLatin1Char(' ') + time).trimmed();
    }
    }
    return {};
}

// Stores the text in the item or items behind the field, or removes them when the text is blank.
// False means an unknown index or a text the field does not accept. The kinds that write two items
// put the EXIF data back on failure, so that a value is not left with the wrong partner.
bool SetExifFieldText(FileMetadata& metadata, int index, const QString& text)
{
    const ExifFieldInfo* field = ExifField(index);
    if (!field) {
        return false;
    }
    const QString key = QLatin1String(field->key);
    const QString trimmed = text.trimmed();
    // A reference into the record itself, so assigning a saved copy to it further down undoes the
    // changes in `metadata`.
    Exiv2::ExifData& exif = metadata.d->exif;
    // Blank text clears the field and counts as success, even if the field was not set before.
    if (trimmed.isEmpty()) {
        metadata.RemoveExif(key);
        // A reference or a GPS time belongs to this field alone and goes with it. A unit stays,
        // because the X and Y resolutions share it: clearing XResolution must not take the unit
        // from YResolution.
        if (field->kind == ExifFieldKind::WithRef || field->kind == ExifFieldKind::GpsDateTime) {
            metadata.RemoveExif(QLatin1String(field->secondKey));
        }
        return true;
    }
    switch (field->kind) {
    case ExifFieldKind::Text:
    case ExifFieldKind::XpText:
        // The text is passed on untrimmed, so outer spaces reach the setter; ExifFieldText trims
        // them when it reads the field.
        return metadata.SetExifString(key, text);
    case ExifFieldKind::Rating: {
        bool ok = false;
        // The whole text must be a number: "4" is accepted, "4 stars" leaves `ok` false and
        // nothing is written.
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
        // Stays unset when no word is given, and the stored unit or reference is then left as it
        // is: "300" changes only the value, "300 cm" the unit too.
        std::optional<QString> second;
        // A lone word is not taken off, as that would leave no value to store. In "48/1 51/1 30/1
        // N" the N is split off and the three rationals remain; without the N all the words belong
        // to the value.
        if (words.size() > 1 && IsAsciiWord(words.last())) {
            const QString word = words.takeLast();
            if (field->kind == ExifFieldKind::WithUnit) {
                if (AsciiEqualIgnoringCase(word, QStringLiteral("inch"))
                    || AsciiEqualIgnoringCase(word, QStringLiteral("inches"))) {
                    // EXIF's resolution units are numbers: 2 stands for inch and 3 for centimetre.
                    second = QStringLiteral("2");
                } else if (AsciiEqualIgnoringCase(word, QStringLiteral("cm"))) {
                    second = QStringLiteral("3");
                } else {
                    // An unknown unit is refused before anything is written, so there is nothing
                    // to restore here.
                    return false;
                }
            } else {
                // Upper case is the form stored, so "n" and "N" give the same reference.
                second = word.toUpper();
            }
        }
        // The value is written first and the second item after it, so a failure of the second
        // would leave a new value beside the old unit or reference. The copy, taken before both
        // writes, brings the earlier pair back.
        const Exiv2::ExifData before = exif;
        if (!SetExifFromValueText(exif, key, words.join(QLatin1Char(' ')))
            || (second && !SetExifFromValueText(exif, QLatin1String(field->secondKey), *second))) {
            exif = before;
            return false;
        }
        return true;
    }
    case ExifFieldKind::GpsDateTime: {
        // Six numbers are needed, in the order year, month, day, hour, minute, second, so a date
        // alone is refused. The count is tested first because parts[5] must exist, and
        // EncodeDateTime serves only as a test of the numbers; its result is not kept.
        const QList<int> parts = NumbersIn(trimmed);
        if (parts.size() != 6
            || !EncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0)) {
            return false;
        }
        const Exiv2::ExifData before = exif;
        // Padded with zeros to the fixed width of an EXIF date: 2024, 5 and 3 give "2024:05:03".
        const QString date = QStringLiteral("%1:%2:%3")
                                 .arg(parts[0], 4, 10, QLatin1Char('0'))
                                 .arg(parts[1], 2, 10, QLatin1Char('0'))
                                 .arg(parts[2], 2, 10, QLatin1Char('0'));
        // The GPS time stamp is three rationals, so each number gets the denominator 1: 14, 7 and
        // 9 give "14/1 7/1 9/1".
        const QString time
            = QStringLiteral("%1/1 %2/1 %3/1").arg(parts[3]).arg(parts[4]).arg(parts[5]);
        // Date and time are stored together or not at all; if the time fails after the date was
        // written, the old pair comes back.
        if (!SetExifFromValueText(exif, key, date)
            || !SetExifFromValueText(exif, QLatin1String(field->secondKey), time)) {
            exif = before;
            return false;
        }
        return true;
    }
    }
    // Each case above returns by itself, so this is reached only by a kind the switch does not
    // list.
    return false;
}

} // namespace Platform
