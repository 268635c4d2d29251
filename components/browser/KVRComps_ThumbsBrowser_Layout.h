#pragma once

// The grid arithmetic of a thumbnail browser, as plain functions of plain values: the cell grid
// laid over the display, the range of cells on screen, the scroll parameters and the
// conversions between scroll-bar positions and display offsets. The browser keeps the results
// and paints from them (KVRComps_ThumbsBrowser_Layout.cpp).
//
// Rectangles hold their right and bottom edges (QRect); widths count both edges.

#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <QRect>

// The scroll bar always runs from 0 to this; display offsets map onto it linearly.
inline constexpr int TB_ScrollBarMin = 0;
inline constexpr int TB_ScrollBarMax = 10000000;

struct TThumbsBrowser_ScrollParams
{
    // Display offsets and extents, pixels.
    int Display_PageSize = 0;
    int Display_SmallChange = 0;
    int Display_LargeChange = 0;
    int Display_Maxlimited = 1; // the largest useful offset
    int Display_Max = 1;
    int Display_Min = 0;
    int Display_Pos = 0;
    // The same in scroll-bar units.
    int PageSize = 0;
    int SmallChange = 0;
    int LargeChange = 0;
    int Pos = 0;
};

// What the grid is computed from.
struct TThumbsBrowser_LayoutInput
{
    TTB_Browser_Orientation Orientation = tbo_vert;
    QRect ClientRect; // the control's client area
    int OwnMarginLeft = 0, OwnMarginTop = 0, OwnMarginRight = 0, OwnMarginBottom = 0;
    int TopReserve = 0; // progress panel and report header above the display
    int ScrollBoxSize = 0; // thickness of the scroll box
    bool WithScrollBar = false; // count the scroll box in
    int DisplayMarginLeft = 0, DisplayMarginTop = 0, DisplayMarginRight = 0,
        DisplayMarginBottom = 0;
    int SpacingX = 4, SpacingY = 4;
    int ThumbWidth = 104, ThumbHeight = 104; // a thumb's total size (all thumbs share it)
    int MaxRows = -1, MaxCols = -1; // -1: no limit
    bool Centered = true;
    int ThumbCount = 0; // visible thumbs
};

// The grid: the display (back buffer) size, the cell pitch, cells per page and in all, the
// centring offset and the display offset range.
struct TThumbsBrowser_GridLayout
{
    QRect fBrowserRectNoBorders;
    int fBrowser_width = 1, fBrowser_height = 1;
    int fpassox = 0, fpassoy = 0;
    int UsableWidth = 0, UsableHeight = 0; // the display less its margins
    int fNRowsByPage = 0, fNColumnsByPage = 0;
    double fNRowsByPagef = 0, fNColumnsByPagef = 0;
    int fNRows = 0, fNColumns = 1;
    double fNRowsf = 0, fNColumnsf = 1;
    int fDynamicMarginX = 0, fDynamicMarginY = 0;
    int Display_PageSize = 0;
    int Display_Maxlimited = 1;
    int Display_Max = 1;
    int Display_Min = 0;
};

TThumbsBrowser_GridLayout TB_ComputeGridLayout(const TThumbsBrowser_LayoutInput& in);

// The cells on screen for a display offset d (pixels along the scroll direction) and n visible
// thumbs.
struct TThumbsBrowser_VisibleRange
{
    int fTopRow = 0, fBottomRow = -1;
    int fTopColumn = 0, fBottomColumn = -1;
    int fTopDisplayedThumbIdx = -1, fBottomDisplayedThumbIdx = -1;
};

TThumbsBrowser_VisibleRange TB_ComputeVisibleRange(const TThumbsBrowser_GridLayout& g,
                                                   TTB_Browser_Orientation orientation, int d,
                                                   int n);

// Row and column of a visible index in a grid of nRows x nColumns.
int TB_GridRowOfIdx(TTB_Browser_Orientation orientation, int nRows, int nColumns, int Idx);
int TB_GridColumnOfIdx(TTB_Browser_Orientation orientation, int nRows, int nColumns, int Idx);

// Display offset of a scroll-bar position and back. The range of offsets is never empty (an
// empty one counts as one pixel wide).
int TB_ScrollPosToDisplay(double pos, int displayMin, int displayMax);
int TB_DisplayToScrollPos(double offset, int displayMin, int displayMax);
