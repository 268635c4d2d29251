/*
 * Tests the path, drive, tree and URL routines of the program, and what it hands to the desktop
 * when it opens files and folders. The text, path and drive tests compare results with fixed
 * values, and lay out their files and device tree in temporary folders so that the machine's own
 * disks do not matter. The DesktopTest cases route "file" URLs into a DesktopSpy, so a test reads
 * back what would have been opened. The last test also exports that spy as a file manager on a
 * message bus of its own, and checks the direct way first, then the way over the bus.
 */
#include "CV_GlobalVars.h"
#include "CV_Utils.h"

#include "Drives.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "Paths.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <stdexcept>

#include <dirent.h>

// Catches what the program hands to the desktop (QDesktopServices::openUrl) and what the file
// manager is asked over D-Bus.
class DesktopSpy : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // URLs in the order they were opened. Tests compare the whole list, so an unexpected open
    // fails them just as a missing one does.
    QList<QUrl> opened;
    // Folder URIs received over the bus, added one by one, so a single call with two URIs counts
    // as two here.
    QStringList shown;

public slots:
    // Found by its name through the string given to setUrlHandler, so it must stay a slot with one
    // QUrl argument.
    void open(const QUrl& url) { opened << url; }
    // Called from the bus: the class info above gives the interface, and the slot's name and
    // argument types form the method that a caller must match. Renaming it or changing its
    // arguments makes the call fail and brings on the fallback through openUrl.
    void ShowFolders(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId)
        shown << uris;
    }
};

namespace {

// Fixture whose spy stands in for the desktop: while a test runs, openUrl on a "file" URL calls
// the spy and starts no program.
class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ThumbsBrowserConstStartUp();
        QDesktopServices::setUrlHandler("file", &spy, "open");
    }
    // The handler is registered for the whole process and points to a member of this fixture, so
    // it is taken out before the fixture is destroyed.
    void TearDown() override { QDesktopServices::unsetUrlHandler("file"); }

    DesktopSpy spy;
};

// A private message bus for one test, ended with the test.
class PrivateBus
{
public:
    // Starts the daemon as a child process and learns its address from its output. On failure it
    // returns early with an empty address, which IsRunning reports, so callers check that before
    // they connect.
    PrivateBus()
    {
        // Without --nofork the daemon could detach, and killing the child would leave it running.
        // --print-address makes it write its address to the standard output, which is read below.
        m_daemon.start("dbus-daemon", { "--session", "--nofork", "--print-address" });
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000))
            return;
        // The address is the first line of output. Its line end is trimmed, since it is no part of
        // the address.
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // Closes the connections before the bus goes away. Qt keeps connections by name for the whole
    // process, so one left behind would be handed out again to a later connectToBus with the same
    // name, although its daemon is dead.
    ~PrivateBus()
    {
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        // Waits for the end of the child, since a QProcess must not be destroyed while its process
        // still runs.
        m_daemon.waitForFinished(5000);
    }
    bool IsRunning() const { return !m_address.isEmpty(); }
    QDBusConnection Connect(const QString& name)
    {
        // Noted before connecting, so the destructor also drops a connection that failed.
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// A file system that ignores case: a path exists when each level matches an entry of its
// folder ignoring the case of A-Z.
bool ExistsIgnoringCase(const QString& path)
{
    // The walk starts at the root and drops empty levels, so the path is taken as absolute and a
    // doubled or trailing "/" does not matter.
    QString folder = "/";
    for (const QString& level : path.split('/', Qt::SkipEmptyParts)) {
        QString match;
        // Fails when the level before is a file or cannot be read, and then nothing below it
        // exists either.
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (dir == nullptr)
            return false;
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            // There is no early exit on a match, so the loop runs to the end of the folder and
            // closedir is reached on both outcomes.
            if (Platform::AsciiEqualNoCase(name, level))
                match = name;
        }
        ::closedir(dir);
        if (match.isEmpty())
            return false;
        // The stored spelling is used to go deeper, because the disk under the test may be
        // case-sensitive: for "/users/x" the next folder opened is "/Users/" if that is what the
        // root holds.
        folder += match + "/";
    }
    return true;
}

} // namespace

