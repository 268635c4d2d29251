// The report header of the column caption styles, the predefined browser styles, the theme
// colours taken from the palette and the delayed events through which style changes and
// resizing reach the browser.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_RES.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <stdexcept>

// ==== Pure arithmetic ============================================================================

std::vector<TTB_ReportHeaderColumn> TB_ReportHeaderColumns(const TTB_CaptionColumnTable& info,
                                                           const QRect& header)
{
    // The columns are laid end to end from a running sum of rounded widths, so they touch, yet
    // their total can miss the header width by a few pixels. Three columns of 33.33 percent over a
    // header of 100 pixels give 33 + 33 + 33 = 99.
    std::vector<TTB_ReportHeaderColumn> cols;
    int x = header.left();
    for (size_t i = 0; i < info.size(); ++i) {
        // A negative width marks an entry that is not shown. An entry of width 0 passes and yields
        // a column of no pixels, which can still be widened through its border.
        if (info[i].ColPercWidth < 0)
            continue;
        const int w = std::max(0, TB_Round(header.width() * double(info[i].ColPercWidth) / 100.0));
        TTB_ReportHeaderColumn c;
        c.InfoIdx = int(i);
        c.Kind = Platform::EnumFromOrdinal<TTB_Thumb_CaptionsSetting>(info[i].capIdx,
                                                                      cap_ShowFileName);
        c.Rect = QRect(x, header.top(), w, header.height());
        cols.push_back(c);
        x += w;
    }
    return cols;
}

// The answer is a position among the shown columns, not in the column table; callers reach the
// table entry through InfoIdx. The first match suffices because the spans do not overlap.
int TB_ReportHeaderColumnAt(const std::vector<TTB_ReportHeaderColumn>& cols, int x)
{
    for (size_t i = 0; i < cols.size(); ++i) {
        const QRect& r = cols[i].Rect;
        if (r.width() > 0 && x >= r.left() && x <= r.right())
            return int(i);
    }
    return -1;
}

int TB_ReportHeaderBorderAt(const std::vector<TTB_ReportHeaderColumn>& cols, int x)
{
    int found = -1;
    int best = 6;
    for (size_t i = 0; i + 1 < cols.size(); ++i) {
        const int border = cols[i].Rect.left() + cols[i].Rect.width();
        const int d = std::abs(x - border);
        // The `<=` lets a later border win a tie. With columns of 50, 0 and 30 pixels from x = 0,
        // the first two borders both lie at 50; x = 52 is 2 away from each, and the result is
        // position 1, the empty column.
        if (d < 6 && d <= best) {
            best = d;
            found = int(i);
        }
    }
    return found;
}

// Trades width between two adjoining columns, so the rest of the header stays put. With w = 30, g
// = 20 and a header of 400 pixels, f is 120 and the neighbour 80; e = 40 gives 160 / 400 = 40
// percent and leaves 10.
TTB_HeaderResizeResult TB_ResizeHeaderColumn(float w, float g, int headerWidth, int e)
{
    if (headerWidth <= 0)
        return { w, g };
    const double f = double(w) / 100.0 * headerWidth;
    const double neighbour = double(headerWidth) * g / 100.0;
    // The end positions are set outright instead of computed. A long drag would otherwise yield a
    // negative percentage, which TB_ReportHeaderColumns reads as a hidden column.
    if (f + e <= 0)
        return { 0.0f, w + g };
    if (f + e >= f + neighbour)
        return { w + g, 0.0f };
    // w + w x e / f, taken as the new pixel width over the header width, so that a column of
    // no width can still be widened.
    const float column = float((f + e) / headerWidth * 100.0);
    return { column, w + g - column };
}

// Works as a remove and insert within the fixed array: the entry is copied out, those between its
// old and new place close up, and it is put down at `idx`. Moving the first of A B C D to 2 gives
// B C A D.
bool TB_MoveCaptionColumn(TTB_CaptionColumnTable& info, int idx, int kind)
{
    const int n = int(info.size());
    if (kind < 0 || kind >= n || idx < 0 || idx >= n)
        return false;
    int j = -1;
    for (int i = 0; i < n; ++i) {
        if (info[size_t(i)].capIdx == kind) {
            j = i;
            break;
        }
    }
    if (j < 0)
        throw std::runtime_error("Error: cannot perform ordering");
    const TTB_Thumb_CaptionInfo entry = info[size_t(j)];
    if (j < idx) {
        for (int k = j; k < idx; ++k)
            info[size_t(k)] = info[size_t(k + 1)];
    } else {
        for (int k = j; k > idx; --k)
            info[size_t(k)] = info[size_t(k - 1)];
    }
    info[size_t(idx)] = entry;
    return true;
}

