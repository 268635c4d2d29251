#include "Devices.h"

#include "Imaging.h"
#include "Paths.h"

#include <gphoto2/gphoto2.h>

#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

const QString InUseText = QStringLiteral(
    "The device is in use by another program (often the desktop's file manager): close it, or "
    "unmount the device, and try again.");

// ---- Process-wide state: the registry of opened devices and the two test hooks ----------------

struct Registry
{
    // Held across the library's own loading and unloading: listing devices, opening and closing
    // a device (its drivers are shared objects loaded on demand, and the loader is not safe for
    // two threads at once). Recursive: a device that fails to open is let go while it is held.
    // Declared first, so that it outlives the devices still open when the process ends.
    std::recursive_mutex library;
    // libgphoto2's list of camera drivers, loaded once under `library` on first use (loading it
    // reads every driver and takes a good part of a second) and read-only afterwards.
    CameraAbilitiesList* abilities = nullptr;

    // Guards `open` and `opening`; never held while libgphoto2 works, so that looking up an
    // opened device never waits for another device to answer.
    std::mutex lock;
    std::condition_variable opened; // signalled whenever an opening ends
    std::map<QString, std::shared_ptr<Device>> open; // by port
    QSet<QString> opening; // ports being opened right now
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

struct TestHooks
{
    std::mutex lock;
    QList<DeviceInfo> devices;
    DeviceFaultHook fault;
};

TestHooks& TheTestHooks()
{
    static TestHooks hooks;
    return hooks;
}

// The abilities list; call with the registry's library lock held. Null with `error` when it cannot
// be loaded.
CameraAbilitiesList* AbilitiesLocked(GPContext* context, QString& error)
{
    Registry& reg = TheRegistry();
    if (reg.abilities)
        return reg.abilities;
    CameraAbilitiesList* list = nullptr;
    int r = gp_abilities_list_new(&list);
    if (r >= GP_OK)
        r = gp_abilities_list_load(list, context);
    if (r < GP_OK) {
        if (list)
            gp_abilities_list_free(list);
        error = QStringLiteral("The list of camera drivers could not be loaded: %1")
                    .arg(QString::fromUtf8(gp_result_as_string(r)));
        return nullptr;
    }
    reg.abilities = list;
    return list;
}

// True when a test's fault hook lets the operation run.
bool FaultHookAllows(const QString& op, const QString& id)
{
    DeviceFaultHook hook;
    {
        TestHooks& hooks = TheTestHooks();
        std::lock_guard<std::mutex> guard(hooks.lock);
        hook = hooks.fault;
    }
    return !hook || hook(op, id);
}

// ---- Ids ----------------------------------------------------------------------------------------

// "%" and "|" escaped, so that "|" can join port and model in a device id.
QString EscapeIdPart(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('%'), QStringLiteral("%25"));
    out.replace(QLatin1Char('|'), QStringLiteral("%7C"));
    return out;
}

QString UnescapeIdPart(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("%7C"), QStringLiteral("|"));
    out.replace(QStringLiteral("%25"), QStringLiteral("%"));
    return out;
}

