// Marks and visibility of a browser's thumbs: clicks with injected hit results, the lists that
// follow the thumbs' flags, hiding by cause and the navigation memory, moving selected thumbs,
// dropping files into the current folder and the file context menu.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DragDrop.h"

#include "Prompts.h"
#include "TestSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<TThumbsBrowser> NewBrowser()
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->finishSetup();
    return b;
}

// The thumb is filled from a made-up search record, so the path need not exist on disk. "/p/a.jpg"
// becomes the name "a.jpg" and the folder "/p/"; the slash is added because QFileInfo::path()
// returns none at the end.
TThumbEx* AddThumb(TThumbsBrowser& b, const QString& path, TTB_SourceType type = st_File)
{
    return b.CreateThumb(tborig_Auto, true, [&](TThumbEx* t) {
        TSearchRec sr;
        sr.Name = QFileInfo(path).fileName();
        sr.Size = 1;
        // A folder is told apart by its attribute in the record. Types that a record cannot
        // express, such as st_WPDFile, are set on the thumb after it has been filled.
        if (type == st_Folder)
            sr.Attr = faDirectory;
        t->InitFromSearchRecord(sr, QFileInfo(path).path() + "/");
        if (type != st_File && type != st_Folder)
            t->SetSourceType(type);
    });
}

// Thumbs are made in the order of their numbers, so in the view f1.jpg is index 1. The tests rely
// on this when they mix names and indexes.
void AddThumbs(TThumbsBrowser& b, int n)
{
    for (int i = 0; i < n; ++i)
        AddThumb(b, QStringLiteral("/p/f%1.jpg").arg(i));
}

// The result follows the view from first to last and leaves hidden thumbs out. It says nothing
// about the order in which thumbs were selected, which GetFileNames_Selected does show.
std::vector<int> SelectedIdx(const TThumbsBrowser& b)
{
    std::vector<int> out;
    for (int i = 0; i < b.ThumbsCount(); ++i) {
        if (b.Thumbat(i)->Selected())
            out.push_back(i);
    }
    return out;
}

QStringList VisibleNames(const TThumbsBrowser& b)
{
    QStringList out;
    for (const TThumbEx* t : b.VisibleThumbs().List())
        out << t->SourceFileNameShort();
    return out;
}

// Passes the hit result in directly, so no thumb needs to be laid out or painted. The fixed point
// (5, 6) is checked again where the click events are tested.
void Click(TThumbsBrowser& b, int idx, Qt::KeyboardModifiers mods = Qt::NoModifier,
           TTB_Thumb_HitRectResult hit = HitPicture)
{
    b.EvaluateThumbClick(b.Thumbat(idx), Qt::LeftButton, mods, QPoint(5, 6), hit);
}

void Mouse(TThumbsBrowser& b, QEvent::Type type, const QPoint& p, Qt::MouseButtons buttons)
{
    // In Qt a move event names no button as its cause; the buttons held down travel separately in
    // `buttons`. sendEvent delivers at once, so the effects can be checked on return and the event
    // may live on the stack.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), QPointF(b.mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&b, &e);
}

// The browser compares its own lists and puts the reason into `why`, which is printed only when
// the check fails.
void ExpectInvariants(const TThumbsBrowser& b)
{
    QString why;
    EXPECT_TRUE(b.CheckListInvariants(&why)) << why.toStdString();
}

} // namespace

