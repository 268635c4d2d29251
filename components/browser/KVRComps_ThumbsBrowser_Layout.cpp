// The browser's grid layout, scrolling, painting and the geometry between browser points,
// thumb cells and visible indices.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DragDrop.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Both corners are inclusive, as in QRect's two-point constructor: Edges(0, 0, 99, 49) is 100 by
// 50. Edges(-1, -1, -1, -1) is therefore one pixel at (-1, -1), not an empty rectangle.
QRect Edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// a div b for a pitch that may be 0 (nothing fits: quotient 0).
int Div(int a, int b)
{
    return b > 0 ? a / b : 0;
}

// Goes with Div: with a pitch of 0 the quotient and the remainder are both 0, so callers need no
// test of their own.
int Mod(int a, int b)
{
    return b > 0 ? a % b : 0;
}

// The back buffer takes the display's size (made once the layout is final).
void SizeBackBuffer(QImage& buffer, const TThumbsBrowser_GridLayout& g, const QColor& bg)
{
    const QSize size(g.fBrowser_width, g.fBrowser_height);
    // Reallocated only when the size changes, so a plain refresh keeps the pixels. A new QImage
    // has undefined content, hence the fill.
    if (buffer.size() != size) {
        buffer = QImage(size, QImage::Format_RGB32);
        buffer.fill(bg);
    }
}

} // namespace

// ==== Pure grid arithmetic =======================================================================

TThumbsBrowser_GridLayout TB_ComputeGridLayout(const TThumbsBrowser_LayoutInput& in)
{
    // The order matters: the display area first, then the cell pitch, the cells per page, the rows
    // and columns for the thumb count, and last the scroll extents and centring. The function
    // reads only its input, so it can be called again with and without the scroll bar to compare
    // the two.
    TThumbsBrowser_GridLayout g;
    const QRect R = in.ClientRect;
    const int W = std::max(0, R.width());
    const int H = std::max(0, R.height());
    // The edges are inclusive, hence the -1. A client width of 200 with margins of 2 on both sides
    // gives left 2 and right 197, which is 196 pixels.
    g.fBrowserRectNoBorders = Edges(R.left() + std::min(in.OwnMarginLeft, W - 1),
                                    R.top() + std::min(in.OwnMarginTop, H - 1),
                                    R.left() + std::max(0, W - in.OwnMarginRight - 1),
                                    R.top() + std::max(0, H - in.OwnMarginBottom - 1));
    const int bw = g.fBrowserRectNoBorders.width();
    const int bh = g.fBrowserRectNoBorders.height();
    const int bar = in.WithScrollBar ? in.ScrollBoxSize : 0;
    // The display starts below the top reserve in both orientations.
    if (in.Orientation == tbo_horz) {
        // The bar lies below the thumbs here and takes height; in the vertical case it takes
        // width. At least one pixel remains, so the back buffer sized from these values is never
        // null.
        g.fBrowser_height = std::max(1, bh - bar - in.TopReserve);
        g.fBrowser_width = std::max(1, bw);
        g.Display_PageSize = g.fBrowser_width;
    } else {
        g.fBrowser_width = std::max(1, bw - bar);
        g.fBrowser_height = std::max(1, bh - in.TopReserve);
        g.Display_PageSize = g.fBrowser_height;
    }
    // A cell carries its spacing on both sides, so neighbours stand two spacings apart: spacing 4
    // and width 100 give a pitch of 108. Without a sample thumb and without spacing the pitch is
    // 0, which the divisions below and Div and Mod allow for.
    g.fpassox = 2 * in.SpacingX + in.ThumbWidth;
    g.fpassoy = 2 * in.SpacingY + in.ThumbHeight;

    g.UsableWidth = g.fBrowser_width - in.DisplayMarginLeft - in.DisplayMarginRight;
    g.UsableHeight = g.fBrowser_height - in.DisplayMarginTop - in.DisplayMarginBottom;
    // Whole cells by truncation, with the fraction kept beside them: a usable height of 500 at a
    // pitch of 120 is 4.17 rows, so 4 whole ones.
    g.fNRowsByPagef = g.fpassoy > 0 ? std::max(0.0, double(g.UsableHeight) / g.fpassoy) : 0;
    g.fNColumnsByPagef = g.fpassox > 0 ? std::max(0.0, double(g.UsableWidth) / g.fpassox) : 0;
    g.fNRowsByPage = int(g.fNRowsByPagef);
    g.fNColumnsByPage = int(g.fNColumnsByPagef);
    // Across the scrolling direction there is at least one lane, even when a thumb is wider than
    // the display. Along it the count may be 0, so users of that count need their own minimum.
    if (in.Orientation == tbo_horz)
        g.fNRowsByPage = std::max(1, g.fNRowsByPage);
    else
        g.fNColumnsByPage = std::max(1, g.fNColumnsByPage);
    // A limit of 0 or less means no limit. The fractional count is cut as well, so that both
    // agree.
    if (in.MaxCols > 0 && g.fNColumnsByPage > in.MaxCols) {
        g.fNColumnsByPage = in.MaxCols;
        g.fNColumnsByPagef = in.MaxCols;
    }
    if (in.MaxRows > 0 && g.fNRowsByPage > in.MaxRows) {
        g.fNRowsByPage = in.MaxRows;
        g.fNRowsByPagef = in.MaxRows;
    }

    const int n = std::max(0, in.ThumbCount);
    g.Display_Min = 0;
    if (in.Orientation == tbo_vert) {
        // No more columns than thumbs, but at least one, as it divides below. Three thumbs on a
        // page of five columns give 3 columns and 1 row; no thumbs give 1 column and 0 rows.
        g.fNColumns = std::max(1, std::min(n, g.fNColumnsByPage));
        // Rounded up for an incomplete last row: 10 thumbs in 4 columns are 2 full rows and one
        // more, so 3. The fractional count below stays at 2.5.
        g.fNRows = n / g.fNColumns + (n % g.fNColumns ? 1 : 0);
        g.fNColumnsf = std::max(1.0, std::min(double(n), g.fNColumnsByPagef));
        g.fNRowsf = double(n) / g.fNColumns;
        const int extent = g.fNRows * g.fpassoy + in.DisplayMarginTop;
        // The furthest useful offset, at which the end of the grid meets the end of the display: 3
        // rows of 120 plus a margin of 10 are 370, less a height of 300 leaves 70. Both limits are
        // at least 1, even when everything fits.
        g.Display_Maxlimited = extent - g.fBrowser_height > 0 ? extent - g.fBrowser_height : 1;
        g.Display_Max = extent > 0 ? extent : 1;
        // Centred on the columns a page can hold, not on those in use, so a few thumbs start where
        // a full row would. A usable width of 500 with 4 columns of 108 leaves 68, so 34 on the
        // left.
        g.fDynamicMarginX
            = in.Centered ? std::max(0, (g.UsableWidth - g.fNColumnsByPage * g.fpassox) / 2) : 0;
        g.fDynamicMarginY = 0;
    } else {
        // The same with the axes exchanged: thumbs fill a column from top to bottom, then the next
        // one, and the grid grows to the right.
        g.fNRows = std::max(1, std::min(n, g.fNRowsByPage));
        g.fNColumns = n / g.fNRows + (n % g.fNRows ? 1 : 0);
        g.fNRowsf = std::max(1.0, std::min(double(n), g.fNRowsByPagef));
        g.fNColumnsf = double(n) / g.fNRows;
        const int extent = g.fNColumns * g.fpassox + in.DisplayMarginLeft;
        g.Display_Maxlimited = extent - g.fBrowser_width > 0 ? extent - g.fBrowser_width : 1;
        g.Display_Max = extent > 0 ? extent : 1;
        g.fDynamicMarginY
            = in.Centered ? std::max(0, (g.UsableHeight - g.fNRowsByPage * g.fpassoy) / 2) : 0;
        g.fDynamicMarginX = 0;
    }
    return g;
}

