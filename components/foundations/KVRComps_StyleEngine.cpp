/*
 * Draws check boxes and push buttons through QStyle, or as classic Windows frames without a
 * QApplication, and implements a flat base control that tracks style changes. A draw request picks
 * the styled or the classic path for the frame, then lays a glyph over it; the glyph polygons are
 * computed apart from the painting. The first style name recorded stands for the system style, so
 * KVRCompsRegisterStyleHook has to run before the application switches styles. A shared flag
 * decides whether a new control gets a hook, which passes style and palette events back to the
 * control's UpdateStyleColors.
 */
#include "KVRComps_StyleEngine.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <qdrawutil.h>

#include <atomic>

using namespace Platform;

namespace {

// The style manager's record: the name of the system style and whether the hook is registered.
QString& SystemStyleName()
{
    static QString name;
    return name;
}

std::atomic<bool>& HookRegistered()
{
    // Starts as true, so a control built before the start-up call still gets its hook.
    static std::atomic<bool> registered { true };
    return registered;
}

QApplication* WidgetApp()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

QByteArray AsciiLower(const QString& s)
{
    return s.toLatin1().toLower();
}

void RecordSystemStyle()
{
    // The first name recorded is kept for the rest of the run; without this test a style set later
    // by the program would take the place of the system style.
    if (!SystemStyleName().isEmpty() || !WidgetApp())
        return;
    if (QStyle* style = QApplication::style())
        SystemStyleName() = style->name();
}

QPalette PaletteFor(const QWidget* widget)
{
    if (widget)
        return widget->palette();
    return QGuiApplication::palette();
}

// Paints the shadow first and the glyph second, so the glyph covers the shadow where they overlap.
// With outline, a one-pixel pen in the fill colour also covers the polygon's edges; without it the
// brush alone paints.
void DrawTwice(QPainter& canvas, const QPolygon& shadow, const QPolygon& glyph,
               const QColor& shadowColor, const QColor& color, bool outline)
{
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, false);
    for (int pass = 0; pass < 2; ++pass) {
        const QColor& c = pass == 0 ? shadowColor : color;
        if (outline)
            canvas.setPen(QPen(c, 0));
        else
            canvas.setPen(Qt::NoPen);
        canvas.setBrush(c);
        canvas.drawPolygon(pass == 0 ? shadow : glyph);
    }
    canvas.restore();
}

void DrawClassicElement(int kind, QPainter& canvas, const QRect& rect, const QWidget* widget)
{
    const QPalette pal = PaletteFor(widget);
    if (kind == 0 || kind == 1) {
        const QBrush base = pal.brush(QPalette::Base);
        qDrawWinPanel(&canvas, rect, pal, true, &base);
        if (kind == 0) {
            // A tick inside the sunken frame.
            const QRect in = rect.adjusted(2, 2, -2, -2);
            canvas.save();
            canvas.setRenderHint(QPainter::Antialiasing, false);
            canvas.setPen(QPen(pal.color(QPalette::Text), 2));
            // For a 13 x 13 rect at 0,0 the inner rect runs from 2 to 10 and is 9 wide, so the
            // tick goes from (3,6) down to (5,9) and up to (9,3).
            const int x0 = in.left() + in.width() / 5;
            const int ym = in.top() + in.height() / 2;
            const int x1 = in.left() + in.width() * 2 / 5;
            const int y1 = in.bottom() - in.height() / 5;
            const int x2 = in.right() - in.width() / 5;
            const int y2 = in.top() + in.height() / 5;
            canvas.drawPolyline(QPolygon({ QPoint(x0, ym), QPoint(x1, y1), QPoint(x2, y2) }));
            canvas.restore();
        }
        return;
    }
    const bool pushed = (kind % 2) == 1;
    const QBrush face = pal.brush(QPalette::Button);
    qDrawWinButton(&canvas, rect, pal, pushed, &face);
}

void DrawStyledElement(int kind, QPainter& canvas, const QRect& rect, const QWidget* widget)
{
    QStyle* style = QApplication::style();
    if (widget)
        style = widget->style();
    QStyleOptionButton opt;
    opt.rect = rect;
    opt.palette = PaletteFor(widget);
    opt.state = QStyle::State_Enabled;
    if (kind == 0 || kind == 1) {
        opt.state |= kind == 0 ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &canvas, widget);
        return;
    }
    const bool pushed = (kind % 2) == 1;
    opt.state |= pushed ? (QStyle::State_Sunken | QStyle::State_On) : QStyle::State_Raised;
    style->drawControl(QStyle::CE_PushButtonBevel, &opt, &canvas, widget);
}

} // namespace

QStyle* KVRCompsStyleServices()
{
    if (!WidgetApp())
        return nullptr;
    return QApplication::style();
}

