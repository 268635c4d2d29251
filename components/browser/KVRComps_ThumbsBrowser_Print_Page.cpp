// The geometry of a contact sheet and the rendering of one page.

#include "KVRComps_ThumbsBrowser_Print.h"

#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "DateTime.h"
#include "Numeric.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>

// ---- Geometry
// -------------------------------------------------------------------------------------

TTB_PrintPageGeometry TB_PrintPageSize(unsigned dpi, double w_inch, double h_inch)
{
    TTB_PrintPageGeometry g;
    // The finite checks come first because a NaN passes every "<= 0" test and would otherwise
    // reach the casts to int below.
    if (dpi == 0 || !std::isfinite(w_inch) || !std::isfinite(h_inch) || w_inch <= 0 || h_inch <= 0)
        return g;
    const double w = std::nearbyint(dpi * w_inch);
    const double h = std::nearbyint(dpi * h_inch);
    // Rounding can turn a tiny page into 0 pixels, so the size is tested again. Width, height and
    // area are compared as doubles, before any cast; with both sides at least 1, the area limit
    // also keeps each side within an int. An A4 page of 8.27 x 11.69 inches at 200 DPI gives 1654
    // x 2338.
    if (w < 1 || h < 1 || w * h > double(kTB_PrintMaxPagePixels))
        return g;
    g.Width = int(w);
    g.Height = int(h);
    // A height of 2338 gives 9.35, so 9 points and 12 pixels. A 90 DPI preview, 1052 high, would
    // give 4 and is lifted to 8 points, 11 pixels.
    g.FontSize = std::max(8, TB_Round(g.Height * 8 / 2000.0));
    // Points at the screen's 96 pixels per inch, as a canvas measures its font.
    g.FontPixels = TB_Round(g.FontSize * 96 / 72.0);
    return g;
}

TTB_PrintPageGeometry TB_PrintPageLayout(unsigned dpi, double w_inch, double h_inch, unsigned rows,
                                         unsigned cols, int nCaptions, int lineHeight)
{
    TTB_PrintPageGeometry g = TB_PrintPageSize(dpi, w_inch, h_inch);
    if (!g.IsValid())
        return g;
    // The lower bound keeps the divisions below from dividing by 0; the upper one keeps large
    // unsigned values from turning negative as int.
    const int r = int(std::clamp(rows, 1u, 10000u));
    const int c = int(std::clamp(cols, 1u, 10000u));
    g.LineHeight = std::max(lineHeight, 0);
    g.CaptionHeight = g.LineHeight * std::clamp(nCaptions, 0, 3);
    g.MarginX = TB_Round(g.Width * 0.03);
    g.MarginY = TB_Round(g.Height * 0.03);
    // Every row carries a margin and its captions, every column a margin, and the tighter
    // direction sets the square cell. With 1654 x 2338 pixels, margins 50 and 70, 5 rows, 4
    // columns and 45 pixels of captions: 2198 / 5 - 115 = 324 by rows, 1554 / 4 - 50 = 338 by
    // columns, so S = 324.
    const int byRows = (g.Height - 2 * g.MarginY) / r - (g.MarginY + g.CaptionHeight);
    const int byCols = (g.Width - 2 * g.MarginX) / c - g.MarginX;
    // Many rows or tall captions can make both values negative. The minimum keeps the side
    // positive, but the grid may then be larger than the page and its origin negative.
    g.CellSide = std::max(kTB_PrintMinCellSide, std::min(byRows, byCols));
    // The same page gives X0 = (1654 - 4 x 374) / 2 = 79 and Y0 = (2338 - 5 x 439) / 2 - 45 = 26.
    g.X0 = (g.Width - c * (g.CellSide + g.MarginX)) / 2;
    g.Y0 = (g.Height - r * (g.CellSide + g.MarginY + g.CaptionHeight)) / 2 - g.CaptionHeight;
    return g;
}

QFont TB_PrintCaptionFont(int pixels)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    // The size is set in pixels, not points, so the measured line height and the drawn text do not
    // depend on a device's resolution. Qt does not accept a pixel size of 0 or less.
    font.setPixelSize(std::max(pixels, 1));
    return font;
}

