// Camera and portable-device items behind thumbs (see the header).

#include "KVRComps_ThumbsBrowser_DeviceItems.h"

#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "Devices.h"
#include "Imaging.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "MainThread.h"
#include "Paths.h"

#include <QFile>
#include <QCursor>
#include <QGuiApplication>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>

#include <cerrno>
#include <mutex>

using namespace Platform;

namespace {

// Finds, reads, copies and deletes pictures and movies that live on a camera or portable device,
// on behalf of the thumbs that stand for them. A thumb is first reduced to a plain item (device
// ID, object ID, camera flag), from which the device is looked up among the open ones or opened.
// Transfers and deletions then hold the device's lock while they work and return a ShellResult,
// whereas picture loads return an image, null with an error text on failure. Slow calls are
// wrapped in a step runner, which moves them off the main thread while its events are still
// served.
QString LastPart(const QString& path)
{
    QString p = path;
    // Without this a path ending in "/" would give an empty last part. A path of slashes alone
    // still gives an empty one, which TB_DeviceItemFileName takes as no name.
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    // With no slash left, lastIndexOf gives -1 and mid(0) returns the whole text.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString Quoted(const QString& text)
{
    return QStringLiteral("\"%1\"").arg(text);
}

ShellResult Fail(int error, ShellStep step, const QString& message)
{
    return ShellResult::Failure(error, step, message);
}

// Whether the device still answers: a failure of one item on a device that answers is that
// item's own; one on a device that does not is the device's.
bool DeviceAnswers(Device& device)
{
    // Only the success of the listing counts; the entries and the error text are dropped.
    QList<DeviceEntry> root;
    QString error;
    return device.ListFolder(QStringLiteral("/"), root, error);
}

// Probes the device after the failure to choose the code: TB_DeviceGoneError when it no longer
// answers, else EIO with the item's own reason. The step is OpenSource in both cases, so a caller
// doing something else relabels it, as DeleteNow does.
ShellResult ItemFailure(Device& device, const QString& what, const QString& why)
{
    if (!DeviceAnswers(device))
        return Fail(TB_DeviceGoneError, ShellStep::OpenSource,
                    what + QStringLiteral(": the camera or device is no longer connected"));
    return Fail(EIO, ShellStep::OpenSource,
                why.isEmpty() ? what : what + QStringLiteral(": ") + why);
}

} // namespace

// Callers pass lambdas that write to their locals by reference and read them right afterwards, so
// this must not return before the step has ended. Off the main thread, or when the worker run is
// refused, the step runs directly on the calling thread.
void TB_RunDeviceStep(const std::function<void()>& step)
{
    if (IsMainThread() && RunOnWorkerServingEvents(step))
        return;
    step();
}

// Returns how many steps ran, which can exceed the number told when a stop arrives late. For
// example, with count 5, if told(1) returns false while the worker is inside step 3, that step
// still finishes, no further one starts and the result is 4.
int TB_RunDeviceSteps(int count, const std::function<void(int k)>& step,
                      const std::function<bool(int k)>& told)
{
    if (count <= 0)
        return 0;
    std::atomic<int> ran { 0 }; // steps whose effects `told` may read
    std::atomic<bool> stop { false };
    // A plain int is enough because only `tell` touches it, and the worker run never calls `tell`.
    int toldSteps = 0;
    // Tells the steps that ran since the last call; true once a `told` stopped the run.
    const auto tell = [&] {
        // Pairs with the release store after each step, so that whatever the step wrote is visible
        // to `told`.
        const int upTo = ran.load(std::memory_order_acquire);
        while (!stop.load(std::memory_order_relaxed) && toldSteps < upTo) {
            // The index advances before the answer is looked at, so a step is told once even when
            // it is the one that stops the run.
            if (!told(toldSteps++))
                stop.store(true, std::memory_order_release);
        }
        return stop.load(std::memory_order_relaxed);
    };
    // tellEach is false on the worker, which keeps `told` on the main thread; a direct run tells
    // after each step instead.
    const auto run = [&](bool tellEach) {
        for (int k = 0; k < count && !stop.load(std::memory_order_acquire); ++k) {
            step(k);
            // Stored only after the step returned; k + 1 is a count, so steps 0 to k may now be
            // told.
            ran.store(k + 1, std::memory_order_release);
            if (tellEach)
                (void)tell();
        }
    };
    // On the main thread the wait asks `tell` between the events it serves.
    if (!IsMainThread() || !RunOnWorkerServingEvents([&] { run(false); }, tell, [] {}))
        run(true);
    (void)tell();
    return ran.load(std::memory_order_acquire);
}

bool TB_IsDevicePictureOrMovie(const DeviceEntry& entry)
{
    if (entry.isFolder)
        return false;
    // The extension is tried first; the size test rules out an empty one and a lone dot.
    const QString ext = ExtractFileExt(entry.name);
    if (ext.size() > 1 && (TB_IsPictureExt(ext) || TB_IsMovieExt(ext)))
        return true;
    // An entry whose extension says nothing can still qualify by its MIME type, compared without
    // regard to case.
    return AsciiStartsWithNoCase(entry.mimeType, QStringLiteral("image/"))
        || AsciiStartsWithNoCase(entry.mimeType, QStringLiteral("video/"));
}

// A null thumb or one of another source type gives an item with no IDs filled in.
TTB_DeviceItem TB_DeviceItemOf(const TThumbEx* thumb)
{
    TTB_DeviceItem item;
    if (!thumb)
        return item;
    switch (thumb->SourceType()) {
    case st_WIA:
        item.deviceId = thumb->AttachedWIAItem().DeviceID;
        item.objectId = thumb->AttachedWIAItem().ItemID;
        // Decides the role, Camera or Portable, with which TB_DeviceOfItem opens the device.
        item.camera = true;
        break;
    case st_WPDFile:
        item.deviceId = thumb->AttachedWPDInfo().DevID;
        item.objectId = thumb->AttachedWPDInfo().Rcd.ID;
        break;
    default:
        break;
    }
    return item;
}

bool TB_IsDeviceThumb(const TThumbEx* thumb)
{
    return thumb && (thumb->SourceType() == st_WIA || thumb->SourceType() == st_WPDFile);
}

// Tries the names in order until one is not empty: the record's file name, its display name (both
// for st_WPDFile only), the last part of the object ID, then the thumb's short source name. An
// st_WIA thumb with the ID "/DCIM/IMG_1.JPG" gives "IMG_1.JPG".
QString TB_DeviceItemFileName(const TThumbEx* thumb)
{
    if (!TB_IsDeviceThumb(thumb))
        return {};
    QString name;
    if (thumb->SourceType() == st_WPDFile) {
        const TTB_WPDObject& rcd = thumb->AttachedWPDInfo().Rcd;
        name = !rcd.FileName.isEmpty() ? rcd.FileName : rcd.Name;
    }
    if (name.isEmpty())
        name = LastPart(TB_DeviceItemOf(thumb).objectId);
    if (name.isEmpty())
        name = thumb->SourceFileNameShort();
    // Whichever source the name came from, it passes through the same cleaning.
    return CleanDeviceName(name);
}

std::shared_ptr<Device> TB_DeviceOfItem(const TTB_DeviceItem& item, QString& error)
{
    if (!item.IsValid()) {
        error = QStringLiteral("No camera or device item");
        return nullptr;
    }
    return TB_DeviceOfId(item.deviceId, item.camera ? DeviceRole::Camera : DeviceRole::Portable,
                         error);
}

std::shared_ptr<Device> TB_DeviceOfId(const QString& deviceId, DeviceRole role, QString& error)
{
    // An open device is reused whatever role it was opened with; `role` matters only when it is
    // opened here.
    if (std::shared_ptr<Device> open = FindOpenDevice(deviceId))
        return open;
    DeviceInfo info;
    if (!ParseDeviceId(deviceId, info.port, info.model)) {
        error = QStringLiteral("Device not available.");
        return nullptr;
    }
    info.role = role;
    return OpenDevice(info, error);
}

namespace {

// Makes the new file `target` with the content `writer` streams into its descriptor.
using NewFileWriter = std::function<ShellResult(const QString& target, const RewriteFdWriter&)>;

// Does the transfer on the calling thread; writeNewFile decides how the target is made, as a
// single file or as part of a batch. Both optional outputs are reset first, so an early failure
// leaves no stale values in them.
ShellResult TransferNow(const TTB_DeviceItem& item, const QString& target, bool* sizeChecked,
                        QDateTime* deviceModified, const NewFileWriter& writeNewFile)
{
    if (sizeChecked)
        *sizeChecked = false;
    if (deviceModified)
        *deviceModified = QDateTime();
    const QString what
        = QStringLiteral("Cannot transfer %1 to %2").arg(Quoted(item.objectId), Quoted(target));
    if (target.isEmpty())
        return Fail(EINVAL, ShellStep::None, what);
    QString error;
    const std::shared_ptr<Device> device = TB_DeviceOfItem(item, error);
    if (!device)
        return Fail(TB_DeviceGoneError, ShellStep::OpenSource, what + QStringLiteral(": ") + error);
    // The size and the content are read under one hold of the device.
    std::lock_guard<std::recursive_mutex> hold(device->Lock());
    DeviceEntry entry;
    if (!device->EntryInfo(item.objectId, entry, error))
        return ItemFailure(*device, what, error);
    if (entry.isFolder)
        return Fail(EISDIR, ShellStep::StatSource, what + QStringLiteral(" (a folder)"));
    // Set before the content is copied, so it can hold a date even when the transfer then fails.
    if (deviceModified)
        *deviceModified = entry.modified;
    // Set only when CopyToFd fails; a wrong byte count or a target that cannot be made does not
    // lead to the probe below.
    bool deviceFailed = false;
    // The writer reports failure by returning false with errno set and, if wanted, a reason.
    const ShellResult written = writeNewFile(target, [&](int fd, QString* reason) {
        qint64 bytes = 0;
        QString copyError;
        if (!device->CopyToFd(item.objectId, fd, bytes, copyError)) {
            deviceFailed = true;
            if (reason)
                *reason = copyError;
            // A failed write keeps its own errno (a full disk stays ENOSPC).
            if (errno == 0)
                errno = EIO;
            return false;
        }
        // The device's own 64-bit size is the measure (the bytes counted are what reached the
        // file).
        if (entry.size >= 0 && bytes != entry.size) {
            if (reason)
                *reason
                    = QStringLiteral("the transfer gave %1 of %2 bytes").arg(bytes).arg(entry.size);
            // If the device states 5000 bytes and 4096 arrived, the transfer fails here with EIO.
            // A negative size means none is known, and the copy is then accepted unchecked.
            errno = EIO;
            return false;
        }
        // Tells only whether the size could be compared; whether the file was completed is for the
        // returned result to say.
        if (sizeChecked)
            *sizeChecked = entry.size >= 0;
        return true;
    });
    // CopyToFd also fails on a local write error, so the device is asked before it is blamed. If
    // it answers, the writer's own error is returned.
    if (!written.IsOk() && deviceFailed && !DeviceAnswers(*device))
        return Fail(TB_DeviceGoneError, written.Step(),
                    what + QStringLiteral(": the camera or device is no longer connected"));
    return written;
}

ShellResult DeleteNow(const TTB_DeviceItem& item)
{
    const QString what
        = QStringLiteral("Cannot delete %1 on the device").arg(Quoted(item.objectId));
    QString error;
    const std::shared_ptr<Device> device = TB_DeviceOfItem(item, error);
    if (!device)
        return Fail(TB_DeviceGoneError, ShellStep::Unlink, what + QStringLiteral(": ") + error);
    std::lock_guard<std::recursive_mutex> hold(device->Lock());
    if (!device->DeleteFile(item.objectId, error)) {
        ShellResult failed = ItemFailure(*device, what, error);
        // Keeps the code and message but names the step that really failed, the deletion.
        return Fail(failed.Error(), ShellStep::Unlink, failed.Message());
    }
    return ShellResult::Success();
}

} // namespace

ShellResult TB_TransferDeviceItem(const TTB_DeviceItem& item, const QString& target,
                                  bool* sizeChecked, QDateTime* deviceModified)
{
    ShellResult result = ShellResult::Success();
    TB_RunDeviceStep([&] {
        result = TransferNow(item, target, sizeChecked, deviceModified,
                             [](const QString& path, const RewriteFdWriter& writer) {
                                 return WriteNewFileFd(path, writer);
                             });
    });
    return result;
}

ShellResult TB_TransferDeviceItemToBatch(CopyBatch& batch, const TTB_DeviceItem& item,
                                         const QString& target, int* entry, bool* sizeChecked,
                                         QDateTime* deviceModified)
{
    ShellResult result = ShellResult::Success();
    // The batch is touched only by this step: its owner, serving its queue meanwhile, does not
    // touch it until the device run returns.
    TB_RunDeviceStep([&] {
        result = TransferNow(item, target, sizeChecked, deviceModified,
                             [&batch, entry](const QString& path, const RewriteFdWriter& writer) {
                                 return batch.AddWritten(path, writer, 0644, entry);
                             });
    });
    return result;
}

ShellResult TB_DeleteDeviceItem(const TTB_DeviceItem& item)
{
    ShellResult result = ShellResult::Success();
    TB_RunDeviceStep([&] { result = DeleteNow(item); });
    return result;
}

// Runs on the calling thread, so a caller on the main thread wraps it in TB_RunDeviceStep, as
// TB_ReadDeviceItemPictureBusy does.
bool TB_ReadDeviceItem(const TTB_DeviceItem& item, QByteArray& out, QString& error, qint64 maxBytes)
{
    out.clear();
    const std::shared_ptr<Device> device = TB_DeviceOfItem(item, error);
    // When no device was found, `error` already holds the reason from TB_DeviceOfItem.
    return device && device->ReadFile(item.objectId, out, error, maxBytes);
}

QImage TB_LoadDeviceItemPicture(const TThumbEx* thumb, QString& error, int wantedLongSide)
{
    return TB_LoadDeviceItemPicture(TB_DeviceItemOf(thumb), TB_DeviceItemFileName(thumb), error,
                                    wantedLongSide);
}

QImage TB_LoadDeviceItemPicture(const TTB_DeviceItem& item, const QString& fileName, QString& error,
                                int wantedLongSide)
{
    error.clear();
    if (!item.IsValid()) {
        error = QStringLiteral("Not an item of a camera or device");
        return {};
    }
    // Tested by name before the read, so that a large movie is not fetched from the device only to
    // be refused.
    if (TB_IsMovieExt(ExtractFileExt(fileName))) {
        error = QStringLiteral("A movie has no picture to show here");
        return {};
    }
    QByteArray data;
    if (!TB_ReadDeviceItem(item, data, error))
        return {};
    DecodeOptions options;
    // The long side bounds both directions: 256 asks for 256 by 256, and a negative value becomes
    // 0.
    options.wantedWidth = options.wantedHeight = std::max(wantedLongSide, 0);
    DecodeResult decoded = DecodeImageData(data, options);
    if (!decoded.ok()) {
        error = decoded.error.isEmpty() ? QStringLiteral("The picture cannot be read")
                                        : decoded.error;
        return {};
    }
    return decoded.image;
}

QImage TB_ReadDeviceItemPictureBusy(const TTB_DeviceItem& item, const QString& fileName,
                                    QString& error)
{
    QImage picture;
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    // Override cursors stack, so each set needs its own restore; the guard does it on every way
    // out, an exception included.
    const auto cursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    TB_RunDeviceStep([&] { picture = TB_LoadDeviceItemPicture(item, fileName, error); });
    return picture;
}
