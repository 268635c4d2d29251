// File dates and sizes, shell icons and type names, special folders and the module's start-up.

#include "KVRComps_ThumbsBrowser_Shell_Utils.h"

#include "Drives.h"
#include "Icons.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace {

// ==== File times ================================================================================

bool StatFile(const QString& fileName, struct stat& st)
{
    // An empty name is turned away before the system is asked. stat follows symbolic links, so the
    // times and size are those of the link's target, and a dangling link counts as a missing file.
    return !fileName.isEmpty() && ::stat(QFile::encodeName(fileName).constData(), &st) == 0;
}

// ==== Special folders ===========================================================================

struct SpecialFolders
{
    // Guards Filled and List together; every reader and writer of the two holds it for the whole
    // access, including while the list is being built.
    std::mutex Lock; // TB_SpecialFoldersLock
    // Tells a list that was never built, or was emptied at shut-down, from one that is ready to be
    // searched.
    bool Filled = false;
    QStringList List; // TB_SpecialFolders, each normalised with a trailing "/"
};

// A local static is built on first use, and the language makes that safe between threads, so the
// lock exists for whoever calls first.
SpecialFolders& TheSpecialFolders()
{
    static SpecialFolders folders;
    return folders;
}

QString FolderKey(const QString& folder)
{
    // An empty folder keeps an empty key, which callers take as "no folder"; it never turns into a
    // path.
    if (folder.isEmpty())
        return {};
    return TB_IncludeBackslash(Platform::NormalizePath(folder));
}

// The folder as the file system resolves it (every symbolic link on its way followed), with a
// trailing "/"; its plain key when it does not exist.
QString ResolvedFolderKey(const QString& folder)
{
    const QString key = FolderKey(folder);
    if (key.isEmpty())
        return key;
    // canonicalFilePath gives an empty string when the target does not exist. If /home/u/Pics
    // links to /data/pics, the key becomes "/data/pics/".
    const QString resolved = QFileInfo(key).canonicalFilePath();
    return resolved.isEmpty() ? key : TB_IncludeBackslash(resolved);
}

QString StandardLocation(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location);
}

// XDG_xxx_DIR="..." entries of the user's user-dirs.dirs, "$HOME" expanded.
QStringList XdgUserFolders()
{
    QStringList folders;
    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
               + QStringLiteral("/user-dirs.dirs"));
    // Without a readable file the list is simply empty, and the other sources of special folders
    // still count.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return folders;
    const QString home = QDir::homePath();
    while (!file.atEnd()) {
        // Trimming removes the line end and any indentation, so the prefix test also accepts
        // indented entries.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("XDG_")) || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // The size test keeps a single quote character from being taken as both the opening and
        // the closing one.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"'))
            && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        // "$HOME" is five characters long. With the home folder /home/u, "$HOME/Music" leaves
        // "/Music" after mid(5) and becomes "/home/u/Music".
        if (value.startsWith(QLatin1String("$HOME")))
            value = home + value.mid(5);
        // Values that are still not absolute are dropped, since they name no fixed folder.
        if (value.startsWith(QLatin1Char('/')))
            folders << value;
    }
    return folders;
}

// Every mount point of this process's mount table, the hidden ones too.
QStringList MountPoints()
{
    QStringList points;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    // A table that cannot be opened gives no mount points; TB_IsDriveRoot then still has its
    // comparison of devices to go by.
    if (!table.open(QIODevice::ReadOnly))
        return points;
    for (const Platform::MountEntry& entry : Platform::ParseMountInfo(table.readAll()))
        points << entry.mountPoint;
    return points;
}

} // namespace

// ==== Dates and sizes ===========================================================================

bool TB_FileTimeToDateTime(const struct timespec& fileTime, TDateTime& dateTime)
{
    const std::optional<TDateTime> value = Platform::FileTimeToDateTime(fileTime);
    if (!value)
        return false;
    // The output is written only on success, so a caller's starting value survives a failed
    // conversion; TB_SearchRecDate relies on this for its 0.
    dateTime = *value;
    return true;
}

TDateTime TB_SearchRecDate(const struct stat& record)
{
    TDateTime value = 0;
    TB_FileTimeToDateTime(record.st_mtim, value);
    return value;
}

TDateTime TB_SearchRecDate(const QFileInfo& record)
{
    struct stat st
    {
    };
    // The file is looked up anew, because a QFileInfo may hold cached values. Its own time serves
    // only when the lookup fails, for example because the file has gone since.
    if (StatFile(record.absoluteFilePath(), st))
        return TB_SearchRecDate(st);
    return Platform::FromQDateTime(record.lastModified()).value_or(0);
}

