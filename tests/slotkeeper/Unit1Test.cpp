/*
 * Exercises TForm1, which watches for newly attached USB drives and starts Corvella on their DCIM
 * folder, mostly without real drives or waiting. FormHarness swaps the form's environment for its
 * own functions: a test sets `present`, calls Arm() once and Poll() as often as needed in place of
 * the two timers, then reads `launches`. Building the form takes the first snapshot, so drives
 * given to the harness count as already known. Armed polls compare the new list with that snapshot
 * and replace it. Tests that need another environment build TForm1 directly, one of them on the
 * real mount table.
 */
#include "Unit1.h"

#include "TestSupport.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

using Platform::DriveInfo;

namespace {

struct Launch
{
    QString program;
    QStringList arguments;
};

// A form whose drives, program starts and debugger are the test's own. Drives are named by a
// letter; each letter is a folder under a temporary "media" folder, with or without DCIM.
class FormHarness
{
public:
    // Intervals are in milliseconds. With the defaults, tests that call Arm() and Poll() directly
    // don't depend on the timers firing.
    explicit FormHarness(const QStringList& atStart, int canGo = 30000, int check = 2000)
    {
        EXPECT_TRUE(m_media.isValid());
        // Has to be set before the form is built, because the form's constructor already lists the
        // drives.
        present = atStart;
        TForm1::TEnvironment env;
        env.ListDrives = [this] {
            if (failNextList) {
                // Cleared before the throw, so exactly one listing fails and the next poll works
                // again.
                failNextList = false;
                throw std::runtime_error("device query failed");
            }
            QList<DriveInfo> drives;
            for (const QString& letter : present)
                drives.append(UsbDrive(letter));
            return drives;
        };
        // Records the request and reports success; no process is started, so the program need not
        // exist under "bin".
        env.StartProgram = [this](const QString& program, const QStringList& arguments) {
            launches.push_back({ program, arguments });
            return true;
        };
        env.ProgramFolder = m_media.path() + "/bin";
        env.DebuggerPresent = [] { return false; };
        env.CanGoInterval = canGo;
        env.CheckDrivesInterval = check;
        env.ShowTrayIcon = false;
        form = std::make_unique<TForm1>(std::move(env));
    }

    QString Root(const QString& letter) const { return m_media.path() + "/" + letter; }

    // An empty `dcimName` makes just the drive's root folder. A failed ASSERT here ends this
    // helper only, and the calling test goes on.
    void AddCard(const QString& letter, const QString& dcimName = QStringLiteral("DCIM"))
    {
        ASSERT_TRUE(
            QDir().mkpath(Root(letter) + (dcimName.isEmpty() ? QString() : "/" + dcimName)));
    }

    DriveInfo UsbDrive(const QString& letter) const
    {
        DriveInfo d;
        d.mountPoint = Root(letter);
        d.fsRoot = "/";
        d.usb = true;
        d.removable = true;
        d.kind = Platform::DriveKind::Removable;
        d.major = 8;
        // The letter's code serves as the minor number, e.g. 101 for "e", so different letters are
        // different file systems. With equal numbers the form would take them for one drive and
        // list a single root.
        d.minor = quint32(letter.at(0).unicode());
        return d;
    }

    // The letters launched so far, read back from the argument.
    QStringList LaunchedLetters() const
    {
        QStringList letters;
        for (const Launch& l : launches) {
            QString arg = l.arguments.value(0);
            // Cuts the media folder and its slash: with media at "/tmp/x", "/tmp/x/e/DCIM/" loses
            // 7 characters and the first section of "e/DCIM/" is "e". A launch without arguments
            // gives an empty string.
            arg.remove(0, m_media.path().size() + 1);
            letters.append(arg.section('/', 0, 0));
        }
        return letters;
    }

    // Arm and Poll call the timer handlers directly, so a test decides exactly when each one runs.
    void Arm() { form->TimerCanGoTimer(); }
    void Poll() { form->TimerCheckDrivesTimer(); }

