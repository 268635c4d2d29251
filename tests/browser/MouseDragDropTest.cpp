// The browser's mouse, keys and drag and drop: the transfer rules, the rating preview, the
// auto-scroll decision and the insertion index as tables; then, offscreen with synthetic events,
// the drag threshold, double-click navigation, the scrolling keys, header clicks, drops of files
// from the file manager and drops of thumbs between browsers. The system drag cannot run
// offscreen: the drag handler's runner stands in for it and delivers the drag and drop events
// to the browsers as the system would.

#include "KVRComps_ThumbsBrowser_DragDrop.h"

#include "Prompts.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The size matters to the callers: at 500 wide the thumbs used here lie four across, and the tests
// on insertion and scrolling count on that. Pass a smaller height to get a view that must scroll.
std::unique_ptr<TThumbsBrowser> NewBrowser(int w = 500, int h = 500)
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->resize(w, h);
    b->finishSetup();
    return b;
}

// The name is set inside CreateThumb's callback, and the display is refreshed once after the last
// thumb, so a caller can ask for thumb rectangles straight away. The names need not be files on
// disk: "s0" or "/host/a" will do.
void AddGeneralThumbs(TThumbsBrowser& b, const QStringList& names)
{
    for (const QString& n : names)
        b.CreateThumb(tborig_Manual, true, [&n](TThumbEx* t) { t->SetSourceFileName(n); });
    b.RefreshDisplay();
}

// Lists the names in index order, so one comparison checks which thumbs are there and where each
// one stands.
QStringList Names(const TThumbsBrowser& b)
{
    QStringList names;
    for (int i = 0; i < b.ThumbsCount(); ++i)
        names << b.Thumbat(i)->SourceFileName();
    return names;
}

// sendEvent delivers the event before it returns, so whatever the browser does in answer, a whole
// drag included, is over when this call ends. The point is in the browser's own coordinates.
void Mouse(TThumbsBrowser& b, QEvent::Type type, const QPoint& p, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    // Qt keeps the button that caused an event apart from the buttons held after it. A move is
    // caused by no button, even while the left one is held; a press, release or double click here
    // is the left button's.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), QPointF(b.mapToGlobal(p)), button, buttons, keys);
    QCoreApplication::sendEvent(&b, &e);
}

void Press(TThumbsBrowser& b, const QPoint& p)
{
    Mouse(b, QEvent::MouseButtonPress, p, Qt::LeftButton);
}

// A move that starts a drag calls the test's DragRunner from within this call, so its results can
// be checked on the next line.
void MoveHeld(TThumbsBrowser& b, const QPoint& p)
{
    Mouse(b, QEvent::MouseMove, p, Qt::LeftButton);
}

// The left button caused the release, but none is held any more, hence NoButton for the held
// state.
void Release(TThumbsBrowser& b, const QPoint& p)
{
    Mouse(b, QEvent::MouseButtonRelease, p, Qt::NoButton);
}

// Sends the press and the release, as one short stroke of the key without modifiers.
void Key(TThumbsBrowser& b, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&b, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&b, &up);
}

// The system drag's events over a browser: it enters, moves, and is released.
bool DragAndDrop(TThumbsBrowser& target, const QPoint& p, const QMimeData* data,
                 Qt::KeyboardModifiers keys = Qt::NoModifier)
{
    QDragEnterEvent enter(p, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(&target, &enter);
    // A refused enter ends the matter: the browser then gets no move, drop or leave. Callers see
    // the same false as for a refused drop.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(p, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(&target, &move);
    QDropEvent drop(QPointF(p), Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, keys);
    QCoreApplication::sendEvent(&target, &drop);
    // Qt's drop events start out ignored, so accepted means that the browser took the drop. After
    // a refusal the leave tells the browser that the drag is gone, so it is not left as the
    // target.
    if (!drop.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&target, &leave);
    }
    return drop.isAccepted();
}

// The process-wide drag handler for the test, with the drag's runner in place of the system's.
class MouseDragDrop : public ::testing::Test
{
protected:
    // The handler is fetched only after the initialization, and anew for each test. A failed
    // assertion here keeps the test's body from running with a null handler.
    void SetUp() override
    {
        KVRComps_ThumbsBrowser_DragDrop_Initialization();
        dd = TThumbsBrowser_DragDropHandler::Global();
        ASSERT_NE(dd, nullptr);
    }
    void TearDown() override { KVRComps_ThumbsBrowser_DragDrop_Finalization(); }

    // Borrowed from the global handler, not owned by the fixture. The runners that tests set on it
    // capture locals by reference, so no drag may be started once those locals are gone.
    TThumbsBrowser_DragDropHandler* dd = nullptr;
};

} // namespace

