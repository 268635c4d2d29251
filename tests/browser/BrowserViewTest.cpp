// The browser's view, offscreen: thumbs painted where the grid puts them, the empty view, the
// scroll bar coming and going, geometry between points and cells, navigation, and content asked
// for while painting.

#include "KVRComps_ThumbsBrowser.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<TThumbsBrowser> NewBrowser(int w, int h)
{
    auto b = std::make_unique<TThumbsBrowser>();
    b->resize(w, h);
    b->finishSetup();
    return b;
}

// Thumbs of no file (the host's own), shown.
void AddGeneralThumbs(TThumbsBrowser& b, int n)
{
    for (int i = 0; i < n; ++i)
        b.CreateThumb(tborig_Manual, true, [i](TThumbEx* t) {
            t->SetSourceFileName(QStringLiteral("/host/%1").arg(i));
        });
    b.RefreshDisplay();
}

QColor Mean(const QImage& image, const QRect& r)
{
    qint64 sr = 0, sg = 0, sb = 0, n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            sr += c.red();
            sg += c.green();
            sb += c.blue();
            ++n;
        }
    }
    return n ? QColor(int(sr / n), int(sg / n), int(sb / n)) : QColor();
}

bool Near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(BrowserView, RendersCorpusPicturesWhereTheGridPutsThem)
{
    QTemporaryDir tmp;
    const QDir corpus(TestSupport::CorpusDir() + "/orientation");
    const QStringList names
        = corpus.entryList({ "Landscape_*.jpg", "Portrait_*.jpg" }, QDir::Files);
    ASSERT_GE(names.size(), 6);
    for (const QString& n : names.mid(0, 6))
        ASSERT_TRUE(QFile::copy(corpus.filePath(n), tmp.filePath(n)));

    auto b = NewBrowser(500, 340);
    const QColor bg(225, 232, 240);
    b->SetBackgroundColor(bg);
    b->SampleThumb()->SetShowSettings(
        { th_ShowCaption, th_ShowCheckBox, th_ShowRotateButtons, th_ShowRatingBox });
    b->show();
    int allLoaded = 0;
    b->OnAllThumbsLoaded = [&](TThumbsBrowser*) { ++allLoaded; };
    b->StartBrowsing(tmp.path());
    ASSERT_EQ(b->ThumbsCount(), 6);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return allLoaded > 0; }, std::chrono::seconds(60)));
    for (int i = 0; i < b->ThumbsCount(); ++i) {
        const TThumbEx* t = b->Thumbat(i);
        ASSERT_FALSE(t->IsEmpty()) << t->SourceFileName().toStdString();
    }
    b->Thumbat(0)->SetRating(2);
    b->SelectThumb(b->Thumbat(1), true);
    b->RotateMarkThumb(b->Thumbat(2), tRmLeft);
    b->RefreshDisplay();
    const QImage shot = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The picture of the view is kept only for the test's own run, outside the browsed folder.
    QTemporaryDir shots;
    const QString out = shots.path() + "/BrowserView_corpus.png";
    EXPECT_TRUE(shot.save(out)) << out.toStdString();

    // Cells of 112 x 112 plus two caption lines: 4 fit across 498, and the 2 rows fit in 338
    // without a scroll bar.
    const TThumbsBrowser_GridLayout& g = b->GridLayout();
    const int lines = b->SampleThumb()->FontHeight();
    ASSERT_GT(lines, 0);
    EXPECT_EQ(g.fpassoy, 112 + 2 * lines);
    EXPECT_EQ(g.fNColumns, 4);
    EXPECT_EQ(g.fNRows, 2);
    EXPECT_FALSE(b->ScrollBarShown());
    EXPECT_EQ(b->FirstDisplayedIdx(), 0);
    EXPECT_EQ(b->LastDisplayedIdx(), 5);
    for (int i = 0; i < 4; ++i) { // the first row lies on screen whole
        TThumbEx* t = b->Thumbat(i);
        const QRect cell = b->RectThumb2Browser(i);
        EXPECT_EQ(cell.size(), QSize(104, 104 + 2 * lines));
        // The picture centred in its box, in browser coordinates.
        const QRect box = t->RestrictedRect();
        const QSize shown(int(t->DisplayedWidth()), int(t->DisplayedHeight()));
        const QRect pic(
            QPoint(b->XThumb2Browser(box.left() + (box.width() - shown.width()) / 2, i),
                   b->YThumb2Browser(box.top() + (box.height() - shown.height()) / 2, i)),
            shown);
        const QImage buffer = t->IEBitmap().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(Near(Mean(shot, pic.adjusted(2, 2, -2, -2)), Mean(buffer, buffer.rect()), 12))
            << i;
        EXPECT_EQ(b->GetThumbIdxbyMousexy(pic.center().x(), pic.center().y()), i);
        // The gap between two cells shows the background.
        EXPECT_EQ(shot.pixelColor(cell.right() + 4, cell.center().y()), bg);
        // The caption block below the frame holds the name's text.
        const QRect caption(QPoint(b->XThumb2Browser(t->CaptionRect().left(), i),
                                   b->YThumb2Browser(t->CaptionRect().top(), i)),
                            t->CaptionRect().size());
        EXPECT_EQ(caption.top(), cell.top() + 104);
        EXPECT_FALSE(Near(Mean(shot, caption), bg, 2)) << i;
    }
}

