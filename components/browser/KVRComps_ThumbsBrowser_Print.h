#pragma once

// Contact sheets: the files picked from a browser are split into pages of a fixed number of rows
// and columns, each page is rendered into a white 24-bit picture at a given resolution (pictures
// in square cells, optional captions and soft shadows) and printed centred on the printer's pages.
//
// A page keeps what it needs of each thumb (UniqueID, file name, date, size, picture size and
// resolution), never the thumb itself: the picture is fetched when the page renders, from the
// thumb's buffer while that thumb is still in the browser and its buffer is large enough, else
// from the file, decoded near the size the page wants. A folder change or a command while pages
// wait or print therefore never makes a page read a freed thumb.
//
// The printer is a seam: the processor prints on the QPrinter it is given (the system print
// dialog's, or a PDF printer in tests); without one it uses a QPrinter of its own.

#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h" // TTB_Print_Options

#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QPrinter;
class TThumbEx;
class TThumbsBrowser;

// ---- Page geometry ------------------------------------------------------------------------------

// The largest page a processor renders, in pixels (width x height): about 360 MB of 24-bit
// pixels. A bigger page is refused rather than allocated.
inline constexpr qint64 kTB_PrintMaxPagePixels = 120'000'000;
// The smallest cell side, whatever the rows, columns and captions ask.
inline constexpr int kTB_PrintMinCellSide = 4;

// Everything about a page's layout that does not need a picture.
struct TTB_PrintPageGeometry
{
    int Width = 0; // W = round(dpi x w_inch)
    int Height = 0; // H = round(dpi x h_inch)
    int FontSize = 0; // in points: round(H x 8 / 2000), at least 8
    int FontPixels = 0; // the font's pixel size: round(points x 96 / 72)
    int LineHeight = 0; // L, the text height of one caption line
    int CaptionHeight = 0; // C = L x number of captions
    int MarginX = 0; // round(W x 0.03)
    int MarginY = 0; // round(H x 0.03)
    int CellSide = 0; // S, never below kTB_PrintMinCellSide
    int X0 = 0; // grid origin
    int Y0 = 0;

    bool IsValid() const { return Width > 0 && Height > 0; }
};

// The page size in pixels and the font size for a resolution and a page in inches; the rest of
// the geometry is left 0. Invalid (0 x 0) for a DPI of 0, a size that is not positive, or a page
// above kTB_PrintMaxPagePixels.
TTB_PrintPageGeometry TB_PrintPageSize(unsigned dpi, double w_inch, double h_inch);
// The whole geometry, once the caption line height (measured in the font of FontPixels) is known.
TTB_PrintPageGeometry TB_PrintPageLayout(unsigned dpi, double w_inch, double h_inch, unsigned rows,
                                         unsigned cols, int nCaptions, int lineHeight);
// The font of a page's captions: the system's font for "Arial", bold, at `pixels` pixels.
QFont TB_PrintCaptionFont(int pixels);
// The long side a picture wants on the page: round(longSide / max(res, 92) x dpi) (a dpi of 0
// counts as 200), limited to the cell side. A picture of unknown size takes the cell side.
int TB_PrintWantedSide(int longSide, int res, unsigned dpi, int cellSide);

// A picture file for a page: decoded near `wanted` pixels on its long side where the format
// allows (a JPEG at 1/2, 1/4 or 1/8 scale), else at full size, and turned upright by its EXIF
// orientation. Null when the file cannot be read.
QImage TB_PrintLoadPicture(const QString& fileName, int wanted);

// ---- Picture processing -------------------------------------------------------------------------

// The picture resized with a Lanczos-3 filter to exactly w x h (24-bit; an alpha channel is
// flattened onto white first). A null picture or a size below 1 gives a null picture.
QImage TB_ResampleLanczos3(const QImage& source, int w, int h);
// The picture with a soft black shadow behind it, offset by `offset` to the right and down and
// blurred by `radius`, flattened onto white (24-bit). The result is larger than the picture by
// the shadow's reach; the picture sits at (max(0, radius - offset), same).
QImage TB_AddSoftShadow(const QImage& source, int radius, int offset);
// How much wider and higher TB_AddSoftShadow makes a picture.
int TB_SoftShadowReach(int radius, int offset);

// ---- Pages
// ----------------------------------------------------------------------------------------

// What a page keeps of one thumb.
struct TThumbsPrintItem
{
    QUuid UniqueID;
    QString FileName;
    TDateTime FileDate = 0;
    qint64 FileSize = 0;
    int Width = 0; // the picture's size in pixels (0 when not known)
    int Height = 0;
    int Resolution = 0; // DPI of the picture (0 when not known)
    int Orientation = 0; // the EXIF orientation of the file (0 when not known)
    int SizeOffScreen = 0; // the thumb's buffer size when the page was built

    static TThumbsPrintItem FromThumb(const TThumbEx& thumb);
};

