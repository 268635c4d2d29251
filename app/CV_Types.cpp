/*
 * Keeps file formats, the thumb filter and window layouts in step with the registry hive and
 * applies their rules. Single values are read with the current member as default, so a missing
 * entry mostly keeps what the object held, while a format list is replaced as a whole. The filter
 * owns such a list and tests items in Passes, which goes on to ManualFilterPasses for the manual
 * type. Registry names are spelled out in the read and again in the write methods, so the two must
 * change together. The undo record's file list at the end has no registry part here.
 */
#include "CV_Types.h"

#include "CV_UReg.h"
#include "Paths.h"
#include "Registry.h"

#include <QDate>
#include <QGuiApplication>
#include <QScreen>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

const QString kFilterFormatsSubKey = QStringLiteral("Filter File Formats");
const QString kFileFormatPrefix = QStringLiteral("File Format");

QString SubKey(const QString& key, const QString& sub)
{
    return key + QLatin1Char('\\') + sub;
}

// The number of a sub-key named "File Format<digits>", or -1.
int FileFormatIndex(const QString& name)
{
    if (!Platform::AsciiStartsWithNoCase(name, kFileFormatPrefix))
        return -1;
    const QString digits = name.mid(kFileFormatPrefix.size());
    // Nine digits reach 999999999 at most, which fits an int, so toInt cannot overflow. A bare
    // "File Format" has no number and gives -1.
    if (digits.isEmpty() || digits.size() > 9)
        return -1;
    for (QChar c : digits) {
        // Checked one by one, since toInt would also accept a sign: "File Format-5" would
        // otherwise give -5.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    return digits.toInt();
}

QString WithoutLeadingDots(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char('.'))
        ++i;
    return text.mid(i);
}

bool ValidDate(TDateTime value)
{
    return Platform::IsValidDateTime(value);
}

} // namespace

// ---- File formats -------------------------------------------------------------------------------

QString CV_NormalizeFormatExtension(const QString& extension)
{
    // Stars go first, then dots, then one dot is put back: *.jpg, jpg and ..jpg all give .jpg. An
    // empty text gives a lone dot, which CV_IsValidFormatExtension rejects. Dots further in are
    // kept.
    qsizetype i = 0;
    while (i < extension.size() && extension[i] == QLatin1Char('*'))
        ++i;
    return QLatin1Char('.') + WithoutLeadingDots(extension.mid(i));
}

// Judges the normalised form, so *.jpg passes like jpg. Unicode letters and numbers pass, with _,
// + and -; a dot inside (.tar.gz), a blank, a star or a semicolon fails. The last two would also
// break the list that GetFilter puts together.
bool CV_IsValidFormatExtension(const QString& extension)
{
    const QString ext = CV_NormalizeFormatExtension(extension);
    if (ext.size() < 2)
        return false;
    for (qsizetype i = 1; i < ext.size(); ++i) {
        const QChar c = ext[i];
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('+')
              || c == QLatin1Char('-')))
            return false;
    }
    return true;
}

// Normalises the extension, but Reg_Read, SetFormat and Assign later store it as given, which is
// why Add and ManualFilterPasses normalise it again before comparing.
TCV_FileFormat::TCV_FileFormat(const QString& theExtension, const QString& theName, bool bSelected)
    : Name(theName)
    , Extension(CV_NormalizeFormatExtension(theExtension))
    , Selected(bSelected)
{
}

// A missing name or extension keeps the member's value, while a missing Selected becomes true
// whatever it was.
void TCV_FileFormat::Reg_Read(const QString& RootKey)
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    Name = Reg_ReadString(RootKey, QStringLiteral("Format Name"), Name);
    Extension = Reg_ReadString(RootKey, QStringLiteral("Format Extension"), Extension);
    Selected = Reg_ReadBool(RootKey, QStringLiteral("Selected"), true);
}

void TCV_FileFormat::Reg_Write(const QString& RootKey) const
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    Reg_WriteString(RootKey, QStringLiteral("Format Name"), Name);
    Reg_WriteString(RootKey, QStringLiteral("Format Extension"), Extension);
    Reg_WriteBool(RootKey, QStringLiteral("Selected"), Selected);
}