TThumbsBrowser_VisibleRange TB_ComputeVisibleRange(const TThumbsBrowser_GridLayout& g,
                                                   TTB_Browser_Orientation orientation, int d,
                                                   int n)
{
    // The offset d is in display pixels. Cells cut by an edge count as visible: at offset 250 with
    // height 300 and pitch 120, the top row is 2 and the bottom row 550 / 120 = 4, held to the
    // last row of the grid.
    TThumbsBrowser_VisibleRange r;
    r.fTopRow = std::min(Div(d, g.fpassoy), g.fNRows - 1);
    r.fBottomRow = std::min(Div(d + g.fBrowser_height, g.fpassoy), g.fNRows - 1);
    r.fTopColumn = std::min(Div(d, g.fpassox), g.fNColumns - 1);
    r.fBottomColumn = std::min(Div(d + g.UsableWidth, g.fpassox), g.fNColumns - 1);
    // Without thumbs the two thumb indices keep their initial values; only the rows and columns
    // have been set.
    if (n <= 0)
        return r;
    if (orientation == tbo_vert) {
        r.fTopDisplayedThumbIdx = r.fTopRow * g.fNColumns;
        // The last row may be short: with 10 thumbs in 4 columns, row 2 would end at index 11 and
        // is held to 9.
        r.fBottomDisplayedThumbIdx = std::min(n - 1, (r.fBottomRow + 1) * g.fNColumns - 1);
    } else {
        r.fTopDisplayedThumbIdx = r.fTopColumn * g.fNRows;
        r.fBottomDisplayedThumbIdx = std::min(n - 1, (r.fBottomColumn + 1) * g.fNRows - 1);
    }
    return r;
}

// The column and row functions call each other, yet never in a circle: each orientation has one
// that divides directly and one that takes the remainder through it. Index 9 in 4
// vertical-scrolling columns is row 2, column 1; index 7 in 3 horizontal-scrolling rows is column
// 2, row 1.
int TB_GridColumnOfIdx(TTB_Browser_Orientation orientation, int nRows, int nColumns, int Idx)
{
    if (orientation == tbo_horz)
        return Idx / std::max(nRows, 1);
    return Idx - TB_GridRowOfIdx(orientation, nRows, nColumns, Idx) * nColumns;
}

int TB_GridRowOfIdx(TTB_Browser_Orientation orientation, int nRows, int nColumns, int Idx)
{
    if (orientation == tbo_horz)
        return Idx - TB_GridColumnOfIdx(orientation, nRows, nColumns, Idx) * nRows;
    return Idx / std::max(nColumns, 1);
}

int TB_ScrollPosToDisplay(double pos, int displayMin, int displayMax)
{
    // At least 1, so that the inverse function, which uses the same span, never divides by zero.
    const double span = std::max(1, displayMax - displayMin);
    // Held only at the upper end: a position below the bar's minimum gives an offset below
    // displayMin, so callers keep to the minimum themselves.
    const double f
        = std::min(1.0, (pos - TB_ScrollBarMin) / double(TB_ScrollBarMax - TB_ScrollBarMin));
    return displayMin + TB_Round(f * span);
}

// The inverse of TB_ScrollPosToDisplay, but without any limits, so the result can lie outside the
// bar. Both round to whole numbers: when the grid has more pixels than the bar has positions, an
// offset does not survive the round trip exactly.
int TB_DisplayToScrollPos(double offset, int displayMin, int displayMax)
{
    const double span = std::max(1, displayMax - displayMin);
    return TB_Round((offset - displayMin) / span * (TB_ScrollBarMax - TB_ScrollBarMin))
        + TB_ScrollBarMin;
}

// ==== Set-up
// ======================================================================================

std::unique_ptr<TTB_GraphicResources> TThumbsBrowser::NewLayoutResources()
{
    auto res = std::make_unique<TTB_GraphicResources>();
    res->LoadFromResources();
    return res;
}

void TThumbsBrowser::SetLayoutResources(const TTB_GraphicResources& v)
{
    // Assigning the object to itself is skipped, as nothing would change.
    if (&v == fLayoutResources.get())
        return;
    // The thumbs keep pointing at the browser's own object: only its pictures change.
    fLayoutResources->Assign(v);
    UpdateLockGuard lock(this);
    EnsureLayoutSetup();
    if (TThumbEx* first = Thumbat(0)) {
        // A folder navigation thumb is given the folder-up picture as its own bitmap, so it has to
        // be handed the new one. Only the first visible thumb is looked at.
        if (first->SourceType() == st_FolderNav || first->SourceType() == st_WPDFolderNav)
            first->AssignOffScreenBitmap(fLayoutResources->BMP_FolderUpLevel());
    }
    // The sample comes along with the real thumbs because the grid pitch is taken from its size;
    // otherwise cells and thumbs could differ.
    fSampleThumb->ForceRefreshDimensions();
    for (TThumbEx* t : fThumbs.List())
        t->ForceRefreshDimensions();
}

// Can be called any number of times and is called at the start of the layout entry points. The
// signals are connected once only: a second connection would run each scroll handler twice.
void TThumbsBrowser::EnsureLayoutSetup()
{
    if (!fScrollerWired) {
        fScrollerWired = true;
        connect(fScroller, &QScrollBar::actionTriggered, this,
                [this](int action) { HandleScrollerAction(action); });
        connect(fScroller, &QScrollBar::valueChanged, this,
                [this](int value) { HandleScrollerValue(value); });
    }
    // Thumbs paint with the browser's pictures; the sample hands them to every new thumb.
    TThumbEx* s = fSampleThumb.get();
    // Thumbs that already have resources keep them. Once the sample has its own, this block is
    // skipped for good, so later thumbs rely on receiving them from the sample.
    if (s && !s->Resources()) {
        s->SetResources(fLayoutResources.get());
        for (TThumbEx* t : fThumbs.List()) {
            if (!t->Resources())
                t->SetResources(fLayoutResources.get());
        }
    }
}

int TThumbsBrowser::TopReserve() const
{
    // isHidden() tells whether the panel itself was hidden, not whether it is on screen now, so
    // its height is already counted when the browser is laid out before being shown.
    const int panel = fBrowseFoldersProgress_Panel && !fBrowseFoldersProgress_Panel->isHidden()
        ? fBrowseFoldersProgress_Panel->height()
        : 0;
    return panel + fReportHeaderMargin;
}

