/*
 * Finds the user's standard folders and prepares a folder that only this user can enter. The paths
 * are returned with a closing slash, so a file name can be added directly. EnsurePrivateFolder
 * creates what is missing, then applies the same checks of type, owner and mode to new and
 * existing folders alike.
 */
#include "UserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

QString WithSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

QString UserConfigFolder()
{
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QString UserCacheFolder()
{
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
}

QString UserRuntimeFolder()
{
    // The environment variable goes first; an empty one counts as unset and leaves the choice to
    // Qt.
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty())
        return WithSlash(QString::fromLocal8Bit(xdg));
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
}

bool EnsurePrivateFolder(const QString& path, QString* error)
{
    if (path.isEmpty()) {
        SetError(error, QStringLiteral("empty folder path"));
        return false;
    }
    // Cleaning also drops a closing slash, which matters below: lstat on "dir/" would follow a
    // link named "dir" instead of reporting it.
    const QString clean = QDir::cleanPath(path);
    const QByteArray native = QFile::encodeName(clean);

    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        // Only a missing folder leads to creation; another error, such as a denied search, ends
        // the call.
        if (errno != ENOENT) {
            SetError(error, QStringLiteral("%1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        const QString parent = QFileInfo(clean).path();
        if (!QDir().mkpath(parent)) {
            SetError(error, QStringLiteral("%1: cannot create the parent folder").arg(clean));
            return false;
        }
        // Another process may create the folder between lstat and mkdir, so EEXIST is accepted;
        // the second lstat then fetches what is really there for the checks that follow.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            SetError(error, QStringLiteral("%1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        if (::lstat(native.constData(), &st) != 0) {
            SetError(error, QStringLiteral("%1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
    }
    if (S_ISLNK(st.st_mode)) {
        SetError(error, QStringLiteral("%1 is a symbolic link").arg(clean));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetError(error, QStringLiteral("%1 is not a folder").arg(clean));
        return false;
    }
    // The effective user is compared, as it is the one that owns newly made files.
    if (st.st_uid != ::geteuid()) {
        SetError(error, QStringLiteral("%1 belongs to another user").arg(clean));
        return false;
    }
    // Mode 0755 masked with 0077 leaves 0055, so the folder is set to 0700; with 0700 the mask
    // leaves 0 and chmod is not called.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        SetError(error, QStringLiteral("%1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

} // namespace Platform
