// The camera and portable-device pages of the real main window on the stand-in devices that the
// environment names (libgphoto2's directory-backed camera, registered as the program's start
// registers it): imports from both pages, browses that folder changes do not cut off, devices
// opened anew for every browse, the status count without a device, "Copy To Folder.." of a
// device item, and the preview window reading a device item off the main thread.

#include "AppGlobals.h"
#include "CV_ConfirmDLG.h"
#include "CV_PicPreview.h"
#include "DeviceFixture.h"
#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_FolderMonitor.h"
#include "Main.h"

#include "DateTime.h"
#include "MainFormTestSeams.h"
#include "PictureView.h"
#include "Prompts.h"
#include "TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using Platform::DeviceRole;
using Platform::PromptButton;
using TestSupport::DeviceFixture;

namespace {

QString RoleName(DeviceRole role)
{
    return role == DeviceRole::Camera ? QStringLiteral("camera") : QStringLiteral("portable");
}

// Files below a folder, relative, sorted.
QStringList FilesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Holds every device operation named `op` inside the device until released (at most 30 s). The
// state is shared with the hook: a device call that took the hook just before it was cleared may
// still run it.
class HeldOperation
{
public:
    explicit HeldOperation(const QString& op)
        : fState(std::make_shared<State>())
    {
        Platform::SetDeviceFaultHook([state = fState, op](const QString& name, const QString&) {
            if (name != op)
                return true;
            std::unique_lock lock(state->lock);
            ++state->inside;
            state->cond.wait_for(lock, 30s, [&] { return state->released; });
            return true;
        });
    }
    ~HeldOperation()
    {
        Release();
        Platform::SetDeviceFaultHook({});
    }
    bool Inside()
    {
        std::lock_guard lock(fState->lock);
        return fState->inside > 0;
    }
    void Release()
    {
        std::lock_guard lock(fState->lock);
        fState->released = true;
        fState->cond.notify_all();
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable cond;
        int inside = 0;
        bool released = false;
    };
    std::shared_ptr<State> fState;
};

class StandInPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process-wide folder monitor, as the program's start makes it.
        KVRComps_ThumbsBrowser_FolderMonitor_Initialization();
        ASSERT_TRUE(tmp.isValid());
        src = QDir(tmp.path()).canonicalPath() + "/Src";
        dest = tmp.path() + "/Dest/";
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(WriteTestPictures(src, { "pc1.jpg", "pc2.jpg" }, Qt::darkCyan));
    }

    void TearDown() override
    {
        form.reset();
        KVRComps_ThumbsBrowser_FolderMonitor_Finalization();
    }

    // Shows the window on the PC folder and waits for its two thumbs.
    void Open()
    {
        form = std::make_unique<TCV_MainForm>();
        form->SetCommandLine({ src });
        TCV_MainFormTestSeams::PlainDesktop(*form);
        TCV_MainFormTestSeams::ExecModal(*form) = [](QDialog& dialog) {
            return qobject_cast<TCV_ConfirmDLG_form*>(&dialog) ? int(QDialog::Accepted)
                                                               : int(QDialog::Rejected);
        };
        form->show();
        ASSERT_TRUE(TestSupport::WaitUntil([&] {
            return form->IsActive() && !form->fCV_BusyLoading
                && form->ThumbsBrowser1->ThumbsCount() == 2;
        }));
        gObserver->SetDestPath(dest);
        ASSERT_TRUE(form->ThumbsBrowser1->FolderMonitor_IsFolderWatched(src));
    }

    // The device's page, with the device chosen in its list.
    void ShowPage(const DeviceFixture& device)
    {
        const bool camera = device.Info().role == DeviceRole::Camera;
        form->PageControl_BrowseMode->setCurrentIndex(camera ? 1 : 2);
        const QStringList& ids = camera ? form->fCV_WIADevices : form->fCV_WDPDevices;
        ASSERT_TRUE(ids.contains(device.Id()));
        (camera ? form->ComboBox_WIADevices : form->ComboBox_WPDDevices)
            ->setCurrentIndex(int(ids.indexOf(device.Id())));
    }

    // "Retrieve" on the camera page, "Show" on the device page.
    void Browse(const DeviceFixture& device)
    {
        if (device.Info().role == DeviceRole::Camera)
            form->Button_RetrieveThumbs_WIA->click();
        else
            form->btnWPDBrowse->click();
    }

    // The device object ids the view shows, sorted; anything else as "other:" and its name.
    QStringList ShownIds() const
    {
        QStringList ids;
        TThumbsBrowser* b = form->ThumbsBrowser1;
        for (int i = 0; i < b->ThumbsCount(); ++i) {
            const TThumbEx* t = b->Thumbat(i);
            if (t->Source_IS_WIA())
                ids << t->AttachedWIAItem().ItemID;
            else if (t->SourceType() == st_WPDFile)
                ids << t->AttachedWPDInfo().Rcd.ID;
            else
                ids << QStringLiteral("other:") + t->SourceFileName();
        }
        ids.sort();
        return ids;
    }

    bool AllLoaded() const
    {
        TThumbsBrowser* b = form->ThumbsBrowser1;
        for (int i = 0; i < b->ThumbsCount(); ++i)
            if (b->Thumbat(i)->ExploringStatus() != thbExplored)
                return false;
        return true;
    }

    bool Idle() const
    {
        TThumbsBrowser* b = form->ThumbsBrowser1;
        return !b->BrowsingWIA() && !b->EnumeratingWPD() && !b->ReadingDevice()
            && !form->fCV_BusyLoading && !(form->tbWPDFolders->EnumeratingWPD());
    }

    // Waits until the view shows exactly these ids, every one loaded, and nothing reads.
    bool WaitForShown(QStringList expected)
    {
        expected.sort();
        return TestSupport::WaitUntil(
            [&] { return ShownIds() == expected && AllLoaded() && Idle(); }, 30s);
    }

    // Shows the device's page, browses its root and selects the one picture `id`.
    void BrowsePortableAndSelect(const DeviceFixture& device, const QString& id);

    AppGlobalsScope globals;
    QTemporaryDir tmp;
    QString src, dest;
    std::unique_ptr<TCV_MainForm> form;
};

