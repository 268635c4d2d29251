// The browser's grid arithmetic as plain functions: cells across and along, centring, limits,
// the range on screen, rows and columns of an index, and scroll-bar conversions.

#include "KVRComps_ThumbsBrowser_Layout.h"

#include <gtest/gtest.h>

namespace {

// A control of w x h (client area from (0, 0)) with 104 x 104 thumbs 4 pixels apart: a cell is
// 112 x 112.
TThumbsBrowser_LayoutInput Input(int w, int h, int n, TTB_Browser_Orientation o = tbo_vert)
{
    TThumbsBrowser_LayoutInput in;
    in.Orientation = o;
    in.ClientRect = QRect(0, 0, w, h);
    in.ThumbCount = n;
    return in;
}

} // namespace

TEST(GridLayout, CellsAcrossAndAlongTheScrollDirection)
{
    struct Case
    {
        const char* what;
        TThumbsBrowser_LayoutInput in;
        int rows, cols, rowsByPage, colsByPage, max, maxLimited;
    };
    TThumbsBrowser_LayoutInput maxCols = Input(500, 400, 10);
    maxCols.MaxCols = 1;
    TThumbsBrowser_LayoutInput maxRows = Input(500, 400, 10, tbo_horz);
    maxRows.MaxRows = 2;
    TThumbsBrowser_LayoutInput withBar = Input(500, 400, 10);
    withBar.WithScrollBar = true;
    withBar.ScrollBoxSize = 60; // 440 wide: 3 across
    const Case cases[] = {
        // 4 cells fit across 500: 4 columns, 3 rows, the last holding 2.
        { "10 across 4", Input(500, 400, 10), 3, 4, 3, 4, 336, 1 },
        { "one per row", maxCols, 10, 1, 3, 1, 1120, 720 },
        { "scroll box counted", withBar, 4, 3, 3, 3, 448, 48 },
        { "fewer thumbs than fit", Input(500, 400, 2), 1, 2, 3, 4, 112, 1 },
        { "horizontal: 3 rows down 400", Input(500, 400, 10, tbo_horz), 3, 4, 3, 4, 448, 1 },
        { "horizontal, 2 rows at most", maxRows, 2, 5, 2, 4, 560, 60 },
        { "no thumbs", Input(500, 400, 0), 0, 1, 3, 4, 1, 1 },
        { "too narrow for one cell", Input(50, 400, 3), 3, 1, 3, 1, 336, 1 },
    };
    for (const Case& c : cases) {
        const TThumbsBrowser_GridLayout g = TB_ComputeGridLayout(c.in);
        EXPECT_EQ(g.fpassox, 112) << c.what;
        EXPECT_EQ(g.fNRows, c.rows) << c.what;
        EXPECT_EQ(g.fNColumns, c.cols) << c.what;
        EXPECT_EQ(g.fNRowsByPage, c.rowsByPage) << c.what;
        EXPECT_EQ(g.fNColumnsByPage, c.colsByPage) << c.what;
        EXPECT_EQ(g.Display_Max, c.max) << c.what;
        EXPECT_EQ(g.Display_Maxlimited, c.maxLimited) << c.what;
        EXPECT_EQ(g.Display_Min, 0) << c.what;
    }
}

TEST(GridLayout, SpareSpaceIsSharedOnBothSidesWhenCentred)
{
    // 3 cells fit across 386 with 50 pixels to spare: the grid starts 25 pixels in.
    TThumbsBrowser_LayoutInput in = Input(386, 400, 10);
    TThumbsBrowser_GridLayout g = TB_ComputeGridLayout(in);
    EXPECT_EQ(g.fNColumns, 3);
    EXPECT_EQ(g.fDynamicMarginX, 25);
    EXPECT_EQ(g.fDynamicMarginY, 0);
    in.Centered = false;
    EXPECT_EQ(TB_ComputeGridLayout(in).fDynamicMarginX, 0);

    // Across the height in a horizontal view: 3 rows in 386.
    in = Input(500, 386, 10, tbo_horz);
    g = TB_ComputeGridLayout(in);
    EXPECT_EQ(g.fDynamicMarginY, 25);
    EXPECT_EQ(g.fDynamicMarginX, 0);
}

TEST(GridLayout, BordersMarginsAndTheTopReserveShrinkTheDisplay)
{
    TThumbsBrowser_LayoutInput in = Input(500, 400, 10);
    in.ClientRect = QRect(1, 1, 500, 400); // inside a one-pixel border
    in.OwnMarginLeft = 10;
    in.OwnMarginRight = 20;
    in.OwnMarginTop = 5;
    in.TopReserve = 30;
    in.WithScrollBar = true;
    in.ScrollBoxSize = 15;
    TThumbsBrowser_GridLayout g = TB_ComputeGridLayout(in);
    EXPECT_EQ(g.fBrowserRectNoBorders, QRect(QPoint(11, 6), QPoint(480, 400)));
    EXPECT_EQ(g.fBrowser_width, 470 - 15);
    EXPECT_EQ(g.fBrowser_height, 395 - 30);
    EXPECT_EQ(g.Display_PageSize, 365);

    in.Orientation = tbo_horz; // the bar lies at the bottom, the reserve still on top
    g = TB_ComputeGridLayout(in);
    EXPECT_EQ(g.fBrowser_width, 470);
    EXPECT_EQ(g.fBrowser_height, 395 - 15 - 30);
    EXPECT_EQ(g.Display_PageSize, 470);

    // Margins larger than the control leave a display of one pixel, never less.
    in.OwnMarginLeft = 1000;
    in.OwnMarginTop = 1000;
    g = TB_ComputeGridLayout(in);
    EXPECT_EQ(g.fBrowser_width, 1);
    EXPECT_EQ(g.fBrowser_height, 1);
}