// ---- Rules ------------------------------------------------------------------------------------

TEST(DragDropRules, TransferModeByOptionsAndShift)
{
    struct Case
    {
        TThumbsBrowser_DragDropTransferMode tb;
        bool shift;
        bool move;
    };
    // Every mode with and without Shift. Only the detecting mode listens to the key: it moves
    // without Shift and copies with it, while the two fixed modes give the same answer both times.
    const Case cases[] = {
        { dd_Move, false, true },
        { dd_Move, true, true },
        { dd_Copy, false, false },
        { dd_Copy, true, false },
        { dd_DetectShiftState, false, true },
        { dd_DetectShiftState, true, false },
    };
    for (const Case& c : cases) {
        // Fresh options for each case, so that no mode is carried over from the one before.
        TThumbsBrowser_DragDropOptions o;
        o.SetTransferMode_TB(c.tb);
        EXPECT_EQ(TB_DynTransferMode(&o, c.shift), c.move) << int(c.tb) << " " << c.shift;
    }
    EXPECT_FALSE(TB_DynTransferMode(nullptr, false)); // no source: copy

    // Files dropped from the file manager: Shift asks for a copy when the mode detects it.
    EXPECT_EQ(TB_ExplorerDropMode(dd_Copy, false), dd_Copy);
    // A fixed mode wins over Shift: dd_Move with the key held stays a move.
    EXPECT_EQ(TB_ExplorerDropMode(dd_Move, true), dd_Move);
    EXPECT_EQ(TB_ExplorerDropMode(dd_DetectShiftState, false), dd_Move);
    EXPECT_EQ(TB_ExplorerDropMode(dd_DetectShiftState, true), dd_Copy);
}

// The rule shows in the default action handed to the runner, its last argument. A detecting source
// offers a move, the same as the rule table gives for Shift not held.
TEST_F(MouseDragDrop, TheDragTowardsTheFileManagerTakesTheRuleWithShiftNotHeld)
{
    struct Case
    {
        TThumbsBrowser_DragDropTransferMode tb;
        Qt::DropAction offered;
    };
    for (const Case c : { Case { dd_DetectShiftState, Qt::MoveAction },
                          Case { dd_Copy, Qt::CopyAction }, Case { dd_Move, Qt::MoveAction } }) {
        auto b = NewBrowser();
        AddGeneralThumbs(*b, { "/host/a" });
        b->SelectThumb(0);
        b->DragDropOptions()->SetTransferMode_TB(c.tb);
        // IgnoreAction is none of the expected values, so a runner that was never called fails the
        // comparison below.
        Qt::DropAction offered = Qt::IgnoreAction;
        dd->DragRunner = [&](std::unique_ptr<QMimeData>, TThumbsBrowser*, Qt::DropActions,
                             Qt::DropAction def) {
            offered = def;
            return Qt::IgnoreAction;
        };
        // The request is made directly, with no mouse events. It returns after the runner has, so
        // the offered action and the end of the drag can be checked at once.
        dd->NotifyStartDragRequest(b.get(), QPoint(10, 10));
        EXPECT_EQ(offered, c.offered) << int(c.tb);
        EXPECT_FALSE(dd->DraggingActive()); // a drag that ended outside stops
    }
}

TEST(DragDropRules, RatingPreviewByPointInTheBox)
{
    // The box covers x from 10 to 59. 35 % of a star is 3.5 pixels: x = 13 is 3 pixels in and
    // still means no stars, x = 14 is 4 pixels in and means one. Only the first star has such a
    // zone, so x = 20, the very start of the second, already gives 2.
    const QRect box(10, 0, 50, 10); // five stars of 10 pixels
    const struct
    {
        int x;
        std::optional<int> rating;
    } cases[] = {
        { 9, std::nullopt }, { 10, 0 }, { 13, 0 }, // the first 35 % of the first star
        { 14, 1 },           { 19, 1 }, { 20, 2 },
        { 45, 4 },           { 59, 5 }, { 60, std::nullopt }, // the right edge, and past it
    };
    for (const auto& c : cases)
        EXPECT_EQ(TB_RatingAtPoint(box, c.x), c.rating) << c.x;
    // An empty box gives no value at all, which differs from 0, the preview of no stars.
    EXPECT_EQ(TB_RatingAtPoint(QRect(), 0), std::nullopt);
}