TEST(BrowserSelection, ClicksWithShiftAndCtrlSelectAsTheModifiersSay)
{
    struct Step
    {
        int idx;
        Qt::KeyboardModifiers mods;
    };
    struct Case
    {
        const char* name;
        bool multi;
        std::vector<Step> clicks;
        std::vector<int> expected;
    };
    const auto S = Qt::ShiftModifier;
    const auto C = Qt::ControlModifier;
    const auto N = Qt::NoModifier;
    // The ctrl row runs {1}, {1, 3}, {1, 3, 5} and, as the second click on 3 takes it out again,
    // {1, 5}. In the shrinking row the range start stays at 2, so clicking 5 and then 3 gives 2 to
    // 5 and then 2 to 3. In the last row the plain click on 6 drops 2 to 4 and becomes the new
    // start.
    const Case cases[] = {
        { "single: click again keeps it", false, { { 3, N }, { 3, N } }, { 3 } },
        { "single: a second thumb replaces", false, { { 3, N }, { 1, N } }, { 1 } },
        { "single: shift and ctrl do not count", false, { { 1, N }, { 4, S }, { 2, C } }, { 2 } },
        { "multi: plain click on a selected thumb", true, { { 1, N }, { 3, C }, { 1, N } }, { 1 } },
        { "multi: ctrl adds and toggles",
          true,
          { { 1, N }, { 3, C }, { 5, C }, { 3, C } },
          { 1, 5 } },
        { "multi: ctrl on the only selected deselects", true, { { 2, N }, { 2, C } }, {} },
        { "multi: shift range", true, { { 2, N }, { 5, S } }, { 2, 3, 4, 5 } },
        { "multi: shift range shrinks", true, { { 2, N }, { 5, S }, { 3, S } }, { 2, 3 } },
        { "multi: shift range upwards", true, { { 4, N }, { 1, S } }, { 1, 2, 3, 4 } },
        { "multi: plain click moves the range start",
          true,
          { { 2, N }, { 4, S }, { 6, N }, { 7, S } },
          { 6, 7 } },
    };
    for (const Case& c : cases) {
        // A fresh browser for each case, so that neither the selection nor the range start carries
        // over.
        auto b = NewBrowser();
        AddThumbs(*b, 8);
        b->SetMultiSelect(c.multi);
        for (const Step& s : c.clicks)
            Click(*b, s.idx, s.mods);
        EXPECT_EQ(SelectedIdx(*b), c.expected) << c.name;
        ExpectInvariants(*b);
    }
}

TEST(BrowserSelection, HitResultsSetMarksRaiseEventsAndDecideTheSelection)
{
    auto b = NewBrowser();
    AddThumbs(*b, 3);
    b->SetMultiSelect(true);
    TThumbEx* t = b->Thumbat(1);
    const bool checkedBefore = t->Checked();

    std::vector<std::pair<std::string, int>> events;
    // Builds a handler that records its event's name and the index. All handlers write to one
    // list, so the list also shows the order in which different events fire.
    auto rec = [&](const char* name) {
        return [&events, name](TThumbsBrowser*, TThumbEx*, int idx) {
            events.push_back({ name, idx });
        };
    };
    b->OnThumbClicked = rec("clicked");
    b->OnThumbCaptionClicked = rec("caption");
    // Starts with a value other than the hit used below, so an event that never came would show.
    TTB_Thumb_HitRectResult exHit = HitOutside;
    QPoint exPoint;
    b->OnThumbClickedEX
        = [&](TThumbsBrowser*, TThumbEx*, int, int x, int y, TTB_Thumb_HitRectResult hit) {
              exHit = hit;
              exPoint = QPoint(x, y);
          };

    // The check box toggles the mark but not the selection.
    Click(*b, 1, Qt::NoModifier, HitCheck);
    EXPECT_NE(t->Checked(), checkedBefore);
    EXPECT_FALSE(t->Selected());
    EXPECT_EQ(exHit, HitCheck);
    EXPECT_EQ(exPoint, QPoint(5, 6));
    EXPECT_EQ(t->ClickPoint(), QPoint(5, 6));
    EXPECT_EQ(b->LastClickedThumb(), t);

    // A caption click on an unselected thumb raises no caption event and selects it; on a
    // selected one the caption event handles the click.
    events.clear();
    Click(*b, 1, Qt::NoModifier, HitCaption);
    EXPECT_TRUE(t->Selected());
    EXPECT_EQ(events, (std::vector<std::pair<std::string, int>> { { "clicked", 1 } }));
    events.clear();
    Click(*b, 1, Qt::ControlModifier, HitCaption);
    EXPECT_TRUE(t->Selected()); // handled: a Ctrl-click did not toggle it
    // The caption event comes before the general click event, which is still raised although the
    // caption event has handled the click.
    EXPECT_EQ(events,
              (std::vector<std::pair<std::string, int>> { { "caption", 1 }, { "clicked", 1 } }));

    // Rotate buttons toggle their own mark.
    Click(*b, 2, Qt::NoModifier, HitRotateButtonLeft);
    EXPECT_EQ(b->Thumbat(2)->RotateMode(), tRmLeft);
    EXPECT_EQ(b->RotatedCount(), 1);
    Click(*b, 2, Qt::NoModifier, HitRotateButtonLeft);
    EXPECT_EQ(b->Thumbat(2)->RotateMode(), TRmNone);
    EXPECT_EQ(b->RotatedCount(), 0);
    // Left then right leaves only the right mark: the second button replaces the first one's mark
    // instead of cancelling it or adding to it.
    Click(*b, 2, Qt::NoModifier, HitRotateButtonLeft);
    Click(*b, 2, Qt::NoModifier, HitRotateButtonRight);
    EXPECT_EQ(b->Thumbat(2)->RotateMode(), tRmRight);
    EXPECT_FALSE(b->Thumbat(2)->Selected());

    // The rating box takes the star under the point.
    b->EvaluateThumbClick(b->Thumbat(0), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1), HitRatingBox,
                          4);
    EXPECT_EQ(b->Thumbat(0)->Rating(), 4);
    // Star 0 leaves the rating at 4, so a click in the box that meets no star does not clear it.
    b->EvaluateThumbClick(b->Thumbat(0), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1), HitRatingBox,
                          0);
    EXPECT_EQ(b->Thumbat(0)->Rating(), 4);
    ExpectInvariants(*b);
}

