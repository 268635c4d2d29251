/*
 * Turns mount table text into drives with a kind each, and finds the drive that holds a path. The
 * text is parsed line by line into mount entries; each entry is then looked up in a sysfs-like
 * tree, first by device number and, for sources under /dev/, by name if the number finds nothing.
 * What the tree says about removable, USB, optical and virtual devices is then boiled down to one
 * kind. Nothing is cached between calls: every listing parses its text anew, and the path lookup
 * works only on the list it is handed.
 */
#include "Drives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace Platform {

namespace {

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The first line of a small sysfs attribute file, trimmed; empty when it cannot be read.
QByteArray ReadAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Trimming drops the newline that sysfs puts after a value, so callers can compare directly
    // with "1" or "SD". An unreadable attribute gives an empty array, which equals neither and so
    // counts as "no".
    return file.read(4096).trimmed();
}

// What the device tree says about one block device.
struct DeviceFacts
{
    // While this is false the other fields hold only their defaults and say nothing about the
    // device.
    bool found = false;
    // For a partition such as sdb1 this is "sdb1" and disk is "sdb"; for a file system on a whole
    // disk both are the same name.
    QString device;
    QString disk;
    bool removable = false;
    bool usb = false;
    bool optical = false;
    bool isVirtual = false; // a device without hardware of its own (loop, zram, ...)
};

bool PathGoesThroughUsb(const QString& relativePath)
{
    // The kernel names each USB bus "usbN" in the device path of everything behind it.
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.cbegin(), parts.cend(), [](const QString& part) {
        // At least one digit must follow, so "usb2" counts, while a bare "usb" is too short and
        // "usbhid" fails the digit test.
        if (part.size() < 4 || !part.startsWith(QLatin1String("usb")))
            return false;
        return std::all_of(part.cbegin() + 3, part.cend(),
                           [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    });
}

// Looks up block devices below one sysfs root. Links are built from the root as given, but the
// folders they lead to are checked against its canonical form, because the root may itself lie
// behind a symlink. When the root does not exist its canonical form is empty and each lookup finds
// nothing.
class DeviceTree
{
public:
    explicit DeviceTree(const QString& sysRoot)
        : m_root(QDir::cleanPath(sysRoot))
        , m_canonicalRoot(QFileInfo(sysRoot).canonicalFilePath())
    {
    }

    DeviceFacts ByNumber(quint32 major, quint32 minor) const
    {
        if (major == 0) // anonymous devices (tmpfs, network file systems, btrfs sub-volumes)
            return {};
        // Device 8:17 is looked up at dev/block/8:17, a link sysfs keeps to the device's real
        // folder.
        return ByFolder(QStringLiteral("%1/dev/block/%2:%3").arg(m_root).arg(major).arg(minor), 0);
    }

    DeviceFacts ByName(const QString& name) const
    {
        // The name can come from the mount's source text, so anything that would step out of
        // class/block is refused.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")
            || name == QLatin1String("."))
            return {};
        return ByFolder(m_root + QLatin1String("/class/block/") + name, 0);
    }

private:
    DeviceFacts ByFolder(const QString& link, int depth) const
    {
        DeviceFacts facts;
        // The depth limit ends the recursion through slaves even if the links form a loop: depths
        // 0 to 4 are examined, and anything deeper adds nothing.
        if (m_canonicalRoot.isEmpty() || depth > 4)
            return facts;
        const QString folder = QFileInfo(link).canonicalFilePath();
        // The added slash keeps a sibling out: with the root /sys, a folder under /sys2 does not
        // match.
        if (folder.isEmpty() || !folder.startsWith(m_canonicalRoot + QLatin1Char('/')))
            return facts;
        const QFileInfo folderInfo(folder);
        if (!folderInfo.isDir())
            return facts;
        facts.found = true;
        facts.device = folderInfo.fileName();

        // A partition lies in the folder of its disk and has a "partition" attribute.
        const bool isPartition = QFileInfo::exists(folder + QLatin1String("/partition"));
        const QString diskFolder = isPartition ? folderInfo.path() : folder;
        facts.disk = QFileInfo(diskFolder).fileName();

        // Drops the root and its slash, so that "/sys/devices/virtual/block/loop0" becomes
        // "devices/virtual/block/loop0". Without this a root whose own path has a folder named
        // like "usb1" would make every device look like USB.
        const QString relative = folder.mid(m_canonicalRoot.size() + 1);
        facts.usb = PathGoesThroughUsb(relative);
        facts.removable = ReadAttribute(diskFolder + QLatin1String("/removable")) == "1";
        // SD card slots report their disks as fixed; the card itself is what gets swapped.
        if (!facts.removable && facts.disk.startsWith(QLatin1String("mmcblk"))
            && ReadAttribute(diskFolder + QLatin1String("/device/type")) == "SD")
            facts.removable = true;
        facts.optical = facts.disk.startsWith(QLatin1String("sr"));

        // Mapped and RAID devices (an encrypted card, say) take after the devices below them.
        const QStringList slaves = QDir(diskFolder + QLatin1String("/slaves"))
                                       .entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& slave : slaves) {
            const DeviceFacts below
                = ByFolder(m_root + QLatin1String("/class/block/") + slave, depth + 1);
            // One USB or removable device below is enough to mark the whole. The disk name stays
            // that of the upper device, and the optical flag is not inherited.
            facts.usb = facts.usb || below.usb;
            facts.removable = facts.removable || below.removable;
        }
        // A mapped device also lies under devices/virtual, but its slaves show that there is
        // hardware below, so it is not virtual: an encrypted volume on an internal disk ends up as
        // Fixed.
        facts.isVirtual
            = slaves.isEmpty() && relative.startsWith(QLatin1String("devices/virtual/"));
        return facts;
    }

    QString m_root;
    QString m_canonicalRoot;
};

