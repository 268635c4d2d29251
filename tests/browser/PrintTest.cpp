// Contact sheets: page geometry, the picture steps, building pages from a browser's pick,
// rendering pages from thumbs that may be gone, and printing to PDF.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_Print.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "TestSupport.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// ---- Geometry
// -------------------------------------------------------------------------------------

TEST(PrintGeometry, PageSizeMarginsAndFont)
{
    struct Case
    {
        unsigned dpi;
        double w, h;
        int W, H, mx, my, points;
    };
    const Case cases[] = {
        { 200, 8.27, 11.69, 1654, 2338, 50, 70, 9 }, // A4
        { 200, 11.69, 8.27, 2338, 1654, 70, 50, 8 }, // A4 landscape: 6.6 points become 8
        { 90, 8.5, 11.0, 765, 990, 23, 30, 8 },
        { 300, 8.27, 11.69, 2481, 3507, 74, 105, 14 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi " << c.w << " x " << c.h);
        const TTB_PrintPageGeometry g = TB_PrintPageLayout(c.dpi, c.w, c.h, 8, 6, 0, 14);
        EXPECT_EQ(g.Width, c.W);
        EXPECT_EQ(g.Height, c.H);
        EXPECT_EQ(g.MarginX, c.mx);
        EXPECT_EQ(g.MarginY, c.my);
        EXPECT_EQ(g.FontSize, c.points);
        EXPECT_EQ(g.FontPixels, qRound(c.points * 96 / 72.0));
    }
}

TEST(PrintGeometry, CellsReserveOneLinePerCaptionAndNeverVanish)
{
    // A4 at 200 DPI, 8 rows of 6: the rows decide, (2338 - 140) / 8 = 274.
    const auto at = [](unsigned rows, unsigned cols, int captions) {
        return TB_PrintPageLayout(200, 8.27, 11.69, rows, cols, captions, 14);
    };
    EXPECT_EQ(at(8, 6, 0).CellSide, 274 - 70);
    EXPECT_EQ(at(8, 6, 1).CellSide, 274 - 70 - 14);
    const TTB_PrintPageGeometry three = at(8, 6, 3);
    EXPECT_EQ(three.CaptionHeight, 3 * 14);
    EXPECT_EQ(three.CellSide, 274 - 70 - 42);
    EXPECT_EQ(three.X0, (1654 - 6 * (three.CellSide + 50)) / 2);
    EXPECT_EQ(three.Y0, (2338 - 8 * (three.CellSide + 70 + 42)) / 2 - 42);
    // One column: the columns decide when they are the tighter bound.
    EXPECT_EQ(at(1, 1, 0).CellSide, (1654 - 100) - 50);
    // Rows and columns of 0 count as 1.
    EXPECT_EQ(at(0, 0, 0).CellSide, at(1, 1, 0).CellSide);
    // Far too many cells or captions: the side stays a few pixels.
    EXPECT_EQ(at(50, 50, 3).CellSide, kTB_PrintMinCellSide);
    EXPECT_EQ(TB_PrintPageLayout(76, 0.5, 0.5, 50, 50, 3, 40).CellSide, kTB_PrintMinCellSide);
}

TEST(PrintGeometry, RefusedPages)
{
    EXPECT_FALSE(TB_PrintPageSize(0, 8.27, 11.69).IsValid());
    EXPECT_FALSE(TB_PrintPageSize(200, 0, 11.69).IsValid());
    EXPECT_FALSE(TB_PrintPageSize(200, -1, 11.69).IsValid());
    EXPECT_FALSE(TB_PrintPageSize(400, 100, 100).IsValid()); // 1.6 billion pixels
    EXPECT_TRUE(TB_PrintPageSize(400, 16.5, 23.4).IsValid()); // A2 at 400 DPI
}

TEST(PrintGeometry, WantedSide)
{
    struct Case
    {
        int longSide, res;
        unsigned dpi;
        int cell, wanted;
    };
    const Case cases[] = {
        { 4000, 300, 200, 5000, 2667 }, // round(4000 / 300 x 200)
        { 4000, 300, 200, 500, 500 }, // limited to the cell
        { 4000, 300, 0, 5000, 2667 }, // a DPI of 0 counts as 200
        { 920, 0, 200, 5000, 2000 }, // no resolution: 92
        { 920, 72, 200, 5000, 2000 }, // below 92: 92
        { 0, 300, 200, 321, 321 }, // unknown size: the cell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.longSide << " at " << c.res);
        EXPECT_EQ(TB_PrintWantedSide(c.longSide, c.res, c.dpi, c.cell), c.wanted);
    }
}

// ---- Picture steps
// ----------------------------------------------------------------------------------

TEST(PrintPictures, LanczosKeepsFlatColoursEdgesAndExactSizes)
{
    QImage flat(37, 23, QImage::Format_RGB888);
    flat.fill(QColor(200, 40, 90));
    for (const QSize s : { QSize(10, 6), QSize(37, 23), QSize(80, 50), QSize(1, 1) }) {
        const QImage r = TB_ResampleLanczos3(flat, s.width(), s.height());
        ASSERT_EQ(r.size(), s);
        EXPECT_EQ(r.format(), QImage::Format_RGB888);
        for (const QPoint p : { QPoint(0, 0), QPoint(s.width() - 1, s.height() - 1),
                                QPoint(s.width() / 2, s.height() / 2) })
            EXPECT_EQ(r.pixelColor(p), QColor(200, 40, 90)) << s.width() << " " << p.x();
    }

    // Left half black, right half white, shrunk to half: the edge stays in the middle and the
    // ringing stays within 0..255.
    QImage edge(100, 10, QImage::Format_RGB888);
    edge.fill(Qt::white);
    QPainter(&edge).fillRect(0, 0, 50, 10, Qt::black);
    const QImage half = TB_ResampleLanczos3(edge, 50, 5);
    EXPECT_LT(qGray(half.pixel(10, 2)), 5);
    EXPECT_GT(qGray(half.pixel(40, 2)), 250);
    EXPECT_LT(qGray(half.pixel(23, 2)), qGray(half.pixel(26, 2)));

    // Transparent pixels are printed as white paper.
    QImage clear(8, 8, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_EQ(TB_ResampleLanczos3(clear, 4, 4).pixelColor(1, 1), QColor(Qt::white));

    EXPECT_TRUE(TB_ResampleLanczos3(QImage(), 10, 10).isNull());
    EXPECT_TRUE(TB_ResampleLanczos3(flat, 0, 10).isNull());
}

TEST(PrintPictures, SoftShadowFallsDownRightOnWhite)
{
    QImage pic(40, 30, QImage::Format_RGB888);
    pic.fill(Qt::red);
    const QImage s = TB_AddSoftShadow(pic, 6, 6);
    ASSERT_EQ(s.size(), QSize(40 + 12, 30 + 12));
    EXPECT_EQ(s.pixelColor(20, 15), QColor(Qt::red)); // the picture at the origin
    EXPECT_GT(qGray(s.pixel(45, 0)), 245); // above the shadow: paper
    EXPECT_LT(qGray(s.pixel(43, 20)), 128); // beside the picture, inside the shadow
    EXPECT_LT(qGray(s.pixel(43, 20)), qGray(s.pixel(47, 20))); // fading outwards
    EXPECT_LT(qGray(s.pixel(20, 33)), qGray(s.pixel(20, 37)));
    EXPECT_GT(qGray(s.pixel(0, 40)), 245); // bottom-left: no shadow there

    // No radius and no offset: the picture as it was.
    EXPECT_EQ(TB_AddSoftShadow(pic, 0, 0), pic);
}

TEST(PrintPictures, FilesAreDecodedNearTheWantedSize)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QImage big(4000, 3000, QImage::Format_RGB888);
    big.fill(QColor(20, 120, 220));
    const QString path = tmp.path() + "/big.jpg";
    ASSERT_TRUE(big.save(path, "JPEG", 50));

    const QImage scaled = TB_PrintLoadPicture(path, 300);
    EXPECT_GE(scaled.width(), 300);
    EXPECT_LE(scaled.width(), 1000); // 1/8 or 1/4 of the picture, not all of it
    EXPECT_EQ(scaled.width() * 3, scaled.height() * 4);
    EXPECT_EQ(TB_PrintLoadPicture(path, 0).size(), QSize(4000, 3000));
    EXPECT_TRUE(TB_PrintLoadPicture(tmp.path() + "/missing.jpg", 300).isNull());
}

// ---- Pages from a browser ---------------------------------------------------------------------

QString MakePicture(const QString& dir, const QString& name, const QColor& color,
                    QSize size = QSize(400, 300))
{
    QImage img(size, QImage::Format_RGB888);
    img.fill(color);
    const QString path = dir + "/" + name;
    EXPECT_TRUE(img.save(path));
    return path;
}

class PrintPagesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        browser.SetThumbDefaultChecked(false);
        shell.SetAttachedBrowser(&browser);
        print.SetAttachedShellProcessor(&shell);
    }

    TThumbEx* AddThumb(const QString& path, const QImage& buffer = {}, int sizeOffScreen = 100)
    {
        const QImage file(path);
        return browser.CreateThumb(tborig_Manual, true, [&](TThumbEx* t) {
            t->SetSourceType(st_File);
            t->SetSourceFileName(path);
            t->SetSourceFileSize(QFileInfo(path).size());
            t->SetSourceFileWidth(file.width());
            t->SetSourceFileHeight(file.height());
            t->SetSourceFileRes(96);
            t->SetSizeOffScreen(sizeOffScreen);
            if (!buffer.isNull())
                t->AssignOffScreenBitmap(buffer);
        });
    }

    // The colour at the centre of the first cell of a page rendered at 90 DPI.
    QColor FirstCellColour(int pgidx, double w = 4, double h = 4)
    {
        QImage bmp;
        EXPECT_TRUE(print.GetPageBMP(pgidx, bmp, 90, w, h));
        const QFont font = TB_PrintCaptionFont(TB_PrintPageSize(90, w, h).FontPixels);
        const TTB_PrintPageGeometry g
            = TB_PrintPageLayout(90, w, h, print.Page(pgidx)->Rows, print.Page(pgidx)->Cols, 0,
                                 QFontMetrics(font).height());
        return bmp.pixelColor(g.X0 + g.CellSide / 2, g.Y0 + g.CellSide / 2);
    }

    QTemporaryDir tmp;
    TThumbsBrowser browser;
    TThumbsBrowserShellProcessor shell;
    TThumbsBrowserPrintProcessor print;
};