    QStringList present;
    bool failNextList = false;
    std::vector<Launch> launches;
    std::unique_ptr<TForm1> form;

private:
    QTemporaryDir m_media;
};

} // namespace

TEST(SlotKeeper, ComparesSnapshotsByPosition)
{
    struct Case
    {
        const char* name;
        QStringList atStart;
        QStringList withDcim; // drives that hold a DCIM folder
        std::vector<QStringList> polls; // the drives each poll sees
        QStringList launched; // in order, over all polls
    };
    // In these cases a launch needs a list longer than the snapshot, and then only the first
    // differing place is looked at. From {e, f} to {f, g, h}, place 0 changes from e to f, so f is
    // launched although it was there before, and g is not. From {e} to {f} the length stays 1 and
    // nothing starts. Since the snapshot is replaced even when nothing was launched, a skipped
    // drive gets no second chance while it stays attached.
    const Case cases[] = {
        { "first differing place holds f, not g",
          { "e", "f" },
          { "e", "f", "g", "h" },
          { { "f", "g", "h" } },
          { "f" } },
        { "first differing place without DCIM launches nothing",
          { "e", "f" },
          { "g", "h" },
          { { "f", "g", "h" }, { "f", "g", "h" } },
          {} },
        { "two new drives: only the first, the other never",
          {},
          { "e", "f" },
          { { "e", "f" }, { "e", "f" }, { "e", "f" } },
          { "e" } },
        { "new drive after the last place", { "e" }, { "e", "f" }, { { "e", "f" } }, { "f" } },
        { "no DCIM folder, nothing, and not retried",
          { "e" },
          {},
          { { "e", "f" }, { "e", "f" } },
          {} },
        { "one removed and one attached in one poll", { "e" }, { "e", "f" }, { { "f" } }, {} },
        { "removed and attached again within one poll", { "e" }, { "e" }, { { "e" } }, {} },
        { "removal, then attached again", { "e" }, { "e" }, { {}, { "e" } }, { "e" } },
        { "drives present at start never launch",
          { "e", "f" },
          { "e", "f" },
          { { "e", "f" }, { "e" } },
          {} },
        { "one launch per poll",
          {},
          { "e", "f", "g" },
          { { "e" }, { "e", "f" }, { "e", "f", "g" } },
          { "e", "f", "g" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case, so that neither the snapshot nor the launches carry over.
        FormHarness h(c.atStart);
        for (const QString& letter : c.withDcim)
            h.AddCard(letter);
        h.Arm();
        for (const QStringList& poll : c.polls) {
            h.present = poll;
            h.Poll();
            QStringList roots;
            for (const QString& letter : poll)
                roots.append(h.Root(letter));
            EXPECT_EQ(h.form->fDrivesList, roots); // every poll replaces the snapshot
        }
        EXPECT_EQ(h.LaunchedLetters(), c.launched);
    }
}

TEST(SlotKeeper, StartsCorvellaFromItsOwnFolderOnTheDcimFolder)
{
    FormHarness h({});
    h.AddCard("e");
    h.Arm();
    h.present = { "e" };
    h.Poll();
    ASSERT_EQ(h.launches.size(), 1u);
    EXPECT_EQ(h.form->MainProgramPath, h.Root("bin") + "/Corvella");
    EXPECT_EQ(h.launches[0].program, h.Root("bin") + "/Corvella");
    EXPECT_EQ(h.launches[0].arguments, QStringList { h.Root("e") + "/DCIM/" });
}

TEST(SlotKeeper, FindsTheDcimFolderWhateverItsCase)
{
    FormHarness h({});
    h.AddCard("e", "dcim");
    h.Arm();
    h.present = { "e" };
    h.Poll();
    ASSERT_EQ(h.launches.size(), 1u);
    // The argument keeps the folder's spelling on disk, which matters on a case-sensitive file
    // system.
    EXPECT_EQ(h.launches[0].arguments, QStringList { h.Root("e") + "/dcim/" });

    // A file named DCIM, or a drive root that is gone, starts nothing.
    FormHarness g({});
    ASSERT_TRUE(TestSupport::WriteFile(g.Root("f") + "/DCIM", "not a folder"));
    g.Arm();
    g.present = { "f", "z" };
    g.Poll();
    EXPECT_TRUE(g.launches.empty());
}

TEST(SlotKeeper, WatchesOnlyOnceArmed)
{
    FormHarness h({ "e" });
    h.AddCard("e");
    h.AddCard("f");
    EXPECT_FALSE(h.form->fCAN_GO);
    EXPECT_TRUE(h.form->TimerCanGo->isActive());
    EXPECT_TRUE(h.form->TimerCanGo->isSingleShot());
    EXPECT_EQ(h.form->TimerCanGo->interval(), 30000);
    EXPECT_TRUE(h.form->TimerCheckDrives->isActive());
    EXPECT_EQ(h.form->TimerCheckDrives->interval(), 2000);

    // Attached while waiting: polls do nothing, not even update the snapshot.
    h.present = { "e", "f" };
    h.Poll();
    h.Poll();
    EXPECT_TRUE(h.launches.empty());
    EXPECT_EQ(h.form->fDrivesList, QStringList { h.Root("e") });

    h.Arm();
    EXPECT_TRUE(h.form->fCAN_GO);
    // The 30 seconds have not run out here: the handler was called by hand, so it has to stop the
    // timer itself.
    EXPECT_FALSE(h.form->TimerCanGo->isActive());
    // The snapshot still dates from the form's construction, so f, attached during the wait, is
    // new at place 1 and is launched now.
    h.Poll();
    EXPECT_EQ(h.LaunchedLetters(), QStringList { "f" });
}

TEST(SlotKeeper, ArmedFromTheStartUnderADebugger)
{
    TForm1::TEnvironment env;
    env.ListDrives = [] { return QList<DriveInfo> {}; };
    env.StartProgram = [](const QString&, const QStringList&) { return true; };
    env.DebuggerPresent = [] { return true; };
    env.ShowTrayIcon = false;
    // Nothing calls the arming handler here; with a debugger present the constructor arms the
    // watch itself.
    TForm1 form(std::move(env));
    EXPECT_TRUE(form.fCAN_GO);
}

TEST(SlotKeeper, TimersArmAndPollOnTheirOwn)
{
    // Short intervals: the same timers that run 30 s and 2 s in the program.
    FormHarness h({}, 50, 10);
    h.AddCard("e");
    h.present = { "e" }; // attached before the watch is armed
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !h.launches.empty(); }));
    EXPECT_TRUE(h.form->fCAN_GO);
    EXPECT_EQ(h.LaunchedLetters(), QStringList { "e" });
    EXPECT_TRUE(h.form->TimerCheckDrives->isActive());
}