TEST(BrowserView, TheLoadersShowEveryOrientationUpright)
{
    // Landscape_1 .. Landscape_8 hold one landscape picture under each orientation tag; the ones
    // tagged 5 to 8 are stored as portraits.
    QTemporaryDir tmp;
    const QDir corpus(TestSupport::CorpusDir() + "/orientation");
    for (int o = 1; o <= 8; ++o) {
        const QString n = QStringLiteral("Landscape_%1.jpg").arg(o);
        ASSERT_TRUE(QFile::copy(corpus.filePath(n), tmp.filePath(n))) << o;
    }
    auto b = NewBrowser(500, 500);
    b->show();
    int allLoaded = 0;
    b->OnAllThumbsLoaded = [&](TThumbsBrowser*) { ++allLoaded; };
    b->StartBrowsing(tmp.path());
    ASSERT_EQ(b->ThumbsCount(), 8);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return allLoaded > 0; }, std::chrono::seconds(60)));
    for (int i = 0; i < b->ThumbsCount(); ++i) {
        const TThumbEx* t = b->Thumbat(i);
        ASSERT_FALSE(t->IsEmpty()) << t->SourceFileName().toStdString();
        EXPECT_GT(t->IEBitmap().width(), t->IEBitmap().height()) << t->SourceFileName().toStdString();
    }
    b->RefreshDisplay();
    const QImage shot = b->grab().toImage();
    // The picture of the view is kept only for the test's own run, outside the browsed folder.
    QTemporaryDir shots;
    const QString out = shots.path() + "/BrowserView_orientation.png";
    EXPECT_TRUE(shot.save(out)) << out.toStdString();
}

TEST(BrowserView, AnEmptyViewShowsOnlyTheBackground)
{
    auto b = NewBrowser(300, 200);
    const QColor bg(10, 200, 30);
    b->SetBackgroundColor(bg);
    b->RefreshDisplay();
    EXPECT_FALSE(b->ScrollBarShown());
    EXPECT_FALSE(b->Scroller()->isVisibleTo(b.get()));
    EXPECT_EQ(b->FirstDisplayedIdx(), -1);
    EXPECT_EQ(b->LastDisplayedIdx(), -1);
    const QImage shot = b->grab().toImage();
    const QRect inside = b->contentsRect();
    for (int y = inside.top(); y <= inside.bottom(); y += 7)
        for (int x = inside.left(); x <= inside.right(); x += 7)
            ASSERT_EQ(shot.pixelColor(x, y), bg) << x << "," << y;
}

