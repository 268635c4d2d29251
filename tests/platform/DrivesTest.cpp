/*
 * Checks how mount table text and a device tree are turned into a list of drives, with a made-up
 * mount table and a temporary folder laid out like /sys, so that the expected kinds do not depend
 * on the machine. The fixture builds the tree first, then passes both to ListDrives, and its tests
 * look up the results by mount point. Device numbers and names in the text must match links in the
 * tree for a drive to be told by its hardware, so the two have to be edited together. Tests
 * outside the fixture cover decoding, parsing, file system names, an absent tree and the real
 * mount table.
 */
#include "Drives.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Platform::DriveInfo;
using Platform::DriveKind;

namespace {

// A small device tree laid out as the kernel lays out /sys: devices under devices/, and the
// dev/block and class/block links that point at them.
class FakeSysfs
{
public:
    // EXPECT and not ASSERT, because a fatal assertion returns from its function, which a
    // constructor does not allow.
    FakeSysfs() { EXPECT_TRUE(m_dir.isValid()); }

    QString Root() const { return m_dir.path(); }

    // Makes the folder of a disk (with its removable flag) and, when `partition` is not empty,
    // of one of its partitions; links the mounted one under its device number and name.
    void AddDisk(const QString& diskPath, const char* removable, const QString& partition,
                 const QString& number)
    {
        const QString disk = Root() + "/devices/" + diskPath;
        // A failed ASSERT leaves this helper but not SetUp, which goes on with an incomplete tree;
        // the test is still reported as failed.
        ASSERT_TRUE(QDir().mkpath(disk));
        ASSERT_TRUE(TestSupport::WriteFile(disk + "/removable", QByteArray(removable) + "\n"));
        // Without a partition the disk itself is the mounted device, as for sr0, dm-0 and loop0.
        QString mounted = disk;
        if (!partition.isEmpty()) {
            mounted = disk + "/" + partition;
            ASSERT_TRUE(TestSupport::WriteFile(mounted + "/partition", "1\n"));
        }
        // Both links lead to the same folder, so a device can be found by number or by name: sda2
        // gets dev/block/8:2 and class/block/sda2.
        Link(mounted, "dev/block/" + number);
        Link(mounted, "class/block/" + QFileInfo(mounted).fileName());
    }

    // The target is an absolute path and need not exist when the link is made; `relativeLink` is
    // taken from the root of the tree.
    void Link(const QString& target, const QString& relativeLink)
    {
        const QString link = Root() + "/" + relativeLink;
        // QFile::link does not create folders, so the one that holds the link has to be there
        // first.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
    }

private:
    QTemporaryDir m_dir;
};

// The raw string keeps escapes such as \040 as a backslash and digits, the form in which the
// kernel writes them. Tests depend on the order of the lines: entry 2 is the card, entry 11 the
// bound folder, and the second /tmp line must stay below the first.
const QByteArray kMountInfo = R"(21 27 0:20 / /proc rw,relatime - proc proc rw
27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw
40 27 8:17 / /media/me/MY\040CARD rw,nosuid,nodev,relatime shared:100 master:7 - vfat /dev/sdb1 rw,fmask=0022
41 27 11:0 / /media/me/DVD ro - iso9660 /dev/sr0 ro
42 27 0:50 / /mnt/nas rw - nfs4 server:/export rw
43 27 0:51 / /mnt/ssh rw - fuse.sshfs me@host: rw
44 27 8:33 / /media/me/Backup rw - ext4 /dev/sdc1 rw
45 27 254:0 / /media/me/Secret rw - ext4 /dev/mapper/luks-1 rw
46 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro
47 27 179:1 / /media/me/SD rw - exfat /dev/mmcblk0p1 rw
48 27 0:60 / /media/me/Btr rw - btrfs /dev/sde1 rw
49 27 8:17 /DCIM /home/me/bound rw - vfat /dev/sdb1 rw
50 27 0:70 / /tmp rw - tmpfs tmpfs rw
51 27 0:71 / /tmp rw - tmpfs other rw
52 27 8:99 / /media/me/Gone rw - ext4 /dev/sdz1 rw
53 27 8:49 / /media/me/caf\303\251\011tab\134back rw - vfat /dev/sdd1 rw
this line is not a mount
54 27 x:1 / /bad rw - ext4 /dev/bad rw
)";

class DrivesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString usb
            = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";
        const QString sata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/";
        // The number given here is the third field of the matching mount line: 8:2 belongs to the
        // line of /dev/sda2.
        sys.AddDisk(sata + "sda", "0", "sda2", "8:2");
        sys.AddDisk(usb + "sdb", "1", "sdb1", "8:17");
        sys.AddDisk("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr0", "1", {},
                    "11:0");
        // The removable flag is 0 although the path runs through usb3, so the USB bus alone has to
        // make this drive removable.
        sys.AddDisk("pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc",
                    "0", "sdc1", "8:33");
        sys.AddDisk("pci0000:00/0000:00:14.0/usb3/3-3/3-3:1.0/host8/target8:0:0/8:0:0:0/block/sdd",
                    "1", "sdd1", "8:49");
        // An encrypted volume on the USB disk sdc.
        sys.AddDisk("virtual/block/dm-0", "0", {}, "254:0");
        // The slaves link leads from dm-0 to the partition beneath it. The path of dm-0 lies under
        // virtual/ and shows no bus, so without this link nothing would tie the encrypted volume
        // to USB.
        sys.Link(sys.Root()
                     + "/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/"
                       "7:0:0:0/block/sdc/sdc1",
                 "devices/virtual/block/dm-0/slaves/sdc1");
        sys.AddDisk("virtual/block/loop0", "0", {}, "7:0");
        const QString mmc = "platform/soc/mmc_host/mmc0/mmc0:0001";
        sys.AddDisk(mmc + "/block/mmcblk0", "0", "mmcblk0p1", "179:1");
        // The disk's removable flag is 0 and its path has no USB part, so this type file is what
        // tells the card from a built-in disk.
        ASSERT_TRUE(TestSupport::WriteFile(
            sys.Root() + "/devices/" + mmc + "/block/mmcblk0/device/type", "SD\n"));
        // A USB disk known by name only (btrfs reports an anonymous device number).
        sys.AddDisk("pci0000:00/0000:00:14.0/usb4/4-1/4-1:1.0/host9/target9:0:0/9:0:0:0/block/sde",
                    "0", "sde1", "8:65");
        // Comes last, since the list is made from the links and files as they stand at this
        // moment.
        drives = Platform::ListDrives(kMountInfo, sys.Root());
    }

    // Gives the first drive with exactly this mount point, or null. The pointer leads into
    // `drives` and holds as long as that list is not changed.
    const DriveInfo* Find(const QString& mountPoint) const
    {
        for (const DriveInfo& d : drives) {
            if (d.mountPoint == mountPoint)
                return &d;
        }
        return nullptr;
    }

    FakeSysfs sys;
    QList<DriveInfo> drives;
};

} // namespace

TEST(MountInfo, DecodesTheKernelsEscapes)
{
    EXPECT_EQ(Platform::DecodeMountInfoField("/media/me/MY\\040CARD"), "/media/me/MY CARD");
    // Three octal digits make one byte: 011 is 9 (tab), 012 is 10 (line feed) and 134 is 92 (the
    // backslash itself).
    EXPECT_EQ(Platform::DecodeMountInfoField("a\\011b\\012c\\134d"), "a\tb\nc\\d");
    // Escapes stand for bytes, not characters: 303 and 251 are 0xC3 and 0xA9, which make one "é"
    // in UTF-8. Decoding each escape to a character of its own would give two wrong letters.
    EXPECT_EQ(Platform::DecodeMountInfoField("caf\\303\\251"), QString::fromUtf8("café"));
    // Not an escape: kept as it stands.
    EXPECT_EQ(Platform::DecodeMountInfoField("a\\04"), "a\\04");
    // 9 is not an octal digit, and in the next case nothing follows the backslash, so the decoder
    // must not read past the end.
    EXPECT_EQ(Platform::DecodeMountInfoField("a\\9x1"), "a\\9x1");
    EXPECT_EQ(Platform::DecodeMountInfoField("end\\"), "end\\");
}

