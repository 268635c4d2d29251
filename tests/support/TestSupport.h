#pragma once

// Small helpers shared by the tests.

#include <QByteArray>
#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace TestSupport {

// Folder of the read-only test pictures, tests/data in the source tree (copy before changing
// anything).
QString CorpusDir();

// Folder holding the built programs (Corvella, CV_slotkeeper).
QString BinDir();

// Pumps the event loop until pred() holds or the time-out passes; returns pred()'s last value.
// The only way tests wait for threads and timers: bounded, no sleeping as synchronisation.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Writes bytes to a new file (folders made as needed); returns false on failure.
bool WriteFile(const QString& path, const QByteArray& bytes);

// Reads a whole file; empty when missing.
QByteArray ReadFile(const QString& path);

// The files of a folder tree, relative to it ("sub/name"), sorted.
QStringList FilesBelow(const QString& folder);

// A JPEG of `size` pixels of one colour whose EXIF gives the time it was taken ("yyyy:MM:dd
// HH:mm:ss") and, unless `orientation` is 0, its orientation tag; empty when it cannot be made.
QByteArray DatedJpeg(QSize size, QColor color, const QString& taken, int orientation = 0);

} // namespace TestSupport