TEST_F(PrintPagesFixture, PagesSplitThePickInOrder)
{
    std::vector<TThumbEx*> thumbs;
    for (int i = 0; i < 10; ++i)
        thumbs.push_back(AddThumb(MakePicture(tmp.path(), QString("p%1.png").arg(i), Qt::red)));
    browser.CheckThumb(thumbs[3], true);
    shell.MinExifYear = 1999;

    print.PreparePages(3, 3, omPickAll, IfNo_condition);
    EXPECT_EQ(print.NThumbstoPrint, 10);
    EXPECT_EQ(print.NPages, 2);
    ASSERT_EQ(print.PageCount(), 2);
    EXPECT_EQ(print.Page(0)->Count(), 9);
    EXPECT_EQ(print.Page(1)->Count(), 1);
    EXPECT_EQ(print.Page(1)->Items()[0].UniqueID, thumbs[9]->UniqueID());
    EXPECT_EQ(print.Page(0)->Items()[4].FileName, thumbs[4]->SourceFileName());
    EXPECT_EQ(shell.MinExifYear, 1999); // the shell processor's own setting is back

    // Rows and columns of 0 count as 1.
    print.PreparePages(0, 0, omPickChecked, IfNo_condition);
    EXPECT_EQ(print.NPages, 1);
    ASSERT_EQ(print.Page(0)->Count(), 1);
    EXPECT_EQ(print.Page(0)->Items()[0].UniqueID, thumbs[3]->UniqueID());
    EXPECT_EQ(print.Page(0)->Rows, 1u);

    // Nothing picked: one empty page, which renders nothing.
    browser.CheckThumb(thumbs[3], false);
    print.PreparePages(3, 3, omPickChecked, IfNo_condition);
    EXPECT_EQ(print.NThumbstoPrint, 0);
    EXPECT_EQ(print.NPages, 1);
    ASSERT_EQ(print.PageCount(), 1);
    QImage bmp(5, 5, QImage::Format_RGB888);
    bmp.fill(Qt::green);
    EXPECT_FALSE(print.GetPageBMP(0, bmp, 200, 8.27, 11.69));
    EXPECT_EQ(bmp.size(), QSize(5, 5));
    EXPECT_FALSE(print.GetPageBMP(1, bmp, 200, 8.27, 11.69)); // no such page
}

