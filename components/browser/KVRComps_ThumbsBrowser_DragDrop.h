#pragma once

// Drag and drop of thumbs: the one process-wide TThumbsBrowser_DragDropHandler that carries a
// drag of selected thumbs between browsers (with an insertion mark and auto-scrolling) or out
// to the file manager, and the rules it decides by.
//
// A drag is one system drag (QDrag): it carries the selected files as text/uri-list (when the
// source may drag to the file manager) and a private type that names the browser it came from.
// While it runs, a browser under the cursor tells the handler where the cursor is
// (NotifyDragOverRequest); the handler's timer scrolls that browser near its edges and moves the
// insertion mark; a release over a browser drops through DoDragDrop. Outside the program the
// system drag is the file manager's: it copies or moves the files itself, and the browser only
// refreshes afterwards (it never deletes a file because a drag ended as a move).
//
// The browser's own mouse, keyboard and drop-target handling is in
// KVRComps_ThumbsBrowser_Mouse.cpp and KVRComps_ThumbsBrowser_DragDrop.cpp. Everything here runs
// on the main thread.

#include "KVRComps_ThumbsBrowser.h"

#include <QPoint>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class QTimer;

// ---- Rules ------------------------------------------------------------------------------------

// The private type of a drag started by a browser; its data names the process and the drag.
inline constexpr char TB_ThumbsDragMimeType[] = "application/x-corvella-thumbs-drag";

// The transfer of a drag (true = move, false = copy) by the source's TransferMode_TB and the
// Shift key: no source copies; dd_Move moves; dd_DetectShiftState moves unless Shift is held;
// dd_Copy copies.
bool TB_DynTransferMode(const TThumbsBrowser_DragDropOptions* sourceOptions, bool bShift);

// The transfer of files dropped from the file manager by TransferMode_Exp: dd_Copy copies,
// dd_Move moves, dd_DetectShiftState copies while Shift is held and moves otherwise.
TThumbsBrowser_DragDropTransferMode TB_ExplorerDropMode(TThumbsBrowser_DragDropTransferMode mode,
                                                        bool bShift);

// The rating a point of a rating box stands for: five equal stars over the box's width; the
// first 35 % of the first star is no star. Nothing for a point outside the box's columns.
std::optional<int> TB_RatingAtPoint(const QRect& box, int x);

// The display offset a drag near an edge scrolls to: with m a quarter of the cell pitch along the
// scroll direction, a point beyond extent - m scrolls on by m, one below m back by m; elsewhere
// nothing.
std::optional<int> TB_DragAutoScrollTarget(int pointAlongScroll, int extent, int pitch,
                                           int displayPos);

// ---- The handler ------------------------------------------------------------------------------

class TThumbsBrowser_DragDropHandler
{
public:
    TThumbsBrowser_DragDropHandler();
    ~TThumbsBrowser_DragDropHandler();
    TThumbsBrowser_DragDropHandler(const TThumbsBrowser_DragDropHandler&) = delete;
    TThumbsBrowser_DragDropHandler& operator=(const TThumbsBrowser_DragDropHandler&) = delete;

    // The process-wide handler; null before the browser module's start-up and after its
    // shut-down.
    static TThumbsBrowser_DragDropHandler* Global();

    // Starts a drag of tb's selected thumbs from srcPoint (tb's coordinates): nothing without a
    // browser or when it may drag neither to browsers nor to the file manager. The system drag
    // runs through DragRunner and has ended when this returns.
    void NotifyStartDragRequest(TThumbsBrowser* tb, const QPoint& srcPoint);
    // The browser under the cursor and the point in it; null when the cursor left the browsers.
    void NotifyDragOverRequest(TThumbsBrowser* tb, const QPoint& overPoint);
    // Whether the drag may drop on destTB (null: outside the browsers); refreshes the transfer
    // towards browsers from the Shift key.
    void CheckCursor(TThumbsBrowser* destTB, bool bShift, bool& bAllowed);
    // One tick of the drag timer: auto-scroll of the browser under the cursor and its insertion
    // mark.
    void HandleTimer();
    // The release of the drag at droppoint (target coordinates) or at the last point over the
    // target.
    void DoDragDrop(bool bShift, const QPoint& droppoint);
    void DoDragDrop(bool bShift);
    void StopDragDrop();
    bool GetDynTransferMode(bool bShift) const;

    bool DraggingActive() const { return fDraggingActive; }
    TThumbsBrowser* DragSource() const { return fDragSource; }
    QPoint DragSource_Point() const { return fDragSource_Point; }
    TThumbsBrowser* DropTarget() const { return fDropTarget; }
    QPoint DropTarget_Point() const { return fDropTarget_Point; }
    bool DynTransferMode_TB() const { return fDynTransferMode_TB; }
    bool DynTransferMode_Exp() const { return fDynTransferMode_Exp; }
    // At least 100 ms.
    int DragScrollInterval() const { return fDragScrollInterval; }
    void SetDragScrollInterval(int v);
    // The insertion mark: its point (destination coordinates) and the visible index it stands
    // before (-1 when none).
    QPoint InsertPt() const { return fInsertPt; }
    int Insertidx() const { return fInsertidx; }
    // Whether a drag started by this process carries this data.
    bool IsOwnDrag(const QMimeData* data) const;
    // Draws the insertion mark when tb is the target of the running drag.
    void PaintInsertMark(TThumbsBrowser* tb, QPainter& canvas) const;

    // Runs the system drag and gives the action it ended with. The default executes the QDrag;
    // tests, where no system drag can run, replace it.
    std::function<Qt::DropAction(std::unique_ptr<QMimeData> data, TThumbsBrowser* source,
                                 Qt::DropActions actions, Qt::DropAction defaultAction)>
        DragRunner;

private:
    void UpdateInsertMark(TThumbsBrowser* tb, const QPoint& p);
    void AutoScroll(TThumbsBrowser* tb, const QPoint& p);
    std::unique_ptr<QMimeData> MakeDragData(TThumbsBrowser* tb) const;
    QByteArray DragTag() const;

    bool fDraggingActive = false;
    QPointer<TThumbsBrowser> fDragSource;
    QPoint fDragSource_Point;
    QPointer<TThumbsBrowser> fDropTarget;
    QPoint fDropTarget_Point;
    bool fDynTransferMode_TB = false;
    bool fDynTransferMode_Exp = false;
    std::unique_ptr<QTimer> fTimer;
    int fDragScrollInterval = 200;
    QPoint fInsertPt { -1234, -1234 };
    int fInsertidx = -1;
    QPoint fPreviousInsertPt { -1234, -1234 };
    int fPreviousInsertIdx = -1;
    // Counts the drags, so that a drop knows it belongs to the running one.
    quint64 fDragSerial = 0;
    // The running drag was dropped on a browser of this process.
    bool fDroppedInside = false;
};

void KVRComps_ThumbsBrowser_DragDrop_Initialization();
void KVRComps_ThumbsBrowser_DragDrop_Finalization();
