// Browsing cameras and portable devices on libgphoto2's directory-backed camera: the camera's
// item list, the camera browse (which items become thumbs, stopping, a second browse while one
// runs), the device listing and folder navigation, and the thumbs' device reads. Real device
// layer, real threads; the device's fault hook holds a read where a test needs to act while the
// worker is inside the device.

#include "DeviceFixture.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "KVRComps_WIA.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using TestSupport::DeviceFixture;

namespace {

// Events of a browser, in the order they came.
struct EventLog
{
    // Holds the started, finished and init callbacks only. Progress and errors go to lists of
    // their own, so a test can compare this whole list without knowing how many progress reports
    // come between.
    QStringList events;
    QList<std::array<int, 3>> wiaProgress;
    QStringList errors;
    int Count(const QString& e) const { return int(events.count(e)); }
};

// The callbacks keep a reference to the log, so the log must outlive the browser. The tests
// declare the log first for that reason: locals are destroyed in reverse order.
std::unique_ptr<TThumbsBrowser> NewBrowser(EventLog& log)
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->resize(600, 600);
    b->finishSetup();
    b->OnStartedLoading = [&log](TThumbsBrowser*) { log.events << QStringLiteral("started"); };
    b->OnfinishedLoading = [&log](TThumbsBrowser*) { log.events << QStringLiteral("finished"); };
    b->OnInitialized = [&log](TThumbsBrowser*, TTB_Browser_CurrentBrowsingMode mode) {
        log.events << (mode == bm_WIA ? QStringLiteral("init WIA") : QStringLiteral("init"));
    };
    b->OnWIAProgress = [&log](TThumbsBrowser*, int pos, int minPos, int maxPos) {
        log.wiaProgress.append({ pos, minPos, maxPos });
    };
    b->OnDeviceError
        = [&log](TThumbsBrowser*, const QString& message) { log.errors << message; };
    return b;
}

QStringList ShortNames(const TThumbsBrowser& b)
{
    QStringList names;
    for (int i = 0; i < b.ThumbsCount(); ++i)
        names << b.Thumbat(i)->SourceFileNameShort();
    return names;
}

QStringList Ids(const QList<Platform::DeviceEntry>& entries)
{
    QStringList ids;
    for (const Platform::DeviceEntry& e : entries)
        ids << e.id;
    return ids;
}

// Holds the first camera preview read inside the device until the test releases it.
class HeldPreview
{
public:
    // The hook is called with the name of each device operation, and returning true lets the
    // operation go on. Only previews are counted. The first one waits here, on the thread that
    // asked for it, and later ones pass straight through, so a second browse is not held as well.
    HeldPreview()
    {
        Platform::SetDeviceFaultHook([this](const QString& op, const QString&) {
            if (op != QLatin1String("preview"))
                return true;
            std::unique_lock lock(fLock);
            if (fSeen++ == 0) {
                fInside = true;
                // The wait gives up fLock while it sleeps, which is what lets Inside() and
                // Release() take it. The predicate covers a release that comes before the wait,
                // and the limit keeps a failed test from hanging the worker for good.
                fCond.wait_for(lock, 20s, [this] { return fReleased; });
            }
            return true;
        });
    }
    // Releasing comes first, so a worker still waiting in the hook can go on. Tests declare this
    // object after the browser, so on an early return it is destroyed first, and the browser's
    // destructor does not have to join a worker that is still held.
    ~HeldPreview()
    {
        Release();
        Platform::SetDeviceFaultHook({});
    }
    bool Inside()
    {
        std::lock_guard lock(fLock);
        return fInside;
    }
    void Release()
    {
        std::lock_guard lock(fLock);
        fReleased = true;
        fCond.notify_all();
    }

private:
    std::mutex fLock;
    std::condition_variable fCond;
    // The counter and both flags are shared by the worker and the test thread, and are read and
    // written under fLock.
    int fSeen = 0;
    bool fInside = false, fReleased = false;
};

// The order is the one in which the camera lists its items, subfolders first, not the order of the
// names. It can be compared only with an unsorted browser.
const QStringList kCameraPicturesAndMovies { QStringLiteral("IMG_0004.JPG"),
                                             QStringLiteral("IMG_0003.JPG"),
                                             QStringLiteral("IMG_0001.JPG"),
                                             QStringLiteral("IMG_0002.JPG"),
                                             QStringLiteral("MVI_0005.AVI") };

} // namespace

