#pragma once

// Path and file-name helpers.
//
// Everything here works on texts only and never asks the file system: whether something exists,
// is a folder or is the same file as something else is a question for the file system itself.
//
// - "/" is the only separator.
// - Paths compare exactly (case-sensitive, code unit by code unit), after lexical normalisation.
// - Extensions, masks, "DCIM", preset names and tree captions compare ignoring the case of the
//   ASCII letters A-Z only. Never Qt::CaseInsensitive for these: it folds all of Unicode.
// - Every text that becomes part of a file or folder name goes through CleanNamePart; every
//   finished name and folder level through IsValidNameComponent; every target path is built with
//   JoinInsideFolder / JoinLevelsInsideFolder (or checked with IsInsideFolder) before anything is
//   written.

#include <QChar>
#include <QString>
#include <QStringList>

namespace Platform {

inline constexpr QChar PathSeparator = QLatin1Char('/');

// Longest file or folder name the file system takes, in bytes of its UTF-8 form (NAME_MAX).
inline constexpr int NameMaxBytes = 255;

// ---- Trailing separator -------------------------------------------------------------------------

// The path with a trailing "/" added unless it ends with one. An empty path stays empty.
QString IncludeTrailingSlash(const QString& path);

// The path without its trailing run of "/". The root stays "/" ("//" gives "/"); "" stays "".
QString ExcludeTrailingSlash(const QString& path);

// ---- Lexical normalisation and exact comparison
// ---------------------------------------------------

// The path normalised by its text alone: runs of "/" collapse to one, "." levels go, ".." removes
// the level before it, and a trailing "/" goes. Nothing is asked of the file system, so a ".."
// after a symlink is resolved by the text, not by the link's target.
// - absolute: "/a//b/./c/../d/" gives "/a/b/d"; ".." at the root stays at the root ("/.." is "/").
// - relative: leading ".." levels are kept ("a/../../b" gives "../b"); what reduces to nothing
//   gives ".".
// - "" stays "".
QString NormalizePath(const QString& path);

// Exact (case-sensitive) comparison of the two normalised paths: below 0, 0 or above 0.
int ComparePaths(const QString& a, const QString& b);

// True when the two paths are the same text after NormalizePath ("/a/b/" and "/a//b" are; "/a/B"
// and "/a/b" are not).
bool SamePath(const QString& a, const QString& b);

// True when `path` lies strictly below `folder`, compared exactly after NormalizePath. Both must be
// absolute; a relative or empty text on either side, or a NUL in either, gives false.
// - The folder itself is NOT inside itself: IsInsideFolder("/a/b", "/a/b/") is false. Where the
//   folder itself should count, ask SamePath(path, folder) || IsInsideFolder(path, folder).
// - "/a/bc" is not inside "/a/b"; "/a/b/../c" is not inside "/a/b" (the ".." is resolved first).
// - Every absolute path but "/" itself is inside "/".
bool IsInsideFolder(const QString& path, const QString& folder);

// ---- ASCII-only case folding --------------------------------------------------------------------
// Only a-z and A-Z change; every other code unit ("É", "é", "ß", ...) stays as it is.

QChar AsciiUpper(QChar c);
QChar AsciiLower(QChar c);
QString AsciiUpper(const QString& text);
QString AsciiLower(const QString& text);

// Compares code unit by code unit after folding a-z to A-Z (so "_" sorts after the letters, as
// with the upper-case forms); a text that is a prefix of the other sorts first. Returns -1, 0 or 1.
int AsciiCompareNoCase(const QString& a, const QString& b);
bool AsciiEqualNoCase(const QString& a, const QString& b);
bool AsciiStartsWithNoCase(const QString& text, const QString& prefix);
bool AsciiEndsWithNoCase(const QString& text, const QString& suffix);

// ---- Name parts and name components -------------------------------------------------------------

// True for the code units CleanNamePart removes besides "/": NUL and the other C0 controls
// (below U+0020), DEL (U+007F) and the C1 controls (U+0080 to U+009F). C1 controls are never
// meant in a name; they come from text decoded with the wrong character set, and some terminals
// and file managers act on them.
bool IsNameControlChar(QChar c);

// `text` without "/" and without control characters (IsNameControlChar), for every text that
// becomes part of a file or folder name (subjects, authors, descriptions, separators, preset
// values, names from cameras, phones and URLs). Nothing else changes: the result may be empty or
// a blank, and blanks at either end stay.
QString CleanNamePart(const QString& text);

// True when `name` can be one level of a path: not "", "." or "..", no "/" and no NUL, and at
// most NameMaxBytes bytes in UTF-8. Other control characters are allowed here (a file on disk may
// have them in its name); texts we make up are cleaned with CleanNamePart first.
bool IsValidNameComponent(const QString& name);

// ---- Checked joins ------------------------------------------------------------------------------

// Builds `folder` + "/" + `relative` and returns true when the result lies inside `folder`.
// `folder` must be absolute and hold no NUL; it is used as given (with a trailing "/" added), not
// normalised. `relative` is split at "/" into levels, each of which must pass
// IsValidNameComponent, so ".." and "." levels, empty levels ("a//b"), a leading "/" and an empty
// `relative` are refused. One trailing "/" is allowed and kept (a folder text). On failure
// *result is left unchanged. Example: ("/dest", "2016/05/IMG_0001.JPG") gives
// "/dest/2016/05/IMG_0001.JPG"; ("/dest", "../etc/passwd") is refused.
bool JoinInsideFolder(const QString& folder, const QString& relative, QString* result);

// As JoinInsideFolder, for levels given one by one (folder names from a destination tree and a
// file name): every level must pass IsValidNameComponent, so a level holding "/" is refused
// rather than split; an empty list is refused. The result has no trailing "/".
bool JoinLevelsInsideFolder(const QString& folder, const QStringList& levels, QString* result);

// ---- File name parts ----------------------------------------------------------------------------

// The text after the last "/" (the whole text when it has none; "" for "/a/b/").
QString ExtractFileName(const QString& path);

// The text up to and including the last "/" ("" when it has none).
QString ExtractFilePath(const QString& path);

// The extension of the last level, with its dot: from the last "." of the file name to its end
// ("/a.b/c" has none, "IMG.JPG" gives ".JPG", "a.tar.gz" gives ".gz", "name." gives "."). A
// leading run of dots does not start an extension, so a hidden file's name is its own base name:
// ".bashrc" and "..jpg" have no extension, ".hidden.jpg" gives ".jpg". "" when there is none.
QString ExtractFileExt(const QString& path);

// `path` with the extension of ExtractFileExt replaced by `ext` (given with its dot), or with
// `ext` appended when there is none; an empty `ext` removes the extension.
// ChangeFileExt("/a/IMG.jpg", ".png") gives "/a/IMG.png"; ChangeFileExt(".bashrc", ".bak") gives
// ".bashrc.bak".
QString ChangeFileExt(const QString& path, const QString& ext);

} // namespace Platform
