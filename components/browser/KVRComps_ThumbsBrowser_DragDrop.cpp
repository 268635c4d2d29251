// Drag and drop of thumbs: the process-wide drag handler, and the browser's side of it (its
// drop target for drags of thumbs and for files from the file manager).

#include "KVRComps_ThumbsBrowser_DragDrop.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// Carries a drag of thumbs from its start to its drop, and takes in files dropped on a browser.
// One handler, shared by the browsers, holds the state of the running drag: source, target,
// transfer and insertion mark. TBBeginDrag starts it and waits inside the system drag; meanwhile
// the browser's drag events tell the handler where the cursor is, and its timer scrolls and marks
// the target. A drop of thumbs goes through DoDragDrop, while a drop of files goes through
// ExplorerDropFiles. Handlers run during a drag may delete browsers, so these are held by QPointer
// and tested again after such calls.
std::unique_ptr<TThumbsBrowser_DragDropHandler> gDragDropHandler;

// The local files a drop carries, in its order; other URLs (remote, not files) are left out.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    }
    return files;
}

bool IsFileOrFolder(const TThumbEx* t)
{
    // A st_FolderNav thumb has a type of its own and is left out, so it never travels as a file
    // even when it is selected.
    return (t->SourceType() == st_File || t->SourceType() == st_Folder)
        && !t->SourceFileName().isEmpty();
}

} // namespace

// ==== Rules ======================================================================================

bool TB_DynTransferMode(const TThumbsBrowser_DragDropOptions* sourceOptions, bool bShift)
{
    if (!sourceOptions)
        return false;
    switch (sourceOptions->TransferMode_TB()) {
    case dd_Move:
        return true;
    case dd_DetectShiftState:
        return !bShift;
    case dd_Copy:
        break;
    }
    return false;
}

TThumbsBrowser_DragDropTransferMode TB_ExplorerDropMode(TThumbsBrowser_DragDropTransferMode mode,
                                                        bool bShift)
{
    switch (mode) {
    case dd_Copy:
        return dd_Copy;
    case dd_Move:
        return dd_Move;
    case dd_DetectShiftState:
        break;
    }
    return bShift ? dd_Copy : dd_Move;
}

std::optional<int> TB_RatingAtPoint(const QRect& box, int x)
{
    const int width = box.width(); // right - left + 1
    // right() is the last column inside the box, so both edges count as hits. An empty box is
    // refused before its width is used as a divisor.
    if (width <= 0 || x < box.left() || x > box.right())
        return std::nullopt;
    const double star = double(width) / 5.0;
    const double rel = double(x - box.left()) / star;
    const int a = int(rel);
    // With a box of 100 columns from x = 10, a star is 20 wide: x = 16 gives rel 0.3 and no star,
    // x = 20 gives 0.5 and one star, x = 109 gives 4.95 and five stars.
    if (a == 0 && rel < 0.35)
        return 0;
    return std::min(a + 1, 5);
}

std::optional<int> TB_DragAutoScrollTarget(int pointAlongScroll, int extent, int pitch,
                                           int displayPos)
{
    // With a pitch of 120 and an extent of 600, m is 30: at offset 300 a point at 580 gives 330,
    // one at 20 gives 270, and one at exactly 570 or 30 gives nothing. A pitch below 4 makes m
    // zero and turns scrolling off.
    const int m = pitch / 4;
    if (m <= 0)
        return std::nullopt;
    // The far edge is tested first, so it wins where a very small extent lets the two zones
    // overlap. The result is not limited here: offset 10 with m = 30 gives -20 at the near edge.
    if (pointAlongScroll > extent - m)
        return displayPos + m;
    if (pointAlongScroll < m)
        return displayPos - m;
    return std::nullopt;
}

// ==== The handler ================================================================================

TThumbsBrowser_DragDropHandler::TThumbsBrowser_DragDropHandler() = default;

TThumbsBrowser_DragDropHandler::~TThumbsBrowser_DragDropHandler() = default;

TThumbsBrowser_DragDropHandler* TThumbsBrowser_DragDropHandler::Global()
{
    return gDragDropHandler.get();
}

