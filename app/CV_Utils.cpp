/*
 * Provides path, name and widget helpers that keep no state between calls. Some path routines look
 * at the text alone, while GetTrueCasePath lists the folders level by level and IsRemovableDrive
 * looks up the drive holding the path. Where a routine has two overloads, the longer one does the
 * work and the shorter one supplies the real file system or drive list. The widget helpers return
 * at once when given a null widget.
 */
#include "CV_Utils.h"

#include "Drives.h"
#include "Paths.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTreeWidget>

#include <algorithm>

#include <functional>
#include <stdexcept>

#include <dirent.h>
#include <sys/stat.h>

QString StripLeadingChar(const QString& text, QChar c)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == c)
        ++i;
    return text.mid(i);
}

QString AddTrailingBackslash(const QString& text)
{
    return Platform::IncludeTrailingSlash(text);
}

// An empty path stays empty before the join, so the result is the relative "DCIM" and not "/DCIM".
QString GetDCIMPath(const QString& path)
{
    return AddTrailingBackslash(path) + QStringLiteral("DCIM");
}

bool IsDCIMFolder(const QString& path)
{
    QString trimmed = path;
    // Without this, "/card/DCIM/" would be compared by the empty text after its last slash.
    if (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return Platform::AsciiEqualNoCase(Platform::ExtractFileName(trimmed), QStringLiteral("DCIM"));
}

namespace {

// lstat looks at a link itself and does not follow it, so a symbolic link whose target is gone
// still counts as existing.
bool Exists(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The name of `name` as the folder lists it: the exact entry when there is one, else the one
// entry equal to it ignoring the case of A-Z; `name` itself when the folder cannot be listed or
// the match is not unique.
QString StoredName(const QString& folder, const QString& name)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr)
        return name;
    QStringList matches;
    bool exact = false;
    while (const dirent* entry = ::readdir(dir)) {
        const QString entryName = QFile::decodeName(entry->d_name);
        if (entryName == name) {
            // Leaves the loop with break instead of returning, so that closedir below still runs.
            exact = true;
            break;
        }
        if (Platform::AsciiEqualNoCase(entryName, name))
            matches << entryName;
    }
    ::closedir(dir);
    // With "DCIM" and "dcim" side by side, a request for "Dcim" has two matches and no exact one;
    // the name goes back as given instead of picking one of them.
    if (exact || matches.size() != 1)
        return name;
    return matches.first();
}

} // namespace

QString GetTrueCasePath(const QString& path)
{
    return GetTrueCasePath(path, Exists);
}