// ---- The camera's item list ----------------------------------------------------------------------

TEST(DeviceItemList, ListsEveryItemDepthFirstAndLeavesOutDeletedOnes)
{
    DeviceFixture fixture;
    ASSERT_TRUE(fixture.IsValid()) << fixture.Error().toStdString();
    QString error;
    std::shared_ptr<Platform::Device> device = fixture.Open(&error);
    ASSERT_TRUE(device) << error.toStdString();

    TKVRComps_WIA wia(device);
    QList<Platform::DeviceEntry> items;
    wia.FillList(items, false);
    // A folder comes directly before its contents, and its subfolders before its own files: /DCIM,
    // then Deeper with its picture, then IMG_0003. The root's files follow after that.
    EXPECT_EQ(Ids(items),
              (QStringList { "/DCIM", "/DCIM/Deeper", "/DCIM/Deeper/IMG_0004.JPG",
                             "/DCIM/IMG_0003.JPG", "/IMG_0001.JPG", "/IMG_0002.JPG",
                             "/MVI_0005.AVI", "/SOUND.WAV" }));

    // A folder's own items: the list is appended to, the parent itself is not in it.
    Platform::DeviceEntry dcim = items.first();
    // The list starts with the parent already in it, so the call must keep that one entry and add
    // the three below it, nested ones included, which makes four.
    QList<Platform::DeviceEntry> below { dcim };
    TKVRComps_WIA::List_AddChildsOf(&wia, below, false, &dcim);
    EXPECT_EQ(Ids(below), (QStringList { "/DCIM", "/DCIM/Deeper", "/DCIM/Deeper/IMG_0004.JPG",
                                         "/DCIM/IMG_0003.JPG" }));
    // Without a parent entry there is nothing to list below, and the list stays empty instead of
    // receiving the root's items.
    QList<Platform::DeviceEntry> none;
    TKVRComps_WIA::List_AddChildsOf(&wia, none, false, nullptr);
    EXPECT_TRUE(none.isEmpty());

    ASSERT_TRUE(device->DeleteFile(DeviceFixture::SubPictureId(), error)) << error.toStdString();
    // Emptied so that the count covers the second listing alone: the eight items from before less
    // the deleted picture make seven. The same wrapper is used again, so the listing must show the
    // device as it is now.
    items.clear();
    wia.FillList(items, false);
    EXPECT_FALSE(Ids(items).contains(DeviceFixture::SubPictureId()));
    EXPECT_EQ(items.size(), 7);
}

TEST(DeviceItemList, PicturesAndMoviesAreTheBrowsersOwnExtensionsOrAnImageOrVideoType)
{
    // Either the extension or the type is enough, in upper or lower case. "clip.mp4" passes by its
    // extension although its type says nothing, "object17" passes by its type although it has no
    // extension, and a folder is refused even when it is called DCIM.JPG.
    const struct
    {
        const char* name;
        const char* mime;
        bool folder;
        bool expected;
    } cases[] = {
        { "IMG_1.JPG", "", false, true },
        { "img_1.jpeg", "", false, true },
        { "DSC_1.NEF", "", false, true },
        { "MVI_1.MOV", "", false, true },
        // Movie types of the browser's list that no image reader knows.
        { "CLIP.MPE", "", false, true },
        { "clip.ivf", "", false, true },
        { "CLIP.WM", "", false, true },
        { "clip.rm", "", false, true },
        { "clip.mp4", "application/octet-stream", false, true },
        { "SOUND.WAV", "audio/wav", false, false },
        { "NOTES.TXT", "text/plain", false, false },
        { "NOEXT", "", false, false },
        { "object17", "image/heic", false, true },
        { "object18", "VIDEO/3GPP", false, true },
        { "DCIM.JPG", "", true, false },
    };
    for (const auto& c : cases) {
        Platform::DeviceEntry entry;
        entry.name = QString::fromLatin1(c.name);
        entry.mimeType = QString::fromLatin1(c.mime);
        entry.isFolder = c.folder;
        EXPECT_EQ(TB_IsDevicePictureOrMovie(entry), c.expected) << c.name;
    }
}