DriveInfo Classify(const MountEntry& entry, const DeviceTree& tree)
{
    DriveInfo drive;
    drive.mountPoint = entry.mountPoint;
    drive.fsRoot = entry.root;
    drive.fsType = entry.fsType;
    drive.source = entry.source;
    drive.major = entry.major;
    drive.minor = entry.minor;
    // Decided from the type alone, before any device lookup, so network drives keep empty device
    // and disk names.
    drive.network = IsNetworkFileSystem(entry.fsType);
    if (drive.network) {
        drive.kind = DriveKind::Network;
        return drive;
    }

    DeviceFacts facts = tree.ByNumber(entry.major, entry.minor);
    if (!facts.found && entry.source.startsWith(QLatin1String("/dev/"))) {
        // File systems that report an anonymous device number (btrfs) still name their device.
        const QString resolved = QFileInfo(entry.source).canonicalFilePath();
        // Resolving the link first matters for names such as /dev/mapper/card, which lead to the
        // kernel name (dm-0, say) that class/block uses. If the path cannot be resolved, the last
        // part of the source is tried as it stands.
        facts = tree.ByName(QFileInfo(resolved.isEmpty() ? entry.source : resolved).fileName());
    }
    if (!facts.found) {
        drive.kind = entry.major == 0 ? DriveKind::Virtual : DriveKind::Unknown;
        return drive;
    }
    drive.device = facts.device;
    drive.disk = facts.disk;
    drive.removable = facts.removable;
    drive.usb = facts.usb;
    drive.optical = facts.optical;
    // Optical goes first because such a drive may also be removable or on USB, and would otherwise
    // be listed as Removable.
    if (drive.optical)
        drive.kind = DriveKind::Optical;
    else if (drive.removable || drive.usb)
        drive.kind = DriveKind::Removable;
    else if (facts.isVirtual)
        drive.kind = DriveKind::Virtual;
    else
        drive.kind = DriveKind::Fixed;
    return drive;
}

} // namespace

QString DecodeMountInfoField(const QByteArray& field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // A backslash without three octal digits after it is kept as it is, also at the end of the
        // field.
        if (c == '\\' && i + 3 < field.size() && IsOctal(field.at(i + 1))
            && IsOctal(field.at(i + 2)) && IsOctal(field.at(i + 3))) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a blank. Three octal digits can reach
            // 511, so a value above 255 is no byte and its text stays undecoded.
            const int value = (field.at(i + 1) - '0') * 64 + (field.at(i + 2) - '0') * 8
                + (field.at(i + 3) - '0');
            if (value <= 0xFF) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(c);
    }
    // Bytes become text only here, since a multi-byte character may be made up of several bytes,
    // escaped or not.
    return QFile::decodeName(bytes);
}

