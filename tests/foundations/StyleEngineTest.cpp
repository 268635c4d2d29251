/*
 * Checks how button elements are drawn and measured, how colour numbers map to palette colours,
 * and how a control follows changes of style. The polygon tests compare computed points, and the
 * drawing tests paint arrows into a 20 x 20 image and read single pixels. Style, palette and the
 * registration of the style hook belong to the whole application, so a test that changes them has
 * to put them back; the two switch classes do so in their destructors. Tests that rely on the hook
 * register it themselves and do not count on an earlier test.
 */
#include "KVRComps_StyleEngine.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"
#include "TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <memory>

using namespace Platform;

namespace {

QPolygon Points(std::initializer_list<QPoint> points)
{
    return QPolygon(QList<QPoint>(points));
}

// Switches the application's style for one test and back.
class StyleSwitch
{
public:
    // Keeps the name and not the pointer, because QApplication::setStyle takes over the new style
    // and deletes the one before it.
    explicit StyleSwitch(const QString& name)
        : fOld(QApplication::style()->name())
    {
        QApplication::setStyle(QStyleFactory::create(name));
    }
    // Creates the old style anew from its name, so a QStyle pointer fetched during the switch must
    // not be used afterwards.
    ~StyleSwitch() { QApplication::setStyle(QStyleFactory::create(fOld)); }

private:
    QString fOld;
};

// A palette with colours that tell the glyph parts apart.
class PaletteSwitch
{
public:
    PaletteSwitch()
        : fOld(QApplication::palette())
    {
        // Starts from a copy of the current palette, so the roles not set here keep their colours.
        QPalette pal = fOld;
        pal.setColor(QPalette::Light, QColor(255, 0, 0)); // clBtnHighlight
        pal.setColor(QPalette::Dark, QColor(0, 0, 255)); // clBtnShadow
        pal.setColor(QPalette::ButtonText, QColor(0, 255, 0)); // clBtnText
        QApplication::setPalette(pal);
    }
    ~PaletteSwitch() { QApplication::setPalette(fOld); }

private:
    QPalette fOld;
};

// Counts the calls of UpdateStyleColors. A call made while the base class is being constructed
// does not reach this override, so the count starts at 0.
class CountingControl : public TKVRCompsStyledControl
{
public:
    int updates = 0;
    void UpdateStyleColors() override { ++updates; }
};

} // namespace

TEST(StyleEngine, RotateArrowPolygons)
{
    const QRect r(0, 0, 20, 20); // left 0, right 19, bottom 19
    // f = (20 - 6 - 4) div 2 = 5, o = (20 - 8 - 4) div 2 = 4, Y0 = 15, Y1 = 7; c = 4, h = 4, g = 1.
    EXPECT_EQ(RotateRightGlyphPolygon(r, 6, 8, 0),
              Points({ { 4, 15 },
                       { 4, 6 },
                       { 11, 6 },
                       { 11, 3 },
                       { 15, 7 },
                       { 11, 11 },
                       { 11, 8 },
                       { 6, 8 },
                       { 6, 15 },
                       { 4, 15 } }));
    // The shadow moves one pixel left and down.
    EXPECT_EQ(RotateRightGlyphPolygon(r, 6, 8, 1),
              Points({ { 3, 16 },
                       { 3, 7 },
                       { 10, 7 },
                       { 10, 4 },
                       { 14, 8 },
                       { 10, 12 },
                       { 10, 9 },
                       { 5, 9 },
                       { 5, 16 },
                       { 3, 16 } }));
    // The left arrow mirrors it from the right edge (X = 19 - 5); its shadow moves right and down.
    EXPECT_EQ(RotateLeftGlyphPolygon(r, 6, 8, 0),
              Points({ { 15, 15 },
                       { 15, 6 },
                       { 8, 6 },
                       { 8, 3 },
                       { 4, 7 },
                       { 8, 11 },
                       { 8, 8 },
                       { 13, 8 },
                       { 13, 15 },
                       { 15, 15 } }));
    // The first point of the left arrow is (15, 15), and an offset of 1 moves it right and down to
    // (16, 16).
    EXPECT_EQ(RotateLeftGlyphPolygon(r, 6, 8, 1)[0], QPoint(16, 16));

    // An offset rectangle moves every point with it.
    const QPolygon moved = RotateRightGlyphPolygon(QRect(100, 50, 20, 20), 6, 8, 0);
    // The rectangle's corner must enter as a plain shift: the same 20 x 20 size at (100, 50) gives
    // the same shape, translated.
    EXPECT_EQ(moved, RotateRightGlyphPolygon(r, 6, 8, 0).translated(100, 50));
    // Odd sizes truncate: f = (21 - 10) div 2 = 5, o = (19 - 12) div 2 = 3.
    EXPECT_EQ(RotateRightGlyphPolygon(QRect(0, 0, 21, 19), 6, 8, 0)[0], QPoint(4, 18 - 3));
}