// The list owns its formats, so a copy makes new objects; pointers taken earlier from this list's
// GetFormat are dangling afterwards.
void TCV_FileFormats::Assign(const TCV_FileFormats& other)
{
    if (&other == this)
        return;
    m_list.clear();
    for (const auto& f : other.m_list) {
        auto copy = std::make_unique<TCV_FileFormat>(f->Extension, f->Name, f->Selected);
        copy->Extension = f->Extension; // as stored, even when set later without normalising
        m_list.push_back(std::move(copy));
    }
}

// Returns false, with the list unchanged, for an invalid extension or one already there. Both
// sides are normalised and ASCII case is ignored, so *.JPG is refused when .jpg exists; the name
// plays no part.
bool TCV_FileFormats::Add(const QString& theExtension, const QString& theName, bool bSelected)
{
    if (!CV_IsValidFormatExtension(theExtension))
        return false;
    const QString ext = CV_NormalizeFormatExtension(theExtension);
    for (const auto& f : m_list) {
        if (Platform::AsciiEqualNoCase(CV_NormalizeFormatExtension(f->Extension), ext))
            return false;
    }
    m_list.push_back(std::make_unique<TCV_FileFormat>(ext, theName, bSelected));
    return true;
}

// An index out of range is ignored. The format is destroyed and later ones move down by one, so a
// loop that deletes should run from the end.
void TCV_FileFormats::Delete(int Idx)
{
    if (Idx >= 0 && Idx < Count())
        m_list.erase(m_list.begin() + Idx);
}

// The list keeps ownership. The pointer holds until that format is deleted or the list is
// refilled; adding formats does not move the object. Out of range gives null.
TCV_FileFormat* TCV_FileFormats::GetFormat(int Idx) const
{
    return Idx >= 0 && Idx < Count() ? m_list[size_t(Idx)].get() : nullptr;
}

// Unlike Add, stores the text as given, neither normalised nor tested for validity or duplicates;
// Selected stays as it was.
void TCV_FileFormats::SetFormat(int Idx, const QString& theExtension, const QString& theName)
{
    if (TCV_FileFormat* f = GetFormat(Idx)) {
        f->Extension = theExtension;
        f->Name = theName;
    }
}

// Finds the first match and leaves FoundIdx at -1 when there is none. The extension is compared as
// given, not normalised: jpg does not match a stored .jpg, while .JPG does. theName counts only
// with bCompareName.
bool TCV_FileFormats::FormatExists(int& FoundIdx, const QString& theExtension,
                                   const QString& theName, bool bCompareName) const
{
    FoundIdx = -1;
    for (int i = 0; i < Count(); ++i) {
        const TCV_FileFormat& f = *m_list[size_t(i)];
        if (Platform::AsciiEqualNoCase(f.Extension, theExtension)
            && (!bCompareName || Platform::AsciiEqualNoCase(f.Name, theName))) {
            FoundIdx = i;
            return true;
        }
    }
    return false;
}

bool TCV_FileFormats::FormatExists(const QString& theExtension, const QString& theName,
                                   bool bCompareName) const
{
    int idx = -1;
    return FormatExists(idx, theExtension, theName, bCompareName);
}

// Joins the selected formats as *.jpg;*.png; with a semicolon after the last one too. Empty when
// nothing is selected.
QString TCV_FileFormats::GetFilter() const
{
    QString filter;
    for (const auto& f : m_list) {
        if (f->Selected)
            filter += QLatin1Char('*') + f->Extension + QLatin1Char(';');
    }
    return filter;
}