int TB_PrintWantedSide(int longSide, int res, unsigned dpi, int cellSide)
{
    if (longSide <= 0)
        return cellSide;
    // A resolution that is unknown or below 92 counts as 92, which limits how far a small picture
    // is enlarged. 100 pixels marked 72 DPI take 100 / 92 x 200 = 217 pixels on a 200 DPI page.
    const int r = std::max(res, 92);
    const unsigned d = dpi == 0 ? 200 : dpi;
    const int wanted = TB_Round(double(longSide) / r * d);
    return std::min(wanted, cellSide);
}

QImage TB_PrintLoadPicture(const QString& fileName, int wanted)
{
    TTB_ImageIO io;
    if (wanted > 0) {
        io.WantedWidth = wanted;
        io.WantedHeight = wanted;
    }
    if (!TB_LoadImageFile(io, fileName, true))
        return {};
    QImage picture = io.Bitmap;
    // Upright like the thumbs' buffers.
    TB_ApplyExifOrientation(picture, io.Params.orientation);
    return picture;
}

// ---- Items --------------------------------------------------------------------------------------

TThumbsPrintItem TThumbsPrintItem::FromThumb(const TThumbEx& thumb)
{
    TThumbsPrintItem item;
    item.UniqueID = thumb.UniqueID();
    item.FileName = thumb.SourceFileName();
    item.FileDate = thumb.SourceFileDate();
    item.FileSize = thumb.SourceFileSize();
    item.Width = thumb.SourceFileWidth();
    item.Height = thumb.SourceFileHeight();
    item.Resolution = thumb.SourceFileRes();
    item.Orientation = thumb.SourceExif_Orientation();
    // GetBitmap uses this value of the page's first item for the whole page. A negative one is
    // below any wanted side, so the pictures then come from their files.
    item.SizeOffScreen = thumb.SizeOffScreen();
    return item;
}

// ---- Page ---------------------------------------------------------------------------------------

TThumbsPrintPage::TThumbsPrintPage(QObject* owner)
    : QObject(owner)
{
}

TThumbsPrintPage::~TThumbsPrintPage() = default;

void TThumbsPrintPage::AddPrintThumb(const TThumbEx* thethumb)
{
    if (thethumb)
        FthList.push_back(TThumbsPrintItem::FromThumb(*thethumb));
}

void TThumbsPrintPage::DoPageProgress(int per)
{
    // The handler runs inside the rendering loop, so it can set fPageAborted and stop the page
    // before its next thumb.
    if (OnPageProgress)
        OnPageProgress(this, per, QString());
}

namespace {

// The live thumb of an item: still in the browser and still showing the same file.
const TThumbEx* LiveThumb(const TThumbsPrintPage::TThumbLookup& lookup,
                          const TThumbsPrintItem& item)
{
    // Without a lookup the page renders from its own items and the files alone.
    if (!lookup)
        return nullptr;
    const TThumbEx* t = lookup(item.UniqueID);
    // The ID alone is not enough: a thumb that now shows another file would put the wrong picture
    // above this item's captions.
    if (!t || t->SourceFileName() != item.FileName)
        return nullptr;
    return t;
}

QString DateCaption(TDateTime value)
{
    return Platform::FormatDateTime(TB_GetShortDateFormat() + QStringLiteral(" hh:nn:ss"), value,
                                    QLocale::system());
}

} // namespace

QImage TThumbsPrintPage::PictureFor(const TThumbsPrintItem& item, int bufferSize, int wanted) const
{
    // The buffer of the thumb while it is still there, large enough and upright like its file.
    if (const TThumbEx* t = LiveThumb(ThumbLookup, item)) {
        // A buffer smaller than the wanted side would have to be enlarged and print blurred, so
        // the file is read instead.
        if (bufferSize >= wanted && !t->IsEmpty() && t->HasConsistentOrientation())
            return t->IEBitmap();
    }
    // Otherwise the file.
    return TB_PrintLoadPicture(item.FileName, wanted);
}

