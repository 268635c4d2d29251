/*
 * Converts between TDateTime day numbers, calendar parts, QDateTime and file times, and formats
 * them by a pattern. Split first rounds a value, divides it into a day and a time of day, and
 * refuses what is out of range; the calendar arithmetic then works on whole numbers. Conversions
 * to an instant subtract a UTC offset found by LocalToUtcSeconds, while file times become local
 * time by way of a small per-thread cache of offsets. That cache holds only as long as the time
 * zone stays as first read. FormatDateTime decodes the value and hands the parts to Formatter.
 */
#include "DateTime.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace Platform {

namespace {

using Int64 = std::int64_t;

constexpr Int64 MSecsPerDay = 86400000;
constexpr Int64 USecsPerDay = 86400000000;
// Day 0 is 30 December 1899, so this many days lie between it and the Unix epoch.
constexpr Int64 UnixEpochDay = 25569; // 1 January 1970 as a TDateTime day
constexpr Int64 FirstDay = -693593; // 1 January 0001
constexpr Int64 LastDay = 2958465; // 31 December 9999

struct CivilDate
{
    Int64 year;
    int month;
    int day;
};

// Days since 1 January 1970 of a proleptic Gregorian date, and back.
constexpr Int64 DaysFromCivil(Int64 y, int m, int d)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at its end.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. Division truncates towards zero, so 399 is taken off a
    // negative year first to round down.
    const Int64 era = (y >= 0 ? y : y - 399) / 400;
    const Int64 yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0 for
    // March, 31 for April, 61 for May.
    const Int64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const Int64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count from 1 March of year 0 to 1 January 1970. That date gives era 4, year
    // 369 and day 306, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

constexpr CivilDate CivilFromDays(Int64 z)
{
    z += 719468;
    const Int64 era = (z >= 0 ? z : z - 146096) / 146097;
    const Int64 doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, becomes
    // 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not 400.
    const Int64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const Int64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const Int64 mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return { yoe + era * 400 + (m <= 2 ? 1 : 0), m, d };
}

// Tie the constants to the calendar routine at compile time, so a wrong edit to either stops the
// build.
static_assert(DaysFromCivil(1899, 12, 30) == -UnixEpochDay);
static_assert(DaysFromCivil(1, 1, 1) == FirstDay - UnixEpochDay);
static_assert(DaysFromCivil(9999, 12, 31) == LastDay - UnixEpochDay);

// Division that rounds down: -1 by 86400 gives -1, where plain division gives 0. Times before 1970
// depend on it to land in the right day.
constexpr Int64 FloorDiv(Int64 a, Int64 b)
{
    const Int64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// A value as its day and the time of day in units (milliseconds or microseconds), the whole
// value rounded to the unit first (halves to even). Negative values: the integer part is the
// day, the fraction's magnitude the time.
struct SplitValue
{
    Int64 day;
    Int64 time;
};

std::optional<SplitValue> Split(TDateTime value, Int64 unitsPerDay)
{
    // Tested before the conversion, since casting NaN or a number too large for Int64 is
    // undefined. The margin of one day lets values near the limits through to the exact test after
    // rounding.
    if (!std::isfinite(value) || value < MinDateTime - 1.0 || value > MaxDateTime + 1.0)
        return std::nullopt;
    const Int64 total
        = static_cast<Int64>(std::nearbyint(value * static_cast<double>(unitsPerDay)));
    // The sign belongs to the day only: -1.25 is day -1 at 06:00, or 29 December 1899, and both
    // 0.25 and -0.25 are day 0 at 06:00.
    const SplitValue split { total / unitsPerDay, (total < 0 ? -total : total) % unitsPerDay };
    if (split.day < FirstDay || split.day > LastDay)
        return std::nullopt;
    return split;
}

// A day and a fraction of a day put together the way the run-time library does.
TDateTime Compose(Int64 day, double fraction)
{
    const double d = static_cast<double>(day);
    // The inverse of Split: before day 0 the fraction is subtracted, so day -1 at 06:00 becomes
    // -1.25 and not -0.75.
    return day >= 0 ? d + fraction : d - fraction;
}

void EnsureTimeZoneRead()
{
    // localtime_r need not read the TZ setting itself, so tzset has to run before it; call_once
    // makes this happen once for all threads.
    static std::once_flag once;
    std::call_once(once, [] { ::tzset(); });
}

std::optional<long> UtcOffsetAt(Int64 utcSeconds)
{
    const time_t t = static_cast<time_t>(utcSeconds);
    struct tm local
    {
    };
    if (::localtime_r(&t, &local) == nullptr)
        return std::nullopt;
    return local.tm_gmtoff;
}

// The offset from UTC in force throughout the UTC day of utcSeconds, or nullopt when it changes
// within that day. The zone is read once (EnsureTimeZoneRead), so a day's offset never changes:
// each thread keeps the days it asked for last, and the files of a folder (mostly of nearby
// times) skip the run-time library's conversion, which takes a process-wide lock.
std::optional<long> SteadyOffsetOfDay(Int64 utcSeconds)
{
    struct Slot
    {
        Int64 day = std::numeric_limits<Int64>::min();
        long offset = 0;
    };
    constexpr Int64 Slots = 64;
    thread_local std::array<Slot, Slots> kept;
    const Int64 day = FloorDiv(utcSeconds, 86400);
    // The low six bits pick the slot, also for negative days: -1 goes to 63. Any 64 successive
    // days use different slots; a day 64 later replaces the earlier one.
    Slot& slot = kept[static_cast<size_t>(day & (Slots - 1))];
    if (slot.day == day)
        return slot.offset;
    const auto start = UtcOffsetAt(day * 86400);
    const auto end = UtcOffsetAt(day * 86400 + 86399);
    if (!start || !end || *start != *end)
        return std::nullopt;
    slot = { day, *start };
    return *start;
}

// The instant (seconds since the epoch) of a local wall-clock time given as seconds since
// 1970-01-01 00:00 local. Ambiguous times give the earlier instant; times inside a gap are read
// with the offset in force before the gap.
std::optional<Int64> LocalToUtcSeconds(Int64 localSeconds)
{
    EnsureTimeZoneRead();
    // The local time is used as if it were UTC, which is wrong by the offset; a day to either side
    // lies clear of that error, so a nearby change is seen from both sides.
    const auto before = UtcOffsetAt(localSeconds - 86400);
    const auto after = UtcOffsetAt(localSeconds + 86400);
    const auto here = UtcOffsetAt(localSeconds);
    if (!before || !after || !here)
        return std::nullopt;
    std::optional<Int64> best;
    for (const long offset : { *before, *here, *after }) {
        const Int64 utc = localSeconds - offset;
        // An offset is accepted only if it is in force at the instant it yields. With clocks going
        // back from 03:00 to 02:00 (7200 to 3600), 02:30 fits 00:30 and 01:30 UTC, and the earlier
        // wins.
        if (UtcOffsetAt(utc) == offset && (!best || utc < *best))
            best = utc;
    }
    if (best)
        return best;
    // Nothing fits inside a gap. With clocks going from 02:00 to 03:00 (3600 to 7200), 02:30
    // becomes 01:30 UTC, which reads as 03:30 local.
    return localSeconds - *before;
}

// Local wall-clock seconds since 1970-01-01 00:00 of a split value, and its remainder below one
// second in the split's units.
struct LocalSeconds
{
    Int64 seconds;
    Int64 remainder;
};

LocalSeconds ToLocalSeconds(const SplitValue& split, Int64 unitsPerDay)
{
    const Int64 unitsPerSecond = unitsPerDay / 86400;
    const Int64 units = (split.day - UnixEpochDay) * unitsPerDay + split.time;
    // Rounding down keeps the remainder from 0 to below one second: 1 ms before the epoch is
    // second -1 with 999 left. DateTimeToFileTime needs this, as tv_nsec may not be negative.
    const Int64 seconds = FloorDiv(units, unitsPerSecond);
    return { seconds, units - seconds * unitsPerSecond };
}

DateTimeParts PartsOf(const SplitValue& split)
{
    const CivilDate date = CivilFromDays(split.day - UnixEpochDay);
    DateTimeParts parts;
    parts.year = static_cast<int>(date.year);
    parts.month = date.month;
    parts.day = date.day;
    // These divisors need a split in milliseconds, so a split made with USecsPerDay must not be
    // passed here.
    parts.hour = static_cast<int>(split.time / 3600000);
    parts.minute = static_cast<int>(split.time / 60000 % 60);
    parts.second = static_cast<int>(split.time / 1000 % 60);
    parts.msec = static_cast<int>(split.time % 1000);
    // 1 January 1970 was a Thursday (5 when Sunday is 1).
    parts.dayOfWeek = static_cast<int>(((split.day - UnixEpochDay) % 7 + 7 + 4) % 7) + 1;
    return parts;
}

} // namespace

bool IsValidDateTime(TDateTime value)
{
    return Split(value, MSecsPerDay).has_value();
}

std::optional<TDateTime> EncodeDate(int year, int month, int day)
{
    // The month is tested before DaysInMonth is reached, which uses it as a table index unchecked.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1
        || day > DaysInMonth(year, month))
        return std::nullopt;
    return static_cast<double>(DaysFromCivil(year, month, day) + UnixEpochDay);
}

