/*
 * Finds pictures and descriptions for file types. FileTypeIcon resolves a name to a MIME type,
 * looks in a cache shared between threads, and on a miss has ThemeIcon run on the main thread and
 * stores what it yields. GenericFileIcon paints a plain folder or page for when no theme icon can
 * be had. FileTypeDescription goes by the extension alone and touches neither the cache nor the
 * theme.
 */
#include "Icons.h"

#include "MainThread.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <map>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace Platform {

namespace {

struct IconCache
{
    std::mutex Lock;
    std::map<std::pair<QString, int>, QImage> Images; // (MIME name, size) -> icon
};

IconCache& TheCache()
{
    static IconCache cache;
    return cache;
}

// stat follows links, so a link to a folder counts as a folder; a path on which stat fails does
// not.
bool IsFolder(const QString& fileName)
{
    struct stat st
    {
    };
    return !fileName.isEmpty() && ::stat(QFile::encodeName(fileName).constData(), &st) == 0
        && S_ISDIR(st.st_mode);
}

// False without an application object, and also with a plain QCoreApplication.
bool HaveGuiApplication()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// Main thread only: the theme's icon for the type, else the built-in picture.
QImage ThemeIcon(const QMimeType& mime, int size, bool folder)
{
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (!icon.isNull()) {
        QImage image = icon.pixmap(size, size).toImage();
        if (!image.isNull()) {
            image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // The theme may hold no picture of the wanted size. For size 64, one of 32 x 16 is
            // scaled to 64 x 32 and then centred 16 rows down on a clear square, so the result is
            // size x size.
            if (image.width() != size || image.height() != size)
                image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            if (image.width() != size || image.height() != size) {
                QImage square(size, size, QImage::Format_ARGB32_Premultiplied);
                square.fill(Qt::transparent);
                QPainter painter(&square);
                painter.drawImage((size - image.width()) / 2, (size - image.height()) / 2, image);
                painter.end();
                image = square;
            }
            return image;
        }
    }
    return GenericFileIcon(size, folder);
}

} // namespace

QImage GenericFileIcon(int size, bool folder)
{
    if (size <= 0)
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The outline grows with the picture but stays at least 1 wide: size 16 gives 1, size 64 gives
    // 2.
    painter.setPen(QPen(QColor(90, 90, 90), qMax<qreal>(1.0, s / 32)));
    if (folder) {
        QPainterPath path;
        path.moveTo(s * 0.06, s * 0.22);
        path.lineTo(s * 0.38, s * 0.22);
        path.lineTo(s * 0.46, s * 0.30);
        path.lineTo(s * 0.94, s * 0.30);
        path.lineTo(s * 0.94, s * 0.84);
        path.lineTo(s * 0.06, s * 0.84);
        path.closeSubpath();
        painter.setBrush(QColor(240, 200, 90));
        painter.drawPath(path);
    } else {
        QPainterPath path;
        path.moveTo(s * 0.20, s * 0.06);
        path.lineTo(s * 0.62, s * 0.06);
        path.lineTo(s * 0.82, s * 0.26);
        path.lineTo(s * 0.82, s * 0.94);
        path.lineTo(s * 0.20, s * 0.94);
        path.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(path);
        painter.drawLine(QPointF(s * 0.62, s * 0.06), QPointF(s * 0.62, s * 0.26));
        painter.drawLine(QPointF(s * 0.62, s * 0.26), QPointF(s * 0.82, s * 0.26));
    }
    painter.end();
    return image;
}

QImage FileTypeIcon(const QString& fileName, int size)
{
    if (size <= 0)
        return {};
    // Asked of the disk, because matching by extension cannot tell a folder; the content of other
    // files is not read.
    const bool folder = IsFolder(fileName);
    const QMimeDatabase db;
    const QMimeType mime = folder ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                                  : db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // Files of one type share an entry for a given size, so a list of .txt files needs one theme
    // lookup.
    const std::pair<QString, int> key { mime.name(), size };

    IconCache& cache = TheCache();
    {
        std::lock_guard lock(cache.Lock);
        const auto found = cache.Images.find(key);
        if (found != cache.Images.end())
            return found->second;
    }
    // This picture is not stored, so a later call with a GUI application can still get the theme's
    // icon.
    if (!HaveGuiApplication())
        return GenericFileIcon(size, folder);

    QImage image;
    // Captures by reference, so it must have finished before this function returns. The lock is
    // taken after ThemeIcon has done its work; if two threads fill the same key, emplace keeps the
    // first image.
    const auto fill = [&] {
        image = ThemeIcon(mime, size, folder);
        std::lock_guard lock(cache.Lock);
        cache.Images.emplace(key, image);
    };
    // Never hold the cache lock across the synchronised call.
    if (IsMainThread())
        fill();
    else if (!RunOnMainAndWait(fill) || image.isNull())
        image = GenericFileIcon(size, folder);
    return image;
}

QString FileTypeDescription(const QString& extension)
{
    QString ext = extension.trimmed();
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (ext.isEmpty() || ext.contains(QLatin1Char('/')))
        return {};
    const QMimeDatabase db;
    // A made-up name lets the extension be matched: ".txt" is looked up as "x.txt".
    const QMimeType mime
        = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    // An unknown extension yields the default type, which is turned into an empty description.
    if (!mime.isValid() || mime.isDefault())
        return {};
    return mime.comment();
}

} // namespace Platform