// The change counter shows which attempts went through: 0 after the refused selection of f1, 1
// after f2 is selected, and still 1 after the refused deselection.
TEST(BrowserSelection, ARefusedSelectionChangePutsTheFlagBackWithoutEvents)
{
    auto b = NewBrowser();
    AddThumbs(*b, 3);
    int changes = 0;
    b->OnThumbSelectionChange = [&](TThumbsBrowser*, TThumbEx*, int) { ++changes; };
    b->OnThumbCanSelect = [](TThumbsBrowser*, TThumbEx* t, bool& cancel) {
        cancel = t->SourceFileNameShort() == "f1.jpg";
    };
    b->SelectThumb(1);
    EXPECT_FALSE(b->Thumbat(1)->Selected());
    EXPECT_EQ(b->SelectedCount(), 0);
    EXPECT_EQ(changes, 0);
    // The flag is set on the thumb and not through the browser, yet the browser's selection list,
    // index and change event must follow.
    b->Thumbat(2)->SetSelected(true); // a flag set on the thumb itself is followed too
    EXPECT_EQ(b->SelectedCount(), 1);
    EXPECT_EQ(b->SelectedIndex(), 2);
    EXPECT_EQ(changes, 1);
    b->OnThumbCanDeSelect = [](TThumbsBrowser*, TThumbEx*, bool& cancel) { cancel = true; };
    b->DeselectAllThumbs();
    EXPECT_TRUE(b->Thumbat(2)->Selected());
    EXPECT_EQ(changes, 1);
    ExpectInvariants(*b);
}

TEST(BrowserSelection, HidingIsFiledByCause)
{
    auto b = NewBrowser();
    TThumbEx* f = AddThumb(*b, "/p/a.jpg");
    TThumbEx* g = AddThumb(*b, "/p/b.jpg");
    TThumbEx* wpd = AddThumb(*b, "/dev/c.jpg", st_WPDFile);
    ASSERT_EQ(wpd->SourceType(), st_WPDFile);

    // The user hides a; the search filter then accepts everything: a stays hidden.
    b->HideThumbs(QStringList { "/p/a.jpg" });
    EXPECT_EQ(b->UserHiddenThumbs(), std::vector<TThumbEx*> { f });
    // Accepting everything shows only what the filter itself has hidden, so a stays away. The
    // filtered-out count is 1 nevertheless: it includes thumbs hidden by the user.
    b->OnItemSearchCompare = [](TThumbsBrowser*, TThumbEx*, int, bool& accept) { accept = true; };
    b->FilterThumbs(false);
    EXPECT_FALSE(f->Visible());
    EXPECT_EQ(b->ThumbsCount_FilteredOut(), 1);
    b->ReShowHiddenThumbs();
    EXPECT_TRUE(f->Visible());
    EXPECT_TRUE(b->UserHiddenThumbs().empty());

    // The search filter hides and shows its own.
    b->OnItemSearchCompare = [](TThumbsBrowser*, TThumbEx* t, int, bool& accept) {
        accept = t->SourceFileNameShort() != "b.jpg";
    };
    // Selected before the filter runs, so that the loss of the selection on hiding can be seen.
    b->SelectThumb(b->GetThumbIdx(g));
    b->FilterThumbs(false);
    EXPECT_FALSE(g->Visible());
    EXPECT_FALSE(g->Selected()); // hidden thumbs lose their selection
    EXPECT_EQ(b->FilterHiddenThumbs(), std::vector<TThumbEx*> { g });
    b->OnItemSearchCompare = [](TThumbsBrowser*, TThumbEx*, int, bool& accept) { accept = true; };
    b->FilterThumbs(false);
    EXPECT_TRUE(g->Visible());
    EXPECT_EQ(b->ThumbsCount_FilteredOut(), 0);

    // Without a transaction a file-system thumb goes to the navigation memory, a device thumb
    // to no list.
    f->SetVisible(false);
    wpd->SetVisible(false);
    EXPECT_EQ(b->NavMemThumbs().Count(), 1);
    EXPECT_EQ(b->NavMemThumbs().Items(0), f);
    EXPECT_TRUE(b->UserHiddenThumbs().empty());
    EXPECT_TRUE(b->FilterHiddenThumbs().empty());
    // Only b is left in the view: a went to the navigation memory, and the device thumb is hidden
    // without being in any of the three lists.
    EXPECT_EQ(b->ThumbsCount(), 1);
    ExpectInvariants(*b);
}

