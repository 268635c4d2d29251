#pragma once

// Drawing helpers of the thumb painter: a pen, a brush and a canvas with alpha-blended fills,
// anti-aliased rounded rectangles and pen line joins, over QPainter.
//
// The canvas speaks the geometry of its callers: a rectangle given as (x1, y1, x2, y2) spans
// x2 - x1 by y2 - y1 pixels, and a rounded corner is given by the width and height of its
// ellipse (twice the radius).
//
// Main thread only (the painter runs there).

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <vector>

class QPainter;

enum TIECanvasPenLineJoin : int { ieljMiter, ieljBevel, ieljRound, ieljMiterClipped };

enum TIECanvasSmoothingMode : int {
    iesmInvalid,
    iesmDefault,
    iesmBestPerformance,
    iesmBestRenderingQuality,
    iesmNone,
    iesmAntialias,
};

class TGDIPlusPen
{
public:
    QColor Color() const { return fColor; }
    void SetColor(const QColor& v) { fColor = v; }
    double Width() const { return fWidth; }
    void SetWidth(double v) { fWidth = v; }
    Qt::PenStyle Style() const { return fStyle; }
    void SetStyle(Qt::PenStyle v) { fStyle = v; }
    // 0 transparent .. 255 opaque (values outside are clamped).
    int Alpha() const { return fAlpha; }
    void SetAlpha(int v);
    TIECanvasPenLineJoin Line_Join() const { return fLineJoin; }
    void SetLine_Join(TIECanvasPenLineJoin v) { fLineJoin = v; }

private:
    QColor fColor = Qt::black;
    double fWidth = 1.0;
    Qt::PenStyle fStyle = Qt::SolidLine;
    int fAlpha = 255;
    TIECanvasPenLineJoin fLineJoin = ieljMiter;
};

class TGDIPlusBrush
{
public:
    QColor Color() const { return fColor; }
    void SetColor(const QColor& v) { fColor = v; }
    QColor BackColor() const { return fBackColor; }
    void SetBackColor(const QColor& v) { fBackColor = v; }
    Qt::BrushStyle Style() const { return fStyle; }
    void SetStyle(Qt::BrushStyle v) { fStyle = v; }
    // The brush's transparency, and that of the background of a hatched brush.
    int Alpha() const { return fAlpha; }
    void SetAlpha(int v);
    int BackAlpha() const { return fBackAlpha; }
    void SetBackAlpha(int v);

private:
    QColor fColor = Qt::white;
    QColor fBackColor = Qt::white;
    Qt::BrushStyle fStyle = Qt::SolidPattern;
    int fAlpha = 255;
    int fBackAlpha = 0;
};

// A drawing surface over a painter. The painter's state is saved at construction and restored
// when the canvas goes, so a canvas can be made for one drawing and dropped.
class TGDIPlusCanvas
{
public:
    explicit TGDIPlusCanvas(QPainter& canvas);
    ~TGDIPlusCanvas();
    TGDIPlusCanvas(const TGDIPlusCanvas&) = delete;
    TGDIPlusCanvas& operator=(const TGDIPlusCanvas&) = delete;

    TGDIPlusPen& GDPPen() { return fPen; }
    TGDIPlusBrush& GDPBrush() { return fBrush; }

    TIECanvasSmoothingMode SmoothingMode() const { return fSmoothingMode; }
    // iesmInvalid and iesmDefault are ignored.
    void SetSmoothingMode(TIECanvasSmoothingMode v);

    // The open path through the points, with the pen.
    void DrawLinesPath(const std::vector<QPointF>& points);
    // Filled with the brush, outlined with the pen.
    void Rectangle(int x1, int y1, int x2, int y2);
    void RoundRect(int x1, int y1, int x2, int y2, int ellipseW, int ellipseH);
    // The same on a rectangle with fractional edges (a pen path between pixel centres).
    void RoundRectF(const QRectF& r, int ellipseW, int ellipseH);

private:
    void Prepare(bool withBrush);

    QPainter& fCanvas;
    TGDIPlusPen fPen;
    TGDIPlusBrush fBrush;
    TIECanvasSmoothingMode fSmoothingMode = iesmDefault;
};

// QPainter is always there: available is always true, and holding or releasing it changes
// nothing. Kept so that callers read as they do on a platform where the library is loaded on
// demand.
bool TB_GDIPlusAvailable();
void TB_GDIPlusHold();
void TB_GDIPlusRelease();