TEST(CvUtils, TextRoutines)
{
    EXPECT_EQ(StripLeadingChar("..jpg", '.'), QStringLiteral("jpg"));
    // Stripping ends at the first other character, so the second "*" behind the dot stays.
    EXPECT_EQ(StripLeadingChar("*.*jpg", '*'), QStringLiteral(".*jpg"));
    EXPECT_EQ(StripLeadingChar("jpg", '.'), QStringLiteral("jpg"));
    EXPECT_EQ(StripLeadingChar("...", '.'), QString());

    EXPECT_EQ(AddTrailingBackslash("/media/c"), QStringLiteral("/media/c/"));
    EXPECT_EQ(AddTrailingBackslash("/media/c/"), QStringLiteral("/media/c/"));
    // An empty path stays empty; with a slash added it would name the root folder.
    EXPECT_EQ(AddTrailingBackslash(""), QString());
    EXPECT_EQ(GetDCIMPath("/media/c"), QStringLiteral("/media/c/DCIM"));
    EXPECT_EQ(GetDCIMPath("/media/c/"), QStringLiteral("/media/c/DCIM"));

    // The last level must be DCIM as a whole, in either case and with or without a trailing slash.
    // A folder below DCIM or a name that merely ends in it does not count.
    EXPECT_TRUE(IsDCIMFolder("/media/e/dcim/"));
    EXPECT_TRUE(IsDCIMFolder("/media/e/DCIM"));
    EXPECT_FALSE(IsDCIMFolder("/media/e/DCIM/100CANON"));
    EXPECT_FALSE(IsDCIMFolder("/media/e/XDCIM"));
    EXPECT_FALSE(IsDCIMFolder("/"));
    EXPECT_FALSE(IsDCIMFolder(""));

    EXPECT_EQ(ReplaceInvalidFileChars("a:b/c"), QStringLiteral("a$b$c"));
    // Nine characters in, nine "$" out: each forbidden character is replaced on its own and a run
    // is not merged.
    EXPECT_EQ(ReplaceInvalidFileChars("\\/:*?\"<>|"), QStringLiteral("$$$$$$$$$"));
    EXPECT_EQ(ReplaceInvalidFileChars("caf\u00e9 #1.jpg"), QStringLiteral("caf\u00e9 #1.jpg"));
}

TEST(CvUtils, TrueCasePath)
{
    QTemporaryDir tmp;
    // Taken through the routine itself, so the expected values below do not depend on how the
    // temporary path is spelled. It ends in "/", which is why they append "Users/" directly.
    const QString root = GetTrueCasePath(tmp.path()); // the temporary folder itself, as stored
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Users/Public"));
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/Users/Public/IMG_0001.JPG", "x"));

    EXPECT_EQ(GetTrueCasePath(tmp.path() + "/Users/Public"), root + "Users/Public/");
    EXPECT_EQ(GetTrueCasePath(tmp.path() + "/Users//./Public/../Public/"), root + "Users/Public/");
    EXPECT_EQ(GetTrueCasePath("/"), QStringLiteral("/"));

    // Relative paths are taken from the current folder.
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back below, before the
    // temporary folder is deleted.
    ASSERT_TRUE(QDir::setCurrent(tmp.path() + "/Users"));
    // The result ends in "/" even when the path names a file.
    EXPECT_EQ(GetTrueCasePath("Public/IMG_0001.JPG"), root + "Users/Public/IMG_0001.JPG/");
    QDir::setCurrent(before);

    // On a file system that ignores case (a FAT card) each level takes its stored spelling.
    EXPECT_EQ(GetTrueCasePath(tmp.path() + "/users/PUBLIC/img_0001.jpg", ExistsIgnoringCase),
              root + "Users/Public/IMG_0001.JPG/");

    // Nothing there: the message names the whole path, without its trailing "/".
    const QString missing = tmp.path() + "/Users/Nobody/Pictures/";
    // A plain try block and not EXPECT_THROW, since the text of the message is checked too.
    try {
        GetTrueCasePath(missing);
        ADD_FAILURE() << "no error for a missing path";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  "Path " + tmp.path() + "/Users/Nobody/Pictures does not exist!");
    }
    // A case-sensitive file system has no "users" folder.
    EXPECT_THROW(GetTrueCasePath(tmp.path() + "/users/Public"), std::runtime_error);
}

