// The browser's properties and styles: loader settings kept in range, the report header's
// columns, border grab, resize and move, the style presets and the fitting of the captions, the
// header's sort triangle, the theme colours taken once per burst of style notifications, and the
// folder the browser starts in.

#include "KVRComps_ThumbsBrowser.h"

#include "Prompts.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Hands back a browser that has no parent and belongs to the caller. The `before` step runs after
// the resize but ahead of finishSetup, so a test can put options, a clock or sample sizes in place
// while setup has yet to see them; whatever a test changes on the returned object acts on a
// browser already set up.
std::unique_ptr<TThumbsBrowser> NewBrowser(int w = 400, int h = 300,
                                           const std::function<void(TThumbsBrowser&)>& before = {})
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->resize(w, h);
    // The default argument is an empty std::function, and calling one of those throws
    // std::bad_function_call.
    if (before)
        before(*b);
    b->finishSetup();
    return b;
}

// Builds a column table in which entry i holds kind i and is hidden (-1), then fills in widths
// from the front. Table({ 50, -1, 25, 25 }) therefore shows entries 0, 2 and 3, while a width of 0
// means a shown column without room. The list must not be longer than the table, since the fill
// loop checks no bound.
TTB_CaptionColumnTable Table(std::initializer_list<float> widths)
{
    TTB_CaptionColumnTable t {};
    for (size_t i = 0; i < t.size(); ++i) {
        t[i].capIdx = int(i);
        t[i].ColPercWidth = -1;
    }
    size_t i = 0;
    for (float w : widths)
        t[i++].ColPercWidth = w;
    return t;
}

// Pumps events until `done` or a generous bound; false on time-out.
bool WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition that comes true in the last round of events
    // still counts as success.
    return done();
}

} // namespace

// ---- Loader settings and view limits ----------------------------------------------------------

TEST(BrowserProps, LoaderAndViewSettingsAreKeptInRange)
{
    auto b = NewBrowser();
    // The time-out follows the pool: at most 1500 ms per worker, at least 200 ms.
    b->SetMultiThread_Pool_Count(5);
    // Five workers allow up to 7500 ms, so 5000 is stored as given. The pool has to be set first,
    // because the limit is worked out from it.
    b->SetMultiThread_Timeout(5000);
    EXPECT_EQ(b->MultiThread_Timeout(), 5000);
    // Shrinking the pool also cuts a time-out that is already stored: 2 x 1500 ms leaves 3000 of
    // the 5000.
    b->SetMultiThread_Pool_Count(2);
    EXPECT_EQ(b->MultiThread_Timeout(), 3000);
    b->SetMultiThread_Pool_Count(6);
    b->SetMultiThread_Timeout(100);
    EXPECT_EQ(b->MultiThread_Timeout(), 200);
    b->SetMultiThread_Pool_Count(0);
    EXPECT_EQ(b->MultiThread_Pool_Count(), 1);

    struct Case
    {
        int in, out;
    };
    // Values outside 10 to 5000 are moved to the nearer end rather than refused, unlike a row
    // limit of 0 below, which leaves the old value standing.
    for (const Case c : { Case { 3, 10 }, Case { 10000, 5000 }, Case { 250, 250 } }) {
        b->SetFileScanner_MaxTransfer(c.in);
        EXPECT_EQ(b->FileScanner_MaxTransfer(), c.out) << c.in;
    }

    b->SetMaxRows(3);
    b->SetMaxRows(0); // refused
    EXPECT_EQ(b->MaxRows(), 3);
    // Negative row limits are all one case to the caller: -7 reads back as -1.
    b->SetMaxRows(-7);
    EXPECT_EQ(b->MaxRows(), -1);
}

// ---- Report header arithmetic -----------------------------------------------------------------

TEST(BrowserHeader, ColumnsSkipHiddenEntriesAndLieSideBySide)
{
    // Percentages are taken of the 200 px header and laid out from its left edge at 100, so 50 %
    // covers 100 to 199. The hidden entry takes neither room nor a place in the result: InfoIdx
    // keeps the table index, and the second column found is table entry 2.
    const auto cols = TB_ReportHeaderColumns(Table({ 50, -1, 25, 25 }), QRect(100, 10, 200, 20));
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].InfoIdx, 0);
    EXPECT_EQ(cols[1].InfoIdx, 2);
    EXPECT_EQ(cols[2].InfoIdx, 3);
    EXPECT_EQ(cols[0].Rect, QRect(100, 10, 100, 20));
    EXPECT_EQ(cols[1].Rect, QRect(200, 10, 50, 20));
    EXPECT_EQ(cols[2].Rect, QRect(250, 10, 50, 20));
    // Right edges are exclusive: 199 is the last pixel of the first column and 200 the first of
    // the next. The result is a position in `cols`, not a table index, so 200 gives 1 although
    // that column's InfoIdx is 2.
    EXPECT_EQ(TB_ReportHeaderColumnAt(cols, 199), 0);
    EXPECT_EQ(TB_ReportHeaderColumnAt(cols, 200), 1);
    EXPECT_EQ(TB_ReportHeaderColumnAt(cols, 300), -1);
}