double TB_StyleZoom(TTB_Browser_Style style, double zoom)
{
    // Here -1 is a marker and not a size. Other values, 0 included, pass unchanged and are bounded
    // later by the 10 pixel minimum of TB_StyleThumbSize.
    if (zoom != -1)
        return zoom;
    switch (style) {
    case tbStyle_ThumbsH:
    case tbStyle_ThumbsV:
        return 80;
    case tbStyle_DetailsH:
    case tbStyle_DetailsV:
        return 50;
    case tbStyle_Columns:
        return 32;
    case tbStyle_Custom:
        break;
    }
    return 100;
}

QSize TB_StyleThumbSize(double b, double a, double z)
{
    if (!(a > 0)) // also NaN
        a = 1;
    // For b = 150, a = 1.5 and z = 80 this gives 180 x 120. At small zooms the minimum can bend
    // the aspect: z = 4 gives 10 x 10 instead of 9 x 6.
    return QSize(std::max(10, TB_Round(b * a * z / 100.0)), std::max(10, TB_Round(b * z / 100.0)));
}

TTB_StylePreset TB_StylePreset(TTB_Browser_Style style)
{
    TTB_StylePreset p;
    switch (style) {
    case tbStyle_ThumbsH:
        p.Orientation = tbo_horz;
        p.Centered = false;
        p.LayoutType = ltVertical;
        p.CaptionStyle = capSt_RowsCentered;
        p.SpacingX = 3;
        p.SpacingY = 6;
        break;
    case tbStyle_ThumbsV:
        p.Orientation = tbo_vert;
        p.Centered = true;
        p.LayoutType = ltVertical;
        p.CaptionStyle = capSt_RowsCentered;
        p.SpacingX = 6;
        p.SpacingY = 3;
        break;
    case tbStyle_DetailsH:
    case tbStyle_DetailsV:
        p.Orientation = style == tbStyle_DetailsH ? tbo_horz : tbo_vert;
        p.Centered = false;
        p.LayoutType = ltHorizontal;
        p.CaptionStyle = capSt_Rows;
        p.RelayoutSample = true;
        p.Fit = TTB_StylePreset::FitDetails;
        p.SpacingX = 6;
        p.SpacingY = 2;
        p.FrameSize = 1;
        p.CaptionInFrame = true;
        break;
    case tbStyle_Columns:
        p.Orientation = tbo_vert;
        p.Centered = false;
        p.MaxCols = 1;
        p.LayoutType = ltHorizontal;
        p.CaptionStyle = capSt_Cols;
        p.Fit = TTB_StylePreset::FitColumns;
        p.SpacingX = 8;
        p.SpacingY = 0;
        p.FrameSize = 0;
        p.ZeroRoundness = true;
        break;
    // Custom leaves orientation, centring and layout unset, so SetStyleEx does not touch them. The
    // plain members, such as the caption style and the row and column limits, still carry their
    // defaults.
    case tbStyle_Custom:
        break;
    }
    return p;
}

// The halving is an integer division made before the scaling. A display of 800 and a thumb area of
// 120 give 400 / 120, thus 333 percent; an area of 64 would give 625 and is held at 400.
int TB_FitCaptionsDetails(int displayWidth, int thumbAreaWidth)
{
    const int w = std::max(1, thumbAreaWidth);
    return std::clamp(TB_Round(double(displayWidth / 2) / w * 100.0), 200, 400);
}

// The captions get what is left beside the thumb area and 10 pixels. A display of 800 with an area
// of 64 leaves 726, thus 1134 percent.
int TB_FitCaptionsColumns(int displayWidth, int thumbAreaWidth)
{
    const int w = std::max(1, thumbAreaWidth);
    const int v = TB_Round(double(displayWidth - w - 10) / w * 100.0);
    return v > 0 ? v : 1;
}