int TThumbsBrowser::ScrollBoxThickness() const
{
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

// ==== Layout
// ======================================================================================

void TThumbsBrowser::ComputeLayout(TThumbEx* thumb, bool bWithScrollBar)
{
    // The header height is set before TopReserve() is called below, since that adds it in. Only
    // the two column caption styles have a header.
    const TTB_Thumb_CaptionStyle cs = fSampleThumb->CaptionStyle();
    fReportHeaderMargin
        = cs == capSt_Cols || cs == capSt_ColsCentered ? QFontMetrics(font()).height() + 8 : 0;
    TThumbsBrowser_LayoutInput in;
    in.Orientation = fBrowsingOrientation;
    in.ClientRect = contentsRect();
    in.OwnMarginLeft = fBrowserOwnMarginLeft;
    in.OwnMarginTop = fBrowserOwnMarginTop;
    in.OwnMarginRight = fBrowserOwnMarginRight;
    in.OwnMarginBottom = fBrowserOwnMarginBottom;
    in.TopReserve = TopReserve();
    in.ScrollBoxSize = ScrollBoxThickness();
    in.WithScrollBar = bWithScrollBar;
    in.DisplayMarginLeft = fDisplayMarginLeft;
    in.DisplayMarginTop = fDisplayMarginTop;
    in.DisplayMarginRight = fDisplayMarginRight;
    in.DisplayMarginBottom = fDisplayMarginBottom;
    in.SpacingX = fspacingX;
    in.SpacingY = fspacingY;
    // The pitch comes from one thumb for the whole grid, so all cells are the same size. A null
    // thumb counts as 0 by 0.
    in.ThumbWidth = thumb ? int(thumb->TotalWidth()) : 0;
    in.ThumbHeight = thumb ? int(thumb->TotalHeight()) : 0;
    in.MaxRows = fMaxRows;
    in.MaxCols = fMaxCols;
    in.Centered = fCentered;
    // Only visible thumbs take up cells; filtered ones stay in fThumbs without a place in the
    // grid.
    in.ThumbCount = fVisibleThumbs.Count();
    fGrid = TB_ComputeGridLayout(in);
    // The scroll code reads these copies, so each new layout has to pass through here before
    // UpdateScrollParams().
    fScrollParams.Display_PageSize = fGrid.Display_PageSize;
    fScrollParams.Display_Maxlimited = fGrid.Display_Maxlimited;
    fScrollParams.Display_Max = fGrid.Display_Max;
    fScrollParams.Display_Min = fGrid.Display_Min;
}

void TThumbsBrowser::UpdateScrollParams()
{
    TThumbsBrowser_ScrollParams& sp = fScrollParams;
    // Turns a length in pixels into a length on the bar, by converting the point that far from the
    // start. A page longer than the grid is held to the bar's maximum.
    const auto bar = [&sp](int size) {
        return std::clamp(
            TB_DisplayToScrollPos(sp.Display_Min + size, sp.Display_Min, sp.Display_Max), 0,
            TB_ScrollBarMax);
    };
    sp.PageSize = bar(sp.Display_PageSize);
    // These steps set the look and the default steps of the bar; for clicks,
    // HandleScrollerAction() replaces them with steps of whole cells.
    sp.Display_SmallChange = sp.Display_PageSize / 3;
    sp.Display_LargeChange = sp.Display_PageSize;
    sp.SmallChange = bar(sp.Display_SmallChange);
    sp.LargeChange = bar(sp.Display_LargeChange);
    // The bar's range leaves out the page, so that its last position shows the end of the grid.
    const QSignalBlocker hold(fScroller);
    fScroller->setRange(TB_ScrollBarMin, std::max(TB_ScrollBarMin, TB_ScrollBarMax - sp.PageSize));
    fScroller->setPageStep(std::max(1, sp.PageSize));
    fScroller->setSingleStep(std::max(1, sp.SmallChange));
    // Last, because QScrollBar holds a value to the range in force when it is set.
    fScroller->setValue(sp.Pos);
}

void TThumbsBrowser::StoreScrollPosition(double p)
{
    TThumbsBrowser_ScrollParams& sp = fScrollParams;
    // The lower limit comes first; the upper one is tested in pixels, as the useful end depends on
    // the page.
    int pos = std::max(TB_ScrollBarMin, TB_Round(p));
    if (TB_ScrollPosToDisplay(pos, sp.Display_Min, sp.Display_Max) > sp.Display_Maxlimited) {
        pos = TB_DisplayToScrollPos(sp.Display_Maxlimited, sp.Display_Min, sp.Display_Max);
        // Rounding can put the converted limit just past it, so it steps back. On a bar of 0 to
        // 100 over 370 pixels with a limit of 69, 69 becomes position 19, which reads back as 70;
        // position 18 gives 67 and is taken.
        while (pos > TB_ScrollBarMin
               && TB_ScrollPosToDisplay(pos, sp.Display_Min, sp.Display_Max)
                   > sp.Display_Maxlimited)
            --pos;
    }
    sp.Pos = pos;
    sp.Display_Pos = TB_ScrollPosToDisplay(pos, sp.Display_Min, sp.Display_Max);
    // The bar may hold the position to its own range; unblocked, that other value would come back
    // as a scroll by the user.
    const QSignalBlocker hold(fScroller);
    fScroller->setValue(pos);
}

// Worked out from the bar position and the current extents each time. When the grid grows or
// shrinks, the position keeps its share of the whole and the pixel offset changes with it.
int TThumbsBrowser::ScrollOffset() const
{
    return TB_ScrollPosToDisplay(fScrollParams.Pos, fScrollParams.Display_Min,
                                 fScrollParams.Display_Max);
}

void TThumbsBrowser::PlaceScrollBox(bool bShow)
{
    // The layout's decision is kept apart from the widget's visibility: the scroll and wheel
    // handlers test this flag, also while the browser itself is not shown.
    fScrollBarShown = bShow;
    if (!bShow) {
        fScroller->hide();
        return;
    }
    const int t = ScrollBoxThickness();
    const QRect b = fGrid.fBrowserRectNoBorders;
    // The bar starts below the progress panel and the header, level with the thumbs.
    const int top = b.top() + TopReserve();
    if (fBrowsingOrientation == tbo_vert) {
        fScroller->setOrientation(Qt::Vertical);
        // right() is the last pixel inside, hence the +1: with right 197 and a thickness of 16 the
        // bar covers 182 to 197.
        fScroller->setGeometry(b.right() - t + 1, top, t, std::max(1, b.bottom() - top + 1));
    } else {
        fScroller->setOrientation(Qt::Horizontal);
        fScroller->setGeometry(b.left(), b.bottom() - t + 1, b.width(), t);
    }
    fScroller->show();
}

// Lays out with the bar first and drops it when everything fits beside it. What fits in the
// smaller area also fits in the larger one, so the decision cannot swing back and forth between
// the two layouts. The empty list is left to UpdateRange().
void TThumbsBrowser::ComputeVisibleRange()
{
    EnsureLayoutSetup();
    TThumbEx* sample = fSampleThumb.get();
    const int n = fVisibleThumbs.Count();
    ComputeLayout(sample, true);
    UpdateScrollParams();
    if (n > 0) {
        const bool vert = fBrowsingOrientation == tbo_vert;
        const TThumbsBrowser_GridLayout& g = fGrid;
        // An offset past the end of the grid (after a resize or a removal) goes back to the end.
        const int end
            = std::max(0,
                       vert ? g.fNRows * g.fpassoy + fDisplayMarginTop - g.fBrowser_height
                            : g.fNColumns * g.fpassox + fDisplayMarginLeft - g.fBrowser_width);
        // For 3 rows of 120, a margin of 10 and a height of 300 the end is 70, so an offset of 130
        // left from a longer grid becomes 70. Done before the test below, which depends on the
        // offset.
        if (ScrollOffset() > end)
            StoreScrollPosition(
                TB_DisplayToScrollPos(end, fScrollParams.Display_Min, fScrollParams.Display_Max));
        const int d = ScrollOffset();
        bool fits;
        if (vert) {
            // The top of the first thumb at the present offset. It must not be above the display:
            // a view that is scrolled past its start keeps its bar.
            const int first = fDisplayMarginTop + g.fDynamicMarginY + fspacingY - d;
            const int lastRow = TB_GridRowOfIdx(fBrowsingOrientation, g.fNRows, g.fNColumns, n - 1);
            // The last pixel of the last row. With 2 rows at pitch 120, margin 10, spacing 5, a
            // thumb height of 110 and no offset this is 120 + 10 + 5 + 110 - 1 = 244, which fits a
            // display of 245 pixels or more.
            const int lastBottom = lastRow * g.fpassoy + fDisplayMarginTop + g.fDynamicMarginY
                + fspacingY + int(sample->TotalHeight()) - 1 - d;
            fits = first >= 0 && lastBottom <= g.fBrowser_height - 1;
        } else {
            const int first = fDisplayMarginLeft + g.fDynamicMarginX + fspacingX - d;
            const int lastCol
                = TB_GridColumnOfIdx(fBrowsingOrientation, g.fNRows, g.fNColumns, n - 1);
            const int lastRight = lastCol * g.fpassox + fDisplayMarginLeft + g.fDynamicMarginX
                + fspacingX + int(sample->TotalWidth()) - 1 - d;
            fits = first >= 0 && lastRight <= g.fBrowser_width - 1;
        }
        // From here on g shows the layout without the bar, as it refers to fGrid itself.
        if (fits)
            ComputeLayout(sample, false);
        const bool wasShown = fScrollBarShown;
        PlaceScrollBox(!fits);
        // Needed a second time, because the layout without the bar has another page size.
        UpdateScrollParams();
        // When the bar disappears, a small offset within the first margin may be left over; with
        // no bar the user could not undo it, so the view returns to the start.
        if (wasShown && fits)
            StoreScrollPosition(TB_ScrollBarMin);
    }
    // The extents may have changed under the same bar position, so the pixel offset is taken
    // afresh before the range is derived from it.
    fScrollParams.Display_Pos = ScrollOffset();
    fRange = TB_ComputeVisibleRange(fGrid, fBrowsingOrientation, ScrollOffset(), n);
    SizeBackBuffer(fDisplayBackBuffer, fGrid, fBackgroundColor);
}

void TThumbsBrowser::UpdateRange()
{
    EnsureLayoutSetup();
    if (fVisibleThumbs.Count() > 0) {
        ComputeVisibleRange();
        return;
    }
    // An empty browser has no bar and starts at the top again, so thumbs added later are seen from
    // the first one.
    PlaceScrollBox(false);
    UpdateScrollParams();
    StoreScrollPosition(TB_ScrollBarMin);
    ComputeLayout(fSampleThumb.get(), false);
    UpdateScrollParams();
    // Resets the indices, so that no index of a removed thumb is left for the lookups.
    fRange = TThumbsBrowser_VisibleRange();
    SizeBackBuffer(fDisplayBackBuffer, fGrid, fBackgroundColor);
}

int TThumbsBrowser::FirstDisplayedIdx() const
{
    const int n = fVisibleThumbs.Count();
    if (n == 0 || fRange.fTopDisplayedThumbIdx < 0)
        return -1;
    // The range may stem from a longer list, as it is only renewed with the layout; the index is
    // held to the present list.
    return std::min(fRange.fTopDisplayedThumbIdx, n - 1);
}

int TThumbsBrowser::LastDisplayedIdx() const
{
    const int n = fVisibleThumbs.Count();
    if (n == 0 || fRange.fBottomDisplayedThumbIdx < 0)
        return -1;
    return std::min(fRange.fBottomDisplayedThumbIdx, n - 1);
}

QRect TThumbsBrowser::DisplayRect() const
{
    // The place of the back buffer in browser coordinates, without the fixed margins, the top
    // reserve and the scroll bar. Add its top left to a display position to get a browser
    // position.
    if (fDisplayBackBuffer.isNull())
        return QRect();
    return QRect(QPoint(fGrid.fBrowserRectNoBorders.left(),
                        fGrid.fBrowserRectNoBorders.top() + TopReserve()),
                 fDisplayBackBuffer.size());
}

// ==== Locks
// =======================================================================================

void TThumbsBrowser::LockLayout()
{
    // Each layout lock also holds one update lock, so the two counts have to be released together,
    // by UnLockLayout().
    ++fLayoutLocked;
    LockUpdate();
}

void TThumbsBrowser::UnLockLayout(bool bDoUpdateLayout)
{
    // A call without a matching lock returns before UnlockUpdate(), otherwise it would release an
    // update lock held by someone else.
    if (fLayoutLocked <= 0)
        return;
    --fLayoutLocked;
    // Only the outermost call applies the layout, and only its own argument counts: true on an
    // inner call has no effect. It comes before UnlockUpdate() so that no refresh paints thumbs
    // with half of the new layout.
    if (bDoUpdateLayout && fLayoutLocked == 0)
        ApplyLayoutToThumbs();
    UnlockUpdate();
}

void TThumbsBrowser::ApplyLayoutToThumbs()
{
    EnsureLayoutSetup();
    // All thumbs, not just the visible ones, so that a thumb shown again later has the current
    // layout.
    for (TThumbEx* t : fThumbs.List())
        t->AssignLayout(fSampleThumb.get(), true);
}

// ==== Painting
// ====================================================================================

void TThumbsBrowser::RefreshDisplay()
{
    if (fUpdateLocked > 0)
        return;
    ++fRefreshCount;
    if (fDestroying)
        return;
    // The range and the scroll bar follow at once (lookups and the loader read them); the
    // thumbs are painted at the next paint, so that many refreshes cost one painting.
    if (!fInPaintPass)
        UpdateRange();
    // Paint() sees this flag and renders the back buffer before it copies it to the screen.
    fRecalcDisplay = true;
    update();
}

void TThumbsBrowser::RefreshThumbs(QObject* sender, bool bImmediateDisplay, bool bAsFromLoader)
{
    (void)sender;
    (void)bAsFromLoader;
    // Unlike RefreshDisplay(), this renders into the back buffer at once. While updates are locked
    // or the browser is being destroyed it does nothing.
    if (fDestroying || fUpdateLocked > 0)
        return;
    if (fInPaintPass) { // asked for by a handler while painting: paint again afterwards
        fRecalcDisplay = true;
        update();
        return;
    }
    UpdateRange();
    // Cleared before the pass, not after: a load handler or an interrupted pass may set it again,
    // and that request must survive.
    fRecalcDisplay = false;
    // While the loader runs, thumbs are painted in rough quality.
    if (fVisibleThumbs.Count() > 0)
        PaintPass(fLoader && fLoader->IsRunning());
    else
        PaintBackground(fDisplayBackBuffer.rect());
    // Paint() passes false, because it copies the buffer itself right after; an update() from
    // there would schedule another paint each time.
    if (bImmediateDisplay)
        update();
}

void TThumbsBrowser::RefreshThumbs(const std::vector<TThumbEx*>& thumbs)
{
    // Each thumb goes into the back buffer without its own screen update; one update() at the end
    // covers them all.
    for (TThumbEx* t : thumbs)
        RefreshThumb(t, false);
    update();
}

// In back buffer coordinates; the scroll offset counts only along the scrolling direction. In a
// vertical browser, row 3 at pitch 120 with margin 10, spacing 5 and offset 250 lies at 10 + 5 +
// 360 - 250 = 125.
QPoint TThumbsBrowser::ThumbDisplayPos(int Idx) const
{
    const int row = GetThumbRowbyIdx(Idx);
    const int col = GetThumbColumnbyIdx(Idx);
    const int d = ScrollOffset();
    const bool vert = fBrowsingOrientation == tbo_vert;
    return QPoint(fDisplayMarginLeft + fGrid.fDynamicMarginX + fspacingX + col * fGrid.fpassox
                      - (vert ? 0 : d),
                  fDisplayMarginTop + fGrid.fDynamicMarginY + fspacingY + row * fGrid.fpassoy
                      - (vert ? d : 0));
}

void TThumbsBrowser::RefreshThumb(int Idx, bool bImmediateDisplay)
{
    if (fUpdateLocked > 0 || fDestroying || Idx < 0 || Idx >= fVisibleThumbs.Count()
        || fDisplayBackBuffer.isNull())
        return;
    const bool vert = fBrowsingOrientation == tbo_vert;
    const int row = GetThumbRowbyIdx(Idx);
    const int col = GetThumbColumnbyIdx(Idx);
    // The other axis never scrolls, so testing rows or columns alone is enough. A thumb off screen
    // is skipped, as it is painted when it scrolls into view.
    const bool onScreen = vert ? row >= fRange.fTopRow && row <= fRange.fBottomRow
                               : col >= fRange.fTopColumn && col <= fRange.fBottomColumn;
    if (!onScreen)
        return;
    TThumbEx* t = fVisibleThumbs.Items(Idx);
    const QPoint pos = ThumbDisplayPos(Idx);
    // A false result means that a handler changed the list, so t may be gone and the position
    // stale. The whole display is painted again instead.
    if (!PaintThumb(t, Idx, true, fLoader && fLoader->IsRunning(), pos.x(), pos.y())) {
        fRecalcDisplay = true;
        update();
        return;
    }
    // The position is moved from buffer to browser coordinates; only this cell is sent to the
    // screen.
    if (bImmediateDisplay)
        update(QRect(pos + DisplayRect().topLeft(),
                     QSize(int(t->TotalWidth()), int(t->TotalHeight()))));
}

void TThumbsBrowser::RefreshThumb(TThumbEx* theThumb, bool bImmediateDisplay)
{
    // A null or filtered thumb has no visible index and is passed over.
    const int idx = theThumb ? fVisibleThumbs.IndexOf(theThumb) : -1;
    if (idx >= 0)
        RefreshThumb(idx, bImmediateDisplay);
}

bool TThumbsBrowser::LoadDemandAsyncSet() const
{
    // Painting asks for content only when the host does not supply it on the load workers.
    return bool(OnThumbLoadDemandAsync);
}

// Returns false when a load handler changed the list; nothing is drawn then and the caller must
// not use the thumb again. The position is in back buffer coordinates.
bool TThumbsBrowser::PaintThumb(TThumbEx* thumb, int Idx, bool bRepaintBg, bool bRough, int x,
                                int y)
{
    if (OnThumbLoadDemand && !LoadDemandAsyncSet() && thumb->SourceType() == st_General
        && thumb->ExploringStatus() != thbExplored && !thumb->Adjourned()) {
        // Marked first: whatever the handlers do, the thumb is asked for once.
        thumb->SetExploringStatus(thbExplored);
        const int n = fVisibleThumbs.Count();
        // The handlers may change the list (and free the thumb): the thumb is only touched
        // again when it is still where it was.
        const auto unchanged = [&] {
            return fVisibleThumbs.Count() == n && Idx < n && fVisibleThumbs.Items(Idx) == thumb;
        };
        // The handlers run in the middle of painting. After each one the count and the thumb at
        // this index are compared, as the pointer itself cannot tell whether the thumb still
        // exists.
        OnThumbLoadDemand(this, thumb, Idx);
        if (!unchanged())
            return false;
        if (OnThumbLoaded) {
            OnThumbLoaded(this, thumb, Idx);
            if (!unchanged())
                return false;
        }
    }
    // PaintPass() has already painted the whole background and passes false; a single thumb first
    // has to clear what it showed before.
    if (bRepaintBg)
        PaintBackground(QRect(x, y, int(thumb->TotalWidth()), int(thumb->TotalHeight())));
    thumb->PaintToCanvas(fDisplayBackBuffer, x, y, thumb == fMouseHoverThumb, bRough,
                         RatingPreview(thumb));
    return true;
}

void TThumbsBrowser::PaintPass(bool bRough)
{
    PaintBackground(fDisplayBackBuffer.rect());
    const int top = fRange.fTopDisplayedThumbIdx;
    // Held to the present count, since the range may have been computed for a longer list.
    const int bottom = std::min(fRange.fBottomDisplayedThumbIdx, fVisibleThumbs.Count() - 1);
    if (top < 0)
        return;
    const TThumbsBrowser_GridLayout& g = fGrid;
    const int d = ScrollOffset();
    // Refresh requests made by handlers during the loop now only set the repaint flag, rather than
    // start a second pass inside this one.
    fInPaintPass = true;
    bool complete = true;
    if (fBrowsingOrientation == tbo_vert) {
        const int x0 = fDisplayMarginLeft + g.fDynamicMarginX + fspacingX;
        // The first row starts above the display by the part scrolled away: offset 250 at pitch
        // 120 leaves 10, so its top is 10 pixels higher. ThumbDisplayPos() gives the same place,
        // as 2 * 120 - 250 is -10.
        int y = fDisplayMarginTop + g.fDynamicMarginY + fspacingY - Mod(d, g.fpassoy);
        int x = x0;
        for (int i = top; i <= bottom && complete; ++i) {
            // A new row starts when the next cell would pass the last column. With 4 columns of
            // 108 the row ends at x0 + 432, so the fifth thumb, whose cell would end at x0 + 540,
            // moves down.
            if (i != top && x + g.fpassox > x0 + g.fNColumns * g.fpassox) {
                y += g.fpassoy;
                x = x0;
            }
            complete = PaintThumb(fVisibleThumbs.Items(i), i, false, bRough, x, y);
            x += g.fpassox;
        }
    } else {
        const int y0 = fDisplayMarginTop + g.fDynamicMarginY + fspacingY;
        // The same path turned by a quarter: the column cut by the left edge starts further left,
        // and the cells run down before they run right.
        int x = fDisplayMarginLeft + g.fDynamicMarginX + fspacingX - Mod(d, g.fpassox);
        int y = y0;
        for (int i = top; i <= bottom && complete; ++i) {
            if (i != top && y + g.fpassoy > y0 + g.fNRows * g.fpassoy) {
                x += g.fpassox;
                y = y0;
            }
            complete = PaintThumb(fVisibleThumbs.Items(i), i, false, bRough, x, y);
            y += g.fpassoy;
        }
    }
    fInPaintPass = false;
    if (!complete) { // the list changed under the pass: paint it again later
        fRecalcDisplay = true;
        update();
    }
}

void TThumbsBrowser::PaintBackground(const QRect& rect)
{
    if (fDisplayBackBuffer.isNull())
        return;
    // Only the part inside the buffer is painted; a thumb at the edge may reach beyond it.
    const QRect r = rect.intersected(fDisplayBackBuffer.rect());
    if (r.isEmpty())
        return;
    QPainter p(&fDisplayBackBuffer);
    const int bw = fDisplayBackBuffer.width();
    const int bh = fDisplayBackBuffer.height();
    switch (fBackgroundType) {
    case tbbgt_CheckBoard: {
        // A fiftieth of the shorter side, but at least 12 pixels: a display of 1000 by 800 gets
        // squares of 16.
        const int side = std::max(12, std::min(bw, bh) / 50);
        // Starts at the square that contains the corner, counted from the buffer's origin, so a
        // repaint of one cell joins up with the squares around it. With side 16, a top of 40
        // starts at 32 and is clipped to the rectangle.
        for (int y = (r.top() / side) * side; y <= r.bottom(); y += side) {
            for (int x = (r.left() / side) * side; x <= r.right(); x += side) {
                const bool first = ((x / side) + (y / side)) % 2 == 0;
                p.fillRect(QRect(x, y, side, side).intersected(r),
                           first ? fBackgroundColor : fBackground2ndColor);
            }
        }
        break;
    }
    case tbbgt_Wallpaper:
        // The colour goes first, as it shows where the picture does not reach or is transparent.
        // The source rectangle equals the target one, so the picture stays fixed while the thumbs
        // scroll.
        p.fillRect(r, fBackgroundColor);
        if (fLayoutResources->HAS_Bg())
            p.drawImage(r.topLeft(), fLayoutResources->bmp_Bg(), r);
        break;
    case tbbgt_GradientH:
    case tbbgt_GradientV: {
        p.fillRect(r, fBackgroundColor);
        // The gradient is asked for at the size of the whole display and only the wanted part is
        // copied; one made for the rectangle alone would not match its surroundings.
        const QImage g = fLayoutResources->GetGradientBg(
            bw, bh, fBackgroundColor, fBackground2ndColor, fBackgroundType == tbbgt_GradientV);
        if (!g.isNull())
            p.drawImage(r.topLeft(), g, r);
        break;
    }
    case tbbgt_SolidColor:
        p.fillRect(r, fBackgroundColor);
        break;
    }
}

void TThumbsBrowser::Paint(QPainter& canvas)
{
    // The deferred painting takes place here, so any number of RefreshDisplay() calls before one
    // paint cost a single pass.
    if (fRecalcDisplay || fDisplayBackBuffer.isNull())
        RefreshThumbs(this, false, false);
    // Colours the fixed margins and the top reserve, which the back buffer does not cover. The
    // buffer, the header and the insertion mark follow on top in that order.
    canvas.fillRect(contentsRect(), fBackgroundColor);
    if (!fDisplayBackBuffer.isNull())
        canvas.drawImage(DisplayRect().topLeft(), fDisplayBackBuffer);
    if (fReportHeaderMargin > 0)
        DrawReportHeader(canvas, fHeaderCurColIdx);
    if (TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global())
        dd->PaintInsertMark(this, canvas);
}

// ==== Scrolling
// ===================================================================================

void TThumbsBrowser::SetScrollPosition(double p, bool bFromScrollBar)
{
    // The position is stored first, as the visible range is derived from it. An empty browser
    // keeps only the position.
    StoreScrollPosition(p);
    if (fVisibleThumbs.Count() > 0) {
        ComputeVisibleRange();
        fRecalcDisplay = true;
        update();
    }
    // The hover highlight follows the thumb now under a resting mouse.
    if (!bFromScrollBar && QGuiApplication::mouseButtons() == Qt::NoButton) {
        // Qt sends no mouse move when the content moves under a still mouse, so one is made here.
        // It is left out while a button is held, so that a drag or a click in progress gets no
        // extra move.
        const QPoint c = mapFromGlobal(QCursor::pos());
        if (rect().contains(c)) {
            QMouseEvent move(QEvent::MouseMove, QPointF(c), QPointF(mapToGlobal(c)), Qt::NoButton,
                             Qt::NoButton, QGuiApplication::keyboardModifiers());
            // sendEvent() delivers at once and does not take ownership, so the event can live on
            // the stack.
            QCoreApplication::sendEvent(this, &move);
        }
    }
}

void TThumbsBrowser::SetVirtualScroll_Position(int theposition)
{
    if (!fScrollBarShown)
        return;
    // Takes pixels and limits them roughly to the grid; StoreScrollPosition() then trims to the
    // last useful offset. Callers may thus pass values before the start or beyond the end.
    const int d = std::clamp(theposition, 0, fScrollParams.Display_Max);
    SetScrollPosition(
        TB_DisplayToScrollPos(d, fScrollParams.Display_Min, fScrollParams.Display_Max), false);
}

void TThumbsBrowser::HandleScrollerAction(int action)
{
    if (!fScrollBarShown)
        return;
    const bool vert = fBrowsingOrientation == tbo_vert;
    const int pitch = vert ? fGrid.fpassoy : fGrid.fpassox;
    // At least one cell, so that a page click still moves on when not even one whole cell fits the
    // display.
    const int cellsByPage = std::max(1, vert ? fGrid.fNRowsByPage : fGrid.fNColumnsByPage);
    const TThumbsBrowser_ScrollParams& sp = fScrollParams;
    // One click moves by one cell, one page click by the whole cells of a page.
    const int line = TB_DisplayToScrollPos(sp.Display_Min + pitch, sp.Display_Min, sp.Display_Max);
    // With 4 whole rows at pitch 120 a page is 480 pixels, converted to bar units. A row cut off
    // at the bottom is therefore shown whole on the next page.
    const int page = TB_DisplayToScrollPos(sp.Display_Min + cellsByPage * pitch, sp.Display_Min,
                                           sp.Display_Max);
    // QScrollBar emits actionTriggered before it takes over the new value, so value() is still the
    // old position and the step is added to that.
    int pos = fScroller->value();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        pos += line;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        pos -= line;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        pos += page;
        break;
    case QAbstractSlider::SliderPageStepSub:
        pos -= page;
        break;
    // Dragging the slider and jumping to either end keep the position chosen by QScrollBar.
    default:
        return;
    }
    // QScrollBar makes this its value after the handler returns, and the change then arrives at
    // HandleScrollerValue().
    fScroller->setSliderPosition(std::clamp(pos, fScroller->minimum(), fScroller->maximum()));
}

