// The change scheduler (one change per pause in typing, focus back to the pending form, guarded
// sender, busy gate) and the folders manager (the import plan's folder nodes).

#include "CV_BusyGate.h"
#include "CV_Engine.h"
#include "CV_FoldersManager.h"
#include "CV_Observer_Types.h"
#include "CV_Scheduler.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"

#include "DateTime.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TDateTime DT(int y, int m, int d)
{
    return Platform::EncodeDate(y, m, d).value();
}

} // namespace

TEST(CvScheduler, OneChangePerPauseAndNothingWhenIdle)
{
    TCV_Observer_Scheduler s;
    EXPECT_TRUE(s.Timer().isActive());
    EXPECT_EQ(s.Timer().interval(), 3500);
    int fired = 0;
    QWidget* seen = nullptr;
    s.OnTiming = [&](TCV_Observer_Scheduler* sender) {
        EXPECT_EQ(sender, &s);
        ++fired;
        seen = s.Sender();
    };
    s.DoTiming(); // nothing pending
    EXPECT_EQ(fired, 0);

    QWidget frameA, frameB;
    for (int i = 0; i < 5; ++i) // five keystrokes before the tick
        s.ReadyToFire(i < 4 ? &frameA : &frameB);
    EXPECT_TRUE(s.CanFire());
    s.DoTiming();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(seen, &frameB); // the last sender
    EXPECT_FALSE(s.CanFire());
    s.DoTiming();
    EXPECT_EQ(fired, 1);

    // Without a handler the pending change is dropped.
    s.OnTiming = nullptr;
    s.ReadyToFire(&frameA);
    s.DoTiming();
    EXPECT_FALSE(s.CanFire());
}

TEST(CvScheduler, DisposedSenderBusyGateAndFocus)
{
    TCV_Observer_Scheduler s;
    BusyGate gate;
    s.SetBusyGate(&gate);
    std::vector<QWidget*> senders;
    s.OnTiming = [&](TCV_Observer_Scheduler*) { senders.push_back(s.Sender()); };

    // A frame freed before the tick is never handed to the handler.
    auto frame = std::make_unique<QWidget>();
    s.ReadyToFire(frame.get());
    frame.reset();
    s.DoTiming();
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], nullptr);

    // While an operation runs, the tick waits for its end.
    QWidget form;
    s.ReadyToFire(&form);
    {
        BusyGate::Scope busy(gate);
        s.DoTiming();
        EXPECT_EQ(senders.size(), 1u);
        EXPECT_TRUE(s.CanFire());
    }
    s.DoTiming();
    EXPECT_EQ(senders.size(), 2u);

    // The focus goes back to the form of a frame shown in a window of its own.
    QWidget other;
    other.show();
    auto* framed = new QLineEdit(&form);
    form.show();
    other.activateWindow();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return QApplication::activeWindow() == &other; }));
    s.ReadyToFire(framed);
    s.DoTiming();
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return QApplication::activeWindow() == &form; }));
}

// ==== Folders manager ===========================================================================

class CvFoldersManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        browser.SetThumbDefaultChecked(false);
        const TDateTime dates[]
            = { DT(2016, 5, 12), DT(2016, 5, 13), DT(2016, 5, 12), DT(2016, 6, 1) };
        for (int i = 0; i < 4; ++i)
            browser.CreateThumb(tborig_Manual, true, [&](TThumbEx* x) {
                x->SetSourceType(st_File);
                x->SetSourceFileName(QString("/p/%1.jpg").arg(i));
                x->SetSourceFileDate(dates[i]);
            });
        observer.Init_Browser(&browser, &processor);
        processor.SetAttachedBrowser(&browser);
        manager.AttachedThumbsBrowser = &browser;
        manager.AttachedThumbsShellProcessor = &processor;
        manager.AttachedObserver = &observer;
    }

    void SetFolderRule(TTB_Shell_FolderRenameOptions option, const QString& dateFormat)
    {
        TTB_Shell_FolderRenameFormat f = observer.Params_Folder_RenameFormat();
        f.RenameOptions = option;
        f.DateFormat = dateFormat;
        f.UseExifDate = false;
        observer.SetParams_Folder_RenameFormat(f);
    }

    static std::vector<int> Idx(const TTB_Shell_Tree_Folder_Node& n)
    {
        std::vector<int> out;
        for (int i = 0; i < n.FilesCount; ++i)
            out.push_back(int(n.Files[size_t(i)].idx));
        return out;
    }

    TCV_Engine engine;
    TCV_Observer observer { &engine };
    TThumbsBrowser browser;
    TThumbsBrowserShellProcessor processor;
    TCV_Folders_Manager manager;
};

TEST_F(CvFoldersManager, SubjectOnlyRuleGivesOneNode)
{
    SetFolderRule(rfd_Subject, "YYYY?MM?DD");
    observer.SetOptions_TB_ShowCheckBoxes(false);
    EXPECT_EQ(manager.GetPickCondition(), IfNo_condition);
    TTB_Shell_Tree_Folders_NodeArray tree;
    manager.CreateFoldersTree_Main(tree);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(Idx(tree[0]), (std::vector<int> { 0, 1, 2, 3 }));

    // Check boxes shown, nothing checked: one node without files.
    observer.SetOptions_TB_ShowCheckBoxes(true);
    EXPECT_EQ(manager.GetPickCondition(), IfChecked);
    manager.CreateFoldersTree_Main(tree);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].FilesCount, 0);

    // Checked order, by visible index.
    browser.CheckThumb(browser.VisibleThumbs().Items(3), true);
    browser.CheckThumb(browser.VisibleThumbs().Items(1), true);
    manager.CreateFoldersTree_Main(tree);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(Idx(tree[0]), (std::vector<int> { 3, 1 }));
}

TEST_F(CvFoldersManager, DateRulesGroupAsTheFolderPatternSays)
{
    observer.SetOptions_TB_ShowCheckBoxes(false);
    struct Case
    {
        TTB_Shell_FolderRenameOptions option;
        QString pattern;
        std::vector<std::vector<int>> nodes;
    };
    const std::vector<Case> cases = {
        { rfd_Date_Subject, "YYYY?MM?DD", { { 0, 2 }, { 1 }, { 3 } } },
        { rfd_Subject_Date, "YY?MMM", { { 0, 1, 2 }, { 3 } } },
        { rfd_Date_Subject, "YYYY", { { 0, 1, 2, 3 } } },
        { rfd_Date_Subject, "yyyy", { { 0 }, { 1 }, { 2 }, { 3 } } }, // no family: no grouping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        SetFolderRule(c.option, c.pattern);
        // The plan groups as the import's mode from the same rule.
        EXPECT_EQ(TCV_Folders_Manager::NodesPickMode(observer.Params_Folder_RenameFormat()),
                  TB_PickModeToNodesPickMode(
                      TB_FolderFormatPickMode(observer.Params_Folder_RenameFormat(), false)));
        TTB_Shell_Tree_Folders_NodeArray tree;
        manager.CreateFoldersTree_Main(tree);
        ASSERT_EQ(tree.size(), c.nodes.size());
        for (size_t i = 0; i < tree.size(); ++i)
            EXPECT_EQ(Idx(tree[i]), c.nodes[i]);
    }
    // Nothing attached: an empty tree.
    manager.AttachedThumbsShellProcessor = nullptr;
    TTB_Shell_Tree_Folders_NodeArray tree(1);
    manager.CreateFoldersTree_Main(tree);
    EXPECT_TRUE(tree.empty());
}
