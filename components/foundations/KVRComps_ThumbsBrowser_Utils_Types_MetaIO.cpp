// The exchange of one tag's value between the tag model and a file's metadata record, and the
// file record made from such a record.

#include "KVRComps_ThumbsBrowser_Utils_Types.h"
#include "Metadata.h"

#include <QSet>

namespace {

// Without leading and trailing blanks and control characters.
QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

bool ValidPosition(const TTBGeneralTags* list, int position)
{
    return list && position >= 0 && position < list->Count();
}

QString ReadValue(const Platform::FileMetadata& params, TThumbsbrowser_MetaData_Type kind,
                  int position, const TThumbsbrowser_MetaTags& tags)
{
    switch (kind) {
    case mdft_Exif:
        if (!ValidPosition(tags.ExifTags(), position))
            return QString();
        return Platform::ExifFieldText(params, tags.ExifTags()->Tag(position)->idx());
    case mdft_Iptc: {
        if (!ValidPosition(tags.IptcTags(), position))
            return QString();
        const TTBIptcTag* tag = tags.IptcTags()->Tag(position);
        return params.IptcText(tag->Rec(), tag->DSet());
    }
    case mdft_Xmp:
        if (!ValidPosition(tags.XmpTags(), position))
            return QString();
        return params.XmpText(tags.XmpTags()->Tag(position)->Name());
    case mdft_Dicom: {
        const auto& dicom = params.DicomTags();
        if (position < 0 || position >= int(dicom.size()))
            return QString();
        return dicom[size_t(position)].value;
    }
    case mdft_Common: {
        if (!ValidPosition(tags.CommonTags(), position))
            return QString();
        const TTBCommonTag* tag = tags.CommonTags()->Tag(position);
        const QString separator = QStringLiteral(";");
        QString result;
        const TTBExifTags* exif = tag->LinkedEXIFTags();
        for (int i = 0; i < exif->Count(); ++i) {
            const int p = tags.ExifTags()->GetTagIdx(*exif->Tag(i));
            if (p >= 0)
                result
                    = TB_AppendDistinct(result, ReadValue(params, mdft_Exif, p, tags), separator);
        }
        const TTBIptcTags* iptc = tag->LinkedIPTCTags();
        for (int i = 0; i < iptc->Count(); ++i) {
            const int p = tags.IptcTags()->GetTagIdx(*iptc->Tag(i));
            if (p >= 0)
                result
                    = TB_AppendDistinct(result, ReadValue(params, mdft_Iptc, p, tags), separator);
        }
        const TTBXmpTags* xmp = tag->LinkedXMPTags();
        for (int i = 0; i < xmp->Count(); ++i) {
            const int p = tags.XmpTags()->GetTagIdx(*xmp->Tag(i));
            if (p >= 0)
                result = TB_AppendDistinct(result, ReadValue(params, mdft_Xmp, p, tags), separator);
        }
        return result;
    }
    }
    return QString();
}

// The stored items of a numbered EXIF field, as exiv2's plain value text (trimmed: blanks around
// a value are no part of what it says, and reading trims them).
QString ExifStored(const Platform::FileMetadata& params, int index)
{
    const Platform::ExifFieldInfo* field = Platform::ExifField(index);
    if (!field)
        return QString();
    QString stored = params.ExifString(QLatin1String(field->key)).trimmed();
    if (field->secondKey)
        stored += QLatin1Char('\n') + params.ExifString(QLatin1String(field->secondKey)).trimmed();
    return stored;
}

// Sets a numbered EXIF field from text, but only when the display text of the result parses
// back into the same stored value. Some display texts parse into another value (an "F7.1"
// aperture is read as an APEX value and would store F5.7), and a value the panel shows must
// not turn into another one when it is written again.
bool SetExifChecked(Platform::FileMetadata& params, int index, const QString& value)
{
    Platform::FileMetadata written = params;
    if (!Platform::SetExifFieldText(written, index, value))
        return false;
    Platform::FileMetadata reparsed = params;
    if (!Platform::SetExifFieldText(reparsed, index, Platform::ExifFieldText(written, index))
        || ExifStored(reparsed, index) != ExifStored(written, index))
        return false;
    params = std::move(written);
    return true;
}

QStringList TrimmedItems(const QStringList& items)
{
    QStringList result;
    for (const QString& item : items)
        result << item.trimmed();
    return result;
}

// The same for an IPTC dataset.
bool SetIptcChecked(Platform::FileMetadata& params, int rec, int dset, const QString& value)
{
    Platform::FileMetadata written = params;
    if (!written.SetIptcText(rec, dset, value))
        return false;
    Platform::FileMetadata reparsed = params;
    if (!reparsed.SetIptcText(rec, dset, written.IptcText(rec, dset))
        || TrimmedItems(reparsed.IptcValues(rec, dset))
            != TrimmedItems(written.IptcValues(rec, dset)))
        return false;
    params = std::move(written);
    return true;
}

} // namespace