std::optional<TDateTime> EncodeTime(int hour, int minute, int second, int msec)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0
        || msec > 999)
        return std::nullopt;
    const Int64 ms = ((hour * 60 + minute) * 60 + second) * Int64(1000) + msec;
    return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour, int minute,
                                        int second, int msec)
{
    const auto date = EncodeDate(year, month, day);
    const auto time = EncodeTime(hour, minute, second, msec);
    if (!date || !time)
        return std::nullopt;
    return Compose(static_cast<Int64>(*date), *time);
}

std::optional<DateTimeParts> DecodeDateTime(TDateTime value)
{
    const auto split = Split(value, MSecsPerDay);
    if (!split)
        return std::nullopt;
    return PartsOf(*split);
}

bool DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    const auto parts = DecodeDateTime(value);
    if (!parts)
        return false;
    year = parts->year;
    month = parts->month;
    day = parts->day;
    return true;
}

bool DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec)
{
    const auto parts = DecodeDateTime(value);
    if (!parts)
        return false;
    hour = parts->hour;
    minute = parts->minute;
    second = parts->second;
    msec = parts->msec;
    return true;
}

TDateTime DateOf(TDateTime value)
{
    const auto split = Split(value, MSecsPerDay);
    // Rounding comes first, so from day 0 on a value less than half a millisecond before midnight
    // gives the next day. The 0.0 for an invalid value is also a real date, 30 December 1899.
    return split ? static_cast<double>(split->day) : 0.0;
}

