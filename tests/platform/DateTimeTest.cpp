/*
 * Checks date and time values stored as a double: whole days from 30 December 1899, with the time
 * of day as the fraction. The tests go from encoding and decoding to formatting, then to
 * conversions with file times and QDateTime. The stored value is local time without an offset, so
 * the conversions have to find the offset for each date, and the days when clocks change get the
 * closest look. Expected instants come from the C library or Qt, not from the code under test.
 */
#include "DateTime.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include <time.h>

using namespace Platform;

// Readable failure messages.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Tests run with TZ=Europe/Rome. In 2026 clocks jump from 02:00 to 03:00 on 29 March
// (01:00 UTC) and fall back from 03:00 to 02:00 on 25 October (01:00 UTC).

TDateTime Local(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0)
{
    // An ASSERT cannot be used in a function that returns a value. A failed encode is therefore
    // recorded as a test failure and the caller goes on with day 0.
    const auto value = EncodeDateTime(y, m, d, h, n, s, ms);
    EXPECT_TRUE(value.has_value());
    return value.value_or(0.0);
}

// Gives the instant for a UTC date and time. timegm ignores the local zone, so the results do not
// depend on TZ.
time_t Utc(int y, int m, int d, int h, int n = 0, int s = 0)
{
    struct tm t
    {
    };
    // struct tm counts years from 1900 and months from 0, so July 2026 is stored as 126 and 6.
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = n;
    t.tm_sec = s;
    return ::timegm(&t);
}

// The locale is fixed to English so that the expected texts do not vary with the machine's
// settings.
QString Text(TDateTime value, const char* pattern = "YYYY-MM-DD HH:NN:SS.ZZZ")
{
    return FormatDateTime(QString::fromUtf8(pattern), value, QLocale(QLocale::English));
}

} // namespace

TEST(DateTime, TestsRunInRomeTime)
{
    // A failure here ends this test alone. The others still run, and in another zone their
    // expected hours would not fit.
    ASSERT_EQ(qEnvironmentVariable("TZ"), QStringLiteral("Europe/Rome"));
}

TEST(DateTime, EncodeChecksItsInput)
{
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), MinDateTime);
    EXPECT_EQ(EncodeDate(2016, 2, 29), 42429.0);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    // Before day 0 the time is still counted forward from midnight, but its fraction is
    // subtracted: -1 - 0.25. A later hour of that day is thus a smaller number, 18:00 being -1.75.
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25); // negative: day -1, 6 hours
    EXPECT_EQ(EncodeDateTime(1899, 12, 31, 18, 0, 0, 0), 1.75);

    // 1900 is in the list because a century year is a leap year only when 400 divides it. The
    // combined encoder must refuse the value when either its date or its time is bad.
    for (const auto& bad :
         { EncodeDate(2015, 2, 29), EncodeDate(1900, 2, 29), EncodeDate(2016, 13, 1),
           EncodeDate(2016, 0, 1), EncodeDate(2016, 4, 31), EncodeDate(0, 1, 1),
           EncodeDate(10000, 1, 1), EncodeDate(2016, 1, 0), EncodeTime(24, 0, 0, 0),
           EncodeTime(0, 60, 0, 0), EncodeTime(0, 0, 60, 0), EncodeTime(0, 0, 0, 1000),
           EncodeTime(-1, 0, 0, 0), EncodeDateTime(2016, 2, 30, 1, 0, 0, 0),
           EncodeDateTime(2016, 2, 28, 1, 0, 0, -5) })
        EXPECT_FALSE(bad.has_value());
    EXPECT_TRUE(EncodeDate(2000, 2, 29).has_value());
    EXPECT_TRUE(EncodeTime(23, 59, 59, 999).has_value());
}