TEST(CvUtils, RemovableDrivesFromTheMountTable)
{
    // A device tree laid out as /sys lays it out: a SATA disk, a USB card reader, a DVD drive.
    QTemporaryDir sys;
    // Builds one disk: its folder with the "removable" file, a partition folder if one is named,
    // and the two links by which a mounted device is found.
    const auto addDisk = [&](const QString& diskPath, const char* removable,
                             const QString& partition, const QString& number) {
        const QString disk = sys.path() + "/devices/" + diskPath;
        ASSERT_TRUE(QDir().mkpath(disk));
        ASSERT_TRUE(TestSupport::WriteFile(disk + "/removable", QByteArray(removable) + "\n"));
        // The folder that the links lead to: the partition if there is one, otherwise the disk
        // itself, as with the DVD drive.
        QString mounted = disk;
        if (!partition.isEmpty()) {
            mounted = disk + "/" + partition;
            ASSERT_TRUE(TestSupport::WriteFile(mounted + "/partition", "1\n"));
        }
        // One link by device number and one by device name. For the first disk these are
        // dev/block/8:2 and class/block/sda2, both leading to the same partition folder.
        for (const QString& link :
             { "dev/block/" + number, "class/block/" + QFileInfo(mounted).fileName() }) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(sys.path() + "/" + link).path()));
            ASSERT_TRUE(QFile::link(mounted, sys.path() + "/" + link));
        }
    };
    addDisk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "0", "sda2", "8:2");
    // A USB disk that calls itself fixed still counts: it is on the USB bus.
    addDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "0",
            "sdb1", "8:17");
    addDisk("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sr0", "1", {}, "11:0");
    // The third field is the device number that ties a mount to the links above. The raw string
    // keeps \040 as four characters, the way the mount table writes a space, so the parser has to
    // decode it. No link exists for 0:50, the network mount.
    const QByteArray mountInfo = R"(27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw
40 27 8:17 / /media/me/MY\040CARD rw,nosuid - vfat /dev/sdb1 rw
41 27 11:0 / /media/me/DVD ro - iso9660 /dev/sr0 ro
42 27 0:50 / /mnt/nas rw - nfs4 server:/export rw
)";
    const QList<Platform::DriveInfo> drives = Platform::ListDrives(mountInfo, sys.path());
    // The network mount is listed as well, although no device stands behind it.
    ASSERT_EQ(drives.size(), 4);

    EXPECT_TRUE(IsRemovableDrive("/media/me/MY CARD", drives));
    EXPECT_TRUE(IsRemovableDrive("/media/me/MY CARD/DCIM/100CANON/", drives));
    EXPECT_FALSE(IsRemovableDrive("/media/me/MY CARDS/DCIM", drives)); // a sibling on "/"
    EXPECT_FALSE(IsRemovableDrive("/media/me/my card/DCIM", drives)); // paths compare exactly
    EXPECT_TRUE(IsRemovableDrive("/media/me/DVD/VIDEO_TS", drives));
    // Lies on "/", whose disk says 0 in its "removable" file and hangs on a SATA port.
    EXPECT_FALSE(IsRemovableDrive("/home/me/Pictures", drives));
    EXPECT_FALSE(IsRemovableDrive("/mnt/nas/photos", drives));
    EXPECT_FALSE(IsRemovableDrive("", drives));
    // With an empty list nothing is removable. The same path on the next line gives true, so the
    // answer comes from the drives passed in.
    EXPECT_FALSE(IsRemovableDrive("/media/me/DVD/../MY CARD/x", {}));
    EXPECT_TRUE(IsRemovableDrive("/media/me/DVD/../MY CARD/x", drives));
    EXPECT_FALSE(IsRemovableDrivePath(""));
}

