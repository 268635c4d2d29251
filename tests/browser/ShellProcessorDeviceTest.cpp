// Transfers of camera and portable-device items: copies and moves under new names, copies and
// moves into a folder, deletion on the device, and the full picture of an item. The device is
// libgphoto2's directory-backed camera over a temporary folder; the thumbs are made directly.

#include "DeviceFixture.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_DeviceItems.h"
#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "DateTime.h"
#include "Devices.h"
#include "MainThread.h"
#include "Prompts.h"
#include "Shell.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using Processor = TThumbsBrowserShellProcessor;
using Platform::DeviceRole;
using Platform::PromptButton;
using TestSupport::DeviceFixture;

namespace {

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

QStringList Outcomes(const Processor::TTB_Shell_EntryReports& reports)
{
    static const char* const names[] = { "done", "copied", "failed", "skipped", "notdone" };
    QStringList out;
    for (const auto& r : reports)
        out << names[int(r.Outcome)];
    return out;
}

class DeviceTransferTest : public ::testing::TestWithParam<DeviceRole>
{
protected:
    void SetUp() override
    {
        fixture = std::make_unique<DeviceFixture>(GetParam());
        ASSERT_TRUE(fixture->IsValid()) << fixture->Error().toStdString();
        ASSERT_TRUE(tmp.isValid());
        dst = tmp.path() + "/dst";
        ASSERT_TRUE(QDir().mkpath(dst));
        browser = std::make_unique<TThumbsBrowser>();
        browser->finishSetup();
        browser->LockLoading();
        p.SetAttachedBrowser(browser.get());
        p.OnRenamedCopiedFile
            = [this](const QString& a, const QString& b) { events << "copied " + a + " -> " + b; };
        p.OnRenamedFile
            = [this](const QString& a, const QString& b) { events << "moved " + a + " -> " + b; };
        rule.RenameOptions = rf_donotrename;
    }
    void TearDown() override
    {
        p.SetAttachedBrowser(nullptr);
        browser.reset();
        fixture.reset();
    }

    bool Camera() const { return GetParam() == DeviceRole::Camera; }

    // A thumb of the item `id` as device browsing makes it; `deviceName` is the name the device
    // gives the item (its last path part unless told).
    TThumbEx* AddItem(const QString& id, const QString& deviceName = QString())
    {
        const QString name = deviceName.isEmpty() ? id.mid(id.lastIndexOf('/') + 1) : deviceName;
        const QString deviceId = fixture->Id();
        const bool camera = Camera();
        return browser->CreateThumb(tborig_Manual, true, [&](TThumbEx* t) {
            if (camera) {
                t->SetSourceType(st_WIA);
                t->SetAttachedWIAItem({ deviceId, id });
            } else {
                TThumbPortableDeviceInfo info;
                info.DevID = deviceId;
                info.Rcd.ID = id;
                info.Rcd.FileName = name;
                info.Rcd.Name = name;
                t->SetSourceType(st_WPDFile);
                t->SetAttachedWPDInfo(info);
            }
            t->SetSourceFileName(id);
            t->SetSourceFileDate(*Platform::FromQDateTime(DeviceFixture::Taken()));
            t->SetSourceFileSize(QFileInfo(fixture->PathOf(id)).size());
        });
    }

    QByteArray DeviceBytes(const QString& id) const
    {
        return TestSupport::ReadFile(fixture->PathOf(id));
    }

    bool OnDevice(const QString& id) const { return QFileInfo::exists(fixture->PathOf(id)); }

    std::unique_ptr<DeviceFixture> fixture;
    QTemporaryDir tmp;
    QString dst;
    std::unique_ptr<TThumbsBrowser> browser;
    Processor p;
    TTB_Shell_FileRenameFormat rule;
    TTB_Shell_FolderRenameFormat folderRule;
    QStringList events;
};

} // namespace