// An object id as the root "/" or "/a/b" (no trailing "/"); empty means the root.
QString NormalizeObjectId(const QString& id)
{
    QString out = id.isEmpty() ? QStringLiteral("/") : id;
    if (!out.startsWith(QLatin1Char('/')))
        out.prepend(QLatin1Char('/'));
    while (out.size() > 1 && out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

// Splits a normalised object id into its folder ("/" for the root's children) and its name.
void SplitObjectId(const QString& id, QString& folder, QString& name)
{
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    folder = slash <= 0 ? QStringLiteral("/") : id.left(slash);
    name = id.mid(slash + 1);
}

QString ChildId(const QString& folder, const QString& name)
{
    return folder == QLatin1String("/") ? QLatin1Char('/') + name
                                        : folder + QLatin1Char('/') + name;
}

bool IsDiskPort(const QString& port)
{
    return port.startsWith(QLatin1String("disk:"));
}

DeviceRole RoleOfAbilities(const CameraAbilities& abilities)
{
    return (abilities.device_type & GP_DEVICE_AUDIO_PLAYER) ? DeviceRole::Portable
                                                            : DeviceRole::Camera;
}

// Collects what libgphoto2 reports through a context while a call runs (its own words often
// say more than the result code, e.g. which USB interface could not be claimed).
void ContextErrorFunc(GPContext*, const char* text, void* data)
{
    if (text && data)
        static_cast<QString*>(data)->append(QString::fromUtf8(text).trimmed());
}

// The plain-words error of a failed libgphoto2 call.
QString GpErrorText(int result, const QString& what, const QString& libraryText)
{
    if (result == GP_ERROR_IO_USB_CLAIM || result == GP_ERROR_IO_LOCK
        || libraryText.contains(QLatin1String("claim"), Qt::CaseInsensitive))
        return InUseText;
    QString text = what + QStringLiteral(": ") + QString::fromUtf8(gp_result_as_string(result));
    if (!libraryText.isEmpty())
        text += QStringLiteral(" (") + libraryText + QLatin1Char(')');
    return text;
}

} // namespace

// ---- DeviceInfo ---------------------------------------------------------------------------------

QString DeviceInfo::Vendor() const
{
    const QString trimmed = model.trimmed();
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    return space < 0 ? trimmed : trimmed.left(space);
}

QString DeviceInfo::Id() const
{
    return EscapeIdPart(port) + QLatin1Char('|') + EscapeIdPart(model);
}

bool ParseDeviceId(const QString& id, QString& port, QString& model)
{
    const qsizetype bar = id.indexOf(QLatin1Char('|'));
    if (bar <= 0 || id.indexOf(QLatin1Char('|'), bar + 1) >= 0)
        return false;
    port = UnescapeIdPart(id.left(bar));
    model = UnescapeIdPart(id.mid(bar + 1));
    return !model.isEmpty();
}

// ---- Listing devices ----------------------------------------------------------------------------

bool ListDevices(DeviceRole role, QList<DeviceInfo>& out, QString& error)
{
    out.clear();
    QString libraryText;
    GPContext* context = gp_context_new();
    gp_context_set_error_func(context, ContextErrorFunc, &libraryText);
    bool ok = true;
    {
        std::lock_guard<std::recursive_mutex> guard(TheRegistry().library);
        CameraAbilitiesList* abilities = AbilitiesLocked(context, error);
        CameraList* found = nullptr;
        int r = abilities ? gp_list_new(&found) : GP_ERROR;
        if (r >= GP_OK)
            r = gp_camera_autodetect(found, context);
        if (!abilities) {
            ok = false;
        } else if (r < GP_OK) {
            error = GpErrorText(r, QStringLiteral("Unable to ask for the connected devices"),
                                libraryText);
            ok = false;
        } else {
            const int count = gp_list_count(found);
            for (int i = 0; i < count; ++i) {
                const char* model = nullptr;
                const char* port = nullptr;
                if (gp_list_get_name(found, i, &model) < GP_OK
                    || gp_list_get_value(found, i, &port) < GP_OK || !model || !port)
                    continue;
                DeviceInfo info;
                info.model = QString::fromUtf8(model);
                info.port = QString::fromUtf8(port);
                if (IsDiskPort(info.port))
                    continue; // a mounted card: a drive, not a device
                const int index = gp_abilities_list_lookup_model(abilities, model);
                CameraAbilities a;
                if (index < GP_OK || gp_abilities_list_get_abilities(abilities, index, &a) < GP_OK)
                    continue;
                info.role = RoleOfAbilities(a);
                if (info.role == role)
                    out.append(info);
            }
        }
        if (found)
            gp_list_free(found);
    }
    gp_context_unref(context);
    if (!ok)
        return false;

    TestHooks& hooks = TheTestHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    for (const DeviceInfo& test : hooks.devices) {
        if (test.role != role)
            continue;
        bool known = false;
        for (const DeviceInfo& d : out)
            known = known || d.port == test.port;
        if (!known)
            out.append(test);
    }
    return true;
}

void AddTestDevice(const DeviceInfo& info)
{
    TestHooks& hooks = TheTestHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.devices.removeIf([&](const DeviceInfo& d) { return d.port == info.port; });
    hooks.devices.append(info);
}

void ClearTestDevices()
{
    TestHooks& hooks = TheTestHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.devices.clear();
}

void RemoveTestDevice(const QString& port)
{
    TestHooks& hooks = TheTestHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.devices.removeIf([&](const DeviceInfo& d) { return d.port == port; });
}

QList<DeviceInfo> StandInDevicesFromEnvironment(QStringList& problems)
{
    QList<DeviceInfo> out;
    const struct
    {
        const char* variable;
        DeviceRole role;
    } named[] = { { StandInCameraVariable, DeviceRole::Camera },
                  { StandInPortableVariable, DeviceRole::Portable } };
    for (const auto& n : named) {
        const QString value = qEnvironmentVariable(n.variable);
        if (value.isEmpty())
            continue;
        const QFileInfo folder(value);
        if (!folder.isDir()) {
            problems << QStringLiteral("%1: \"%2\" is not a folder.")
                            .arg(QString::fromLatin1(n.variable), value);
            continue;
        }
        DeviceInfo info;
        info.model = QStringLiteral("Directory Browse");
        info.port = QStringLiteral("disk:") + ExcludeTrailingSlash(folder.absoluteFilePath());
        info.role = n.role;
        bool taken = false;
        for (const DeviceInfo& d : std::as_const(out))
            taken = taken || d.port == info.port;
        if (taken) {
            problems << QStringLiteral("%1: \"%2\" is already the stand-in camera.")
                            .arg(QString::fromLatin1(n.variable), value);
            continue;
        }
        out.append(info);
    }
    return out;
}

QList<DeviceInfo> RegisterStandInDevices()
{
    QStringList problems;
    const QList<DeviceInfo> devices = StandInDevicesFromEnvironment(problems);
    for (const QString& problem : std::as_const(problems))
        std::fprintf(stderr, "Corvella: %s\n", problem.toLocal8Bit().constData());
    for (const DeviceInfo& device : devices)
        AddTestDevice(device);
    return devices;
}

void SetDeviceFaultHook(DeviceFaultHook hook)
{
    TestHooks& hooks = TheTestHooks();
    std::lock_guard<std::mutex> guard(hooks.lock);
    hooks.fault = std::move(hook);
}

// ---- Device -------------------------------------------------------------------------------------

struct Device::Impl
{
    GPContext* context = nullptr;
    Camera* camera = nullptr;

    // False with `error` when the fault hook refuses `op` on the object (`refused` with the
    // object for %1) or the object was deleted in this session.
    bool MayReach(const QString& op, const QString& object, const QString& refused,
                  QString& error) const
    {
        if (!FaultHookAllows(op, object)) {
            error = refused.arg(object);
            return false;
        }
        if (IsDeletedLocked(object)) {
            error = QStringLiteral("\"%1\" was deleted.").arg(object);
            return false;
        }
        return true;
    }

    // One file of the device into `out` (empty on failure): its data of `type`, refused (tooLarge,
    // `out` empty) when it holds more than maxBytes (-1: no cap). Returns libgphoto2's result.
    int GetData(const QString& folder, const QString& name, CameraFileType type, qint64 maxBytes,
                QByteArray& out, bool& tooLarge)
    {
        out.clear();
        tooLarge = false;
        CameraFile* file = nullptr;
        int r = gp_file_new(&file);
        if (r >= GP_OK)
            r = gp_camera_file_get(camera, folder.toUtf8().constData(), name.toUtf8().constData(),
                                   type, file, context);
        if (r >= GP_OK) {
            const char* data = nullptr;
            unsigned long size = 0;
            r = gp_file_get_data_and_size(file, &data, &size);
            if (r >= GP_OK && maxBytes >= 0 && size > quint64(maxBytes))
                tooLarge = true;
            else if (r >= GP_OK && data && size > 0)
                out = QByteArray(data, qsizetype(size));
        }
        if (file)
            gp_file_unref(file);
        return r;
    }
    QString libraryText; // what libgphoto2 said during the current call
    QSet<QString> deleted; // object ids deleted in this session

    // Starts a call: forgets what the library said during the last one.
    void Begin() { libraryText.clear(); }
    QString Error(int result, const QString& what) const
    {
        return GpErrorText(result, what, libraryText);
    }
    bool IsDeletedLocked(const QString& id) const
    {
        QString at = id;
        while (at.size() > 1) {
            if (deleted.contains(at))
                return true;
            const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
            at = slash <= 0 ? QStringLiteral("/") : at.left(slash);
        }
        return deleted.contains(at);
    }
    bool FileInfo(const QString& folder, const QString& name, CameraFileInfo& info, int& result)
    {
        result = gp_camera_file_get_info(camera, folder.toUtf8().constData(),
                                         name.toUtf8().constData(), &info, context);
        return result >= GP_OK;
    }
    // Names of a folder's sub-folders (folders true) or files.
    bool Names(const QString& folder, bool folders, QStringList& out, int& result)
    {
        out.clear();
        CameraList* list = nullptr;
        result = gp_list_new(&list);
        if (result < GP_OK)
            return false;
        const QByteArray path = folder.toUtf8();
        result = folders ? gp_camera_folder_list_folders(camera, path.constData(), list, context)
                         : gp_camera_folder_list_files(camera, path.constData(), list, context);
        if (result >= GP_OK) {
            const int count = gp_list_count(list);
            for (int i = 0; i < count; ++i) {
                const char* name = nullptr;
                if (gp_list_get_name(list, i, &name) >= GP_OK && name)
                    out.append(QString::fromUtf8(name));
            }
        }
        gp_list_free(list);
        return result >= GP_OK;
    }
};

namespace {

DeviceEntry FolderEntry(const QString& id)
{
    DeviceEntry entry;
    entry.id = id;
    entry.isFolder = true;
    if (id != QLatin1String("/"))
        SplitObjectId(id, entry.parentId, entry.name);
    return entry;
}

DeviceEntry FileEntry(const QString& folder, const QString& name, const CameraFileInfo* info)
{
    DeviceEntry entry;
    entry.id = ChildId(folder, name);
    entry.parentId = folder;
    entry.name = name;
    if (info) {
        const CameraFileInfoFile& f = info->file;
        if (f.fields & GP_FILE_INFO_SIZE)
            entry.size = qint64(f.size);
        if ((f.fields & GP_FILE_INFO_MTIME) && f.mtime > 0)
            entry.modified = QDateTime::fromSecsSinceEpoch(qint64(f.mtime));
        if (f.fields & GP_FILE_INFO_TYPE)
            entry.mimeType = QString::fromUtf8(f.type, qsizetype(qstrnlen(f.type, sizeof f.type)));
    }
    return entry;
}

} // namespace

Device::Device(const DeviceInfo& info)
    : fInfo(info)
    , fImpl(std::make_unique<Impl>())
{
}

Device::~Device()
{
    std::lock_guard<std::recursive_mutex> guard(fLock);
    std::lock_guard<std::recursive_mutex> library(TheRegistry().library);
    if (fImpl->camera) {
        gp_camera_exit(fImpl->camera, fImpl->context);
        gp_camera_unref(fImpl->camera);
    }
    if (fImpl->context)
        gp_context_unref(fImpl->context);
}

bool Device::ReopenIfAsked(QString& error)
{
    // Taken now: a request made while the device re-opens asks for one more.
    if (!fReopen.exchange(false))
        return true;
    std::lock_guard<std::recursive_mutex> library(TheRegistry().library);
    fImpl->Begin();
    int r = GP_ERROR;
    if (fImpl->camera) {
        gp_camera_exit(fImpl->camera, fImpl->context);
        r = gp_camera_init(fImpl->camera, fImpl->context);
    }
    if (r < GP_OK) {
        fReopen.store(true);
        error = fImpl->Error(
            r, QStringLiteral("The device \"%1\" could not be opened again").arg(fInfo.model));
        return false;
    }
    // What the device lists now is the truth: nothing is hidden as deleted any more.
    fImpl->deleted.clear();
    return true;
}

bool Device::ListFolder(const QString& folderId, QList<DeviceEntry>& out, QString& error)
{
    std::lock_guard<std::recursive_mutex> guard(fLock);
    out.clear();
    if (!ReopenIfAsked(error))
        return false;
    const QString folder = NormalizeObjectId(folderId);
    if (!fImpl->MayReach(QStringLiteral("list"), folder,
                         QStringLiteral("The device refused to list the folder \"%1\"."), error))
        return false;
    fImpl->Begin();
    QStringList folders;
    QStringList files;
    int r = GP_OK;
    if (!fImpl->Names(folder, true, folders, r) || !fImpl->Names(folder, false, files, r)) {
        error
            = fImpl->Error(r, QStringLiteral("The folder \"%1\" could not be listed").arg(folder));
        return false;
    }
    for (const QString& name : std::as_const(folders)) {
        const DeviceEntry entry = FolderEntry(ChildId(folder, name));
        if (!fImpl->IsDeletedLocked(entry.id))
            out.append(entry);
    }
    for (const QString& name : std::as_const(files)) {
        if (fImpl->IsDeletedLocked(ChildId(folder, name)))
            continue;
        CameraFileInfo info;
        // A file whose details the device will not give is still listed, without them.
        const bool known = fImpl->FileInfo(folder, name, info, r);
        out.append(FileEntry(folder, name, known ? &info : nullptr));
    }
    return true;
}

bool Device::ListTree(const QString& folderId, int maxDepth, QList<DeviceEntry>& out,
                      QString& error, const std::atomic<bool>* cancel)
{
    std::lock_guard<std::recursive_mutex> guard(fLock);
    out.clear();
    // Depth first with an explicit stack of the folders still to expand: each folder's entries
    // are followed at once by what lies below it.
    struct Pending
    {
        QList<DeviceEntry> entries;
        qsizetype next = 0;
        int depth = 0;
    };
    std::vector<Pending> stack;
    Pending top;
    if (!ListFolder(folderId, top.entries, error))
        return false;
    stack.push_back(std::move(top));
    while (!stack.empty()) {
        if (cancel && cancel->load()) {
            error = QStringLiteral("The listing was stopped.");
            return false;
        }
        Pending& level = stack.back();
        if (level.next >= level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DeviceEntry entry = level.entries.at(level.next++);
        const int depth = level.depth;
        out.append(entry);
        if (entry.isFolder && (maxDepth < 0 || depth < maxDepth)) {
            Pending below;
            below.depth = depth + 1;
            if (!ListFolder(entry.id, below.entries, error))
                return false;
            stack.push_back(std::move(below));
        }
    }
    return true;
}

bool Device::EntryInfo(const QString& id, DeviceEntry& out, QString& error)
{
    std::lock_guard<std::recursive_mutex> guard(fLock);
    if (!ReopenIfAsked(error))
        return false;
    const QString object = NormalizeObjectId(id);
    if (!fImpl->MayReach(QStringLiteral("info"), object,
                         QStringLiteral("The device refused to describe \"%1\"."), error)) {
        return false;
    }
    if (object == QLatin1String("/")) {
        out = FolderEntry(object);
        return true;
    }
    fImpl->Begin();
    QString folder;
    QString name;
    SplitObjectId(object, folder, name);
    CameraFileInfo info;
    int r = GP_OK;
    if (fImpl->FileInfo(folder, name, info, r)) {
        out = FileEntry(folder, name, &info);
        return true;
    }
    // Not a file: perhaps a folder, which the device knows only through its parent's listing.
    QStringList folders;
    int r2 = GP_OK;
    if (fImpl->Names(folder, true, folders, r2) && folders.contains(name)) {
        out = FolderEntry(object);
        return true;
    }
    error = fImpl->Error(r, QStringLiteral("\"%1\" could not be found on the device").arg(object));
    return false;
}

bool Device::ReadPreview(const QString& id, QByteArray& out, QString& error)
{
    std::lock_guard<std::recursive_mutex> guard(fLock);
    out.clear();
    if (!ReopenIfAsked(error))
        return false;
    const QString object = NormalizeObjectId(id);
    if (!fImpl->MayReach(QStringLiteral("preview"), object,
                         QStringLiteral("The device refused the thumbnail of \"%1\"."), error)) {
        return false;
    }
    fImpl->Begin();
    QString folder;
    QString name;
    SplitObjectId(object, folder, name);
    bool tooLarge = false;
    const int r = fImpl->GetData(folder, name, GP_FILE_TYPE_PREVIEW, -1, out, tooLarge);
    if (r < GP_OK || out.isEmpty()) {
        error = r < GP_OK ? fImpl->Error(
                    r, QStringLiteral("The thumbnail of \"%1\" could not be read").arg(object))
                          : QStringLiteral("The device has no thumbnail of \"%1\".").arg(object);
        out.clear();
        return false;
    }
    return true;
}

bool Device::ReadFile(const QString& id, QByteArray& out, QString& error, qint64 maxBytes)
{
    std::lock_guard<std::recursive_mutex> guard(fLock);
    out.clear();
    if (!ReopenIfAsked(error))
        return false;
    const QString object = NormalizeObjectId(id);
    if (!fImpl->MayReach(QStringLiteral("read"), object,
                         QStringLiteral("The device refused to read \"%1\"."), error)) {
        return false;
    }
    fImpl->Begin();
    QString folder;
    QString name;
    SplitObjectId(object, folder, name);
    const QString tooLarge
        = QStringLiteral("\"%1\" is too large to be read into memory.").arg(object);
    CameraFileInfo info;
    int r = GP_OK;
    if (fImpl->FileInfo(folder, name, info, r) && (info.file.fields & GP_FILE_INFO_SIZE)
        && info.file.size > quint64(maxBytes)) {
        error = tooLarge;
        return false;
    }
    bool overCap = false;
    r = fImpl->GetData(folder, name, GP_FILE_TYPE_NORMAL, maxBytes, out, overCap);
    if (overCap) {
        error = tooLarge;
        return false;
    }
    const bool ok = r >= GP_OK;
    if (!ok) {
        error = fImpl->Error(r, QStringLiteral("\"%1\" could not be read").arg(object));
        out.clear();
    }
    return ok;
}

bool Device::CopyToFd(const QString& id, int fd, qint64& bytes, QString& error)
{
    std::lock_guard<std::recursive_mutex> guard(fLock);
    bytes = 0;
    if (!ReopenIfAsked(error)) {
        errno = EIO;
        return false;
    }
    const QString object = NormalizeObjectId(id);
    if (!fImpl->MayReach(QStringLiteral("copy"), object,
                         QStringLiteral("The device refused to copy \"%1\"."), error)) {
        errno = EIO;
        return false;
    }
    fImpl->Begin();
    QString folder;
    QString name;
    SplitObjectId(object, folder, name);

    // libgphoto2 closes the descriptor it was given when its file object goes: hand it a
    // duplicate (which shares the offset) and keep the caller's open.
    const off_t start = lseek(fd, 0, SEEK_CUR);
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        error = QStringLiteral("\"%1\" could not be copied: %2")
                    .arg(object, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    CameraFile* file = nullptr;
    int r = gp_file_new_from_fd(&file, own);
    if (r < GP_OK) {
        close(own);
        error = fImpl->Error(r, QStringLiteral("\"%1\" could not be copied").arg(object));
        errno = EIO;
        return false;
    }
    r = gp_camera_file_get(fImpl->camera, folder.toUtf8().constData(), name.toUtf8().constData(),
                           GP_FILE_TYPE_NORMAL, file, fImpl->context);
    // A write into the descriptor that failed keeps its reason (a full disk is ENOSPC).
    const int writeErrno = r == GP_ERROR_IO_WRITE ? errno : 0;
    gp_file_unref(file); // closes `own`

    // What reached the descriptor: for a regular file what lies past the starting offset,
    // otherwise how far the offset moved.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && start >= 0) {
        bytes = qint64(st.st_size) - qint64(start);
    } else {
        const off_t end = lseek(fd, 0, SEEK_CUR);
        bytes = (start >= 0 && end >= start) ? qint64(end - start) : 0;
    }
    if (bytes < 0)
        bytes = 0;
    if (r < GP_OK) {
        error = fImpl->Error(r, QStringLiteral("\"%1\" could not be copied").arg(object));
        if (writeErrno != 0)
            error += QStringLiteral(": ") + QString::fromLocal8Bit(strerror(writeErrno));
        errno = writeErrno != 0 ? writeErrno : EIO;
        return false;
    }
    return true;
}

bool Device::DeleteFile(const QString& id, QString& error)
{
    std::lock_guard<std::recursive_mutex> guard(fLock);
    if (!ReopenIfAsked(error))
        return false;
    const QString object = NormalizeObjectId(id);
    if (!FaultHookAllows(QStringLiteral("delete"), object)) {
        error = QStringLiteral("The device refused to delete \"%1\".").arg(object);
        return false;
    }
    if (object == QLatin1String("/")) {
        error = QStringLiteral("The root folder of a device cannot be deleted.");
        return false;
    }
    if (fImpl->IsDeletedLocked(object))
        return true;
    fImpl->Begin();
    QString folder;
    QString name;
    SplitObjectId(object, folder, name);
    int r = gp_camera_file_delete(fImpl->camera, folder.toUtf8().constData(),
                                  name.toUtf8().constData(), fImpl->context);
    if (r == GP_ERROR_FILE_NOT_FOUND) {
        // Perhaps a folder: the device removes only empty ones.
        QStringList folders;
        int r2 = GP_OK;
        if (fImpl->Names(folder, true, folders, r2) && folders.contains(name))
            r = gp_camera_folder_remove_dir(fImpl->camera, folder.toUtf8().constData(),
                                            name.toUtf8().constData(), fImpl->context);
    }
    if (r < GP_OK) {
        error = fImpl->Error(r, QStringLiteral("\"%1\" could not be deleted").arg(object));
        return false;
    }
    fImpl->deleted.insert(object);
    return true;
}

bool Device::IsDeleted(const QString& id) const
{
    std::lock_guard<std::recursive_mutex> guard(fLock);
    return fImpl->IsDeletedLocked(NormalizeObjectId(id));
}

// ---- Registry -----------------------------------------------------------------------------------

namespace {

// Waits while another thread opens the port. Then either gives the opened device, or marks the
// port as being opened by the caller (who must call EndOpening) and gives nullptr.
std::shared_ptr<Device> BeginOpening(const QString& port)
{
    Registry& reg = TheRegistry();
    std::unique_lock<std::mutex> guard(reg.lock);
    reg.opened.wait(guard, [&] { return !reg.opening.contains(port); });
    const auto found = reg.open.find(port);
    if (found != reg.open.end())
        return found->second;
    reg.opening.insert(port);
    return nullptr;
}

void EndOpening(const QString& port, const std::shared_ptr<Device>& device)
{
    Registry& reg = TheRegistry();
    {
        std::lock_guard<std::mutex> guard(reg.lock);
        reg.opening.remove(port);
        if (device)
            reg.open.emplace(port, device);
    }
    reg.opened.notify_all();
}

} // namespace

std::shared_ptr<Device> OpenDevice(const DeviceInfo& info, QString& error)
{
    // One opening per port at a time: a second caller waits for the first and takes its device
    // (or, when that failed, tries itself).
    if (std::shared_ptr<Device> known = BeginOpening(info.port))
        return known;
    std::shared_ptr<Device> device;
    struct Ending
    {
        const QString& port;
        std::shared_ptr<Device>& device;
        ~Ending() { EndOpening(port, device); }
    } ending { info.port, device };

    std::lock_guard<std::recursive_mutex> library(TheRegistry().library);
    device.reset(new Device(info));
    Device::Impl& d = *device->fImpl;
    d.context = gp_context_new();
    gp_context_set_error_func(d.context, ContextErrorFunc, &d.libraryText);

    CameraAbilitiesList* abilities = AbilitiesLocked(d.context, error);
    if (!abilities) {
        device.reset();
        return nullptr;
    }
    const QByteArray model = info.model.toUtf8();
    const int modelIndex = gp_abilities_list_lookup_model(abilities, model.constData());
    CameraAbilities a;
    if (modelIndex < GP_OK || gp_abilities_list_get_abilities(abilities, modelIndex, &a) < GP_OK) {
        error = QStringLiteral("No driver knows the device \"%1\".").arg(info.model);
        device.reset();
        return nullptr;
    }

    GPPortInfoList* ports = nullptr;
    int r = gp_port_info_list_new(&ports);
    if (r >= GP_OK)
        r = gp_port_info_list_load(ports);
    int portIndex
        = r >= GP_OK ? gp_port_info_list_lookup_path(ports, info.port.toUtf8().constData()) : r;
    GPPortInfo portInfo;
    if (portIndex >= GP_OK)
        portIndex = gp_port_info_list_get_info(ports, portIndex, &portInfo) >= GP_OK
            ? portIndex
            : GP_ERROR_UNKNOWN_PORT;
    if (portIndex < GP_OK) {
        if (ports)
            gp_port_info_list_free(ports);
        error = QStringLiteral("The device \"%1\" is not connected at \"%2\".")
                    .arg(info.model, info.port);
        device.reset();
        return nullptr;
    }

    r = gp_camera_new(&d.camera);
    if (r >= GP_OK)
        r = gp_camera_set_abilities(d.camera, a);
    if (r >= GP_OK)
        r = gp_camera_set_port_info(d.camera, portInfo); // copies what it needs
    gp_port_info_list_free(ports);
    if (r >= GP_OK)
        r = gp_camera_init(d.camera, d.context);
    if (r < GP_OK) {
        error = d.Error(r, QStringLiteral("The device \"%1\" could not be opened").arg(info.model));
        if (d.camera) {
            gp_camera_unref(d.camera);
            d.camera = nullptr;
        }
        device.reset();
        return nullptr;
    }
    // A copy: `device` itself must still hold it when `ending` registers it.
    return std::shared_ptr<Device>(device);
}

std::shared_ptr<Device> FindOpenDevice(const QString& deviceId)
{
    QString port;
    QString model;
    if (!ParseDeviceId(deviceId, port, model))
        return nullptr;
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> guard(reg.lock);
    const auto found = reg.open.find(port);
    if (found == reg.open.end() || found->second->Info().model != model)
        return nullptr;
    return found->second;
}

void RequestDeviceReopen(const QString& deviceId)
{
    if (const std::shared_ptr<Device> device = FindOpenDevice(deviceId))
        device->RequestReopen();
}

void CloseDevice(const QString& deviceId)
{
    // Let go outside the registry's lock: the last hold closes the device, which may take a
    // while and takes the device's own lock.
    std::vector<std::shared_ptr<Device>> released;
    {
        Registry& reg = TheRegistry();
        std::lock_guard<std::mutex> guard(reg.lock);
        if (deviceId.isEmpty()) {
            for (auto& [port, device] : reg.open)
                released.push_back(std::move(device));
            reg.open.clear();
        } else {
            QString port;
            QString model;
            if (!ParseDeviceId(deviceId, port, model))
                return;
            const auto found = reg.open.find(port);
            if (found != reg.open.end() && found->second->Info().model == model) {
                released.push_back(std::move(found->second));
                reg.open.erase(found);
            }
        }
    }
}

// ---- Names and kinds ----------------------------------------------------------------------------

QString CleanDeviceName(const QString& name, const QString& fallback)
{
    QString clean = CleanNamePart(name);
    // Too long for one name: cut at a character boundary, keeping the extension where it fits.
    if (clean.toUtf8().size() > NameMaxBytes) {
        const QString ext = ExtractFileExt(clean);
        QString base = clean.left(clean.size() - ext.size());
        const qsizetype extBytes = ext.toUtf8().size() < NameMaxBytes / 2 ? ext.toUtf8().size() : 0;
        while (!base.isEmpty() && base.toUtf8().size() + extBytes > NameMaxBytes) {
            base.chop(1);
            if (!base.isEmpty() && base.back().isHighSurrogate())
                base.chop(1);
        }
        clean = base + (extBytes > 0 ? ext : QString());
    }
    if (IsValidNameComponent(clean))
        return clean;
    const QString cleanFallback = CleanNamePart(fallback);
    return IsValidNameComponent(cleanFallback) ? cleanFallback : QStringLiteral("unnamed");
}

} // namespace Platform