void TThumbsBrowser::HandleScrollerValue(int value)
{
    // A value equal to the stored position needs no work.
    if (fScrollBarShown && value != fScrollParams.Pos)
        SetScrollPosition(value, true);
}

void TThumbsBrowser::wheelEvent(QWheelEvent* event)
{
    // Ignored, the event goes on to the parent, so an outer scroll area can scroll when everything
    // fits here.
    if (!fScrollBarShown) {
        event->ignore();
        return;
    }
    const QPoint a = event->angleDelta();
    // Fine wheels and touchpads send parts of a notch, which are added up. Three deltas of 50 make
    // 150: one notch of 120 is used and 30 stays for the next event. Negative deltas work alike,
    // as the division truncates towards zero. Sideways movement counts only when there is no
    // vertical one.
    fWheelRemainder += a.y() != 0 ? a.y() : a.x();
    const int notches = fWheelRemainder / 120;
    fWheelRemainder -= notches * 120;
    event->accept();
    if (notches == 0)
        return;
    // Half a cell for each notch, 60 pixels at a pitch of 120; the columns style moves by a whole
    // cell.
    int step = (fBrowsingOrientation == tbo_vert ? fGrid.fpassoy : fGrid.fpassox) / 2;
    if (fStyleOptions->BrowserStyle() == tbStyle_Columns)
        step *= 2;
    // A turn towards the user (a negative delta) moves on through the thumbs.
    SetVirtualScroll_Position(ScrollOffset() - notches * step);
}