// Replaces the list with what the key holds. Two layouts exist: plain values whose data is an
// extension, and one sub-key for each format. Simple mode reads the values only; otherwise values
// are read just when the key has no sub-keys. A key without entries leaves the list empty, not as
// it was.
void TCV_FileFormats::Reg_Read(const QString& RootKey, bool bSimpleMode)
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    QStringList subKeys;
    Reg_GetKeyNames(RootKey, subKeys);
    m_list.clear();
    // The extensions taken so far, so that a long list is read in one pass (as Add would take
    // them: valid, and each extension once).
    QSet<QString> taken;
    auto add = [&](const QString& extension, const QString& name, bool selected) {
        if (!CV_IsValidFormatExtension(extension))
            return;
        const QString ext = CV_NormalizeFormatExtension(extension);
        // The folded copy in a set gives Add's case-insensitive test without walking the list each
        // time: after .jpg, .JPG is dropped and the first one's name and selection stay.
        const QString folded = Platform::AsciiUpper(ext);
        if (taken.contains(folded))
            return;
        taken.insert(folded);
        m_list.push_back(std::make_unique<TCV_FileFormat>(ext, name, selected));
    };
    if (bSimpleMode || subKeys.isEmpty()) {
        QStringList names;
        Reg_GetValueNames(RootKey, names);
        // The value's own name serves only to fetch the data. The format's name is made from the
        // extension, so .jpg becomes JPG, and it counts as selected, as this layout stores no
        // selection.
        for (const QString& name : names) {
            const QString data = Reg_ReadString(RootKey, name, QString());
            if (!data.isEmpty())
                add(data, WithoutLeadingDots(data).toUpper(), true);
        }
        return;
    }
    // "File Format<n>" by their number (the hive lists "File Format10" before "File Format2"),
    // then any other sub-key in the order listed.
    std::stable_sort(subKeys.begin(), subKeys.end(), [](const QString& a, const QString& b) {
        const int ia = FileFormatIndex(a);
        const int ib = FileFormatIndex(b);
        // A numbered name goes before one without a number; two without are equal here, so
        // stable_sort leaves them in listed order.
        if (ia < 0 || ib < 0)
            return ia >= 0 && ib < 0;
        return ia < ib;
    });
    for (const QString& sub : subKeys) {
        TCV_FileFormat format(QString(), QString(), true);
        // The constructor turns an empty extension into a dot, and Reg_Read would keep that for a
        // sub-key without an extension; cleared, it stays empty and is skipped below.
        format.Extension.clear();
        format.Reg_Read(SubKey(RootKey, sub));
        if (!format.Extension.isEmpty())
            add(format.Extension, format.Name, format.Selected);
    }
}

void TCV_FileFormats::Reg_Write(const QString& RootKey, bool bSimpleMode) const
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    QStringList subKeys;
    Reg_GetKeyNames(RootKey, subKeys);
    QStringList values;
    Reg_GetValueNames(RootKey, values);
    if (bSimpleMode) {
        // Everything the key held goes: the key is made again empty.
        if (!subKeys.isEmpty() || !values.isEmpty())
            Reg_DeleteKey(RootKey);
        Reg_CreateKey(RootKey);
        for (const auto& f : m_list)
            Reg_WriteString(RootKey, f->Name, f->Extension);
        return;
    }
    QSet<QString> written;
    // Numbers follow the list order, which Reg_Read restores by sorting on them. With two formats,
    // File Format0 and File Format1 are written and a File Format2 from before is deleted below.
    for (int i = 0; i < Count(); ++i) {
        const QString name = kFileFormatPrefix + QString::number(i);
        m_list[size_t(i)]->Reg_Write(SubKey(RootKey, name));
        // Upper case on both sides, so a sub-key stored as file format0 is recognised as just
        // written and not deleted.
        written.insert(Platform::AsciiUpper(name));
    }
    for (const QString& sub : subKeys) {
        if (!written.contains(Platform::AsciiUpper(sub)))
            Reg_DeleteKey(SubKey(RootKey, sub));
    }
    // Values of the older layout would be read back as formats once no sub-key is left.
    for (const QString& value : values)
        Reg_DeleteValue(RootKey, value);
    // Keeps the key present when the list is empty and nothing above created it.
    Reg_CreateKey(RootKey);
}

// ---- Thumb filter -------------------------------------------------------------------------------

TDateTime CV_IncMonth(TDateTime now, int months)
{
    const auto parts = Platform::DecodeDateTime(now);
    if (!parts)
        return now;
    // Months are counted from year 0, so the year carries by itself: 31 March 2023 less one month
    // is 2023 * 12 + 2 - 1 = 24277, that is year 2023 and month 2.
    const qint64 total = qint64(parts->year) * 12 + (parts->month - 1) + months;
    // Integer division rounds towards zero, so a negative count is shifted by 11 to round down: -1
    // gives year -1 and month 12, not month 0.
    const int year = int(total >= 0 ? total / 12 : (total - 11) / 12);
    const int month = int(total - qint64(year) * 12) + 1;
    // The day is cut to the length of the new month, 31 to 28 for February 2023, as a 31 February
    // could not be encoded.
    const int day = std::min(parts->day, QDate(year, month, 1).daysInMonth());
    const auto result = Platform::EncodeDateTime(year, month, day, parts->hour, parts->minute,
                                                 parts->second, parts->msec);
    return result ? *result : now;
}