TEST_F(PrintPagesFixture, PictureComesFromTheBufferOrElseFromTheFile)
{
    // The file is red; the thumb's buffer is blue, so the page shows where its picture came from.
    QImage blue(200, 150, QImage::Format_RGB888);
    blue.fill(Qt::blue);
    const QString path = MakePicture(tmp.path(), "a.png", Qt::red);
    TThumbEx* t = AddThumb(path, blue, 400);
    print.PreparePages(1, 1, omPickAll, IfNo_condition);
    EXPECT_EQ(FirstCellColour(0), QColor(Qt::blue));

    // The buffer is smaller than the page wants: the file.
    t->SetSizeOffScreen(10);
    print.PreparePages(1, 1, omPickAll, IfNo_condition);
    EXPECT_EQ(FirstCellColour(0), QColor(Qt::red));

    // The thumb went after the pages were built (a folder change): the file, never the freed
    // thumb; the captions still name it.
    t->SetSizeOffScreen(400);
    print.PreparePages(1, 1, omPickAll, IfNo_condition);
    browser.ClearThumbs_All();
    EXPECT_EQ(FirstCellColour(0), QColor(Qt::red));

    // The file went too: an empty cell, no failure.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(FirstCellColour(0), QColor(Qt::white));
}

TEST_F(PrintPagesFixture, CaptionsAndShadowsAreDrawnBelowAndBesideTheCell)
{
    AddThumb(MakePicture(tmp.path(), "wide.png", Qt::black, QSize(400, 200)));
    print.PreparePages(1, 1, omPickAll, IfNo_condition);
    const double w = 4, h = 4;
    const int L = QFontMetrics(TB_PrintCaptionFont(TB_PrintPageSize(90, w, h).FontPixels)).height();

    const auto inkIn = [](const QImage& img, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += qGray(img.pixel(x, y)) < 128;
        return n;
    };

    print.PrintOptions = { true, true, true, true };
    QImage bmp;
    ASSERT_TRUE(print.GetPageBMP(0, bmp, 90, w, h));
    const TTB_PrintPageGeometry g = TB_PrintPageLayout(90, w, h, 1, 1, 3, L);
    const int S = g.CellSide;
    // Three lines of text below the cell, each with ink.
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(inkIn(bmp, QRect(g.X0, g.Y0 + S + k * L, S, L)), 0) << "line " << k;
    // The wide picture with its shadow is the cell's width: the picture gives the shadow its
    // room. Centred, the shadow darkens the paper just below the picture.
    const int d = int(std::nearbyint(S * 0.03));
    const int ph = int(std::nearbyint((S - 2 * d) / 2.0));
    const int top = g.Y0 + (S - (ph + 2 * d)) / 2;
    EXPECT_EQ(qGray(bmp.pixel(g.X0 + S / 2, top + ph / 2)), 0);
    EXPECT_GT(qGray(bmp.pixel(g.X0 + S / 2, top - 2)), 250);
    EXPECT_LT(qGray(bmp.pixel(g.X0 + S / 2, top + ph + d / 2)), 200);

    // Without captions and shadow nothing is drawn below the cell.
    print.PrintOptions = {};
    QImage plain;
    ASSERT_TRUE(print.GetPageBMP(0, plain, 90, w, h));
    const TTB_PrintPageGeometry g0 = TB_PrintPageLayout(90, w, h, 1, 1, 0, L);
    const int below = g0.Y0 + g0.CellSide;
    EXPECT_EQ(inkIn(plain, QRect(0, below, plain.width(), plain.height() - below)), 0);
}

