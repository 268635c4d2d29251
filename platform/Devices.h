#pragma once

// Cameras and portable devices (phones, media players) over libgphoto2.
//
// One library serves both roles, so that two libraries never fight over one USB device. The two
// lists are split by what libgphoto2 says of the device: a still camera (PTP) is a camera, an
// audio/media player or phone (MTP) is a portable device. Mass-storage "cameras" on disk: ports
// (mounted cards) are not listed here: they are drives.
//
// A device is known by its port and model, never by its place in a list (which changes when
// another device is plugged in). Its id is the text DeviceInfo::Id() gives.
//
// Opened devices live in one process-wide registry keyed by port: OpenDevice hands every caller
// the one opened device of a port, and every call on a Device takes that device's lock (libgphoto2
// lets only one handle claim a USB device, and a handle is not safe for two threads at once).
// Calls block until the device answers: call them from a worker, never from the main thread
// while a window is shown.
//
// Object ids: a file's id is its full path on the device ("/store_00010001/DCIM/100X/IMG_1.JPG"),
// a folder's id its folder path ("/store_00010001/DCIM/100X"); the root folder is "/" and an
// empty id also means the root.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace Platform {

enum class DeviceRole { Camera, Portable };

struct DeviceInfo
{
    QString model; // as libgphoto2 names it ("Nikon DSC D90 (PTP mode)", "Directory Browse")
    QString port; // "usb:001,007", "disk:/some/folder"
    DeviceRole role = DeviceRole::Camera;

    // "model" for lists; the vendor is the first word of the model where libgphoto2 gives none.
    QString Vendor() const;
    // The stable id of the device: port and model in one text. ParseDeviceId reverses it.
    QString Id() const;
    bool operator==(const DeviceInfo& o) const
    {
        return model == o.model && port == o.port && role == o.role;
    }
};

bool ParseDeviceId(const QString& id, QString& port, QString& model);

// Devices of one role: autodetected ones plus those registered through the test hook below.
// False with a plain-words error when libgphoto2 cannot be asked.
bool ListDevices(DeviceRole role, QList<DeviceInfo>& out, QString& error);

// Test hook: extra devices listed as if detected (libgphoto2's autodetect does not list its
// directory-backed camera, model "Directory Browse" on a "disk:<folder>" port). Process-wide;
// tests add and clear them.
void AddTestDevice(const DeviceInfo& info);
void ClearTestDevices();
// Removes the test device of one port (when several tests' devices are registered at once).
void RemoveTestDevice(const QString& port);

// Development and tests: stand-in devices named by the environment, so that the camera and
// portable-device pages can be tried without a device. CORVELLA_TEST_CAMERA names a folder on
// which libgphoto2's directory-backed camera is listed as a camera, CORVELLA_TEST_PORTABLE one on
// which it is listed as a portable device (one folder serves one role: named twice, the camera
// takes it). The program reads them once at its start; unset or empty, nothing changes.
// StandInDevicesFromEnvironment gives what the variables name, with a problem for each one that
// names no folder; RegisterStandInDevices registers them (as AddTestDevice does), tells the
// problems on stderr and returns the devices it registered.
inline constexpr const char* StandInCameraVariable = "CORVELLA_TEST_CAMERA";
inline constexpr const char* StandInPortableVariable = "CORVELLA_TEST_PORTABLE";
QList<DeviceInfo> StandInDevicesFromEnvironment(QStringList& problems);
QList<DeviceInfo> RegisterStandInDevices();

// One file or folder on a device.
struct DeviceEntry
{
    QString id; // full path on the device
    QString parentId; // the folder's path ("/" for the root's children)
    QString name; // as the device gives it: not cleaned, never use it as a PC file name as it is
    bool isFolder = false;
    qint64 size = -1; // bytes, 64-bit; -1 when the device does not say
    QDateTime modified; // invalid when the device does not say
    QString mimeType; // empty when the device does not say
};

// Fault injection for tests: called before each device operation with its name ("list",
// "info", "preview", "read", "copy", "delete") and the object id; returning false makes that
// operation fail as if the device had refused it. Process-wide; tests set and clear it.
using DeviceFaultHook = std::function<bool(const QString& op, const QString& id)>;
void SetDeviceFaultHook(DeviceFaultHook hook);