TEST(DragDropRules, AutoScrollNearTheEdgesByAQuarterCell)
{
    // A back buffer 300 pixels high, cells 112 high: the bands are 28 pixels deep.
    const struct
    {
        int p;
        std::optional<int> to;
    } cases[] = {
        { 299, 528 },
        { 273, 528 },
        { 272, std::nullopt },
        { 150, std::nullopt },
        { 28, std::nullopt },
        { 27, 472 },
        { 0, 472 },
    };
    // The view stands at offset 500 and a step is as long as the band is deep, 112 / 4 = 28.
    // Points 0 to 27 scroll back to 500 - 28 = 472, and points beyond 300 - 28 = 272 scroll on to
    // 528. The limits 28 and 272 themselves do nothing.
    for (const auto& c : cases)
        EXPECT_EQ(TB_DragAutoScrollTarget(c.p, 300, 112, 500), c.to) << c.p;
    // A quarter of 3 is 0 in whole pixels. Without a band even the outermost point 0 must not
    // scroll.
    EXPECT_EQ(TB_DragAutoScrollTarget(0, 300, 3, 500), std::nullopt); // no band
}

TEST(DragDropRules, InsertionIndexBeforeBetweenAndAfterThumbs)
{
    auto b = NewBrowser();
    AddGeneralThumbs(*b, { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9" }); // 4 across
    // The cases below need four columns: thumb 4 then opens the second row, and thumb 9 is the
    // second and last of the third, with free space to its right.
    ASSERT_EQ(b->GridLayout().fNColumns, 4);
    const QRect r0 = b->RectThumb2Browser(0);
    const QRect r1 = b->RectThumb2Browser(1);
    const QRect r4 = b->RectThumb2Browser(4);
    const QRect r9 = b->RectThumb2Browser(9);
    const struct
    {
        const char* name;
        QPoint p;
        bool inside;
        int idx;
    } cases[] = {
        { "left half of the first", r0.center() - QPoint(10, 0), true, 0 },
        { "right half of the first", r0.center() + QPoint(10, 0), true, 1 },
        { "the gap between 1 and 2", QPoint(r1.right() + 2, r1.center().y()), true, 2 },
        { "before the first of a row", QPoint(r4.left() - 2, r4.center().y()), true, 4 },
        { "after the last, cursor inside", QPoint(r9.right() + 60, r9.center().y()), true, 9 },
        { "after the last, cursor outside", QPoint(r9.right() + 60, r9.center().y()), false, -1 },
    };
    // The index is that of the thumb to insert before, so the right half of thumb 0 gives 1. Past
    // the last of the ten thumbs the answer is 9, the last index and not the count, and only while
    // the cursor counts as inside; otherwise it is -1 for no place.
    for (const auto& c : cases)
        EXPECT_EQ(b->GetInsertionIdxbyMousexy(c.p.x(), c.p.y(), c.inside), c.idx) << c.name;
    EXPECT_EQ(NewBrowser()->GetInsertionIdxbyMousexy(10, 10, true), -1); // an empty view
}

// ---- Mouse and keys ---------------------------------------------------------------------------

TEST_F(MouseDragDrop, OnlyAPressMovedMoreThanFivePixelsStartsADragOfTheSelection)
{
    QTemporaryDir tmp;
    for (const char* n : { "a.jpg", "b.jpg", "c.jpg" })
        ASSERT_TRUE(TestSupport::WriteFile(tmp.filePath(n), n));
    auto b = NewBrowser();
    b->SetMultiSelect(true);
    // The dragged data is expected to carry file URLs as well as the private type, so the browser
    // is made a source for the file manager too.
    b->DragDropOptions()->SetIS_DragSource_Explorer(true);
    // Balanced by UnLockLoading at the end of the test; the browsing in between happens under the
    // lock.
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    b->RefreshDisplay();
    ASSERT_EQ(b->ThumbsCount(), 3);
    int drags = 0;
    QList<QUrl> carried;
    bool privateType = false;
    // The runner owns the dragged data, which is destroyed when it returns, so the URLs and the
    // format are copied out for the checks that follow. The handler must report an active drag
    // while the runner is at work.
    dd->DragRunner = [&](std::unique_ptr<QMimeData> data, TThumbsBrowser* source, Qt::DropActions,
                         Qt::DropAction) {
        ++drags;
        EXPECT_EQ(source, b.get());
        EXPECT_TRUE(dd->DraggingActive());
        carried = data->urls();
        privateType = data->hasFormat(TB_ThumbsDragMimeType);
        return Qt::MoveAction; // the file manager says it moved them
    };

    const QPoint a = b->RectThumb2Browser(0).center();
    Press(*b, a);
    // Exactly 5 pixels on both axes. The straight distance is about 7, yet no drag starts, so the
    // limit applies to each axis by itself and must be exceeded.
    MoveHeld(*b, a + QPoint(5, -5));
    Release(*b, a + QPoint(5, -5));
    EXPECT_EQ(drags, 0);
    // The click leaves thumb 0 selected, which the next step needs: the drag of thumb 2 has to
    // replace that selection and not add to it.
    ASSERT_EQ(b->SelectedCount(), 1); // the release was a click
    EXPECT_TRUE(b->Thumbat(0)->Selected());

    // A press on an unselected thumb moved 6 pixels: that thumb alone is dragged.
    const QPoint c = b->RectThumb2Browser(2).center();
    Press(*b, c);
    // 6 pixels on one axis are enough. The drag starts and ends inside this call, without a
    // release.
    MoveHeld(*b, c + QPoint(0, 6));
    EXPECT_EQ(drags, 1);
    EXPECT_TRUE(privateType);
    EXPECT_EQ(carried, QList<QUrl> { QUrl::fromLocalFile(b->Thumbat(2)->SourceFileName()) });
    EXPECT_FALSE(b->Thumbat(0)->Selected());
    EXPECT_FALSE(dd->DraggingActive());
    // The drag ended as a move outside: the browser deletes nothing, it only looks again.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(b->ThumbsCount(), 3);
    // The button still counts as held and the distance is well over the limit, but a finished drag
    // has used up its press, so a second one needs a new press.
    MoveHeld(*b, c + QPoint(0, 20)); // the press is over
    EXPECT_EQ(drags, 1);
    b->UnLockLoading();
}

TEST_F(MouseDragDrop, ADoubleClickOnTheUpFolderThumbNavigatesWithoutTheHostsDoubleClick)
{
    QTemporaryDir tmp;
    // The root is a folder inside the temporary one, so going up from sub lands in a folder whose
    // content the test has laid down.
    const QString root = tmp.path() + "/root";
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    ASSERT_TRUE(TestSupport::WriteFile(root + "/sub/a.jpg", "a"));
    ASSERT_TRUE(TestSupport::WriteFile(root + "/b.jpg", "b"));
    auto b = NewBrowser();
    b->SetFolderThumbs(true);
    b->SetFolderNavigation(true);
    b->SetFolderUpNavThumb(true);
    int hostDoubleClicks = 0;
    b->OnDblClick = [&](TThumbsBrowser*) { ++hostDoubleClicks; };
    b->LockLoading();
    b->StartBrowsing(root + "/sub");
    b->RefreshDisplay();
    ASSERT_NE(b->NavigatorThumb(), nullptr);
    // The navigator's index is looked up rather than assumed, so the test does not depend on where
    // the thumb is placed.
    const int up = b->GetThumbIdx(b->NavigatorThumb());
    ASSERT_GE(up, 0);
    const QPoint p = b->RectThumb2Browser(up).center();
    // The order in which Qt reports a double click: press, release, double click, release. The
    // second press arrives as the double click event itself.
    Press(*b, p);
    Release(*b, p);
    Mouse(*b, QEvent::MouseButtonDblClick, p, Qt::LeftButton);
    Release(*b, p);
    EXPECT_EQ(b->CurrentFolder(), root + "/");
    EXPECT_EQ(hostDoubleClicks, 0);
    EXPECT_NE(b->Thumbat(root + "/b.jpg"), nullptr);

    // Any other thumb is the host's double click; of its two releases only the first is a click.
    int clicks = 0;
    // Set only after the navigation, so the count holds the clicks on b.jpg alone.
    b->OnThumbClicked = [&](TThumbsBrowser*, TThumbEx*, int) { ++clicks; };
    // Computed after the folder change, since the rectangles read before it belonged to the thumbs
    // of sub.
    const QPoint f = b->RectThumb2Browser(b->GetThumbIdxbyFileName(root + "/b.jpg")).center();
    Press(*b, f);
    Release(*b, f);
    Mouse(*b, QEvent::MouseButtonDblClick, f, Qt::LeftButton);
    Release(*b, f);
    EXPECT_EQ(hostDoubleClicks, 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(b->CurrentFolder(), root + "/");
    b->UnLockLoading();
}

TEST_F(MouseDragDrop, PageKeysScrollByAPageAndEndGoesToTheEnd)
{
    // At 300 high the ten rows cannot fit, so there is a range to scroll through.
    auto b = NewBrowser(500, 300);
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names << QString::number(i);
    AddGeneralThumbs(*b, names); // 4 across, 10 rows of 112
    ASSERT_TRUE(b->ScrollBarShown());
    // The expected offsets are derived from the browser's own page size, so they follow the view's
    // real height.
    const int page = b->ScrollParams().Display_PageSize;
    ASSERT_GT(page, 0);
    Key(*b, Qt::Key_PageDown);
    EXPECT_NEAR(b->ScrollOffset(), page, 1);
    Key(*b, Qt::Key_Down);
    // The Down key goes a third of a page further: from 300 to 400 if a page were 300. Two rounded
    // steps have added up by now, hence the tolerance of 2 after 1.
    EXPECT_NEAR(b->ScrollOffset(), page + page / 3, 2);
    Key(*b, Qt::Key_End);
    // Here the offset must be exact: End lands on the limit itself, and the next PageDown must not
    // pass it.
    EXPECT_EQ(b->ScrollOffset(), b->ScrollParams().Display_Maxlimited);
    Key(*b, Qt::Key_PageDown); // held at the end
    EXPECT_EQ(b->ScrollOffset(), b->ScrollParams().Display_Maxlimited);
    Key(*b, Qt::Key_Home);
    EXPECT_EQ(b->ScrollOffset(), 0);
}

TEST_F(MouseDragDrop, HoverHighlightsTheThumbAndTheRatingPreviewNeverSetsTheRating)
{
    auto b = NewBrowser();
    AddGeneralThumbs(*b, { "/host/a", "/host/b" });
    b->SetShowRatingBox(true);
    // The rating box has just been switched on; the refresh comes before its rectangle is asked
    // for.
    b->RefreshDisplay();
    TThumbEx* t = b->Thumbat(1);
    t->SetRating(3);
    int syncs = 0;
    // Attached after SetRating(3), so the counter sees only what the hovering causes.
    t->EditHandlers().OnSyncPropertyChanged
        = [&](TThumb*, TThumbsbrowser_MetaData_SyncType) { ++syncs; };
    std::vector<int> ratingsWhilePainted;
    // Records the stored rating during each painting. This would catch a preview that sets the
    // rating, paints, and puts the old value back.
    b->OnItemCustomDrawAfterDraw = [&](TThumbsBrowser*, TThumbEx* x, int, QPainter&, const QRect&,
                                       bool&) { ratingsWhilePainted.push_back(x->Rating()); };

    const QRect box = t->GetRect(HitRatingBox);
    ASSERT_GT(box.width(), 5);
    // The box is measured within the thumb, so the point goes through two changes of coordinates:
    // first to the browser's, for the mouse events, then to the back buffer's, by taking off the
    // display's top left corner. One pixel from the box's left edge means a preview of no stars.
    const QPoint starOne(b->XThumb2Browser(box.left() + 1, 1),
                         b->YThumb2Browser(box.center().y(), 1));
    const QPoint starOneInBuffer = starOne - b->DisplayRect().topLeft();
    (void)b->grab(); // painted once, with three stars
    // A star is a fifth of the box wide, so a tenth more is about the middle of the first star.
    // That pixel is filled under a rating of 3 and must look different under the preview.
    const QRgb before = b->DisplayBackBuffer().pixel(starOneInBuffer + QPoint(box.width() / 10, 0));
    // The first move makes the thumb the hover thumb (and paints it so); the next one, still on
    // it, shows the preview.
    Mouse(*b, QEvent::MouseMove, starOne, Qt::NoButton);
    // Dropped so that the list holds only the paintings caused by the second move, the one that
    // shows the preview.
    ratingsWhilePainted.clear();
    Mouse(*b, QEvent::MouseMove, starOne + QPoint(0, 1), Qt::NoButton);

    EXPECT_TRUE(b->ThumbIsMouseOver(t));
    EXPECT_EQ(b->MouseHoverThIdx(), 1);
    EXPECT_EQ(b->Thumbat(starOne.x(), starOne.y()), t);
    // The first star was painted empty (a preview of no stars) while the rating stayed 3.
    ASSERT_FALSE(ratingsWhilePainted.empty());
    // The painted stars changed, yet each painting must still have found the stored rating at 3.
    for (int r : ratingsWhilePainted)
        EXPECT_EQ(r, 3);
    EXPECT_EQ(t->Rating(), 3);
    EXPECT_EQ(syncs, 0); // nothing to write into the file
    EXPECT_EQ(b->RatingPreview(t), -1); // the preview lasted one painting
    EXPECT_NE(b->DisplayBackBuffer().pixel(starOneInBuffer + QPoint(box.width() / 10, 0)), before);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b.get(), &leave);
    EXPECT_FALSE(b->ThumbIsMouseOver(t));
    EXPECT_EQ(b->MouseHoverThIdx(), -1);
}

TEST_F(MouseDragDrop, HeaderClicksSortAndAHeaderDragEndsWithTheOrderEvent)
{
    // Built by hand because the caption columns are set before finishSetup, which NewBrowser has
    // already called when it returns.
    auto b = std::make_unique<TThumbsBrowser>();
    b->resize(500, 300);
    b->StyleOptions()->CaptionsOptions()->SetStyle(capSt_Cols);
    b->SetThumbCaption_Settings({ cap_ShowFileName, cap_ShowDateTime, cap_ShowFileSize });
    b->SetShowCaptions(true);
    b->finishSetup();
    b->SetThumbLayoutType(ltHorizontal);
    AddGeneralThumbs(*b, { "/h/c", "/h/a", "/h/b" });
    // A copy of the columns as they stand now. It must be read again once the header may have
    // changed, as is done before the column drag.
    auto cols = b->ReportHeaderColumns();
    ASSERT_EQ(cols.size(), 3u);
    ASSERT_EQ(cols[0].Kind, cap_ShowFileName);
    ASSERT_EQ(cols[1].Kind, cap_ShowDateTime);

    // The first click on a column sorts by it; a click on the sort column turns the order.
    const QPoint date = cols[1].Rect.center();
    // Sorting by date first makes the following click on the name column a change of column, which
    // sorts ascending, and not a turn of the order.
    Press(*b, date);
    Release(*b, date);
    EXPECT_EQ(b->HeaderCaptionForSorting(), cap_ShowDateTime);
    const QPoint name = cols[0].Rect.center();
    Press(*b, name);
    Release(*b, name);
    EXPECT_EQ(b->HeaderCaptionForSorting(), cap_ShowFileName);
    EXPECT_FALSE(b->HeaderCaptionSortingDescending());
    // The thumbs were added as c, a, b, so both this order and the reverse below can only come
    // from sorting.
    EXPECT_EQ(Names(*b), (QStringList { "/h/a", "/h/b", "/h/c" }));
    Press(*b, name);
    Release(*b, name);
    EXPECT_TRUE(b->HeaderCaptionSortingDescending());
    EXPECT_EQ(Names(*b), (QStringList { "/h/c", "/h/b", "/h/a" }));
    EXPECT_EQ(b->SelectedCount(), 0); // no thumb was clicked

    // A column dragged onto another: the order event comes with the release, and nothing sorts.
    int raised = 0;
    b->OnCaptionsOrderChanged = [&](TThumbsBrowser*) { ++raised; };
    cols = b->ReportHeaderColumns();
    Press(*b, cols[0].Rect.center());
    // The first move carries the name column over the third one, and the second continues the drag
    // there. Neither may raise the event, which reports a finished change once.
    MoveHeld(*b, cols[2].Rect.center());
    MoveHeld(*b, cols[2].Rect.center() + QPoint(1, 0));
    EXPECT_EQ(raised, 0);
    Release(*b, cols[2].Rect.center());
    EXPECT_EQ(raised, 1);
    // The columns were name, date, size; the name column now stands last.
    EXPECT_EQ(b->ReportHeaderColumns()[2].Kind, cap_ShowFileName);
    // The name column is the sort column, so had the release counted as a click, the order would
    // have turned back to ascending.
    EXPECT_TRUE(b->HeaderCaptionSortingDescending()); // the drag sorted nothing
}

// ---- Drops ------------------------------------------------------------------------------------

TEST_F(MouseDragDrop, FilesFromTheFileManagerAreCopiedIntoTheCurrentFolderAndURLsIgnored)
{
    QTemporaryDir tmp;
    const QString from = tmp.path() + "/from";
    const QString to = tmp.path() + "/to";
    ASSERT_TRUE(TestSupport::WriteFile(from + "/a.jpg", "new a"));
    ASSERT_TRUE(TestSupport::WriteFile(from + "/b.jpg", "new b"));
    ASSERT_TRUE(TestSupport::WriteFile(to + "/a.jpg", "old a"));
    auto b = NewBrowser();
    b->StartBrowsing(to);
    ASSERT_EQ(b->FolderCurrent(), to + "/");
    QMimeData data;
    // Two local files, one of which clashes with a file in the target, and a web address that must
    // not become a file.
    data.setUrls({ QUrl::fromLocalFile(from + "/a.jpg"), QUrl::fromLocalFile(from + "/b.jpg"),
                   QUrl("https://example.com/c.jpg") });

    // Not a drop target for files: refused.
    EXPECT_FALSE(DragAndDrop(*b, QPoint(20, 20), &data));
    // The refusal left the target with its single old file.
    EXPECT_EQ(QDir(to).entryList(QDir::Files).size(), 1);

    b->DragDropOptions()->SetIS_DropTarget_Explorer(true);
    b->DragDropOptions()->SetDropBehavior(ddb_Files);
    // Answers the browser's questions in place of a dialog. The scope is declared after the
    // prompts and so ends first, never outliving the object it refers to.
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scope(prompts);
    prompts.AnswerButton(Platform::PromptButton::Yes); // the clash on a.jpg: keep both
    EXPECT_TRUE(DragAndDrop(*b, QPoint(20, 20), &data));
    // One question for two files: b.jpg has no namesake in the target and is copied without
    // asking.
    EXPECT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(TestSupport::ReadFile(to + "/a.jpg"), "old a");
    EXPECT_EQ(TestSupport::ReadFile(to + "/b.jpg"), "new b");
    const QStringList files = QDir(to).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 3) << files.join(' ').toStdString();
    // The name given to the second a.jpg is not fixed here. The file is found as the one that is
    // neither a.jpg nor b.jpg, and must hold the new content while a.jpg keeps the old.
    for (const QString& f : files) {
        if (f != "a.jpg" && f != "b.jpg") {
            EXPECT_EQ(TestSupport::ReadFile(to + "/" + f), "new a") << f.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(to + "/c.jpg"));
    EXPECT_TRUE(QFileInfo::exists(from + "/a.jpg")); // copied, not moved
    EXPECT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join('\n').toStdString();
}

TEST_F(MouseDragDrop, ByDefaultDroppedFilesBecomeThumbsAndNoFileIsWritten)
{
    QTemporaryDir tmp;
    const QString from = tmp.path() + "/from";
    const QString to = tmp.path() + "/to";
    ASSERT_TRUE(TestSupport::WriteFile(from + "/a.jpg", "a"));
    ASSERT_TRUE(TestSupport::WriteFile(from + "/b.jpg", "b"));
    ASSERT_TRUE(QDir().mkpath(to));
    auto b = NewBrowser();
    b->StartBrowsing(to);
    b->DragDropOptions()->SetIS_DropTarget_Explorer(true);
    // The test relies on these defaults and does not set them, so a change of either fails here
    // and not in some later check.
    ASSERT_EQ(b->DragDropOptions()->DropBehavior(), ddb_Thumbs);
    ASSERT_EQ(b->DragDropOptions()->TransferMode_Exp(), dd_Copy);
    QStringList accepted;
    // A drop from outside has no source browser, hence null, and the copying mode arrives as move
    // = false. The list is taken as the handler sees it, with the ftp address already gone and the
    // order of the local files kept.
    b->OnExplorerDragDrop = [&](TThumbsBrowser*, TThumbsBrowser* source, int, int,
                                QStringList& files, bool&, bool& move) {
        EXPECT_EQ(source, nullptr);
        EXPECT_FALSE(move);
        accepted = files;
    };
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(from + "/a.jpg"), QUrl("ftp://example.com/x.jpg"),
                   QUrl::fromLocalFile(from + "/b.jpg") });
    EXPECT_TRUE(DragAndDrop(*b, QPoint(20, 20), &data));
    EXPECT_EQ(accepted, (QStringList { from + "/a.jpg", from + "/b.jpg" }));
    EXPECT_NE(b->Thumbat(from + "/a.jpg"), nullptr);
    EXPECT_NE(b->Thumbat(from + "/b.jpg"), nullptr);
    // Hidden files are counted too, so a leftover temporary file in either folder would also fail
    // the test.
    EXPECT_TRUE(QDir(to).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(QDir(from).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(MouseDragDrop, ThumbsDroppedBetweenTwoThumbsOfAnotherBrowserLandThere)
{
    auto src = NewBrowser();
    auto dst = NewBrowser();
    AddGeneralThumbs(*src, { "s0", "s1", "s2" });
    AddGeneralThumbs(*dst, { "d0", "d1", "d2", "d3" });
    ASSERT_EQ(src->DragDropOptions()->TransferMode_TB(), dd_DetectShiftState);
    int nativeDrops = 0;
    // Must fire on the target, with itself as the sender and the dragged thumbs' browser as the
    // source.
    dst->OnNativeDragDrop
        = [&](TThumbsBrowser* sender, TThumbsBrowser* source, int, int, bool&, bool&) {
              EXPECT_EQ(sender, dst.get());
              EXPECT_EQ(source, src.get());
              ++nativeDrops;
          };
    const QRect d1 = dst->RectThumb2Browser(1);
    // Two pixels right of d1 lie in the gap before d2, which gives insertion index 2.
    const QPoint between(d1.right() + 2, d1.center().y());
    // Captured by reference, so the later steps change the keys of the drop without setting a new
    // runner.
    Qt::KeyboardModifiers dropKeys = Qt::NoModifier;
    bool dropped = false;
    dd->DragRunner
        = [&](std::unique_ptr<QMimeData> data, TThumbsBrowser*, Qt::DropActions, Qt::DropAction) {
              // The whole drop on the target happens while the source is still handling its mouse
              // move.
              dropped = DragAndDrop(*dst, between, data.get(), dropKeys);
              return dropped ? Qt::MoveAction : Qt::IgnoreAction;
          };

    // s1 dragged by the mouse and dropped between d1 and d2: moved there.
    const QPoint s1 = src->RectThumb2Browser(1).center();
    Press(*src, s1);
    MoveHeld(*src, s1 + QPoint(8, 0));
    EXPECT_TRUE(dropped);
    EXPECT_EQ(nativeDrops, 1);
    EXPECT_EQ(Names(*dst), (QStringList { "d0", "d1", "s1", "d2", "d3" }));
    EXPECT_EQ(Names(*src), (QStringList { "s0", "s2" }));
    EXPECT_FALSE(dd->DraggingActive());

    // With Shift held the move turns into a copy.
    dropKeys = Qt::ShiftModifier;
    // Clears what the first drag left selected, so that only the thumb pressed next is dragged.
    src->DeselectAllThumbs();
    // With s1 moved away the source holds s0 and s2, so index 1 is now s2.
    const QPoint s2 = src->RectThumb2Browser(1).center();
    Press(*src, s2);
    MoveHeld(*src, s2 + QPoint(0, 8));
    EXPECT_TRUE(dropped);
    // The drop point is the same as before and index 2 is now s1, so s2 lands in front of it.
    EXPECT_EQ(Names(*dst), (QStringList { "d0", "d1", "s2", "s1", "d2", "d3" }));
    // The source keeps s2 although the runner returned MoveAction again: between browsers the
    // transfer rule decides what is removed, not the action reported at the end of the drag.
    EXPECT_EQ(Names(*src), (QStringList { "s0", "s2" }));

    // A browser that takes no thumbs refuses the drag.
    dst->DragDropOptions()->SetIS_DropTarget_TB(false);
    const QPoint s0 = src->RectThumb2Browser(0).center();
    Press(*src, s0);
    MoveHeld(*src, s0 + QPoint(0, 8));
    // The variable was still true from the last drop, so false also shows that the runner ran and
    // the target refused.
    EXPECT_FALSE(dropped);
    EXPECT_EQ(dst->ThumbsCount(), 6);
}

TEST_F(MouseDragDrop, EachTickScrollsTheTargetNearItsEdgeAndMovesTheInsertionMark)
{
    auto src = NewBrowser();
    auto dst = NewBrowser(500, 300);
    AddGeneralThumbs(*src, { "s0" });
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names << QString::number(i);
    AddGeneralThumbs(*dst, names); // 10 rows of 112 in a view 298 high
    ASSERT_TRUE(dst->ScrollBarShown());
    src->SelectThumb(0);
    std::vector<int> offsets;
    // Starts at -2 because -1 already means no insertion place; a value never read would show.
    int markAfterTicks = -2;
    dd->DragRunner = [&](std::unique_ptr<QMimeData> data, TThumbsBrowser*, Qt::DropActions,
                         Qt::DropAction) {
        // Five pixels above the lower edge of the back buffer, well within the band of 28. The
        // display's top is added because drag events use the browser's coordinates.
        const QPoint low(250, dst->DisplayRect().top() + dst->DisplayBackBuffer().height() - 5);
        QDragEnterEvent enter(low, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(dst.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_EQ(dd->DropTarget(), dst.get());
        for (int tick = 0; tick < 2; ++tick) {
            // The handler's tick is called directly, so the test waits for no timer and gets
            // exactly two steps, with the cursor at rest between them.
            dd->HandleTimer();
            offsets.push_back(dst->ScrollOffset());
        }
        // Read before the leave event, after which the handler has no target any more.
        markAfterTicks = dd->Insertidx();
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(dst.get(), &leave);
        EXPECT_EQ(dd->DropTarget(), nullptr);
        return Qt::IgnoreAction;
    };
    dd->NotifyStartDragRequest(src.get(), QPoint(10, 10));
    // From 0 by 112 / 4 = 28 each time, so the second tick starts from where the first one ended.
    EXPECT_EQ(offsets, (std::vector<int> { 28, 56 })); // a quarter cell per tick
    // The cursor is some 293 pixels down a view scrolled by 56, about 349 into the content and so
    // in the fourth row; any index from 4 on is past the first row.
    EXPECT_GE(markAfterTicks, 4); // on a row further down
    EXPECT_FALSE(dd->DraggingActive());
    EXPECT_EQ(dst->ThumbsCount(), 40); // nothing dropped
    EXPECT_EQ(dd->DragScrollInterval(), 200);
    // Set through the browser and read back from the handler. 50 is below the lower limit and
    // becomes 100.
    dst->SetDragScrollInterval(50);
    EXPECT_EQ(dd->DragScrollInterval(), 100);
}