TEST_P(DeviceTransferTest, ACopyWritesTheDevicesBytesAndAMoveThenDeletesTheItem)
{
    const QString one = DeviceFixture::Picture1Id();
    const QString two = DeviceFixture::Picture2Id();
    const QString sub = DeviceFixture::SubPictureId();
    const QByteArray bytesOne = DeviceBytes(one);
    ASSERT_FALSE(bytesOne.isEmpty());
    AddItem(one);
    AddItem(two);
    AddItem(sub);
    ASSERT_TRUE(TestSupport::WriteFile(dst + "/IMG_0002.JPG", "an older import"));

    // A copy: every item lands, a taken name moves on to the next of its series, and the
    // camera keeps everything.
    const auto copied = p.SH_OP_CopyRename(false, rule, folderRule, dst, false, true, omPickAll,
                                           IfNo_condition, false);
    EXPECT_EQ(Outcomes(copied), (QStringList { "done", "done", "done" }));
    EXPECT_EQ(Entries(dst),
              (QStringList { "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0002_1.JPG", "IMG_0003.JPG" }));
    EXPECT_EQ(TestSupport::ReadFile(dst + "/IMG_0001.JPG"), bytesOne);
    EXPECT_EQ(TestSupport::ReadFile(dst + "/IMG_0002.JPG"), "an older import");
    EXPECT_EQ(TestSupport::ReadFile(dst + "/IMG_0002_1.JPG"), DeviceBytes(two));
    EXPECT_TRUE(OnDevice(one) && OnDevice(two) && OnDevice(sub));
    ASSERT_EQ(events.size(), 3);
    // The events name the item as its thumb shows it.
    EXPECT_EQ(events[0], "copied " + one + " -> " + dst + "/IMG_0001.JPG");
    // The copy takes the picture's date.
    EXPECT_EQ(QFileInfo(dst + "/IMG_0001.JPG").lastModified(), DeviceFixture::Taken());

    // A move into another folder: each item goes from the device once its file is there, and
    // its thumb follows the file.
    events.clear();
    const QString moved = tmp.path() + "/moved";
    ASSERT_TRUE(QDir().mkpath(moved));
    const auto reports
        = p.SH_OP_Rename(false, rule, folderRule, moved, false, omPickAll, IfNo_condition);
    EXPECT_EQ(Outcomes(reports), (QStringList { "done", "done", "done" }));
    EXPECT_EQ(Entries(moved), (QStringList { "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG" }));
    EXPECT_EQ(TestSupport::ReadFile(moved + "/IMG_0001.JPG"), bytesOne);
    EXPECT_FALSE(OnDevice(one) || OnDevice(two) || OnDevice(sub));
    EXPECT_TRUE(OnDevice(DeviceFixture::DeeperPictureId()));
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[1], "moved " + two + " -> " + moved + "/IMG_0002.JPG");
    const TThumbEx* first = browser->Thumbat(moved + "/IMG_0001.JPG");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->SourceType(), st_File);
}

TEST_P(DeviceTransferTest, AnAbortBetweenItemsLeavesTheRestOnTheDevice)
{
    AddItem(DeviceFixture::Picture1Id());
    AddItem(DeviceFixture::Picture2Id());
    AddItem(DeviceFixture::SubPictureId());
    int progress = 0;
    p.OnProgress = [&](QObject*, int, const QString&) {
        if (++progress == 1)
            p.AbortProcess();
    };
    const auto reports
        = p.SH_OP_Rename(false, rule, folderRule, dst, false, omPickAll, IfNo_condition);
    EXPECT_EQ(Outcomes(reports), (QStringList { "done", "notdone", "notdone" }));
    EXPECT_EQ(Entries(dst), QStringList { "IMG_0001.JPG" });
    EXPECT_FALSE(OnDevice(DeviceFixture::Picture1Id()));
    EXPECT_TRUE(OnDevice(DeviceFixture::Picture2Id()));
    EXPECT_TRUE(OnDevice(DeviceFixture::SubPictureId()));

    // A copy aborted the same way keeps what it told and takes nothing else.
    progress = 0;
    const QString copies = tmp.path() + "/copies";
    ASSERT_TRUE(QDir().mkpath(copies));
    const auto copied = p.SH_OP_CopyRename(false, rule, folderRule, copies, false, false, omPickAll,
                                           IfNo_condition, false);
    EXPECT_EQ(Outcomes(copied), (QStringList { "done", "notdone", "notdone" }));
    EXPECT_EQ(Entries(copies).size(), 1);

    // A copy that cannot be taken back (its removal refused) stays, and is named.
    progress = 0;
    const QString kept = tmp.path() + "/kept";
    ASSERT_TRUE(QDir().mkpath(kept));
    std::unique_ptr<Platform::ShellFaultInjector> refused;
    p.OnProgress = [&](QObject*, int, const QString&) {
        if (++progress != 1)
            return;
        refused = std::make_unique<Platform::ShellFaultInjector>(Platform::ShellStep::Unlink,
                                                                 EACCES, 0);
        p.AbortProcess();
    };
    const auto stayed = p.SH_OP_CopyRename(false, rule, folderRule, kept, false, false, omPickAll,
                                           IfNo_condition, false);
    ASSERT_NE(refused, nullptr);
    EXPECT_GE(refused->Hits(), 1);
    refused.reset();
    // The items' copies were made durable together: both later ones were named when the first
    // was told.
    EXPECT_EQ(Outcomes(stayed), (QStringList { "done", "failed", "failed" }));
    EXPECT_EQ(Entries(kept).size(), 3);
    EXPECT_TRUE(stayed[1].Error.contains("could not be taken back"))
        << stayed[1].Error.toStdString();
    EXPECT_TRUE(stayed[1].Target.startsWith(kept + "/"));
    EXPECT_EQ(TestSupport::ReadFile(stayed[1].Target), DeviceBytes(DeviceFixture::Picture2Id()));
}