TEST(BrowserHeader, BorderIsGrabbedWithinSixPixelsButNeverTheLastColumns)
{
    // Borders at 100 and 150; the last column ends at 200.
    const auto cols = TB_ReportHeaderColumns(Table({ 50, 25, 25 }), QRect(0, 0, 200, 20));
    struct Case
    {
        int x, col;
    };
    // A distance of 5 px from the border at 100 grabs it and 6 px does not, on either side. The
    // right end at 200 is no border to drag, as no neighbour lies beyond it to trade width with,
    // so 198 misses although it is just 2 px away.
    for (const Case c : { Case { 95, 0 }, Case { 94, -1 }, Case { 105, 0 }, Case { 106, -1 },
                          Case { 150, 1 }, Case { 198, -1 }, Case { 200, -1 }, Case { 203, -1 } })
        EXPECT_EQ(TB_ReportHeaderBorderAt(cols, c.x), c.col) << c.x;

    // A column of no width shares its border with its left neighbour; the border is its own, so
    // that it can be widened again.
    const auto zero = TB_ReportHeaderColumns(Table({ 50, 0, 50 }), QRect(0, 0, 200, 20));
    // The first two columns both end at 100 and 101 is in reach of both. Picking the first would
    // leave the empty column with no border of its own to drag.
    EXPECT_EQ(TB_ReportHeaderBorderAt(zero, 101), 1);
}

TEST(BrowserHeader, ResizeMovesWidthBetweenAColumnAndItsNeighbour)
{
    // Header 200 px; column and neighbour 25 % (50 px) each.
    struct Case
    {
        const char* what;
        float w, g;
        int e;
        float column, neighbour;
    };
    const Case cases[] = {
        { "past the neighbour's right edge", 25, 25, 60, 50, 0 },
        { "onto the neighbour's right edge", 25, 25, 50, 50, 0 },
        { "past its own left edge", 25, 25, -60, 0, 50 },
        { "onto its own left edge", 25, 25, -50, 0, 50 },
        { "in between", 25, 25, 10, 30, 20 },
        { "a column of no width widened", 0, 50, 20, 10, 40 },
        { "a column of no width dragged left", 0, 50, -5, 0, 50 },
    };
    for (const Case& c : cases) {
        // The last argument is the drag distance in pixels. It is turned into a share of the
        // header and moved from one column to the other: 10 of 200 px is 5 %, so 25 and 25 become
        // 30 and 20. The sum never changes, and a drag beyond either outer edge stops with one of
        // the two at 0.
        const TTB_HeaderResizeResult r = TB_ResizeHeaderColumn(c.w, c.g, 200, c.e);
        EXPECT_FLOAT_EQ(r.Column, c.column) << c.what;
        EXPECT_FLOAT_EQ(r.Neighbour, c.neighbour) << c.what;
        // Two rows start from a width of 0, where a ratio of the two widths could end in infinity
        // or NaN.
        EXPECT_TRUE(std::isfinite(r.Column) && std::isfinite(r.Neighbour)) << c.what;
    }
    // With a header of no width, pixels cannot be turned into a share, so the column keeps its 25.
    const TTB_HeaderResizeResult none = TB_ResizeHeaderColumn(25, 25, 0, 10);
    EXPECT_FLOAT_EQ(none.Column, 25);
}

TEST(BrowserHeader, CaptionOrderMovesOneEntryAndShiftsTheOthers)
{
    auto b = NewBrowser();
    int raised = 0;
    b->OnCaptionsOrderChanged = [&](TThumbsBrowser*) { ++raised; };
    EXPECT_EQ(b->GetThumbCaptionOrder(0), cap_ShowFileName);
    EXPECT_EQ(b->GetThumbCaptionOrder(2), cap_ShowDateTime);
    // The kind is taken out of its old place and put in at the new one, and just the entries
    // between the two move by one. From name, path, date-time, create date, moving place 2 to 0
    // gives date-time, name, path, create date, with place 3 untouched. Each move that is carried
    // out raises the event once.
    b->SetThumbCaptionOrder(0, cap_ShowDateTime);
    EXPECT_EQ(b->GetThumbCaptionOrder(0), cap_ShowDateTime);
    EXPECT_EQ(b->GetThumbCaptionOrder(1), cap_ShowFileName);
    EXPECT_EQ(b->GetThumbCaptionOrder(2), cap_ShowFilePath);
    EXPECT_EQ(b->GetThumbCaptionOrder(3), cap_ShowCreateDate);
    b->SetThumbCaptionOrder(3, cap_ShowDateTime); // and back to the right
    EXPECT_EQ(b->GetThumbCaptionOrder(2), cap_ShowCreateDate);
    EXPECT_EQ(b->GetThumbCaptionOrder(3), cap_ShowDateTime);
    EXPECT_EQ(raised, 2);
    b->SetThumbCaptionOrder(0, 29); // not a caption kind: ignored
    b->SetThumbCaptionOrder(0, -1);
    EXPECT_EQ(raised, 2);

    TTB_CaptionColumnTable t = Table({});
    // Kind 3 now stands in the table twice. A move looks for the entry holding the kind, so a
    // table that lacks it is reported by an exception instead of being shuffled wrongly.
    t[4].capIdx = 3; // kind 4 is missing now
    EXPECT_THROW(TB_MoveCaptionColumn(t, 0, 4), std::runtime_error);

    b->SetThumbCaptionColumnPercWidth(1, 40);
    b->SetThumbCaptionColumnPercWidth(1, -3); // ignored
    EXPECT_FLOAT_EQ(b->GetThumbCaptionColumnPercWidth(1), 40);
}

