#pragma once

// The camera and portable-device items behind thumbs: which device and object a thumb stands
// for, the name it may take on the PC, and the reads, copies and deletions of its file through
// the device layer (platform/Devices.h).
//
// Every call here blocks until the device answers; each one holds the device's lock for its
// whole length. The transfers and deletions, called on the main thread, run on a worker while
// the window keeps serving its events (TB_RunDeviceStep).

#include "Shell.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

class TThumbEx;

namespace Platform {
class Device;
enum class DeviceRole;
struct DeviceEntry;
} // namespace Platform

// The errno value of an operation whose device no longer answers (unplugged, switched off).
inline constexpr int TB_DeviceGoneError = ENODEV;

// The device object a thumb stands for: a camera item (st_WIA) or a portable-device file
// (st_WPDFile). Empty ids for any other thumb.
struct TTB_DeviceItem
{
    QString deviceId;
    QString objectId;
    bool camera = false; // the camera role; otherwise the portable-device role

    bool IsValid() const { return !deviceId.isEmpty() && !objectId.isEmpty(); }
};

// Runs a device step. On the main thread it runs on a worker of its own while the window keeps
// serving its events (a camera may take seconds for one file): the caller holds ids, not pointers
// to thumbs, across it, and refuses re-entry. On any other thread it runs right there.
void TB_RunDeviceStep(const std::function<void()>& step);

// Runs the steps 0 .. count - 1 of one device run in order, as one device step: on the main
// thread all of them on one worker, so that a run of many items pays a thread and the window's
// wake-up once, not for each item. After each step, `told(k)` runs on the caller's thread, in
// order, while the next steps go on (on the main thread between the events it serves): the
// caller's progress and abort follow every item. The steps may run ahead of their telling: a
// `told` that returns false stops the run, no step starting once the worker sees it, and the
// steps that ran after the one whose `told` stopped the run are never told (the caller takes
// back what they did). `step` must not touch what `told` touches. Returns how many steps ran.
int TB_RunDeviceSteps(int count, const std::function<void(int k)>& step,
                      const std::function<bool(int k)>& told);

// True for a device file that the browser shows: a picture or a movie by the browser's own
// extension lists (TB_IsPictureExt, TB_IsMovieExt), or by the device's image/ or video/ MIME type
// when its name tells nothing the lists know. Folders are neither.
bool TB_IsDevicePictureOrMovie(const Platform::DeviceEntry& entry);

TTB_DeviceItem TB_DeviceItemOf(const TThumbEx* thumb);
// True for a thumb that stands for a file on a camera or portable device.
bool TB_IsDeviceThumb(const TThumbEx* thumb);

// The name of the item as one PC file name: the device's own name, cleaned of separators,
// control characters, "." and ".." (Platform::CleanDeviceName). Empty for other thumbs.
QString TB_DeviceItemFileName(const TThumbEx* thumb);

// The opened device of the item (opened now when it is not yet); nullptr with a reason.
std::shared_ptr<Platform::Device> TB_DeviceOfItem(const TTB_DeviceItem& item, QString& error);
// The opened device of a device id in a role, opening it when needed; null with `error` ("Device
// not available." for an id that names no device).
std::shared_ptr<Platform::Device> TB_DeviceOfId(const QString& deviceId, Platform::DeviceRole role,
                                                QString& error);

// Streams the item's file into the new file `target` (Platform::WriteNewFileFd: a hidden
// temporary file in the target's folder, made durable and named without replacing anything).
// The bytes the device delivered must be the size the device gives for the item: a short or
// long transfer fails and leaves nothing. A device that no longer answers fails with
// TB_DeviceGoneError. The item on the device is only ever read. `*sizeChecked` tells whether the
// device gave a size to check the copy against (without one the copy is not proof enough to
// delete the item). `*deviceModified` receives the item's modification time as the device gives
// it (invalid when it gives none).
Platform::ShellResult TB_TransferDeviceItem(const TTB_DeviceItem& item, const QString& target,
                                            bool* sizeChecked = nullptr,
                                            QDateTime* deviceModified = nullptr);

// The same into a batch of copies (Platform::CopyBatch::AddWritten): the item's file is streamed
// into a hidden temporary file beside `target` and checked as above, but made durable and named
// only by the batch's Commit, together with the batch's other copies; `*entry` receives its
// number in the batch. Until that Commit reports the copy's success, the item must stay on the
// device. The batch is used by this call alone while it runs (on a worker of its own when called
// on the main thread, its caller waiting).
Platform::ShellResult TB_TransferDeviceItemToBatch(Platform::CopyBatch& batch,
                                                   const TTB_DeviceItem& item,
                                                   const QString& target, int* entry = nullptr,
                                                   bool* sizeChecked = nullptr,
                                                   QDateTime* deviceModified = nullptr);

// Deletes the item on its device; TB_DeviceGoneError when the device no longer answers.
Platform::ShellResult TB_DeleteDeviceItem(const TTB_DeviceItem& item);

// The item's whole file in memory, refused above `maxBytes`.
bool TB_ReadDeviceItem(const TTB_DeviceItem& item, QByteArray& out, QString& error,
                       qint64 maxBytes = 256LL * 1024 * 1024);

// The item's picture: its file read into memory (within the cap of TB_ReadDeviceItem) and
// decoded, turned upright by nothing (the caller turns it as it turns files). A null picture,
// with a reason, for a movie, an unreadable item or one the device does not give.
QImage TB_LoadDeviceItemPicture(const TThumbEx* thumb, QString& error, int wantedLongSide = 0);
// The same for an item named `fileName` on the PC (a movie is told by its name).
QImage TB_LoadDeviceItemPicture(const TTB_DeviceItem& item, const QString& fileName, QString& error,
                                int wantedLongSide = 0);
// The same read as a window makes it: on a worker (TB_RunDeviceStep) under the busy cursor, the
// window serving its events meanwhile, so that the window may be gone when this returns.
QImage TB_ReadDeviceItemPictureBusy(const TTB_DeviceItem& item, const QString& fileName,
                                    QString& error);