// A copy run writes the items of its batch in one device run, which may run ahead of the
// run's telling: an abort raised when the first item is told written names no copy and leaves
// nothing in the folder, not even the hidden copies of the items written after it.
TEST_P(DeviceTransferTest, AnAbortWhileTheItemsAreWrittenNamesNoCopyAndLeavesNothing)
{
    for (const QString& id : { DeviceFixture::Picture1Id(), DeviceFixture::Picture2Id(),
                               DeviceFixture::SubPictureId(), DeviceFixture::DeeperPictureId() })
        AddItem(id);
    std::vector<int> written;
    p.OnWriteProgress = [&](QObject*, int percent, const QString&) {
        written.push_back(percent);
        p.AbortProcess();
    };
    const auto copied = p.SH_OP_CopyRename(false, rule, folderRule, dst, false, true, omPickAll,
                                           IfNo_condition, false);
    EXPECT_EQ(written, std::vector<int> { 25 });
    EXPECT_EQ(Outcomes(copied), (QStringList { "notdone", "notdone", "notdone", "notdone" }));
    EXPECT_EQ(Entries(dst), QStringList {});
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(OnDevice(DeviceFixture::Picture1Id()) && OnDevice(DeviceFixture::DeeperPictureId()));
}

TEST_P(DeviceTransferTest, AFailedOrShortTransferDeletesNothingAndLeavesNoFile)
{
    const QString one = DeviceFixture::Picture1Id();
    const QString two = DeviceFixture::Picture2Id();
    const QString sub = DeviceFixture::SubPictureId();
    AddItem(one);
    AddItem(two);
    AddItem(sub);
    // Item 1 is removed behind the device's back; item 2's copy is refused by the device; item
    // 3's file shrinks just before it is sent, so fewer bytes come than the device announced.
    ASSERT_TRUE(QFile::remove(fixture->PathOf(one)));
    const QString subPath = fixture->PathOf(sub);
    Platform::SetDeviceFaultHook([&](const QString& op, const QString& id) {
        if (op != QLatin1String("copy"))
            return true;
        if (id == two)
            return false;
        if (id == sub)
            QFile(subPath).resize(100);
        return true;
    });
    const auto reports
        = p.SH_OP_Rename(false, rule, folderRule, dst, false, omPickAll, IfNo_condition);
    Platform::SetDeviceFaultHook({});
    EXPECT_EQ(Outcomes(reports), (QStringList { "failed", "failed", "failed" }));
    for (const auto& r : reports)
        EXPECT_NE(r.ErrorCode, TB_DeviceGoneError) << r.Error.toStdString();
    EXPECT_TRUE(reports[2].Error.contains("bytes")) << reports[2].Error.toStdString();
    // Nothing at all is left in the folder, hidden temporaries included.
    EXPECT_EQ(Entries(dst), QStringList {});
    EXPECT_TRUE(OnDevice(two));
    EXPECT_TRUE(OnDevice(sub));
    EXPECT_TRUE(events.isEmpty());
}