// The clock is read once, so start and end are the same moment.
TCV_SearchCompareFilter::TCV_SearchCompareFilter()
{
    ManualFilter_DateStart = Platform::Now();
    ManualFilter_DateEnd = ManualFilter_DateStart;
}

// Copies field by field, the formats through their own Assign because that list owns its objects.
// A new field has to be added here and in Reg_Read and Reg_Write, or it is silently left behind.
void TCV_SearchCompareFilter::Assign(const TCV_SearchCompareFilter& other)
{
    if (&other == this)
        return;
    FileFormats.Assign(other.FileFormats);
    FilterType = other.FilterType;
    ManualFilter_EnableFormats = other.ManualFilter_EnableFormats;
    ManualFilter_EnableDates = other.ManualFilter_EnableDates;
    ManualFilter_EnableSizes = other.ManualFilter_EnableSizes;
    ManualFilter_SizeFilter_EnableFileSizeMoreThan
        = other.ManualFilter_SizeFilter_EnableFileSizeMoreThan;
    ManualFilter_SizeFilter_EnableFileSizeLessThan
        = other.ManualFilter_SizeFilter_EnableFileSizeLessThan;
    ManualFilter_FileSizeMoreThan = other.ManualFilter_FileSizeMoreThan;
    ManualFilter_FileSizeLessThan = other.ManualFilter_FileSizeLessThan;
    ManualFilter_DateFilterType = other.ManualFilter_DateFilterType;
    ManualFilter_MoreRecent_Type = other.ManualFilter_MoreRecent_Type;
    ManualFilter_MoreRecent_CustomHrs = other.ManualFilter_MoreRecent_CustomHrs;
    ManualFilter_DateStart = other.ManualFilter_DateStart;
    ManualFilter_DateEnd = other.ManualFilter_DateEnd;
}

// Each value is read with the member's present value as default, so a missing entry changes
// nothing; the formats are the exception, as their list is replaced.
void TCV_SearchCompareFilter::Reg_Read(const QString& RootKey)
{
    using Platform::ClampRead;
    using Platform::EnumFromOrdinal;
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    FileFormats.Reg_Read(SubKey(RootKey, kFilterFormatsSubKey), true);
    FilterType = EnumFromOrdinal(
        Reg_ReadInteger(RootKey, QStringLiteral("SearchCompareFilter_Type"), FilterType),
        FilterType);
    ManualFilter_EnableFormats
        = Reg_ReadBool(RootKey, QStringLiteral("SearchCompareFilter_Manual_EnableFormats"),
                       ManualFilter_EnableFormats);
    ManualFilter_EnableDates
        = Reg_ReadBool(RootKey, QStringLiteral("SearchCompareFilter_Manual_EnableDates"),
                       ManualFilter_EnableDates);
    ManualFilter_EnableSizes
        = Reg_ReadBool(RootKey, QStringLiteral("SearchCompareFilter_Manual_EnableSizes"),
                       ManualFilter_EnableSizes);
    ManualFilter_SizeFilter_EnableFileSizeMoreThan = Reg_ReadBool(
        RootKey, QStringLiteral("SearchCompareFilter_Manual_SizeFilter_EnableFileSizeMoreThan"),
        ManualFilter_SizeFilter_EnableFileSizeMoreThan);
    ManualFilter_SizeFilter_EnableFileSizeLessThan = Reg_ReadBool(
        RootKey, QStringLiteral("SearchCompareFilter_Manual_SizeFilter_EnableFileSizeLessThan"),
        ManualFilter_SizeFilter_EnableFileSizeLessThan);
    ManualFilter_FileSizeMoreThan = ClampRead(
        Reg_ReadInteger(RootKey, QStringLiteral("SearchCompareFilter_Manual_FileSizeMoreThan"),
                        ManualFilter_FileSizeMoreThan),
        0, CV_FilterSizeMaxKB);
    ManualFilter_FileSizeLessThan = ClampRead(
        Reg_ReadInteger(RootKey, QStringLiteral("SearchCompareFilter_Manual_FileSizeLessThan"),
                        ManualFilter_FileSizeLessThan),
        0, CV_FilterSizeMaxKB);
    ManualFilter_DateFilterType = EnumFromOrdinal(
        Reg_ReadInteger(RootKey, QStringLiteral("SearchCompareFilter_Manual_DateFilterType"),
                        ManualFilter_DateFilterType),
        ManualFilter_DateFilterType);
    ManualFilter_MoreRecent_Type = EnumFromOrdinal(
        Reg_ReadInteger(RootKey, QStringLiteral("SearchCompareFilter_Manual_DateMoreRecent_Type"),
                        ManualFilter_MoreRecent_Type),
        ManualFilter_MoreRecent_Type);
    ManualFilter_MoreRecent_CustomHrs = ClampRead(
        Reg_ReadFloat(RootKey,
                      QStringLiteral("SearchCompareFilter_Manual_DateMoreRecent_CustomHrs"),
                      ManualFilter_MoreRecent_CustomHrs),
        0.0, CV_FilterCustomHrsMax);
    // A date that ValidDate refuses is ignored and the present one stays. Start and end are tested
    // each on its own, so one bad date does not discard the other.
    const TDateTime start = Reg_ReadFloat(
        RootKey, QStringLiteral("SearchCompareFilter_Manual_DateStart"), ManualFilter_DateStart);
    if (ValidDate(start))
        ManualFilter_DateStart = start;
    const TDateTime end = Reg_ReadFloat(
        RootKey, QStringLiteral("SearchCompareFilter_Manual_DateEnd"), ManualFilter_DateEnd);
    if (ValidDate(end))
        ManualFilter_DateEnd = end;
}