QString GetTrueCasePath(const QString& path, const std::function<bool(const QString&)>& exists)
{
    const QString full = Platform::NormalizePath(
        QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    // Must come before the level loop, because StoredName falls back to the given name without an
    // error and would not notice a missing path.
    if (!exists(full)) {
        throw std::runtime_error(
            QStringLiteral("Path %1 does not exist!").arg(full).toUtf8().toStdString());
    }
    // Grows from the root, so each level is looked up in a folder whose spelling is already
    // settled: "/", then "/media/", then "/media/card/". The root itself has no levels and stays
    // "/".
    QString result = QStringLiteral("/");
    for (const QString& level : full.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        result += StoredName(result, level) + QLatin1Char('/');
    return result;
}

bool IsRemovableDrive(const QString& path, const QList<Platform::DriveInfo>& drives)
{
    // An empty path would otherwise be taken as relative and answer for the drive of the current
    // directory.
    if (path.isEmpty())
        return false;
    const QString full = Platform::NormalizePath(
        QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    const std::optional<Platform::DriveInfo> drive = Platform::DriveOfPath(drives, full);
    if (!drive)
        return false;
    // One sign is enough. The flags are asked beside the kind, so a drive on a USB bus counts even
    // when its kind is something else.
    return drive->kind == Platform::DriveKind::Removable
        || drive->kind == Platform::DriveKind::Optical || drive->removable || drive->usb
        || drive->optical;
}

bool IsRemovableDrive(const QString& path)
{
    return IsRemovableDrive(path, Platform::ListDrives());
}

bool IsRemovableDrivePath(const QString& path)
{
    return !path.isEmpty() && IsRemovableDrive(path);
}

// Replaces one character by one, so the length stays the same: "a:b?" becomes "a$b$". Slashes are
// replaced too, so pass a single name and not a whole path.
QString ReplaceInvalidFileChars(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        switch (c.unicode()) {
        case u'\\':
        case u'/':
        case u':':
        case u'*':
        case u'?':
        case u'"':
        case u'<':
        case u'>':
        case u'|':
            c = QLatin1Char('$');
            break;
        default:
            break;
        }
    }
    return result;
}

QTreeWidgetItem* FindTreeNodeByText(QTreeWidget* tree, const QString& text, int minLevel,
                                    bool makeVisible, int maxLevel)
{
    if (tree == nullptr)
        return nullptr;
    QTreeWidgetItem* found = nullptr;
    // A std::function and not `auto`, because the lambda calls itself by name. An item is tested
    // before its children, so a parent wins over a child with the same caption.
    const std::function<bool(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int level) {
        if (level >= minLevel && level <= maxLevel
            && Platform::AsciiEqualNoCase(item->text(0), text)) {
            found = item;
            return true;
        }
        // Children are visited even when this item lies outside the level range: with minLevel 2,
        // the walk still has to pass levels 0 and 1.
        for (int i = 0; i < item->childCount(); ++i) {
            if (walk(item->child(i), level + 1))
                return true;
        }
        return false;
    };
    for (int i = 0; i < tree->topLevelItemCount() && found == nullptr; ++i)
        walk(tree->topLevelItem(i), 0);
    if (found != nullptr && makeVisible) {
        // An item can be seen only when all its ancestors are open. The found item itself is not
        // expanded.
        for (QTreeWidgetItem* parent = found->parent(); parent != nullptr;
             parent = parent->parent())
            parent->setExpanded(true);
        tree->scrollToItem(found);
    }
    return found;
}

void FitComboToTexts(QComboBox* combo, const QStringList& moreTexts)
{
    if (!combo)
        return;
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const QFontMetrics metrics(combo->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    for (const QString& text : moreTexts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    // Room around the text inside the field (the label's inset, an editable field's margins).
    widest += metrics.averageCharWidth();
    QStyleOptionComboBox option;
    // Fills in state common to all widgets, such as font and palette, but not what is special to a
    // combo box; `editable` is therefore set by hand before the style works out the frame and
    // arrow.
    option.initFrom(combo);
    option.editable = combo->isEditable();
    const QSize needed = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                                          QSize(widest, metrics.height()), combo);
    // The minimum can grow but not shrink here, so a later call with shorter texts leaves the
    // width alone.
    combo->setMinimumWidth(std::max(combo->minimumWidth(), needed.width()));
}

void FitEditToText(QLineEdit* edit, const QString& text)
{
    if (!edit)
        return;
    const QFontMetrics metrics(edit->font());
    // The edit's own inner margins and cursor room: what it keeps around its text.
    const QMargins margins = edit->textMargins();
    // A text 100 wide, margins of 2 and 2 and an "x" of 7 give 100 + 2 + 2 + 4 + 7 = 115. The
    // style adds the frame afterwards.
    const int inner = metrics.horizontalAdvance(text) + margins.left() + margins.right() + 4
        + metrics.horizontalAdvance(QLatin1Char('x'));
    QStyleOptionFrame option;
    option.initFrom(edit);
    // initFrom leaves the line width unset. An edit without a frame gets 0, so no room is reserved
    // for one.
    option.lineWidth = edit->hasFrame()
        ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
        : 0;
    const QSize needed = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                         QSize(inner, metrics.height()), edit);
    edit->setMinimumWidth(std::max(edit->minimumWidth(), needed.width()));
}
