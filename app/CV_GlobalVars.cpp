/*
 * Derives the global paths from the program's location and the user's cache folder, and hands
 * documents, pictures and folders to the desktop. The start-up routine needs an existing
 * QCoreApplication, which supplies the program's path. The opening routines test their argument
 * first and return false without asking the desktop; true means that the request was taken, not
 * that a program has opened. Showing a folder tries D-Bus first and falls back to OpenFolder.
 */
#include "CV_GlobalVars.h"

#include "CV_Utils.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "Paths.h"
#include "UserFolders.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>
#include <QMimeDatabase>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

TDateTime gStartDate = 0;
QString gExeName;
QString gExePath;
QString gHelpFile;
QString gTempPath;
QString gTempFolder;
QString gDBName = QStringLiteral("CV_DB");

void InitGlobalPaths()
{
    gExeName = QCoreApplication::applicationFilePath();
    gExePath = Platform::ExtractFilePath(gExeName);
    gHelpFile = gExePath + QStringLiteral("Help/Index.htm");

    // Not the shared temporary folder: the user's own cache folder, as spelled on disk.
    const QString cache = Platform::UserCacheFolder();
    // An exception from the lookup of the spelling on disk ends here, so start-up goes on with the
    // folder as the platform gave it.
    try {
        gTempPath = Platform::IncludeTrailingSlash(GetTrueCasePath(cache));
    } catch (const std::exception&) {
        gTempPath = cache;
    }
    gTempFolder = gTempPath + QStringLiteral("Corvella/");
    // A folder that cannot be made is not reported: the program goes on without it.
    Platform::EnsurePrivateFolder(gTempFolder);
}

void CV_GlobalVars_Initialization()
{
    gStartDate = Platform::DateOf(Platform::Now());
    InitGlobalPaths();
}

void CV_GlobalVars_Finalization()
{
    // gDBName is left alone: its value comes from its definition, not from the start-up routine.
    gStartDate = 0;
    gExeName.clear();
    gExePath.clear();
    gHelpFile.clear();
    gTempPath.clear();
    gTempFolder.clear();
}

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder, while a broken link fails
// the test.
bool IsFolder(const QString& path)
{
    struct stat st
    {
    };
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0
        && S_ISDIR(st.st_mode);
}

bool OpenFolder(const QString& folder)
{
    if (!IsFolder(folder))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

bool ShellOpen(const QString& document)
{
    if (document.isEmpty())
        return false;
    // Tested before the path check because a URL does not start with "/". A relative path is
    // refused below, as its meaning would depend on the working directory.
    if (TB_IsUrl(document))
        return QDesktopServices::openUrl(QUrl(document, QUrl::StrictMode));
    if (!document.startsWith(QLatin1Char('/')))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(document));
}

bool IsExecutableFile(const QString& file)
{
    static const QStringList kExecutable
        = { QStringLiteral("application/x-executable"), QStringLiteral("application/x-shellscript"),
            QStringLiteral("application/x-desktop"), QStringLiteral("application/x-sharedlib"),
            QStringLiteral("application/x-pie-executable"),
            // Windows programs, which a compatibility layer may run when opened.
            QStringLiteral("application/x-ms-dos-executable"),
            QStringLiteral("application/x-msdownload"), QStringLiteral("application/x-msi") };
    const QMimeDatabase db;
    // Both the name and the content are asked: a script renamed to a picture's extension is still
    // a script, and a ".sh" file is one whatever it holds.
    for (const QMimeType& type : { db.mimeTypeForFile(file, QMimeDatabase::MatchExtension),
                                   db.mimeTypeForFile(file, QMimeDatabase::MatchContent) }) {
        // inherits also matches derived types, so a script type that descends from
        // application/x-executable is caught without being listed.
        for (const QString& name : kExecutable)
            if (type.inherits(name))
                return true;
    }
    return false;
}

bool ShellOpenNormal(const QString& file)
{
    if (file.isEmpty() || !file.startsWith(QLatin1Char('/')) || IsExecutableFile(file))
        return false;
    const QString ext = Platform::ExtractFileExt(file);
    if (!TB_IsPictureExt(ext) && !TB_IsMovieExt(ext))
        return false;
    const QByteArray name = QFile::encodeName(file);
    struct stat st
    {
    };
    // A folder or pipe with a picture's extension is refused here.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || ::access(name.constData(), R_OK) != 0)
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

bool ShellExplore(const QString& folder)
{
    return OpenFolder(folder);
}

void BringExplorerWindowToFront(const QString& folder, const QDBusConnection& bus)
{
    if (!IsFolder(folder))
        return;
    if (!bus.isConnected()) {
        OpenFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    call << QStringList { QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded) } << QString();
    // Not awaited here: the file manager may take its time to start, and the window stays live.
    auto* watcher
        = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), QCoreApplication::instance());
    // The folder is captured by value because this function has returned by the time the answer
    // comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher* self) {
                         if (self->isError())
                             OpenFolder(folder);
                         self->deleteLater();
                     });
}

void BringExplorerWindowToFront(const QString& folder)
{
    BringExplorerWindowToFront(folder, QDBusConnection::sessionBus());
}

QString FileUrlToPath(const QString& fileUrl)
{
    const QUrl url(fileUrl);
    if (!url.isValid() || !url.isLocalFile())
        return {};
    return url.toLocalFile();
}
