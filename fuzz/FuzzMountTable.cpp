// The mount table: any text as /proc/self/mountinfo, taken apart line by line and classified
// against a small device tree laid out as /sys lays it out (a USB card reader's partition, a
// fixed disk, an optical drive), then the drive of a few paths found, as the sources list and
// the device watch do.

#include "FuzzSupport.h"

#include "Drives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

using namespace Platform;

namespace {

QString& SysRoot()
{
    static QString root;
    return root;
}

void MakeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        std::abort();
}

// A disk (and a partition of it when `partition` is given), linked under its device number.
void AddDisk(const QString& diskPath, const char* removable, const QString& partition,
             const QString& number)
{
    const QString root = SysRoot();
    const QString disk = root + QStringLiteral("/devices/") + diskPath;
    MakeFile(disk + QStringLiteral("/removable"), QByteArray(removable) + '\n');
    QString mounted = disk;
    if (!partition.isEmpty()) {
        mounted = disk + QLatin1Char('/') + partition;
        MakeFile(mounted + QStringLiteral("/partition"), "1\n");
    }
    for (const QString& link : { QStringLiteral("/dev/block/") + number,
                                 QStringLiteral("/class/block/") + QFileInfo(mounted).fileName() }) {
        QDir().mkpath(QFileInfo(root + link).path());
        if (!QFile::link(mounted, root + link))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    SysRoot() = FuzzSupport::Root() + QStringLiteral("sys");
    const QString usb = QStringLiteral(
        "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/");
    const QString sata
        = QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/");
    AddDisk(usb + QStringLiteral("sdb"), "1", QStringLiteral("sdb1"), QStringLiteral("8:17"));
    AddDisk(sata + QStringLiteral("sda"), "0", QStringLiteral("sda2"), QStringLiteral("8:2"));
    AddDisk(QStringLiteral("pci0000:00/ata2/host1/target1:0:0/1:0:0:0/block/sr0"), "1", QString(),
            QStringLiteral("11:0"));
    AddDisk(QStringLiteral("virtual/block/loop0"), "0", QString(), QStringLiteral("7:0"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = FuzzSupport::Bytes(data, size);
    const QList<DriveInfo> drives = ListDrives(text, SysRoot());
    for (const char* path : { "/", "/media/me/MY CARD/DCIM/100CANON/IMG_0001.JPG", "/home/me",
                              "/mnt/nas/photos" })
        DriveOfPath(drives, QString::fromLatin1(path));
    for (const DriveInfo& drive : drives)
        DriveOfPath(drives, drive.mountPoint + QStringLiteral("/DCIM"));
    return 0;
}