TEST(CvUtils, FindTreeNodeByText)
{
    QTreeWidget tree;
    // An empty tree and a null tree both give null.
    EXPECT_EQ(FindTreeNodeByText(&tree, "x", 0, false, 5), nullptr);
    EXPECT_EQ(FindTreeNodeByText(nullptr, "x", 0, false, 5), nullptr);

    // The levels are 0 for "2024", 1 for "05" and 2 for "Trip"; "trip" and the accented name are
    // on level 0 again. The tree owns the items.
    auto* top = new QTreeWidgetItem(&tree, QStringList { "2024" });
    auto* may = new QTreeWidgetItem(top, QStringList { "05" });
    auto* day = new QTreeWidgetItem(may, QStringList { "Trip" });
    auto* top2 = new QTreeWidgetItem(&tree, QStringList { "trip" });
    auto* accented = new QTreeWidgetItem(&tree, QStringList { "\u00c9t\u00e9" });

    EXPECT_EQ(FindTreeNodeByText(&tree, "TRIP", 0, false, 5), day); // depth first
    // The two numbers are the first and last level that may match. With 0 and 0 the deeper "Trip"
    // is out of range, so the top-level item is found.
    EXPECT_EQ(FindTreeNodeByText(&tree, "trip", 0, false, 0), top2);
    EXPECT_EQ(FindTreeNodeByText(&tree, "trip", 1, false, 1), nullptr);
    EXPECT_EQ(FindTreeNodeByText(&tree, "05", 1, false, 1), may);
    EXPECT_EQ(FindTreeNodeByText(&tree, "\u00e9t\u00e9", 0, false, 5), nullptr); // A-Z only
    EXPECT_EQ(FindTreeNodeByText(&tree, "\u00c9t\u00e9", 0, false, 5), accented);

    EXPECT_FALSE(top->isExpanded());
    // With the flag set, the items above the match are expanded. The searches before passed false
    // and left them closed.
    EXPECT_EQ(FindTreeNodeByText(&tree, "trip", 2, true, 2), day);
    EXPECT_TRUE(top->isExpanded());
    EXPECT_TRUE(may->isExpanded());
}

TEST(CvUtils, FileUrlToPath)
{
    EXPECT_EQ(FileUrlToPath("file:///home/u/C%2B%2B/%C3%A9t%C3%A9"),
              QString::fromUtf8("/home/u/C++/\u00e9t\u00e9"));
    // In a path "+" is an ordinary character and does not stand for a space.
    EXPECT_EQ(FileUrlToPath("file:///home/u/a+b.jpg"), QStringLiteral("/home/u/a+b.jpg"));
    EXPECT_EQ(FileUrlToPath("file:///home/u/My%20Pictures/"),
              QStringLiteral("/home/u/My Pictures/"));
    // A space that was not encoded is accepted as it is.
    EXPECT_EQ(FileUrlToPath("file:///home/u/My Pictures"), QStringLiteral("/home/u/My Pictures"));
    EXPECT_EQ(FileUrlToPath("http://host/a.jpg"), QString());
    EXPECT_EQ(FileUrlToPath(""), QString());
}