TEST(GridLayout, ZeroPitchAndEmptyControlsDivideByNothing)
{
    TThumbsBrowser_LayoutInput in = Input(0, 0, 5);
    in.SpacingX = in.SpacingY = 0;
    in.ThumbWidth = in.ThumbHeight = 0;
    const TThumbsBrowser_GridLayout g = TB_ComputeGridLayout(in);
    EXPECT_EQ(g.fNColumns, 1);
    EXPECT_EQ(g.fNRows, 5);
    EXPECT_EQ(g.Display_Max, 1);
    const TThumbsBrowser_VisibleRange r = TB_ComputeVisibleRange(g, tbo_vert, 0, 5);
    EXPECT_EQ(r.fTopDisplayedThumbIdx, 0);
    EXPECT_EQ(r.fBottomDisplayedThumbIdx, 0);
}

TEST(GridLayout, RangeOnScreenFollowsTheOffset)
{
    // 30 thumbs, 4 across, a display 300 high: rows 1 to 4 show at offset 200.
    const TThumbsBrowser_GridLayout g = TB_ComputeGridLayout(Input(500, 300, 30));
    ASSERT_EQ(g.fNRows, 8);
    TThumbsBrowser_VisibleRange r = TB_ComputeVisibleRange(g, tbo_vert, 200, 30);
    EXPECT_EQ(r.fTopRow, 1);
    EXPECT_EQ(r.fBottomRow, 4);
    EXPECT_EQ(r.fTopDisplayedThumbIdx, 4);
    EXPECT_EQ(r.fBottomDisplayedThumbIdx, 19);
    r = TB_ComputeVisibleRange(g, tbo_vert, 10000, 30); // past the end: the last row
    EXPECT_EQ(r.fTopRow, 7);
    EXPECT_EQ(r.fBottomDisplayedThumbIdx, 29);

    const TThumbsBrowser_GridLayout h = TB_ComputeGridLayout(Input(300, 500, 30, tbo_horz));
    ASSERT_EQ(h.fNRows, 4);
    r = TB_ComputeVisibleRange(h, tbo_horz, 120, 30);
    EXPECT_EQ(r.fTopColumn, 1);
    EXPECT_EQ(r.fBottomColumn, 3);
    EXPECT_EQ(r.fTopDisplayedThumbIdx, 4);
    EXPECT_EQ(r.fBottomDisplayedThumbIdx, 15);
}

TEST(GridLayout, RowAndColumnOfAnIndex)
{
    // Horizontal, 4 rows: index 9 is in column 2, row 1.
    EXPECT_EQ(TB_GridColumnOfIdx(tbo_horz, 4, 3, 9), 2);
    EXPECT_EQ(TB_GridRowOfIdx(tbo_horz, 4, 3, 9), 1);
    // Vertical, 4 columns: index 9 is in row 2, column 1.
    EXPECT_EQ(TB_GridRowOfIdx(tbo_vert, 3, 4, 9), 2);
    EXPECT_EQ(TB_GridColumnOfIdx(tbo_vert, 3, 4, 9), 1);
    // An empty grid counts one cell across.
    EXPECT_EQ(TB_GridRowOfIdx(tbo_vert, 0, 0, 3), 3);
    EXPECT_EQ(TB_GridColumnOfIdx(tbo_horz, 0, 0, 3), 3);
}

TEST(GridLayout, ScrollBarPositionsAndDisplayOffsets)
{
    EXPECT_EQ(TB_ScrollPosToDisplay(0, 0, 1000), 0);
    EXPECT_EQ(TB_ScrollPosToDisplay(TB_ScrollBarMax / 2, 0, 1000), 500);
    EXPECT_EQ(TB_ScrollPosToDisplay(TB_ScrollBarMax * 2.0, 0, 1000), 1000); // held at the end
    EXPECT_EQ(TB_DisplayToScrollPos(250, 0, 1000), TB_ScrollBarMax / 4);
    for (int d : { 0, 1, 37, 999, 1000 })
        EXPECT_EQ(TB_ScrollPosToDisplay(TB_DisplayToScrollPos(d, 0, 1000), 0, 1000), d);
    // Everything fits: an empty range converts without dividing by zero.
    EXPECT_EQ(TB_ScrollPosToDisplay(TB_ScrollBarMax, 0, 0), 1);
    EXPECT_EQ(TB_DisplayToScrollPos(1, 0, 0), TB_ScrollBarMax);
}