TEST(DateTime, DecodeRoundTripsAndCarriesRoundedMilliseconds)
{
    // Every 13th day over the whole range, with a time, decodes to what was encoded.
    for (int y = 1; y <= 9999; y += 7) {
        // Takes months 1, 6 and 11 of every seventh year.
        for (int m = 1; m <= 12; m += 5) {
            // The remainder keeps the day within 1 to 28, valid in any month. For year 8 and month
            // 6, 110 % 28 is 26, so the day is 27 and the time 08:24:53.008.
            const int d = 1 + (y * 13 + m) % 28;
            const TDateTime v = Local(y, m, d, y % 24, m * 4, 59 - m, y % 1000);
            const auto p = DecodeDateTime(v);
            ASSERT_TRUE(p.has_value()) << y;
            EXPECT_EQ(p->year, y);
            EXPECT_EQ(p->month, m);
            EXPECT_EQ(p->day, d);
            EXPECT_EQ(p->hour, y % 24);
            EXPECT_EQ(p->minute, m * 4);
            EXPECT_EQ(p->second, 59 - m);
            EXPECT_EQ(p->msec, y % 1000) << y << "-" << m;
        }
    }

    // 12 May 2016 was a Thursday (5 with Sunday = 1).
    EXPECT_EQ(DecodeDateTime(Local(2016, 5, 12))->dayOfWeek, 5);
    EXPECT_EQ(DecodeDateTime(-1.25)->dayOfWeek, 6); // 29 December 1899, a Friday

    // Less than half a millisecond before midnight is the next day, date and time agreeing.
    const TDateTime nearlyNewYear = Local(2016, 12, 31) + (86400000.0 - 0.4) / 86400000.0;
    // The time fields start at -1 because the expected results are all 0, which an untouched
    // variable must not imitate.
    int y = 0, m = 0, d = 0, h = -1, n = -1, s = -1, ms = -1;
    ASSERT_TRUE(DecodeDate(nearlyNewYear, y, m, d));
    ASSERT_TRUE(DecodeTime(nearlyNewYear, h, n, s, ms));
    EXPECT_EQ(QString("%1-%2-%3 %4:%5:%6.%7").arg(y).arg(m).arg(d).arg(h).arg(n).arg(s).arg(ms),
              "2017-1-1 0:0:0.0");
    EXPECT_EQ(DateOf(nearlyNewYear), Local(2017, 1, 1));
    EXPECT_EQ(YearOf(nearlyNewYear), 2017);
    // The last whole millisecond of a day must stay in that day; only a value that rounds up to
    // midnight moves on.
    EXPECT_EQ(DateOf(Local(2016, 5, 12, 23, 59, 59, 999)), Local(2016, 5, 12));
    // The day part is cut towards zero. Rounding down would give -2, which is 28 December.
    EXPECT_EQ(DateOf(-1.25), -1.0);
    EXPECT_EQ(MonthOf(Local(2016, 5, 12, 8)), 5);
    EXPECT_EQ(DayOf(Local(2016, 5, 12, 8)), 12);
}

TEST(DateTime, InvalidValuesAreReportedNotGuessed)
{
    // The finite values 1e300 and -1e300 matter too: they are far beyond any integer type, so the
    // range has to be checked before a conversion to one.
    for (const double bad : { std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300, -1e300,
                              MinDateTime - 1.0, MaxDateTime + 1.0 }) {
        EXPECT_FALSE(IsValidDateTime(bad)) << bad;
        EXPECT_FALSE(DecodeDateTime(bad).has_value());
        int y = 7, m = 7, d = 7;
        EXPECT_FALSE(DecodeDate(bad, y, m, d));
        // A failed decode leaves the caller's variables as they were.
        EXPECT_EQ(y, 7);
        EXPECT_EQ(YearOf(bad), 0);
        // 0.0 is also the valid date 30 December 1899, so callers who must tell the two apart need
        // IsValidDateTime.
        EXPECT_EQ(DateOf(bad), 0.0);
        EXPECT_TRUE(Text(bad).isEmpty());
        EXPECT_FALSE(ToQDateTime(bad).isValid());
        EXPECT_FALSE(DateTimeToFileTime(bad).has_value());
    }
    EXPECT_TRUE(IsValidDateTime(MinDateTime));
    EXPECT_TRUE(IsValidDateTime(MaxDateTime));
    // The upper limit includes the last millisecond of its day, not just midnight.
    EXPECT_EQ(Text(MaxDateTime), "9999-12-31 23:59:59.999");
    EXPECT_EQ(Text(MinDateTime), "0001-01-01 00:00:00.000");

    EXPECT_FALSE(FromQDateTime(QDateTime()).has_value());
    // The nanosecond field must lie in 0 to 999999999; a value outside is refused, not carried
    // into the seconds.
    EXPECT_FALSE(FileTimeToDateTime(timespec { 0, -1 }).has_value());
    EXPECT_FALSE(FileTimeToDateTime(timespec { 0, 1000000000 }).has_value());
    EXPECT_FALSE(
        FileTimeToDateTime(timespec { std::numeric_limits<time_t>::max() / 2, 0 }).has_value());
}