bool KVRCompsStyleEnabled()
{
    return KVRCompsStyleServices() != nullptr;
}

bool KVRCompsIsSystemStyle()
{
    QStyle* style = KVRCompsStyleServices();
    if (!style)
        return true;
    // If nothing was recorded before, the style active now becomes the system style and the answer
    // is true. The comparison is by name, so a new instance of the same style still counts as the
    // system style.
    RecordSystemStyle();
    return AsciiLower(style->name()) == AsciiLower(SystemStyleName());
}

QColor KVRCompsStyleColor(TColor color, const QWidget* widget)
{
    return ColorFromTColor(color, PaletteFor(widget));
}

QSize MenuCheckMarkSize()
{
    return QSize(13, 13);
}

QSize KVRCompsGetElementSize(int kind, const QWidget* widget)
{
    QSize size = MenuCheckMarkSize();
    if (kind >= 4 && kind <= 7)
        size += QSize(6, 6);
    // Replaces the base size instead of adding to it, because a check box drawn by another style
    // has that style's own indicator size.
    if ((kind == 0 || kind == 1) && KVRCompsStyleEnabled() && !KVRCompsIsSystemStyle()) {
        QStyle* style = widget ? widget->style() : QApplication::style();
        QStyleOptionButton opt;
        opt.state = QStyle::State_Enabled | (kind == 0 ? QStyle::State_On : QStyle::State_Off);
        size = QSize(style->pixelMetric(QStyle::PM_IndicatorWidth, &opt, widget),
                     style->pixelMetric(QStyle::PM_IndicatorHeight, &opt, widget));
    }
    return size;
}

void KVRCompsDrawButtonElement(int kind, QPainter& canvas, const QRect& rect, const QWidget* widget)
{
    if (KVRCompsStyleEnabled()) {
        if (kind < 0 || kind > 7)
            return;
        DrawStyledElement(kind, canvas, rect, widget);
    } else if (kind >= 0 && kind <= 7) {
        DrawClassicElement(kind, canvas, rect, widget);
    }
    // The glyph comes last because the frame fills its background and would cover it.
    KVRCompsDrawElementGlyph(kind, canvas, rect, widget);
}

void KVRCompsDrawElementGlyph(int kind, QPainter& canvas, const QRect& rect, const QWidget* widget)
{
    auto color = [widget](TColor c) { return KVRCompsStyleColor(c, widget); };
    switch (kind) {
    case 2:
    case 3:
        KVRCompsDrawTriangleDown(canvas, rect, 6, color(clBtnHighlight), color(clBtnText), 3);
        break;
    case 4:
        KVRCompsDrawRotateRightGlyph(canvas, rect, 6, color(clBtnShadow), color(clBtnText), 8);
        break;
    case 5:
        KVRCompsDrawRotateRightGlyph(canvas, rect, 6, color(clBtnShadow), color(clBtnHighlight), 8);
        break;
    case 6:
        KVRCompsDrawRotateLeftGlyph(canvas, rect, 6, color(clBtnShadow), color(clBtnText), 8);
        break;
    case 7:
        KVRCompsDrawRotateLeftGlyph(canvas, rect, 6, color(clBtnShadow), color(clBtnHighlight), 8);
        break;
    default:
        break;
    }
}

// Divisions truncate toward zero, as C++ integer division does.

QPolygon TriangleDownPolygon(const QRect& rect, int a, int b, int k)
{
    // Centres the a x b triangle in the rect, then moves it k right and k down. In a 13 x 13 rect
    // at 0,0 with a = 6, b = 3 and k = 0, d is 3 and e is 5, giving (3,5), (9,5) and the tip
    // (6,8).
    const int d = (rect.width() - a) / 2;
    const int e = (rect.height() - b) / 2;
    const int x0 = rect.left() + d + k;
    const int top = rect.top();
    return QPolygon({ QPoint(x0, top + e + k), QPoint(x0 + a, top + e + k),
                      QPoint(x0 + a / 2, top + e + k + b) });
}

QPolygon TriangleUpPolygon(const QRect& rect, int a, int b, int k)
{
    // Same centring as TriangleDownPolygon with the base below: the same numbers give (3,8), (9,8)
    // and the tip (6,5).
    const int d = (rect.width() - a) / 2;
    const int e = (rect.height() - b) / 2;
    const int x0 = rect.left() + d + k;
    const int top = rect.top();
    return QPolygon({ QPoint(x0, top + e + b + k), QPoint(x0 + a, top + e + b + k),
                      QPoint(x0 + a / 2, top + e + k) });
}