void TThumbsBrowser_DragDropHandler::SetDragScrollInterval(int v)
{
    // Smaller values, zero and negatives included, become 100. A timer that already exists takes
    // the new interval at once, even in the middle of a drag.
    fDragScrollInterval = std::max(100, v);
    if (fTimer)
        fTimer->setInterval(fDragScrollInterval);
}

bool TThumbsBrowser_DragDropHandler::GetDynTransferMode(bool bShift) const
{
    // A source destroyed during the drag reads as null here, which makes the transfer a copy.
    return TB_DynTransferMode(fDragSource ? fDragSource->DragDropOptions() : nullptr, bShift);
}

QByteArray TThumbsBrowser_DragDropHandler::DragTag() const
{
    // The third drag of process 4711 is tagged "4711:3". The process number keeps drags of two
    // running instances apart, the serial keeps apart those of one instance.
    return QByteArray::number(QCoreApplication::applicationPid()) + ':'
        + QByteArray::number(fDragSerial);
}

bool TThumbsBrowser_DragDropHandler::IsOwnDrag(const QMimeData* data) const
{
    // The type alone is not enough: another instance uses the same one, so the tag must match too,
    // and only while the drag is still running.
    return fDraggingActive && data && data->hasFormat(QLatin1String(TB_ThumbsDragMimeType))
        && data->data(QLatin1String(TB_ThumbsDragMimeType)) == DragTag();
}

std::unique_ptr<QMimeData> TThumbsBrowser_DragDropHandler::MakeDragData(TThumbsBrowser* tb) const
{
    auto data = std::make_unique<QMimeData>();
    // The tag is set whatever the source's options are, so that a browser can recognise a drag
    // that carries only files as its own. It contains fDragSerial, which must therefore be raised
    // before this is called.
    data->setData(QLatin1String(TB_ThumbsDragMimeType), DragTag());
    if (tb->DragDropOptions()->IS_DragSource_Explorer()) {
        // The file manager takes the selected files, in the order they were selected.
        QList<QUrl> urls;
        for (const TThumbEx* t : tb->SelectedThumbs()) {
            if (IsFileOrFolder(t))
                urls << QUrl::fromLocalFile(t->SourceFileName());
        }
        // Without a file or folder in the selection no URL list is set, and hasUrls() stays false
        // for the receiver.
        if (!urls.isEmpty())
            data->setUrls(urls);
    }
    return data;
}

