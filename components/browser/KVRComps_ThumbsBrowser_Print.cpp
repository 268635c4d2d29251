/*
 * Spreads the thumbs picked through the attached shell processor over pages and renders those
 * pages to images, files or the printer. PreparePages has to come first: it builds the page list,
 * and the other calls address pages by index and return false when the page does not exist.
 * Images, files and print runs all get their pixels from the page's GetBitmap. While one of them
 * is at work, a shared counter keeps PreparePages from replacing the pages, and the abort flag
 * lets a print run end early.
 */
#include "KVRComps_ThumbsBrowser_Print.h"

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_ShellProcessor.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "DateTime.h"
#include "Numeric.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>

TThumbsBrowserPrintProcessor::TThumbsBrowserPrintProcessor(QObject* owner)
    : QObject(owner)
{
    // Read once, so that the date and both ends of the range start out exactly equal.
    const TDateTime now = Platform::Now();
    Compare_Date = now;
    Compare_DateRange_Start = now;
    Compare_DateRange_End = now;
}

TThumbsBrowserPrintProcessor::~TThumbsBrowserPrintProcessor() = default;

TThumbsBrowser* TThumbsBrowserPrintProcessor::Browser() const
{
    // Null when no shell processor is attached, or when that one has no browser; callers must test
    // for it.
    return fAttachedShellProcessor ? fAttachedShellProcessor->AttachedBrowser() : nullptr;
}

// The printer is created on first use and then kept, so settings made on it by the host carry over
// to later runs.
QPrinter* TThumbsBrowserPrintProcessor::Printer()
{
    if (!fPrinter)
        fPrinter = std::make_shared<QPrinter>(QPrinter::HighResolution);
    return fPrinter.get();
}

// An abort is handed down to every page as well, because PrintPages looks at its own flag only
// between pages.
void TThumbsBrowserPrintProcessor::SetAborted(bool value)
{
    fAborted = value;
    if (value) {
        for (auto& page : fPages)
            page->fPageAborted = true;
    }
}

TThumbsPrintPage* TThumbsBrowserPrintProcessor::Page(int pgidx) const
{
    if (pgidx < 0 || pgidx >= int(fPages.size()))
        return nullptr;
    return fPages[size_t(pgidx)].get();
}

// ---- Building the pages
// ---------------------------------------------------------------------------

namespace {

// Marks a rendering as running for as long as the object lives. It is a count and not a flag, so a
// rendering started inside another does not end the mark early; a copy would count down twice,
// hence no copying.
struct RenderingCount
{
    explicit RenderingCount(int& n)
        : fN(n)
    {
        ++fN;
    }
    ~RenderingCount() { --fN; }
    RenderingCount(const RenderingCount&) = delete;
    RenderingCount& operator=(const RenderingCount&) = delete;
    int& fN;
};

// Lends the print processor's pick settings to the shell processor for one pick, and gives its
// own back on every way out.
class PickSettingsLoan
{
public:
    // The initialisers save the shell processor's values before the body overwrites them. The
    // shell processor must outlive the loan, which holds it by reference.
    PickSettingsLoan(TThumbsBrowserShellProcessor& shell, const TThumbsBrowserPrintProcessor& print)
        : fShell(shell)
        , fMinExifYear(shell.MinExifYear)
        , fDate(shell.Compare_Date)
        , fStart(shell.Compare_DateRange_Start)
        , fEnd(shell.Compare_DateRange_End)
    {
        fShell.MinExifYear = print.MinExifYear;
        fShell.Compare_Date = print.Compare_Date;
        fShell.Compare_DateRange_Start = print.Compare_DateRange_Start;
        fShell.Compare_DateRange_End = print.Compare_DateRange_End;
    }
    ~PickSettingsLoan()
    {
        fShell.MinExifYear = fMinExifYear;
        fShell.Compare_Date = fDate;
        fShell.Compare_DateRange_Start = fStart;
        fShell.Compare_DateRange_End = fEnd;
    }
    PickSettingsLoan(const PickSettingsLoan&) = delete;
    PickSettingsLoan& operator=(const PickSettingsLoan&) = delete;

private:
    TThumbsBrowserShellProcessor& fShell;
    int fMinExifYear;
    TDateTime fDate, fStart, fEnd;
};

} // namespace