void TCV_SearchCompareFilter::Reg_Write(const QString& RootKey) const
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    FileFormats.Reg_Write(SubKey(RootKey, kFilterFormatsSubKey), true);
    if (Reg_KeyExists(QStringLiteral("Advanced Filter File Formats")))
        Reg_DeleteKey(QStringLiteral("Advanced Filter File Formats"));
    Reg_WriteInteger(RootKey, QStringLiteral("SearchCompareFilter_Type"), FilterType);
    Reg_WriteBool(RootKey, QStringLiteral("SearchCompareFilter_Manual_EnableFormats"),
                  ManualFilter_EnableFormats);
    Reg_WriteBool(RootKey, QStringLiteral("SearchCompareFilter_Manual_EnableDates"),
                  ManualFilter_EnableDates);
    Reg_WriteBool(RootKey, QStringLiteral("SearchCompareFilter_Manual_EnableSizes"),
                  ManualFilter_EnableSizes);
    Reg_WriteBool(RootKey,
                  QStringLiteral("SearchCompareFilter_Manual_SizeFilter_EnableFileSizeMoreThan"),
                  ManualFilter_SizeFilter_EnableFileSizeMoreThan);
    Reg_WriteBool(RootKey,
                  QStringLiteral("SearchCompareFilter_Manual_SizeFilter_EnableFileSizeLessThan"),
                  ManualFilter_SizeFilter_EnableFileSizeLessThan);
    Reg_WriteInteger(RootKey, QStringLiteral("SearchCompareFilter_Manual_FileSizeMoreThan"),
                     ManualFilter_FileSizeMoreThan);
    Reg_WriteInteger(RootKey, QStringLiteral("SearchCompareFilter_Manual_FileSizeLessThan"),
                     ManualFilter_FileSizeLessThan);
    Reg_WriteInteger(RootKey, QStringLiteral("SearchCompareFilter_Manual_DateFilterType"),
                     ManualFilter_DateFilterType);
    Reg_WriteInteger(RootKey, QStringLiteral("SearchCompareFilter_Manual_DateMoreRecent_Type"),
                     ManualFilter_MoreRecent_Type);
    Reg_WriteFloat(RootKey, QStringLiteral("SearchCompareFilter_Manual_DateMoreRecent_CustomHrs"),
                   ManualFilter_MoreRecent_CustomHrs);
    Reg_WriteFloat(RootKey, QStringLiteral("SearchCompareFilter_Manual_DateStart"),
                   ManualFilter_DateStart);
    Reg_WriteFloat(RootKey, QStringLiteral("SearchCompareFilter_Manual_DateEnd"),
                   ManualFilter_DateEnd);
}