// A child process imports the three items (a copy run, and a move run that deletes each item
// once its file is durable) and is killed part-way: when a copy begins, when its bytes are all
// written, at the batch's flush, at the naming of each copy, at the flush of the names, or (for
// the move) at the deletion of each item on the device. Whatever it reached, nothing under a real
// name is partial, and no item is gone from the device whose file is not complete under its name;
// before the names were flushed, nothing is gone at all.
TEST_P(DeviceTransferTest, AKilledImportLeavesNoPartialFileAndDeletesNothingNotDurable)
{
#if defined(__SANITIZE_THREAD__)
    // The import runs in a fork of this threaded process and starts threads there, which the
    // thread sanitizer's runtime does not support (it ends such a child itself).
    GTEST_SKIP() << "threads started in a fork of a threaded process";
#endif
    using Platform::ShellStep;
    const QStringList ids { DeviceFixture::Picture1Id(), DeviceFixture::Picture2Id(),
                            DeviceFixture::SubPictureId() };
    std::vector<QByteArray> bytes;
    for (const QString& id : ids) {
        AddItem(id);
        bytes.push_back(DeviceBytes(id));
        ASSERT_FALSE(bytes.back().isEmpty());
    }
    struct KillPoint
    {
        ShellStep step = ShellStep::None; // killed on its nth occurrence
        int nth = 1;
        int deletion = 0; // or at the nth deletion on the device
        bool named = false; // every copy is durable under its name by then
    };
    std::vector<KillPoint> points;
    for (int nth = 1; nth <= 3; ++nth) {
        points.push_back({ ShellStep::OpenTarget, nth });
        points.push_back({ ShellStep::Close, nth });
        points.push_back({ ShellStep::Renameat2, nth });
    }
    points.push_back({ ShellStep::SyncFileSystem, 1 });
    points.push_back({ ShellStep::FsyncFolder, 1 });
    for (int nth = 1; nth <= 3; ++nth)
        points.push_back({ ShellStep::None, 0, nth, true });

    for (const bool move : { false, true }) {
        for (const KillPoint& point : points) {
            if (point.deletion > 0 && !move)
                continue;
            SCOPED_TRACE(std::string(move ? "move" : "copy") + ", killed at step "
                         + std::to_string(int(point.step)) + " #" + std::to_string(point.nth)
                         + " / deletion " + std::to_string(point.deletion));
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::alarm(60); // a child that hangs ends otherwise than killed: the test fails
                std::unique_ptr<Platform::ShellFaultInjector> killer;
                if (point.step != ShellStep::None)
                    killer = std::make_unique<Platform::ShellFaultInjector>(
                        point.step, 0, point.nth, [] { ::raise(SIGKILL); });
                int deletions = 0;
                Platform::SetDeviceFaultHook([&](const QString& op, const QString&) {
                    if (op == QLatin1String("delete") && ++deletions == point.deletion)
                        ::raise(SIGKILL);
                    return true;
                });
                if (move)
                    (void)p.SH_OP_Rename(false, rule, folderRule, dst, false, omPickAll,
                                         IfNo_condition);
                else
                    (void)p.SH_OP_CopyRename(false, rule, folderRule, dst, false, true, omPickAll,
                                             IfNo_condition, false);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            for (int k = 0; k < int(ids.size()); ++k) {
                const QString name = dst + "/" + ids[k].mid(ids[k].lastIndexOf('/') + 1);
                const bool there = QFileInfo::exists(name);
                if (there) {
                    EXPECT_EQ(TestSupport::ReadFile(name), bytes[size_t(k)]) << k;
                }
                if (!OnDevice(ids[k])) {
                    EXPECT_TRUE(there) << "item " << k << " deleted without its copy";
                }
                if (!point.named) {
                    EXPECT_TRUE(OnDevice(ids[k])) << "item " << k << " deleted too early";
                } else {
                    EXPECT_TRUE(there) << k;
                }
            }
            // Only hidden leftovers beside the complete copies, removed by the next import.
            for (const QString& entry : Entries(dst)) {
                if (!entry.startsWith('.'))
                    continue;
                EXPECT_TRUE(QFile::remove(dst + "/" + entry)) << entry.toStdString();
            }
            // The next run starts afresh: the items back on the device, the folder empty.
            for (const QString& entry : Entries(dst))
                EXPECT_TRUE(QFile::remove(dst + "/" + entry)) << entry.toStdString();
            for (int k = 0; k < int(ids.size()); ++k) {
                if (OnDevice(ids[k]))
                    continue;
                ASSERT_TRUE(TestSupport::WriteFile(fixture->PathOf(ids[k]), bytes[size_t(k)]));
                ASSERT_TRUE(
                    TestSupport::SetFileModified(fixture->PathOf(ids[k]), DeviceFixture::Taken()));
            }
        }
    }
}