TEST(BrowserHeader, DragsResizeAndMoveTheColumnsOfTheFirstThumbOnScreen)
{
    auto b = NewBrowser(500, 300, [](TThumbsBrowser& b) {
        b.StyleOptions()->CaptionsOptions()->SetStyle(capSt_Cols);
        b.SetThumbCaption_Settings({ cap_ShowFileName, cap_ShowDateTime, cap_ShowFileSize });
        b.SetShowCaptions(true);
    });
    b->SetThumbLayoutType(ltHorizontal);
    for (int i = 0; i < 3; ++i)
        b->CreateThumb(tborig_Manual, true, [i](TThumbEx* t) {
            t->SetSourceFileName(QStringLiteral("/host/%1").arg(i));
        });
    // The header is read after this call, once column captions, the horizontal layout and some
    // thumbs are in place. Its columns are placed from the thumbs on screen.
    b->RefreshDisplay();
    const QRect header = b->ReportHeaderRect();
    ASSERT_FALSE(header.isEmpty());
    auto cols = b->ReportHeaderColumns();
    ASSERT_EQ(cols.size(), 3u); // the three shown kinds, a third each
    EXPECT_EQ(cols[0].Kind, cap_ShowFileName);
    // The x alone would hit the first column; one pixel above the band must still be a miss.
    EXPECT_EQ(b->HeaderColumnAt(QPoint(header.left() + 1, header.top() - 1)), -1);

    // Resize: the first border dragged to the right by a tenth of the header.
    const int border = cols[0].Rect.left() + cols[0].Rect.width();
    // Two pixels left of the border, within the reach in which a border can be grabbed.
    const QPoint grab(border - 2, header.center().y());
    ASSERT_TRUE(b->HeaderResizeStart(grab));
    b->HeaderResizeTo(grab.x() + header.width() / 10);
    b->HeaderDragEnd();
    const float first = b->GetThumbCaptionColumnPercWidth(cols[0].InfoIdx);
    const float second = b->GetThumbCaptionColumnPercWidth(cols[1].InfoIdx);
    // A third plus a tenth is about 43.3 %. The margin of 0.6 leaves room for whole pixels, one of
    // which is 0.2 % in a header of 500 px. The sum below gets a much tighter margin, because what
    // one column gains the other loses.
    EXPECT_NEAR(first, 100.0 / 3 + 10, 0.6);
    EXPECT_NEAR(first + second, 200.0 / 3, 0.01);

    // Move: the first column dragged onto the third; the order event comes at the release.
    int raised = 0;
    b->OnCaptionsOrderChanged = [&](TThumbsBrowser*) { ++raised; };
    // Read again because the resize has moved the rectangles; the old ones would give wrong points
    // for the next drag.
    cols = b->ReportHeaderColumns();
    ASSERT_TRUE(b->HeaderMoveStart(cols[0].Rect.center()));
    b->HeaderMoveTo(cols[2].Rect.center().x());
    EXPECT_EQ(raised, 0);
    b->HeaderDragEnd();
    EXPECT_EQ(raised, 1);
    cols = b->ReportHeaderColumns();
    EXPECT_EQ(cols[2].Kind, cap_ShowFileName);
    // The selection goes along with the dragged column to its new position instead of staying at
    // the place where the drag began.
    EXPECT_EQ(b->HeaderSelectedColIdx(), 2);
}

// ---- Styles -----------------------------------------------------------------------------------