TEST_F(PrintPagesFixture, AShadowedPortraitStaysInItsCellAndTheCaptionRowsHoldOnlyText)
{
    // Two rows of portraits: a picture that reached out of its cell would darken the caption
    // rows below it (or, from the second row, the captions above).
    for (int i = 0; i < 4; ++i)
        AddThumb(MakePicture(tmp.path(), QString("tall%1.png").arg(i), Qt::blue, QSize(200, 400)));
    print.PreparePages(2, 2, omPickAll, IfNo_condition);
    const double w = 5, h = 6;
    const int L = QFontMetrics(TB_PrintCaptionFont(TB_PrintPageSize(90, w, h).FontPixels)).height();
    const TTB_PrintPageGeometry g = TB_PrintPageLayout(90, w, h, 2, 2, 2, L);
    const int S = g.CellSide;

    print.PrintOptions = { true, false, true, true };
    QImage shadowed;
    ASSERT_TRUE(print.GetPageBMP(0, shadowed, 90, w, h));
    print.PrintOptions = { true, false, true, false };
    QImage plain;
    ASSERT_TRUE(print.GetPageBMP(0, plain, 90, w, h));

    for (int row = 0; row < 2; ++row) {
        const int y = g.Y0 + row * (S + g.MarginY + g.CaptionHeight);
        // The caption rows: the same text with and without shadows, and nothing blue.
        const QRect band(0, y + S, shadowed.width(), g.CaptionHeight);
        int blue = 0, differing = 0, ink = 0;
        for (int py = band.top(); py <= band.bottom(); ++py) {
            for (int px = band.left(); px <= band.right(); ++px) {
                const QColor c = shadowed.pixelColor(px, py);
                blue += c.blue() - c.red() > 40;
                differing += shadowed.pixel(px, py) != plain.pixel(px, py);
                ink += qGray(c.rgb()) < 128;
            }
        }
        EXPECT_EQ(blue, 0) << "row " << row;
        EXPECT_EQ(differing, 0) << "row " << row;
        EXPECT_GT(ink, 0) << "row " << row; // the captions are there
        // The shadow is there too, inside the cell: below and right of the picture.
        const int x = g.X0;
        int shade = 0;
        for (int py = y; py < y + S; ++py)
            for (int px = x; px < x + S; ++px) {
                const QColor c = shadowed.pixelColor(px, py);
                shade += c.blue() - c.red() <= 40 && qGray(c.rgb()) < 200;
            }
        EXPECT_GT(shade, 0) << "row " << row;
    }
}