// What "Retrieve" shows of the camera, and what "Show" shows of the device's root.
QStringList FirstBrowse(DeviceRole role)
{
    QStringList ids { DeviceFixture::Picture1Id(), DeviceFixture::Picture2Id(),
                      DeviceFixture::MovieId() };
    if (role == DeviceRole::Camera)
        ids << DeviceFixture::SubPictureId() << DeviceFixture::DeeperPictureId();
    return ids;
}

void StandInPages::BrowsePortableAndSelect(const DeviceFixture& device, const QString& id)
{
    ShowPage(device);
    Browse(device);
    ASSERT_TRUE(WaitForShown(FirstBrowse(DeviceRole::Portable)))
        << ShownIds().join(", ").toStdString();
    TThumbsBrowser* b = form->ThumbsBrowser1;
    b->DeselectAllThumbs();
    b->SelectThumb(b->Thumbat(id), true);
}

} // namespace

TEST(StandInSwitch, UnsetVariablesRegisterNothing)
{
    qunsetenv(Platform::StandInCameraVariable);
    qunsetenv(Platform::StandInPortableVariable);
    EXPECT_TRUE(Platform::RegisterStandInDevices().isEmpty());
}

TEST_F(StandInPages, BothPagesImportByCopyAndByMoveFromTheStandInDevices)
{
    Open();
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    int imported = 0;
    for (const DeviceRole role : { DeviceRole::Camera, DeviceRole::Portable }) {
        SCOPED_TRACE(RoleName(role).toStdString());
        DeviceFixture device(role, DeviceFixture::Registration::Environment);
        ASSERT_TRUE(device.IsValid()) << device.Error().toStdString();
        ShowPage(device);
        Browse(device);
        const QStringList shown = FirstBrowse(role);
        ASSERT_TRUE(WaitForShown(shown)) << ShownIds().join(", ").toStdString();

        // A copy: every item is in the date tree, byte for byte, and stays on the device.
        gObserver->SetImportMode(imCOPY);
        form->Act_DoImportExecute();
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
        imported += int(shown.size());
        const QStringList files = FilesBelow(dest);
        ASSERT_EQ(files.size(), imported) << files.join(", ").toStdString();
        for (const QString& id : shown) {
            EXPECT_TRUE(QFileInfo::exists(device.PathOf(id))) << id.toStdString();
            const QString name = QFileInfo(id).fileName();
            const auto copy = std::find_if(files.cbegin(), files.cend(), [&](const QString& f) {
                return f.endsWith(QLatin1Char('/') + name);
            });
            ASSERT_NE(copy, files.cend()) << name.toStdString();
            EXPECT_TRUE(copy->startsWith("2016")) << copy->toStdString();
            EXPECT_EQ(TestSupport::ReadFile(dest + *copy), TestSupport::ReadFile(device.PathOf(id)))
                << id.toStdString();
        }

        // A move of what is shown again: it leaves the device, and the view.
        ASSERT_TRUE(QDir(dest).removeRecursively() && QDir().mkpath(dest));
        imported = 0;
        Browse(device);
        ASSERT_TRUE(WaitForShown(shown)) << ShownIds().join(", ").toStdString();
        gObserver->SetImportMode(imMOVE);
        form->Act_DoImportExecute();
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
        EXPECT_EQ(FilesBelow(dest).size(), shown.size());
        for (const QString& id : shown)
            EXPECT_FALSE(QFileInfo::exists(device.PathOf(id))) << id.toStdString();
        EXPECT_TRUE(TestSupport::WaitUntil([&] { return ShownIds().isEmpty(); }));
        // The status line counts what is left.
        EXPECT_TRUE(form->StatusPanel0->text().contains(" 0 (of 0) files"))
            << form->StatusPanel0->text().toStdString();
        ASSERT_TRUE(QDir(dest).removeRecursively() && QDir().mkpath(dest));
    }
    form->close();
}