// ---- Camera browsing -----------------------------------------------------------------------------

TEST(CameraBrowse, OnlyPicturesAndMoviesBecomeThumbsLoadedFromTheCamera)
{
    DeviceFixture fixture;
    ASSERT_TRUE(fixture.IsValid()) << fixture.Error().toStdString();
    EventLog log;
    auto b = NewBrowser(log);
    // Unsorted thumbs stay in the order of the camera's list, which the name check and the fixed
    // index used further down depend on.
    b->SetSortType(stNotSorted);
    b->StartBrowsing_WIA(fixture.Info());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return log.Count("finished") == 1; }, 20s));

    // The thumbs are announced once, between start and finish, whatever number of previews is
    // loaded after that.
    EXPECT_EQ(log.events, (QStringList { "started", "init WIA", "finished" }));
    EXPECT_TRUE(log.errors.isEmpty()) << log.errors.join(' ').toStdString();
    EXPECT_EQ(ShortNames(*b), kCameraPicturesAndMovies);
    EXPECT_EQ(b->Browser_WIA_Items().size(), 5);
    for (int i = 0; i < b->ThumbsCount(); ++i) {
        const TThumbEx* t = b->Thumbat(i);
        EXPECT_EQ(t->SourceType(), st_WIA);
        // Adjourned() serves as the sign that a thumb has been loaded. The movie has no preview on
        // the camera, yet it must count as loaded too, through its icon.
        EXPECT_TRUE(t->Adjourned()) << t->SourceFileNameShort().toStdString();
        EXPECT_EQ(t->AttachedWIAItem().DeviceID, fixture.Id());
        EXPECT_FALSE(t->CanSaveToDB());
    }
    // The pictures show the camera's thumbnail (their EXIF thumbnail).
    const TThumbEx* first = b->Thumbat(2);
    // Index 2 is IMG_0001.JPG because the unsorted list begins with the two pictures from the
    // subfolders, IMG_0004 and IMG_0003.
    EXPECT_EQ(first->AttachedWIAItem().ItemID, DeviceFixture::Picture1Id());
    EXPECT_EQ(first->FileType(), ft_Pic);
    EXPECT_FALSE(first->IsEmpty());
    EXPECT_EQ(first->SourceFileDate(), Platform::FromQDateTime(DeviceFixture::Taken()).value());
    // The last progress report of each phase names the last item of 0..4.
    ASSERT_FALSE(log.wiaProgress.isEmpty());
    EXPECT_EQ(log.wiaProgress.last(), (std::array<int, 3> { 4, 0, 4 }));
    EXPECT_FALSE(b->BrowsingWIA());
}

TEST(CameraBrowse, TheMainThreadCanTakeTheCameraWhileAMovieGetsItsIcon)
{
    DeviceFixture fixture;
    ASSERT_TRUE(fixture.IsValid()) << fixture.Error().toStdString();
    EventLog log;
    auto b = NewBrowser(log);
    // While the worker reads the movie's (missing) preview, the main thread is asked to take the
    // camera's lock, as an import or a delete would. The movie's icon is fetched on the main
    // thread next, so the camera must be free by then.
    std::mutex m;
    // Tells the hook, which runs on the worker, that the main thread has reached the request. The
    // flag beside it is guarded by m.
    std::condition_variable cond;
    bool asked = false;
    std::atomic<bool> blocked = false;
    std::thread taker;
    Platform::SetDeviceFaultHook([&](const QString& op, const QString& id) {
        // The request is made once, for the movie's preview alone. Checking joinable() also keeps
        // a second call from assigning to a running std::thread, which would end the program.
        if (op != QLatin1String("preview") || id != DeviceFixture::MovieId() || taker.joinable())
            return true;
        // This needs a thread of its own. If the worker waited for the main thread itself, it
        // would still be inside the camera while the main thread waited for the camera's lock, and
        // neither could go on.
        taker = std::thread([&] {
            Platform::RunOnMainAndWait([&] {
                {
                    std::lock_guard lock(m);
                    asked = true;
                }
                cond.notify_all();
                const std::shared_ptr<Platform::Device> device
                    = Platform::FindOpenDevice(fixture.Id());
                if (!device)
                    return;
                const auto until = std::chrono::steady_clock::now() + 5s;
                // Trying with a deadline instead of a plain lock() turns a deadlock into a
                // recorded failure: after 5 seconds the main thread gives up, goes back to its
                // events and lets the browse finish.
                while (!device->Lock().try_lock()) {
                    if (std::chrono::steady_clock::now() > until) {
                        blocked = true;
                        return;
                    }
                    std::this_thread::yield();
                }
                device->Lock().unlock();
            });
        });
        std::unique_lock lock(m);
        // The preview read ends only once the main thread is at the lock. From then on the worker
        // has to let go of the camera before it asks the main thread for the icon, or both would
        // wait for each other.
        cond.wait_for(lock, 20s, [&] { return asked; });
        return true;
    });
    b->StartBrowsing_WIA(fixture.Info());
    const bool finished = TestSupport::WaitUntil([&] { return log.Count("finished") == 1; }, 30s);
    // The hook refers to locals of this test, so it is removed before anything can return from
    // here. The join follows for the same reason, and because destroying a joinable std::thread
    // ends the program.
    Platform::SetDeviceFaultHook({});
    if (taker.joinable())
        taker.join();
    ASSERT_TRUE(finished);
    // Without this check the next one could pass merely because the main thread was never asked.
    EXPECT_TRUE(asked);
    EXPECT_FALSE(blocked);
}

