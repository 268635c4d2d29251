#pragma once

// Shell routines of the application: opening documents and pictures in their programs,
// showing folders in the file manager, and turning a file URL into a path. Main thread.

#include <QDBusConnection>
#include <QString>

// Opens a document (a local file, or an http/https/ftp URL) in its program (xdg-open).
// Returns whether the desktop took the request.
bool ShellOpen(const QString& document);

// Opens a picture or movie file in its program, to edit it. Anything but a readable regular file
// whose extension is a picture or movie extension is refused (false).
bool ShellOpenNormal(const QString& file);

// Opens an existing folder in the file manager.
bool ShellExplore(const QString& folder);

// Shows an existing folder in the file manager, asking the running one through its D-Bus
// interface (org.freedesktop.FileManager1 ShowFolders) so that it can reuse a window already
// showing the folder; when no file manager answers there, opens the folder as ShellExplore does.
// The answer is awaited in the background; failures give no message.
void BringExplorerWindowToFront(const QString& folder);
// The same on a given bus, for tests.
void BringExplorerWindowToFront(const QString& folder, const QDBusConnection& bus);

// The local path of a "file:" URL (decoded from UTF-8; "+" stays "+"); "" for any other URL.
QString FileUrlToPath(const QString& fileUrl);