class TThumbsPrintPage : public QObject
{
    Q_OBJECT

public:
    explicit TThumbsPrintPage(QObject* owner = nullptr);
    ~TThumbsPrintPage() override;

    // Finds a live thumb by UniqueID when the page renders (null: gone).
    using TThumbLookup = std::function<const TThumbEx*(const QUuid& id)>;

    unsigned Cols = 1;
    unsigned Rows = 1;
    bool fPageAborted = false;
    TTB_Browser_ProgressEvent_Perc OnPageProgress;
    TThumbLookup ThumbLookup;

    void AddPrintThumb(const TThumbEx* thethumb);
    void AddPrintItem(const TThumbsPrintItem& item) { FthList.push_back(item); }
    const std::vector<TThumbsPrintItem>& Items() const { return FthList; }
    int Count() const { return int(FthList.size()); }

    // Renders the page into bmp (RGB888, white). False, leaving bmp as it was, for a page without
    // thumbs, a DPI of 0, a size that is not positive or a page above kTB_PrintMaxPagePixels.
    bool GetBitmap(QImage& bmp, unsigned dpi, double w_inch, double h_inch,
                   const TTB_Print_Options& options);

private:
    QImage PictureFor(const TThumbsPrintItem& item, int bufferSize, int wanted) const;
    void DoPageProgress(int per);

    std::vector<TThumbsPrintItem> FthList;
};

class TThumbsBrowserPrintProcessor : public QObject
{
    Q_OBJECT

public:
    explicit TThumbsBrowserPrintProcessor(QObject* owner = nullptr);
    ~TThumbsBrowserPrintProcessor() override;

    TThumbsBrowserShellProcessor* AttachedShellProcessor() const { return fAttachedShellProcessor; }
    void SetAttachedShellProcessor(TThumbsBrowserShellProcessor* v) { fAttachedShellProcessor = v; }

    // The printer to print on, shared with the caller; null: a printer of its own.
    void SetPrinter(std::shared_ptr<QPrinter> printer) { fPrinter = std::move(printer); }
    QPrinter* Printer();

    bool Aborted() const { return fAborted; }
    // True also aborts every page's rendering; false touches no page.
    void SetAborted(bool value);
    void AbortProcess() { SetAborted(true); }

    int MinExifYear = 1970;
    TDateTime Compare_Date = 0;
    TDateTime Compare_DateRange_Start = 0;
    TDateTime Compare_DateRange_End = 0;
    TTB_Browser_ProgressEvent_Perc OnProgress;
    int NPages = 0;
    int NThumbstoPrint = 0;
    TTB_Print_Options PrintOptions;

    // Does nothing while a page is being rendered or printed (from a handler of its progress).
    void PreparePages(unsigned NRowspp, unsigned NColspp, TTB_Shell_PickMode om,
                      TTB_Browser_PickCondition condition);
    int PageCount() const { return int(fPages.size()); }
    TThumbsPrintPage* Page(int pgidx) const;

    // Preview size: 90 DPI, the page pgwidth_pix / 90 by pgheight_pix / 90 inches.
    bool GetPageBMP(int pgidx, QImage& destbmp, int pgwidth_pix, int pgheight_pix);
    bool GetPageBMP(int pgidx, QImage& destbmp, unsigned dpi, double pgwidth_inch,
                    double pgheight_inch);
    bool DrawPage(int pgidx, QPainter& destcanvas, unsigned dpi, double pgwidth_inch,
                  double pgheight_inch);
    // Each returns false when nothing or not everything was printed (no pages, a page that
    // could not be rendered, a printer that could not start); an abort is not a failure.
    bool PrintPage(int pgidx, double pgwidth_inch, double pgheight_inch);
    bool PrintAllPages(double pgwidth_inch, double pgheight_inch);
    // Renders the page and saves it with the DPI as its resolution; false when the page could
    // not be rendered (see GetBitmap) or not saved.
    bool SavePageBMPtoFile(int pgidx, const QString& filename, unsigned dpi, double pgwidth_inch,
                           double pgheight_inch, QString* error = nullptr);
    void DoPreviews(unsigned dpi, double pgwidth_inch, double pgheight_inch);

    // The resolution pages are rendered at for the printer.
    static constexpr unsigned kPrintRenderDPI = 200;

private:
    TThumbsBrowser* Browser() const;
    bool PrintPages(int first, int last, double pgwidth_inch, double pgheight_inch);

    QPointer<TThumbsBrowserShellProcessor> fAttachedShellProcessor;
    std::vector<std::unique_ptr<TThumbsPrintPage>> fPages;
    unsigned FColspp = 1;
    unsigned FRowspp = 1;
    bool fAborted = true;
    std::shared_ptr<QPrinter> fPrinter;
    // Pages being rendered or printed: PreparePages leaves the pages alone meanwhile.
    int fRendering = 0;
};