TEST(MountInfo, ParsesFieldsAndSkipsMalformedLines)
{
    const QList<Platform::MountEntry> entries = Platform::ParseMountInfo(kMountInfo);
    // Fatal, because the at() calls below need these entries. The text has 18 lines: one has no
    // mount fields at all, and one has "x" for its major number.
    ASSERT_EQ(entries.size(), 16); // two malformed lines left out
    const Platform::MountEntry& card = entries.at(2);
    EXPECT_EQ(card.mountId, 40);
    EXPECT_EQ(card.parentId, 27);
    EXPECT_EQ(card.major, 8u);
    EXPECT_EQ(card.minor, 17u);
    EXPECT_EQ(card.root, "/");
    EXPECT_EQ(card.mountPoint, "/media/me/MY CARD");
    EXPECT_EQ(card.fsType, "vfat"); // after two optional fields
    EXPECT_EQ(card.source, "/dev/sdb1");
    EXPECT_EQ(card.superOptions, "rw,fmask=0022");
    EXPECT_EQ(entries.at(11).root, "/DCIM");
    EXPECT_TRUE(Platform::ParseMountInfo("").isEmpty());
    // Too few fields, an empty line and a lone separator each give no entry.
    EXPECT_TRUE(Platform::ParseMountInfo("1 2 3\n\n- - -").isEmpty());
}

TEST_F(DrivesTest, ClassifiesEachKindOfDrive)
{
    struct Expected
    {
        const char* mountPoint;
        DriveKind kind;
        bool usb;
        bool removable;
        const char* device;
        const char* disk;
    };
    // The kind and the two flags are checked apart, as they can differ: the DVD is flagged
    // removable yet counts as Optical, and Backup is Removable without the flag. Network mounts
    // and /proc have no block device, so their device and disk are empty. The device of Gone, 8:99
    // or sdz1, has no link in the tree, which gives Unknown rather than a guess.
    const Expected table[] = {
        { "/", DriveKind::Fixed, false, false, "sda2", "sda" },
        { "/media/me/MY CARD", DriveKind::Removable, true, true, "sdb1", "sdb" },
        { "/media/me/DVD", DriveKind::Optical, false, true, "sr0", "sr0" },
        { "/mnt/nas", DriveKind::Network, false, false, "", "" },
        { "/mnt/ssh", DriveKind::Network, false, false, "", "" },
        // A USB hard disk is not flagged removable but lies on the USB bus.
        { "/media/me/Backup", DriveKind::Removable, true, false, "sdc1", "sdc" },
        // A mapped device takes after the device below it.
        { "/media/me/Secret", DriveKind::Removable, true, false, "dm-0", "dm-0" },
        { "/snap/core/1", DriveKind::Virtual, false, false, "loop0", "loop0" },
        // A card in an SD slot is removable, though not on USB.
        { "/media/me/SD", DriveKind::Removable, false, true, "mmcblk0p1", "mmcblk0" },
        { "/media/me/Btr", DriveKind::Removable, true, false, "sde1", "sde" },
        { "/proc", DriveKind::Virtual, false, false, "", "" },
        { "/media/me/Gone", DriveKind::Unknown, false, false, "", "" },
        { "/media/me/café\ttab\\back", DriveKind::Removable, true, true, "sdd1", "sdd" },
    };
    for (const Expected& e : table) {
        // Names the mount point in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(e.mountPoint);
        const DriveInfo* d = Find(QString::fromUtf8(e.mountPoint));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->kind, e.kind);
        EXPECT_EQ(d->usb, e.usb);
        EXPECT_EQ(d->removable, e.removable);
        EXPECT_EQ(d->device, QString::fromUtf8(e.device));
        EXPECT_EQ(d->disk, QString::fromUtf8(e.disk));
        EXPECT_EQ(d->network, e.kind == DriveKind::Network);
    }
    // Shares device 8:17 with the card but shows just its DCIM folder. Both stay in the list,
    // because hiding goes by mount point and not by device.
    const DriveInfo* bound = Find("/home/me/bound");
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->fsRoot, "/DCIM");
    EXPECT_TRUE(bound->usb);
}

