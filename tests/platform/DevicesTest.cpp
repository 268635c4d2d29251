/*
 * Drives the device layer with folders on disk that act as cameras and phones, so that listings,
 * reads, copies and deletions can be compared with the files underneath. OpenDevice registers a
 * Device under its port and model, and later lookups share that object until CloseDevice. An open
 * Device remembers folder listings, deletions and a pending re-open, so a test that changes files
 * behind it must do so before the first listing or ask for a re-open. The fault hook and the
 * environment variables reach beyond one test and have to be put back.
 */
#include "Devices.h"

#include "DeviceFixture.h"
#include "Paths.h"
#include "TestSupport.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Platform;
using TestSupport::DeviceFixture;

namespace {

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// content.
QStringList IdsOf(const QList<DeviceEntry>& entries)
{
    QStringList ids;
    for (const DeviceEntry& e : entries)
        ids << e.id;
    return ids;
}

class DevicesTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests use the device
    // without checking it for null.
    void SetUp() override
    {
        ASSERT_TRUE(fixture.IsValid()) << fixture.Error().toStdString();
        QString error;
        device = fixture.Open(&error);
        ASSERT_TRUE(device) << error.toStdString();
    }

    // Declared before the device, so the device pointer is released first and the folder it works
    // on goes last.
    DeviceFixture fixture;
    std::shared_ptr<Device> device;
};

} // namespace

// ---- Ids and lists --------------------------------------------------------------------------

TEST(DeviceIdTest, IdRoundTripsPortAndModelWhateverTheyHold)
{
    const DeviceInfo plain { QStringLiteral("Nikon DSC D90 (PTP mode)"),
                             QStringLiteral("usb:001,007"), DeviceRole::Camera };
    // Holds the bar that separates port from model in an id, and text that already looks escaped.
    // An id that escaped the bar but not the percent sign would turn "%7C" into "|" on the way
    // back.
    const DeviceInfo odd { QStringLiteral("Model | with %7C bar"), QStringLiteral("disk:/a|b/%25c"),
                           DeviceRole::Portable };
    for (const DeviceInfo& info : { plain, odd }) {
        QString port;
        QString model;
        ASSERT_TRUE(ParseDeviceId(info.Id(), port, model)) << info.Id().toStdString();
        EXPECT_EQ(port, info.port);
        EXPECT_EQ(model, info.model);
    }
    EXPECT_NE(plain.Id(), odd.Id());
    // The vendor is the first word of this model name.
    EXPECT_EQ(plain.Vendor(), QStringLiteral("Nikon"));
    QString port;
    QString model;
    // Empty text and text without a bar cannot be split into port and model, so both are refused.
    EXPECT_FALSE(ParseDeviceId(QString(), port, model));
    EXPECT_FALSE(ParseDeviceId(QStringLiteral("no bar at all"), port, model));
}

TEST(DeviceListTest, TestDevicesAreListedInTheirRoleOnly)
{
    // Both fixtures are plain folders; only the role tells them apart.
    DeviceFixture camera(DeviceRole::Camera);
    DeviceFixture phone(DeviceRole::Portable);
    ASSERT_TRUE(camera.IsValid() && phone.IsValid());

    QList<DeviceInfo> cameras;
    QList<DeviceInfo> portables;
    QString error;
    ASSERT_TRUE(ListDevices(DeviceRole::Camera, cameras, error)) << error.toStdString();
    ASSERT_TRUE(ListDevices(DeviceRole::Portable, portables, error)) << error.toStdString();
    // Checks for membership, not for equal lists, because real devices may be plugged into the
    // machine running the test.
    EXPECT_TRUE(cameras.contains(camera.Info()));
    EXPECT_FALSE(cameras.contains(phone.Info()));
    EXPECT_TRUE(portables.contains(phone.Info()));
    EXPECT_FALSE(portables.contains(camera.Info()));
    // Autodetect never lists a disk: port (a mounted card is a drive).
    for (const DeviceInfo& d : cameras + portables) {
        // The two test devices are themselves on disk: ports, so they are left out of the check.
        if (d != camera.Info() && d != phone.Info()) {
            EXPECT_FALSE(d.port.startsWith(QStringLiteral("disk:"))) << d.port.toStdString();
        }
    }
}