TEST_F(PrintPagesFixture, AbortStopsThePageAfterItsCurrentThumb)
{
    for (int i = 0; i < 4; ++i)
        AddThumb(MakePicture(tmp.path(), QString("p%1.png").arg(i), Qt::red));
    print.PreparePages(2, 2, omPickAll, IfNo_condition);
    std::vector<int> progress;
    print.OnProgress = [&](QObject* sender, int per, const QString& caption) {
        EXPECT_EQ(sender, print.Page(0));
        EXPECT_TRUE(caption.isEmpty());
        progress.push_back(per);
        if (progress.size() == 2)
            print.AbortProcess();
    };
    QImage bmp;
    ASSERT_TRUE(print.GetPageBMP(0, bmp, 90, 4, 4));
    EXPECT_EQ(progress, (std::vector<int> { 25, 50, 100 }));

    // Clearing the abort touches no page; a new render starts afresh.
    print.SetAborted(false);
    EXPECT_TRUE(print.Page(0)->fPageAborted);
    progress.clear();
    print.OnProgress = [&](QObject*, int per, const QString&) { progress.push_back(per); };
    ASSERT_TRUE(print.GetPageBMP(0, bmp, 90, 4, 4));
    EXPECT_EQ(progress, (std::vector<int> { 25, 50, 75, 100 }));
}