// A hide with a known cause puts the thumb into exactly one of the three lists. With an unknown
// cause the thumb stays visible and all lists stay empty.
TEST(BrowserSelection, HideThumbFilesTheThumbUnderTheCauseItNames)
{
    struct Case
    {
        int cause;
        int filter, user, navMem; // list lengths after the hide
    };
    const Case cases[] = {
        { TThumbsBrowser::VisCause_NavMemory, 0, 0, 1 },
        { TThumbsBrowser::VisCause_Filter, 1, 0, 0 },
        { TThumbsBrowser::VisCause_User, 0, 1, 0 },
        { 0, 0, 0, 0 }, // not a cause: nothing happens
        { 3, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        auto b = NewBrowser();
        TThumbEx* t = AddThumb(*b, "/p/a.jpg");
        b->HideThumb(t, c.cause);
        EXPECT_EQ(int(b->FilterHiddenThumbs().size()), c.filter);
        EXPECT_EQ(int(b->UserHiddenThumbs().size()), c.user);
        EXPECT_EQ(b->NavMemThumbs().Count(), c.navMem);
        // The sum is taken before the comparison: a row with a 1 in it expects a hidden thumb, a
        // row of zeros a visible one.
        EXPECT_EQ(t->Visible(), c.filter + c.user + c.navMem == 0);
        ExpectInvariants(*b);
    }
}

TEST(BrowserSelection, NavigationMemoryKeepsItsLimitAndAForcedAdditionRaisesIt)
{
    auto b = NewBrowser();
    // Four digits make the order by name equal to the order of creation, so "the first ones" are
    // the same thumbs either way.
    for (int i = 0; i < 1200; ++i)
        AddThumb(*b, QStringLiteral("/nav/f%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    TThumbEx* manual = b->CreateThumb(tborig_Manual, true);
    b->SetNavMemoryMaxThumbs(1000);
    b->HideThumbsToNavMemory();
    // The limit of 1000 lets 200 of the 1200 go, f0000 to f0199. With the manual thumb, which is
    // neither hidden nor counted against the limit, 1001 remain.
    EXPECT_EQ(b->NavMemThumbs().Count(), 1000);
    EXPECT_EQ(b->AllThumbsCount(), 1001); // 200 deleted; the host's thumb stays
    // Looked up by path, because the thumbs over the limit are deleted and a pointer kept from
    // their creation would dangle.
    EXPECT_EQ(b->AllThumbs().GetItems("/nav/f0199.jpg"), nullptr); // the first ones go
    EXPECT_NE(b->AllThumbs().GetItems("/nav/f0200.jpg"), nullptr);
    EXPECT_EQ(b->ThumbsCount(), 1);
    EXPECT_TRUE(manual->Visible());
    EXPECT_TRUE(b->BrowsedPaths().isEmpty());

    TThumbEx* extra = AddThumb(*b, "/nav/extra.jpg");
    extra->SetVisible(false); // no transaction open: forced into the full memory
    // The memory already holds 1000. Instead of pushing an old thumb out, the addition raises the
    // limit to 1100, and the count becomes 1001.
    EXPECT_EQ(b->NavMemoryMaxThumbs(), 1100);
    EXPECT_EQ(b->NavMemThumbs().Count(), 1001);
    ExpectInvariants(*b);
}

TEST(BrowserSelection, MovingSelectedThumbsWithinTheBrowser)
{
    // The moved thumbs land, in their visible order, before the thumb the insertion mark stood
    // before. A row with `pressed` set drags by the mouse: a press on that thumb, one quick move
    // of 150 pixels (over the right half of the next thumb, so the mark stands before the one
    // after it) and the release there.
    struct Case
    {
        std::vector<int> selected;
        // An index into the view as it was before the thumbs are taken out: moving 1 and 3 to 5
        // puts them before f5, giving f0 f2 f4 f1 f3 f5. An index past the end, such as 99,
        // appends.
        int drop;
        QStringList expected;
        // -1 stands for a direct call with `drop`. For a mouse row `drop` has no effect; the place
        // comes from the release point.
        int pressed = -1;
    };
    const Case cases[] = {
        { { 4, 5 }, 1, { "f0", "f4", "f5", "f1", "f2", "f3" } },
        { { 1, 3 }, 5, { "f0", "f2", "f4", "f1", "f3", "f5" } },
        { { 2 }, 0, { "f2", "f0", "f1", "f3", "f4", "f5" } },
        { { 0, 1 }, 99, { "f2", "f3", "f4", "f5", "f0", "f1" } },
        { { 1, 2 }, 2, { "f0", "f1", "f2", "f3", "f4", "f5" } }, // the mark inside the moved ones
        { {}, 0, { "f1", "f0", "f2", "f3", "f4", "f5" }, 0 },
    };
    // Sets up the global handler that the mouse row needs; the finalization at the end is its
    // counterpart.
    KVRComps_ThumbsBrowser_DragDrop_Initialization();
    TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    ASSERT_NE(dd, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed >= 0 ? "dragged by the mouse"
                                    : "dropped at " + std::to_string(c.drop));
        auto b = NewBrowser();
        b->resize(500, 500);
        for (int i = 0; i < 6; ++i)
            AddThumb(*b, QStringLiteral("/p/f%1").arg(i));
        b->SetMultiSelect(true);
        for (int i : c.selected)
            b->SelectThumb(i);
        if (c.pressed < 0) {
            b->MoveSelectedThumbs(b.get(), dd_Move, c.drop);
        } else {
            // The thumb rectangles are read next, so the layout has to be up to date. At 500
            // pixels it has four columns, which keeps a step of 150 pixels to the right within the
            // same row; the assertions confirm this before any event is sent.
            b->RefreshDisplay();
            ASSERT_EQ(b->GridLayout().fNColumns, 4);
            const QPoint press = b->RectThumb2Browser(c.pressed).center();
            const QPoint release = press + QPoint(150, 0);
            ASSERT_EQ(b->GetThumbIdxbyMousexy(release.x(), release.y()), c.pressed + 1);
            ASSERT_EQ(b->GetInsertionIdxbyMousexy(release.x(), release.y(), true), c.pressed + 2);
            // Stands in for the system's drag loop: it sends the browser the enter and drop events
            // itself and reports a move if the drop was accepted. It owns the mime data, which
            // must live until both events are handled.
            dd->DragRunner = [&](std::unique_ptr<QMimeData> data, TThumbsBrowser*,
                                 Qt::DropActions actions, Qt::DropAction) {
                QDragEnterEvent enter(release, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(b.get(), &enter);
                QDropEvent drop(QPointF(release), actions, data.get(), Qt::NoButton,
                                Qt::NoModifier);
                QCoreApplication::sendEvent(b.get(), &drop);
                return drop.isAccepted() ? Qt::MoveAction : Qt::IgnoreAction;
            };
            Mouse(*b, QEvent::MouseButtonPress, press, Qt::LeftButton);
            Mouse(*b, QEvent::MouseMove, release, Qt::LeftButton);
            Mouse(*b, QEvent::MouseButtonRelease, release, Qt::NoButton);
            // The runner refers to this round's browser and release point, so it has to be removed
            // before they go out of scope.
            dd->DragRunner = nullptr;
            EXPECT_FALSE(dd->DraggingActive());
        }
        EXPECT_EQ(VisibleNames(*b), c.expected);
        // After a move the order is the user's own, so the browser no longer counts as sorted, not
        // even in the row where the order comes out the same.
        EXPECT_FALSE(b->SortUpdated());
        ExpectInvariants(*b);
    }
    KVRComps_ThumbsBrowser_DragDrop_Finalization();
}

TEST(BrowserSelection, MovingThumbsToAnotherBrowserCarriesTheirMarks)
{
    auto src = NewBrowser();
    auto dst = NewBrowser();
    src->SetMultiSelect(true);
    for (int i = 0; i < 3; ++i)
        AddThumb(*src, QStringLiteral("/s/s%1.jpg").arg(i));
    for (int i = 0; i < 3; ++i)
        AddThumb(*dst, QStringLiteral("/d/d%1.jpg").arg(i));
    src->CheckMarkThumb(2, false);
    src->MarkRotatedThumb(2, tRmLeft);
    // Selected in the order 2, 0, yet they land as s0, s2: the order in the view decides, not the
    // order of selection.
    src->SelectThumb(2);
    src->SelectThumb(0);

    dst->MoveSelectedThumbs(src.get(), dd_Copy, 1);
    EXPECT_EQ(VisibleNames(*dst),
              (QStringList { "d0.jpg", "s0.jpg", "s2.jpg", "d1.jpg", "d2.jpg" }));
    // Inserting before d1 gives d0, s0, s2, so index 2 is the copy of the thumb that carries the
    // marks.
    TThumbEx* copy = dst->Thumbat(2);
    EXPECT_FALSE(copy->Checked());
    EXPECT_EQ(copy->RotateMode(), tRmLeft);
    EXPECT_TRUE(copy->Selected());
    EXPECT_EQ(dst->RotatedCount(), 1);
    EXPECT_EQ(src->SelectedCount(), 0); // a copy deselects the sources
    EXPECT_EQ(src->ThumbsCount(), 3);

    // The copy has cleared the source's selection, so only s1 takes part in this move.
    src->SelectThumb(1);
    dst->MoveSelectedThumbs(src.get(), dd_Move, 0);
    EXPECT_EQ(src->ThumbsCount(), 2); // a move takes them out of the source
    EXPECT_EQ(dst->Thumbat(0)->SourceFileNameShort(), "s1.jpg");
    ExpectInvariants(*src);
    ExpectInvariants(*dst);
}

TEST(BrowserSelection, DroppedFilesLandInTheCurrentFolderAndNeverReplaceAFile)
{
    QTemporaryDir tmp;
    const QString from = tmp.path() + "/from";
    const QString to = tmp.path() + "/to";
    ASSERT_TRUE(TestSupport::WriteFile(from + "/a.jpg", "new a"));
    ASSERT_TRUE(TestSupport::WriteFile(from + "/b.jpg", "new b"));
    ASSERT_TRUE(TestSupport::WriteFile(to + "/a.jpg", "old a"));
    ASSERT_TRUE(QDir().mkpath(from + "/sub"));
    auto b = NewBrowser();
    b->StartBrowsing(to);
    ASSERT_EQ(b->FolderCurrent(), to + "/");

    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scope(prompts);
    // Answers are queued before the drop, because the questions come up while the drop is running.
    // One question is expected: b.jpg has no clash, and folders are passed over without asking.
    prompts.AnswerButton(Platform::PromptButton::No); // the clash on a.jpg: skip it
    b->DropFilesFromExplorer({ from + "/a.jpg", from + "/b.jpg", from + "/sub", to }, dd_Copy);
    EXPECT_EQ(TestSupport::ReadFile(to + "/a.jpg"), "old a");
    EXPECT_EQ(TestSupport::ReadFile(to + "/b.jpg"), "new b");
    EXPECT_FALSE(QFileInfo::exists(to + "/sub")); // folders are not dropped
    EXPECT_FALSE(QFileInfo::exists(to + "/to"));
    EXPECT_EQ(prompts.Asked().size(), 1u);
    EXPECT_NE(b->Thumbat(to + "/b.jpg"), nullptr); // refreshed
    // Only b.jpg was really copied, and it alone is selected after the refresh.
    EXPECT_EQ(b->SelectedCount(), 1);

    // Moving from another browser: the source reloads and loses the moved file.
    auto src = NewBrowser();
    src->StartBrowsing(from);
    src->SelectThumb(src->GetThumbIdxbyFileName(from + "/b.jpg"));
    prompts.AnswerButton(Platform::PromptButton::Yes); // the clash on b.jpg: keep both
    b->DropFilesFromTB(src.get(), dd_Move);
    EXPECT_FALSE(QFileInfo::exists(from + "/b.jpg"));
    EXPECT_EQ(TestSupport::ReadFile(to + "/b.jpg"), "new b");
    EXPECT_EQ(src->Thumbat(from + "/b.jpg"), nullptr);
    // The folder holds a.jpg, b.jpg and the moved file under a new name. The selection points to
    // that new file, whose name still begins with b.
    EXPECT_EQ(QDir(to).entryList(QDir::Files).size(), 3);
    EXPECT_TRUE(b->Thumbat(b->SelectedIndex())->SourceFileName().startsWith(to + "/b"));
    EXPECT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join('\n').toStdString();
}

TEST(BrowserSelection, TheFileContextMenuActsOnTheSelectedFiles)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/a.jpg", "a"));
    ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + "/b.jpg", "b"));
    auto b = NewBrowser();
    b->StartBrowsing(tmp.path());
    EXPECT_EQ(b->CreateFileContextMenu(), nullptr); // nothing selected
    b->SelectThumb(b->GetThumbIdxbyFileName(tmp.path() + "/a.jpg"));

    QStringList shown;
    // Runs in place of the popup, within EvaluateRightClick, so the file is already gone when that
    // call returns. The names are collected in menu order, without separators.
    b->ContextMenuRunner = [&](QMenu* menu, const QPoint&) {
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator())
                shown << a->objectName();
            if (a->objectName() == "actTrash")
                a->trigger();
        }
    };
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scope(prompts);
    // Queued in advance for the question that the trash action asks before it removes the file.
    prompts.AnswerButton(Platform::PromptButton::Yes);
    EXPECT_TRUE(b->EvaluateRightClick(QPoint(10, 10)));
    EXPECT_EQ(shown, (QStringList { "actOpen", "actShowInFileManager", "actCopy", "actTrash" }));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/a.jpg"));
    EXPECT_EQ(b->Thumbat(tmp.path() + "/a.jpg"), nullptr); // the folder was refreshed
    EXPECT_NE(b->Thumbat(tmp.path() + "/b.jpg"), nullptr);

    b->SetPopupDefaultExplorer(false);
    EXPECT_FALSE(b->EvaluateRightClick(QPoint(10, 10)));
}