TEST_F(StandInPages, AFolderChangeWhileTheDeviceIsReadCutsNothingAndWaitsForTheFolderPage)
{
    Open();
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    int added = 0;
    for (const DeviceRole role : { DeviceRole::Camera, DeviceRole::Portable }) {
        DeviceFixture device(role, DeviceFixture::Registration::Environment);
        ASSERT_TRUE(device.IsValid()) << device.Error().toStdString();
        ShowPage(device);
        QStringList shown = FirstBrowse(role);
        if (role == DeviceRole::Portable) {
            // The view's own listing is a search from the strip's folder (the root).
            Browse(device);
            ASSERT_TRUE(WaitForShown(shown)) << ShownIds().join(", ").toStdString();
            shown = FirstBrowse(DeviceRole::Camera);
        }
        // The reading of the thumbnails (a camera's previews, a device's files: first, while the
        // search's deeper files are in no thumbnail cache yet), then the listing.
        const QString thumbnails
            = role == DeviceRole::Camera ? QStringLiteral("preview") : QStringLiteral("read");
        for (const QString& op : { thumbnails, QStringLiteral("list") }) {
            SCOPED_TRACE((RoleName(role) + " holding " + op).toStdString());
            int finished = 0;
            const auto previous = form->ThumbsBrowser1->OnfinishedLoading;
            form->ThumbsBrowser1->OnfinishedLoading = [&](TThumbsBrowser* s) {
                ++finished;
                previous(s);
            };
            const auto restore
                = qScopeGuard([&] { form->ThumbsBrowser1->OnfinishedLoading = previous; });
            {
                HeldOperation held(op);
                if (role == DeviceRole::Camera)
                    form->Button_RetrieveThumbs_WIA->click();
                else
                    form->btnWPDSearch->click();
                ASSERT_TRUE(TestSupport::WaitUntil([&] { return held.Inside(); }, 30s));
                // A picture comes into the PC folder shown before: reported, and held.
                const QString name = QStringLiteral("new%1.jpg").arg(++added);
                ASSERT_TRUE(WriteTestPictures(src, { name }, Qt::darkRed));
                const QString path = src + "/" + name;
                ASSERT_TRUE(TestSupport::WaitUntil([&] {
                    const TThumbsBrowser_FolderMonitor_Items& batch
                        = form->ThumbsBrowser1->FolderMonitor_Batch();
                    for (int i = 0; i < batch.Count(); ++i)
                        if (batch.Items(i)->FileName == path)
                            return true;
                    return false;
                }));
                // One interval on, the batch is still held and the device still being read.
                ASSERT_TRUE(TestSupport::WaitUntil(
                    [&] { return !form->ThumbsBrowser1->FolderMonitor_TimerActive(); }));
                EXPECT_TRUE(form->ThumbsBrowser1->ReadingDevice());
                EXPECT_GT(form->ThumbsBrowser1->FolderMonitor_Batch().Count(), 0);
            }
            EXPECT_TRUE(WaitForShown(shown)) << ShownIds().join(", ").toStdString();
            EXPECT_EQ(finished, 1);
        }
        EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    }

    // Back on the folder page, the held changes come: the new pictures are among its thumbs.
    form->PageControl_BrowseMode->setCurrentIndex(0);
    ASSERT_EQ(gObserver->BrowseMode(), bmPC);
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
        return form->ThumbsBrowser1->ThumbsCount() == 2 + added && !form->fCV_BusyLoading;
    })) << form->ThumbsBrowser1->ThumbsCount();
    for (int i = 1; i <= added; ++i)
        EXPECT_NE(form->ThumbsBrowser1->Thumbat(src + QStringLiteral("/new%1.jpg").arg(i)),
                  nullptr);
    form->close();
}