int TB_ClampLoaderTimeout(int timeoutMs, int poolCount)
{
    // The two bounds cannot clash, as the smallest cap is 1500, used for a pool of 1 or less. For
    // a pool of 2, 10000 ms becomes 3000 and 50 ms becomes 200.
    const int v = std::max(200, timeoutMs);
    return std::min(v, std::max(1, poolCount) * 1500);
}

// ==== Styles =====================================================================================

void TThumbsBrowser::UnlockStyle()
{
    if (fStyleLocked > 0)
        --fStyleLocked;
}

// The first pass hides, shows and sums; the second scales the shown widths to a total of 100. A
// newly shown column joins with an equal share: beside widths of 60 and 40 a third one gets 33.3,
// the sum is 133.3, and the result is 45, 30 and 25.
void TThumbsBrowser::ComputeCaptionColumnWidths()
{
    const TTB_Thumb_CaptionStyle style = fStyleOptions->CaptionsOptions()->Style();
    if (style != capSt_Cols && style != capSt_ColsCentered)
        return;
    const TTB_Thumb_CaptionsSettings shown = ThumbCaption_Settings();
    int count = 0;
    for (const auto& c : fThumbCaption_Info)
        count += shown.Contains(TTB_Thumb_CaptionsSetting(c.capIdx)) ? 1 : 0;
    float sum = 0;
    for (auto& c : fThumbCaption_Info) {
        // Hiding discards the width, so a column shown again starts from an equal share and not
        // from its former width.
        if (!shown.Contains(TTB_Thumb_CaptionsSetting(c.capIdx)))
            c.ColPercWidth = -1;
        else if (c.ColPercWidth == -1 && count > 0)
            c.ColPercWidth = 100.0f / float(count);
        if (c.ColPercWidth >= 0)
            sum += c.ColPercWidth;
    }
    if (sum > 0) {
        for (auto& c : fThumbCaption_Info) {
            if (c.ColPercWidth >= 0)
                c.ColPercWidth = c.ColPercWidth / sum * 100.0f;
        }
    }
}

// While a style lock is held this does nothing and remembers nothing, so whoever holds the lock
// has to call it after UnlockStyle, as SetStyleEx does.
void TThumbsBrowser::ApplyStyle(bool bReapply)
{
    if (fStyleLocked > 0)
        return;
    fSampleThumb->SetCaptionStyle(fStyleOptions->CaptionsOptions()->Style());
    ComputeCaptionColumnWidths();
    if (bReapply)
        ReapplyLook(false, false);
    else
        RefreshDisplay();
}

void TThumbsBrowser::FitCaptions(bool bColumns)
{
    TThumbEx* s = fSampleThumb.get();
    // The dimensions are refreshed first so that the rectangle reflects the latest size and frame
    // settings. The method stores the resulting percentage; showing it is left to the caller.
    s->RefreshDimensions();
    const int w = std::max(1, s->ThumbRect().width());
    const int display = fGrid.fBrowser_width;
    const int v = bColumns ? TB_FitCaptionsColumns(display, w) : TB_FitCaptionsDetails(display, w);
    fStyleOptions->CaptionsOptions()->SetSizePerc_HorzLayout(quint32(v));
}