// Gives the earliest file date that still passes. TDateTime counts days, so weeks and days are
// plain subtraction and hours are divided by 24: 36 custom hours go back 1.5 days. Months differ
// in length and go through CV_IncMonth. mr_SinceLastImport ignores now and returns lastImport as
// handed in.
TDateTime TCV_SearchCompareFilter::MoreRecentThreshold(TCV_SearchCompareDate_MoreRecent_Type type,
                                                       TDateTime now, double customHrs,
                                                       TDateTime lastImport)
{
    switch (type) {
    case mr_year:
        return CV_IncMonth(now, -12);
    case mr_sixmonths:
        return CV_IncMonth(now, -6);
    case mr_threemonths:
        return CV_IncMonth(now, -3);
    case mr_twomonths:
        return CV_IncMonth(now, -2);
    case mr_onemonth:
        return CV_IncMonth(now, -1);
    case mr_threeweeks:
        return now - 21;
    case mr_twoweeks:
        return now - 14;
    case mr_oneweek:
        return now - 7;
    case mr_threedays:
        return now - 3;
    case mr_oneday:
        return now - 1;
    case mr_Custom:
        return now - customHrs / 24.0;
    case mr_SinceLastImport:
        return lastImport;
    }
    return now;
}

// The three groups are joined by "and": a group that is switched off lets the item through, and
// the first enabled one that fails ends the test. With all three off every item passes.
bool TCV_SearchCompareFilter::ManualFilterPasses(const TCV_SearchCompareItem& item, TDateTime now,
                                                 TDateTime lastImport) const
{
    if (ManualFilter_EnableFormats) {
        const QString ext = CV_NormalizeFormatExtension(item.Ext);
        bool found = false;
        for (const auto& f : FileFormats.GetList()) {
            if (Platform::AsciiEqualNoCase(CV_NormalizeFormatExtension(f->Extension), ext)) {
                found = true;
                break;
            }
        }
        // An item without extension normalises to a dot, which could match a list entry that is
        // also empty; it fails here in any case.
        if (!found || item.Ext.isEmpty())
            return false;
    }
    if (ManualFilter_EnableDates) {
        if (ManualFilter_DateFilterType == df_Fixed) {
            // Both ends belong to the range, and the time of day counts: with an end of 10 May
            // 00:00 a file of 10 May 14:00 fails.
            if (item.FileDate < ManualFilter_DateStart || item.FileDate > ManualFilter_DateEnd)
                return false;
        } else if (item.FileDate < MoreRecentThreshold(ManualFilter_MoreRecent_Type, now,
                                                       ManualFilter_MoreRecent_CustomHrs,
                                                       lastImport)) {
            return false;
        }
    }
    if (ManualFilter_EnableSizes) {
        // Whole kilobytes, rounded down, and both limits are inclusive: 2047 bytes count as 1 KB,
        // so they fail a minimum of 2 but pass a maximum of 1.
        const qint64 kb = item.Size / 1024;
        if (ManualFilter_SizeFilter_EnableFileSizeMoreThan && kb < ManualFilter_FileSizeMoreThan)
            return false;
        if (ManualFilter_SizeFilter_EnableFileSizeLessThan && kb > ManualFilter_FileSizeLessThan)
            return false;
    }
    return true;
}

bool TCV_SearchCompareFilter::Passes(const TCV_SearchCompareItem& item, TDateTime now,
                                     TDateTime lastImport) const
{
    // Tested before the type, so such an item fails even with scFilter_None.
    if (!item.SameSourceKind)
        return false;
    switch (FilterType) {
    case scFilter_None:
        return true;
    case scFilter_Std:
        return !item.IsCustomFormat;
    case scFilter_Custom:
        return item.IsCustomFormat;
    case scFilter_Raw:
        return item.IsRaw;
    case sc_FilterPic_NonRaw:
        return !item.IsMovie && !item.IsRaw;
    case sc_Filter_Movie:
        return item.IsMovie;
    case sc_FilterCustom:
        return ManualFilterPasses(item, now, lastImport);
    }
    return false;
}

