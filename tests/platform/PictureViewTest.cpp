// The zoomable picture view: fitting and zoom follow the full picture's size whatever stands in
// for it; the wheel zooms about the point under the mouse; dragging scrolls, never past the
// picture's edges.

#include "PictureView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// The full-picture point under a view point.
QPointF PicturePoint(const Platform::PictureView& v, const QPointF& at)
{
    return (at - v.Origin()) / (v.Zoom() / 100.0);
}

} // namespace

TEST(PictureView, ZoomFollowsTheFullPictureAndTheMouse)
{
    Platform::PictureView view;
    view.resize(200, 150);
    int changes = 0;
    view.OnViewChange = [&](Platform::PictureView*) { ++changes; };

    // A quarter-size stand-in of a 400 x 300 picture: fitted at 50 %, centred.
    QImage standIn(100, 75, QImage::Format_RGB32);
    standIn.fill(Qt::red);
    view.SetPicture(standIn, QSize(400, 300));
    view.Fit();
    EXPECT_DOUBLE_EQ(view.Zoom(), 50.0);
    EXPECT_EQ(view.Origin(), QPointF(0, 0));
    EXPECT_EQ(changes, 1);
    // The whole picture takes its place at the same zoom.
    QImage whole(400, 300, QImage::Format_RGB32);
    whole.fill(Qt::blue);
    view.SetPicture(whole);
    EXPECT_DOUBLE_EQ(view.Zoom(), 50.0);
    EXPECT_EQ(view.FullSize(), QSize(400, 300));
    // A picture smaller than the view is shown at 100 %, centred.
    view.SetPicture(QImage(40, 30, QImage::Format_RGB32));
    view.Fit();
    EXPECT_DOUBLE_EQ(view.Zoom(), 100.0);
    EXPECT_EQ(view.Origin(), QPointF(80, 60));
    view.SetPicture(whole);
    view.Fit();

    // One notch of the wheel zooms in by a quarter about the mouse.
    const QPointF at(150, 40);
    const QPointF under = PicturePoint(view, at);
    QWheelEvent wheel(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_DOUBLE_EQ(view.Zoom(), 62.5);
    EXPECT_NEAR(PicturePoint(view, at).x(), under.x(), 1e-9);
    EXPECT_NEAR(PicturePoint(view, at).y(), under.y(), 1e-9);

    // Dragging scrolls, held at the picture's edges (250 x 187.5 in a 200 x 150 view).
    view.SetZoom(62.5);
    const auto drag = [&](QPointF from, QPointF to) {
        QMouseEvent press(QEvent::MouseButtonPress, from, view.mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, to, view.mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        QApplication::sendEvent(&view, &move);
        QApplication::sendEvent(&view, &release);
    };
    drag(QPointF(100, 100), QPointF(400, 400));
    EXPECT_EQ(view.Origin(), QPointF(0, 0));
    drag(QPointF(100, 100), QPointF(-400, -400));
    EXPECT_EQ(view.Origin(), QPointF(-50, -37.5));
    drag(QPointF(100, 100), QPointF(110, 100));
    EXPECT_EQ(view.Origin(), QPointF(-40, -37.5));
}

TEST(PictureView, TheChessboardShowsThroughTransparentPartsOnly)
{
    Platform::PictureView view;
    view.resize(64, 64);
    // A 32 x 32 picture at 100 %, from (16, 16): clear on the left half, opaque red on the right.
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
        for (int x = 16; x < 32; ++x)
            picture.setPixelColor(x, y, Qt::red);
    view.SetPicture(picture);
    view.Fit();
    ASSERT_EQ(view.Origin(), QPointF(16, 16));

    const QColor grey(0xE0, 0xE0, 0xE0);
    struct Case
    {
        bool chessboard;
        QPoint at;
        QColor expected;
    };
    const Case cases[] = {
        { false, { 2, 2 }, QColor(0xC0, 0xC0, 0xC0) }, // the silver around the picture
        { false, { 20, 20 }, QColor(0xC0, 0xC0, 0xC0) },
        { true, { 2, 2 }, Qt::darkBlue }, // the backdrop colour around the picture
        { true, { 20, 20 }, Qt::white }, // the picture's first square
        { true, { 28, 20 }, grey }, // its neighbours
        { true, { 20, 28 }, grey },
        { true, { 28, 28 }, Qt::white },
        { true, { 36, 20 }, Qt::red }, // an opaque part hides the board
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chessboard << " " << c.at.x() << "," << c.at.y());
        if (c.chessboard)
            view.SetBackdrop(Qt::darkBlue, true);
        EXPECT_EQ(view.grab().toImage().pixelColor(c.at), c.expected);
    }
}