void TThumbsBrowser::SetStyleEx(TTB_Browser_Style theStyle, TTB_Thumb_CaptionsSettings theCaptions,
                                double dbThumbZoom, bool bAdjustSpacing, bool bAdjustStyle)
{
    LockStyle();
    LockLayout();
    TThumbEx* s = fSampleThumb.get();
    const TThumbEx* bk = fBackupLayoutThumb.get();
    fStyleOptions->SetBrowserStyle(theStyle);
    if (!theCaptions.IsEmpty())
        SetThumbCaption_Settings(theCaptions);

    const double z = TB_StyleZoom(theStyle, dbThumbZoom);
    double b = s->SizeOffScreen();
    if (b <= 0 || s->StoreType() == tbstore_FullImage)
        b = 150;
    // The aspect comes from the backup sample, so applying one style after another does not build
    // on the sizes of the last. A zero height divides by 1, and a zero width gives aspect 0, which
    // TB_StyleThumbSize takes as 1.
    const double h = bk->SizeOnScreenH() == 0 ? 1.0 : double(bk->SizeOnScreenH());
    const QSize size = TB_StyleThumbSize(b, double(bk->SizeOnScreenW()) / h, z);
    s->SetSizeOnScreenW(unsigned(size.width()));
    s->SetSizeOnScreenH(unsigned(size.height()));
    // Roundness is first taken back from the backup; otherwise the 0 set by the Columns style
    // would stay on in the style that follows it.
    s->SetFrameRoundnessPerc(bk->FrameRoundnessPerc());
    s->SetCaptionRoundnessPerc(bk->CaptionRoundnessPerc());

    const TTB_StylePreset p = TB_StylePreset(theStyle);
    if (p.Orientation)
        fBrowsingOrientation = *p.Orientation;
    if (p.Centered)
        fCentered = *p.Centered;
    // Assigned without a test, unlike the optionals: Columns limits the browser to 1 column, and
    // the -1 of the next style has to replace that.
    fMaxCols = p.MaxCols;
    fMaxRows = p.MaxRows;
    if (p.LayoutType)
        s->SetLayoutType(*p.LayoutType);
    fStyleOptions->CaptionsOptions()->SetStyle(p.CaptionStyle);
    s->SetCaptionStyle(p.CaptionStyle);
    if (bAdjustSpacing) {
        fspacingX = p.SpacingX;
        fspacingY = p.SpacingY;
    }
    if (bAdjustStyle) {
        s->SetFrameSize(p.FrameSize);
        s->SetCaptionIncludeInFrame(p.CaptionInFrame);
        if (p.ZeroRoundness) {
            s->SetFrameRoundnessPerc(0);
            s->SetCaptionRoundnessPerc(0);
        }
    }
    // The fit comes after size, layout and frame, because it is computed from the thumb rectangle
    // they produce.
    if (p.Fit != TTB_StylePreset::FitNone)
        FitCaptions(p.Fit == TTB_StylePreset::FitColumns);

    // Both locks are released before ApplyStyle, which returns at once while the style is locked.
    UnLockLayout(false);
    UnlockStyle();
    ApplyStyle(false);
    ReapplyLook(true, false);
}

// ==== Theme colours ==============================================================================

void TThumbsBrowser::SetOwnPaletteColor(const QColor& c)
{
    ++fVCLStyleLocked; // the browser's own palette is no style change
    QPalette pal = palette();
    pal.setColor(QPalette::Window, c);
    // QWidget::setPalette delivers the palette change event before it returns, so the raised count
    // has to span the call; UpdateStyleColors does nothing meanwhile.
    setPalette(pal);
    --fVCLStyleLocked;
}

// Requests the recolouring without doing it: ApplyThemeColors runs 150 ms later, so that a burst
// of changes costs one run.
void TThumbsBrowser::UpdateStyleColors()
{
    if (!fSetUp || fDestroying || fVCLStyleLocked > 0)
        return;
    ++fVCLStyleLocked;
    PostTimedEvent(TimedEvent_Theme, 150, true);
    --fVCLStyleLocked;
}

void TThumbsBrowser::ApplyThemeColors()
{
    // Tested when the delayed event arrives, since the theme may have been switched off or a style
    // locked after the request.
    if (!fSetUp || !fStyleOptions->ThemeEnabled() || fStyleLocked > 0)
        return;
    fStyleOptions->RefreshThemeInfo();
    LockStyle();
    LockLayout();
    const auto color = [](Platform::TColor c) { return KVRCompsStyleColor(c, nullptr); };
    TThumbEx* s = fSampleThumb.get();
    const TTB_Browser_Style_ThemeColorOptions o = fStyleOptions->ThemeColorOptions();
    if (o.Contains(thmcl_BrowserBg)) {
        SetBackgroundColor(color(Platform::clWindow));
        SetBackground2ndColor(color(Platform::clScrollBar));
    }
    if (o.Contains(thmcl_FrameBg))
        s->EditColors().FrameBgColor = color(Platform::clWindow);
    if (o.Contains(thmcl_FrameBgSel))
        s->EditColors().FrameBgSelectedColor = color(Platform::clHighlight);
    if (o.Contains(thmcl_FrameBorder))
        s->EditColors().FrameBorderColor = color(Platform::clScrollBar);
    if (o.Contains(thmcl_FrameBorderSel))
        s->EditColors().FrameBorderSelectedColor = color(Platform::clHighlight);
    if (o.Contains(thmcl_CaptionBg))
        s->EditColors().CaptionBackColor = color(Platform::clBtnFace);
    if (o.Contains(thmcl_CaptionBgSel))
        s->EditColors().CaptionBackSelectedColor = color(Platform::clHighlight);
    if (o.Contains(thmcl_CaptionFont))
        s->EditColors().CaptionFontColor = color(Platform::clBtnText);
    if (o.Contains(thmcl_CaptionFontSel))
        s->EditColors().CaptionFontSelectedColor = color(Platform::clHighlightText);
    UnLockLayout(false);
    UnlockStyle();
    ReapplyLook(false, false);
    update();
}