int YearOf(TDateTime value)
{
    const auto parts = DecodeDateTime(value);
    return parts ? parts->year : 0;
}

int MonthOf(TDateTime value)
{
    const auto parts = DecodeDateTime(value);
    return parts ? parts->month : 0;
}

int DayOf(TDateTime value)
{
    const auto parts = DecodeDateTime(value);
    return parts ? parts->day : 0;
}

TDateTime Now()
{
    struct timespec now
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeToDateTime(now).value_or(0.0);
}

QDateTime ToQDateTime(TDateTime value)
{
    const auto split = Split(value, MSecsPerDay);
    if (!split)
        return {};
    const LocalSeconds local = ToLocalSeconds(*split, MSecsPerDay);
    const auto utc = LocalToUtcSeconds(local.seconds);
    if (!utc)
        return {};
    return QDateTime::fromMSecsSinceEpoch(*utc * 1000 + local.remainder);
}

std::optional<TDateTime> FromQDateTime(const QDateTime& value)
{
    if (!value.isValid())
        return std::nullopt;
    // The fields are read in local time, whatever zone the value carries.
    const QDateTime local = value.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    return EncodeDateTime(date.year(), date.month(), date.day(), time.hour(), time.minute(),
                          time.second(), time.msec());
}

std::optional<TDateTime> FileTimeToDateTime(const struct timespec& fileTime)
{
    if (fileTime.tv_nsec < 0 || fileTime.tv_nsec > 999999999)
        return std::nullopt;
    EnsureTimeZoneRead();
    const time_t seconds = fileTime.tv_sec;
    // Fast path: with the day's offset known, the local date and time are plain arithmetic. The
    // conversion further down serves days on which the offset changes and lookups that failed.
    if (const auto offset = SteadyOffsetOfDay(seconds)) {
        const Int64 localSeconds = Int64(seconds) + *offset;
        const Int64 localDay = FloorDiv(localSeconds, 86400);
        const CivilDate date = CivilFromDays(localDay);
        if (date.year < 1 || date.year > 9999)
            return std::nullopt;
        const Int64 ms
            = (localSeconds - localDay * 86400) * Int64(1000) + fileTime.tv_nsec / 1000000;
        // The part below a millisecond is added as a fraction, so as much of the file time is kept
        // as a double can hold.
        const double sub = static_cast<double>(fileTime.tv_nsec % 1000000) / 1e6;
        return Compose(localDay + UnixEpochDay,
                       (static_cast<double>(ms) + sub) / static_cast<double>(MSecsPerDay));
    }
    struct tm local
    {
    };
    if (::localtime_r(&seconds, &local) == nullptr)
        return std::nullopt;
    const Int64 year = Int64(local.tm_year) + 1900;
    if (year < 1 || year > 9999)
        return std::nullopt;
    const Int64 day = DaysFromCivil(year, local.tm_mon + 1, local.tm_mday) + UnixEpochDay;
    const int second = std::min(local.tm_sec, 59); // a leap second stays in its minute
    const Int64 ms = ((local.tm_hour * 60 + local.tm_min) * 60 + second) * Int64(1000)
        + fileTime.tv_nsec / 1000000;
    const double sub = static_cast<double>(fileTime.tv_nsec % 1000000) / 1e6;
    return Compose(day, (static_cast<double>(ms) + sub) / static_cast<double>(MSecsPerDay));
}