std::optional<TDateTime> TB_FindFileDate(const QString& fileName)
{
    struct stat st
    {
    };
    TDateTime value = 0;
    // A date that cannot be converted gives nullopt just like a missing file, so TB_GetFileDate
    // answers with the current time in both cases.
    if (!StatFile(fileName, st) || !TB_FileTimeToDateTime(st.st_mtim, value))
        return std::nullopt;
    return value;
}

std::optional<qint64> TB_FindFileSize(const QString& fileName)
{
    struct stat st
    {
    };
    if (!StatFile(fileName, st))
        return std::nullopt;
    return qint64(st.st_size);
}

TDateTime TB_GetFileDate(const QString& fileName)
{
    return TB_FindFileDate(fileName).value_or(Platform::Now());
}

qint64 TB_GetFileSize(const QString& fileName)
{
    return TB_FindFileSize(fileName).value_or(0);
}

bool TB_GetFileDates(const QString& fileName, TDateTime& creation, TDateTime& lastAccess,
                     TDateTime& lastWrite)
{
    if (fileName.isEmpty())
        return false;
    struct statx stx
    {
    };
    // No flag against following links is passed, so this describes a link's target, as StatFile
    // does. The mask names the times wanted; stx_mask tells afterwards which were delivered.
    if (::statx(AT_FDCWD, QFile::encodeName(fileName).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_ATIME | STATX_MTIME | STATX_BTIME, &stx)
        != 0)
        return false;
    // statx has a timestamp type of its own, so the two fields are copied into a timespec for the
    // shared conversion.
    const auto convert = [](const struct statx_timestamp& t, TDateTime& out) {
        struct timespec ts
        {
        };
        ts.tv_sec = t.tv_sec;
        ts.tv_nsec = t.tv_nsec;
        return TB_FileTimeToDateTime(ts, out);
    };
    // The write time goes first because it may have to serve as the creation time below. If only
    // the access time fails, lastWrite has already been changed.
    if (!convert(stx.stx_mtime, lastWrite) || !convert(stx.stx_atime, lastAccess))
        return false;
    // Not every file system keeps a birth time; the modification time stands in for it.
    if ((stx.stx_mask & STATX_BTIME) != 0)
        return convert(stx.stx_btime, creation);
    // Reached only when no birth time was delivered; one that was delivered but does not convert
    // makes the call fail instead.
    creation = lastWrite;
    return true;
}

bool TB_SetFileDates(const QString& fileName, TDateTime dateTime, bool setCreation,
                     bool setLastWrite, bool setLastAccess)
{
    Q_UNUSED(setCreation) // a birth time cannot be set on Linux
    struct stat st
    {
    };
    // Checked before the flags, so a missing file gives false even when no time is to be set.
    if (!StatFile(fileName, st))
        return false;
    const std::optional<struct timespec> fileTime = Platform::DateTimeToFileTime(dateTime);
    if (!fileTime)
        return false;
    struct timespec times[2];
    // Slot 0 is the access time and slot 1 the write time. UTIME_OMIT makes the system leave a
    // slot's time alone, so setting one does not disturb the other.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    if (setLastAccess)
        times[0] = *fileTime;
    if (setLastWrite)
        times[1] = *fileTime;
    // With nothing to write the system call is skipped. A request for the creation time alone
    // therefore succeeds on an existing file with a valid date and changes nothing.
    if (!setLastAccess && !setLastWrite)
        return true;
    return ::utimensat(AT_FDCWD, QFile::encodeName(fileName).constData(), times, 0) == 0;
}

QString TB_GetShortDateFormat()
{
    // Qt's date codes (d, dd, M, MM, MMM, yy, yyyy, 'text') read the same in our formatter,
    // whose letters ignore case.
    return QLocale::system().dateFormat(QLocale::ShortFormat);
}

// ==== Shell icons and type names ================================================================

bool TB_GetShellIcon(const QString& fileName, QImage& bitmap, bool jumbo)
{
    QImage icon = Platform::FileTypeIcon(fileName, jumbo ? 256 : 32);
    // When nothing comes at 256 the small size is tried, so a jumbo request can end with a
    // 32-pixel icon. The caller's bitmap is touched only on success.
    if (icon.isNull() && jumbo)
        icon = Platform::FileTypeIcon(fileName, 32);
    if (icon.isNull())
        return false;
    bitmap = icon;
    return true;
}

QString TB_GetFileTypeName(const QString& ext)
{
    return Platform::FileTypeDescription(ext);
}

// ==== Special folders ===========================================================================