TEST(BrowserSelection, DrawingHooksOfAThumbReachItsOwnBrowserWithTheVisibleIndex)
{
    auto src = NewBrowser();
    auto dst = NewBrowser();
    AddThumb(*src, "/s/a.jpg");
    AddThumb(*dst, "/d/b.jpg");
    std::vector<std::pair<TThumbsBrowser*, int>> calls;
    // Both browsers share this handler, so the recorded sender is what tells which one a thumb's
    // hook reached.
    auto frame
        = [&](TThumbsBrowser* sender, TThumbEx*, int idx, QPainter&, const QRect&, bool& handled) {
              calls.push_back({ sender, idx });
              handled = true;
          };
    src->OnItemCustomDrawFrame = frame;
    dst->OnItemCustomDrawFrame = frame;
    src->SelectThumb(0);
    dst->MoveSelectedThumbs(src.get(), dd_Copy, 0); // the copy was made from src's thumb

    // A painter needs something to paint on, and a tiny image will do because the hooks are called
    // directly. The image is declared first so that it outlives the painter.
    QImage img(4, 4, QImage::Format_RGB32);
    QPainter p(&img);
    bool handled = false;
    TThumbEx* copy = dst->Thumbat(0);
    ASSERT_EQ(copy->SourceFileNameShort(), "a.jpg");
    copy->Handlers().OnCustomDrawFrame(copy, p, QRect(0, 0, 4, 4), handled);
    dst->Thumbat(1)->Handlers().OnCustomDrawFrame(dst->Thumbat(1), p, QRect(0, 0, 4, 4), handled);
    EXPECT_TRUE(handled);
    // The copied thumb reports dst at index 0, not the browser it was copied from, and b.jpg has
    // moved on to index 1.
    EXPECT_EQ(
        calls,
        (std::vector<std::pair<TThumbsBrowser*, int>> { { dst.get(), 0 }, { dst.get(), 1 } }));
    // An unset event leaves the thumb's own drawing alone.
    bool untouched = false;
    copy->Handlers().OnCustomDrawPicture(copy, p, QRect(0, 0, 4, 4), untouched);
    EXPECT_FALSE(untouched);
}