TEST(BrowserView, TheScrollBarComesWhenThumbsDoNotFitAndGoesWithTheOffset)
{
    auto b = NewBrowser(500, 300);
    AddGeneralThumbs(*b, 40); // 4 across, 10 rows
    ASSERT_TRUE(b->ScrollBarShown());
    EXPECT_TRUE(b->Scroller()->isVisibleTo(b.get()));
    EXPECT_EQ(b->GridLayout().fNRows, 10);
    const int maxLimited = b->ScrollParams().Display_Maxlimited;
    EXPECT_EQ(maxLimited, 10 * 112 - b->DisplayBackBuffer().height());

    b->SetVirtualScroll_Position(300);
    EXPECT_EQ(b->ScrollOffset(), 300);
    EXPECT_EQ(b->FirstDisplayedIdx(), 8); // row 2
    b->SetVirtualScroll_Position(100000); // held at the end of the grid
    EXPECT_EQ(b->ScrollOffset(), maxLimited);
    EXPECT_EQ(b->LastDisplayedIdx(), 39);

    // A wheel turn towards the user moves on by half a cell.
    b->SetVirtualScroll_Position(0);
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(b.get(), &wheel);
    EXPECT_EQ(b->ScrollOffset(), 56);

    // A click on the bar's arrow moves by one cell.
    b->Scroller()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_NEAR(b->ScrollOffset(), 56 + 112, 1);

    // Everything fits: the bar goes and the view is back at the start.
    b->resize(1000, 1400);
    b->RefreshDisplay(); // a hidden control gets its resize event when shown
    EXPECT_FALSE(b->ScrollBarShown());
    EXPECT_EQ(b->ScrollOffset(), 0);
    EXPECT_EQ(b->FirstDisplayedIdx(), 0);
    EXPECT_EQ(b->LastDisplayedIdx(), 39);
}

TEST(BrowserView, PointsCellsAndInsertionIndices)
{
    auto b = NewBrowser(500, 500);
    AddGeneralThumbs(*b, 10); // 4 across, 3 rows, no scroll bar
    ASSERT_FALSE(b->ScrollBarShown());
    const TThumbsBrowser_GridLayout& g = b->GridLayout();
    ASSERT_EQ(g.fNColumns, 4);
    ASSERT_EQ(g.fNRows, 3);
    EXPECT_EQ(g.fDynamicMarginX, (498 - 4 * 112) / 2);

    for (int i : { 0, 3, 4, 9 }) {
        const QRect r = b->RectThumb2Browser(i);
        EXPECT_EQ(b->GetThumbIdxbyMousexy(r.left(), r.top()), i);
        EXPECT_EQ(b->GetThumbIdxbyMousexy(r.right(), r.bottom()), i);
        EXPECT_EQ(b->XBrowser2Thumb(r.left(), i), 0);
        EXPECT_EQ(b->YBrowser2Thumb(r.bottom(), i), 103);
    }
    EXPECT_EQ(b->GetThumbRowbyIdx(9), 2);
    EXPECT_EQ(b->GetThumbColumnbyIdx(9), 1);
    const QRect last = b->RectThumb2Browser(9);
    EXPECT_EQ(b->GetThumbIdxbyMousexy(last.right() + 50, last.center().y()), -1); // no thumb 10

    // The right half of the last thumb of a full row: the first index of the next row.
    const QRect r3 = b->RectThumb2Browser(3);
    EXPECT_EQ(b->GetInsertionIdxbyMousexy(r3.right() - 5, r3.center().y()), 4);
    EXPECT_EQ(b->GetInsertionIdxbyMousexy(r3.left() + 5, r3.center().y()), 3);
    const QRect r5 = b->RectThumb2Browser(5);
    EXPECT_EQ(b->GetInsertionIdxbyMousexy(r5.right() - 5, r5.center().y()), 6);

    // A horizontal view: thumbs run down the columns.
    b->SetBrowsingOrientation(tbo_horz);
    b->resize(600, 500);
    b->RefreshDisplay();
    ASSERT_EQ(b->GridLayout().fNRows, 4);
    EXPECT_EQ(b->GetThumbColumnbyIdx(9), 2);
    EXPECT_EQ(b->GetThumbRowbyIdx(9), 1);
    const QRect h9 = b->RectThumb2Browser(9);
    EXPECT_EQ(b->GetThumbIdxbyMousexy(h9.center().x(), h9.center().y()), 9);
}

TEST(BrowserView, GotoThumbPositionScrollsAndSelectsOne)
{
    auto b = NewBrowser(500, 300);
    b->SetMultiSelect(true);
    AddGeneralThumbs(*b, 40);
    b->SelectThumb(b->Thumbat(1), true);
    b->SelectThumb(b->Thumbat(2), true);
    b->GotoThumbPosition(30, true); // row 7
    EXPECT_LE(b->DisplayedRange().fTopRow, 7);
    EXPECT_GE(b->DisplayedRange().fBottomRow, 7);
    ASSERT_EQ(b->SelectedThumbs().size(), 1u);
    EXPECT_EQ(b->SelectedThumbs()[0], b->Thumbat(30));
    EXPECT_EQ(b->GotoFileName("/host/3", false), 3);
    EXPECT_EQ(b->DisplayedRange().fTopRow, 0);
    EXPECT_EQ(b->GotoFileName("/host/none", false), -1);
    EXPECT_EQ(b->GotoThumb(nullptr, false), -1);
}