TEST(DeviceListTest, StandInDevicesComeFromTheEnvironmentOnly)
{
    QTemporaryDir cameraDir;
    QTemporaryDir phoneDir;
    ASSERT_TRUE(cameraDir.isValid() && phoneDir.isValid());
    // Clears the variables in its destructor, so they go even when a failed ASSERT returns early.
    // Left set, they would reach later tests in the same process.
    struct Restore
    {
        ~Restore()
        {
            qunsetenv(StandInCameraVariable);
            qunsetenv(StandInPortableVariable);
        }
    } restore;
    // The expected port is "disk:" and the path without a trailing slash, also for the case whose
    // variable ends in one.
    const DeviceInfo camera { QStringLiteral("Directory Browse"),
                              QStringLiteral("disk:") + cameraDir.path(), DeviceRole::Camera };
    const DeviceInfo phone { QStringLiteral("Directory Browse"),
                             QStringLiteral("disk:") + phoneDir.path(), DeviceRole::Portable };
    // An empty value means the variable stays unset. The last number is how many problems must be
    // reported, and a bad folder must not stop the other role from being listed.
    const struct
    {
        const char* name;
        QString cameraValue;
        QString portableValue;
        QList<DeviceInfo> expected;
        int problems;
    } cases[] = {
        { "unset", QString(), QString(), {}, 0 },
        { "camera only", cameraDir.path(), QString(), { camera }, 0 },
        { "portable only, trailing slash",
          QString(),
          phoneDir.path() + QStringLiteral("/"),
          { phone },
          0 },
        { "both", cameraDir.path(), phoneDir.path(), { camera, phone }, 0 },
        { "a missing folder",
          cameraDir.path() + QStringLiteral("/gone"),
          phoneDir.path(),
          { phone },
          1 },
        { "one folder twice: the camera keeps it",
          cameraDir.path(),
          cameraDir.path(),
          { camera },
          1 },
    };
    for (const auto& c : cases) {
        // Both are cleared first, so no case inherits a value from the one before it.
        qunsetenv(StandInCameraVariable);
        qunsetenv(StandInPortableVariable);
        if (!c.cameraValue.isEmpty())
            qputenv(StandInCameraVariable, c.cameraValue.toLocal8Bit());
        if (!c.portableValue.isEmpty())
            qputenv(StandInPortableVariable, c.portableValue.toLocal8Bit());
        QStringList problems;
        // Compares the order too: the camera comes before the portable device.
        EXPECT_EQ(StandInDevicesFromEnvironment(problems), c.expected) << c.name;
        EXPECT_EQ(problems.size(), c.problems) << c.name;
    }

    // Registered, each is listed in its role and opens as the directory camera on its folder.
    qputenv(StandInCameraVariable, cameraDir.path().toLocal8Bit());
    qputenv(StandInPortableVariable, phoneDir.path().toLocal8Bit());
    // The picture has to be in the folder before the device opens and lists it.
    ASSERT_TRUE(
        QFile::copy(TestSupport::CorpusDir() + QStringLiteral("/exif-samples/jpg/Canon_40D.jpg"),
                    phoneDir.path() + QStringLiteral("/IMG_1.JPG")));
    EXPECT_EQ(RegisterStandInDevices(), QList<DeviceInfo>({ camera, phone }));
    QList<DeviceInfo> cameras;
    QList<DeviceInfo> portables;
    QString error;
    ASSERT_TRUE(ListDevices(DeviceRole::Camera, cameras, error)) << error.toStdString();
    ASSERT_TRUE(ListDevices(DeviceRole::Portable, portables, error)) << error.toStdString();
    EXPECT_TRUE(cameras.contains(camera) && !cameras.contains(phone));
    EXPECT_TRUE(portables.contains(phone) && !portables.contains(camera));
    std::shared_ptr<Device> opened = OpenDevice(phone, error);
    ASSERT_TRUE(opened) << error.toStdString();
    QList<DeviceEntry> entries;
    ASSERT_TRUE(opened->ListFolder(QString(), entries, error)) << error.toStdString();
    EXPECT_EQ(IdsOf(entries), QStringList({ QStringLiteral("/IMG_1.JPG") }));
    // Lets go of the test's own pointer before the registry drops the device. Closing goes by id,
    // removing the registration by port.
    opened.reset();
    CloseDevice(phone.Id());
    RemoveTestDevice(camera.port);
    RemoveTestDevice(phone.port);
}