namespace {

struct ArrowMetrics
{
    // c is the length of the arrowhead, h half its height, g half the thickness of the shaft, f
    // the side gap, Y0 the lower end of the upright part and Y1 the centre line of the horizontal
    // part.
    int c, h, g, f, Y0, Y1;
};

ArrowMetrics ArrowMetricsFor(const QRect& rect, int a, int b)
{
    ArrowMetrics m {};
    // For a 19 x 19 rect at 0,0 with a = 6 and b = 8: c = 4, h = 4, g = 1, f = 4 and o = 3, so Y0
    // = 18 - 3 = 15 and Y1 = 7.
    m.c = 2 * ((a / 3 + 3) / 2);
    m.h = (a / 2 + 6) / 2;
    m.g = (a + b) / 40 + 1;
    m.f = (rect.width() - a - m.c) / 2;
    const int o = (rect.height() - b - m.h) / 2;
    m.Y0 = rect.bottom() - o;
    m.Y1 = m.Y0 - b;
    return m;
}

} // namespace

QPolygon RotateRightGlyphPolygon(const QRect& rect, int a, int b, int k)
{
    const ArrowMetrics m = ArrowMetricsFor(rect, a, b);
    // The outline climbs the upright part, turns right and runs round the arrowhead. In the 19 x
    // 19 example X is 4 and the tip is at (14,7). The shadow moves left and down, so with k = 1
    // its tip is at (13,8).
    const int X = rect.left() + m.f;
    const int c = m.c, h = m.h, g = m.g, Y0 = m.Y0, Y1 = m.Y1;
    return QPolygon({ QPoint(X - g - k, Y0 + k), QPoint(X - g - k, Y1 - g + k),
                      QPoint(X + a - k, Y1 - g + k), QPoint(X + a - k, Y1 - h + k),
                      QPoint(X + a + c - k, Y1 + k), QPoint(X + a - k, Y1 + h + k),
                      QPoint(X + a - k, Y1 + g + k), QPoint(X + g - k, Y1 + g + k),
                      QPoint(X + g - k, Y0 + k), QPoint(X - g - k, Y0 + k) });
}

QPolygon RotateLeftGlyphPolygon(const QRect& rect, int a, int b, int k)
{
    const ArrowMetrics m = ArrowMetricsFor(rect, a, b);
    // Mirrors the right arrow by measuring from the right edge with the x offsets reversed: X is
    // 14 and the tip is at (4,7). The shadow moves right and down, to (5,8).
    const int X = rect.right() - m.f;
    const int c = m.c, h = m.h, g = m.g, Y0 = m.Y0, Y1 = m.Y1;
    return QPolygon({ QPoint(X + g + k, Y0 + k), QPoint(X + g + k, Y1 - g + k),
                      QPoint(X - a + k, Y1 - g + k), QPoint(X - a + k, Y1 - h + k),
                      QPoint(X - a - c + k, Y1 + k), QPoint(X - a + k, Y1 + h + k),
                      QPoint(X - a + k, Y1 + g + k), QPoint(X - g + k, Y1 + g + k),
                      QPoint(X - g + k, Y0 + k), QPoint(X + g + k, Y0 + k) });
}

void KVRCompsDrawTriangleDown(QPainter& canvas, const QRect& rect, int width,
                              const QColor& shadowColor, const QColor& color, int height)
{
    DrawTwice(canvas, TriangleDownPolygon(rect, width, height, 1),
              TriangleDownPolygon(rect, width, height, 0), shadowColor, color, true);
}

void KVRCompsDrawTriangleUp(QPainter& canvas, const QRect& rect, int width,
                            const QColor& shadowColor, const QColor& color, int height)
{
    DrawTwice(canvas, TriangleUpPolygon(rect, width, height, 1),
              TriangleUpPolygon(rect, width, height, 0), shadowColor, color, true);
}

void KVRCompsDrawRotateRightGlyph(QPainter& canvas, const QRect& rect, int length,
                                  const QColor& shadowColor, const QColor& color, int height)
{
    DrawTwice(canvas, RotateRightGlyphPolygon(rect, length, height, 1),
              RotateRightGlyphPolygon(rect, length, height, 0), shadowColor, color, false);
}

void KVRCompsDrawRotateLeftGlyph(QPainter& canvas, const QRect& rect, int length,
                                 const QColor& shadowColor, const QColor& color, int height)
{
    DrawTwice(canvas, RotateLeftGlyphPolygon(rect, length, height, 1),
              RotateLeftGlyphPolygon(rect, length, height, 0), shadowColor, color, false);
}

void KVRCompsRegisterStyleHook()
{
    // Without a QApplication this records nothing, and the style active at the first later attempt
    // that finds one is taken instead. The flag is set either way.
    RecordSystemStyle();
    HookRegistered() = true;
}