// ==== Geometry
// ====================================================================================

int TThumbsBrowser::GetThumbRowbyIdx(int Idx) const
{
    return TB_GridRowOfIdx(fBrowsingOrientation, fGrid.fNRows, fGrid.fNColumns, Idx);
}

int TThumbsBrowser::GetThumbColumnbyIdx(int Idx) const
{
    return TB_GridColumnOfIdx(fBrowsingOrientation, fGrid.fNRows, fGrid.fNColumns, Idx);
}

// The spacing belongs to the cell around it, so a point between two thumbs still finds one;
// callers who need the exact thumb area convert to thumb coordinates and test there. The result is
// -1 when no thumb has that cell.
int TThumbsBrowser::GetThumbIdxbyMousexy(int X, int Y) const
{
    const int n = fVisibleThumbs.Count();
    const TThumbsBrowser_GridLayout& g = fGrid;
    if (n == 0 || g.fpassox <= 0 || g.fpassoy <= 0)
        return -1;
    // The display starts below the progress panel and the header.
    const int x = X - g.fBrowserRectNoBorders.left();
    const int y = Y - g.fBrowserRectNoBorders.top() - TopReserve();
    const int d = ScrollOffset();
    int idx;
    if (fBrowsingOrientation == tbo_horz) {
        const int row
            = std::min((y - g.fDynamicMarginY - fDisplayMarginTop) / g.fpassoy, g.fNRows - 1);
        const int col = (d + x - g.fDynamicMarginX - fDisplayMarginLeft) / g.fpassox;
        idx = row + col * g.fNRows;
    } else {
        // Offset 250, y 100 and margin 10 at pitch 120 give 340 / 120 = row 2; x 230 with margin
        // 10 at pitch 108 gives column 2. With 4 columns that is index 2 + 2 * 4 = 10.
        const int row = (d + y - g.fDynamicMarginY - fDisplayMarginTop) / g.fpassoy;
        // A point to the right of the last column counts as that column, so the empty strip beside
        // the grid belongs to the nearest thumb.
        const int col
            = std::min((x - g.fDynamicMarginX - fDisplayMarginLeft) / g.fpassox, g.fNColumns - 1);
        idx = col + row * g.fNColumns;
    }
    return idx >= 0 && idx < n ? idx : -1;
}