TEST(CameraBrowse, ACameraThatCannotBeReachedReportsWhyAndFinishesOnce)
{
    EventLog log;
    auto b = NewBrowser(log);
    b->StartBrowsing_WIA(9999);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return log.Count("finished") == 1; }, 20s));
    // There is no "init WIA", since no item list was ever obtained, but the start still gets its
    // finish, so a caller that shows a busy state can end it.
    EXPECT_EQ(log.events, (QStringList { "started", "finished" }));
    ASSERT_EQ(log.errors.size(), 1);
    EXPECT_FALSE(log.errors.first().isEmpty());
    EXPECT_EQ(b->ThumbsCount(), 0);
}

TEST(CameraBrowse, AStopDuringThumbnailLoadingLeavesTheRestUnloadedSortedWithOneFinish)
{
    DeviceFixture fixture;
    ASSERT_TRUE(fixture.IsValid()) << fixture.Error().toStdString();
    EventLog log;
    auto b = NewBrowser(log);
    b->SetSortType(stNameA);
    HeldPreview held;
    b->StartBrowsing_WIA(fixture.Info());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return held.Inside(); }, 20s));
    EXPECT_EQ(log.Count("init WIA"), 1);
    // The stop has to come before the release. The other way round, the worker could already have
    // gone on to the next thumb, and the number of loaded ones would depend on timing.
    b->StopBrowsing_WIA();
    held.Release();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return log.Count("finished") == 1; }, 20s));

    int loaded = 0;
    for (int i = 0; i < b->ThumbsCount(); ++i)
        loaded += b->Thumbat(i)->Adjourned() ? 1 : 0;
    // All five thumbs exist already, because they are created before the first preview is read.
    // Only the one whose read was under way when the stop came gets loaded, hence 5 and 1.
    EXPECT_EQ(b->ThumbsCount(), 5);
    EXPECT_EQ(loaded, 1);
    // The camera lists IMG_0004, 0003, 0001, 0002, so this order shows that the sort ran although
    // loading was cut short.
    EXPECT_EQ(ShortNames(*b), (QStringList { "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG",
                                             "IMG_0004.JPG", "MVI_0005.AVI" }));
    EXPECT_TRUE(b->SortUpdated());
    // Nothing more comes of the stopped browse.
    TestSupport::WaitUntil([] { return false; }, 200ms);
    EXPECT_EQ(log.Count("finished"), 1);
}