std::optional<struct timespec> DateTimeToFileTime(TDateTime value)
{
    // Microseconds, not milliseconds: around day 45000 neighbouring doubles lie about 0.6
    // microseconds apart, so a finer unit would only keep rounding noise.
    const auto split = Split(value, USecsPerDay);
    if (!split)
        return std::nullopt;
    const LocalSeconds local = ToLocalSeconds(*split, USecsPerDay);
    const auto utc = LocalToUtcSeconds(local.seconds);
    if (!utc)
        return std::nullopt;
    struct timespec result
    {
    };
    result.tv_sec = static_cast<time_t>(*utc);
    result.tv_nsec = static_cast<long>(local.remainder * 1000);
    return result;
}

namespace {

// The locale's long time format without its time-zone name (the run-time library's long time
// format has none).
QString LongTimeFormat(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        // A quoted t is literal text and stays. The mark itself is copied, so that QLocale still
        // sees the quoting.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        result += c;
    }
    return result.trimmed();
}

// Walks a pattern once and appends the text of its runs of letters to m_out. It holds references,
// so the pattern, parts and locale must outlive it, and one object serves one Run, since m_out is
// never cleared.
class Formatter
{
public:
    Formatter(const QString& pattern, const DateTimeParts& parts, const QLocale& locale)
        : m_pattern(pattern)
        , m_parts(parts)
        , m_locale(locale)
    {
    }

    QString Run()
    {
        const qsizetype n = m_pattern.size();
        qsizetype i = 0;
        QChar lastToken;
        while (i < n) {
            const QChar starter = m_pattern.at(i);
            QChar token = UpperAscii(starter);
            if (token >= QLatin1Char('A') && token <= QLatin1Char('Z')) {
                // An M means minutes if the last letter token was an H. Separators and quoted text
                // do not reset this, so both hh:mm and hh"h"mm give minutes, while mm in yyyy-mm
                // is the month.
                if (token == QLatin1Char('M') && lastToken == QLatin1Char('H'))
                    token = QLatin1Char('N');
                lastToken = token;
            }
            // Length of the run of the same character (case as written).
            qsizetype count = 1;
            while (i + count < n && m_pattern.at(i + count) == starter)
                ++count;

            switch (token.unicode()) {
            case 'Y':
                if (count <= 2)
                    Number(m_parts.year % 100, 2);
                else
                    Number(m_parts.year, 4);
                i += count;
                break;
            case 'M':
                if (count <= 2)
                    Number(m_parts.month, int(count));
                else if (count == 3)
                    m_out += m_locale.monthName(m_parts.month, QLocale::ShortFormat);
                else
                    m_out += m_locale.monthName(m_parts.month, QLocale::LongFormat);
                i += count;
                break;
            case 'D':
                if (count <= 2)
                    Number(m_parts.day, int(count));
                else if (count == 3)
                    m_out += m_locale.dayName(QtDayOfWeek(), QLocale::ShortFormat);
                else if (count == 4)
                    m_out += m_locale.dayName(QtDayOfWeek(), QLocale::LongFormat);
                else if (count == 5)
                    m_out += m_locale.toString(Date(), QLocale::ShortFormat);
                else
                    m_out += m_locale.toString(Date(), QLocale::LongFormat);
                i += count;
                break;
            case 'H': {
                int hour = m_parts.hour;
                // The marker follows the hour, so it must be looked for ahead. On the 12-hour
                // clock 0 becomes 12, 12 stays and 13 becomes 1.
                if (TwelveHourClockAfter(i + count)) {
                    if (hour == 0)
                        hour = 12;
                    else if (hour > 12)
                        hour -= 12;
                }
                Number(hour, int(std::min<qsizetype>(count, 2)));
                i += count;
                break;
            }
            case 'N':
                Number(m_parts.minute, int(std::min<qsizetype>(count, 2)));
                i += count;
                break;
            case 'S':
                Number(m_parts.second, int(std::min<qsizetype>(count, 2)));
                i += count;
                break;
            case 'Z':
                Number(m_parts.msec, int(std::min<qsizetype>(count, 3)));
                i += count;
                break;
            case 'T':
                if (count == 1)
                    m_out += m_locale.toString(Time(), QLocale::ShortFormat);
                else
                    m_out += m_locale.toString(Time(), LongTimeFormat(m_locale));
                i += count;
                break;
            case 'C':
                m_out += m_locale.toString(Date(), QLocale::ShortFormat);
                if (m_parts.hour != 0 || m_parts.minute != 0 || m_parts.second != 0
                    || m_parts.msec != 0) {
                    m_out += QLatin1Char(' ');
                    m_out += m_locale.toString(Time(), LongTimeFormat(m_locale));
                }
                i += count;
                break;
            case 'A':
                i = AmPm(i);
                break;
            case '\'':
            case '"': {
                // Text runs to the next mark of the same kind, so "it's" in double marks is kept
                // whole; with no closing mark it runs to the end of the pattern.
                const qsizetype end = m_pattern.indexOf(starter, i + 1);
                const qsizetype stop = end < 0 ? n : end;
                m_out += QStringView(m_pattern).mid(i + 1, stop - i - 1);
                i = end < 0 ? n : end + 1;
                break;
            }
            default:
                m_out += starter;
                ++i;
                break;
            }
        }
        return m_out;
    }

private:
    static QChar UpperAscii(QChar c)
    {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            return QChar(c.unicode() - 'a' + 'A');
        return c;
    }

