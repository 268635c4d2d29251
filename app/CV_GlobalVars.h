#pragma once

// The application's global paths, set once at start-up and cleared at shut-down, and its shell
// routines: opening documents and pictures in their programs, showing folders in the file
// manager, and turning a file URL into a path. Main thread.

#include "DateTime.h"

#include <QDBusConnection>
#include <QString>

// The day the program started (time part 0).
extern TDateTime gStartDate;
// The program file's full path, its folder (with a trailing "/") and the help file.
extern QString gExeName;
extern QString gExePath;
extern QString gHelpFile;
// The user's cache folder as spelled on disk, with a trailing "/", and the program's own folder in
// it ("Corvella/"), made private to the user.
extern QString gTempPath;
extern QString gTempFolder;
// The table name of the thumbnail cache and the name of its folder under gTempFolder.
extern QString gDBName;

// Fills the path globals.
void InitGlobalPaths();
// The module's start-up (gStartDate, then InitGlobalPaths) and shut-down (clears the globals).
void CV_GlobalVars_Initialization();
void CV_GlobalVars_Finalization();

// Opens a document (a local file, or an http/https/ftp URL) in its program (xdg-open).
// Returns whether the desktop took the request.
bool ShellOpen(const QString& document);

// The file is a program, a script, a shared library or a desktop entry by its name or content.
bool IsExecutableFile(const QString& file);

// Opens a picture or movie file in its program, to edit it. A program or script is refused, and
// so is anything but a readable regular file whose extension is a picture or movie extension
// (false).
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
