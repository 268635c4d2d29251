// The zoomable picture view.

#include "PictureView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Platform {

namespace {

// Limits in percent. The lower one also keeps fZoom above zero, which the divisions by fZoom / 100
// rely on.
constexpr double kMinZoom = 1.0;
constexpr double kMaxZoom = 3200.0;
constexpr double kWheelStep = 1.25; // per notch of the wheel

// The place of a picture of extent `scaled` along one axis of a view of extent `view`: centred
// when it is smaller, else `scroll` kept so that no gap shows.
double AxisOrigin(double scaled, double view, double scroll)
{
    // Taking this case first also keeps the clamp bounds in order below. In a view of 300, an
    // extent of 200 starts at 50, while one of 500 may scroll from -200 to 0.
    if (scaled <= view)
        return (view - scaled) / 2.0;
    return std::clamp(scroll, view - scaled, 0.0);
}

} // namespace

PictureView::PictureView(QWidget* parent)
    : QWidget(parent)
{
    // Qt no longer clears the widget before painting, so paintEvent must cover all of it itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events arrive only while a button is held, which is all that dragging needs.
    setMouseTracking(false);
}

void PictureView::SetPicture(const QImage& picture, const QSize& fullSize)
{
    fPicture = picture;
    fFullSize = fullSize.isEmpty() ? picture.size() : fullSize;
    // Another size means other scroll limits, so the kept position is clamped again.
    fScroll = ClampedScroll(fScroll);
    update();
}

void PictureView::Clear()
{
    // The zoom and the backdrop stay for the next picture.
    fPicture = QImage();
    fFullSize = QSize();
    fScroll = QPointF();
    update();
}

QSizeF PictureView::ScaledSize() const
{
    return QSizeF(fFullSize) * (fZoom / 100.0);
}

QPointF PictureView::Origin() const
{
    const QSizeF scaled = ScaledSize();
    return QPointF(AxisOrigin(scaled.width(), width(), fScroll.x()),
                   AxisOrigin(scaled.height(), height(), fScroll.y()));
}

QPointF PictureView::ClampedScroll(const QPointF& scroll) const
{
    // Uses the same rule as Origin, so for a picture smaller than the view the stored scroll is
    // its centring offset.
    const QSizeF scaled = ScaledSize();
    return QPointF(AxisOrigin(scaled.width(), width(), scroll.x()),
                   AxisOrigin(scaled.height(), height(), scroll.y()));
}

void PictureView::SetZoom(double percent)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Turns the view's centre into a full-picture point. This has to use the old zoom, before
    // ZoomAbout replaces it.
    ZoomAbout(percent, centre, (centre - Origin()) / (fZoom / 100.0));
}

void PictureView::Fit()
{
    if (fFullSize.isEmpty())
        return;
    double zoom = 100.0;
    // The smaller ratio makes both sides fit: 4000 x 3000 in a view of 1000 x 600 gives 25 % and
    // 20 %, so 20 % is used.
    if (fFullSize.width() > width() || fFullSize.height() > height())
        zoom = std::min(double(width()) / fFullSize.width(), double(height()) / fFullSize.height())
            * 100.0;
    const double before = fZoom;
    const QPointF scrollBefore = fScroll;
    // The lower limit wins over fitting: a picture 200000 wide in a view of 1000 would need 0.5 %,
    // gets 1 %, and is then cropped.
    fZoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    fScroll = ClampedScroll(QPointF());
    update();
    if (fZoom != before || fScroll != scrollBefore)
        ViewChanged();
}

void PictureView::ZoomAbout(double percent, const QPointF& viewPoint, const QPointF& picturePoint)
{
    const double zoom = std::clamp(percent, kMinZoom, kMaxZoom);
    const double before = fZoom;
    const QPointF scrollBefore = fScroll;
    fZoom = zoom;
    // fZoom must be set first, because the clamping reads it through ScaledSize. To hold picture
    // point 400 under view point 100 at 50 %, the scroll becomes 100 - 200 = -100.
    fScroll = ClampedScroll(viewPoint - picturePoint * (zoom / 100.0));
    update();
    if (fZoom != before || fScroll != scrollBefore)
        ViewChanged();
}

void PictureView::ScrollTo(const QPointF& scroll)
{
    const QPointF clamped = ClampedScroll(scroll);
    // Compared after clamping, so dragging on against an edge raises nothing.
    if (clamped == fScroll)
        return;
    fScroll = clamped;
    update();
    ViewChanged();
}

void PictureView::SetBackdrop(const QColor& background, bool chessboard)
{
    fBackground = background;
    fChessboard = chessboard;
    update();
}

void PictureView::ViewChanged()
{
    // Callers come here last, so the handler already sees the new zoom and scroll.
    if (OnViewChange)
        OnViewChange(this);
}

void PictureView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), fBackground);
    if (fPicture.isNull())
        return;
    const QRectF target(Origin(), ScaledSize());
    if (fChessboard) {
        // White and light grey squares counted from the picture's corner.
        constexpr int kCell = 8;
        // Only the part in view is tiled; otherwise a high zoom would loop over squares far
        // outside the widget.
        const QRectF visible = target.intersected(QRectF(rect()));
        painter.save();
        painter.setClipRect(visible);
        painter.fillRect(visible, Qt::white);
        // Starts at the square holding the visible edge. With the picture's left at -20 and the
        // view's at 0, 20 / 8 = 2.5 gives column 2, drawn from -4 and clipped.
        const int firstColumn = int(std::floor((visible.left() - target.left()) / kCell));
        const int firstRow = int(std::floor((visible.top() - target.top()) / kCell));
        for (int row = firstRow; target.top() + row * kCell < visible.bottom(); ++row)
            for (int column = firstColumn; target.left() + column * kCell < visible.right();
                 ++column)
                if ((row + column) % 2 != 0)
                    painter.fillRect(QRectF(target.left() + column * kCell,
                                            target.top() + row * kCell, kCell, kCell),
                                     QColor(0xE0, 0xE0, 0xE0));
        painter.restore();
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The whole image is stretched over the target, so a reduced decode covers the same area as
    // the full picture.
    painter.drawImage(target, fPicture, QRectF(fPicture.rect()));
}

void PictureView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fScroll = ClampedScroll(fScroll);
}

void PictureView::wheelEvent(QWheelEvent* event)
{
    if (fPicture.isNull() || event->angleDelta().y() == 0) {
        // Ignored events go on to the parent widget.
        event->ignore();
        return;
    }
    // A usual wheel notch is 120 units. Finer devices send parts of it, which the power handles:
    // 60 units multiply the zoom by about 1.118.
    const double notches = event->angleDelta().y() / 120.0;
    const QPointF at = event->position();
    ZoomAbout(fZoom * std::pow(kWheelStep, notches), at, (at - Origin()) / (fZoom / 100.0));
    event->accept();
}

void PictureView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || fPicture.isNull()) {
        QWidget::mousePressEvent(event);
        return;
    }
    fDragging = true;
    fDragStart = event->position();
    fScrollAtDragStart = Origin();
    setCursor(Qt::ClosedHandCursor);
}

void PictureView::mouseMoveEvent(QMouseEvent* event)
{
    if (!fDragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Measured from the start of the drag, not from the last move, so after overshooting an edge
    // the picture meets the mouse again at the same point.
    ScrollTo(fScrollAtDragStart + (event->position() - fDragStart));
}

void PictureView::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button does not end the drag.
    if (!fDragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    fDragging = false;
    unsetCursor();
}

} // namespace Platform