void KVRCompsUnregisterStyleHook()
{
    // Affects controls built from now on; existing hooks keep working and the recorded style name
    // stays.
    HookRegistered() = false;
}

bool KVRCompsStyleHookRegistered()
{
    return HookRegistered();
}

void KVRComps_StyleEngine_Initialization()
{
    KVRCompsRegisterStyleHook();
}

void KVRComps_StyleEngine_Finalization()
{
    KVRCompsUnregisterStyleHook();
}

// ---------------------------------------------------------------------------------------------
// TKVRCompsStyledControl
// ---------------------------------------------------------------------------------------------

TKVRCompsStyledControl::TKVRCompsStyledControl(QWidget* owner)
    : QWidget(owner)
{
    resize(100, 100);
    fCursorPointed = Qt::PointingHandCursor;
    fCursorDrag = Qt::DragCopyCursor;
    // A virtual call from a constructor reaches this class's version, not an override. The same
    // holds for UpdateStyleColors, which the new hook calls at once, so a derived class needs its
    // own call to get its first colours.
    InitControlStyle();
    if (KVRCompsStyleHookRegistered())
        fStyleHook = new TKVRCompsStyleHook(this);
}

TKVRCompsStyledControl::~TKVRCompsStyledControl() = default;

void TKVRCompsStyledControl::InitControlStyle()
{
    SetCtl3d(false);
    fBorderStyle = bsSingle;
    // Opaque: the control paints every pixel of its area. Static contents: a resize repaints
    // only the newly exposed part (and the border, see resizeEvent).
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAttribute(Qt::WA_StaticContents, true);
    // Needed although fBorderStyle already starts as bsSingle: SetBorderStyle returns early for an
    // unchanged value, and the margins would stay unset.
    CreateParams();
}

void TKVRCompsStyledControl::UpdateStyleColors() { }

void TKVRCompsStyledControl::SetBorderStyle(TBorderStyle value)
{
    if (value == fBorderStyle)
        return;
    fBorderStyle = value;
    CreateParams();
}

void TKVRCompsStyledControl::SetCtl3d(bool value)
{
    // Whatever the value, the control stays flat.
    (void)value;
}

void TKVRCompsStyledControl::CreateParams()
{
    // The margin keeps Paint off the border: with bsSingle, a 100 x 100 control has a contents
    // rect of 98 x 98 at (1,1).
    const int m = fBorderStyle == bsSingle ? 1 : 0;
    setContentsMargins(m, m, m, m);
    update();
}

void TKVRCompsStyledControl::Paint(QPainter& canvas)
{
    // With WA_OpaquePaintEvent Qt does not erase the background, so an override has to cover the
    // whole contents rect too, or old pixels stay visible.
    canvas.fillRect(contentsRect(), palette().brush(QPalette::Window));
}

void TKVRCompsStyledControl::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter canvas(this);
    // Save and restore undo the clip and any pen, brush or transform Paint leaves behind; the
    // border lies outside the clip and would not appear otherwise.
    canvas.save();
    canvas.setClipRect(contentsRect());
    Paint(canvas);
    canvas.restore();
    if (fBorderStyle == bsSingle) {
        canvas.setRenderHint(QPainter::Antialiasing, false);
        canvas.setPen(QPen(KVRCompsStyleColor(clWindowFrame, this), 0));
        canvas.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rect's width and height, hence the - 1 to
        // stay inside the control.
        canvas.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TKVRCompsStyledControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (fBorderStyle != bsSingle)
        return;
    // With static contents only the new area is repainted: redraw the old and the new right
    // and bottom border lines too.
    const QSize old = event->oldSize();
    const QSize now = event->size();
    // When the width grows from 100 to 120, column 99 still shows the old border line and column
    // 119 needs the new one. The first resize can carry an invalid old size, which the test below
    // skips.
    for (const QSize& s : { old, now }) {
        if (s.width() > 0 && s.height() > 0) {
            update(QRect(s.width() - 1, 0, 1, s.height()));
            update(QRect(0, s.height() - 1, s.width(), 1));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TKVRCompsStyleHook
// ---------------------------------------------------------------------------------------------

TKVRCompsStyleHook::TKVRCompsStyleHook(TKVRCompsStyledControl* control)
    : QObject(control)
    , fControl(control)
{
    if (fControl)
        fControl->installEventFilter(this);
    UpdateColors();
}

void TKVRCompsStyleHook::UpdateColors()
{
    if (fControl)
        fControl->UpdateStyleColors();
}

bool TKVRCompsStyleHook::eventFilter(QObject* watched, QEvent* event)
{
    // Runs before the control handles the event and does not consume it, since the base filter
    // returns false.
    if (watched == fControl
        && (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange))
        UpdateColors();
    return QObject::eventFilter(watched, event);
}
