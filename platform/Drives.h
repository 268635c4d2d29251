#pragma once

// Mounted file systems ("drives") and what kind of drive each one is.
//
// A drive is a mounted file system; its root is the mount point. The mount table comes from
// /proc/self/mountinfo and the kind of each drive from sysfs (the block device's removable flag,
// whether its device path goes through a USB bus, sr* optical drives) and from the file-system
// type (network file systems). Both sources can be given as text and as a folder, so that tests
// run on tables and device trees of their own.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Platform {

// One line of /proc/self/mountinfo, with its escapes (\040 and the like) decoded.
struct MountEntry
{
    int mountId = -1;
    int parentId = -1;
    quint32 major = 0; // device number of the mounted file system
    quint32 minor = 0;
    QString root; // the folder of the file system that is mounted ("/" for the whole file system)
    QString mountPoint;
    QString mountOptions;
    QString fsType; // with its sub-type when there is one ("fuse.sshfs")
    QString source; // "/dev/sdb1", "server:/export", "tmpfs", ...
    QString superOptions;
};

// Parses mountinfo text; malformed lines are skipped.
QList<MountEntry> ParseMountInfo(const QByteArray& text);

// Decodes the octal escapes the kernel writes into mountinfo fields ("\040" for a blank, "\011",
// "\012", "\134" for a backslash) and the bytes as a local file name.
QString DecodeMountInfoField(const QByteArray& field);

// The kind of a drive, in the order of the classic drive types.
enum class DriveKind : int {
    Unknown, // a mount whose device could not be looked at
    Removable, // removable medium or a device on a USB bus
    Fixed, // a block device that is neither removable nor on USB
    Network, // a network file system (nfs, cifs, sshfs, ...)
    Optical, // a CD/DVD/BD drive (sr*)
    Virtual, // a file system without a device (tmpfs, proc, fuse without a block device, ...)
};

struct DriveInfo
{
    QString mountPoint; // the drive's root, as mounted (no trailing "/" except for "/")
    QString fsRoot; // the folder of the file system shown there ("/" unless a bind mount)
    QString fsType;
    QString source;
    quint32 major = 0;
    quint32 minor = 0;
    QString device; // kernel name of the mounted block device ("sdb1"), empty when none
    QString disk; // kernel name of the whole disk ("sdb"), empty when none
    bool removable = false; // the disk's removable flag (or an SD card slot)
    bool usb = false; // the device path goes through a USB bus
    bool optical = false;
    bool network = false;
    DriveKind kind = DriveKind::Unknown;
};

// Every visible mount (the last one mounted at each mount point), in the order of the mount
// table, classified with the device tree under sysRoot ("/sys" on a running system).
QList<DriveInfo> ListDrives(const QByteArray& mountInfo, const QString& sysRoot);

// The same, read from /proc/self/mountinfo and /sys. An unreadable table gives an empty list.
QList<DriveInfo> ListDrives();

// The drive that holds an absolute path: the visible mount with the longest mount point that is
// the path or one of its parent folders. Paths compare exactly; symlinks are not resolved.
std::optional<DriveInfo> DriveOfPath(const QList<DriveInfo>& drives, const QString& path);

// True for file-system types that reach their files over the network.
bool IsNetworkFileSystem(const QString& fsType);

} // namespace Platform