void TThumbsBrowser_DragDropHandler::NotifyStartDragRequest(TThumbsBrowser* tb,
                                                            const QPoint& srcPoint)
{
    // A second request during a running drag is ignored; it would overwrite the source and the
    // serial of the first.
    if (!tb || fDraggingActive)
        return;
    const TThumbsBrowser_DragDropOptions* o = tb->DragDropOptions();
    if (!o->IS_DragSource_TB() && !o->IS_DragSource_Explorer())
        return;
    fInsertPt = fPreviousInsertPt = QPoint(-1234, -1234);
    // No valid mark has index -1, so the first one computed always differs from the previous one
    // and gets painted.
    fInsertidx = fPreviousInsertIdx = -1;
    fDropTarget = nullptr;
    fDropTarget_Point = QPoint();
    fDraggingActive = true;
    fDroppedInside = false;
    ++fDragSerial;
    fDragSource = tb;
    fDragSource_Point = srcPoint;
    // Shift counts as released at the start, so dd_DetectShiftState begins as a move. The transfer
    // towards browsers is refreshed during the drag, the one towards files keeps this value.
    fDynTransferMode_TB = fDynTransferMode_Exp = GetDynTransferMode(false);
    if (!fTimer) {
        fTimer = std::make_unique<QTimer>();
        // Capturing this is sound because the handler owns the timer, which cannot outlive it.
        QObject::connect(fTimer.get(), &QTimer::timeout, [this] { HandleTimer(); });
    }
    fTimer->setInterval(fDragScrollInterval);
    fTimer->start();

    // One system drag carries the thumbs to the browsers and the files to the file manager.
    const quint64 serial = fDragSerial;
    // The system drag processes events until it ends, and the browser may be destroyed meanwhile;
    // tb must not be used after it.
    const QPointer<TThumbsBrowser> source = tb;
    const Qt::DropAction towardsFiles = fDynTransferMode_Exp ? Qt::MoveAction : Qt::CopyAction;
    Qt::DropAction result = Qt::IgnoreAction;
    std::unique_ptr<QMimeData> data = MakeDragData(tb);
    if (DragRunner) {
        result = DragRunner(std::move(data), tb, Qt::CopyAction | Qt::MoveAction, towardsFiles);
    } else {
        auto* drag = new QDrag(tb);
        // The QDrag takes ownership of the data, hence release().
        drag->setMimeData(data.release());
        const QImage picture
            = tb->SelectedCount() > 0 ? tb->SelectedThumbs().front()->IEBitmap() : QImage();
        if (!picture.isNull())
            drag->setPixmap(QPixmap::fromImage(
                picture.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        result = drag->exec(Qt::CopyAction | Qt::MoveAction, towardsFiles);
    }
    // A drop clears fDraggingActive before its handlers run, so another drag can start before this
    // call gets back here. The shared state then belongs to that drag and must not be stopped or
    // read.
    if (serial != fDragSerial)
        return; // a later drag took over
    const bool droppedInside = fDroppedInside;
    // After a drop on a browser DoDragDrop has already stopped the drag, and the flag is false
    // here.
    if (fDraggingActive)
        StopDragDrop(); // ended outside the browsers, or was cancelled
    // Outside, the file manager copied or moved the files itself: nothing is deleted here, the
    // source only looks at its files again.
    if (!droppedInside && source && (result == Qt::MoveAction || result == Qt::TargetMoveAction)
        && !source->FolderMonitor_Reporting())
        source->ReLoadFiles();
}

void TThumbsBrowser_DragDropHandler::NotifyDragOverRequest(TThumbsBrowser* tb,
                                                           const QPoint& overPoint)
{
    if (!fDraggingActive)
        return;
    // With the source destroyed there is nothing left to drop, so no browser may remain the
    // target.
    if (!fDragSource) {
        fDropTarget = nullptr;
        return;
    }
    if (fDropTarget && fDropTarget != tb) {
        TThumbsBrowser* former = fDropTarget;
        // The target is cleared before the repaint because PaintInsertMark draws only on the
        // current target.
        fDropTarget = nullptr;
        former->update(); // its mark goes
        // Forgetting the previous mark makes UpdateInsertMark repaint the next browser even if the
        // same point and index come up there.
        fPreviousInsertPt = QPoint(-1234, -1234);
        fPreviousInsertIdx = -1;
        fInsertidx = -1;
    }
    fDropTarget = tb;
    fDropTarget_Point = overPoint;
}

void TThumbsBrowser_DragDropHandler::CheckCursor(TThumbsBrowser* destTB, bool bShift,
                                                 bool& bAllowed)
{
    if (!fDraggingActive) {
        bAllowed = false;
        return;
    }
    // The transfer is refreshed before any of the answers below, and dragMoveEvent reads it
    // straight after this call to choose the drop action.
    fDynTransferMode_TB = GetDynTransferMode(bShift);
    TThumbsBrowser* src = fDragSource;
    if (!src || !src->DragDropOptions()->IS_DragSource_TB()) {
        bAllowed = true; // the drag goes to the file manager
        return;
    }
    bAllowed = true;
    if (!destTB)
        return;
    if (!destTB->DragDropOptions()->IS_DropTarget_TB()) {
        bAllowed = false;
        return;
    }
    // The hook is asked last, with the answer already at true; it is not called for a browser
    // whose options refuse thumbs.
    if (destTB->OnAcceptNativeDragDrop)
        destTB->OnAcceptNativeDragDrop(src, bAllowed, fDynTransferMode_TB);
}

void TThumbsBrowser_DragDropHandler::HandleTimer()
{
    if (!fDraggingActive || !fDragSource)
        return;
    // A timer tick brings no event to read the keys from, so the keyboard is queried; pressing
    // Shift counts even while the mouse rests.
    fDynTransferMode_TB
        = GetDynTransferMode(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
    TThumbsBrowser* dest = fDropTarget;
    if (!dest || !fDragSource->DragDropOptions()->IS_DragSource_TB())
        return;
    // Scrolling comes first, since it changes which thumb lies under the resting cursor and where
    // its cell is; the mark is then computed for the new offset.
    AutoScroll(dest, fDropTarget_Point);
    UpdateInsertMark(dest, fDropTarget_Point);
}

void TThumbsBrowser_DragDropHandler::AutoScroll(TThumbsBrowser* tb, const QPoint& p)
{
    const bool vert = tb->BrowsingOrientation() == tbo_vert;
    const TThumbsBrowser_GridLayout& g = tb->GridLayout();
    const QImage& buffer = tb->DisplayBackBuffer();
    // Each tick moves by a quarter of a cell, so at the default 200 ms a cursor held at an edge
    // passes one cell in about 800 ms.
    const std::optional<int> to
        = TB_DragAutoScrollTarget(vert ? p.y() : p.x(), vert ? buffer.height() : buffer.width(),
                                  vert ? g.fpassoy : g.fpassox, tb->ScrollOffset());
    if (to)
        tb->SetVirtualScroll_Position(*to);
}

void TThumbsBrowser_DragDropHandler::UpdateInsertMark(TThumbsBrowser* tb, const QPoint& p)
{
    // A negative index means there is no place to insert; PaintInsertMark then draws nothing, and
    // a drop passes the negative index on.
    fInsertidx = tb->GetInsertionIdxbyMousexy(p.x(), p.y(), true);
    if (fInsertidx < 0)
        return;
    const QRect cell = tb->RectThumb2Browser(fInsertidx);
    fInsertPt = QPoint(cell.left() - tb->ThumbsSpacingX(), cell.top());
    // This runs on each tick, so a repaint is asked for only on a change. The point is compared as
    // well as the index, because scrolling moves the cell of an unchanged index.
    if (fInsertPt != fPreviousInsertPt || fInsertidx != fPreviousInsertIdx) {
        fPreviousInsertPt = fInsertPt;
        fPreviousInsertIdx = fInsertidx;
        tb->update();
    }
}

void TThumbsBrowser_DragDropHandler::PaintInsertMark(TThumbsBrowser* tb, QPainter& canvas) const
{
    // Thumbs may have gone since the index was computed, so its upper bound is tested before
    // Thumbat is called.
    if (!fDraggingActive || tb != fDropTarget || !fDragSource
        || !fDragSource->DragDropOptions()->IS_DragSource_TB() || fInsertidx < 0
        || fInsertidx >= tb->ThumbsCount())
        return;
    const int h = int(tb->Thumbat(fInsertidx)->TotalHeight());
    // The bar is two pixels wide: for a mark at x = 190 it covers columns 189 and 190.
    canvas.fillRect(QRect(fInsertPt.x() - 1, fInsertPt.y(), 2, h),
                    tb->ThumbsFrameBorderSelectedColor());
}

void TThumbsBrowser_DragDropHandler::StopDragDrop()
{
    // The flag falls first, so the repaints caused below no longer show a mark. Source and target
    // keep their values until the next drag, so other code must test fDraggingActive before
    // relying on them.
    fDraggingActive = false;
    if (fTimer)
        fTimer->stop();
    if (fDragSource)
        fDragSource->TBEndDrag();
    if (fDropTarget)
        fDropTarget->update();
}

void TThumbsBrowser_DragDropHandler::DoDragDrop(bool bShift)
{
    DoDragDrop(bShift, fDropTarget_Point);
}

void TThumbsBrowser_DragDropHandler::DoDragDrop(bool bShift, const QPoint& droppoint)
{
    (void)bShift; // the transfer is the one the cursor last showed
    if (!fDraggingActive) {
        StopDragDrop();
        return;
    }
    const QPointer<TThumbsBrowser> src = fDragSource;
    // Both are copied because the hooks called below may destroy a browser or start a new drag
    // that replaces the fields.
    const QPointer<TThumbsBrowser> target = fDropTarget;
    // The thumbs land where the button was released.
    if (target && src && src->DragDropOptions()->IS_DragSource_TB())
        UpdateInsertMark(target, droppoint);
    // Taken before the drag is stopped, as that refreshes the source and hands control to other
    // code.
    const int insertIdx = fInsertidx;
    StopDragDrop();
    if (!src || !target)
        return;
    // Tells the waiting NotifyStartDragRequest that the drag ended here, so it does not reload the
    // source's files. It is set even if the target turns out to refuse thumbs.
    fDroppedInside = true;
    if (!target->DragDropOptions()->IS_DropTarget_TB())
        return;
    bool handled = false;
    bool move = fDynTransferMode_TB;
    if (target->OnNativeDragDrop)
        target->OnNativeDragDrop(target, src, droppoint.x(), droppoint.y(), handled, move);
    if (!handled && src && target) {
        const TThumbsBrowser_DragDropTransferMode mode = move ? dd_Move : dd_Copy;
        // Files are transferred only between two different browsers and only into a current
        // folder. A drop on the source itself, or on a browser without a folder, places the thumbs
        // at the insertion index instead.
        if (target->DragDropOptions()->DropBehavior() == ddb_Files && target != src
            && !target->FolderCurrent().isEmpty()) {
            target->DropFilesFromTB(src, mode);
        } else {
            fDropTarget_Point = droppoint;
            target->MoveSelectedThumbs(src, mode, insertIdx);
        }
    }
    if (target)
        target->RefreshDisplay();
    if (src)
        src->RefreshDisplay();
    // Called for drops the hook above has handled as well, once both displays are refreshed.
    if (target && target->OnDragDrop)
        target->OnDragDrop(target, src, droppoint.x(), droppoint.y());
}

void KVRComps_ThumbsBrowser_DragDrop_Initialization()
{
    // A repeated call keeps the existing handler, along with its interval and any running drag.
    if (!gDragDropHandler)
        gDragDropHandler = std::make_unique<TThumbsBrowser_DragDropHandler>();
}

void KVRComps_ThumbsBrowser_DragDrop_Finalization()
{
    // From here on Global() gives null, which the browser's methods test before each use.
    gDragDropHandler.reset();
}

// ==== The browser's side =========================================================================

int TThumbsBrowser::DragScrollInterval() const
{
    const TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    return dd ? dd->DragScrollInterval() : 200;
}

void TThumbsBrowser::SetDragScrollInterval(int v)
{
    // The interval belongs to the shared handler, so setting it on one browser changes it for all;
    // without a handler the value is dropped.
    if (TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global())
        dd->SetDragScrollInterval(v);
}

void TThumbsBrowser::TBBeginDrag()
{
    // Does not return until the drag has ended, so the caller must expect a changed selection or
    // even a destroyed browser afterwards.
    if (TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global())
        dd->NotifyStartDragRequest(this, mapFromGlobal(QCursor::pos()));
}

void TThumbsBrowser::TBEndDrag()
{
    // The system drag takes the mouse release, so the browser does not see it and the pressed
    // state has to be cleared here.
    fMouseDownFlag = false;
    RefreshDisplay();
}

namespace {

// A drag of thumbs started by a browser that may drop them on browsers.
bool IsThumbsDrag(const TThumbsBrowser_DragDropHandler* dd, const QMimeData* data)
{
    // The source is tested because it may have been destroyed since the drag began.
    return dd && dd->IsOwnDrag(data) && dd->DragSource()
        && dd->DragSource()->DragDropOptions()->IS_DragSource_TB();
}

// What the system is told a drop of files did: always a copy, so that the file manager never
// deletes a file because of this drop (a move into the folder is made here, by our own copy
// that keeps the source until its copy is sound).
bool ReportCopy(QDropEvent* event)
{
    // A sender that offers only a move is refused, since reporting a copy to it is not possible.
    if (!event->possibleActions().testFlag(Qt::CopyAction))
        return false;
    event->setDropAction(Qt::CopyAction);
    return true;
}

} // namespace

void TThumbsBrowser::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends move events only after the enter event was accepted, so entering is judged by the
    // same rules.
    dragMoveEvent(event);
}

void TThumbsBrowser::dragMoveEvent(QDragMoveEvent* event)
{
    TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    const QPoint p = event->position().toPoint();
    if (IsThumbsDrag(dd, event->mimeData())) {
        bool allowed = false;
        dd->CheckCursor(this, event->modifiers().testFlag(Qt::ShiftModifier), allowed);
        // A refusal passes null, so the timer neither scrolls nor marks a browser that would not
        // take the drop.
        dd->NotifyDragOverRequest(allowed ? this : nullptr, p);
        if (allowed) {
            event->setDropAction(dd->DynTransferMode_TB() ? Qt::MoveAction : Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
        // A refused drag of thumbs ends here too; it is not tried again as a drop of files.
        return;
    }
    // Reached by an own drag whose source may not drop thumbs on browsers. It is taken as files
    // even without URLs, because ExplorerDropFiles can read them from the source's selection.
    const bool filesFromOwnDrag = dd && dd->IsOwnDrag(event->mimeData());
    if (fDragDropOptions->IS_DropTarget_Explorer()
        && (filesFromOwnDrag || !LocalFiles(event->mimeData()).isEmpty()) && ReportCopy(event))
        event->accept();
    else
        event->ignore();
}

void TThumbsBrowser::dragLeaveEvent(QDragLeaveEvent* event)
{
    TKVRCompsStyledControl::dragLeaveEvent(event);
    TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    // If another browser has already become the target, a late leave event must not clear it.
    if (dd && dd->DropTarget() == this)
        dd->NotifyDragOverRequest(nullptr, QPoint());
}

void TThumbsBrowser::dropEvent(QDropEvent* event)
{
    TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    const QPoint p = event->position().toPoint();
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (IsThumbsDrag(dd, event->mimeData())) {
        bool allowed = false;
        // Asked again at the release, as Shift or the hook's answer may have changed since the
        // last move.
        dd->CheckCursor(this, shift, allowed);
        if (!allowed) {
            event->ignore();
            return;
        }
        // DoDragDrop works on the stored target, so this browser has to be registered before it is
        // called.
        dd->NotifyDragOverRequest(this, p);
        const bool move = dd->DynTransferMode_TB();
        dd->DoDragDrop(shift, p);
        event->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
        return;
    }
    const bool filesFromOwnDrag = dd && dd->IsOwnDrag(event->mimeData());
    const QStringList files = LocalFiles(event->mimeData());
    if (!fDragDropOptions->IS_DropTarget_Explorer() || (files.isEmpty() && !filesFromOwnDrag)
        || !ReportCopy(event)) {
        event->ignore();
        return;
    }
    event->accept();
    ExplorerDropFiles(files, p, event->modifiers());
}

void TThumbsBrowser::ExplorerDropFiles(QStringList files, const QPoint& p,
                                       Qt::KeyboardModifiers modifiers)
{
    TThumbsBrowser_DragDropTransferMode mode = TB_ExplorerDropMode(
        fDragDropOptions->TransferMode_Exp(), modifiers.testFlag(Qt::ShiftModifier));
    bool accept = true;
    bool move = mode == dd_Move;
    if (OnAcceptExplorerDragDrop)
        OnAcceptExplorerDragDrop(this, accept, move);
    if (!accept)
        return;
    TThumbsBrowser_DragDropHandler* dd = TThumbsBrowser_DragDropHandler::Global();
    // The handler remembers its source after a drag has ended, so it counts only while one is
    // running; for files from elsewhere the source is null.
    const QPointer<TThumbsBrowser> source = dd && dd->DraggingActive() ? dd->DragSource() : nullptr;
    if (files.isEmpty() && source) {
        for (const TThumbEx* t : source->SelectedThumbs()) {
            if (IsFileOrFolder(t))
                files << t->SourceFileName();
        }
    }
    bool handled = false;
    if (OnExplorerDragDrop)
        OnExplorerDragDrop(this, source, p.x(), p.y(), files, handled, move);
    if (!handled && !files.isEmpty()) {
        // The mode is derived again from move, which the hooks were given after it was first
        // chosen.
        mode = move ? dd_Move : dd_Copy;
        // Only with ddb_Files and a current folder are the files transferred into that folder.
        // Otherwise a move starts browsing the dropped files, and a copy adds them to the thumbs
        // already shown.
        if (fDragDropOptions->DropBehavior() == ddb_Files && !FolderCurrent().isEmpty())
            DropFilesFromExplorer(files, mode);
        else if (move)
            StartBrowsing(&files, true);
        else
            Add_Files(files, nullptr, -1, true, false);
    }
    // Also reached when the hook handled the drop or no files were found, but not when the drop
    // was refused above.
    if (OnDragDrop)
        OnDragDrop(this, source, p.x(), p.y());
}