TEST(BrowserView, ContentAskedForWhilePaintingStopsWhenTheListChanges)
{
    auto b = NewBrowser(500, 300);
    AddGeneralThumbs(*b, 6);
    int asked = 0, loaded = 0;
    b->OnThumbLoadDemand = [&](TThumbsBrowser*, TThumbEx* t, int) {
        ++asked;
        QImage picture(50, 50, QImage::Format_RGB32);
        picture.fill(Qt::red);
        t->AssignOffScreenBitmap(picture);
    };
    b->OnThumbLoaded = [&](TThumbsBrowser*, TThumbEx*, int) { ++loaded; };
    b->grab();
    EXPECT_EQ(asked, 6);
    EXPECT_EQ(loaded, 6);
    b->grab();
    EXPECT_EQ(asked, 6); // once per thumb

    // A handler that empties the browser: the painting stops and is done again later.
    AddGeneralThumbs(*b, 3);
    b->OnThumbLoadDemand = [&](TThumbsBrowser* sender, TThumbEx*, int) {
        ++asked;
        sender->ClearThumbs_All();
    };
    b->grab();
    EXPECT_EQ(asked, 7);
    EXPECT_EQ(b->ThumbsCount(), 0);
    b->grab();
    EXPECT_FALSE(b->ScrollBarShown());
    EXPECT_EQ(b->FirstDisplayedIdx(), -1);
}

TEST(BrowserView, LayoutLockHoldsTheRedrawAndAppliesTheSampleOnce)
{
    auto b = NewBrowser(500, 300);
    AddGeneralThumbs(*b, 3);
    const int before = b->RefreshCount();
    b->LockLayout();
    EXPECT_EQ(b->LayoutLocked(), 1);
    EXPECT_EQ(b->UpdateLocked(), 1);
    b->SampleThumb()->SetSizeOnScreenW(60);
    b->RefreshDisplay();
    EXPECT_EQ(b->RefreshCount(), before);
    b->UnLockLayout(true);
    EXPECT_EQ(b->LayoutLocked(), 0);
    EXPECT_EQ(b->UpdateLocked(), 0);
    EXPECT_EQ(b->RefreshCount(), before + 1);
    EXPECT_EQ(b->Thumbat(0)->TotalWidth(), 64u);
    EXPECT_EQ(b->GridLayout().fpassox, 72);
    b->UnLockLayout(true); // an extra unlock changes nothing
    EXPECT_EQ(b->LayoutLocked(), 0);
    EXPECT_EQ(b->UpdateLocked(), 0);
}

TEST(BrowserView, BackgroundKinds)
{
    auto b = NewBrowser(300, 200);
    b->SetBackgroundColor(Qt::white);
    b->SetBackground2ndColor(Qt::black);
    b->SetBackgroundType(tbbgt_CheckBoard);
    b->RefreshThumbs(b.get(), false, false);
    const QImage& buf = b->DisplayBackBuffer();
    EXPECT_EQ(buf.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(buf.pixelColor(12, 0), QColor(Qt::black)); // squares of 12
    EXPECT_EQ(buf.pixelColor(12, 12), QColor(Qt::white));

    b->SetBackgroundType(tbbgt_GradientV);
    b->RefreshThumbs(b.get(), false, false);
    EXPECT_EQ(b->DisplayBackBuffer().pixelColor(5, 0), QColor(Qt::white));
    EXPECT_EQ(b->DisplayBackBuffer().pixelColor(5, b->DisplayBackBuffer().height() - 1),
              QColor(Qt::black));
    b->SetBackgroundType(tbbgt_GradientH);
    b->RefreshThumbs(b.get(), false, false);
    EXPECT_EQ(b->DisplayBackBuffer().pixelColor(b->DisplayBackBuffer().width() - 1, 5),
              QColor(Qt::black));

    b->SetBackgroundType(tbbgt_Wallpaper); // no wallpaper: the plain colour
    b->RefreshThumbs(b.get(), false, false);
    EXPECT_EQ(b->DisplayBackBuffer().pixelColor(100, 100), QColor(Qt::white));
}