TEST(DeviceRegistryTest, OnePortGivesOneDeviceAcrossThreads)
{
    DeviceFixture fixture;
    ASSERT_TRUE(fixture.IsValid());
    std::shared_ptr<Device> a;
    std::shared_ptr<Device> b;
    QString errorA;
    QString errorB;
    // Both threads open the same port at once, each with its own result and error text, so the
    // registry is the only thing they share.
    std::thread ta([&] { a = OpenDevice(fixture.Info(), errorA); });
    std::thread tb([&] { b = OpenDevice(fixture.Info(), errorB); });
    // Both joins come before the first ASSERT: returning from the test with a thread still
    // joinable would end the whole process.
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << errorA.toStdString();
    ASSERT_TRUE(b) << errorB.toStdString();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(FindOpenDevice(fixture.Id()).get(), a.get());
    EXPECT_EQ(a->Id(), fixture.Id());

    // Another model on the same port is not that device; closing leaves holders working.
    DeviceInfo other = fixture.Info();
    other.model = QStringLiteral("Some Other Camera");
    // The lookup compares the model as well as the port. Otherwise a device plugged in where
    // another one was would be taken for it.
    EXPECT_FALSE(FindOpenDevice(other.Id()));
    CloseDevice(fixture.Id());
    EXPECT_FALSE(FindOpenDevice(fixture.Id()));
    QList<DeviceEntry> entries;
    QString error;
    // CloseDevice only takes the device out of the registry; the shared pointer keeps it alive and
    // usable for those who hold it.
    EXPECT_TRUE(a->ListFolder(QString(), entries, error)) << error.toStdString();
}

TEST(DeviceRegistryTest, UnknownModelOrMissingFolderIsAClearError)
{
    QString error;
    DeviceInfo unknown { QStringLiteral("No Such Camera Model 9000"), QStringLiteral("disk:/tmp"),
                         DeviceRole::Camera };
    EXPECT_FALSE(OpenDevice(unknown, error));
    EXPECT_TRUE(error.contains(QStringLiteral("No Such Camera Model 9000"))) << error.toStdString();
    // A failed open must leave nothing in the registry for a later lookup to find.
    EXPECT_FALSE(FindOpenDevice(unknown.Id()));
}

// ---- Listing --------------------------------------------------------------------------------

