#pragma once

// The ordered registry of the picture formats this build can read or write.
//
// It is filled from the imaging layer's codecs; the extension lists
// of the thumbnail component are built from this registry in its order. A format lists its
// extensions as the codec knows them (lower case, without the dot).

#include <QString>
#include <QStringList>

#include <vector>

namespace Platform {

struct ImageFileFormat
{
    QString Name; // short name of the format ("JPEG")
    QStringList Extensions; // in the codec's order, lower case, without the dot ("jpg")
    bool CanRead = false;
    bool CanWrite = false;
    bool IsRaw = false; // a camera RAW format (read through LibRaw)

    bool operator==(const ImageFileFormat&) const = default;
};

// The registry in order. Thread-safe; the first call builds it.
std::vector<ImageFileFormat> ImageFileFormats();

// Looks up the optional plug-in codecs (the Qt image plug-ins) and records which of their
// formats can be read and written. Runs once; later calls do nothing. ImageFileFormats() calls
// it when it has not run yet.
void RegisterImagePlugins();

// The format whose extension list holds `extension` (with or without its dot, compared
// ignoring the case of A-Z); a format with an empty Name when none.
ImageFileFormat ImageFileFormatOfExtension(const QString& extension);

} // namespace Platform