TEST(StyleEngine, TrianglePolygons)
{
    const QRect r(10, 20, 13, 9); // W 13, H 9: d = 3, e = 3
    // The base starts at 10 + 3 = 13 and 20 + 3 = 23 and is 6 wide, up to 19. The tip lies in the
    // middle at 13 + 3 = 16 and 3 lower, at 26.
    EXPECT_EQ(TriangleDownPolygon(r, 6, 3, 0), Points({ { 13, 23 }, { 19, 23 }, { 16, 26 } }));
    EXPECT_EQ(TriangleDownPolygon(r, 6, 3, 1), Points({ { 14, 24 }, { 20, 24 }, { 17, 27 } }));
    // The upward triangle uses the same box with base and tip swapped: the base is at 26 and the
    // tip at 23. Its shadow moves right and down like the other one.
    EXPECT_EQ(TriangleUpPolygon(r, 6, 3, 0), Points({ { 13, 26 }, { 19, 26 }, { 16, 23 } }));
    EXPECT_EQ(TriangleUpPolygon(r, 6, 3, 1), Points({ { 14, 27 }, { 20, 27 }, { 17, 24 } }));
}

TEST(StyleEngine, PressedRotateRightDrawsHighlightOverAShadowLeftAndBelow)
{
    // Has to stand before the drawing, which takes its colours from the application's palette at
    // that moment.
    PaletteSwitch colours;
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The painter lives in a block of its own, so that painting has ended before the pixels
        // are read.
        QPainter p(&img);
        KVRCompsDrawElementGlyph(5, p, img.rect());
    }
    const QColor highlight(255, 0, 0), shadow(0, 0, 255);
    // The highlight is painted after the shadow: the shadow's stem covers x 3 to 5, so x 5 belongs
    // to both and must show the highlight, while x 3 belongs to the shadow alone.
    EXPECT_EQ(img.pixelColor(5, 12), highlight); // the stem, x 4..6
    EXPECT_EQ(img.pixelColor(3, 12), shadow); // the shadow copy one pixel to the left
    EXPECT_EQ(img.pixelColor(12, 7), highlight); // the head
    EXPECT_EQ(img.pixelColor(5, 17), Qt::white); // below both
    EXPECT_EQ(img.pixelColor(17, 7), Qt::white); // right of the head

    // Kind 4 draws the same arrow in the button text colour.
    img.fill(Qt::white);
    {
        QPainter p(&img);
        KVRCompsDrawElementGlyph(4, p, img.rect());
    }
    EXPECT_EQ(img.pixelColor(5, 12), QColor(0, 255, 0));
    EXPECT_EQ(img.pixelColor(3, 12), shadow);
}

TEST(StyleEngine, ElementsOutsideTheKindsDrawNothing)
{
    // The element drawing is tested with styling on, so that an untouched image speaks about the
    // kind and not about the setting.
    ASSERT_TRUE(KVRCompsStyleEnabled());
    // Valid kinds are 0 to 7, so 8 is the first one beyond them and -1 the last one before.
    for (int kind : { 8, 9, 255, -1 }) {
        QImage img(20, 20, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            KVRCompsDrawButtonElement(kind, p, img.rect());
        }
        QImage white(20, 20, QImage::Format_RGB32);
        white.fill(Qt::white);
        EXPECT_EQ(img, white) << kind;
    }
    // A kind inside the range draws something.
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        KVRCompsDrawButtonElement(6, p, img.rect());
    }
    QImage white(20, 20, QImage::Format_RGB32);
    white.fill(Qt::white);
    // The counterpart to the loop above: without it, a function that never draws would pass.
    EXPECT_NE(img, white);
}

TEST(StyleEngine, ElementSizesFromTheMenuCheckMarkOrTheStyle)
{
    KVRCompsRegisterStyleHook();
    ASSERT_TRUE(KVRCompsIsSystemStyle());
    // Taken before the style is switched, and still the expected measure for kinds 2 and 4
    // afterwards.
    const QSize check = MenuCheckMarkSize();
    // Kinds 4 to 7 are 6 pixels larger each way than the check mark: 13 x 13 would become 19 x 19.
    for (int kind = 0; kind <= 7; ++kind)
        EXPECT_EQ(KVRCompsGetElementSize(kind), kind >= 4 ? check + QSize(6, 6) : check) << kind;

    // Picks a style that differs from the running one, since switching to the same style would
    // leave the system style in place.
    const QString other = QApplication::style()->name().compare("windows", Qt::CaseInsensitive) == 0
        ? "Fusion"
        : "Windows";
    StyleSwitch styled(other);
    EXPECT_TRUE(KVRCompsStyleEnabled());
    EXPECT_FALSE(KVRCompsIsSystemStyle());
    QStyle* style = KVRCompsStyleServices();
    const QSize indicator(style->pixelMetric(QStyle::PM_IndicatorWidth),
                          style->pixelMetric(QStyle::PM_IndicatorHeight));
    // Under another style kinds 0 and 1 take the indicator size of that style, while kinds 2 and 4
    // stay with the menu check mark.
    EXPECT_EQ(KVRCompsGetElementSize(0), indicator);
    EXPECT_EQ(KVRCompsGetElementSize(1), indicator);
    EXPECT_EQ(KVRCompsGetElementSize(4), check + QSize(6, 6));
    EXPECT_EQ(KVRCompsGetElementSize(2), check);
}