TEST_F(DrivesTest, ALaterMountHidesTheEarlierOneAtTheSamePlace)
{
    int tmpCount = 0;
    for (const DriveInfo& d : drives)
        tmpCount += d.mountPoint == "/tmp" ? 1 : 0;
    EXPECT_EQ(tmpCount, 1);
    ASSERT_NE(Find("/tmp"), nullptr);
    // Counting one entry is not enough: the source shows that the lower line won.
    EXPECT_EQ(Find("/tmp")->source, "other");
}

TEST_F(DrivesTest, FindsTheDriveThatHoldsAPath)
{
    auto mountOf = [&](const QString& path) {
        const auto d = Platform::DriveOfPath(drives, path);
        return d ? d->mountPoint : QStringLiteral("<none>");
    };
    EXPECT_EQ(mountOf("/media/me/MY CARD/DCIM/100CANON/IMG_1.JPG"), "/media/me/MY CARD");
    EXPECT_EQ(mountOf("/media/me/MY CARD"), "/media/me/MY CARD");
    EXPECT_EQ(mountOf("/media/me/MY CARD/"), "/media/me/MY CARD");
    EXPECT_EQ(mountOf("/media/me/MY CARDS/x"), "/"); // a name that only starts the same
    EXPECT_EQ(mountOf("/media/me/my card/x"), "/"); // paths compare exactly
    // The path is resolved before it is matched: it becomes /snap/core/2, which lies outside
    // /snap/core/1.
    EXPECT_EQ(mountOf("/snap/core/1/../2"), "/");
    EXPECT_EQ(mountOf("/tmp/a"), "/tmp");
    EXPECT_EQ(mountOf("relative/path"), "<none>");
    EXPECT_FALSE(Platform::DriveOfPath({}, "/x").has_value());
}

TEST(Drives, NetworkFileSystemTypes)
{
    for (const char* type : { "nfs", "nfs4", "cifs", "smb3", "fuse.sshfs" })
        EXPECT_TRUE(Platform::IsNetworkFileSystem(type)) << type;
    // "fuseblk" shows that a name starting with "fuse" is not enough, and "NFS" that case counts.
    for (const char* type : { "ext4", "vfat", "exfat", "fuseblk", "tmpfs", "NFS" })
        EXPECT_FALSE(Platform::IsNetworkFileSystem(type)) << type;
}

TEST(Drives, MissingDeviceTreeLeavesDrivesUnknown)
{
    const QList<DriveInfo> drives = Platform::ListDrives(kMountInfo, "/nonexistent-sysfs");
    ASSERT_FALSE(drives.isEmpty());
    for (const DriveInfo& d : drives) {
        EXPECT_FALSE(d.usb) << d.mountPoint.toStdString();
        // With no device folders the file system type is all there is to go by, so the ext4 root
        // must not be called Fixed, nor the iso9660 disc Optical.
        EXPECT_TRUE(d.kind == DriveKind::Unknown || d.kind == DriveKind::Virtual
                    || d.kind == DriveKind::Network)
            << d.mountPoint.toStdString();
    }
}

TEST(Drives, ReadsTheRunningSystemsMountTable)
{
    const QList<DriveInfo> drives = Platform::ListDrives();
    ASSERT_FALSE(drives.isEmpty());
    for (const DriveInfo& d : drives)
        EXPECT_TRUE(d.mountPoint.startsWith('/')) << d.mountPoint.toStdString();
    // The drives vary with the machine, so this checks only what holds on any: some mount contains
    // the current folder, and its mount point begins that path.
    const auto root = Platform::DriveOfPath(drives, QDir::currentPath());
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(QDir::currentPath().startsWith(root->mountPoint));
}