// The exact inverse of XThumb2Browser(), so every term added there has to be taken off here; the Y
// pair follows the same rule. The result is not limited to the thumb: it is negative to its left
// and exceeds its width to its right.
int TThumbsBrowser::XBrowser2Thumb(int X, int Idx) const
{
    if (fVisibleThumbs.Count() == 0)
        return -1;
    const int d = fBrowsingOrientation == tbo_horz ? ScrollOffset() : 0;
    return X - fGrid.fBrowserRectNoBorders.left() + d - GetThumbColumnbyIdx(Idx) * fGrid.fpassox
        - fspacingX - fGrid.fDynamicMarginX - fDisplayMarginLeft;
}

int TThumbsBrowser::YBrowser2Thumb(int Y, int Idx) const
{
    if (fVisibleThumbs.Count() == 0)
        return -1;
    const int d = fBrowsingOrientation == tbo_vert ? ScrollOffset() : 0;
    // Only the vertical conversion includes the top reserve, because the panel and the header lie
    // above the display in both orientations.
    return Y - fGrid.fBrowserRectNoBorders.top() - TopReserve() + d
        - GetThumbRowbyIdx(Idx) * fGrid.fpassoy - fspacingY - fDisplayMarginTop
        - fGrid.fDynamicMarginY;
}