TEST(BrowserSelection, RangeOperationsAndFileNamesInMarkingOrder)
{
    auto b = NewBrowser();
    AddThumbs(*b, 6);
    // Clears all check marks first, so that the inversion of a range further down starts from a
    // known state.
    b->CheckMarkAllThumbs(false);
    b->InvertSelectionThumbsRange(4, 2); // either order
    EXPECT_EQ(SelectedIdx(*b), (std::vector<int> { 2, 3, 4 }));
    // Inverts 3 to 5: 3 and 4 go off and 5 comes on, which with the untouched 2 leaves 2 and 5.
    b->InvertSelectionThumbsRange(3, 99); // clipped to the view
    EXPECT_EQ(SelectedIdx(*b), (std::vector<int> { 2, 5 }));
    // Clipped to 0 and 1, which become checked. After 5 is added and 0 removed, f1 and f5 remain,
    // in the order they were marked.
    b->InvertCheckedThumbsRange(-5, 1);
    b->CheckMarkThumb(5, true);
    b->CheckMarkThumb(0, false);
    QStringList names;
    b->GetFileNames_Checked(names);
    EXPECT_EQ(names, (QStringList { "/p/f1.jpg", "/p/f5.jpg" }));
    b->SelectThumb(0);
    // The list still holds the checked names from before; the call replaces them. f0 comes last
    // because it was selected last, which also makes it the SelectedIndex.
    b->GetFileNames_Selected(names);
    EXPECT_EQ(names, (QStringList { "/p/f2.jpg", "/p/f5.jpg", "/p/f0.jpg" }));
    EXPECT_EQ(b->SelectedIndex(), 0);
    b->DeSelectThumb(0);
    EXPECT_EQ(b->SelectedIndex(), 5); // the thumb now last in the selection list
    b->MarkRotatedAllThumbs(tRmRight);
    EXPECT_EQ(b->RotatedCount(), 6);
    b->MarkRotatedThumb(2, TRmNone);
    EXPECT_EQ(b->RotatedCount(), 5);
    b->SelectThumb(99); // out of range: nothing
    EXPECT_EQ(b->SelectedCount(), 2);
    ExpectInvariants(*b);

    // A host's own popup menu keeps the file context menu away.
    b->setContextMenuPolicy(Qt::CustomContextMenu);
    EXPECT_FALSE(b->EvaluateRightClick(QPoint(1, 1)));
}