bool TThumbsPrintPage::GetBitmap(QImage& bmp, unsigned dpi, double w_inch, double h_inch,
                                 const TTB_Print_Options& options)
{
    if (FthList.empty())
        return false;
    // Clears an abort left from before this call; only one raised while the page renders takes
    // effect.
    fPageAborted = false;
    // The layout needs the caption line height, which needs the font, which needs the page height.
    // So the size is computed first and the full geometry after the font is measured.
    const TTB_PrintPageGeometry size = TB_PrintPageSize(dpi, w_inch, h_inch);
    if (!size.IsValid())
        return false;

    // 1-4. Page, font, margins, cells and grid origin.
    const QFont font = TB_PrintCaptionFont(size.FontPixels);
    const int lineHeight = QFontMetrics(font).height();
    const int nCaptions = int(options.ShowName) + int(options.ShowDate) + int(options.ShowSize);
    // Rows only shapes the grid. The loop below draws every item, so whoever fills the page must
    // keep it to Rows x Cols items.
    const TTB_PrintPageGeometry g
        = TB_PrintPageLayout(dpi, w_inch, h_inch, Rows, Cols, nCaptions, lineHeight);
    QImage page(g.Width, g.Height, QImage::Format_RGB888);
    if (page.isNull())
        return false;
    // A new QImage holds undefined pixels until it is filled.
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::black);

    // 5. The buffer size of the page's first thumb.
    const int bufferSize = FthList.front().SizeOffScreen;
    const int S = g.CellSide;
    const int n = int(FthList.size());
    const unsigned cols = std::max(Cols, 1u);
    int x = g.X0;
    int y = g.Y0;
    bool aborted = false;

    // 6. Each thumb in its cell.
    for (int i = 0; i < n; ++i) {
        if (fPageAborted) {
            aborted = true;
            break;
        }
        const TThumbsPrintItem& item = FthList[size_t(i)];
        int w = item.Width, h = item.Height, res = item.Resolution;
        // A live thumb's present values win over the copied ones, as size and resolution may have
        // become known after the page was built.
        if (const TThumbEx* t = LiveThumb(ThumbLookup, item)) {
            w = t->SourceFileWidth();
            h = t->SourceFileHeight();
            res = t->SourceFileRes();
        }
        const int T = TB_PrintWantedSide(std::max(w, h), res, dpi, S);
        QImage picture = PictureFor(item, bufferSize, T);
        if (!picture.isNull() && T > 0) {
            // A shadow takes its room from the picture: picture and shadow together are no
            // larger than the picture alone would be, so they stay inside the cell.
            const int d = TB_Round(S * 0.03);
            // For S = 324 the shadow's radius and offset are 10 and its reach is 20: a picture
            // wanting 324 pixels is resized to 304 and grows back to 324 with its shadow. If T is
            // not above the reach, the shadow is dropped, since no picture would remain.
            const int reach = TB_SoftShadowReach(d, d);
            const bool shadow = options.HasDropShadows && T > reach;
            const int side = shadow ? T - reach : T;
            const double aspect = double(picture.width()) / picture.height();
            int pw, ph;
            // The longer side gets the full length: 3000 x 2000 at 304 becomes 304 x 203. The
            // minimum of 1 keeps a very narrow picture from vanishing.
            if (picture.width() > picture.height()) {
                pw = side;
                ph = std::max(1, TB_Round(side / aspect));
            } else {
                ph = side;
                pw = std::max(1, TB_Round(aspect * side));
            }
            picture = TB_ResampleLanczos3(picture, pw, ph);
            if (shadow && !picture.isNull())
                picture = TB_AddSoftShadow(picture, d, d);
            if (!picture.isNull())
                painter.drawImage(x + (S - picture.width()) / 2, y + (S - picture.height()) / 2,
                                  picture);
        }

        // Captions come from the item alone, so a cell whose picture could not be read still gets
        // its text.
        QStringList captions;
        if (options.ShowName)
            captions << QFileInfo(item.FileName).fileName();
        if (options.ShowDate)
            captions << DateCaption(item.FileDate);
        if (options.ShowSize)
            captions << QString::number(item.FileSize) + QStringLiteral(" bytes");
        for (int k = 0; k < captions.size(); ++k)
            painter.drawText(QRect(x, y + S + k * g.LineHeight, S, g.LineHeight),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, captions[k]);

        DoPageProgress(TB_Round((i + 1) / double(n) * 100));
        x += S + g.MarginX;
        if ((unsigned(i) + 1) % cols == 0) {
            x = g.X0;
            y += S + g.MarginY + g.CaptionHeight;
        }
    }
    // Painting ends before the picture is assigned below, because copying a QImage with an active
    // painter makes a deep copy.
    painter.end();
    // 7.
    if (aborted)
        DoPageProgress(100);
    // An aborted page is handed over as well, with the thumbs drawn so far, and returns true;
    // fPageAborted tells the difference.
    bmp = page;
    return true;
}