QString TB_GetSpecialFolderPath(int csidl)
{
    QString path;
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        path = StandardLocation(QStandardPaths::DesktopLocation);
        break;
    case CSIDL_PERSONAL:
        path = StandardLocation(QStandardPaths::DocumentsLocation);
        break;
    case CSIDL_MYMUSIC:
        path = StandardLocation(QStandardPaths::MusicLocation);
        break;
    case CSIDL_MYVIDEO:
        path = StandardLocation(QStandardPaths::MoviesLocation);
        break;
    case CSIDL_MYPICTURES:
        path = StandardLocation(QStandardPaths::PicturesLocation);
        break;
    case CSIDL_FONTS:
        path = StandardLocation(QStandardPaths::FontsLocation);
        break;
    // The generic locations carry no application name: these are the user's shared folders, not
    // this program's own.
    case CSIDL_APPDATA:
        path = StandardLocation(QStandardPaths::GenericConfigLocation);
        break;
    case CSIDL_LOCAL_APPDATA:
        path = StandardLocation(QStandardPaths::GenericDataLocation);
        break;
    case CSIDL_INTERNET_CACHE:
        path = StandardLocation(QStandardPaths::GenericCacheLocation);
        break;
    case CSIDL_PROFILE:
        path = QDir::homePath();
        break;
    default:
        break;
    }
    // Identifiers without a case arrive here with an empty path and return it, which lets
    // TB_FillSpecialFolders try a whole range of numbers.
    return path.isEmpty() ? path : Platform::ExcludeTrailingSlash(Platform::NormalizePath(path));
}

void TB_FillSpecialFolders(QStringList& list)
{
    list.clear();
    // Each folder as named and as the file system resolves it; the mount points as the kernel
    // lists them (resolved already, and a hung network disk must not hold up the start).
    const auto addKey = [&list](const QString& key) {
        // The leading "/" test drops empty and relative keys; the search drops repeats, such as
        // the desktop folder, which two identifiers share.
        if (key.startsWith(QLatin1Char('/')) && !list.contains(key))
            list << key;
    };
    const auto add = [&addKey](const QString& folder) {
        addKey(FolderKey(folder));
        addKey(ResolvedFolderKey(folder));
    };
    for (int csidl = 0; csidl <= 59; ++csidl)
        add(TB_GetSpecialFolderPath(csidl));
    add(QDir::homePath());
    for (const QStandardPaths::StandardLocation location :
         { QStandardPaths::DownloadLocation, QStandardPaths::TempLocation })
        add(StandardLocation(location));
    for (const QString& folder : XdgUserFolders())
        add(folder);
    // Added by itself so that the root is listed even when the mount table cannot be read.
    addKey(QStringLiteral("/"));
    for (const QString& point : MountPoints())
        addKey(FolderKey(point));
}

bool TB_IsSpecialFolder(const QString& folder)
{
    // Resolved before the lock is taken, so a slow disk does not hold up other threads. One lookup
    // is enough because the list holds the resolved form of the named folders too.
    const QString key = ResolvedFolderKey(folder);
    if (key.isEmpty())
        return false;
    SpecialFolders& folders = TheSpecialFolders();
    std::lock_guard lock(folders.Lock);
    // Covers a call before start-up or after shut-down. Once filled, the list is a snapshot: disks
    // mounted later are not in it until it is filled again.
    if (!folders.Filled) {
        TB_FillSpecialFolders(folders.List);
        folders.Filled = true;
    }
    return folders.List.contains(key);
}

bool TB_IsDriveRoot(const QString& folder)
{
    const QString path = Platform::NormalizePath(folder);
    if (path == QLatin1String("/"))
        return true;
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    // The table is read on each call, so a disk mounted a moment ago counts at once, unlike in the
    // special-folder list.
    if (MountPoints().contains(path))
        return true;
    // A file system mounted where this process's table does not show it still has a device
    // of its own.
    struct stat self
    {
    }, parent {};
    if (::stat(QFile::encodeName(path).constData(), &self) != 0 || !S_ISDIR(self.st_mode))
        return false;
    if (::stat(QFile::encodeName(TB_ParentFolder(path)).constData(), &parent) != 0)
        return false;
    // If /mnt/usb is on device 2065 and /mnt on 2049, the folder is a root; an ordinary subfolder
    // shares its parent's number. A bind mount within one file system shares it too and is
    // recognised only through the table.
    return self.st_dev != parent.st_dev;
}

// ==== Start-up ==================================================================================

void ThumbsBrowserShellUtilsStartUp()
{
    TB_DefaultFileRenameFormat();
    TB_DefaultFolderRenameFormat();
    SpecialFolders& folders = TheSpecialFolders();
    std::lock_guard lock(folders.Lock);
    // Filling clears the list first, so calling start-up again refreshes it. Lookups from other
    // threads wait until it is complete.
    TB_FillSpecialFolders(folders.List);
    folders.Filled = true;
}

void ThumbsBrowserShellUtilsShutDown()
{
    SpecialFolders& folders = TheSpecialFolders();
    std::lock_guard lock(folders.Lock);
    folders.List.clear();
    // Reset along with the list; otherwise a later lookup would search the empty list instead of
    // building it anew.
    folders.Filled = false;
}
