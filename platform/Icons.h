#pragma once

// Icons and type names of files, from the shared MIME database and the user's icon theme.
//
// Icons are kept as QImage, one per MIME type and size, for the life of the process. The cache
// is filled on the main thread (QIcon belongs there); a worker that misses asks the main thread
// through RunOnMainAndWait. When no icon theme has an icon for the type, a built-in generic
// picture (a page, or a folder) stands in.

#include <QImage>
#include <QString>

namespace Platform {

// The icon of the file's type (a folder when `fileName` is an existing folder; otherwise by its
// name's extension, the file left untouched), size x size pixels with alpha. Never null for
// size > 0. Any thread.
QImage FileTypeIcon(const QString& fileName, int size);

// The icon the built-in pictures give for a file (or, with `folder`, a folder).
QImage GenericFileIcon(int size, bool folder);

// The description of the file type of an extension (".jpg" or "jpg"), from the MIME database;
// "" when the extension names no known type. Any thread.
QString FileTypeDescription(const QString& extension);

} // namespace Platform