TEST(DateTime, FormatsPatterns)
{
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QLocale it(QLocale::Italian, QLocale::Italy);
    const TDateTime may = Local(2016, 5, 12, 14, 30, 5, 250);
    const TDateTime jan = Local(2016, 1, 2, 4, 3, 2, 7);
    // Five minutes past midnight, where a 12-hour clock must show 12 and not 0.
    const TDateTime midnight = Local(2016, 1, 2, 0, 5);
    // The table holds references to the two locales, so they have to outlive it. Its rows also
    // show that letters beyond the longest known form add nothing: HHH prints like HH, and YYY
    // like YYYY.
    const struct
    {
        const char* pattern;
        TDateTime value;
        const QLocale& locale;
        const char* expected;
    } cases[] = {
        { "YYYY?MM?DD", may, en, "2016?05?12" }, // "?" stays for its callers to replace
        { "YYYY-MM-DD HH-NN-SS-ZZZ", may, en, "2016-05-12 14-30-05-250" },
        { "yyyy-mm-dd hh-nn-ss-zzz", may, en, "2016-05-12 14-30-05-250" },
        { "YY.M.D H.N.S.Z", jan, en, "16.1.2 4.3.2.7" },
        { "YYYY.MM.DD HH.NN.SS.ZZZ", jan, en, "2016.01.02 04.03.02.007" },
        { "Y YYY", jan, en, "16 2016" },
        { "YYYY?MMM?DD", jan, en, "2016?Jan?02" },
        { "YYYY?MMMM?DD", jan, en, "2016?January?02" },
        { "YY MMM MMMM", jan, it, "16 gen gennaio" },
        { "MMMM", may, it, "maggio" },
        { "DDD DDDD", may, en, "Thu Thursday" },
        { "DDDD", may, it, "giovedì" },
        { "HH:MM", may, en, "14:30" }, // M right after H means minutes
        { "HH'h'MM", may, en, "14h30" },
        { "HH?MM?SS", may, en, "14?30?05" },
        { "HH MM DD MM", may, en, "14 30 12 05" },
        { "MM HH", may, en, "05 14" },
        { "'Year' YYYY \"HH\" HH", may, en, "Year 2016 HH 14" },
        { "'it''s'", may, en, "its" },
        { "YYYY'unterminated", may, en, "2016unterminated" },
        { "YYYY/MM:DD # _ -+", may, en, "2016/05:12 # _ -+" },
        { "h:nn AM/PM", may, en, "2:30 PM" },
        { "h:nn am/pm", midnight, en, "12:05 am" },
        { "hh:nn a/p", midnight, en, "12:05 a" },
        { "h AMPM", may, en, "2 PM" },
        { "HH 'AM/PM' A", may, en, "14 AM/PM A" },
        { "HHH NNN SSS ZZZZ", jan, en, "04 03 02 007" },
        { "ZZ", jan, en, "07" },
        // The locale's own formats, the long time without a time-zone name.
        { "T", may, it, "14:30" },
        { "TT", may, it, "14:30:05" },
        { "DDDDD", may, it, "12/05/16" },
        { "DDDDDD", may, en, "Thursday, May 12, 2016" },
        { "C", may, it, "12/05/16 14:30:05" },
        { "C", Local(2016, 5, 12), it, "12/05/16" },
        { "", may, en, "" },
    };
    // M means minutes only while the hour is the last field before it; separators and quoted text
    // do not break the link. In "HH MM DD MM" the first MM is therefore 30 and the second, after
    // the day, is month 05. An AM/PM marker changes an hour that stands before it, so 14 becomes
    // 2, but a quoted marker is plain text and leaves it at 14.
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.pattern), c.value, c.locale),
                  QString::fromUtf8(c.expected))
            << c.pattern;
}