QString TB_MetaGetTagValue(const Platform::FileMetadata& params, TThumbsbrowser_MetaData_Type kind,
                           int position, const TThumbsbrowser_MetaTags& tags)
{
    return TrimBlanks(ReadValue(params, kind, position, tags));
}

bool TB_MetaSetTagValue(Platform::FileMetadata& params, TThumbsbrowser_MetaData_Type kind,
                        int position, const TThumbsbrowser_MetaTags& tags, const QString& value)
{
    switch (kind) {
    case mdft_Exif:
        if (!ValidPosition(tags.ExifTags(), position))
            return false;
        return SetExifChecked(params, tags.ExifTags()->Tag(position)->idx(), value);
    case mdft_Iptc: {
        if (!ValidPosition(tags.IptcTags(), position))
            return false;
        const TTBIptcTag* tag = tags.IptcTags()->Tag(position);
        return SetIptcChecked(params, tag->Rec(), tag->DSet(), value);
    }
    case mdft_Common: {
        if (!ValidPosition(tags.CommonTags(), position))
            return false;
        const TTBCommonTag* tag = tags.CommonTags()->Tag(position);
        // All links or none: the writes go to a copy that replaces the record only when every
        // EXIF and IPTC link took the value.
        Platform::FileMetadata scratch = params;
        bool written = false;
        const TTBExifTags* exif = tag->LinkedEXIFTags();
        for (int i = 0; i < exif->Count(); ++i) {
            const int p = tags.ExifTags()->GetTagIdx(*exif->Tag(i));
            if (p < 0)
                continue;
            if (!TB_MetaSetTagValue(scratch, mdft_Exif, p, tags, value))
                return false;
            written = true;
        }
        const TTBIptcTags* iptc = tag->LinkedIPTCTags();
        for (int i = 0; i < iptc->Count(); ++i) {
            const int p = tags.IptcTags()->GetTagIdx(*iptc->Tag(i));
            if (p < 0)
                continue;
            if (!TB_MetaSetTagValue(scratch, mdft_Iptc, p, tags, value))
                return false;
            written = true;
        }
        if (written)
            params = std::move(scratch);
        return written;
    }
    case mdft_Xmp:
    case mdft_Dicom:
        return false;
    }
    return false;
}

QString TB_AppendDistinct(const QString& text, const QString& value, const QString& separator)
{
    if (value.isEmpty())
        return text;
    if (text.isEmpty())
        return value;
    if (separator.isEmpty())
        return text.contains(value) ? text : text + value;

    QSet<QString> collected;
    for (const QString& item : text.split(separator))
        collected.insert(item.trimmed());
    QString result = text;
    for (const QString& raw : value.split(separator)) {
        const QString item = raw.trimmed();
        if (item.isEmpty() || collected.contains(item))
            continue;
        collected.insert(item);
        result += separator + item;
    }
    return result;
}

TThumbsbrowser_MetaData_FileRcd::TThumbsbrowser_MetaData_FileRcd(
    const QString& theFileName, const Platform::FileMetadata* theParams)
    : TThumbsbrowser_MetaData_FileRcd(theFileName)
{
    if (!theParams)
        return;
    InitMeta(theParams->HasExif(), theParams->HasIptc(), theParams->HasDicom(),
             theParams->HasXmp());
    fThumbOrientation = theParams->ExifOrientation();
}
