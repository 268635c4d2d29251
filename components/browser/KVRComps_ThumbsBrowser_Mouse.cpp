// The browser's mouse and keyboard before a click is evaluated: the mouse-down bookkeeping, the
// report-header drags, the hover highlight with the rating preview and the info box, hints, the
// start of a drag, double-click navigation into folders and the scrolling keys.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DragDrop.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>

namespace {

// A press moved this far (in x or in y) starts a drag or a header move.
constexpr int kDragThreshold = 5;

// How long a hint stays up.
constexpr int kHintHidePause = 8000;

// The comparison is strict and each axis is judged on its own: a move of (5, 5) is still a click,
// while (6, 0) already counts as a drag.
bool Beyond(const QPoint& a, const QPoint& b)
{
    return std::abs(a.x() - b.x()) > kDragThreshold || std::abs(a.y() - b.y()) > kDragThreshold;
}

// Picks the hits that get the pointed cursor in MouseMoveOverThumb. Any other hit, HitOutside
// included, falls to the default and keeps the browser's own cursor.
bool IsPointedPart(TTB_Thumb_HitRectResult hit)
{
    switch (hit) {
    case HitCheck:
    case HitRotateButtonLeft:
    case HitRotateButtonRight:
    case HitInfoBox:
    case HitTopTitle:
    case HitBottomTitle:
    case HitRatingBox:
        return true;
    default:
        return false;
    }
}

} // namespace

void TThumbsBrowser::InitInput()
{
    // Without tracking Qt sends moves only while a button is down, and the hover, the header
    // highlight and the cursor changes would stop working between clicks.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Drops are decided per drag (thumbs from browsers, files from the file manager).
    setAcceptDrops(true);
    setCursor(fCursor);
}

// ==== Lookups ====================================================================================

TThumbEx* TThumbsBrowser::Thumbat(int X, int Y) const
{
    // The index is checked at both ends before the list is touched, so a point beside the thumbs
    // gives nullptr and callers must test for it.
    const int idx = GetThumbIdxbyMousexy(X, Y);
    return idx >= 0 && idx < fVisibleThumbs.Count() ? fVisibleThumbs.Items(idx) : nullptr;
}

bool TThumbsBrowser::ThumbIsMouseOver(const TThumbEx* theThumb) const
{
    return theThumb && theThumb == fMouseHoverThumb;
}

// Gives -1 when there is no preview for this thumb. A value is there only while ShowRatingPreview
// is inside its RefreshThumb call, so it has to be read during that repaint.
int TThumbsBrowser::RatingPreview(const TThumbEx* theThumb) const
{
    return theThumb && theThumb == fRatingPreviewThumb ? fRatingPreviewValue : -1;
}

// fCursor is the resting shape: mouseMoveEvent replaces it over header borders, columns and
// pointed parts, and goes back to it elsewhere.
void TThumbsBrowser::SetCursor(Qt::CursorShape v)
{
    fCursor = v;
    setCursor(v);
}

// ==== Mouse ======================================================================================