TEST_F(StandInPages, EachBrowseOpensTheDeviceAnewAndShowsWhatWasAdded)
{
    Open();
    for (const DeviceRole role : { DeviceRole::Camera, DeviceRole::Portable }) {
        SCOPED_TRACE(RoleName(role).toStdString());
        DeviceFixture device(role, DeviceFixture::Registration::Environment);
        ASSERT_TRUE(device.IsValid()) << device.Error().toStdString();
        ShowPage(device);
        Browse(device);
        QStringList shown = FirstBrowse(role);
        ASSERT_TRUE(WaitForShown(shown)) << ShownIds().join(", ").toStdString();
        const std::shared_ptr<Platform::Device> opened = Platform::FindOpenDevice(device.Id());
        ASSERT_TRUE(opened);

        // A picture taken meanwhile is listed by the next browse, on the same opened device.
        const QString added = QStringLiteral("/IMG_0009.JPG");
        ASSERT_TRUE(QFile::copy(device.PathOf(DeviceFixture::Picture1Id()), device.PathOf(added)));
        Browse(device);
        shown << added;
        EXPECT_TRUE(WaitForShown(shown)) << ShownIds().join(", ").toStdString();
        EXPECT_EQ(Platform::FindOpenDevice(device.Id()), opened);

        // So is one added before the device list is refreshed.
        const QString more = QStringLiteral("/IMG_0010.JPG");
        ASSERT_TRUE(QFile::copy(device.PathOf(DeviceFixture::Picture1Id()), device.PathOf(more)));
        (role == DeviceRole::Camera ? form->BitBtn1 : form->btn_RefreshWDPDevices)->click();
        ShowPage(device);
        Browse(device);
        shown << more;
        EXPECT_TRUE(WaitForShown(shown)) << ShownIds().join(", ").toStdString();
    }
    form->close();
}

