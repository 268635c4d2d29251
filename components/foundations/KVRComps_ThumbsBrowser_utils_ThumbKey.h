#pragma once

// The key under which a thumb's picture is kept in the thumbnail cache and by which the browser
// recognises a file it has seen: the full name, the last-write date and the size. A file whose
// date or size changes gets a new key, so a stale cache record never matches it.

#include "DateTime.h"

#include <QString>

// "<full name>|<date as YYYY-MM-DDTHH:MM:SS.zzz>|<size in decimal>". The date text does not
// depend on the locale; the size is 64-bit. A date outside the years 1 to 9999 is written as
// its day count (so a key is still produced, and stays the same for the same value).
QString TB_MakeThumbKey(const QString& fileName, qint64 fileSize, TDateTime fileDate);