TEST(CameraBrowse, ASecondBrowseEndsTheFirstAndItsLateResultsAreDropped)
{
    DeviceFixture fixture;
    ASSERT_TRUE(fixture.IsValid()) << fixture.Error().toStdString();
    EventLog log;
    auto b = NewBrowser(log);
    b->SetSortType(stNotSorted);
    HeldPreview held;
    b->StartBrowsing_WIA(fixture.Info());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return held.Inside(); }, 20s));
    // The first browse's worker is inside the camera: the second browse ends it at once.
    b->StartBrowsing_WIA(fixture.Info());
    // Checked without waiting: the second call itself raises the first browse's finish, then its
    // own start, and clears the old thumbs before it returns.
    EXPECT_EQ(log.events, (QStringList { "started", "init WIA", "finished", "started" }));
    EXPECT_EQ(b->ThumbsCount(), 0);
    held.Release();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return log.Count("finished") == 2; }, 20s));
    // The condition never holds, so this waits the full time and gives late results of the first
    // worker a chance to turn up.
    TestSupport::WaitUntil([] { return false; }, 200ms);

    EXPECT_EQ(log.events, (QStringList { "started", "init WIA", "finished", "started",
                                         "init WIA", "finished" }));
    EXPECT_EQ(ShortNames(*b), kCameraPicturesAndMovies);
    // Late results that were let in would add thumbs beyond the five, or events beyond the six
    // above.
    EXPECT_EQ(b->AllThumbsCount(), 5);
    for (int i = 0; i < b->ThumbsCount(); ++i)
        EXPECT_TRUE(b->Thumbat(i)->Adjourned());
}

TEST(CameraBrowse, DestroyingTheBrowserDuringABrowseRaisesNothingMore)
{
    DeviceFixture fixture;
    ASSERT_TRUE(fixture.IsValid()) << fixture.Error().toStdString();
    EventLog log;
    auto b = NewBrowser(log);
    HeldPreview held;
    b->StartBrowsing_WIA(fixture.Info());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return held.Inside(); }, 20s));
    // Destroying the browser waits for the worker, which would otherwise sit in the hook until its
    // time limit ran out.
    held.Release();
    b.reset(); // joins the worker
    EXPECT_EQ(log.Count("finished"), 0);
}

// ---- Portable devices ----------------------------------------------------------------------------

namespace {

// The member order matters: the browser is built with a reference to the log, so the log is
// declared before it and destroyed after it.
struct PortableSetup
{
    DeviceFixture fixture { Platform::DeviceRole::Portable };
    EventLog log;
    std::unique_ptr<TThumbsBrowser> b = NewBrowser(log);
    QStringList navigations;

    PortableSetup()
    {
        b->SetFolderThumbs(true);
        b->SetFolderNavigation(true);
        b->SetFolderUpNavThumb(true);
        b->SetSortType(stNameA);
        b->OnNavigateWPDFolder = [this](TThumbsBrowser*, const QString& dev,
                                        const QString& folder) {
            EXPECT_EQ(dev, fixture.Id());
            navigations << folder;
        };
    }
    // Waits until the listing is in and its thumbs are loaded.
    bool Settled(int expectedThumbs)
    {
        // The count includes the up-folder thumb where there is one: in /DCIM it is 3, for the up
        // folder, "Deeper" and IMG_0003.JPG. Returns false when the time runs out, so the caller
        // can print what it found instead.
        return TestSupport::WaitUntil(
            [&] {
                if (b->EnumeratingWPD() || b->ThumbsCount() != expectedThumbs)
                    return false;
                for (int i = 0; i < b->ThumbsCount(); ++i) {
                    if (!b->Thumbat(i)->Adjourned())
                        return false;
                }
                return true;
            },
            20s);
    }
};

const TIEWPDObjectTypes kFilesAndFolders { iewFile, iewFolder };

} // namespace

TEST(PortableBrowse, AnEmptyDeviceIdIsNoDeviceSelected)
{
    EventLog log;
    auto b = NewBrowser(log);
    try {
        // A missing id is the caller's mistake and is thrown at once, before a listing starts. A
        // device that fails later is reported through OnDeviceError instead.
        b->StartBrowsing_WPD(QString(), QString(), false, QString(), kFilesAndFolders);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No Device Selected");
    }
    EXPECT_THROW(b->NavigateToWPDFolder(QString(), QStringLiteral("/DCIM"), kFilesAndFolders),
                 std::runtime_error);
    EXPECT_FALSE(b->EnumeratingWPD());
}

TEST(PortableBrowse, ADeviceThatIsNotThereIsUnableToGetDevices)
{
    EventLog log;
    auto b = NewBrowser(log);
    Platform::DeviceInfo gone { QStringLiteral("Directory Browse"),
                                QStringLiteral("disk:/nonexistent/corvella-device"),
                                Platform::DeviceRole::Portable };
    b->StartBrowsing_WPD(gone.Id(), QString(), false, QString(), kFilesAndFolders);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !log.errors.isEmpty(); }, 20s));
    EXPECT_TRUE(log.errors.first().startsWith(QStringLiteral("Unable to get devices: ")))
        << log.errors.first().toStdString();
    EXPECT_EQ(b->ThumbsCount(), 0);
}