void TThumbsBrowser::mousePressEvent(QMouseEvent* event)
{
    TKVRCompsStyledControl::mousePressEvent(event);
    MouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

// Reached from a plain press and, through mouseDoubleClickEvent, from the second press of a double
// click. The modifiers and the point are stored because a drag may start much later and must be
// judged by the press, not by the move that triggers it.
void TThumbsBrowser::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint& p)
{
    (void)button;
    fShiftFlag = shift.testFlag(Qt::ShiftModifier);
    fCTRLFlag = shift.testFlag(Qt::ControlModifier);
    fMouseDownFlag = true;
    fMouseDownPoint = p;
    if (fdoubleclickFlag) { // the second press of a double click; its release clears the flag
        fMouseDownFlag = false;
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The header state starts afresh with each press, so nothing left from an earlier press can
    // turn this one into a resize, a move or a sort.
    fResizingHeader = false;
    fMovingHeader = false;
    fHeaderOrderChanged = false;
    fHeaderSelectedColIdx = -1;
    // The border is tried first. When a resize starts, the selected column stays -1, so the same
    // press can neither move a column nor sort by it.
    if (!HeaderResizeStart(p))
        fHeaderSelectedColIdx = HeaderColumnAt(p);
}

void TThumbsBrowser::mouseMoveEvent(QMouseEvent* event)
{
    TKVRCompsStyledControl::mouseMoveEvent(event);
    // Between the second press of a double click and its release, moves are ignored. Otherwise a
    // slight shake of the hand could start a drag or hover a thumb of the folder just opened.
    if (fdoubleclickFlag)
        return;
    const QPoint p = event->position().toPoint();
    // Both tests are needed: the flag shows that the press was taken here, the event's buttons
    // that one is still held. If a release went elsewhere, the flag alone would be out of date.
    const bool down = fMouseDownFlag && event->buttons() != Qt::NoButton;

    // The report header: resizing, starting a move, the column under the mouse, the cursor.
    if (down && fResizingHeader) {
        HeaderResizeTo(p.x());
        return;
    }
    // The move starts from the pressed point, not the current one, so the column taken is the one
    // pressed even when a quick move has already left it.
    if (down && fHeaderSelectedColIdx >= 0 && !fMovingHeader && Beyond(p, fMouseDownPoint))
        HeaderMoveStart(fMouseDownPoint);
    const int col = HeaderColumnAt(p);
    fHeaderCurColIdx = col;
    if (col != fHeaderOldCurCol && fReportHeaderMargin > 0)
        update(); // the header again, with that column highlighted
    if (fResizingHeader || HeaderBorderAt(p) >= 0)
        setCursor(Qt::SplitHCursor);
    else if (col >= 0)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(fCursor);
    // Tested before the column check below, so a header move goes on following x when the mouse
    // slips down onto the thumbs.
    if (fMovingHeader) {
        HeaderMoveTo(p.x());
        return;
    }
    if (col >= 0) {
        if (fShowThumbnailHint)
            QToolTip::hideText();
        return;
    }

    // A press on a thumb moved far enough starts a drag of the selection. The thumb is the one
    // pressed: a quick move may already be over another one.
    TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    // With no drag handler this branch is still entered: the pressed thumb gets selected, and the
    // null check further down ends it without a drag.
    if (down && fDragDropOptions->IsDDSource() && Beyond(p, fMouseDownPoint)
        && !(dd && dd->DraggingActive())) {
        const int pressedIdx = GetThumbIdxbyMousexy(fMouseDownPoint.x(), fMouseDownPoint.y());
        if (pressedIdx < 0)
            return; // a press beside the thumbs drags nothing
        TThumbEx* pressed = fVisibleThumbs.Items(pressedIdx);
        // The highlight is removed before the drag begins, because the moves of a drag return
        // before they reach the hover code.
        ClearHover();
        // A thumb already selected is left alone, so the whole selection travels. An unselected
        // one is first clicked as if at the press, with the keys held then, so that Shift and Ctrl
        // have their usual effect on what is dragged.
        if (!pressed->Selected()) {
            Qt::KeyboardModifiers keys;
            keys.setFlag(Qt::ShiftModifier, fShiftFlag);
            keys.setFlag(Qt::ControlModifier, fCTRLFlag);
            EvaluateClickAt(Qt::LeftButton, keys, fMouseDownPoint);
        }
        // The click just evaluated can leave nothing selected, and then there is nothing to drag.
        if (SelectedCount() == 0 || !dd)
            return;
        dd->NotifyStartDragRequest(this, p);
        return;
    }
    const int idx = GetThumbIdxbyMousexy(p.x(), p.y());
    if (idx < 0)
        return; // the hover stays as it was
    MouseMoveOverThumb(idx, p);
}

// Handles one move over a valid thumb index: cursor, then the host's handler, which may change the
// options, then hover, rating preview and info box, and the hint last. The repaint for hover and
// info box is gathered in one flag, so a move within the same thumb normally causes none.
void TThumbsBrowser::MouseMoveOverThumb(int idx, const QPoint& p)
{
    // The handler below may delete the browser; the guarded pointer then becomes null, and members
    // must not be touched before it is tested.
    const QPointer<TThumbsBrowser> alive = this;
    TThumbEx* thumb = fVisibleThumbs.Items(idx);
    const QPoint tp(XBrowser2Thumb(p.x(), idx), YBrowser2Thumb(p.y(), idx));
    const TTB_Thumb_HitRectResult hit = thumb->GetMouseHitResult(tp.x(), tp.y());
    setCursor(IsPointedPart(hit) ? CursorPointed() : fCursor);

    // These are the defaults offered to the handler. mooShowInfoBox is not among them, so the info
    // box appears on hover only if the handler adds it.
    TThumbsBrowser_MouseOverOptions options { mooShowMouseOverEffect, mooAllowChangeRating };
    if (OnThumbMouseOver) {
        OnThumbMouseOver(this, thumb, idx, options);
        // The handler may have changed the view.
        if (!alive || idx >= fVisibleThumbs.Count() || fVisibleThumbs.Items(idx) != thumb)
            return;
    }
    bool hoverChanged = false;
    if (thumb != fMouseHoverThumb) {
        TThumbEx* former = fMouseHoverThumb;
        // The pointer changes before the former thumb is repainted: ThumbIsMouseOver must already
        // deny it, or it would be drawn highlighted again.
        fMouseHoverThumb = thumb;
        if (former)
            RefreshThumb(former, true);
        fMouseHoverThIdx = idx;
        hoverChanged = true;
    }
    if (options.Contains(mooAllowChangeRating))
        ShowRatingPreview(thumb, idx, p);

    const bool inside = hit != HitOutside;
    bool due = options.Contains(mooShowMouseOverEffect) && hoverChanged;
    // A thumb that shows the box already is skipped, which keeps further moves over it from
    // repainting it each time.
    if (options.Contains(mooShowInfoBox) && inside
        && !thumb->ShowSettings().Contains(th_ShowInfoBox)) {
        TTB_Thumb_ShowSettings settings = thumb->ShowSettings();
        settings.Include(th_ShowInfoBox);
        thumb->SetShowSettings(settings);
        due = true;
    }
    if (due) {
        RefreshThumb(idx, true);
        // Focus follows the hover only inside the active window, and not when the browser or its
        // scroller already has it, so passing over the browser does not pull focus out of another
        // window.
        if (options.Contains(mooShowMouseOverEffect) && !hasFocus()
            && !(fScroller && fScroller->hasFocus()) && focusPolicy() != Qt::NoFocus
            && isActiveWindow())
            setFocus(Qt::MouseFocusReason);
    }
    UpdateHint(thumb, idx, inside);
}

void TThumbsBrowser::ShowRatingPreview(TThumbEx* thumb, int idx, const QPoint& p)
{
    if (!fShowRatingBox)
        return;
    // The rating box is given in thumb coordinates, so the browser point must be converted before
    // the two are compared.
    const QPoint tp(XBrowser2Thumb(p.x(), idx), YBrowser2Thumb(p.y(), idx));
    const QRect box = thumb->GetRect(HitRatingBox);
    if (!box.contains(tp))
        return;
    const std::optional<int> value = TB_RatingAtPoint(box, tp.x());
    if (!value)
        return;
    // The painter is handed the preview; the thumb's own rating is never touched.
    fRatingPreviewThumb = thumb;
    fRatingPreviewValue = *value;
    // The guard resets both fields on every way out, so later repaints find no preview and show
    // the stored rating.
    const auto done = qScopeGuard([this] {
        fRatingPreviewThumb = nullptr;
        fRatingPreviewValue = -1;
    });
    RefreshThumb(idx, true);
}

void TThumbsBrowser::UpdateHint(TThumbEx* thumb, int idx, bool bInside)
{
    if (!fShowThumbnailHint)
        return;
    // An empty tool tip makes event() hide the hint instead of showing the last thumb's text
    // beside the thumb.
    if (!bInside) {
        setToolTip(QString());
        return;
    }
    QString hint = thumb->GetHintText();
    if (OnItemHintText)
        OnItemHintText(this, thumb, idx, hint);
    // The index is compared as well as the text: two neighbours with equal hints still count as a
    // change, so the old hint is hidden and the new one can come up at the new place.
    if (hint != toolTip() || idx != fHintThumbIdx) {
        QToolTip::hideText();
        setToolTip(hint);
        fHintThumbIdx = idx;
    }
}

void TThumbsBrowser::ClearHover()
{
    TThumbEx* former = fMouseHoverThumb;
    // Cleared before the repaint for the same reason as in MouseMoveOverThumb: the former thumb
    // must no longer count as hovered when it is drawn.
    fMouseHoverThumb = nullptr;
    fMouseHoverThIdx = -1;
    if (former)
        RefreshThumb(former, true);
}

void TThumbsBrowser::mouseReleaseEvent(QMouseEvent* event)
{
    TKVRCompsStyledControl::mouseReleaseEvent(event);
    fMouseDownFlag = false;
    if (fdoubleclickFlag) {
        // The release that ends a double click is no click of its own: after a double click
        // opened a folder it would land on whatever thumb now lies under the cursor.
        fdoubleclickFlag = false;
        return;
    }
    const QPoint p = event->position().toPoint();
    // The order matters: a release that ends a header action or a drag must not reach the click
    // evaluation, where it would change the selection.
    if (MouseUpEndsInHeaderOrDrag(event->button(), event->modifiers(), p))
        return;
    if (event->button() == Qt::RightButton && EvaluateRightClick(event->globalPosition().toPoint()))
        return;
    EvaluateClickAt(event->button(), event->modifiers(), p);
    // The host's menu opens on the release, once the click has chosen its thumb.
    if (event->button() == Qt::RightButton && contextMenuPolicy() == Qt::CustomContextMenu)
        emit customContextMenuRequested(p);
}

// Returns true when the release is used up here, in which case the caller does nothing more with
// it.
bool TThumbsBrowser::MouseUpEndsInHeaderOrDrag(Qt::MouseButton button, Qt::KeyboardModifiers shift,
                                               const QPoint& p)
{
    (void)button;
    if (fResizingHeader || fMovingHeader) {
        HeaderDragEnd();
        fHeaderSelectedColIdx = -1;
        RefreshDisplay();
        return true;
    }
    const int col = HeaderColumnAt(p);
    // Sorting needs both press and release on the header, and the column under the release
    // decides. A press on a thumb that is let go over the header therefore sorts nothing.
    if (col >= 0 && fHeaderSelectedColIdx >= 0) {
        fHeaderSelectedColIdx = -1;
        const std::vector<TTB_ReportHeaderColumn> cols = ReportHeaderColumns();
        if (col < int(cols.size()))
            SortByHeaderColumn(cols[size_t(col)].Kind);
        return true;
    }
    fHeaderSelectedColIdx = -1;
    TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    if (dd && dd->DraggingActive()) {
        dd->DoDragDrop(shift.testFlag(Qt::ShiftModifier), p);
        return true;
    }
    return false;
}

// Serves both the ordinary release and the start of a drag on an unselected thumb. The thumb works
// out which part was hit, in its own coordinates, and ThumbClickEvaluated acts on that; a point
// beside the thumbs does nothing.
void TThumbsBrowser::EvaluateClickAt(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                                     const QPoint& p)
{
    const int idx = GetThumbIdxbyMousexy(p.x(), p.y());
    TThumbEx* thumb = idx >= 0 ? fVisibleThumbs.Items(idx) : nullptr;
    if (!thumb)
        return;
    const QPoint thumbPt(XBrowser2Thumb(p.x(), idx), YBrowser2Thumb(p.y(), idx));
    TTB_Thumb_HitRectResult hit = HitOutside;
    thumb->HandleMouseUp(button, modifiers, thumbPt.x(), thumbPt.y(), hit);
    ThumbClickEvaluated(thumb, button, modifiers, thumbPt, hit);
}

void TThumbsBrowser::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Qt sends this event in place of the second press. DblClick has to come first, since it sets
    // the flag by which MouseDown drops that press and mouseReleaseEvent the release after it.
    DblClick(p);
    // The double click's second press.
    MouseDown(event->button(), event->modifiers(), p);
}