TEST(DateTime, FormatsMillisecondsRoundedIntoTheWholeValue)
{
    const TDateTime base = Local(2016, 12, 31, 23, 59, 59);
    // One millisecond as a fraction of a day.
    const double msec = 1.0 / 86400000.0;
    EXPECT_EQ(Text(base), "2016-12-31 23:59:59.000");
    // 999.4 rounds down and stays in the second. The next check, at 999.6, has to carry through
    // seconds, minutes, hours, day, month and year.
    EXPECT_EQ(Text(base + 999.4 * msec), "2016-12-31 23:59:59.999");
    EXPECT_EQ(Text(base + 999.6 * msec), "2017-01-01 00:00:00.000");
    // 999.5 ms lands on either side, but never shows "1000" nor drops back to .000 of the
    // same second.
    const QString half = Text(base + 999.5 * msec);
    EXPECT_TRUE(half == "2016-12-31 23:59:59.999" || half == "2017-01-01 00:00:00.000")
        << half.toStdString();
    EXPECT_EQ(Text(Local(2016, 5, 12, 10, 0, 5, 999) + 0.6 * msec), "2016-05-12 10:00:06.000");
    EXPECT_EQ(Text(-1.25), "1899-12-29 06:00:00.000");
    // Subtracting from a negative value makes its fraction larger, so the time moves forward: 0.6
    // ms past 06:00 rounds to .001.
    EXPECT_EQ(Text(-1.25 - 0.6 * msec), "1899-12-29 06:00:00.001");
}

TEST(DateTime, FormatsDaylightSavingDays)
{
    // Local values are formatted as they stand, also inside the spring gap.
    EXPECT_EQ(Text(Local(2026, 3, 29, 2, 30)), "2026-03-29 02:30:00.000");
    EXPECT_EQ(Text(Local(2026, 10, 25, 2, 30)), "2026-10-25 02:30:00.000");

    // File times of both change days read as each instant's own local time.
    const struct
    {
        time_t utc;
        const char* local;
    } cases[] = {
        { Utc(2026, 3, 29, 0, 59, 59), "2026-03-29 01:59:59" },
        { Utc(2026, 3, 29, 1, 0, 0), "2026-03-29 03:00:00" },
        { Utc(2026, 3, 28, 23, 30), "2026-03-29 00:30:00" },
        { Utc(2026, 10, 25, 0, 30), "2026-10-25 02:30:00" },
        { Utc(2026, 10, 25, 0, 59, 59), "2026-10-25 02:59:59" },
        { Utc(2026, 10, 25, 1, 0, 0), "2026-10-25 02:00:00" },
        { Utc(2026, 10, 25, 1, 30), "2026-10-25 02:30:00" },
        { Utc(2026, 10, 25, 22, 59, 59), "2026-10-25 23:59:59" },
    };
    // In October 00:30 UTC is shown with two hours added and 01:30 UTC with one, so both read
    // 02:30. The local value falls back from 02:59:59 to 02:00:00 while the instants go on rising.
    for (const auto& c : cases) {
        const auto local = FileTimeToDateTime(timespec { c.utc, 0 });
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(Text(*local, "YYYY-MM-DD HH:NN:SS"), QString::fromUtf8(c.local));
    }
}