TEST(SlotKeeper, AFailedPollKeepsTheWatchGoing)
{
    FormHarness h({});
    h.AddCard("e");
    h.Arm();
    h.failNextList = true;
    h.present = { "e" };
    // The listing throws inside this call. The handler must keep the exception in and leave the
    // old snapshot alone; had it stored e, the next poll would see no change.
    h.Poll();
    EXPECT_TRUE(h.launches.empty());
    EXPECT_TRUE(h.form->TimerCheckDrives->isActive());
    EXPECT_TRUE(h.form->fDrivesList.isEmpty());
    h.Poll();
    EXPECT_EQ(h.LaunchedLetters(), QStringList { "e" });
}

TEST(SlotKeeper, ListsOneSortedRootPerUsbFileSystem)
{
    QList<DriveInfo> drives;
    auto add = [&](const QString& mount, bool usb, const QString& fsRoot, quint32 minor) {
        DriveInfo d;
        d.mountPoint = mount;
        d.usb = usb;
        d.fsRoot = fsRoot;
        d.major = 8;
        d.minor = minor;
        drives.append(d);
    };
    // Zeta, /home/me/bound and /mnt/again share device 8:1, and only zeta's root may remain. "/"
    // and beta drop out because they are not USB. Alpha and alpha differ in case only but are
    // separate devices, so both stay.
    add("/media/me/zeta", true, "/", 1);
    add("/", false, "/", 2);
    add("/media/me/Alpha", true, "/", 3);
    add("/media/me/alpha", true, "/", 4);
    add("/home/me/bound", true, "/DCIM", 1); // a folder of zeta mounted again
    add("/mnt/again", true, "/", 1); // zeta mounted twice
    add("/media/me/beta", false, "/", 5);

    TForm1::TEnvironment env;
    // Captures by reference: the list must be filled before the form is built and must outlive it.
    env.ListDrives = [&] { return drives; };
    env.StartProgram = [](const QString&, const QStringList&) { return true; };
    env.DebuggerPresent = [] { return false; };
    env.ShowTrayIcon = false;
    TForm1 form(std::move(env));
    EXPECT_EQ(form.fDrivesList,
              (QStringList { "/media/me/Alpha", "/media/me/alpha", "/media/me/zeta" }));
    EXPECT_EQ(GetDriveBusType(drives.at(0)), BusTypeUsb);
    EXPECT_EQ(GetDriveBusType(drives.at(1)), BusTypeUnknown);
}