class Device
{
public:
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceInfo& Info() const { return fInfo; }
    QString Id() const { return fInfo.Id(); }

    // The direct children of a folder: folders first, then files, each in the device's order.
    bool ListFolder(const QString& folderId, QList<DeviceEntry>& out, QString& error);
    // Every file and folder below a folder, depth first, parents before their children, down to
    // `maxDepth` levels (-1: unlimited; 0: the folder's own children).
    bool ListTree(const QString& folderId, int maxDepth, QList<DeviceEntry>& out, QString& error,
                  const std::atomic<bool>* cancel = nullptr);
    // One object's entry (size, date, MIME type). A folder is found too.
    bool EntryInfo(const QString& id, DeviceEntry& out, QString& error);
    // The device's thumbnail of a file (a camera's preview; for JPEGs their EXIF thumbnail).
    bool ReadPreview(const QString& id, QByteArray& out, QString& error);
    // A whole file into memory, refused when it is larger than maxBytes.
    bool ReadFile(const QString& id, QByteArray& out, QString& error,
                  qint64 maxBytes = 512LL * 1024 * 1024);
    // Streams a file into an open descriptor (libgphoto2 writes into it; the file is never held
    // whole in memory). `bytes` is what was written. The caller checks it against the entry's size.
    // On failure errno tells why: a failed write's own (ENOSPC for a full disk), otherwise EIO.
    bool CopyToFd(const QString& id, int fd, qint64& bytes, QString& error);
    // Deletes a file on the device; remembers it as deleted for this session.
    bool DeleteFile(const QString& id, QString& error);
    // True for an object deleted on the device in this session (or below a deleted folder).
    bool IsDeleted(const QString& id) const;

    // The lock every call above takes; hold it across several calls that must not interleave
    // with another thread's.
    std::recursive_mutex& Lock() { return fLock; }

    // Asks for the device to be opened anew in place (gp_camera_exit, then gp_camera_init, on this
    // same object) before its next call: libgphoto2 keeps a device's folder listings, so an open
    // device shows nothing added since. Returns at once: the next call does it under the lock,
    // after any call under way (a transfer, a preview read) has ended. A re-open that fails makes
    // that call fail, and the next one tries again.
    void RequestReopen() { fReopen.store(true); }
    // Whether a re-open is still pending (tests).
    bool ReopenPending() const { return fReopen.load(); }

private:
    friend std::shared_ptr<Device> OpenDevice(const DeviceInfo&, QString&);
    explicit Device(const DeviceInfo& info);
    struct Impl;
    DeviceInfo fInfo;
    std::unique_ptr<Impl> fImpl;
    mutable std::recursive_mutex fLock;
    std::atomic<bool> fReopen { false };
    // Re-opens the device when asked; false with `error` when that failed. Under fLock.
    bool ReopenIfAsked(QString& error);
};

// The one opened device of a port (opened now when it is not yet). On failure: nullptr and a
// plain-words error; when the desktop or another program already holds the device, the error says
// so ("The device is in use by another program (often the desktop's file manager): close it, or
// unmount the device, and try again.").
std::shared_ptr<Device> OpenDevice(const DeviceInfo& info, QString& error);
// The opened device with this id, or nullptr.
std::shared_ptr<Device> FindOpenDevice(const QString& deviceId);
// Asks the opened device with this id, when there is one, to open anew before its next call
// (Device::RequestReopen). Nothing for a device not opened yet: its first call opens it fresh.
void RequestDeviceReopen(const QString& deviceId);
// Closes the registry's hold on a device (it closes when the last user lets go), e.g. when it is
// no longer listed. Closes all with an empty id (at exit).
void CloseDevice(const QString& deviceId);

// A name from a device made safe as one PC file or folder name: no separator, NUL or control
// character, never "." or ".."; empty input gives `fallback`.
QString CleanDeviceName(const QString& name, const QString& fallback = QStringLiteral("unnamed"));

} // namespace Platform