TEST(DateTime, FileTimesRoundTrip)
{
    const struct
    {
        const char* what;
        TDateTime local;
        time_t utc;
        long ns;
    } cases[] = {
        { "summer", Local(2026, 7, 15, 12, 34, 56, 789), Utc(2026, 7, 15, 10, 34, 56), 789000000 },
        { "winter", Local(2026, 1, 15, 12, 34, 56, 789), Utc(2026, 1, 15, 11, 34, 56), 789000000 },
        { "before 1970", Local(1965, 8, 1, 9, 0, 0, 500), Utc(1965, 8, 1, 8, 0, 0), 500000000 },
        { "before 1900", Local(1899, 12, 29, 6, 0, 0, 1), Utc(1899, 12, 29, 5, 0, 0), 1000000 },
        // The repeated autumn hour is its first instant, still on summer time.
        { "autumn hour", Local(2026, 10, 25, 2, 30, 0, 7), Utc(2026, 10, 25, 0, 30, 0), 7000000 },
    };
    // The seconds are rounded down and the nanoseconds stay positive, also before 1970, where
    // tv_sec is negative. Half a second past 08:00 UTC in 1965 is the second of 08:00 plus
    // 500000000 ns. That August lies one hour from UTC and July 2026 two, so the offset must come
    // from the date itself.
    for (const auto& c : cases) {
        const auto ft = DateTimeToFileTime(c.local);
        ASSERT_TRUE(ft.has_value()) << c.what;
        EXPECT_EQ(ft->tv_sec, c.utc) << c.what;
        EXPECT_EQ(ft->tv_nsec, c.ns) << c.what;
        // This comparison is exact, so whole milliseconds must come back as the very same double.
        EXPECT_EQ(FileTimeToDateTime(*ft), c.local) << c.what; // reads back unchanged
    }

    // The second instant of the autumn hour shows the same local time, which then names the
    // first instant.
    const auto second = FileTimeToDateTime(timespec { Utc(2026, 10, 25, 1, 30), 0 });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, Local(2026, 10, 25, 2, 30));
    // The way back loses an hour here: 01:30 UTC reads as 02:30, and 02:30 is written as 00:30
    // UTC.
    EXPECT_EQ(DateTimeToFileTime(*second)->tv_sec, Utc(2026, 10, 25, 0, 30));

    // A time inside the spring gap is read with the offset before the jump: 02:30 is the instant
    // shown as 03:30.
    const auto gap = DateTimeToFileTime(Local(2026, 3, 29, 2, 30));
    ASSERT_TRUE(gap.has_value());
    // 02:30 less the winter hour is 01:30 UTC, which lies after the jump and so is shown with two
    // hours added.
    EXPECT_EQ(gap->tv_sec, Utc(2026, 3, 29, 1, 30));
    EXPECT_EQ(FileTimeToDateTime(*gap), Local(2026, 3, 29, 3, 30));
    // The last second before the gap and the first one after it must be neighbouring instants,
    // 00:59:59 and 01:00:00 UTC.
    EXPECT_EQ(DateTimeToFileTime(Local(2026, 3, 29, 1, 59, 59))->tv_sec,
              Utc(2026, 3, 29, 0, 59, 59));
    EXPECT_EQ(DateTimeToFileTime(Local(2026, 3, 29, 3, 0))->tv_sec, Utc(2026, 3, 29, 1, 0));

    // Nanoseconds survive to about a microsecond (a day count holds no finer time today).
    const timespec fine { Utc(2026, 7, 15, 10, 0, 0), 123456789 };
    const auto value = FileTimeToDateTime(fine);
    ASSERT_TRUE(value.has_value());
    const auto back = DateTimeToFileTime(*value);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->tv_sec, fine.tv_sec);
    // Near day 46218 two neighbouring doubles lie 2^-37 of a day apart, about 0.63 microseconds,
    // so an exact match cannot be expected.
    EXPECT_NEAR(back->tv_nsec, fine.tv_nsec, 1000);
    EXPECT_EQ(Text(*value), "2026-07-15 12:00:00.123");
}

TEST(DateTime, FileTimesReadAsTheZoneShowsThemThroughoutAYear)
{
    // Odd steps land on every time of day, the changeover days included; the second pass reads
    // the days again, as the files of one folder do.
    const time_t from = Utc(2025, 12, 30, 0);
    const time_t to = Utc(2027, 1, 2, 0);
    for (int pass = 0; pass < 2; ++pass) {
        // The step of 7919 seconds is 2:11:59, which does not divide a day, so the times drift
        // from day to day. The second pass starts 61 seconds later and asks for other instants of
        // the same days.
        for (time_t t = from + pass * 61; t < to; t += 7919) {
            struct tm local
            {
            };
            // The C library's own conversion serves as the reference for each instant.
            ASSERT_NE(::localtime_r(&t, &local), nullptr);
            const TDateTime expected = Local(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                             local.tm_hour, local.tm_min, local.tm_sec);
            const auto read = FileTimeToDateTime(timespec { t, 0 });
            ASSERT_TRUE(read.has_value()) << t;
            // An ASSERT stops at the first wrong instant instead of reporting thousands of them.
            ASSERT_EQ(*read, expected) << t;
        }
    }
}