TEST(StyleEngine, StyleColorMapsSystemColoursOnly)
{
    // A plain colour number holds red in its lowest byte: 0x00336699 is blue 33, green 66, red 99.
    EXPECT_EQ(KVRCompsStyleColor(0x00336699), QColor(0x99, 0x66, 0x33));
    EXPECT_EQ(KVRCompsStyleColor(clBtnFace), QApplication::palette().color(QPalette::Button));

    QWidget w;
    QPalette pal = w.palette();
    pal.setColor(QPalette::Button, QColor(1, 2, 3));
    w.setPalette(pal);
    // With a widget given, its own palette decides and not the application's.
    EXPECT_EQ(KVRCompsStyleColor(clBtnFace, &w), QColor(1, 2, 3));
}

TEST(StyledControl, StartsFlatWithASingleBorder)
{
    TKVRCompsStyledControl c;
    EXPECT_EQ(c.size(), QSize(100, 100));
    EXPECT_EQ(c.BorderStyle(), bsSingle);
    EXPECT_EQ(c.contentsMargins(), QMargins(1, 1, 1, 1));
    EXPECT_EQ(c.CursorPointed(), Qt::PointingHandCursor);
    EXPECT_EQ(c.CursorDrag(), Qt::DragCopyCursor);
    // Qt does not erase the background of such a widget, so the control has to paint its whole
    // area itself.
    EXPECT_TRUE(c.testAttribute(Qt::WA_OpaquePaintEvent));
    c.SetCtl3d(true);
    // Setting Ctl3d to true has no effect; the control stays flat.
    EXPECT_FALSE(c.Ctl3d());
    c.SetBorderStyle(bsNone);
    EXPECT_EQ(c.contentsMargins(), QMargins(0, 0, 0, 0));

    // The border is drawn around the contents in the window-frame colour.
    c.SetBorderStyle(bsSingle);
    const QImage shot = c.grab().toImage();
    const QRgb frame = KVRCompsStyleColor(clWindowFrame, &c).rgb();
    // The control is 100 x 100, so x 0 and the corner (99, 99) lie on the border of one pixel, and
    // (50, 50) lies in the contents.
    EXPECT_EQ(shot.pixel(0, 50), frame);
    EXPECT_EQ(shot.pixel(99, 99), frame);
    EXPECT_EQ(shot.pixel(50, 50), c.palette().color(QPalette::Window).rgb());
}

TEST(StyledControl, PaletteAndStyleChangesReachUpdateStyleColors)
{
    KVRCompsRegisterStyleHook();
    // QWidget::setStyle does not take ownership. Locals are destroyed in reverse order, so the
    // style has to be declared before the control.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion")); // outlives the control
    CountingControl c;
    ASSERT_NE(c.StyleHook(), nullptr);
    EXPECT_EQ(c.updates, 0); // the hook's first call runs before the override exists

    QPalette pal = c.palette();
    pal.setColor(QPalette::Window, QColor(9, 9, 9));
    c.setPalette(pal);
    // At least one call is asked for, not exactly one, as a single change may be reported several
    // times.
    EXPECT_GE(c.updates, 1);

    const int before = c.updates;
    c.setStyle(fusion.get());
    EXPECT_GT(c.updates, before);

    // A change of the application's palette reaches a control without a palette of its own.
    CountingControl plain;
    {
        PaletteSwitch colours;
        // The new palette may reach the widget through the event loop, so the test waits up to 5
        // seconds. The switch must stay in scope meanwhile, or the old palette would be back.
        EXPECT_TRUE(
            TestSupport::WaitUntil([&] { return plain.updates > 0; }, std::chrono::seconds(5)));
    }

    // Without the registration a control gets no hook.
    KVRCompsUnregisterStyleHook();
    CountingControl unhooked;
    // An EXPECT, so that a failure does not leave the test before the hook is registered again for
    // the tests that follow.
    EXPECT_EQ(unhooked.StyleHook(), nullptr);
    KVRCompsRegisterStyleHook();
}

TEST(StyleOptions, RefreshThemeInfoMeasuresTheElements)
{
    TTB_Browser_StyleOptions style;
    // No refresh is called here: a new object already holds the sizes. The check box is kind 0,
    // the info box kind 2 and the rotate buttons kind 4.
    EXPECT_EQ(style.GetThemeElementInfo(thmele_CheckBox).Size, KVRCompsGetElementSize(0));
    EXPECT_EQ(style.GetThemeElementInfo(thmele_InfoBox).Size, KVRCompsGetElementSize(2));
    EXPECT_EQ(style.GetThemeElementInfo(thmele_RotateButtons).Size, KVRCompsGetElementSize(4));
}