TEST_F(StandInPages, WithNoDeviceTheCountHoldsNoThumbOfTheFolder)
{
    Open();
    EXPECT_TRUE(form->StatusPanel0->text().contains(" 2 (of 2) files"))
        << form->StatusPanel0->text().toStdString();
    for (const int page : { 1, 2 }) {
        form->PageControl_BrowseMode->setCurrentIndex(page);
        ASSERT_EQ(form->PageControl_BrowseMode->currentIndex(), page);
        EXPECT_TRUE(form->StatusPanel0->text().contains(" 0 (of 0) files"))
            << page << ": " << form->StatusPanel0->text().toStdString();
    }
    // The buttons keep their behaviour: a refresh lists nothing, the label says so.
    form->btn_RefreshWDPDevices->click();
    if (form->fCV_WDPDevices.isEmpty()) {
        EXPECT_EQ(form->Label_WPDDeviceName->text(), "[None]");
    }
    form->PageControl_BrowseMode->setCurrentIndex(0);
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
        return form->StatusPanel0->text().contains(" 2 (of 2) files") && !form->fCV_BusyLoading;
    })) << form->StatusPanel0->text().toStdString();
    form->close();
}

TEST_F(StandInPages, CopyToFolderGivesADeviceItemItsDate)
{
    Open();
    DeviceFixture device(DeviceRole::Portable, DeviceFixture::Registration::Environment);
    ASSERT_TRUE(device.IsValid()) << device.Error().toStdString();
    BrowsePortableAndSelect(device, DeviceFixture::Picture2Id());
    ASSERT_FALSE(HasFatalFailure());
    form->PopupMenu_ThumbsPopup();
    ASSERT_TRUE(form->MenuItem_CopyToFolder->isEnabled());

    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    const QString folder = tmp.path() + "/Copies";
    ASSERT_TRUE(QDir().mkpath(folder));
    prompts.AnswerPath(folder);
    form->MenuItem_CopyToFolder->trigger();
    EXPECT_TRUE(prompts.Clean()) << prompts.Errors().join("; ").toStdString();
    const QFileInfo copy(folder + "/IMG_0002.JPG");
    ASSERT_TRUE(copy.exists());
    EXPECT_EQ(copy.lastModified(), DeviceFixture::Taken());
    form->close();
}

TEST_F(StandInPages, ThePreviewOfADeviceItemReadsOffTheMainThreadAndDropsAClosedWindowsPicture)
{
    Open();
    DeviceFixture device(DeviceRole::Portable, DeviceFixture::Registration::Environment);
    ASSERT_TRUE(device.IsValid()) << device.Error().toStdString();
    BrowsePortableAndSelect(device, DeviceFixture::Picture1Id());
    ASSERT_FALSE(HasFatalFailure());

    // While the device holds the read, the window serves its events; it is closed before the
    // read ends, and the picture that comes afterwards is not shown.
    {
        HeldOperation held(QStringLiteral("read"));
        int ticks = 0;
        bool closed = false;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            if (!closed && held.Inside() && ticks > 3) {
                closed = true;
                ASSERT_TRUE(form->PicPreviewForm);
                EXPECT_TRUE(form->PicPreviewForm->Loading());
                form->PicPreviewForm->close();
                held.Release();
            }
        });
        timer.start();
        form->Act_OpenPicPreviewExecute();
        timer.stop();
        EXPECT_TRUE(closed);
        EXPECT_GT(ticks, 3);
    }
    ASSERT_TRUE(form->PicPreviewForm);
    EXPECT_TRUE(form->PicPreviewForm->isHidden());
    EXPECT_FALSE(form->PicPreviewForm->Loading());
    EXPECT_TRUE(form->PicPreviewForm->ImageEnView1->Picture().isNull());

    // Opened again, the same item's picture is read and shown.
    form->Act_OpenPicPreviewExecute();
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] { return !form->PicPreviewForm->ImageEnView1->Picture().isNull(); }));
    EXPECT_EQ(form->PicPreviewForm->ImageEnView1->Picture().size(), QSize(64, 48));
    form->close();
}