TEST_F(DesktopTest, EditOpensOnlyReadablePicturesAndMovies)
{
    QTemporaryDir tmp;
    const QString picture = tmp.path() + "/IMG 1.JPG";
    const QString movie = tmp.path() + "/clip.mts";
    const QString text = tmp.path() + "/notes.txt";
    const QString script = tmp.path() + "/run.desktop";
    ASSERT_TRUE(TestSupport::WriteFile(picture, "x"));
    ASSERT_TRUE(TestSupport::WriteFile(movie, "x"));
    ASSERT_TRUE(TestSupport::WriteFile(text, "x"));
    ASSERT_TRUE(TestSupport::WriteFile(script, "[Desktop Entry]\n"));
    // A folder named like a picture, so the name alone is not enough to pass.
    ASSERT_TRUE(QDir().mkdir(tmp.path() + "/folder.jpg"));

    EXPECT_TRUE(ShellOpenNormal(picture));
    EXPECT_TRUE(ShellOpenNormal(movie));
    EXPECT_FALSE(ShellOpenNormal(text));
    EXPECT_FALSE(ShellOpenNormal(script));
    EXPECT_FALSE(ShellOpenNormal(tmp.path() + "/folder.jpg"));
    EXPECT_FALSE(ShellOpenNormal(tmp.path() + "/missing.jpg"));
    // A relative name is refused, although a picture of that name was written to the temporary
    // folder.
    EXPECT_FALSE(ShellOpenNormal("IMG 1.JPG"));
    // The full comparison also shows that the refused calls handed nothing to the desktop.
    EXPECT_EQ(spy.opened,
              (QList<QUrl> { QUrl::fromLocalFile(picture), QUrl::fromLocalFile(movie) }));

    spy.opened.clear();
    EXPECT_TRUE(ShellExplore(tmp.path()));
    EXPECT_FALSE(ShellExplore(picture));
    // Takes the text file that ShellOpenNormal refused above, but still wants an absolute path.
    EXPECT_TRUE(ShellOpen(text));
    EXPECT_FALSE(ShellOpen("relative/help.htm"));
    EXPECT_EQ(spy.opened,
              (QList<QUrl> { QUrl::fromLocalFile(tmp.path()), QUrl::fromLocalFile(text) }));
}

TEST_F(DesktopTest, ExplorerWindowThroughTheFileManagerInterface)
{
#if defined(__SANITIZE_THREAD__)
    // Qt's message-bus thread and the bus daemon's start are not instrumented: after them the
    // thread sanitizer reports the main call queue's wake counter, read and written under one
    // mutex, as a race in whichever test comes next.
    GTEST_SKIP() << "Qt's message-bus thread is not instrumented";
#endif
    PrivateBus bus;
    if (!bus.IsRunning())
        GTEST_SKIP() << "no dbus-daemon";
    QTemporaryDir tmp;
    // The space and the "+" must survive the way into a URI and back through FileUrlToPath.
    const QString folder = tmp.path() + "/My Photos+1";
    ASSERT_TRUE(QDir().mkdir(folder));

    // No file manager on the bus: the folder opens through the desktop.
    QDBusConnection client = bus.Connect("cv-client");
    ASSERT_TRUE(client.isConnected());
    BringExplorerWindowToFront(folder, client);
    // The answer that nobody offers the service comes back over the bus, so the fallback may
    // follow after the call has returned.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !spy.opened.isEmpty(); }));
    EXPECT_EQ(spy.opened, QList<QUrl> { QUrl::fromLocalFile(folder) });

    // A file manager answers: it is asked to show the folder, and nothing else opens.
    spy.opened.clear();
    QDBusConnection server = bus.Connect("cv-server");
    // The object is registered before the service name, so a caller that finds the service also
    // finds the object.
    ASSERT_TRUE(server.registerObject("/org/freedesktop/FileManager1", &spy,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService("org.freedesktop.FileManager1"));
    BringExplorerWindowToFront(folder, client);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return !spy.shown.isEmpty(); }));
    ASSERT_EQ(spy.shown.size(), 1);
    EXPECT_EQ(FileUrlToPath(spy.shown.first()), folder);
    // The reply has come back by now (the call was answered); give a wrong fallback a moment.
    TestSupport::WaitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(spy.opened.isEmpty());

    // A folder that does not exist is shown nowhere.
    BringExplorerWindowToFront(tmp.path() + "/gone", client);
    // Without a usable connection the desktop would be the way left, yet a missing folder is not
    // opened there either.
    BringExplorerWindowToFront(tmp.path() + "/gone", QDBusConnection("not-connected"));
    EXPECT_EQ(spy.shown.size(), 1);
    EXPECT_TRUE(spy.opened.isEmpty());
    server.unregisterObject("/org/freedesktop/FileManager1");
}

#include "CvUtilsTest.moc"