// ---- Window layouts -----------------------------------------------------------------------------

TCV_FormLayout::TCV_FormLayout(TNotifyEvent theOnChanged)
    : OnChanged(std::move(theOnChanged))
{
}

// Records the screen size together with the bounds, as BoundsFitScreen needs it later. Without a
// primary screen the earlier screen size stays.
void TCV_FormLayout::StoreBounds(const QRect& bounds)
{
    left = bounds.left();
    top = bounds.top();
    width = bounds.width();
    height = bounds.height();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        screen_width = screen->geometry().width();
        screen_height = screen->geometry().height();
    }
}

bool TCV_FormLayout::BoundsFitScreen() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Sizes of 0 or less mean there is no usable stored layout; Reg_ReadLayout lets -1 through,
    // and it ends here.
    if (!screen || screen_width <= 0 || screen_height <= 0 || width <= 0 || height <= 0)
        return false;
    const QSize size = screen->geometry().size();
    // A window whose corner no screen shows any more (a monitor unplugged) stays where the
    // desktop puts it.
    return size.width() >= screen_width && size.height() >= height
        && QGuiApplication::screenAt(QPoint(left, top)) != nullptr;
}

// OnChanged is neither copied nor raised: each layout keeps its own handler, and m_align is set
// past Setequiv_frame_align.
void TCV_FormLayout::Assign(const TCV_FormLayout& other)
{
    if (&other == this)
        return;
    left = other.left;
    top = other.top;
    width = other.width;
    height = other.height;
    screen_width = other.screen_width;
    screen_height = other.screen_height;
    equiv_frame_width = other.equiv_frame_width;
    equiv_frame_height = other.equiv_frame_height;
    equiv_frame_top = other.equiv_frame_top;
    equiv_frame_left = other.equiv_frame_left;
    equiv_frame_MaxWidth = other.equiv_frame_MaxWidth;
    equiv_frame_MinWidth = other.equiv_frame_MinWidth;
    equiv_frame_MaxHeight = other.equiv_frame_MaxHeight;
    equiv_frame_MinHeight = other.equiv_frame_MinHeight;
    m_align = other.m_align;
}

// Raises OnChanged even when the value is the one already held, so a handler that sets the
// alignment again would call itself without end.
void TCV_FormLayout::Setequiv_frame_align(TCV_Align value)
{
    m_align = value;
    if (OnChanged)
        OnChanged(this);
}

namespace {

// Bounds a window layout may take: far beyond any screen, but small enough that sums of them
// never overflow.
constexpr int kCoordMax = 1000000;

int ReadClamped(const QString& key, const QString& name, int current, int lo, int hi)
{
    return Platform::ClampRead(Reg_ReadInteger(key, name, current), lo, hi);
}

} // namespace

// Entries are named prefix plus suffix, so several windows can share a key: prefix Main gives
// Main_L. OnChanged is not raised, as m_align is set directly. Without bFrame the equiv_frame
// fields stay as they were.
void TCV_FormLayout::Reg_ReadLayout(const QString& key, const QString& prefix, bool bFrame)
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    // Positions may be negative, since a monitor left of or above the primary one has negative
    // coordinates.
    left = ReadClamped(key, prefix + "_L", left, -kCoordMax, kCoordMax);
    top = ReadClamped(key, prefix + "_T", top, -kCoordMax, kCoordMax);
    width = ReadClamped(key, prefix + "_W", width, -1, kCoordMax);
    height = ReadClamped(key, prefix + "_H", height, -1, kCoordMax);
    screen_width = ReadClamped(key, prefix + "_SW", screen_width, -1, kCoordMax);
    screen_height = ReadClamped(key, prefix + "_SH", screen_height, -1, kCoordMax);
    if (!bFrame)
        return;
    equiv_frame_width = ReadClamped(key, prefix + "_EquivFrame_W", equiv_frame_width, 0, kCoordMax);
    equiv_frame_height
        = ReadClamped(key, prefix + "_EquivFrame_H", equiv_frame_height, 0, kCoordMax);
    equiv_frame_top
        = ReadClamped(key, prefix + "_EquivFrame_TOP", equiv_frame_top, -kCoordMax, kCoordMax);
    equiv_frame_left
        = ReadClamped(key, prefix + "_EquivFrame_LEFT", equiv_frame_left, -kCoordMax, kCoordMax);
    m_align = Platform::EnumFromOrdinal(Reg_ReadInteger(key, prefix + "_EquivFrame_Align", m_align),
                                        m_align);
    equiv_frame_MinWidth
        = ReadClamped(key, prefix + "_EquivFrame_MINW", equiv_frame_MinWidth, 0, kCoordMax);
    equiv_frame_MaxWidth
        = ReadClamped(key, prefix + "_EquivFrame_MAXW", equiv_frame_MaxWidth, 0, kCoordMax);
    equiv_frame_MinHeight
        = ReadClamped(key, prefix + "_EquivFrame_MINH", equiv_frame_MinHeight, 0, kCoordMax);
    equiv_frame_MaxHeight
        = ReadClamped(key, prefix + "_EquivFrame_MAXH", equiv_frame_MaxHeight, 0, kCoordMax);
}