// Replaces all pages with a new pick. Without a browser, or during a rendering, the old pages and
// counts stay, though the rows and columns per page are already changed.
void TThumbsBrowserPrintProcessor::PreparePages(unsigned NRowspp, unsigned NColspp,
                                                TTB_Shell_PickMode om,
                                                TTB_Browser_PickCondition condition)
{
    // At least one row and one column, or the division for the page count would be by zero.
    FRowspp = std::max(NRowspp, 1u);
    FColspp = std::max(NColspp, 1u);
    TThumbsBrowser* browser = Browser();
    // A progress handler could call this in the middle of a rendering, and clearing the list would
    // destroy the page being drawn.
    if (!browser || fRendering > 0)
        return;

    QStringList fl;
    {
        // Browser() was not null, so the shell processor is set. The inner block ends the loan
        // right after the pick, before any page is built.
        PickSettingsLoan loan(*fAttachedShellProcessor, *this);
        fAttachedShellProcessor->SH_OP_GetFilenameList(fl, om, condition);
    }

    NThumbstoPrint = int(fl.size());
    const qint64 perPage = qint64(FRowspp) * qint64(FColspp);
    // Rounds up: 25 thumbs at 12 a page give (25 + 11) / 12 = 3 pages. An empty pick gives 0,
    // raised to 1, so there is one empty page.
    NPages = int(std::max<qint64>(1, (qint64(fl.size()) + perPage - 1) / perPage));

    fPages.clear();
    for (int p = 0; p < NPages; ++p) {
        auto page = std::make_unique<TThumbsPrintPage>();
        page->Rows = FRowspp;
        page->Cols = FColspp;
        // The callback belongs to the page it points to, so the plain pointer stays valid as long
        // as the callback does.
        TThumbsPrintPage* raw = page.get();
        page->OnPageProgress = [this, raw](QObject*, int per, const QString&) {
            if (OnProgress)
                OnProgress(raw, per, QString());
        };
        // The thumb is looked up by its ID when it is needed, and the result is null if the
        // browser is gone.
        page->ThumbLookup = [this](const QUuid& id) -> const TThumbEx* {
            TThumbsBrowser* b = Browser();
            return b ? b->ThumbByUniqueID(id) : nullptr;
        };
        fPages.push_back(std::move(page));
    }
    for (qsizetype k = 0; k < fl.size(); ++k) {
        // Pages fill in the order of the pick: at 12 a page, thumbs 0 to 11 go to page 0 and thumb
        // 12 opens page 1.
        TThumbsPrintPage* page = fPages[size_t(qint64(k) / perPage)].get();
        page->AddPrintThumb(browser->Thumbat(fl[k]));
    }
}

// ---- Rendering
// ------------------------------------------------------------------------------------

bool TThumbsBrowserPrintProcessor::GetPageBMP(int pgidx, QImage& destbmp, int pgwidth_pix,
                                              int pgheight_pix)
{
    // Dividing by the same 90 dpi that is passed on keeps the pixel size: 900 pixels become 10
    // inches, which at 90 dpi are 900 pixels again.
    return GetPageBMP(pgidx, destbmp, 90, pgwidth_pix / 90.0, pgheight_pix / 90.0);
}

bool TThumbsBrowserPrintProcessor::GetPageBMP(int pgidx, QImage& destbmp, unsigned dpi,
                                              double pgwidth_inch, double pgheight_inch)
{
    TThumbsPrintPage* page = Page(pgidx);
    if (!page)
        return false;
    RenderingCount busy(fRendering);
    return page->GetBitmap(destbmp, dpi, pgwidth_inch, pgheight_inch, PrintOptions);
}