TEST_P(DeviceTransferTest, AMoveWhoseNewNameCannotBeFlushedLeavesTheItemOnTheDevice)
{
    const QString one = DeviceFixture::Picture1Id();
    AddItem(one);
    // The folder that received the name cannot be flushed to disk: the name may not survive a
    // power cut, so the device's item is the only sure copy.
    Platform::ShellFaultInjector folderSync(Platform::ShellStep::FsyncFolder, EIO, 0);
    const auto reports
        = p.SH_OP_Rename(false, rule, folderRule, dst, false, omPickAll, IfNo_condition);
    EXPECT_GE(folderSync.Hits(), 1);
    EXPECT_EQ(Outcomes(reports), (QStringList { "failed" }));
    EXPECT_EQ(reports[0].ErrorCode, EIO);
    EXPECT_TRUE(OnDevice(one));
    EXPECT_EQ(Entries(dst), QStringList {});
}

TEST_P(DeviceTransferTest, ADeviceNameNeverLeavesTheDestination)
{
    if (Camera())
        GTEST_SKIP() << "a camera item is named by its path on the camera";
    // Each lands directly in the folder, under the device's name made safe.
    const char* const cases[] = { "../../escaped.JPG", "a/b/../c.JPG", "..", "/etc/passwd" };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        browser->ClearThumbs_All();
        const QString folder = tmp.path() + "/into/" + QString::number(qHash(QByteArray(c)));
        ASSERT_TRUE(QDir().mkpath(folder));
        TThumbEx* thumb = AddItem(DeviceFixture::Picture1Id(), c);
        ASSERT_NE(thumb, nullptr);
        const auto reports = p.SH_OP_CopytoFolder(folder, QStringList { p.PickEntry(thumb) });
        ASSERT_EQ(Outcomes(reports), QStringList { "done" });
        const QString target = reports[0].Target;
        EXPECT_TRUE(Processor::SH_IsTargetInsideFolder(target, folder)) << target.toStdString();
        EXPECT_EQ(QFileInfo(target).path(), folder);
        EXPECT_EQ(Entries(folder), QStringList { Platform::CleanDeviceName(c) });
        EXPECT_EQ(TestSupport::ReadFile(target), DeviceBytes(DeviceFixture::Picture1Id()));
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/escaped.JPG"));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/into/escaped.JPG"));
}

TEST_P(DeviceTransferTest, MoveToAFolderAndDeleteWorkOnTheDeviceAfterTheAnswer)
{
    const QString one = DeviceFixture::Picture1Id();
    const QString two = DeviceFixture::Picture2Id();
    TThumbEx* first = AddItem(one);
    TThumbEx* second = AddItem(two);

    // Move to a folder: written there under its own name, then gone from the device.
    browser->SelectThumb(first, true);
    const auto moved = p.SH_OP_MovetoFolder_Selected(dst);
    EXPECT_EQ(Outcomes(moved), QStringList { "done" });
    EXPECT_EQ(Entries(dst), QStringList { "IMG_0001.JPG" });
    EXPECT_FALSE(OnDevice(one));
    EXPECT_EQ(browser->ThumbsCount(), 1); // the moved item's thumb left the view

    // An entry names its thumb by its place in the browser, as it is now.
    const QString entryTwo = p.PickEntry(second);
    // The trash cannot take a device item: the user is asked once, and No keeps it.
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scoped(prompts);
    const QString question
        = TB_GlobalResStrManager()->GetStr(Camera() ? 3009 : 3008).replace("%s", "1");
    prompts.AnswerButton(PromptButton::No);
    auto kept = p.SH_OP_RecycletoBin(QStringList { entryTwo }, true);
    EXPECT_EQ(Outcomes(kept), QStringList { "skipped" });
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, question);
    EXPECT_TRUE(OnDevice(two));
    EXPECT_EQ(browser->ThumbsCount(), 1);

    // Yes deletes it on the device, and its thumb goes.
    prompts.AnswerButton(PromptButton::Yes);
    const auto deleted = p.SH_OP_RecycletoBin(QStringList { entryTwo }, true);
    EXPECT_EQ(Outcomes(deleted), QStringList { "done" });
    EXPECT_FALSE(OnDevice(two));
    EXPECT_EQ(browser->ThumbsCount(), 0);
    EXPECT_TRUE(prompts.Clean());
}