// ==== Delayed events =============================================================================

qint64 TThumbsBrowser::TimedEventNow() const
{
    if (TimedEventClock)
        return TimedEventClock();
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Keeps one timer and one time stamp per kind. Posting again while a run is pending restarts the
// timer and so puts the run off, unless bSkipIfRecent drops the request.
void TThumbsBrowser::PostTimedEvent(int kind, int intervalMs, bool bSkipIfRecent)
{
    if (kind < 0 || kind >= int(fLastEventStarted.size()) || fDestroying)
        return;
    const size_t k = size_t(kind);
    const qint64 now = TimedEventNow();
    // With skipping, the deadline of the first request stands. At 150 ms the window is 165: a post
    // at 0 arms the timer, one at 100 is dropped, and the run sets the stamp back to idle, so the
    // next post is taken. The extra tenth allows for a timer that fires a little late.
    if (bSkipIfRecent && fLastEventStarted[k] != TimedEventIdle
        && double(now) - fLastEventStarted[k] < 1.1 * intervalMs)
        return;
    QTimer*& timer = fTimedEventTimers[k];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, kind] { RunTimedEvent(kind); });
    }
    timer->start(std::max(0, intervalMs));
    fLastEventStarted[k] = double(now);
}

void TThumbsBrowser::RunTimedEvent(int kind)
{
    const size_t k = size_t(kind);
    // Idle before the run, so that a request made while it runs stays pending.
    fLastEventStarted[k] = TimedEventIdle;
    ++fTimedEventsRun[k];
    switch (kind) {
    case TimedEvent_Theme:
        ApplyThemeColors();
        break;
    case TimedEvent_Update:
        RefreshDisplay();
        break;
    case TimedEvent_FitCaptions:
        if (fStyleOptions->BrowserStyle() == tbStyle_Columns)
            FitCaptions(true);
        break;
    default:
        break;
    }
}

double TThumbsBrowser::TimedEventStamp(int kind) const
{
    return kind >= 0 && kind < int(fLastEventStarted.size()) ? fLastEventStarted[size_t(kind)]
                                                             : TimedEventIdle;
}

int TThumbsBrowser::TimedEventsRun(int kind) const
{
    return kind >= 0 && kind < int(fTimedEventsRun.size()) ? fTimedEventsRun[size_t(kind)] : 0;
}

// ==== Report header ==============================================================================

QRect TThumbsBrowser::ReportHeaderRect() const
{
    // An empty rectangle stands for no header: no margin for it, no thumb displayed, or a caption
    // lying wholly left of 0. The column and hit test methods check for it and then find nothing.
    if (fReportHeaderMargin <= 0)
        return QRect();
    const int idx = FirstDisplayedIdx();
    if (idx < 0)
        return QRect();
    const QRect caption = fVisibleThumbs.Items(idx)->GetRect(HitCaption);
    if (caption.left() < 0 && caption.right() < 0)
        return QRect();
    // A visible progress panel pushes the header down by its height. DrawReportHeader computes the
    // same offset, and the two must stay in step or clicks would miss the painted columns.
    const int panel = fBrowseFoldersProgress_Panel && !fBrowseFoldersProgress_Panel->isHidden()
        ? fBrowseFoldersProgress_Panel->height()
        : 0;
    const int top = fGrid.fBrowserRectNoBorders.top() + panel;
    return QRect(QPoint(XThumb2Browser(caption.left(), idx), top),
                 QPoint(XThumb2Browser(caption.right(), idx), top + fReportHeaderMargin - 1));
}

std::vector<TTB_ReportHeaderColumn> TThumbsBrowser::ReportHeaderColumns() const
{
    const QRect r = ReportHeaderRect();
    if (r.isEmpty())
        return {};
    return TB_ReportHeaderColumns(fThumbCaption_Info, r);
}

