#pragma once

// What every fuzz target shares: a private home for the process (HOME and the XDG folders in a
// fresh folder, as the test programs have), a Qt application object, and a file to hand bytes to
// the readers that take a path.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace FuzzSupport {

// Makes the private home and the application object; once per process, from
// LLVMFuzzerInitialize. `gui` makes a QGuiApplication (offscreen), else a QCoreApplication.
void Init(int* argc, char*** argv, bool gui = false);

// The private folder of this process, with a trailing "/".
QString Root();

// The input as bytes (a deep copy).
QByteArray Bytes(const uint8_t* data, size_t size);

// Writes the bytes to a file named `name` in the private folder, replacing it; its full path.
QString WriteFile(const QString& name, const QByteArray& bytes);

} // namespace FuzzSupport
