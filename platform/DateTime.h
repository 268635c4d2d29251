#pragma once

// Date-times of the whole system.
//
// A TDateTime counts days since 30 December 1899 in local time, the time of day as the fraction
// (0.25 = 06:00). Before that day the value is negative; its integer part is still the day and
// the magnitude of its fraction the time (-1.25 = 29 December 1899, 06:00). Valid values lie in
// the years 1 to 9999; routines given anything else (NaN, infinities, far-off values) report it
// instead of guessing.
//
// Every conversion first rounds the whole value to the unit it yields (the millisecond for the
// decoders, the formatter and QDateTime, the microsecond for file times), carrying into seconds,
// minutes and days, so a date and its time never disagree (23:59:59.9996 is the next day's
// 00:00:00.000).
//
// Local time to instants (QDateTime, file times) follows each date's own daylight-saving rule:
// - a local time inside the spring-forward gap (02:30 on a day when clocks jump from 02:00 to
//   03:00) is read with the offset in force before the jump, so it becomes the instant that
//   shows as 03:30 (the gap's length later);
// - a local time in the repeated autumn hour (02:30 on a day when clocks fall back from 03:00 to
//   02:00) is the first of its two instants (still on summer time).

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

#include <time.h>

using TDateTime = double;

namespace Platform {

// 1 January 0001 00:00 and 31 December 9999 23:59:59.999.
inline constexpr TDateTime MinDateTime = -693593.0;
inline constexpr TDateTime MaxDateTime = 2958465.99999999;

// True when the value is a date-time of the years 1 to 9999 (after rounding to the millisecond).
bool IsValidDateTime(TDateTime value);

// Checked encoders: nullopt for a date that does not exist (month 13, 30 February, year 0 or
// 10000) or a time out of range (hour 24, minute or second 60, millisecond 1000, negatives).
std::optional<TDateTime> EncodeDate(int year, int month, int day);
std::optional<TDateTime> EncodeTime(int hour, int minute, int second, int msec);
std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour, int minute,
                                        int second, int msec);

struct DateTimeParts
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
    int dayOfWeek = 0; // 1 = Sunday .. 7 = Saturday, as the run-time library counts
};

// Decoders; false (outputs untouched) or nullopt for an invalid value.
std::optional<DateTimeParts> DecodeDateTime(TDateTime value);
bool DecodeDate(TDateTime value, int& year, int& month, int& day);
bool DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

// The day without its time (the value rounded to the millisecond, then to its day, as
// DecodeDate sees it); 0 for an invalid value.
TDateTime DateOf(TDateTime value);
// Parts of the date; 0 for an invalid value.
int YearOf(TDateTime value);
int MonthOf(TDateTime value);
int DayOf(TDateTime value);

// The current local date-time.
TDateTime Now();

// QDateTime in local time (milliseconds). An invalid value gives an invalid QDateTime.
QDateTime ToQDateTime(TDateTime value);
// Any valid QDateTime, taken in local time; nullopt for an invalid one or a year outside 1..9999.
std::optional<TDateTime> FromQDateTime(const QDateTime& value);

// File times (UTC, as stat() and utimensat() use them) to local date-times and back.
// FileTimeToDateTime: nullopt for tv_nsec outside 0..999999999 or a year outside 1..9999.
// DateTimeToFileTime: rounded to the microsecond; nullopt for an invalid value.
std::optional<TDateTime> FileTimeToDateTime(const struct timespec& fileTime);
std::optional<struct timespec> DateTimeToFileTime(TDateTime value);

// Formats a date-time by a pattern of the run-time library's date formatting, the one routine
// every caller uses. Letters are matched ignoring case; a run counts repeats of the same
// character:
//   Y, YY: two-digit year; YYY, YYYY: four-digit year
//   M, MM: month (MM two digits); MMM: short month name; MMMM: long month name
//     (M and MM directly after an H or HH token, other characters in between allowed, mean
//     minutes instead)
//   D, DD: day; DDD, DDDD: short and long day name; DDDDD: short date; DDDDDD: long date
//   H, HH: hour (12-hour clock when an AM/PM, A/P or AMPM follows before the next H)
//   N, NN: minutes; S, SS: seconds; Z, ZZZ: milliseconds (Z unpadded, ZZZ three digits)
//   T: short time; TT: long time; C: short date, then the long time unless it is midnight
//   AM/PM and A/P: the marker as written in the pattern; AMPM: the locale's AM/PM text
//   'text' and "text": the text without its quotes
// Every other character is copied as it stands, "?" (the separator placeholder its callers
// replace before formatting), "/" and ":" included. Names come from `locale` (format forms, as in
// "12 gennaio"). The value is rounded to the millisecond first. An invalid value gives "".
QString FormatDateTime(const QString& pattern, TDateTime value, const QLocale& locale);

} // namespace Platform
