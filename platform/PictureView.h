#pragma once

// A widget that shows one picture at a zoom: silver background (or another backdrop), the picture
// cropped to the view and centred where it is smaller than the view, drawn with a linear filter. The wheel zooms about
// the point under the mouse; dragging with the left button scrolls.
//
// The picture shown may stand for a larger one (a quick first decode at a reduced scale): the
// view then keeps the full picture's size, so that the zoom, fitting and 1:1 mean the same before
// and after the full picture arrives. Main thread only.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>
#include <QWidget>

#include <functional>

namespace Platform {

class PictureView : public QWidget
{
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

    // Shows `picture` as a picture of `fullSize` pixels (empty: the picture's own size). The zoom
    // and the scroll position stay as they were.
    void SetPicture(const QImage& picture, const QSize& fullSize = QSize());
    void Clear();
    const QImage& Picture() const { return fPicture; }
    QSize FullSize() const { return fFullSize; }
    bool IsEmpty() const { return fPicture.isNull(); }

    // The zoom in percent of the full picture's size (horizontal and vertical alike).
    double Zoom() const { return fZoom; }
    // Kept within 1 % ... 3200 %, about the centre of the view.
    void SetZoom(double percent);
    // A picture larger than the view in either direction is fitted into it, any other is shown at
    // 100 %.
    void Fit();
    // Where the picture's top left corner lies in the view, in view pixels.
    QPointF Origin() const;
    // The colour around the picture, and with `chessboard` a light chessboard under the picture
    // that shows through its transparent parts.
    void SetBackdrop(const QColor& background, bool chessboard);

    // Raised when the zoom or the scroll position changed.
    std::function<void(PictureView* sender)> OnViewChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSizeF ScaledSize() const;
    // Sets zoom and scroll keeping the full-picture point `picturePoint` under the view point
    // `viewPoint`; raises OnViewChange when anything changed.
    void ZoomAbout(double percent, const QPointF& viewPoint, const QPointF& picturePoint);
    void ScrollTo(const QPointF& scroll);
    QPointF ClampedScroll(const QPointF& scroll) const;
    void ViewChanged();

    QImage fPicture;
    QSize fFullSize;
    QColor fBackground { 0xC0, 0xC0, 0xC0 }; // silver
    bool fChessboard = false;
    double fZoom = 100.0;
    QPointF fScroll; // the picture's top left in view pixels where it is larger than the view
    bool fDragging = false;
    QPointF fDragStart;
    QPointF fScrollAtDragStart;
};

} // namespace Platform