TEST_F(PrintPagesFixture, SavedPagesCarryTheirResolutionAndHugePagesAreRefused)
{
    AddThumb(MakePicture(tmp.path(), "a.png", Qt::red));
    print.PreparePages(1, 1, omPickAll, IfNo_condition);
    const QString out = tmp.path() + "/page.png";
    ASSERT_TRUE(print.SavePageBMPtoFile(0, out, 100, 2.0, 3.0));
    QImage saved(out);
    EXPECT_EQ(saved.size(), QSize(200, 300));
    EXPECT_EQ(qRound(saved.dotsPerMeterX() * 0.0254), 100);

    // The preview form: a page of 360 x 540 pixels at 90 DPI, drawn at the canvas origin.
    QImage preview;
    ASSERT_TRUE(print.GetPageBMP(0, preview, 360, 540));
    EXPECT_EQ(preview.size(), QSize(360, 540));
    QImage canvas(400, 600, QImage::Format_RGB888);
    canvas.fill(Qt::green);
    {
        QPainter painter(&canvas);
        ASSERT_TRUE(print.DrawPage(0, painter, 90, 4.0, 6.0));
    }
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(canvas.pixelColor(360, 540), QColor(Qt::green));

    QString error;
    const QString huge = tmp.path() + "/huge.png";
    EXPECT_FALSE(print.SavePageBMPtoFile(0, huge, 400, 100, 100, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(huge));
    EXPECT_FALSE(print.SavePageBMPtoFile(0, huge, 0, 2.0, 3.0));
    EXPECT_FALSE(QFile::exists(huge));
}

// ---- Printing
// ---------------------------------------------------------------------------------------

// The number of page objects of a PDF written by the printer.
int PdfPageCount(const QByteArray& pdf)
{
    return int(pdf.count("/Type /Page\n"));
}

class PrintPdfFixture : public PrintPagesFixture
{
protected:
    void SetUp() override
    {
        PrintPagesFixture::SetUp();
        pdf = tmp.path() + "/out.pdf";
        printer = std::make_shared<QPrinter>(QPrinter::ScreenResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        printer->setPageSize(QPageSize(QPageSize::A4));
        print.SetPrinter(printer);
    }

    QString pdf;
    std::shared_ptr<QPrinter> printer;
};

TEST_F(PrintPdfFixture, AllPagesPrintInOneDocumentWithTheirOrientation)
{
    for (int i = 0; i < 5; ++i)
        AddThumb(MakePicture(tmp.path(), QString("p%1.png").arg(i), Qt::red));
    print.PreparePages(2, 1, omPickAll, IfNo_condition);
    ASSERT_EQ(print.PageCount(), 3);
    EXPECT_TRUE(print.Aborted());

    ASSERT_TRUE(print.PrintAllPages(8.27, 11.69));
    EXPECT_TRUE(print.Aborted()); // set again once the run ends
    EXPECT_EQ(printer->pageLayout().orientation(), QPageLayout::Portrait);
    const QByteArray portrait = TestSupport::ReadFile(pdf);
    EXPECT_EQ(PdfPageCount(portrait), 3);
    EXPECT_TRUE(portrait.contains("/MediaBox [0 0 595.000000 842.000000]"));

    // A page wider than high prints in landscape.
    ASSERT_TRUE(QFile::remove(pdf));
    ASSERT_TRUE(print.PrintAllPages(11.69, 8.27));
    EXPECT_EQ(printer->pageLayout().orientation(), QPageLayout::Landscape);
    const QByteArray landscape = TestSupport::ReadFile(pdf);
    EXPECT_EQ(PdfPageCount(landscape), 3);
    EXPECT_TRUE(landscape.contains("/MediaBox [0 0 842.000000 595.000000]"));

    // One page alone is a document of its own.
    ASSERT_TRUE(QFile::remove(pdf));
    ASSERT_TRUE(print.PrintPage(2, 8.27, 11.69));
    EXPECT_EQ(PdfPageCount(TestSupport::ReadFile(pdf)), 1);
    EXPECT_FALSE(print.PrintPage(3, 8.27, 11.69));
}

TEST_F(PrintPdfFixture, AbortStopsBeforeTheNextPage)
{
    for (int i = 0; i < 3; ++i)
        AddThumb(MakePicture(tmp.path(), QString("p%1.png").arg(i), Qt::red));
    print.PreparePages(1, 1, omPickAll, IfNo_condition);
    ASSERT_EQ(print.PageCount(), 3);
    int calls = 0;
    print.OnProgress = [&](QObject*, int, const QString&) {
        EXPECT_FALSE(print.Aborted()); // the run cleared the abort
        if (++calls == 1)
            print.AbortProcess();
        // A command during the run cannot rebuild the pages being printed.
        print.PreparePages(5, 5, omPickAll, IfNo_condition);
    };
    ASSERT_TRUE(print.PrintAllPages(8.27, 11.69));
    EXPECT_EQ(calls, 1); // the first page's only thumb
    EXPECT_EQ(PdfPageCount(TestSupport::ReadFile(pdf)), 1);
    EXPECT_TRUE(print.Aborted());
    EXPECT_EQ(print.PageCount(), 3);

    // Once the run ended, the pages can be rebuilt.
    print.OnProgress = nullptr;
    print.PreparePages(5, 5, omPickAll, IfNo_condition);
    EXPECT_EQ(print.PageCount(), 1);
}

} // namespace