TEST_P(DeviceTransferTest, TheFullPictureIsReadFromTheDeviceAndTheThumbStaysTheItems)
{
    TThumbEx* thumb = AddItem(DeviceFixture::Picture1Id());
    thumb->SetStoreType(tbstore_FullImage);
    thumb->SetAdjournedFalse(thumb->Unique_Name());
    browser->LoadFullImage(thumb);
    EXPECT_EQ(thumb->PictureSize(), QSize(64, 48));
    EXPECT_EQ(thumb->SourceType(), Camera() ? st_WIA : st_WPDFile);

    // A movie has no picture here; an item gone from the device leaves the thumb empty-handed.
    QString error;
    TThumbEx* movie = AddItem(DeviceFixture::MovieId());
    EXPECT_TRUE(TB_LoadDeviceItemPicture(movie, error).isNull());
    ASSERT_TRUE(QFile::remove(fixture->PathOf(DeviceFixture::Picture2Id())));
    TThumbEx* gone = AddItem(DeviceFixture::Picture2Id());
    EXPECT_TRUE(TB_LoadDeviceItemPicture(gone, error).isNull());
    EXPECT_FALSE(error.isEmpty());
}

// A slow device does not stop the window: while each device step waits for the device, a
// zero-interval timer on the main thread keeps ticking. A thumb removed meanwhile is not touched
// when the step ends.
TEST_P(DeviceTransferTest, TheWindowKeepsServingEventsWhileTheDeviceWorks)
{
    const QString one = DeviceFixture::Picture1Id();
    const QString two = DeviceFixture::Picture2Id();
    TThumbEx* first = AddItem(one);
    TThumbEx* second = AddItem(two);
    const QByteArray bytesOne = DeviceBytes(one);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    // The slow device: every step waits a little before the device answers.
    Platform::SetDeviceFaultHook([](const QString& op, const QString&) {
        if (op == QLatin1String("copy") || op == QLatin1String("delete")
            || op == QLatin1String("read"))
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return true;
    });
    const auto served = [&](const std::function<void()>& step) {
        const int before = ticks;
        step();
        return ticks - before;
    };
    const auto copy = [&] {
        const Platform::ShellResult r = Camera()
            ? p.TransferWIAItem(first, dst + "/a.jpg", wtq_Png, false)
            : p.CopyWPDObject(first, dst + "/a.jpg", false);
        EXPECT_TRUE(r.IsOk()) << r.Message().toStdString();
    };
    const auto copyToFolder = [&] {
        QString target;
        const Platform::ShellResult r = Camera()
            ? p.TransferWIAItemToFolder(first, dst, false, &target)
            : p.CopyWPDObjectToFolder(first, dst, false, &target);
        EXPECT_TRUE(r.IsOk()) << r.Message().toStdString();
    };
    EXPECT_GT(served(copy), 0);
    EXPECT_GT(served(copyToFolder), 0);
    EXPECT_GT(served([&] { EXPECT_TRUE(p.DeleteWPDObject(first).IsOk()); }), 0);
    EXPECT_FALSE(OnDevice(one));

    // The full picture's read: the thumb goes while the device works, and is left alone after.
    second->SetStoreType(tbstore_FullImage);
    second->SetAdjournedFalse(second->Unique_Name());
    QTimer::singleShot(0, browser.get(), [&] { browser->Delete_a_Thumb(second); });
    EXPECT_GT(served([&] { browser->LoadFullImage(second); }), 0);
    EXPECT_EQ(browser->ThumbsCount(), 1);
    Platform::SetDeviceFaultHook({});
    EXPECT_EQ(TestSupport::ReadFile(dst + "/a.jpg"), bytesOne);
    EXPECT_EQ(TestSupport::ReadFile(dst + "/IMG_0001.JPG"), bytesOne);
}

