/*
 * Builds a text key from a file's name, date and size, joined by '|', so a change in any of them
 * gives another key, as in "a.jpg|2024-03-05T07:08:09.012|1234".
 */
#include "KVRComps_ThumbsBrowser_utils_ThumbKey.h"

QString TB_MakeThumbKey(const QString& fileName, qint64 fileSize, TDateTime fileDate)
{
    QString dateText;
    if (const auto parts = Platform::DecodeDateTime(fileDate)) {
        dateText = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(parts->year, 4, 10, QLatin1Char('0'))
                       .arg(parts->month, 2, 10, QLatin1Char('0'))
                       .arg(parts->day, 2, 10, QLatin1Char('0'))
                       .arg(parts->hour, 2, 10, QLatin1Char('0'))
                       .arg(parts->minute, 2, 10, QLatin1Char('0'))
                       .arg(parts->second, 2, 10, QLatin1Char('0'))
                       .arg(parts->msec, 3, 10, QLatin1Char('0'));
    } else {
        // A date that can't be decoded still gets its own text: 17 significant digits tell any two
        // different doubles apart.
        dateText = QString::number(fileDate, 'g', 17);
    }
    return fileName + QLatin1Char('|') + dateText + QLatin1Char('|') + QString::number(fileSize);
}