TEST_F(DevicesTest, FolderListsFoldersFirstThenFilesWithTheirDetails)
{
    QList<DeviceEntry> entries;
    QString error;
    // An empty id means the root, the same folder as "/".
    ASSERT_TRUE(device->ListFolder(QString(), entries, error)) << error.toStdString();
    EXPECT_EQ(IdsOf(entries),
              QStringList({ DeviceFixture::FolderId(), DeviceFixture::Picture1Id(),
                            DeviceFixture::Picture2Id(), DeviceFixture::MovieId(),
                            DeviceFixture::SoundId() }));
    // Asserted, not expected, because the lines below index into the list.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[0].name, QStringLiteral("DCIM"));
    EXPECT_EQ(entries[0].parentId, QStringLiteral("/"));
    const DeviceEntry& picture = entries[1];
    EXPECT_FALSE(picture.isFolder);
    EXPECT_EQ(picture.parentId, QStringLiteral("/"));
    EXPECT_EQ(picture.name, QStringLiteral("IMG_0001.JPG"));
    // The expected size is taken from the file on disk, so it follows the fixture if its pictures
    // change.
    EXPECT_EQ(picture.size, QFile(fixture.PathOf(picture.id)).size());
    EXPECT_EQ(picture.modified, DeviceFixture::Taken());
    EXPECT_EQ(picture.mimeType, QStringLiteral("image/jpeg"));

    // A sub-folder by its id, with or without a trailing "/".
    ASSERT_TRUE(device->ListFolder(QStringLiteral("/DCIM/"), entries, error));
    // The list still held the root's entries, so an exact match also shows that ListFolder
    // replaces its content and does not append.
    EXPECT_EQ(IdsOf(entries),
              QStringList({ DeviceFixture::DeeperFolderId(), DeviceFixture::SubPictureId() }));
    EXPECT_EQ(entries[1].parentId, DeviceFixture::FolderId());

    EXPECT_FALSE(device->ListFolder(QStringLiteral("/NoSuchFolder"), entries, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(DevicesTest, TreeIsDepthFirstParentsFirstAndHonoursDepthAndStop)
{
    QList<DeviceEntry> entries;
    QString error;
    // A depth of -1 sets no limit.
    ASSERT_TRUE(device->ListTree(QStringLiteral("/"), -1, entries, error)) << error.toStdString();
    // Each folder is followed at once by everything below it, and folders come before files on
    // each level. So DeeperPicture precedes SubPicture, and the files of the root come last.
    EXPECT_EQ(IdsOf(entries),
              QStringList({ DeviceFixture::FolderId(), DeviceFixture::DeeperFolderId(),
                            DeviceFixture::DeeperPictureId(), DeviceFixture::SubPictureId(),
                            DeviceFixture::Picture1Id(), DeviceFixture::Picture2Id(),
                            DeviceFixture::MovieId(), DeviceFixture::SoundId() }));

    // Depth 1 goes one level below the root: the deeper folder itself is listed, the picture
    // inside it is not.
    ASSERT_TRUE(device->ListTree(QStringLiteral("/"), 1, entries, error));
    EXPECT_FALSE(IdsOf(entries).contains(DeviceFixture::DeeperPictureId()));
    EXPECT_TRUE(IdsOf(entries).contains(DeviceFixture::DeeperFolderId()));
    ASSERT_TRUE(device->ListTree(QStringLiteral("/"), 0, entries, error));
    // Depth 0 gives just the five entries of the root, as ListFolder does.
    EXPECT_EQ(entries.size(), 5);

    // Already set before the call. A stopped walk counts as a failure with an error text, so that
    // a partial tree is not taken for a complete one.
    const std::atomic<bool> stop { true };
    EXPECT_FALSE(device->ListTree(QStringLiteral("/"), -1, entries, error, &stop));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(DevicesTest, EntryInfoKnowsFilesFoldersAndTheRoot)
{
    DeviceEntry entry;
    QString error;
    ASSERT_TRUE(device->EntryInfo(DeviceFixture::MovieId(), entry, error)) << error.toStdString();
    EXPECT_FALSE(entry.isFolder);
    EXPECT_TRUE(entry.mimeType.startsWith(QStringLiteral("video/")));
    EXPECT_EQ(entry.size, QFile(fixture.PathOf(DeviceFixture::MovieId())).size());
    ASSERT_TRUE(device->EntryInfo(DeviceFixture::DeeperFolderId(), entry, error));
    EXPECT_TRUE(entry.isFolder);
    EXPECT_EQ(entry.parentId, DeviceFixture::FolderId());
    // The root can be asked for with an empty id, but its entry always carries "/".
    ASSERT_TRUE(device->EntryInfo(QString(), entry, error));
    EXPECT_TRUE(entry.isFolder);
    EXPECT_EQ(entry.id, QStringLiteral("/"));
    EXPECT_FALSE(device->EntryInfo(QStringLiteral("/GONE.JPG"), entry, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(DevicesTest, SizesBeyondFourGigabytesKeepAllTheirBits)
{
    // A sparse file: 5 GB on the device, nothing on the disk.
    const qint64 size = 5'000'000'123LL;
    {
        // The block closes the file before the device looks at it.
        QFile big(fixture.PathOf(QStringLiteral("/DCIM/BIG.MOV")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(size));
    }
    // A fresh device: the one above has already listed the folder.
    CloseDevice(fixture.Id());
    // Drops the test's own hold on the old device before the port is opened again.
    device.reset();
    device = fixture.Open();
    ASSERT_TRUE(device);
    DeviceEntry entry;
    QString error;
    ASSERT_TRUE(device->EntryInfo(QStringLiteral("/DCIM/BIG.MOV"), entry, error))
        << error.toStdString();
    // Cut to 32 bits, 5000000123 would become 705032827, so a narrow type anywhere on the way
    // shows up here.
    EXPECT_EQ(entry.size, size);
    QByteArray bytes;
    // The cap of 1 MB has to refuse the file; reading it whole would need 5 GB of memory.
    EXPECT_FALSE(device->ReadFile(QStringLiteral("/DCIM/BIG.MOV"), bytes, error, 1024 * 1024));
    EXPECT_TRUE(bytes.isEmpty());
}

// ---- Reading --------------------------------------------------------------------------------

TEST_F(DevicesTest, PreviewIsTheEmbeddedThumbnail)
{
    QByteArray preview;
    QString error;
    ASSERT_TRUE(device->ReadPreview(DeviceFixture::Picture1Id(), preview, error))
        << error.toStdString();
    FileMetadata metadata;
    // Reads the thumbnail straight from the file, as a reference that does not pass through the
    // device.
    ASSERT_TRUE(ReadMetadataFromFile(fixture.PathOf(DeviceFixture::Picture1Id()), metadata));
    EXPECT_EQ(preview, metadata.ExifThumbnail());
    const QImage thumb = QImage::fromData(preview, "JPEG");
    EXPECT_EQ(thumb.size(), QSize(16, 12));

    // A sound has no preview; that is an error, not an empty success.
    EXPECT_FALSE(device->ReadPreview(DeviceFixture::SoundId(), preview, error));
    // The array still held the thumbnail of the first picture, so being empty now shows that a
    // failed call clears its output.
    EXPECT_TRUE(preview.isEmpty());
}

TEST_F(DevicesTest, ReadFileGivesTheBytesAndRespectsTheCap)
{
    const QByteArray original
        = TestSupport::ReadFile(fixture.PathOf(DeviceFixture::SubPictureId()));
    QByteArray bytes;
    QString error;
    ASSERT_TRUE(device->ReadFile(DeviceFixture::SubPictureId(), bytes, error))
        << error.toStdString();
    EXPECT_EQ(bytes, original);
    // One byte less than the size is the largest cap that must still fail. The bytes from the read
    // before must be gone afterwards, so no cut-off file is left in their place.
    EXPECT_FALSE(
        device->ReadFile(DeviceFixture::SubPictureId(), bytes, error, original.size() - 1));
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(DevicesTest, CopyToFdStreamsTheFileIntoTheDescriptor)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // Both files go to the same target. O_TRUNC empties it each time, so a shorter second file
    // cannot keep the tail of the first.
    for (const QString& id : { DeviceFixture::Picture2Id(), DeviceFixture::MovieId() }) {
        const QString target = out.path() + QStringLiteral("/copy");
        const int fd = ::open(QFile::encodeName(target).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Starts at -1, a value no copy can report, so a count left unset would be noticed.
        qint64 bytes = -1;
        QString error;
        ASSERT_TRUE(device->CopyToFd(id, fd, bytes, error)) << error.toStdString();
        // The descriptor stays the caller's: still open and usable.
        EXPECT_EQ(::write(fd, "", 0), 0);
        ::close(fd);
        const QByteArray original = TestSupport::ReadFile(fixture.PathOf(id));
        EXPECT_EQ(bytes, original.size());
        EXPECT_EQ(TestSupport::ReadFile(target), original) << id.toStdString();
    }
}

TEST_F(DevicesTest, FileGoneBehindTheDeviceFailsTheCopy)
{
    // Removed after the device was opened but before it has listed or read anything in this test.
    ASSERT_TRUE(QFile::remove(fixture.PathOf(DeviceFixture::Picture1Id())));
    QTemporaryDir out;
    const int fd = ::open(QFile::encodeName(out.path() + QStringLiteral("/copy")).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    qint64 bytes = -1;
    QString error;
    const bool copied = device->CopyToFd(DeviceFixture::Picture1Id(), fd, bytes, error);
    // Saved right after the call, because the checks below may run library code that changes
    // errno.
    const int reason = errno;
    EXPECT_FALSE(copied);
    EXPECT_EQ(reason, EIO);
    // The failed copy must set the count to 0, not leave the -1 it was given.
    EXPECT_EQ(bytes, 0);
    EXPECT_FALSE(error.isEmpty());
    ::close(fd);
}

TEST_F(DevicesTest, FaultHookFailsTheNamedOperationOnly)
{
    // The hook gets the operation and the id, and returning false makes that operation fail. Here
    // only the copy of the first picture is hit.
    SetDeviceFaultHook([](const QString& op, const QString& id) {
        return !(op == QStringLiteral("copy") && id == DeviceFixture::Picture1Id());
    });
    QTemporaryDir out;
    const int fd = ::open(QFile::encodeName(out.path() + QStringLiteral("/copy")).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    qint64 bytes = -1;
    QString error;
    EXPECT_FALSE(device->CopyToFd(DeviceFixture::Picture1Id(), fd, bytes, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(bytes, 0);
    struct stat st = {};
    // The size is still 0, so the fault struck before anything was written and the descriptor can
    // serve the next copy.
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(device->CopyToFd(DeviceFixture::Picture2Id(), fd, bytes, error))
        << error.toStdString();
    ::close(fd);

    // Replaces the first hook; this one fails each delete, whatever the id.
    SetDeviceFaultHook(
        [](const QString& op, const QString&) { return op != QStringLiteral("delete"); });
    EXPECT_FALSE(device->DeleteFile(DeviceFixture::Picture1Id(), error));
    EXPECT_TRUE(QFile::exists(fixture.PathOf(DeviceFixture::Picture1Id())));
    // A deletion counts only once it has succeeded. Marked too early, a picture still on the
    // device would vanish from the listings.
    EXPECT_FALSE(device->IsDeleted(DeviceFixture::Picture1Id()));
    // An empty function takes the hook away. It is not tied to this device, so leaving it would
    // fail the delete below and those in later tests.
    SetDeviceFaultHook({});
    EXPECT_TRUE(device->DeleteFile(DeviceFixture::Picture1Id(), error)) << error.toStdString();
}

// ---- Deleting -------------------------------------------------------------------------------

TEST_F(DevicesTest, DeletedItemsAreLeftOutAndRemembered)
{
    QString error;
    ASSERT_TRUE(device->DeleteFile(DeviceFixture::Picture1Id(), error)) << error.toStdString();
    // The file itself is gone from the disk, not just hidden from the listing.
    EXPECT_FALSE(QFile::exists(fixture.PathOf(DeviceFixture::Picture1Id())));
    EXPECT_TRUE(device->IsDeleted(DeviceFixture::Picture1Id()));
    EXPECT_FALSE(device->IsDeleted(DeviceFixture::Picture2Id()));

    QList<DeviceEntry> entries;
    ASSERT_TRUE(device->ListFolder(QStringLiteral("/"), entries, error));
    EXPECT_EQ(IdsOf(entries),
              QStringList({ DeviceFixture::FolderId(), DeviceFixture::Picture2Id(),
                            DeviceFixture::MovieId(), DeviceFixture::SoundId() }));
    QByteArray bytes;
    EXPECT_FALSE(device->ReadFile(DeviceFixture::Picture1Id(), bytes, error));

    // A folder deleted (once empty) hides what was below it.
    ASSERT_TRUE(device->DeleteFile(DeviceFixture::DeeperPictureId(), error)) << error.toStdString();
    // DeleteFile takes folders too. The picture inside is deleted first, since the folder has to
    // be empty.
    ASSERT_TRUE(device->DeleteFile(DeviceFixture::DeeperFolderId(), error)) << error.toStdString();
    // No such file was ever there: IsDeleted also says yes for a path below a deleted folder.
    EXPECT_TRUE(device->IsDeleted(DeviceFixture::DeeperFolderId() + QStringLiteral("/ANY.JPG")));
    EXPECT_FALSE(QFile::exists(fixture.PathOf(DeviceFixture::DeeperFolderId())));
    ASSERT_TRUE(device->ListTree(QString(), -1, entries, error));
    EXPECT_FALSE(IdsOf(entries).contains(DeviceFixture::DeeperFolderId()));
    // The picture beside the deleted folder stays, so only what is below that folder is hidden.
    EXPECT_TRUE(IdsOf(entries).contains(DeviceFixture::SubPictureId()));

    // The session's deletions belong to the opened device, which all callers share.
    EXPECT_TRUE(FindOpenDevice(fixture.Id())->IsDeleted(DeviceFixture::Picture1Id()));
}

TEST_F(DevicesTest, AReopenedDeviceListsWhatWasAddedAndStaysTheSameObject)
{
    QString error;
    QList<DeviceEntry> entries;
    // This first listing is what the device remembers; without it the new file would simply be
    // found further down.
    ASSERT_TRUE(device->ListFolder(QStringLiteral("/"), entries, error));
    ASSERT_TRUE(device->DeleteFile(DeviceFixture::Picture2Id(), error)) << error.toStdString();
    const QString added = QStringLiteral("/IMG_0009.JPG");
    ASSERT_TRUE(QFile::copy(fixture.PathOf(DeviceFixture::Picture1Id()), fixture.PathOf(added)));
    // The open device keeps its listing: the new file is not there.
    ASSERT_TRUE(device->ListFolder(QStringLiteral("/"), entries, error));
    EXPECT_FALSE(IdsOf(entries).contains(added));

    // Asked through the registry, it re-opens before its next call, and only once.
    RequestDeviceReopen(fixture.Id());
    // The request only leaves a mark, and the next call on the device does the work.
    EXPECT_TRUE(device->ReopenPending());
    ASSERT_TRUE(device->ListFolder(QStringLiteral("/"), entries, error)) << error.toStdString();
    EXPECT_FALSE(device->ReopenPending());
    EXPECT_TRUE(IdsOf(entries).contains(added));
    // The deleted picture does not come back with the fresh listing.
    EXPECT_FALSE(IdsOf(entries).contains(DeviceFixture::Picture2Id()));
    // Re-opening happens inside the same object, so pointers held elsewhere stay good.
    EXPECT_EQ(FindOpenDevice(fixture.Id()), device);
    QByteArray bytes;
    EXPECT_TRUE(device->ReadFile(added, bytes, error)) << error.toStdString();

    // A re-open waits for a call under way: the call holding the device's lock ends first.
    std::atomic<bool> held { false };
    std::atomic<bool> release { false };
    // Stands in for a long call by holding the device's lock until it is told to let go.
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(device->Lock());
        held = true;
        while (!release.load())
            std::this_thread::yield();
    });
    // Without this wait the lister could take the lock first, and nothing would be held back.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return held.load(); }));
    // Called while the other thread has the lock, so it must not wait for that lock: the release
    // comes only further down, and the test would hang.
    device->RequestReopen();
    std::atomic<bool> listed { false };
    std::thread lister([&] {
        QList<DeviceEntry> more;
        QString why;
        listed = device->ListFolder(QStringLiteral("/"), more, why);
    });
    // True whether or not the lister has started yet, as it cannot re-open the device while the
    // lock is held.
    EXPECT_TRUE(device->ReopenPending());
    // Has to come before the joins; the holder spins until it sees this, and the lister waits for
    // the holder.
    release = true;
    holder.join();
    lister.join();
    EXPECT_TRUE(listed.load());
    EXPECT_FALSE(device->ReopenPending());

    // A device that is not open is left alone (its first call opens it fresh).
    RequestDeviceReopen(QStringLiteral("disk:/nowhere|Directory Browse"));
}

// ---- Names and kinds ------------------------------------------------------------------------

TEST(DeviceNamesTest, CleanDeviceNameGivesOneSafeName)
{
    // Slashes and control characters are dropped, and what remains is then judged: "./" becomes
    // "." and so falls back to "unnamed". Dots inside a longer name stay, which is why
    // "../../etc/passwd" turns into "....etcpasswd".
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        { QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0001.JPG") },
        { QStringLiteral("/"), QStringLiteral("unnamed") },
        { QStringLiteral(".."), QStringLiteral("unnamed") },
        { QStringLiteral("."), QStringLiteral("unnamed") },
        { QString(), QStringLiteral("unnamed") },
        { QStringLiteral("../../etc/passwd"), QStringLiteral("....etcpasswd") },
        { QStringLiteral("a/b"), QStringLiteral("ab") },
        { QStringLiteral("Nik") + QChar(0) + QStringLiteral("on") + QChar(1)
              + QStringLiteral(" D90") + QChar(0x7f) + QChar(0x85) + QChar(u'\n'),
          QStringLiteral("Nikon D90") },
        { QStringLiteral("./"), QStringLiteral("unnamed") },
        { QStringLiteral("Café 1"), QStringLiteral("Café 1") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanDeviceName(c.in), c.out) << c.in.toStdString();
    // The second argument replaces the default "unnamed" when nothing usable is left.
    EXPECT_EQ(CleanDeviceName(QStringLiteral(".."), QStringLiteral("Phone")),
              QStringLiteral("Phone"));

    // Too long for one name: cut to fit, the extension kept.
    const QString longName = QString(300, QChar(u'é')) + QStringLiteral(".JPG");
    // 300 times "é" takes 600 bytes in UTF-8, 604 with the extension, while Linux file systems
    // commonly allow 255 bytes for a name. The cut has to count bytes, not characters, and come
    // out of the stem.
    const QString cut = CleanDeviceName(longName);
    EXPECT_TRUE(IsValidNameComponent(cut));
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".JPG")));
}
