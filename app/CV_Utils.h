#pragma once

// Text and path routines shared by the application: leading characters, the trailing
// separator, the "DCIM" camera folder, the on-disk spelling of a path, removable drives,
// characters file names cannot hold, a tree-node lookup and the widths of fields that must show
// their texts whole. Main thread.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

QT_BEGIN_NAMESPACE
class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
QT_END_NAMESPACE

namespace Platform {
struct DriveInfo;
}

// The text without its leading run of `c`.
QString StripLeadingChar(const QString& text, QChar c);

// The text with a trailing "/" unless it ends with one; "" stays "" (never the root).
QString AddTrailingBackslash(const QString& text);

// AddTrailingBackslash(path) + "DCIM".
QString GetDCIMPath(const QString& path);

// True when the last level of the path (one trailing "/" removed) is "DCIM", A-Z without case.
bool IsDCIMFolder(const QString& path);

// The path as it exists on disk: made absolute and lexically normalised, each level spelled as
// its folder lists it (the exact name when there is one, else the one entry equal to it ignoring
// the case of A-Z, as on FAT and exFAT cards), with a trailing "/". Throws std::runtime_error
// "Path <full path> does not exist!" when nothing exists there.
QString GetTrueCasePath(const QString& path);

// GetTrueCasePath over a given existence test (lstat by default), so that tests can stand in for
// a file system that ignores case.
QString GetTrueCasePath(const QString& path, const std::function<bool(const QString&)>& exists);

// True when the drive that holds the path (the mount with the longest mount point that is the
// path or a parent of it) is removable, on a USB bus, or an optical drive.
bool IsRemovableDrive(const QString& path);
// The same over a given drive list (Platform::ListDrives), for tests.
bool IsRemovableDrive(const QString& path, const QList<Platform::DriveInfo>& drives);

// False for "", else IsRemovableDrive(path).
bool IsRemovableDrivePath(const QString& path);

// Each of \ / : * ? " < > | replaced by "$".
QString ReplaceInvalidFileChars(const QString& text);

// The first item in tree order whose depth (top level 0) lies in minLevel..maxLevel and whose
// caption (column 0) equals `text` ignoring the case of A-Z; expanded into view when
// `makeVisible`. nullptr when none.
QTreeWidgetItem* FindTreeNodeByText(QTreeWidget* tree, const QString& text, int minLevel,
                                    bool makeVisible, int maxLevel);

// Keeps a combo box wide enough to show each of its entries, and each of `moreTexts` (texts its
// field shows that are no entry), whole in its font.
void FitComboToTexts(QComboBox* combo, const QStringList& moreTexts = {});

// Keeps an edit wide enough to show `text` whole in its font.
void FitEditToText(QLineEdit* edit, const QString& text);