QList<MountEntry> ParseMountInfo(const QByteArray& text)
{
    QList<MountEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        // Splitting comes before decoding: a blank inside a mount point is still "\040" here and
        // cannot break the field in two.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super
        const qsizetype separator = fields.indexOf(QByteArray("-"), 6);
        // The search starts at 6, past the fixed fields, so a folder named "-" is not taken for
        // the separator. In "41 28 8:17 / /media/card rw shared:5 - vfat /dev/sdb1 rw" the
        // separator is field 7, the type 8 and the source 9; without optional fields it is field
        // 6, which makes ten fields the minimum.
        if (fields.size() < 10 || separator < 6 || fields.size() < separator + 3)
            continue;
        MountEntry entry;
        bool okId = false;
        bool okParent = false;
        entry.mountId = fields.at(0).toInt(&okId);
        entry.parentId = fields.at(1).toInt(&okParent);
        const QList<QByteArray> numbers = fields.at(2).split(':');
        if (!okId || !okParent || numbers.size() != 2)
            continue;
        bool okMajor = false;
        bool okMinor = false;
        entry.major = numbers.at(0).toUInt(&okMajor);
        entry.minor = numbers.at(1).toUInt(&okMinor);
        if (!okMajor || !okMinor)
            continue;
        entry.root = DecodeMountInfoField(fields.at(3));
        entry.mountPoint = DecodeMountInfoField(fields.at(4));
        entry.mountOptions = QString::fromLatin1(fields.at(5));
        entry.fsType = DecodeMountInfoField(fields.at(separator + 1));
        entry.source = DecodeMountInfoField(fields.at(separator + 2));
        entry.superOptions = fields.size() > separator + 3
            ? DecodeMountInfoField(fields.at(separator + 3))
            : QString();
        if (!entry.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        entries.append(entry);
    }
    return entries;
}

bool IsNetworkFileSystem(const QString& fsType)
{
    // Types must match exactly, sub-type included: "fuse.sshfs" is found, a plain "fuse" is not.
    static const QSet<QString> network = {
        QStringLiteral("nfs"),         QStringLiteral("nfs4"),
        QStringLiteral("cifs"),        QStringLiteral("smb3"),
        QStringLiteral("smbfs"),       QStringLiteral("ncpfs"),
        QStringLiteral("afs"),         QStringLiteral("coda"),
        QStringLiteral("ceph"),        QStringLiteral("glusterfs"),
        QStringLiteral("lustre"),      QStringLiteral("davfs"),
        QStringLiteral("fuse.sshfs"),  QStringLiteral("fuse.glusterfs"),
        QStringLiteral("fuse.s3fs"),   QStringLiteral("fuse.curlftpfs"),
        QStringLiteral("fuse.rclone"), QStringLiteral("fuse.davfs2"),
    };
    return network.contains(fsType);
}

QList<DriveInfo> ListDrives(const QByteArray& mountInfo, const QString& sysRoot)
{
    const QList<MountEntry> entries = ParseMountInfo(mountInfo);
    const DeviceTree tree(sysRoot);

    // A later mount on the same mount point hides the earlier one.
    QList<DriveInfo> drives;
    for (const MountEntry& entry : entries) {
        // The earlier drive is removed and the new one appended, so mounts on /a, /b and /a again
        // are listed as /b, /a.
        drives.erase(
            std::remove_if(drives.begin(), drives.end(),
                           [&](const DriveInfo& d) { return d.mountPoint == entry.mountPoint; }),
            drives.end());
        drives.append(Classify(entry, tree));
    }
    return drives;
}

QList<DriveInfo> ListDrives()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ListDrives(file.readAll(), QStringLiteral("/sys"));
}

std::optional<DriveInfo> DriveOfPath(const QList<DriveInfo>& drives, const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Cleans the text only: "/media/card/../x" becomes "/media/x" before it is compared, and the
    // disk is not consulted.
    const QString clean = QDir::cleanPath(path);
    const DriveInfo* best = nullptr;
    for (const DriveInfo& drive : drives) {
        const QString& point = drive.mountPoint;
        // The slash keeps "/media/card2" out of a drive at "/media/card". The root needs its own
        // test, as adding a slash to it would give "//", which no cleaned path here starts with.
        const bool holds = clean == point || point == QLatin1String("/")
            || clean.startsWith(point + QLatin1Char('/'));
        // The longest mount point wins: "/media/card/a.jpg" lies under both "/" and "/media/card",
        // and the latter is chosen whatever the list's order.
        if (holds && (best == nullptr || point.size() > best->mountPoint.size()))
            best = &drive;
    }
    if (best == nullptr)
        return std::nullopt;
    return *best;
}

} // namespace Platform
