#pragma once

// Style support of the thumbnail browser.
//
// The browser follows the application's visual style: the QStyle of the QApplication. The style
// Qt picks for the desktop at start-up is the system style; any other QStyle set later is a
// visual style of its own. (Skins are style sheets and are not a visual style here.) Without a
// QApplication there is no style, and the elements are drawn as classic frame controls.
//
// Element kinds (0-7, the pressed kinds are the odd ones):
//   0 check box ticked, 1 check box empty, 2/3 drop-down button (down triangle),
//   4/5 rotate-right button (rotate-right arrow), 6/7 rotate-left button (rotate-left arrow).
// Rectangles hold their right and bottom edges (QRect): W = right - left + 1 = width().
//
// Main thread only.

#include "Colors.h"

#include <QColor>
#include <QObject>
#include <QPolygon>
#include <QRect>
#include <QSize>
#include <QWidget>

class QPainter;
class QStyle;

// The application's style, or null without a QApplication.
QStyle* KVRCompsStyleServices();
// Whether a style is active (a QApplication with a style).
bool KVRCompsStyleEnabled();
// True when no style is enabled or the active style is the system style.
bool KVRCompsIsSystemStyle();
// The colour to paint with: a system colour through the palette of `widget` (the application's
// palette when null), which follows the active style; a plain colour as it is.
QColor KVRCompsStyleColor(Platform::TColor color, const QWidget* widget = nullptr);

// The size of an element: the menu check-mark size, plus 6 each way for kinds 4-7. Under a
// visual style other than the system style, kinds 0 and 1 take the style's check-box size.
QSize KVRCompsGetElementSize(int kind, const QWidget* widget = nullptr);
// Draws the element of `kind` into `rect`, then its glyph. With a style, kinds above 7 draw
// nothing; without one they draw no frame (and have no glyph).
void KVRCompsDrawButtonElement(int kind, QPainter& canvas, const QRect& rect,
                               const QWidget* widget = nullptr);
// Draws the glyph of `kind` (triangle for 2/3, rotate arrows for 4-7, nothing otherwise).
void KVRCompsDrawElementGlyph(int kind, QPainter& canvas, const QRect& rect,
                              const QWidget* widget = nullptr);

// Glyphs. Each is drawn twice with a solid brush: first in the shadow colour moved by one
// pixel, then in the colour.
void KVRCompsDrawTriangleDown(QPainter& canvas, const QRect& rect, int width,
                              const QColor& shadowColor, const QColor& color, int height);
void KVRCompsDrawTriangleUp(QPainter& canvas, const QRect& rect, int width,
                            const QColor& shadowColor, const QColor& color, int height);
void KVRCompsDrawRotateRightGlyph(QPainter& canvas, const QRect& rect, int length,
                                  const QColor& shadowColor, const QColor& color, int height);
void KVRCompsDrawRotateLeftGlyph(QPainter& canvas, const QRect& rect, int length,
                                 const QColor& shadowColor, const QColor& color, int height);

// The polygons the glyphs are made of; k = 1 gives the shadow copy, k = 0 the glyph itself.
QPolygon TriangleDownPolygon(const QRect& rect, int width, int height, int k);
QPolygon TriangleUpPolygon(const QRect& rect, int width, int height, int k);
QPolygon RotateRightGlyphPolygon(const QRect& rect, int length, int height, int k);
QPolygon RotateLeftGlyphPolygon(const QRect& rect, int length, int height, int k);

// The menu check-mark size the elements are measured from (13 x 13).
QSize MenuCheckMarkSize();

// Start-up registration of TKVRCompsStyleHook for every TKVRCompsStyledControl (on from the
// start; the program calls KVRCompsRegisterStyleHook right after creating its QApplication so
// that the system style is taken from the desktop's choice). Shut-down unregisters it.
void KVRCompsRegisterStyleHook();
void KVRCompsUnregisterStyleHook();
bool KVRCompsStyleHookRegistered();

// The module's start-up (KVRCompsRegisterStyleHook) and shut-down (KVRCompsUnregisterStyleHook).
void KVRComps_StyleEngine_Initialization();
void KVRComps_StyleEngine_Finalization();

enum TBorderStyle : int { bsNone, bsSingle };

class TKVRCompsStyleHook;

// The base control of the browser: a flat control with an optional thin border, opaque
// painting and no full repaint on resize. It follows style and palette changes through its
// style hook, which calls UpdateStyleColors.
class TKVRCompsStyledControl : public QWidget
{
    Q_OBJECT

public:
    explicit TKVRCompsStyledControl(QWidget* owner = nullptr);
    ~TKVRCompsStyledControl() override;

    TBorderStyle BorderStyle() const { return fBorderStyle; }
    void SetBorderStyle(TBorderStyle value);
    // The control is never 3-D: the reader always gives false, the writer keeps it flat.
    bool Ctl3d() const { return false; }
    void SetCtl3d(bool value);

    // Cursor over a pointed item, and while dragging.
    Qt::CursorShape CursorPointed() const { return fCursorPointed; }
    void SetCursorPointed(Qt::CursorShape value) { fCursorPointed = value; }
    Qt::CursorShape CursorDrag() const { return fCursorDrag; }
    void SetCursorDrag(Qt::CursorShape value) { fCursorDrag = value; }

    // Takes the colours from the style; empty here.
    virtual void UpdateStyleColors();
    // Flat look, single border, opaque painting. Called by this class's constructor; a derived
    // class that overrides it calls its own from its constructor.
    virtual void InitControlStyle();

    TKVRCompsStyleHook* StyleHook() const { return fStyleHook; }

protected:
    // Paints the contents (clipped to the area inside the border); the base fills it with the
    // window colour.
    virtual void Paint(QPainter& canvas);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateParams();

    TBorderStyle fBorderStyle = bsSingle;
    Qt::CursorShape fCursorDrag = Qt::DragCopyCursor;
    Qt::CursorShape fCursorPointed = Qt::PointingHandCursor;
    TKVRCompsStyleHook* fStyleHook = nullptr;
};

// Watches a styled control for style and palette changes and has it update its colours.
class TKVRCompsStyleHook : public QObject
{
    Q_OBJECT

public:
    explicit TKVRCompsStyleHook(TKVRCompsStyledControl* control);
    void UpdateColors();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TKVRCompsStyledControl* fControl;
};