// Without bFrame, frame entries already in the key are left there untouched.
void TCV_FormLayout::Reg_WriteLayout(const QString& key, const QString& prefix, bool bFrame) const
{
    Platform::RegistryBatch batch(Platform::CurrentUserHive());
    Reg_WriteInteger(key, prefix + "_L", left);
    Reg_WriteInteger(key, prefix + "_T", top);
    Reg_WriteInteger(key, prefix + "_W", width);
    Reg_WriteInteger(key, prefix + "_H", height);
    Reg_WriteInteger(key, prefix + "_SW", screen_width);
    Reg_WriteInteger(key, prefix + "_SH", screen_height);
    if (!bFrame)
        return;
    Reg_WriteInteger(key, prefix + "_EquivFrame_W", equiv_frame_width);
    Reg_WriteInteger(key, prefix + "_EquivFrame_H", equiv_frame_height);
    Reg_WriteInteger(key, prefix + "_EquivFrame_Align", m_align);
    Reg_WriteInteger(key, prefix + "_EquivFrame_TOP", equiv_frame_top);
    Reg_WriteInteger(key, prefix + "_EquivFrame_LEFT", equiv_frame_left);
    Reg_WriteInteger(key, prefix + "_EquivFrame_MINW", equiv_frame_MinWidth);
    Reg_WriteInteger(key, prefix + "_EquivFrame_MAXW", equiv_frame_MaxWidth);
    Reg_WriteInteger(key, prefix + "_EquivFrame_MINH", equiv_frame_MinHeight);
    Reg_WriteInteger(key, prefix + "_EquivFrame_MAXH", equiv_frame_MaxHeight);
}

// ---- Files of the undo record -------------------------------------------------------------------

void TCV_FileParamsList::AddFile(const QString& theFileName, int theExif_Orientation,
                                 const Platform::FileIdentity& theSourceIdentity)
{
    // Duplicates and empty names are taken too; the order of adding is kept, and
    // GetShellFileString goes through it backwards.
    auto params = std::make_unique<TCV_FileParams>();
    params->FileName = theFileName;
    params->Exif_Orientation = theExif_Orientation;
    params->SourceIdentity = theSourceIdentity;
    m_list.push_back(std::move(params));
}

QString TCV_FileParamsList::GetFileName(int idx) const
{
    return idx >= 0 && idx < Count() ? m_list[size_t(idx)]->FileName : QString();
}

// Lists the files last added first, each closed by a NUL, skipping those that no longer exist:
// after adding a, b and c with b gone, the text is c NUL a NUL and two more NULs. It has to be
// used with its length, as the first NUL is not the end.
QString TCV_FileParamsList::GetShellFileString() const
{
    QString result;
    for (auto it = m_list.rbegin(); it != m_list.rend(); ++it) {
        const QFileInfo info((*it)->FileName);
        // exists() follows links and is false for a link whose target is gone; isSymLink keeps
        // such a link in the list.
        if (!(*it)->FileName.isEmpty() && (info.exists() || info.isSymLink())) {
            result += (*it)->FileName;
            result += QChar(0);
        }
    }
    // With no name listed these two NULs are the whole text, so the double NUL that ends such a
    // list is present even then.
    result += QChar(0);
    result += QChar(0);
    return result;
}