int TThumbsBrowser::HeaderColumnAt(const QPoint& p) const
{
    const QRect r = ReportHeaderRect();
    if (r.isEmpty() || p.y() < r.top() || p.y() > r.bottom())
        return -1;
    return TB_ReportHeaderColumnAt(TB_ReportHeaderColumns(fThumbCaption_Info, r), p.x());
}

int TThumbsBrowser::HeaderBorderAt(const QPoint& p) const
{
    const QRect r = ReportHeaderRect();
    if (r.isEmpty() || p.y() < r.top() || p.y() > r.bottom())
        return -1;
    return TB_ReportHeaderBorderAt(TB_ReportHeaderColumns(fThumbCaption_Info, r), p.x());
}

// `highlightCol` is a position among the shown columns; -1 highlights nothing. The value is kept
// in fHeaderOldCurCol as the highlight last painted.
void TThumbsBrowser::DrawReportHeader(QPainter& canvas, int highlightCol)
{
    if (fReportHeaderMargin <= 0)
        return;
    const int panel = fBrowseFoldersProgress_Panel && !fBrowseFoldersProgress_Panel->isHidden()
        ? fBrowseFoldersProgress_Panel->height()
        : 0;
    const int top = fGrid.fBrowserRectNoBorders.top() + panel;
    const int bottom = top + fReportHeaderMargin - 1;
    const QRect display = DisplayRect();
    const QRect band(QPoint(0, top), QPoint(std::max(0, display.right()), bottom));
    const QColor btnHighlight = KVRCompsStyleColor(Platform::clBtnHighlight, this);
    const QColor btnFace = KVRCompsStyleColor(Platform::clBtnFace, this);
    const QColor highlight = KVRCompsStyleColor(Platform::clHighlight, this);
    const QColor btnText = KVRCompsStyleColor(Platform::clBtnText, this);
    const QColor highlightText = KVRCompsStyleColor(Platform::clHighlightText, this);

    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.fillRect(band, btnFace);
    canvas.setFont(font());
    const int padding = int(fStyleOptions->CaptionsOptions()->TextPadding());
    const std::vector<TTB_ReportHeaderColumn> cols = ReportHeaderColumns();
    for (size_t i = 0; i < cols.size(); ++i) {
        const QRect& c = cols[i].Rect;
        const bool hl = int(i) == highlightCol;
        if (hl && c.width() > 0)
            canvas.fillRect(c, highlight);
        canvas.setPen(QPen(btnHighlight, 0));
        canvas.drawLine(c.left(), top, c.left(), bottom);
        if (cols[i].Kind == fHeaderCaptionForSorting && c.width() > 6) {
            // The sort mark sits near the right end of the column: for one at 0 of width 100 it
            // starts at x = 86. It takes the rows from top + 1 to top + 3, and the text begins
            // below it at top + 6.
            const QRect tri(std::max(0, c.left() + c.width() - 14), top + 1, 6, 3);
            if (fHeaderCaptionSortDescending)
                KVRCompsDrawTriangleDown(canvas, tri, 6, btnHighlight, btnText, 3);
            else
                KVRCompsDrawTriangleUp(canvas, tri, 6, btnHighlight, btnText, 3);
        }
        const int id = TB_CaptionSettingStringId(cols[i].Kind);
        if (id > 0 && c.width() > 0) {
            const QString text = TB_GlobalResStrManager()->GetStr(id);
            canvas.save();
            canvas.setClipRect(c);
            canvas.setPen(hl ? highlightText : btnText);
            canvas.drawText(QRect(QPoint(c.left() + padding, top + 6), QPoint(c.right(), bottom)),
                            Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
            canvas.restore();
        }
    }
    canvas.setPen(QPen(btnHighlight, 0));
    canvas.setBrush(Qt::NoBrush);
    // An outline drawn with a one pixel pen covers one pixel more than the rectangle's size, so
    // the rectangle is shrunk by 1 to keep the frame inside the band.
    canvas.drawRect(band.adjusted(0, 0, -1, -1));
    canvas.restore();
    fHeaderOldCurCol = highlightCol;
}

bool TThumbsBrowser::HeaderResizeStart(const QPoint& p)
{
    const std::vector<TTB_ReportHeaderColumn> cols = ReportHeaderColumns();
    const int col = HeaderBorderAt(p);
    if (col < 0)
        return false;
    // HeaderResizeTo computes each step from these starting widths and the whole drag distance.
    // Working from the current widths would add that distance again at every mouse move.
    fMouseMoveHeaderColInfo = fThumbCaption_Info;
    fResizingHeader = true;
    fMovingHeader = false;
    fHeaderResizedColIdx = cols[size_t(col)].InfoIdx;
    // A border is never the last column's: the neighbour is the next shown column.
    fHeaderNeighbourInfoIdx = cols[size_t(col) + 1].InfoIdx;
    fHeaderDragX0 = p.x();
    fHeaderDragWidth = ReportHeaderRect().width();
    return true;
}

void TThumbsBrowser::HeaderResizeTo(int x)
{
    if (!fResizingHeader || fHeaderResizedColIdx < 0 || fHeaderNeighbourInfoIdx < 0)
        return;
    const TTB_HeaderResizeResult r = TB_ResizeHeaderColumn(
        fMouseMoveHeaderColInfo[size_t(fHeaderResizedColIdx)].ColPercWidth,
        fMouseMoveHeaderColInfo[size_t(fHeaderNeighbourInfoIdx)].ColPercWidth, fHeaderDragWidth,
        x - fHeaderDragX0);
    fThumbCaption_Info[size_t(fHeaderResizedColIdx)].ColPercWidth = r.Column;
    fThumbCaption_Info[size_t(fHeaderNeighbourInfoIdx)].ColPercWidth = r.Neighbour;
    RefreshDisplay();
}

bool TThumbsBrowser::HeaderMoveStart(const QPoint& p)
{
    const int col = HeaderColumnAt(p);
    if (col < 0)
        return false;
    fMouseMoveHeaderColInfo = fThumbCaption_Info;
    fMovingHeader = true;
    fResizingHeader = false;
    fHeaderOrderChanged = false;
    // This is a position among the shown columns, whereas fHeaderResizedColIdx holds a table
    // index.
    fHeaderSelectedColIdx = col;
    fHeaderDragX0 = p.x();
    return true;
}

void TThumbsBrowser::HeaderMoveTo(int x)
{
    if (!fMovingHeader)
        return;
    std::vector<TTB_ReportHeaderColumn> cols = ReportHeaderColumns();
    const int target = TB_ReportHeaderColumnAt(cols, x);
    if (target < 0 || fHeaderSelectedColIdx < 0 || fHeaderSelectedColIdx >= int(cols.size()))
        return;
    const int dragged
        = fMouseMoveHeaderColInfo[size_t(cols[size_t(fHeaderSelectedColIdx)].InfoIdx)].capIdx;
    if (cols[size_t(target)].Kind == dragged)
        return;
    TB_MoveCaptionColumn(fThumbCaption_Info, cols[size_t(target)].InfoIdx, dragged);
    fHeaderOrderChanged = true;
    fMouseMoveHeaderColInfo = fThumbCaption_Info;
    // The target position holds for the moved column too, because the shown columns between shift
    // by one: dragging A onto C in A B C gives B C A, with A at position 2.
    fHeaderSelectedColIdx = target;
    fHeaderCurColIdx = target;
    cols = ReportHeaderColumns();
    // The middle of the moved column is the new drag point. After a narrow column has passed a
    // wide one, the old pointer position can lie over the wide one, and the next mouse move would
    // swap them back.
    const int centre = cols[size_t(target)].Rect.center().x();
    fHeaderDragX0 = centre;
    // The pointer follows the column where the platform lets a program move it; elsewhere the
    // drag goes on from the new drag point alone.
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        const QPoint now = mapFromGlobal(QCursor::pos());
        QCursor::setPos(mapToGlobal(QPoint(centre, now.y())));
    }
    RefreshDisplay();
}

void TThumbsBrowser::HeaderDragEnd()
{
    // Evaluated before the flags are cleared; the handler is called last and finds the drag ended.
    // A resize, or a move that changed no order, does not notify.
    const bool raise = fMovingHeader && fHeaderOrderChanged;
    fMovingHeader = false;
    fResizingHeader = false;
    fHeaderOrderChanged = false;
    fHeaderResizedColIdx = -1;
    fHeaderNeighbourInfoIdx = -1;
    if (raise && OnCaptionsOrderChanged)
        OnCaptionsOrderChanged(this);
}