bool TThumbsBrowserPrintProcessor::DrawPage(int pgidx, QPainter& destcanvas, unsigned dpi,
                                            double pgwidth_inch, double pgheight_inch)
{
    QImage bmp;
    if (!GetPageBMP(pgidx, bmp, dpi, pgwidth_inch, pgheight_inch))
        return false;
    destcanvas.drawImage(0, 0, bmp);
    return true;
}

bool TThumbsBrowserPrintProcessor::SavePageBMPtoFile(int pgidx, const QString& filename,
                                                     unsigned dpi, double pgwidth_inch,
                                                     double pgheight_inch, QString* error)
{
    TTB_ImageIO io;
    if (!GetPageBMP(pgidx, io.Bitmap, dpi, pgwidth_inch, pgheight_inch)) {
        if (error)
            *error = QStringLiteral("The page cannot be rendered at this size.");
        return false;
    }
    // The file carries the resolution it was rendered at, so programs that read it can work out
    // the intended size in inches.
    io.SaveOptions.dpiX = dpi;
    io.SaveOptions.dpiY = dpi;
    return TB_SaveImageFile(io, filename, error);
}

void TThumbsBrowserPrintProcessor::DoPreviews(unsigned, double, double) { }

// ---- Printing
// -------------------------------------------------------------------------------------

bool TThumbsBrowserPrintProcessor::PrintPage(int pgidx, double pgwidth_inch, double pgheight_inch)
{
    if (!Page(pgidx))
        return false;
    return PrintPages(pgidx, pgidx, pgwidth_inch, pgheight_inch);
}

bool TThumbsBrowserPrintProcessor::PrintAllPages(double pgwidth_inch, double pgheight_inch)
{
    // Without this check an empty list would still open a print job.
    if (fPages.empty())
        return false;
    return PrintPages(0, int(fPages.size()) - 1, pgwidth_inch, pgheight_inch);
}

// Prints the pages first to last, both included; the callers have checked the range. A page that
// fails does not stop the run but makes the result false.
bool TThumbsBrowserPrintProcessor::PrintPages(int first, int last, double pgwidth_inch,
                                              double pgheight_inch)
{
    // 1. The run clears the abort; the orientation follows the page's shape.
    RenderingCount busy(fRendering);
    fAborted = false;
    // Sets the abort flag again on every way out, also when the painter cannot start, so it is
    // false only during a run.
    struct EndOfRun
    {
        TThumbsBrowserPrintProcessor* p;
        ~EndOfRun() { p->fAborted = true; }
    } endOfRun { this };

    QPrinter* printer = Printer();
    // Set before the painter begins, so that it holds from the first sheet and the width and
    // height read below already match it.
    printer->setPageOrientation(pgwidth_inch > pgheight_inch ? QPageLayout::Landscape
                                                             : QPageLayout::Portrait);
    QPainter painter;
    if (!painter.begin(printer))
        return false;

    // 2. Each page at the render resolution, stretched to its size in printer pixels and
    // centred on the printable area.
    bool ok = true;
    const int targetW = TB_Round(printer->logicalDpiX() * pgwidth_inch);
    const int targetH = TB_Round(printer->logicalDpiY() * pgheight_inch);
    // With 4960 printable pixels and a target of 4800, the left edge is at 80. A target larger
    // than the area gets a negative offset and is cut equally on both sides.
    const QRect target((printer->width() - targetW) / 2, (printer->height() - targetH) / 2, targetW,
                       targetH);
    for (int i = first; i <= last && !fAborted; ++i) {
        TThumbsPrintPage* page = fPages[size_t(i)].get();
        QImage bmp;
        // A page without thumbs is not rendered but still takes its sheet, which stays blank.
        if (page->Count() > 0) {
            if (page->GetBitmap(bmp, kPrintRenderDPI, pgwidth_inch, pgheight_inch, PrintOptions))
                painter.drawImage(target, bmp);
            else
                ok = false;
        }
        // A new sheet is started only between pages, so neither the last page nor an abort leaves
        // an extra blank one.
        if (i < last && !fAborted)
            printer->newPage();
    }
    // 3.
    if (!painter.end())
        ok = false;
    return ok;
}