TEST(BrowserStyles, PresetsSetSizesSpacingsAndLooks)
{
    struct Case
    {
        TTB_Browser_Style style;
        int w, h; // buffer 100, aspect 2 (thumbs 200 x 100 on screen before)
        int spacingX, spacingY;
        int frame;
        bool inFrame;
        TTB_Thumb_CaptionStyle captions;
        TTB_Browser_Orientation orientation;
        int maxCols;
        TTB_Thumb_Layout_Type layout;
    };
    // Sizes in these rows keep the aspect of 2 from the sample thumb: 160 x 80, 100 x 50, 64 x 32.
    // Both members of a horizontal and vertical pair share size and look; the thumbnail pair also
    // swaps its spacings, 3 and 6 against 6 and 3.
    const Case cases[] = {
        { tbStyle_ThumbsH, 160, 80, 3, 6, 2, false, capSt_RowsCentered, tbo_horz, -1, ltVertical },
        { tbStyle_ThumbsV, 160, 80, 6, 3, 2, false, capSt_RowsCentered, tbo_vert, -1, ltVertical },
        { tbStyle_DetailsH, 100, 50, 6, 2, 1, true, capSt_Rows, tbo_horz, -1, ltHorizontal },
        { tbStyle_DetailsV, 100, 50, 6, 2, 1, true, capSt_Rows, tbo_vert, -1, ltHorizontal },
        { tbStyle_Columns, 64, 32, 8, 0, 0, false, capSt_Cols, tbo_vert, 1, ltHorizontal },
        { tbStyle_Custom, 200, 100, 4, 4, 2, false, capSt_RowsCentered, tbo_vert, -1, ltVertical },
    };
    for (const Case& c : cases) {
        // Each row gets a fresh browser, so that values left by the preset before it cannot pass
        // for those of this one.
        auto b = NewBrowser(600, 400, [](TThumbsBrowser& b) {
            b.SampleThumb()->SetSizeOnScreenW(200);
            b.SampleThumb()->SetSizeOnScreenH(100);
        });
        b->SetStyleEx(c.style, {}, -1, true, true);
        const TThumbEx* s = b->SampleThumb();
        EXPECT_EQ(b->ThumbSizeW(), c.w) << c.style;
        EXPECT_EQ(b->ThumbSizeH(), c.h) << c.style;
        EXPECT_EQ(b->ThumbsSpacingX(), c.spacingX) << c.style;
        EXPECT_EQ(b->ThumbsSpacingY(), c.spacingY) << c.style;
        EXPECT_EQ(s->FrameSize(), c.frame) << c.style;
        EXPECT_EQ(s->CaptionIncludeInFrame(), c.inFrame) << c.style;
        EXPECT_EQ(s->CaptionStyle(), c.captions) << c.style;
        // The caption style is kept both on the sample thumb and in the style options, and a
        // preset has to set the two alike.
        EXPECT_EQ(b->StyleOptions()->CaptionsOptions()->Style(), c.captions) << c.style;
        EXPECT_EQ(b->BrowsingOrientation(), c.orientation) << c.style;
        EXPECT_EQ(b->MaxCols(), c.maxCols) << c.style;
        EXPECT_EQ(b->ThumbLayoutType(), c.layout) << c.style;
        EXPECT_EQ(b->StyleOptions()->BrowserStyle(), c.style);
        if (c.style == tbStyle_Columns) {
            EXPECT_EQ(s->FrameRoundnessPerc(), 0);
        }
    }
}

TEST(BrowserStyles, SizesKeepTheAspectAndFallBackToTheDefaultBase)
{
    struct Case
    {
        double b, a, z;
        int w, h;
    };
    // The longer side gets the base and the other follows from width by height: 150 at aspect 0.5
    // gives 75 x 150, and 100 at aspect 2 gives 100 x 50. An aspect of zero or less is of no use
    // for a division and yields a square, 50 x 50 here.
    for (const Case c : { Case { 100, 2, 50, 100, 50 }, Case { 150, 0.5, 100, 75, 150 },
                          Case { 100, 0, 50, 50, 50 }, Case { 100, -3, 50, 50, 50 },
                          Case { 10, 1, 32, 10, 10 } }) {
        const QSize s = TB_StyleThumbSize(c.b, c.a, c.z);
        EXPECT_EQ(s, QSize(c.w, c.h)) << c.a;
    }
    // A whole picture kept at full size gives no base: 150 is taken.
    auto b = NewBrowser();
    b->SetBuffer_ThumbSize(-1);
    EXPECT_EQ(b->StoreType(), tbstore_FullImage);
    EXPECT_EQ(b->Buffer_ThumbSize(), -1);
    b->SetStyleEx(tbStyle_Custom, {}, -1, false, false);
    EXPECT_EQ(b->ThumbSizeW(), 150);
    EXPECT_EQ(b->ThumbSizeH(), 150);
}

TEST(BrowserStyles, CaptionFittingStaysInItsRange)
{
    struct Case
    {
        bool columns;
        int display, area, out;
    };
    // The details results match half of display by area in percent, held between 200 and 400: 300
    // over 100 comes to 150 and is raised to 200, 601 gives 300, and 1000 comes to 500 and is cut
    // to 400. An area of 0 ends at the upper limit instead of dividing. Captions in columns may
    // shrink as far as 1.
    const Case cases[] = {
        { false, 1000, 100, 400 }, { false, 300, 100, 200 }, { false, 601, 100, 300 },
        { false, 600, 0, 400 },    { true, 500, 100, 390 },  { true, 50, 100, 1 },
    };
    for (const Case& c : cases) {
        const int v = c.columns ? TB_FitCaptionsColumns(c.display, c.area)
                                : TB_FitCaptionsDetails(c.display, c.area);
        EXPECT_EQ(v, c.out) << c.display << " " << c.area;
    }
    auto b = NewBrowser(900, 300);
    b->SetStyleEx(tbStyle_DetailsV, {}, -1, true, true);
    const quint32 fitted = b->StyleOptions()->CaptionsOptions()->SizePerc_HorzLayout();
    EXPECT_GE(fitted, 200u);
    EXPECT_LE(fitted, 400u);
}