int TThumbsBrowser::XThumb2Browser(int X, int Idx) const
{
    if (fVisibleThumbs.Count() == 0)
        return -1;
    const int d = fBrowsingOrientation == tbo_horz ? ScrollOffset() : 0;
    // With a left border of 2, margin 10, spacing 4 and pitch 108, the left edge of a thumb in
    // column 2 of an unscrolled browser is 2 + 216 + 4 + 10 = 232.
    return X + fGrid.fBrowserRectNoBorders.left() - d + GetThumbColumnbyIdx(Idx) * fGrid.fpassox
        + fspacingX + fGrid.fDynamicMarginX + fDisplayMarginLeft;
}

int TThumbsBrowser::YThumb2Browser(int Y, int Idx) const
{
    if (fVisibleThumbs.Count() == 0)
        return -1;
    const int d = fBrowsingOrientation == tbo_vert ? ScrollOffset() : 0;
    return Y + fGrid.fBrowserRectNoBorders.top() + TopReserve() - d
        + GetThumbRowbyIdx(Idx) * fGrid.fpassoy + fspacingY + fDisplayMarginTop
        + fGrid.fDynamicMarginY;
}

QRect TThumbsBrowser::RectThumb2Browser(int Idx) const
{
    const int n = fVisibleThumbs.Count();
    if (n == 0)
        return Edges(-1, -1, -1, -1);
    // An index without a thumb gets the size of the sample, so the place of a cell just past the
    // end can still be asked for.
    const TThumbEx* t = Idx >= 0 && Idx < n ? fVisibleThumbs.Items(Idx) : fSampleThumb.get();
    // The last pixel is width - 1, as Edges() takes inclusive corners; the rectangle is then
    // exactly as wide as the thumb.
    return Edges(XThumb2Browser(0, Idx), YThumb2Browser(0, Idx),
                 XThumb2Browser(int(t->TotalWidth()) - 1, Idx),
                 YThumb2Browser(int(t->TotalHeight()) - 1, Idx));
}

int TThumbsBrowser::GetInsertionIdxbyMousexy(int X, int Y, std::optional<bool> cursorInside) const
{
    const int n = fVisibleThumbs.Count();
    if (n == 0)
        return -1;
    int idx = GetThumbIdxbyMousexy(X, Y);
    if (idx < 0) {
        // A given cursorInside replaces the test of the real cursor. Outside the browser there is
        // no place to insert; inside it, a point without a thumb stands for the last one.
        if (!cursorInside.value_or(rect().contains(mapFromGlobal(QCursor::pos()))))
            return -1;
        idx = n - 1;
    }
    const TThumbsBrowser_GridLayout& g = fGrid;
    int row = GetThumbRowbyIdx(idx);
    int col = GetThumbColumnbyIdx(idx);
    // Doubling the distance avoids rounding half of an odd width. In a thumb 100 wide, x 49 is the
    // left half and x 50 the right.
    if (2 * XBrowser2Thumb(X, idx) >= int(fVisibleThumbs.Items(idx)->TotalWidth())) {
        // The right half: before the next cell, on the next row past the last column.
        ++col;
        // With 10 thumbs in 4 columns, the right half of index 3 moves to column 4, which wraps to
        // row 1, column 0, so the result is 4.
        if (col > g.fNColumns - 1 && row + 1 < g.fNRows) {
            ++row;
            col = 0;
        }
    }
    int cell;
    if (fBrowsingOrientation == tbo_vert)
        cell = std::min(col, g.fNColumns - 1) + row * g.fNColumns;
    else
        cell = std::min(row, g.fNRows - 1) + col * g.fNRows;
    // There is no index for a place after the last thumb: the right half of index 9 among 10
    // thumbs leads to cell 10 and comes back as 9.
    return cell >= 0 && cell < n ? cell : n - 1;
}