INSTANTIATE_TEST_SUITE_P(BothRoles, DeviceTransferTest,
                         ::testing::Values(DeviceRole::Camera, DeviceRole::Portable),
                         [](const ::testing::TestParamInfo<DeviceRole>& info) {
                             return info.param == DeviceRole::Camera ? "Camera" : "Portable";
                         });

// A thumb as the camera listing makes it (its parameters read from the camera) moves like one
// made by hand: the events name it as it shows, and the file gets its date.
TEST(DeviceTransferListed, AListedCameraItemMovesIntoPlace)
{
    DeviceFixture camera(DeviceRole::Camera);
    ASSERT_TRUE(camera.IsValid()) << camera.Error().toStdString();
    QString error;
    ASSERT_NE(camera.Open(&error), nullptr) << error.toStdString();
    QTemporaryDir tmp;
    TThumbsBrowser browser;
    browser.finishSetup();
    browser.LockLoading();
    Processor p;
    p.SetAttachedBrowser(&browser);
    QStringList moved;
    p.OnRenamedFile = [&](const QString& a, const QString& b) { moved << a << b; };
    bool read = false;
    browser.CreateThumb(tborig_Manual, true, [&](TThumbEx* t) {
        read = t->RetrieveParamsFromWIA({ camera.Id(), DeviceFixture::Picture1Id() });
    });
    ASSERT_TRUE(read);
    TTB_Shell_FileRenameFormat rule;
    rule.RenameOptions = rf_donotrename;
    const auto reports
        = p.SH_OP_Rename(false, rule, {}, tmp.path(), false, omPickAll, IfNo_condition);
    EXPECT_EQ(Outcomes(reports), QStringList { "done" });
    EXPECT_EQ(moved, (QStringList { "IMG_0001.JPG", tmp.path() + "/IMG_0001.JPG" }));
    EXPECT_FALSE(QFileInfo::exists(camera.PathOf(DeviceFixture::Picture1Id())));
    EXPECT_EQ(QFileInfo(tmp.path() + "/IMG_0001.JPG").lastModified(), DeviceFixture::Taken());
    p.SetAttachedBrowser(nullptr);
}

// The steps of a device run go one after the other on one worker, each told on the caller's
// thread in its order; a telling that says stop ends the run there. Off the main thread the steps
// run right there, each told before the next one starts.
TEST(DeviceSteps, RunInOrderOnOneWorkerAndStopWhereTheTellingSays)
{
    ASSERT_TRUE(Platform::IsMainThread());
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn(6);
    std::vector<int> ran;
    std::vector<int> told;
    const auto step = [&](int k) {
        ranOn[size_t(k)] = std::this_thread::get_id();
        ran.push_back(k);
    };
    const auto tell = [&](int stopAt) {
        return [&, stopAt](int k) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            told.push_back(k);
            return k != stopAt;
        };
    };
    EXPECT_EQ(TB_RunDeviceSteps(6, step, tell(-1)), 6);
    EXPECT_EQ(ran, (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ(told, ran);
    EXPECT_NE(ranOn[0], caller);
    EXPECT_EQ(std::count(ranOn.begin(), ranOn.end(), ranOn[0]), 6) << "one worker for the run";

    // Stopped: nothing told after the stop, and the steps that ran are the first ones.
    ran.clear();
    told.clear();
    const int count = TB_RunDeviceSteps(6, step, tell(1));
    EXPECT_EQ(told, (std::vector<int> { 0, 1 }));
    EXPECT_GE(count, 2);
    EXPECT_EQ(int(ran.size()), count);
    for (int k = 0; k < int(ran.size()); ++k)
        EXPECT_EQ(ran[size_t(k)], k);

    // On another thread: the stop comes before any further step.
    std::vector<int> offMain;
    std::thread other([&] {
        const int n = TB_RunDeviceSteps(
            6, [&](int k) { offMain.push_back(k); }, [](int k) { return k != 1; });
        offMain.push_back(-n);
    });
    other.join();
    EXPECT_EQ(offMain, (std::vector<int> { 0, 1, -2 }));
}