// ---- Header painting --------------------------------------------------------------------------

TEST(BrowserHeader, SortTriangleOnlyOnColumnsWiderThanSixPixels)
{
    // Columns of the header band; the sort column is the second.
    const auto paint = [](float second) {
        // Draws the header with a sort column `second` pixels wide and counts the pixels in the
        // text colour above the captions. The wanted pixels are turned into percent of the header,
        // and the third column gives up the same share, so that the three still add up to 100.
        auto b = NewBrowser(500, 300, [](TThumbsBrowser& b) {
            b.StyleOptions()->CaptionsOptions()->SetStyle(capSt_Cols);
            b.SetThumbCaption_Settings({ cap_ShowFileName, cap_ShowFilePath, cap_ShowDateTime });
        });
        b->SetThumbLayoutType(ltHorizontal);
        b->CreateThumb(tborig_Manual, true,
                       [](TThumbEx* t) { t->SetSourceFileName(QStringLiteral("/host/a")); });
        b->RefreshDisplay();
        const QRect header = b->ReportHeaderRect();
        const float w = float(header.width());
        // The setters take table places, and in the default order places 0 to 2 are the three
        // kinds shown here.
        b->SetThumbCaptionColumnPercWidth(0, 50);
        b->SetThumbCaptionColumnPercWidth(1, second * 100 / w);
        b->SetThumbCaptionColumnPercWidth(2, 50 - second * 100 / w);
        b->SortByHeaderColumn(cap_ShowFilePath);
        QImage img(b->size(), QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        b->DrawReportHeader(p, -1);
        // Ended before the pixels are read, so that all drawing has reached the image.
        p.end();
        // The triangle lies in the rows above the texts.
        const QColor text = KVRCompsStyleColor(Platform::clBtnText, b.get());
        int dark = 0;
        for (int y = header.top() + 1; y <= header.top() + 4; ++y)
            for (int x = 0; x < img.width(); ++x)
                dark += img.pixelColor(x, y) == text ? 1 : 0;
        return dark;
    };
    EXPECT_GT(paint(40), 0);
    // Exactly six pixels is still too narrow: the column must be wider than that to get a
    // triangle.
    EXPECT_EQ(paint(6), 0);
}

// ---- Theme colours and delayed events ---------------------------------------------------------

TEST(BrowserStyles, StyleNotificationsInABurstApplyTheThemeOnce)
{
    // The browser's clock reads this variable by reference, so it is declared first and outlives
    // the browser. Stamps follow this clock and move only when the test says so, while the timer
    // behind the event still runs in real time and has to be waited for.
    qint64 now = 1000;
    auto b = NewBrowser(300, 200, [&](TThumbsBrowser& b) {
        b.TimedEventClock = [&] { return now; };
        b.StyleOptions()->SetThemeEnabled(true);
    });
    // A colour unlike the theme's, so that the later comparison can only hold if the theme was
    // really applied.
    b->SetBackgroundColor(QColor(1, 2, 3));
    b->UpdateStyleColors();
    EXPECT_EQ(b->TimedEventStamp(TThumbsBrowser::TimedEvent_Theme), 1000);
    now += 50;
    b->UpdateStyleColors(); // 50 ms later: dropped
    EXPECT_EQ(b->TimedEventStamp(TThumbsBrowser::TimedEvent_Theme), 1000);
    now += 200; // the timer fires late, past any request it could hold back
    ASSERT_TRUE(WaitFor([&] { return b->TimedEventsRun(TThumbsBrowser::TimedEvent_Theme) > 0; }));
    // Applying the theme changes the browser's own palette: that posts nothing new.
    EXPECT_EQ(b->BackgroundColor(), KVRCompsStyleColor(Platform::clWindow, nullptr));
    EXPECT_EQ(b->TimedEventStamp(TThumbsBrowser::TimedEvent_Theme), TThumbsBrowser::TimedEventIdle);
    QCoreApplication::processEvents();
    // One more round of events has passed and the count is still 1: both notifications together
    // led to a single run.
    EXPECT_EQ(b->TimedEventsRun(TThumbsBrowser::TimedEvent_Theme), 1);
    EXPECT_EQ(b->TimedEventStamp(TThumbsBrowser::TimedEvent_Theme), TThumbsBrowser::TimedEventIdle);

    // Past 1.1 x the interval a pending request no longer holds a new one back.
    b->PostTimedEvent(TThumbsBrowser::TimedEvent_Update, 100, true);
    // The limit is 110 ms for an interval of 100, so 111 is just past it and the second request
    // replaces the first. The stamp moves from 1250 to 1361; at 110 or less it could have stayed.
    now += 111;
    b->PostTimedEvent(TThumbsBrowser::TimedEvent_Update, 100, true);
    EXPECT_EQ(b->TimedEventStamp(TThumbsBrowser::TimedEvent_Update), double(now));
}

TEST(BrowserStyles, ApplicationPaletteChangeTakesTheNewColours)
{
    auto b = NewBrowser(300, 200, [](TThumbsBrowser& b) {
        b.StyleOptions()->SetThemeEnabled(true);
        b.StyleOptions()->SetThemeColorOptions({ thmcl_BrowserBg, thmcl_CaptionFont });
    });
    const QPalette old = QApplication::palette();
    QPalette pal = old;
    pal.setColor(QPalette::All, QPalette::Base, QColor(10, 20, 30));
    pal.setColor(QPalette::All, QPalette::Window, QColor(10, 20, 30));
    pal.setColor(QPalette::All, QPalette::ButtonText, QColor(200, 20, 30));
    QApplication::setPalette(pal);
    // Taken while the new palette is in force; after the old one is put back the same call would
    // answer with the old colour.
    const QColor window = KVRCompsStyleColor(Platform::clWindow, nullptr);
    // Both conditions are needed: the event has run, and none is pending. A palette change can
    // bring several notifications, and a run count alone could be met with another request still
    // open.
    const bool applied = WaitFor([&] {
        return b->TimedEventsRun(TThumbsBrowser::TimedEvent_Theme) > 0
            && b->TimedEventStamp(TThumbsBrowser::TimedEvent_Theme)
            == TThumbsBrowser::TimedEventIdle;
    });
    // Put back before the first assertion, because ASSERT_TRUE leaves the function on failure and
    // later tests would run with the changed palette. No events are pumped from here on, so the
    // browser still holds the colours taken from the new one.
    QApplication::setPalette(old);
    ASSERT_TRUE(applied);
    EXPECT_EQ(b->BackgroundColor(), window);
    EXPECT_EQ(b->ThumbsCaptionFontColor(), QColor(200, 20, 30));
}

// ---- Folders ----------------------------------------------------------------------------------

TEST(BrowserProps, MissingCurrentFolderIsToldThroughThePromptsAndChangesNothing)
{
    QTemporaryDir tmp;
    const QString photos = tmp.filePath("Photos");
    ASSERT_TRUE(QDir().mkpath(photos));
    auto b = NewBrowser();
    b->SetFolderCurrent(photos); // browsed: the folder is kept with its trailing "/"
    const QString current = b->FolderCurrent();
    EXPECT_EQ(QDir::cleanPath(current), photos);

    Platform::ScriptedPrompts prompts;
    prompts.AnswerButton(Platform::PromptButton::Ok);
    Platform::ScopedPrompts scope(prompts);
    // Differs from the current folder only in case. A comparison that ignores case would take it
    // for the same folder and tell nothing.
    const QString other = tmp.filePath("photos"); // another name on this disk, not there
    b->SetFolderCurrent(other);
    EXPECT_EQ(b->FolderCurrent(), current);
    b->SetFolderCurrent(current); // the same folder: nothing to do, nothing told
    // One prompt for the two calls before it, so the second has asked nothing. It is also the only
    // answer that was scripted.
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(prompts.Asked()[0].text, "Folder: " + other + " does not exist.");
    EXPECT_TRUE(prompts.Clean());
}

TEST(BrowserProps, DefaultFolderSetsTheCurrentFolderWithoutBrowsing)
{
    auto b = NewBrowser();
    // Only the name of the current folder is set, and the count of browsed folders stays at 0. The
    // specified kind then leaves that name as it is, while the last kind empties it.
    b->SetFolderDefault(tbdfDrives);
    EXPECT_EQ(b->FolderCurrent(), "/");
    EXPECT_EQ(b->BrowsedFoldersCount(), 0);
    b->SetFolderDefault(tbdfSpecified);
    EXPECT_EQ(b->FolderCurrent(), "/");
    b->SetFolderDefault(tbdfNone);
    EXPECT_TRUE(b->FolderCurrent().isEmpty());
}

TEST(BrowserProps, TitleShowOptionsAndLookReachHiddenThumbs)
{
    auto b = NewBrowser();
    std::vector<TThumbEx*> thumbs;
    for (int i = 0; i < 3; ++i)
        thumbs.push_back(b->CreateThumb(tborig_Manual, true, [i](TThumbEx* t) {
            t->SetSourceFileName(QStringLiteral("/host/%1").arg(i));
        }));
    b->HideThumb(thumbs[1], TThumbsBrowser::VisCause_User);
    // Counted from here, so layouts assigned while the thumbs were created do not enter the sum.
    // The three setters that follow cause three assignments in all, one for each thumb, the hidden
    // one included.
    int assigned = 0;
    b->OnThumbLayoutAssigned = [&](TThumbsBrowser*, TThumbEx*, int) { ++assigned; };
    b->SetShowTopTitle(true);
    b->SetShowBottomTitle(true);
    b->SetThumbsFrameBgColor(QColor(9, 8, 7, 100)); // stored as plain RGB
    for (TThumbEx* t : thumbs) {
        EXPECT_TRUE(t->ShowSettings().Contains(th_ShowTopTitle));
        EXPECT_TRUE(t->ShowSettings().Contains(th_ShowBottomTitle));
        EXPECT_EQ(t->Colors().FrameBgColor, QColor(9, 8, 7));
    }
    EXPECT_EQ(assigned, 3);
    // The alpha of 100 was dropped on storing, so this opaque colour equals the stored one and
    // must count as no change.
    b->SetThumbsFrameBgColor(QColor(9, 8, 7)); // unchanged: nothing re-applied
    EXPECT_EQ(assigned, 3);

    b->SetThumbSize(120);
    EXPECT_EQ(thumbs[1]->SizeOnScreenW(), 120u);
    EXPECT_EQ(b->ThumbSize(), 120);
    b->SetThumbSizeH(130);
    // With a width of 120 and a height of 130 the single size reads 130.
    EXPECT_EQ(b->ThumbSize(), 130);

    // A manual layout change leaves the style preset.
    b->SetStyleEx(tbStyle_ThumbsV, {}, -1, false, false);
    b->SetThumbLayoutType(ltHorizontal);
    EXPECT_EQ(b->StyleOptions()->BrowserStyle(), tbStyle_Custom);
    EXPECT_EQ(thumbs[1]->LayoutType(), ltHorizontal);

    // Indexes here count visible thumbs. With the middle one hidden, 0 and 1 are valid and 2 is
    // out of range, and visible index 1 is thumbs[2], which is why the tag set below turns up
    // there.
    EXPECT_THROW(b->GetThumbFileName(2), std::out_of_range);
    b->SetThumbUserTag(1, 42);
    EXPECT_EQ(thumbs[2]->UserTag(), 42);
}

TEST(BrowserProps, LoweringTheNavigationMemoryDropsItsLaterEntriesButKeepsTheThumbs)
{
    auto b = NewBrowser();
    for (int i = 0; i < 50; ++i)
        b->CreateThumb(tborig_Auto, true, [i](TThumbEx* t) {
            // The thumbs come from made-up search records, so no file has to exist. Names are
            // padded to two digits, f00 to f49, which makes order by name the same as order of
            // creation.
            TSearchRec sr;
            sr.Name = QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
            sr.Size = 1;
            t->InitFromSearchRecord(sr, QStringLiteral("/nav/"));
        });
    b->HideThumbsToNavMemory();
    ASSERT_EQ(b->NavMemThumbs().Count(), 50);
    const auto names = [&] {
        QStringList out;
        for (int i = 0; i < b->NavMemThumbs().Count(); ++i)
            out << b->NavMemThumbs().Items(i)->SourceFileName();
        return out;
    };
    const QStringList before = names();
    b->SetNavMemoryMaxThumbs(10);
    EXPECT_EQ(names(), before.mid(0, 10)); // the entries from the new limit on go
    // Leaving the memory does not delete a thumb: the browser still owns all 50, and they stay
    // hidden, so the visible count is 0.
    EXPECT_EQ(b->AllThumbsCount(), 50);
    EXPECT_EQ(b->ThumbsCount(), 0);
    QString why;
    EXPECT_TRUE(b->CheckListInvariants(&why)) << why.toStdString();
}

TEST(BrowserProps, FilterAndContentSwitchesTakeEffectAtOnce)
{
    QTemporaryDir tmp;
    for (const char* f : { "/a.jpg", "/b.png", "/c.jpg" })
        ASSERT_TRUE(TestSupport::WriteFile(tmp.path() + f, "x"));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/sub"));
    auto b = NewBrowser();
    // Keeps the loader away from files that hold a single letter and no picture; the unlock at the
    // end is its counterpart.
    b->LockLoading();
    b->StartBrowsing(tmp.path());
    ASSERT_EQ(b->ThumbsCount(), 3);
    b->SetFilter("*.jpg");
    EXPECT_EQ(b->ThumbsCount(), 2);
    b->SetFilter("*.jpg;*.png");
    // The second pattern is in both lists, and the exclusion wins: the two other files remain.
    b->SetFilterExclude("*.png");
    EXPECT_EQ(b->ThumbsCount(), 2);
    b->SetFolderThumbs(true); // the folder is not browsed again, so it is not there
    b->SetFileThumbs(false);
    // The subfolder has no thumb, so with files switched off nothing is left to show. Switching
    // them on again brings back the two that pass both filters.
    EXPECT_EQ(b->ThumbsCount(), 0);
    b->SetFileThumbs(true);
    EXPECT_EQ(b->ThumbsCount(), 2);
    b->UnLockLoading();
}

TEST(BrowserProps, NewLayoutResourcesRepaintTheUpFolderThumbAndResizeEveryThumb)
{
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/root";
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    ASSERT_TRUE(TestSupport::WriteFile(root + "/a.jpg", "x"));
    auto b = NewBrowser();
    b->SetFolderThumbs(true);
    b->SetFolderNavigation(true);
    b->SetFolderUpNavThumb(true);
    b->SetShowInfoButton(true);
    b->LockLoading(); // nothing loads over the pictures set here
    b->StartBrowsing(root);
    TThumbEx* up = b->NavigatorThumb();
    TThumbEx* file = b->AllThumbs().GetItems(root + "/a.jpg");
    ASSERT_TRUE(up && file);
    ASSERT_EQ(b->Thumbat(0), up);
    const QSize oldInfo = file->LayoutElements()->InfoBox()->Rect().size();
    // If the sizes were equal from the start, the comparison after the change would prove nothing.
    ASSERT_NE(oldInfo, QSize(30, 20));

    TTB_GraphicResources res;
    // Starts as a copy of the browser's own set, so the two pictures replaced below are the only
    // difference.
    res.Assign(*b->LayoutResources());
    QImage upPicture(40, 30, QImage::Format_RGB32);
    upPicture.fill(QColor(200, 10, 10));
    res.SetBMP_FolderUpLevel(upPicture);
    QImage info(30, 20, QImage::Format_RGB32);
    info.fill(QColor(10, 10, 200));
    res.Setbmp_Info(info);
    TTB_GraphicResources* own = b->LayoutResources();
    b->SetLayoutResources(res);

    EXPECT_EQ(b->LayoutResources(), own); // copied into the browser's own object
    EXPECT_EQ(own->bmp_Info().size(), QSize(30, 20));
    const QImage shown = up->IEBitmap();
    ASSERT_EQ(shown.size(), QSize(40, 30));
    EXPECT_EQ(shown.pixelColor(20, 15), QColor(200, 10, 10));
    EXPECT_EQ(file->LayoutElements()->InfoBox()->Rect().size(), QSize(30, 20));
    // The sample thumb has to follow too, not just the thumbs already in the list.
    EXPECT_EQ(b->SampleThumb()->LayoutElements()->InfoBox()->Rect().size(), QSize(30, 20));
    // Later changes of the given object are not the browser's.
    res.Setbmp_Info(QImage(5, 5, QImage::Format_RGB32));
    EXPECT_EQ(own->bmp_Info().size(), QSize(30, 20));

    // Switching the up-folder thumb off deletes it and redraws the view.
    const int refreshes = b->RefreshCount();
    const int count = b->AllThumbsCount();
    b->SetFolderUpNavThumb(false);
    // The thumb behind `up` is gone from here on, so that pointer must not be used again.
    EXPECT_EQ(b->NavigatorThumb(), nullptr);
    EXPECT_EQ(b->AllThumbsCount(), count - 1);
    EXPECT_GT(b->RefreshCount(), refreshes);
    b->UnLockLoading();
}

TEST(BrowserProps, StyleAndDropShadowOptionsAreCopiedAndAStyleChangeIsApplied)
{
    auto b = NewBrowser();
    std::vector<TThumbEx*> thumbs;
    for (int i = 0; i < 2; ++i)
        thumbs.push_back(b->CreateThumb(tborig_Manual, true, [i](TThumbEx* t) {
            t->SetSourceFileName(QStringLiteral("/host/%1").arg(i));
        }));
    int assigned = 0;
    b->OnThumbLayoutAssigned = [&](TThumbsBrowser*, TThumbEx*, int) { ++assigned; };
    TTB_Browser_StyleOptions* own = b->StyleOptions();
    // Makes sure that the new caption style is a real change; otherwise the count of assignments
    // below would mean nothing.
    ASSERT_NE(own->CaptionsOptions()->Style(), capSt_Cols);

    TTB_Browser_StyleOptions style;
    style.Assign(*own);
    style.SetBrowserStyle(tbStyle_Columns);
    style.CaptionsOptions()->SetStyle(capSt_Cols);
    b->SetStyleOptions(style);
    // The values are copied into the object the browser already has, so pointers taken from
    // StyleOptions earlier stay valid.
    EXPECT_EQ(b->StyleOptions(), own);
    EXPECT_EQ(own->BrowserStyle(), tbStyle_Columns);
    EXPECT_EQ(assigned, 2); // the style was applied to every thumb, once
    for (const TThumbEx* t : thumbs)
        EXPECT_EQ(t->CaptionStyle(), capSt_Cols);
    b->SetStyleOptions(style); // the same values: nothing applied again
    EXPECT_EQ(assigned, 2);

    TTB_Thumb_DropShadowOptions shadow;
    shadow.SetEnabled(true);
    shadow.SetSize(7);
    TTB_Thumb_DropShadowOptions* ownShadow = b->ThumbDropShadow();
    // The refresh count is compared before and after, because a new shadow has to redraw the view
    // by itself, without a call from outside.
    const int refreshes = b->RefreshCount();
    b->SetThumbDropShadow(shadow);
    EXPECT_EQ(b->ThumbDropShadow(), ownShadow);
    EXPECT_TRUE(ownShadow->Enabled());
    EXPECT_EQ(ownShadow->Size(), 7u);
    EXPECT_GT(b->RefreshCount(), refreshes);
}