// ==== Navigation
// ==================================================================================

void TThumbsBrowser::GotoRow(int theRow)
{
    // Works in pixels from the start of the grid; rows outside the grid are limited further on.
    // Nothing moves while no scroll bar is shown.
    SetVirtualScroll_Position(theRow * fGrid.fpassoy);
}

void TThumbsBrowser::GotoColumn(int theCol)
{
    SetVirtualScroll_Position(theCol * fGrid.fpassox);
}

void TThumbsBrowser::GotoThumbPosition(int Idx, bool select)
{
    const int n = fVisibleThumbs.Count();
    if (n == 0 || Idx < 0 || Idx >= n)
        return;
    // The view moves only when the thumb lies outside the displayed range, so selecting something
    // already in view does not make it jump. A partly visible thumb counts as in view.
    if (fBrowsingOrientation == tbo_horz) {
        const int col = GetThumbColumnbyIdx(Idx);
        if (col < fRange.fTopColumn || col > fRange.fBottomColumn)
            GotoColumn(col);
    } else {
        const int row = GetThumbRowbyIdx(Idx);
        if (row < fRange.fTopRow || row > fRange.fBottomRow)
            GotoRow(row);
    }
    if (!select)
        return;
    // The single deselection needs a usable selected index. With multiple selection, or when the
    // index does not point into the visible list, every selected thumb is cleared instead.
    if (fMultiSelect || fSelectedIndex < 0 || fSelectedIndex >= n) {
        // A copy, since deselecting can change the list that is being walked.
        const std::vector<TThumbEx*> selected = fSelectedThumbs;
        for (TThumbEx* t : selected)
            SelectThumb(t, false);
    } else {
        SelectThumb(fVisibleThumbs.Items(fSelectedIndex), false);
    }
    SelectThumb(fVisibleThumbs.Items(Idx), true);
    RefreshDisplay();
}

int TThumbsBrowser::GotoThumb(TThumbEx* athumb, bool bselect)
{
    const int idx = athumb ? fVisibleThumbs.IndexOf(athumb) : -1;
    if (idx >= 0)
        GotoThumbPosition(idx, bselect);
    // The index is returned even when no scrolling was needed; -1 means null or not among the
    // visible thumbs.
    return idx;
}

int TThumbsBrowser::GotoFileName(const QString& FileName, bool select)
{
    const int i = GetThumbIdxbyFileName(FileName);
    if (i >= 0)
        GotoThumbPosition(i, select);
    return i;
}

// ==== Clicks
// ======================================================================================

void TThumbsBrowser::ThumbClickEvaluated(TThumbEx* theThumb, Qt::MouseButton button,
                                         Qt::KeyboardModifiers modifiers, QPoint thumbPt,
                                         TTB_Thumb_HitRectResult hit)
{
    // A star is worked out only for a click in the rating box, from the horizontal position in
    // thumb coordinates; other clicks pass 0.
    const int star = hit == HitRatingBox
        ? TB_RatingAtPoint(theThumb->GetRect(HitRatingBox), thumbPt.x()).value_or(0)
        : 0;
    EvaluateThumbClick(theThumb, button, modifiers, thumbPt, hit, star);
}

// ==== View properties
// =============================================================================

void TThumbsBrowser::SetBackgroundType(TTB_Browser_BackgroundType v)
{
    if (v == fBackgroundType)
        return;
    fBackgroundType = v;
    RefreshDisplay();
}

void TThumbsBrowser::SetBackgroundColor(const QColor& v)
{
    // Going through rgb() drops the alpha and turns the colour into plain RGB. The comparison then
    // works on equal terms, as QColor treats the same colour in another colour model as different.
    const QColor c = QColor(v.rgb());
    if (c == fBackgroundColor)
        return;
    fBackgroundColor = c;
    SetOwnPaletteColor(c); // the control's colour
    RefreshDisplay();
}

void TThumbsBrowser::SetBackground2ndColor(const QColor& v)
{
    const QColor c = QColor(v.rgb());
    if (c == fBackground2ndColor)
        return;
    fBackground2ndColor = c;
    RefreshDisplay();
}

void TThumbsBrowser::SetThumbsSpacingX(int v)
{
    if (v == fspacingX)
        return;
    fspacingX = v;
    RefreshDisplay();
}

void TThumbsBrowser::SetThumbsSpacingY(int v)
{
    if (v == fspacingY)
        return;
    fspacingY = v;
    RefreshDisplay();
}

void TThumbsBrowser::SetThumbsSpacing(int v)
{
    // The lock makes the two setters return from RefreshDisplay() early, so no layout is computed
    // with only one of the spacings changed.
    LockUpdate();
    SetThumbsSpacingX(v);
    SetThumbsSpacingY(v);
    UnlockUpdate();
}

void TThumbsBrowser::SetMaxRows(int v)
{
    // Zero is ignored and any negative value is stored as -1, for no limit: -5 becomes -1. The
    // grid applies a limit only above 0.
    if (v == 0)
        return;
    v = std::max(-1, v);
    if (v == fMaxRows)
        return;
    fMaxRows = v;
    RefreshDisplay();
}

void TThumbsBrowser::SetMaxCols(int v)
{
    if (v == 0)
        return;
    v = std::max(-1, v);
    if (v == fMaxCols)
        return;
    fMaxCols = v;
    RefreshDisplay();
}

void TThumbsBrowser::SetCentered(bool v)
{
    if (v == fCentered)
        return;
    // Affects only the direction that does not scroll; along the scrolling one the thumbs start at
    // the margin.
    fCentered = v;
    RefreshDisplay();
}

void TThumbsBrowser::SetFixedMarginLeft(int v)
{
    if (v == fBrowserOwnMarginLeft)
        return;
    // The fixed margins lie outside the scroll bar as well as the thumbs, unlike the display
    // margins, which are part of the scrolled area or its width.
    fBrowserOwnMarginLeft = v;
    RefreshDisplay();
}

void TThumbsBrowser::SetFixedMarginTop(int v)
{
    if (v == fBrowserOwnMarginTop)
        return;
    fBrowserOwnMarginTop = v;
    RefreshDisplay();
}

void TThumbsBrowser::SetFixedMarginRight(int v)
{
    if (v == fBrowserOwnMarginRight)
        return;
    fBrowserOwnMarginRight = v;
    RefreshDisplay();
}

void TThumbsBrowser::SetFixedMarginBottom(int v)
{
    if (v == fBrowserOwnMarginBottom)
        return;
    // Too large a margin does no harm to the layout, as the display keeps at least one pixel in
    // each direction.
    fBrowserOwnMarginBottom = v;
    RefreshDisplay();
}