    bool StartsWithAt(qsizetype at, QLatin1StringView text) const
    {
        return QStringView(m_pattern).mid(at).startsWith(text, Qt::CaseInsensitive);
    }

    void Number(int value, int minDigits)
    {
        // Pads with zeros but never cuts: millisecond 7 gives 7, 07 or 007 for one to three
        // digits, and 123 stays 123.
        m_out += QStringLiteral("%1").arg(value, minDigits, 10, QLatin1Char('0'));
    }

    // Qt counts Monday as 1 and Sunday as 7, while the parts count Sunday as 1.
    int QtDayOfWeek() const { return m_parts.dayOfWeek == 1 ? 7 : m_parts.dayOfWeek - 1; }
    QDate Date() const { return QDate(m_parts.year, m_parts.month, m_parts.day); }
    QTime Time() const { return QTime(m_parts.hour, m_parts.minute, m_parts.second, m_parts.msec); }

    // An hour is on the 12-hour clock when, before the next H, the first unquoted A starts an
    // AM/PM, A/P or AMPM marker.
    bool TwelveHourClockAfter(qsizetype from) const
    {
        bool quoted = false;
        for (qsizetype j = from; j < m_pattern.size(); ++j) {
            const QChar c = UpperAscii(m_pattern.at(j));
            if (c == QLatin1Char('A') && !quoted)
                return StartsWithAt(j, QLatin1StringView("AM/PM"))
                    || StartsWithAt(j, QLatin1StringView("A/P"))
                    || StartsWithAt(j, QLatin1StringView("AMPM"));
            if (c == QLatin1Char('H'))
                return false;
            if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
                quoted = !quoted;
        }
        return false;
    }

    // Appends the text for the marker at i and returns the position after it, so that Run goes on
    // there. An A that starts no marker is copied as a plain letter.
    qsizetype AmPm(qsizetype i)
    {
        const bool pm = m_parts.hour >= 12;
        if (StartsWithAt(i, QLatin1StringView("AM/PM"))) {
            // Copied from the pattern, which keeps its case: am/pm gives pm and AM/PM gives PM.
            m_out += QStringView(m_pattern).mid(pm ? i + 3 : i, 2);
            return i + 5;
        }
        if (StartsWithAt(i, QLatin1StringView("A/P"))) {
            m_out += m_pattern.at(pm ? i + 2 : i);
            return i + 3;
        }
        if (StartsWithAt(i, QLatin1StringView("AMPM"))) {
            m_out += pm ? m_locale.pmText() : m_locale.amText();
            return i + 4;
        }
        m_out += m_pattern.at(i);
        return i + 1;
    }

    const QString& m_pattern;
    const DateTimeParts& m_parts;
    const QLocale& m_locale;
    QString m_out;
};

} // namespace

QString FormatDateTime(const QString& pattern, TDateTime value, const QLocale& locale)
{
    const auto parts = DecodeDateTime(value);
    if (!parts)
        return {};
    return Formatter(pattern, *parts, locale).Run();
}

} // namespace Platform