// Opening a folder uses up the double click; OnDblClick is raised for other thumbs, for empty
// space, or when folder navigation is off.
void TThumbsBrowser::DblClick(const QPoint& p)
{
    fdoubleclickFlag = true;
    if (fFolderNavigation) {
        if (TThumbEx* t = Thumbat(p.x(), p.y())) {
            switch (t->SourceType()) {
            case st_Folder:
            case st_FolderNav:
                NavigateToFolder(t->SourceFileName());
                return;
            case st_WPDFolder:
            case st_WPDFolderNav: {
                // The device being browsed takes precedence; the ID stored with the thumb serves
                // only when the browser has none.
                const QString device = fBrowser_WPD_DeviceID.isEmpty() ? t->AttachedWPDInfo().DevID
                                                                       : fBrowser_WPD_DeviceID;
                const QString folder = t->AttachedWPDInfo().Rcd.ID;
                // Exceptions must not escape through Qt's event handling, so a device failure ends
                // here and is passed on as text if the host listens.
                try {
                    NavigateToWPDFolder(device, folder, TIEWPDObjectTypes { iewFile, iewFolder });
                } catch (const std::exception& e) {
                    if (OnDeviceError)
                        OnDeviceError(this, QString::fromUtf8(e.what()));
                }
                return;
            }
            default:
                break;
            }
        }
    }
    if (OnDblClick)
        OnDblClick(this);
}

