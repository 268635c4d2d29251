/*
 * Gives the tests their fixed folders, plain file helpers, a bounded wait and JPEGs with chosen
 * EXIF tags. The folders are set at compile time, and the functions keep no state between calls.
 * Failures come back as false or an empty value.
 */
#include "TestSupport.h"

#include "Metadata.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QThread>

namespace TestSupport {

QString CorpusDir()
{
    return QDir::cleanPath(QStringLiteral(CV_CORPUS_DIR));
}

QString BinDir()
{
    return QDir::cleanPath(QStringLiteral(CV_BIN_DIR));
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        // One last look, as the condition may have come true since the loop tested it.
        if (deadline.hasExpired())
            return pred();
        // Queued events and timers of this thread run here, so pred can depend on them.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::yieldCurrentThread();
    }
    return true;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure too.
    return f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    const QFileInfoList all
        = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : all) {
        if (info.isDir()) {
            // Each level puts its folder's name in front, so "c" in "a/b" comes back as "a/b/c".
            // Empty folders leave no trace.
            for (const QString& f : FilesBelow(info.filePath()))
                files << info.fileName() + "/" + f;
        } else {
            files << info.fileName();
        }
    }
    files.sort();
    return files;
}

QByteArray DatedJpeg(QSize size, QColor color, const QString& taken, int orientation)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray jpeg;
    {
        // The inner scope closes the buffer before the JPEG bytes are used.
        QBuffer buffer(&jpeg);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG", 90))
            return {};
    }
    Platform::FileMetadata meta;
    if ((orientation != 0 && !meta.SetExifOrientation(orientation))
        || !meta.SetExifString(QStringLiteral("Exif.Photo.DateTimeOriginal"), taken))
        return {};
    QByteArray dated;
    if (!Platform::WriteMetadata(jpeg, meta, true, false, dated))
        return {};
    return dated;
}

} // namespace TestSupport
