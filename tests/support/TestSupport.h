#pragma once

// Small helpers shared by the tests.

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

} // namespace TestSupport