TEST(DateTime, QDateTimeRoundTrip)
{
    const struct
    {
        const char* what;
        TDateTime local;
        time_t utc;
        int offsetHours;
    } cases[] = {
        { "summer", Local(2026, 7, 15, 12, 34, 56, 789), Utc(2026, 7, 15, 10, 34, 56), 2 },
        { "winter", Local(2026, 1, 15, 12, 34, 56, 789), Utc(2026, 1, 15, 11, 34, 56), 1 },
        { "autumn hour", Local(2026, 10, 25, 2, 30, 0, 789), Utc(2026, 10, 25, 0, 30, 0), 2 },
    };
    for (const auto& c : cases) {
        const QDateTime q = ToQDateTime(c.local);
        ASSERT_TRUE(q.isValid()) << c.what;
        // Widened before multiplying, so the product is computed in 64 bits. Each case carries 789
        // ms, added here because Utc gives whole seconds.
        EXPECT_EQ(q.toMSecsSinceEpoch(), qint64(c.utc) * 1000 + 789) << c.what;
        // In the autumn hour the offset tells the two instants apart: two hours means the first
        // was chosen.
        EXPECT_EQ(q.offsetFromUtc(), c.offsetHours * 3600) << c.what;
        EXPECT_EQ(q.time().msec(), 789) << c.what;
        EXPECT_EQ(FromQDateTime(q), c.local) << c.what;
    }

    // Spring gap: 02:30 becomes 03:30 summer time.
    const QDateTime gap = ToQDateTime(Local(2026, 3, 29, 2, 30));
    EXPECT_EQ(gap.toMSecsSinceEpoch(), qint64(Utc(2026, 3, 29, 1, 30)) * 1000);
    EXPECT_EQ(gap.time(), QTime(3, 30));
    // The value does not return to 02:30, since the QDateTime already holds the moved time.
    EXPECT_EQ(FromQDateTime(gap), Local(2026, 3, 29, 3, 30));

    // The second instant of the autumn hour reads as 02:30 local.
    const QDateTime second
        = QDateTime::fromMSecsSinceEpoch(qint64(Utc(2026, 10, 25, 1, 30)) * 1000);
    EXPECT_EQ(FromQDateTime(second), Local(2026, 10, 25, 2, 30));

    // A QDateTime in another zone is taken in local time.
    const QDateTime utcNoon(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC);
    // Noon UTC in July is 14:00 in Rome. The Tokyo case below is 00:00 UTC, in winter 01:00 in
    // Rome.
    EXPECT_EQ(FromQDateTime(utcNoon), Local(2026, 7, 15, 14, 0));
    const QDateTime tokyo(QDate(2026, 1, 15), QTime(9, 0), QTimeZone("Asia/Tokyo"));
    EXPECT_EQ(FromQDateTime(tokyo), Local(2026, 1, 15, 1, 0));

    // Far from today too, Qt's local time and ours agree.
    for (const TDateTime v : { Local(1, 1, 1, 12), Local(1700, 6, 1, 8, 15), Local(1916, 8, 1, 12),
                               Local(1965, 8, 1, 9, 0, 0, 500), Local(2100, 7, 1, 23, 59, 59, 999),
                               Local(9999, 12, 31, 23, 59, 59, 999) }) {
        const QDateTime q = ToQDateTime(v);
        ASSERT_TRUE(q.isValid()) << v;
        EXPECT_EQ(FromQDateTime(q), v) << v;
        // Rebuilds the time from the instant alone, so the clock time held by q cannot disagree
        // with its own milliseconds.
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(q.toMSecsSinceEpoch()).time(), q.time()) << v;
        const auto ft = DateTimeToFileTime(v);
        ASSERT_TRUE(ft.has_value()) << v;
        // Because tv_nsec counts up from tv_sec even for negative seconds, this sum is right
        // before 1970 too.
        EXPECT_EQ(qint64(ft->tv_sec) * 1000 + ft->tv_nsec / 1000000, q.toMSecsSinceEpoch()) << v;
    }

    // Now() agrees with Qt's clock.
    const auto qtNow = FromQDateTime(QDateTime::currentDateTime());
    ASSERT_TRUE(qtNow.has_value());
    // The two clocks are read one after the other, so they may differ by up to five seconds.
    EXPECT_NEAR(Now(), *qtNow, 5.0 / 86400.0);
}