TEST(BrowserSelection, ShowOptionsReachEveryThumbAndSetTheirMarks)
{
    auto b = NewBrowser();
    AddThumbs(*b, 3);
    TThumbEx* general = AddThumb(*b, "/p/general", st_General);
    // Fetched while it is still index 1: once it is hidden, the view's indexes close up and only
    // the pointer reaches it.
    TThumbEx* hidden = b->Thumbat(1);
    b->CheckMarkAllThumbs(false);
    b->HideThumb(hidden, 1);
    ASSERT_EQ(b->ThumbsCount(), 3);
    const auto shows
        = [](const TThumbEx* t, TTB_Thumb_ShowSetting s) { return t->ShowSettings().Contains(s); };

    // Check boxes: every thumb, hidden ones too, checked when they come and unchecked when they
    // go; thumbs made later take the setting from the sample.
    b->SetShowCheckBoxes(true);
    // The three files and the general thumb, one of the files being hidden.
    EXPECT_EQ(b->CheckedCount(), 4);
    EXPECT_TRUE(hidden->Checked());
    EXPECT_TRUE(shows(hidden, th_ShowCheckBox));
    EXPECT_TRUE(shows(AddThumb(*b, "/p/later.jpg"), th_ShowCheckBox));
    b->SetShowCheckBoxes(false);
    EXPECT_EQ(b->CheckedCount(), 0);
    EXPECT_FALSE(shows(hidden, th_ShowCheckBox));
    EXPECT_FALSE(shows(general, th_ShowCheckBox));

    // Rotate buttons: files lose their rotation marks and take the setting; other thumbs keep
    // both. Setting the same value again changes nothing.
    b->MarkRotatedThumb(0, tRmLeft);
    // The mark is set through the thumb itself and not through a view index, and it counts among
    // the rotated ones all the same.
    b->RotateMarkThumb(general, tRmRight);
    b->SetShowRotateButtons(true);
    EXPECT_EQ(b->Thumbat(0)->RotateMode(), TRmNone);
    EXPECT_EQ(general->RotateMode(), tRmRight);
    // Switching the buttons on cleared the file's mark, so the general thumb's is the only one
    // left.
    EXPECT_EQ(b->RotatedCount(), 1);
    EXPECT_TRUE(shows(b->Thumbat(0), th_ShowRotateButtons));
    EXPECT_TRUE(shows(hidden, th_ShowRotateButtons));
    EXPECT_FALSE(shows(general, th_ShowRotateButtons));
    // The mark is set again while the option is already on. It would be cleared if setting the
    // same value ran the whole change once more.
    b->MarkRotatedThumb(0, tRmLeft);
    b->SetShowRotateButtons(true);
    EXPECT_EQ(b->Thumbat(0)->RotateMode(), tRmLeft);

    b->SetShowRatingBox(true);
    b->SetThumbCaption_MissingText("-");
    EXPECT_TRUE(shows(hidden, th_ShowRatingBox));
    EXPECT_EQ(hidden->CaptionMissingText(), "-");
    ExpectInvariants(*b);

    // Nothing is browsed here: the visible file thumbs go, the hidden and the general one stay.
    b->ClearThumbs_NotInPaths();
    EXPECT_EQ(VisibleNames(*b), QStringList { "general" });
    // Of the five thumbs, f0, f2 and the later one are deleted; the hidden f1 and the general
    // thumb remain.
    EXPECT_EQ(b->AllThumbsCount(), 2);
    ExpectInvariants(*b);
}
