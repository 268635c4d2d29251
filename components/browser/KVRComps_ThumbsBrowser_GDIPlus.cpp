/*
 * Draws lines, rectangles and rounded rectangles on a borrowed QPainter, with separate alpha
 * values for pen, brush and hatch background. Setters only store state; Prepare turns it into a Qt
 * pen and brush just before each shape. The painter's state is saved on construction and restored
 * on destruction, so the painter must outlive the canvas.
 */
#include "KVRComps_ThumbsBrowser_GDIPlus.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

int ClampAlpha(int v)
{
    return std::clamp(v, 0, 255);
}

Qt::PenJoinStyle JoinOf(TIECanvasPenLineJoin j)
{
    switch (j) {
    case ieljBevel:
        return Qt::BevelJoin;
    case ieljRound:
        return Qt::RoundJoin;
    case ieljMiterClipped:
        return Qt::SvgMiterJoin;
    case ieljMiter:
        break;
    }
    return Qt::MiterJoin;
}

bool IsHatch(Qt::BrushStyle s)
{
    // Relies on Qt numbering its six line patterns consecutively; the dense patterns lie outside
    // this range.
    return s >= Qt::HorPattern && s <= Qt::DiagCrossPattern;
}

} // namespace

void TGDIPlusPen::SetAlpha(int v)
{
    fAlpha = ClampAlpha(v);
}

void TGDIPlusBrush::SetAlpha(int v)
{
    fAlpha = ClampAlpha(v);
}

void TGDIPlusBrush::SetBackAlpha(int v)
{
    fBackAlpha = ClampAlpha(v);
}

TGDIPlusCanvas::TGDIPlusCanvas(QPainter& canvas)
    : fCanvas(canvas)
{
    fCanvas.save();
}

TGDIPlusCanvas::~TGDIPlusCanvas()
{
    fCanvas.restore();
}

void TGDIPlusCanvas::SetSmoothingMode(TIECanvasSmoothingMode v)
{
    switch (v) {
    case iesmBestPerformance:
    case iesmNone:
        fSmoothingMode = v;
        fCanvas.setRenderHint(QPainter::Antialiasing, false);
        break;
    case iesmBestRenderingQuality:
    case iesmAntialias:
        fSmoothingMode = v;
        fCanvas.setRenderHint(QPainter::Antialiasing, true);
        break;
    case iesmInvalid:
    // These two leave both the stored mode and the painter's hint as they were.
    case iesmDefault:
        break;
    }
}

void TGDIPlusCanvas::Prepare(bool withBrush)
{
    // Width 0 needs its own case, since Qt would draw such a pen as a one-pixel line.
    if (fPen.Style() == Qt::NoPen || fPen.Width() <= 0) {
        fCanvas.setPen(Qt::NoPen);
    } else {
        QColor c = fPen.Color();
        c.setAlpha(fPen.Alpha());
        QPen pen(c, fPen.Width(), fPen.Style(), Qt::FlatCap, JoinOf(fPen.Line_Join()));
        fCanvas.setPen(pen);
    }
    if (!withBrush || fBrush.Style() == Qt::NoBrush) {
        fCanvas.setBrush(Qt::NoBrush);
    } else {
        QColor c = fBrush.Color();
        c.setAlpha(fBrush.Alpha());
        fCanvas.setBrush(QBrush(c, fBrush.Style()));
    }
}

void TGDIPlusCanvas::DrawLinesPath(const std::vector<QPointF>& points)
{
    if (points.size() < 2)
        return;
    // No brush, or drawPath would fill the area the lines enclose.
    Prepare(false);
    QPainterPath path(points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    fCanvas.drawPath(path);
}

void TGDIPlusCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    RoundRect(x1, y1, x2, y2, 0, 0);
}

void TGDIPlusCanvas::RoundRect(int x1, int y1, int x2, int y2, int ellipseW, int ellipseH)
{
    // Corners become a size: x from 10 to 30 gives width 20. Swapped corners give a negative size,
    // and RoundRectF then draws nothing.
    RoundRectF(QRectF(x1, y1, x2 - x1, y2 - y1), ellipseW, ellipseH);
}

void TGDIPlusCanvas::RoundRectF(const QRectF& r, int ellipseW, int ellipseH)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    // The ellipse sizes are full diameters, so 8 gives a radius of 4; negative ones count as 0.
    const double rx = std::max(0, ellipseW) / 2.0;
    const double ry = std::max(0, ellipseH) / 2.0;
    // The background of a hatched brush goes first.
    if (IsHatch(fBrush.Style()) && fBrush.BackAlpha() > 0) {
        QColor back = fBrush.BackColor();
        back.setAlpha(fBrush.BackAlpha());
        fCanvas.save();
        fCanvas.setPen(Qt::NoPen);
        fCanvas.setBrush(back);
        fCanvas.drawRoundedRect(r, rx, ry, Qt::AbsoluteSize);
        fCanvas.restore();
    }
    Prepare(true);
    if (rx > 0 && ry > 0)
        fCanvas.drawRoundedRect(r, rx, ry, Qt::AbsoluteSize);
    else
        fCanvas.drawRect(r);
}

bool TB_GDIPlusAvailable()
{
    return true;
}

void TB_GDIPlusHold() { }

void TB_GDIPlusRelease() { }