TEST(SlotKeeper, ListsTheRunningSystemsUsbDrives)
{
    // The real mount table and device tree; most machines running this have no USB drive.
    TForm1::TEnvironment env;
    env.StartProgram = [](const QString&, const QStringList&) { return true; };
    env.ShowTrayIcon = false;
    TForm1 form(std::move(env));
    // The leftover entry shows that ListUsbDrives replaces the content of the list it is given
    // instead of appending to it.
    QStringList list { "stale" };
    form.ListUsbDrives(list);
    EXPECT_FALSE(list.contains("stale"));
    const QList<DriveInfo> drives = Platform::ListDrives();
    for (const QString& root : list) {
        const auto drive = Platform::DriveOfPath(drives, root);
        ASSERT_TRUE(drive.has_value());
        EXPECT_TRUE(drive->usb) << root.toStdString();
    }
    // Compares the constructor's listing with the later one, so this holds only while no USB drive
    // comes or goes during the test.
    EXPECT_EQ(form.fDrivesList, list);
}

TEST(SlotKeeper, MenuStartsCorvellaWithoutArgumentAndCloses)
{
    FormHarness h({});
    QStringList captions;
    for (QAction* a : h.form->PopupMenu1->actions())
        captions.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(
        captions,
        (QStringList { "Cv Slot Keeper v. 2.0", "Launch Corvella", "-", "Close Slot Keeper" }));
    EXPECT_FALSE(h.form->VersionItem->isEnabled());

    // The harness was never armed and has no drives: a launch from the menu depends on neither.
    h.form->LaunchCorvella1->trigger();
    ASSERT_EQ(h.launches.size(), 1u);
    EXPECT_EQ(h.launches[0].program, h.Root("bin") + "/Corvella");
    EXPECT_TRUE(h.launches[0].arguments.isEmpty());

    int closed = 0;
    h.form->OnClose = [&](TForm1* sender) {
        EXPECT_EQ(sender, h.form.get());
        ++closed;
    };
    h.form->CloseCorvellaSlotkeeper1->trigger();
    // A second close after the menu's own must do nothing, so OnClose is counted once. Closing
    // also stops both timers, including the arming timer that was still waiting.
    h.form->Close();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(h.form->IsClosed());
    EXPECT_FALSE(h.form->TimerCheckDrives->isActive());
    EXPECT_FALSE(h.form->TimerCanGo->isActive());
}

// The separator is "/" despite the name. One already there is not doubled, and an empty path turns
// into the root "/", which callers must allow for.
TEST(SlotKeeper, IncludeBackslashAddsOneSeparator)
{
    EXPECT_EQ(IncludeBackslash("/media/e"), "/media/e/");
    EXPECT_EQ(IncludeBackslash("/media/e/"), "/media/e/");
    EXPECT_EQ(IncludeBackslash(""), "/");
}