void TThumbsBrowser::leaveEvent(QEvent* event)
{
    TKVRCompsStyledControl::leaveEvent(event);
    ClearHover();
}

bool TThumbsBrowser::event(QEvent* event)
{
    // The system asks for a menu at the right button's press; the host's menu follows the
    // release instead (above). The menu key still asks at once.
    if (event->type() == QEvent::ContextMenu && contextMenuPolicy() == Qt::CustomContextMenu
        && static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse) {
        event->accept();
        return true;
    }
    // Answered here and not by the base class, so that the hint switch and the longer display time
    // apply.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (!fShowThumbnailHint || toolTip().isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), toolTip(), this, QRect(), kHintHidePause);
        return true;
    }
    return TKVRCompsStyledControl::event(event);
}

// ==== Keys =======================================================================================

void TThumbsBrowser::keyPressEvent(QKeyEvent* event)
{
    fShiftFlag = event->modifiers().testFlag(Qt::ShiftModifier);
    fCTRLFlag = event->modifiers().testFlag(Qt::ControlModifier);
    const TThumbsBrowser_ScrollParams& sp = fScrollParams;
    int pos = sp.Pos;
    switch (event->key()) {
    case Qt::Key_PageUp:
        pos -= sp.LargeChange;
        break;
    case Qt::Key_PageDown:
        pos += sp.LargeChange;
        break;
    case Qt::Key_Up:
        pos -= sp.SmallChange;
        break;
    case Qt::Key_Down:
        pos += sp.SmallChange;
        break;
    case Qt::Key_Home:
        pos = fScroller->minimum();
        break;
    case Qt::Key_End:
        pos = fScroller->maximum();
        break;
    default:
        TKVRCompsStyledControl::keyPressEvent(event);
        return;
    }
    // A scrolling key counts as handled even when the position cannot change, so it does not
    // travel on to the parent.
    event->accept();
    // std::clamp needs its lower bound not to exceed the upper one, which the inner max ensures.
    // With a range of 0 to 1000, page down by 400 from 950 gives 1350 and stops at 1000.
    pos = std::clamp(pos, fScroller->minimum(),
                     std::max(fScroller->minimum(), fScroller->maximum()));
    if (fScrollBarShown && pos != sp.Pos)
        SetScrollPosition(pos, false);
}

void TThumbsBrowser::keyReleaseEvent(QKeyEvent* event)
{
    TKVRCompsStyledControl::keyReleaseEvent(event);
    // The release of any key, not just Shift, drops the remembered Shift-click range, so the next
    // one starts anew.
    fLastShiftClickedID_s = -1;
    fLastShiftClickedID_e = -1;
    fShiftFlag = false;
    fCTRLFlag = false;
}