TEST(PortableBrowse, AListingTheDeviceRefusesReportsWhyAndFinishesOnce)
{
    PortableSetup s;
    // Returning false makes the operation fail. Only listing is refused, so the error comes from
    // reading the folder and not from opening the device.
    Platform::SetDeviceFaultHook(
        [](const QString& op, const QString&) { return op != QLatin1String("list"); });
    s.b->StartBrowsing_WPD(s.fixture.Id(), QString(), false, QString(), kFilesAndFolders);
    const bool reported = TestSupport::WaitUntil([&] { return !s.log.errors.isEmpty(); }, 20s);
    // The hook is not tied to this browser, so it is removed before an assertion can return and
    // leave it in place for later tests.
    Platform::SetDeviceFaultHook({});
    ASSERT_TRUE(reported);
    // Delivers what may still be queued behind the error report, so that a missing or a second
    // finish shows in the counts.
    QCoreApplication::processEvents();
    EXPECT_TRUE(s.log.errors.first().startsWith(QStringLiteral("Unable to get devices: ")));
    EXPECT_EQ(s.log.Count(QStringLiteral("started")), 1);
    EXPECT_EQ(s.log.Count(QStringLiteral("finished")), 1);
    EXPECT_FALSE(s.b->EnumeratingWPD());
}

