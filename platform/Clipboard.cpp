/*
 * Translates between lists of local paths and the clipboard's file formats, and exchanges them
 * with the system clipboard. Writing runs from PutFilesOnClipboard through MakeFileListMimeData,
 * which filters the names before it encodes them; reading runs from ReadClipboardFiles through
 * ReadFileListMimeData, which splits the bytes into lines and keeps those that decode to a local
 * path. The two mime data routines do not touch the clipboard, so they need no GUI application. No
 * state is kept between calls.
 */
#include "Clipboard.h"

#include "Paths.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QUrl>

namespace Platform {

namespace {

// Gives null unless a GUI application object exists, because QGuiApplication::clipboard() needs
// one; callers must test the result. The cast also fails for a plain QCoreApplication, as in a
// console program.
QClipboard* SystemClipboard()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard();
}

// The names as they go on the clipboard: absolute, without a trailing "/".
QStringList CleanNames(const QStringList& paths)
{
    QStringList names;
    names.reserve(paths.size());
    for (const QString& path : paths) {
        if (path.isEmpty() || !path.startsWith(PathSeparator) || path.contains(QChar(0)))
            continue;
        names.append(ExcludeTrailingSlash(path));
    }
    return names;
}

// The local path of one URI line, or an empty text for anything that is not a local file.
QString LocalPathOf(const QByteArray& line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#'))
        return QString();
    const QUrl url = QUrl::fromEncoded(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file"))
        return QString();
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        return QString();
    // Decoding comes before the checks: %20 becomes a space, and %00 becomes a NUL character that
    // the next test can then refuse.
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(PathSeparator) || path.contains(QChar(0)))
        return QString();
    return ExcludeTrailingSlash(path);
}

QList<QByteArray> Lines(const QByteArray& bytes)
{
    QByteArray text = bytes;
    // CR LF has to be replaced before the lone CR; the other way round, one line ending would turn
    // into two and add an empty line.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    return text.split('\n');
}

QStringList LocalPaths(const QList<QByteArray>& lines)
{
    QStringList paths;
    for (const QByteArray& line : lines) {
        const QString path = LocalPathOf(line);
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

} // namespace

std::unique_ptr<QMimeData> MakeFileListMimeData(const QStringList& paths, bool cut)
{
    const QStringList names = CleanNames(paths);
    if (names.isEmpty())
        return nullptr;

    QByteArray uriList;
    QByteArray gnome = cut ? QByteArrayLiteral("cut") : QByteArrayLiteral("copy");
    for (const QString& name : names) {
        const QByteArray uri = QUrl::fromLocalFile(name).toEncoded();
        uriList += uri + "\r\n";
        gnome += '\n' + uri;
    }

    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(MimeUriList), uriList);
    data->setData(QString::fromLatin1(MimeGnomeCopiedFiles), gnome);
    data->setData(QString::fromLatin1(MimeKdeCutSelection),
                  cut ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
    return data;
}

ClipboardFiles ReadFileListMimeData(const QMimeData* data)
{
    ClipboardFiles result;
    if (!data)
        return result;

    const QString uriFormat = QString::fromLatin1(MimeUriList);
    const QString gnomeFormat = QString::fromLatin1(MimeGnomeCopiedFiles);
    const QString kdeFormat = QString::fromLatin1(MimeKdeCutSelection);

    QStringList gnomeFiles;
    bool gnomeCut = false;
    if (data->hasFormat(gnomeFormat)) {
        QList<QByteArray> lines = Lines(data->data(gnomeFormat));
        if (!lines.isEmpty()) {
            // The first line is the action, not a name. With any other word there the whole block
            // is ignored, including its URIs.
            const QByteArray action = lines.takeFirst().trimmed();
            if (action == "cut" || action == "copy") {
                gnomeCut = action == "cut";
                gnomeFiles = LocalPaths(lines);
            }
        }
    }

    if (data->hasFormat(uriFormat))
        result.files = LocalPaths(Lines(data->data(uriFormat)));
    if (result.files.isEmpty())
        result.files = gnomeFiles;
    if (result.files.isEmpty())
        return result;

    const bool kdeCut
        = data->hasFormat(kdeFormat) && data->data(kdeFormat).trimmed() == QByteArrayLiteral("1");
    // A "cut" counts only if its own block named a local file; a KDE "1" counts for whichever list
    // was taken.
    result.isMove = (gnomeCut && !gnomeFiles.isEmpty()) || kdeCut;
    return result;
}

bool PutFilesOnClipboard(const QStringList& paths, bool cut)
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard)
        return false;
    std::unique_ptr<QMimeData> data = MakeFileListMimeData(paths, cut);
    if (!data)
        return false;
    // The clipboard takes ownership of the object, hence release().
    clipboard->setMimeData(data.release(), QClipboard::Clipboard);
    return true;
}

ClipboardFiles ReadClipboardFiles()
{
    QClipboard* clipboard = SystemClipboard();
    if (!clipboard)
        return {};
    return ReadFileListMimeData(clipboard->mimeData(QClipboard::Clipboard));
}

void ClearClipboard()
{
    if (QClipboard* clipboard = SystemClipboard())
        clipboard->clear(QClipboard::Clipboard);
}

} // namespace Platform
