#pragma once

// File lists on the system clipboard, in the forms file managers exchange:
// - text/uri-list: one file:// URI per line, each line ended by CR LF (RFC 2483);
// - x-special/gnome-copied-files: "copy" or "cut", then one URI per line (GNOME, Xfce, MATE and
//   the file managers that follow them);
// - application/x-kde-cutselection: "1" for a cut, "0" for a copy (KDE).
// All three are written together, so that any file manager pastes what we cut or copy; any of
// them is read, so that we paste theirs. Only local files (file:// URIs) are taken; other URIs
// are left out. Names go on the clipboard and come back without a trailing "/" ("/" itself stays).
//
// Main thread only (the clipboard belongs to the GUI thread).

#include <QString>
#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
class QMimeData;
QT_END_NAMESPACE

namespace Platform {

inline constexpr char MimeUriList[] = "text/uri-list";
inline constexpr char MimeGnomeCopiedFiles[] = "x-special/gnome-copied-files";
inline constexpr char MimeKdeCutSelection[] = "application/x-kde-cutselection";

// A file list read from the clipboard: local paths in their clipboard order, and whether the
// files were cut (to be moved on paste) rather than copied.
struct ClipboardFiles
{
    QStringList files;
    bool isMove = false;
};

// The mime data of a file list for a copy (cut false) or a cut. Names that are empty or not
// absolute are left out; a list that keeps none gives null.
std::unique_ptr<QMimeData> MakeFileListMimeData(const QStringList& paths, bool cut);

// The file list held by mime data in any of the three forms (null or foreign data: an empty
// list). The names come from text/uri-list when it holds a local file, else from
// x-special/gnome-copied-files; the move flag is set by "cut" in x-special/gnome-copied-files or
// by "1" in application/x-kde-cutselection.
ClipboardFiles ReadFileListMimeData(const QMimeData* data);

// Puts the file list on the system clipboard (replacing what it held). False when the list keeps
// no name or there is no clipboard (no GUI application).
bool PutFilesOnClipboard(const QStringList& paths, bool cut);

// The file list on the system clipboard; empty when it holds none or there is no clipboard.
ClipboardFiles ReadClipboardFiles();

// Empties the system clipboard (after a paste of cut files, as file managers do).
void ClearClipboard();

} // namespace Platform