TEST(PortableBrowse, NavigationShowsAnUpFolderThumbToTheParentAndTheRootEmptiesTheHistory)
{
    PortableSetup s;
    ASSERT_TRUE(s.fixture.IsValid()) << s.fixture.Error().toStdString();
    TThumbsBrowser& b = *s.b;
    const QString dev = s.fixture.Id();

    QList<std::array<int, 3>> wpdProgress;
    b.OnWPDProgress = [&](TThumbsBrowser*, int pos, int minPos, int maxPos) {
        wpdProgress.append({ pos, minPos, maxPos });
    };
    b.NavigateToWPDFolder(dev, QString(), kFilesAndFolders);
    ASSERT_TRUE(s.Settled(4)) << ShortNames(b).join(' ').toStdString();
    ASSERT_FALSE(wpdProgress.isEmpty());
    // Positions run from 0, so four listed items end at 3.
    EXPECT_EQ(wpdProgress.last(), (std::array<int, 3> { 3, 0, 3 }));
    // The sound is not a readable file; the folder comes first.
    EXPECT_EQ(ShortNames(b),
              (QStringList { "DCIM", "IMG_0001.JPG", "IMG_0002.JPG", "MVI_0005.AVI" }));
    EXPECT_EQ(b.NavigatorThumb(), nullptr);
    EXPECT_TRUE(b.WPDNavHistory().isEmpty());
    // Files are read through the device by the loader's workers.
    const TThumbEx* picture = b.Thumbat(1);
    EXPECT_EQ(picture->SourceType(), st_WPDFile);
    EXPECT_EQ(picture->FileType(), ft_Pic);
    // The width is known only if the file itself was read through the device; a listing alone does
    // not give it.
    EXPECT_EQ(picture->SourceFileWidth(), 64);
    EXPECT_EQ(picture->AttachedWPDInfo().DevID, dev);
    EXPECT_EQ(b.Thumbat(0)->SourceType(), st_WPDFolder);

    b.NavigateToWPDFolder(dev, DeviceFixture::FolderId(), kFilesAndFolders);
    ASSERT_TRUE(s.Settled(3)) << ShortNames(b).join(' ').toStdString();
    ASSERT_NE(b.NavigatorThumb(), nullptr);
    EXPECT_EQ(b.Thumbat(0), b.NavigatorThumb());
    EXPECT_EQ(b.NavigatorThumb()->SourceType(), st_WPDFolderNav);
    EXPECT_EQ(b.NavigatorThumb()->AttachedWPDInfo().Rcd.ID, QStringLiteral("/"));
    EXPECT_EQ(b.WPDNavHistory(), QStringList { DeviceFixture::FolderId() });
    EXPECT_EQ(b.WPD_ActiveFolderID(), DeviceFixture::FolderId());
    EXPECT_EQ(ShortNames(b).mid(1), (QStringList { "Deeper", "IMG_0003.JPG" }));

    // A double click on a device folder enters it.
    const QPoint p = b.RectThumb2Browser(1).center();
    // Thumb 1 is "Deeper", because the up-folder thumb takes place 0.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(p), QPointF(b.mapToGlobal(p)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&b, &dbl);
    ASSERT_TRUE(s.Settled(2)) << ShortNames(b).join(' ').toStdString();
    EXPECT_EQ(b.NavigatorThumb()->AttachedWPDInfo().Rcd.ID, DeviceFixture::FolderId());
    EXPECT_EQ(b.WPDNavHistory(),
              (QStringList { DeviceFixture::FolderId(), DeviceFixture::DeeperFolderId() }));

    // Up again through the up-folder thumb: a folder already in the history is not added.
    const QPoint up = b.RectThumb2Browser(0).center();
    QMouseEvent dblUp(QEvent::MouseButtonDblClick, QPointF(up), QPointF(b.mapToGlobal(up)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&b, &dblUp);
    ASSERT_TRUE(s.Settled(3)) << ShortNames(b).join(' ').toStdString();
    EXPECT_EQ(b.NavigatorThumb()->AttachedWPDInfo().Rcd.ID, QStringLiteral("/"));
    // Going up does not shorten the history: /DCIM and /DCIM/Deeper both stay in it. Only
    // navigating to the root empties it.
    EXPECT_EQ(b.WPDNavHistory().size(), 2);

    b.NavigateToWPDFolder(dev, QString(), kFilesAndFolders);
    ASSERT_TRUE(s.Settled(4)) << ShortNames(b).join(' ').toStdString();
    EXPECT_EQ(b.NavigatorThumb(), nullptr);
    EXPECT_TRUE(b.WPDNavHistory().isEmpty());
    // Both double clicks went through the same navigation as the direct calls, and the root is
    // reported as an empty id, not as "/".
    EXPECT_EQ(s.navigations,
              (QStringList { "", "/DCIM", "/DCIM/Deeper", "/DCIM", "" }));
    EXPECT_TRUE(s.log.errors.isEmpty()) << s.log.errors.join(' ').toStdString();
}

TEST(PortableBrowse, WithoutFolderThumbsAFolderIsTakenOnlyAsTheFileFilterWould)
{
    PortableSetup s;
    ASSERT_TRUE(s.fixture.IsValid()) << s.fixture.Error().toStdString();
    TThumbsBrowser& b = *s.b;
    b.SetFolderThumbs(false);
    // The plain mask still limits the listing to files the browser can read, which leaves out the
    // folder and the sound. The bracketed one takes everything, so with folder thumbs off DCIM
    // comes in as an ordinary item, five in all.
    const struct
    {
        const char* filter;
        QStringList items;
    } cases[] = {
        { "*.*", { "/IMG_0001.JPG", "/IMG_0002.JPG", "/MVI_0005.AVI" } },
        { "[*.*]", { "/DCIM", "/IMG_0001.JPG", "/IMG_0002.JPG", "/MVI_0005.AVI", "/SOUND.WAV" } },
    };
    for (const auto& c : cases) {
        b.SetFilter(QString::fromLatin1(c.filter));
        b.StartBrowsing_WPD(s.fixture.Id(), QString(), false, QString(), kFilesAndFolders);
        ASSERT_TRUE(s.Settled(int(c.items.size()))) << c.filter;
        EXPECT_EQ(b.Browser_WPD_Items(), c.items) << c.filter;
    }
}

TEST(PortableBrowse, ASearchFindsTheFilesOfTheMaskInEverySubFolder)
{
    PortableSetup s;
    ASSERT_TRUE(s.fixture.IsValid()) << s.fixture.Error().toStdString();
    TThumbsBrowser& b = *s.b;
    b.StartBrowsing_WPD(s.fixture.Id(), QString(), true, QStringLiteral("*.jpg;*.png;"),
                        TIEWPDObjectTypes { iewFile });
    // The four pictures come from the root, /DCIM and /DCIM/Deeper. The lower-case mask matches
    // the upper-case names, and a search shows no up-folder thumb, which would make five.
    ASSERT_TRUE(s.Settled(4)) << ShortNames(b).join(' ').toStdString();
    EXPECT_EQ(ShortNames(b), (QStringList { "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG",
                                            "IMG_0004.JPG" }));
    // Only the folder itself with a depth of 0.
    b.StartBrowsing_WPD(s.fixture.Id(), DeviceFixture::FolderId(), 0,
                        QStringLiteral("*.jpg;"), TIEWPDObjectTypes { iewFile });
    // IMG_0004.JPG lies one level further down in Deeper and is therefore not found.
    ASSERT_TRUE(s.Settled(1)) << ShortNames(b).join(' ').toStdString();
    EXPECT_EQ(ShortNames(b), QStringList { "IMG_0003.JPG" });
}

// ---- The thumbs' device reads --------------------------------------------------------------------

TEST(DeviceThumbRetrieval, NothingHappensWithoutAnOpenedDevice)
{
    TThumb t;
    const QString absent = QStringLiteral("disk:/nowhere\nDirectory Browse");
    EXPECT_FALSE(t.RetrieveFromWIA(TTB_WIAItemRef { absent, QStringLiteral("/A.JPG") }));
    EXPECT_FALSE(t.RetrieveFromWPD(absent, QStringLiteral("/A.JPG"), true, nullptr));
    EXPECT_FALSE(t.InitFromWPD(absent, QStringLiteral("/A.JPG")));
    EXPECT_FALSE(t.RetrieveAsWPDNavigator(absent, QStringLiteral("/")));
    // Failed reads must leave the thumb as it was created, neither tied to a device nor marked as
    // loaded.
    EXPECT_EQ(t.SourceType(), st_General);
    EXPECT_FALSE(t.Adjourned());
}

TEST(DeviceThumbRetrieval, AnObjectIsDescribedFromTheDeviceWithItsFullSize)
{
    DeviceFixture fixture(Platform::DeviceRole::Portable);
    ASSERT_TRUE(fixture.IsValid()) << fixture.Error().toStdString();
    // The thumb's own calls look for a device that is already open and do not open one, so it has
    // to be opened here first.
    ASSERT_TRUE(fixture.Open());
    TThumb t;
    ASSERT_TRUE(t.InitFromWPD(fixture.Id(), DeviceFixture::SubPictureId()));
    EXPECT_EQ(t.SourceType(), st_WPDFile);
    EXPECT_EQ(t.SourceFileName(), DeviceFixture::SubPictureId());
    EXPECT_EQ(t.SourceFileNameShort(), QStringLiteral("IMG_0003.JPG"));
    EXPECT_EQ(t.SourceFileSize(), QFileInfo(fixture.PathOf(DeviceFixture::SubPictureId())).size());
    EXPECT_EQ(t.SourceExifFileDate(), t.SourceFileDate());

    // A device entry larger than 4 GiB keeps its size.
    Platform::DeviceEntry big;
    big.id = QStringLiteral("/BIG.MP4");
    big.parentId = QStringLiteral("/");
    big.name = QStringLiteral("BIG.MP4");
    // The LL suffix makes the product 64 bits wide, as 5 GiB does not fit an int. A size cut to 32
    // bits anywhere on the way would come out as 1 GiB and fail the checks.
    big.size = 5LL * 1024 * 1024 * 1024;
    TThumb b;
    // The description is taken from the given entry, so no file of that size has to exist on the
    // device.
    ASSERT_TRUE(b.InitFromWPDEntry(fixture.Id(), big));
    EXPECT_EQ(b.SourceFileSize(), big.size);
    EXPECT_EQ(b.AttachedWPDInfo().ExtendedProps.SizeBytes, big.size);

    // The sound gets its file type's icon; nothing goes into the cache.
    TThumb sound;
    // Reading succeeds even though there is no picture to show: the icon counts as a loaded thumb.
    ASSERT_TRUE(sound.RetrieveFromWPD(fixture.Id(), DeviceFixture::SoundId(), true, nullptr));
    EXPECT_EQ(sound.FileType(), ft_Other);
    EXPECT_TRUE(sound.Adjourned());
    EXPECT_FALSE(sound.CanSaveToDB());
}
