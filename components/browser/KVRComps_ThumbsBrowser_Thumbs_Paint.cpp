// Painting of one thumb cell: background, frame, picture, small elements, captions, titles and
// rating stars, each replaceable by a host hook.

#include "KVRComps_ThumbsBrowser_GDIPlus.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "KVRComps_StyleEngine.h"
#include "Paths.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTransform>

#include <algorithm>

namespace {

// Both edges are included: from 10 to 19 is 10 pixels wide.
QRect Edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Per channel (a x wa + b x wb) div 100.
QColor Mix(const QColor& a, int wa, const QColor& b, int wb)
{
    // The weights have to add up to 100 to keep each channel within 0 to 255: 0 at 20 and 200 at
    // 80 give 160. Division drops the fraction, and the result is opaque because alpha is not
    // carried over.
    return QColor((a.red() * wa + b.red() * wb) / 100, (a.green() * wa + b.green() * wb) / 100,
                  (a.blue() * wa + b.blue() * wb) / 100);
}

// All four attributes are set either way, so the styles replace those of the base font: an empty
// set turns a bold caption font plain.
QFont StyledFont(const QFont& base, TFontStyles styles)
{
    QFont f = base;
    f.setBold(styles.Contains(fsBold));
    f.setItalic(styles.Contains(fsItalic));
    f.setUnderline(styles.Contains(fsUnderline));
    f.setStrikeOut(styles.Contains(fsStrikeOut));
    return f;
}

// A rectangle with optional rounded corners, translucent outline and fill. The shape covers
// exactly `area` (its edges included): the outline runs along the inside of it, `outlineWidth`
// pixels wide, and the fill covers what the outline leaves.
void DrawRectangle(QPainter& p, const QRect& area, int roundnessPerc, const QColor& outline,
                   const QColor& fill, int outlineWidth, int outlineOpacity, int fillOpacity)
{
    if (area.width() <= 0 || area.height() <= 0)
        return;
    const int w = std::max(0, outlineWidth);
    // Only round corners or translucency need the smoothed canvas; square opaque shapes are filled
    // directly below with sharp edges.
    if (TB_GDIPlusAvailable()
        && (roundnessPerc != 0 || outlineOpacity < 255 || fillOpacity < 255)) {
        TGDIPlusCanvas c(p);
        c.SetSmoothingMode(iesmBestRenderingQuality);
        c.GDPPen().SetWidth(w);
        c.GDPPen().SetAlpha(outlineOpacity);
        c.GDPPen().SetColor(outline);
        c.GDPPen().SetStyle(w > 0 ? Qt::SolidLine : Qt::NoPen);
        c.GDPBrush().SetAlpha(fillOpacity);
        c.GDPBrush().SetColor(fill);
        c.GDPBrush().SetStyle(fillOpacity > 0 ? Qt::SolidPattern : Qt::NoBrush);
        // The pen is centred on its path: the path runs half a pen inside the area.
        const QRectF path = QRectF(area).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0);
        // The corner size is a percentage of the shorter side: 20 on an area of 100 x 60 takes 20%
        // of 59 and gives 12.
        const int e = roundnessPerc != 0
            ? TB_Round(roundnessPerc / 100.0
                       * std::min(area.right() - area.left(), area.bottom() - area.top()))
            : 0;
        c.RoundRectF(path, e, e);
        return;
    }
    // Plain drawing: no roundness, nothing translucent (a translucent fill draws nothing).
    if (fillOpacity == 255)
        p.fillRect(area, fill);
    // Top and bottom strips span the full width and the side strips fill only what lies between
    // them. With a height of 10 and w = 3 they cover rows 0 to 2, 7 to 9 and 3 to 6. The min and
    // max keep the strips inside an area thinner than the outline.
    if (w > 0) {
        const QRect inner = area.adjusted(w, w, -w, -w);
        p.fillRect(QRect(area.left(), area.top(), area.width(), std::min(w, area.height())),
                   outline);
        p.fillRect(QRect(area.left(), std::max(area.top(), area.bottom() - w + 1), area.width(),
                         std::min(w, area.height())),
                   outline);
        if (inner.height() > 0) {
            p.fillRect(QRect(area.left(), inner.top(), std::min(w, area.width()), inner.height()),
                       outline);
            p.fillRect(QRect(std::max(area.left(), area.right() - w + 1), inner.top(),
                             std::min(w, area.width()), inner.height()),
                       outline);
        }
    }
}

// A resource picture blended into a rectangle at an opacity, stretched to it.
void Blend(QPainter& p, const QImage& picture, const QRect& r, int opacity)
{
    if (picture.isNull() || r.width() <= 0 || r.height() <= 0)
        return;
    // Opacity and render hint are put back afterwards; otherwise they would carry over to whatever
    // the same painter draws next.
    p.save();
    p.setOpacity(std::clamp(opacity, 0, 255) / 255.0);
    // Smoothing is switched on only when the picture is really stretched.
    p.setRenderHint(QPainter::SmoothPixmapTransform, picture.size() != r.size());
    p.drawImage(r, picture);
    p.restore();
}

// An empty slot or missing resources draw nothing, so callers need no check of their own.
void BlendResource(QPainter& p, TTB_GraphicResources* res, int slot, const QRect& r, int opacity)
{
    if (res && res->HasResource(slot))
        Blend(p, res->Resource(slot), r, opacity);
}

// Text drawn with its top-left at (x, y), clipped to `clip`.
void DrawTextAt(QPainter& p, int x, int y, const QRect& clip, const QString& text)
{
    // A start left of or above the clip moves to its edge, and a row that begins below the clip is
    // dropped. This is what ends a caption list too long for its area.
    const QRect r = Edges(x, y, clip.right(), clip.bottom()).intersected(clip);
    if (r.isEmpty())
        return;
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

bool Themed(const TTB_Browser_StyleOptions* so, TTB_Browser_Style_ThemeElement e)
{
    return so && so->ThemeEnabled() && so->ThemeElements().Contains(e);
}

} // namespace

// Returns the text unchanged when it fits with 4 pixels to spare, otherwise its beginning with
// "..". The caller must pass the font it will draw with, as the widths are measured in it.
QString TThumbEx::ShortenCaptionText(const QString& text, const QFont& font, int width)
{
    const QFontMetrics fm(font);
    const int limit = width - 4;
    if (fm.horizontalAdvance(text) < limit)
        return text;
    // The longest start of the text narrower than the limit (widths grow with the length).
    qsizetype lo = 0, hi = text.size() - 1;
    while (lo < hi) {
        // Rounded up on purpose: with hi = lo + 1 a middle rounded down would equal lo and the
        // loop would never end.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (fm.horizontalAdvance(text.left(mid)) < limit)
            lo = mid;
        else
            hi = mid - 1;
    }
    // If not even one character fits, lo is 0 and only the dots remain, with the extension if
    // there is one.
    QString kept = text.left(lo);
    const QString ext = Platform::ExtractFileExt(text);
    if (ext.size() > 1) {
        // A name with an extension keeps its extension after "..".
        kept.chop(std::min(kept.size(), ext.size() + 1));
        return kept + QStringLiteral("..") + ext;
    }
    // The two dots take the place of the last two characters that fitted.
    kept.chop(std::min<qsizetype>(kept.size(), 2));
    return kept + QStringLiteral("..");
}

// Draws in layers, later ones covering earlier ones, and copies the finished cell to (x0, y0). A
// hook that leaves its flag false gets the standard drawing on top of its own. Not const in
// effect: the picture step recomputes the displayed size and the picture box. A negative
// previewRating means the thumb's own rating.
void TThumbEx::PaintToCanvas(QImage& cv, int x0, int y0, bool bMouseOver, bool roughmode,
                             int previewRating)
{
    if (cv.isNull())
        return;
    EnsureCaptions();
    const int tw = int(TotalWidth());
    const int th = int(TotalHeight());
    if (tw <= 0 || th <= 0)
        return;

    // The cell is drawn off screen over a copy of what lies beneath it.
    QImage cell(tw, th, QImage::Format_RGB32);
    // A new QImage has undefined pixels; the fill covers the part of the cell that lies beyond the
    // canvas and gets no copy.
    cell.fill(Colors().FrameBgColor);
    const QRect under = QRect(x0, y0, tw, th).intersected(cv.rect());
    if (!under.isEmpty()) {
        // The block ends this painter before the next one opens on the same image, as an image
        // takes only one active painter.
        QPainter copy(&cell);
        // The overlap is shifted into cell coordinates: with x0 = -10 the canvas column 0 goes to
        // cell column 10.
        copy.drawImage(under.topLeft() - QPoint(x0, y0), cv, under);
    }

    TTB_GraphicResources* res = Resources();
    const bool sel = Selected();
    // A selected thumb shows no hover effect, so the mixes below can start from the unselected
    // colours.
    const bool over = bMouseOver && !sel;
    const TTB_Thumb_LayoutElements* el = fLayoutElements.get();
    const auto shown = [this](TTB_Thumb_ShowSetting s) { return fShowSettings.Contains(s); };
    const TTB_SourceType st = SourceType();
    const bool upFolder = st == st_FolderNav || st == st_WPDFolderNav;
    const bool folder = st == st_Folder || st == st_WPDFolder;

    QPainter p(&cell);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // Background.
    bool handled = false;
    // The flag is set back to false before each hook; a value left from the previous step would
    // suppress the standard drawing.
    if (Handlers().OnCustomDrawThumbBackground)
        Handlers().OnCustomDrawThumbBackground(this, p, TotalRect(), handled);
    if (!handled)
        BlendResource(p, res, sel ? gr_ThumbBgSel : gr_ThumbBg, TotalRect(),
                      sel ? Colors().BackOpacitySelected : Colors().BackOpacity);

    // Frame.
    handled = false;
    if (Handlers().OnCustomDrawFrame)
        Handlers().OnCustomDrawFrame(this, p, fFramedRect, handled);
    if (!handled) {
        QColor border = sel ? Colors().FrameBorderSelectedColor : Colors().FrameBorderColor;
        QColor bg = sel ? Colors().FrameBgSelectedColor : Colors().FrameBgColor;
        int borderOpacity = sel ? Colors().FrameBorderOpacitySelected : Colors().FrameBorderOpacity;
        int bgOpacity = sel ? Colors().FrameBgOpacitySelected : Colors().FrameBgOpacity;
        if (over && fMouseOverOptions.Contains(moFrameBorder)) {
            border = Mix(Colors().FrameBorderColor, 20, Colors().FrameBorderSelectedColor, 80);
            // Hovering lies halfway between the two states: opacities of 100 and 200 give 150.
            borderOpacity = (Colors().FrameBorderOpacity + Colors().FrameBorderOpacitySelected) / 2;
        }
        if (over && fMouseOverOptions.Contains(moFrameBg)) {
            bg = Mix(Colors().FrameBgColor, 50, Colors().FrameBgSelectedColor, 50);
            bgOpacity = (Colors().FrameBgOpacity + Colors().FrameBgOpacitySelected) / 2;
        }
        const int slot = sel ? gr_ThumbFrameSel : gr_ThumbFrame;
        // A frame picture replaces the drawn rectangle completely; the border colour, its opacity
        // and the roundness then have no effect.
        if (res && res->HasResource(slot)) {
            Blend(p, res->Resource(slot), fFramedRect, bgOpacity);
        } else {
            // The border takes the outer FrameSize pixels of the framed area.
            DrawRectangle(p, fFramedRect, FrameRoundnessPerc(), border, bg, FrameSize(),
                          borderOpacity, bgOpacity);
        }
    }

    // Picture.
    handled = false;
    if (Handlers().OnCustomDrawPicture)
        Handlers().OnCustomDrawPicture(this, p, fThumbRect, handled);
    if (!handled) {
        if (IsEmpty()) {
            if (st == st_File || st == st_Folder) {
                const QString text
                    = Adjourned() ? QStringLiteral("Not Available") : QStringLiteral("Loading..");
                const QFont font = fCaptionFont ? *fCaptionFont : QFont();
                // The message is left out when it is too wide for the thumb area; it is never
                // shortened.
                if (QFontMetrics(font).horizontalAdvance(text) < fThumbRect.width()) {
                    p.save();
                    p.setFont(font);
                    p.setPen(Colors().CaptionFontColor);
                    p.drawText(fRestrictedRect, Qt::AlignCenter | Qt::TextSingleLine, text);
                    p.restore();
                }
            }
        } else {
            const QImage& buffer = IEBitmap();
            const bool turned = RotateMode() != TRmNone;
            int w = buffer.width();
            int h = buffer.height();
            // A quarter turn exchanges width and height, and the box has to be computed for the
            // picture as it will be seen.
            if (turned)
                std::swap(w, h);
            // Must run before DisplayedWidth(), DisplayedHeight() and fRestrictedRect are read
            // below. The layout used PictureSize(), while this uses the size of the actual bitmap.
            ComputePictureBox(w, h);
            QImage picture = buffer;
            if (turned) {
                const QImage t
                    = buffer.transformed(QTransform().rotate(RotateMode() == tRmLeft ? -90 : 90));
                // If the turn yields no image, the unturned picture is drawn instead of nothing.
                if (!t.isNull())
                    picture = t;
            }
            const int DW = int(DisplayedWidth());
            const int DH = int(DisplayedHeight());
            int dw = picture.width();
            int dh = picture.height();
            // The picture is only ever reduced; one that is not larger in both directions is drawn
            // at its own size.
            if (dw > DW && dh > DH) {
                dw = DW;
                dh = DH;
            }
            if (dw > 0 && dh > 0) {
                const TTB_Thumb_DropShadowOptions* ds = DropShadowOptions();
                // A picture with an alpha channel gets no shadow, nor do folders. The displayed
                // sizes must be above 0 because the next step divides by the smaller one.
                bool shadow = ds && ds->Enabled() && res && !picture.hasAlphaChannel() && !folder
                    && !upFolder && DW > 0 && DH > 0;
                int d = 0;
                int pw = dw;
                int ph = dh;
                if (shadow) {
                    // The depth follows the drawn size: at full displayed size it is the option's
                    // size plus 1, so 6 gives 7.
                    d = TB_Round(double(ds->Size()) * std::min(dw, dh) / std::min(DW, DH)) + 1;
                    const double ratio = double(dw) / dh;
                    // The longer side gives up 2 x d to make room and the other follows the ratio:
                    // 93 x 70 with d = 7 becomes 79 x 59.
                    if (ratio > 1) {
                        pw = dw - 2 * d;
                        ph = TB_Round(pw / ratio);
                    } else {
                        ph = dh - 2 * d;
                        pw = TB_Round(ratio * ph);
                    }
                    if (pw <= 0 || ph <= 0) { // too small to carry a shadow
                        shadow = false;
                        pw = dw;
                        ph = dh;
                    }
                }
                const QRect& R = fRestrictedRect;
                const QPoint pos(R.left() + (R.width() - pw) / 2, R.top() + (R.height() - ph) / 2);
                // Only rfNearest selects the fast mode; the other filters share the smooth one.
                const TResampleFilter filter = upFolder || roughmode ? rfLinear : DisplayFilter();
                const Qt::TransformationMode mode
                    = filter == rfNearest ? Qt::FastTransformation : Qt::SmoothTransformation;
                const QImage scaled = picture.size() == QSize(pw, ph)
                    ? picture
                    : picture.scaled(pw, ph, Qt::IgnoreAspectRatio, mode);
                // The shadow is drawn first, at full size and moved d / 2 down and right. The
                // reduced picture then goes d / 2 up and left over it, which leaves the shadow
                // visible at the lower right.
                if (shadow) {
                    const QImage sh = res->GetDropShadow(dw, dh, d);
                    p.save();
                    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                    p.drawImage(QRect(pos + QPoint(d / 2, d / 2), QSize(dw, dh)), sh);
                    p.restore();
                    p.drawImage(pos - QPoint(d / 2, d / 2), scaled);
                } else {
                    p.drawImage(pos, scaled);
                }
            }
        }
    }

    // Check box.
    if (shown(th_ShowCheckBox)) {
        const QRect r = el->CheckBox()->Rect();
        if (Themed(fBrowserStyleOptions, thmele_CheckBox))
            KVRCompsDrawButtonElement(Checked() ? 0 : 1, p, r);
        else if (res && res->HAS_Checked() && res->HAS_UnChecked())
            Blend(p, Checked() ? res->bmp_Checked() : res->bmp_UnChecked(), r, 255);
    }

    // Captions.
    if (!upFolder) {
        // These locals go to the hook by reference. A hook that leaves handled false can change
        // colours, styles and opacities for the standard drawing, and any text it sets replaces
        // the rows. It is called even when captions are switched off.
        QString text;
        QColor fc = Colors().CaptionFontColor, sfc = Colors().CaptionFontSelectedColor;
        QColor bc = Colors().CaptionBackColor, sbc = Colors().CaptionBackSelectedColor;
        TFontStyles style, selStyle;
        quint8 op = Colors().CaptionOpacity, selOp = Colors().CaptionOpacitySelected;
        handled = false;
        if (Handlers().OnCustomDrawCaption)
            Handlers().OnCustomDrawCaption(this, p, fCaptionRect, text, fc, sfc, bc, sbc, style,
                                           selStyle, op, selOp, handled);
        if (!handled && shown(th_ShowCaption) && fCaptionFont) {
            QColor fontColor = sel ? sfc : fc;
            QColor back = sel ? sbc : bc;
            int opacity = sel ? selOp : op;
            const TFontStyles styles = sel ? selStyle : style;
            if (over && fMouseOverOptions.Contains(moCaptionBg)) {
                // Mixed from the values after the hook, so a host's own colours also shape the
                // hover state.
                back = Mix(bc, 25, sbc, 75);
                opacity = (op + selOp) / 2;
            }
            if (over && fMouseOverOptions.Contains(moCaptionText))
                fontColor = sfc;
            const QRect& C = fCaptionRect;
            const int capSlot = sel ? gr_ThumbCapBgSel : gr_ThumbCapBg;
            // The outline width is 0 in the drawn variant, so the back colour serves only as the
            // fill.
            if (res && res->HasResource(capSlot))
                Blend(p, res->Resource(capSlot), C, opacity);
            else
                DrawRectangle(p, C, CaptionRoundnessPerc(), back, back, 0, opacity, opacity);

            const int padding = fBrowserStyleOptions
                ? int(fBrowserStyleOptions->CaptionsOptions()->TextPadding())
                : 4;
            const int L = fFontHeight;
            const QFont font = StyledFont(*fCaptionFont, styles);
            p.save();
            p.setPen(fontColor);
            p.setFont(font);
            if (!text.isEmpty()) {
                // A text from the hook is one line, centred in both directions. The max keeps it
                // at the top edge when the caption is lower than a line.
                const QString s = ShortenCaptionText(text, font, C.right() - C.left());
                const int x = C.left() + (C.width() - QFontMetrics(font).horizontalAdvance(s)) / 2;
                const int y = std::max(C.top(), C.top() + (C.bottom() - C.top() - L) / 2);
                DrawTextAt(p, x, y, C, s);
            } else if (L > 0
                       && (fCaptionStyle == capSt_Rows || fCaptionStyle == capSt_RowsCentered)) {
                constexpr int positions = Platform::EnumCount<TTB_Thumb_CaptionsSetting>();
                int y = C.top();
                if (fLayoutType == ltHorizontal) {
                    // Beside the thumb the rows are centred as a block, counting only those with
                    // text: 3 rows of 16 in a height of 100 start 26 pixels down. Below the thumb
                    // they start at the top edge.
                    int rows = 0;
                    for (int i = 0; i < fCaptions->Count(); ++i)
                        rows += fCaptions->GetCaption(i)->Text().isEmpty() ? 0 : 1;
                    y = std::max(C.top(), C.top() + (C.height() - L * rows) / 2);
                }
                const TTB_Browser_Style bs
                    = fBrowserStyleOptions ? fBrowserStyleOptions->BrowserStyle() : tbStyle_Custom;
                for (int pos = 0; pos < positions; ++pos) {
                    const TTB_Thumb_CaptionsSetting kind = CaptionKindAt(pos);
                    const TTB_Thumb_Caption* row = fCaptions->GetCaptionbySetting(kind);
                    // A row without text takes no line, so the rows after it move up.
                    if (!row || row->Text().isEmpty())
                        continue;
                    // Set afresh for each row, so the bold of the file name doesn't pass to the
                    // next one. Shortening and centring measure with this font too, because bold
                    // text is wider.
                    QFont rowFont = font;
                    if (kind == cap_ShowFileName
                        && (bs == tbStyle_DetailsH || bs == tbStyle_DetailsV))
                        rowFont.setBold(true);
                    p.setFont(rowFont);
                    const QString s = ShortenCaptionText(row->Text(), rowFont, C.width() - padding);
                    const int x = fCaptionStyle == capSt_RowsCentered
                        ? C.left() + (C.width() - QFontMetrics(rowFont).horizontalAdvance(s)) / 2
                        : C.left() + padding;
                    DrawTextAt(p, x, y, C, s);
                    y += L;
                }
            } else if (fCaptions->Count() > 0
                       && (fCaptionStyle == capSt_Cols || fCaptionStyle == capSt_ColsCentered)) {
                constexpr int positions = Platform::EnumCount<TTB_Thumb_CaptionsSetting>();
                const int y = fLayoutType == ltVertical
                    ? C.top()
                    : std::max(C.top(), C.top() + (C.height() - L) / 2);
                const QFontMetrics fm(font);
                int x = C.left();
                for (int pos = 0; pos < positions; ++pos) {
                    const TTB_Thumb_CaptionsSetting kind = CaptionKindAt(pos);
                    TTB_Thumb_CaptionInfo info;
                    info.capIdx = kind;
                    if (Handlers().OnGetCaptionInfo)
                        Handlers().OnGetCaptionInfo(kind, info);
                    // A column's width is a percentage of the caption: 25 of 200 pixels gives 50.
                    // Width 0 hides the column.
                    const int colW
                        = std::max(0, TB_Round(C.width() * double(info.ColPercWidth) / 100.0));
                    const TTB_Thumb_Caption* row = fCaptions->GetCaptionbySetting(kind);
                    if (row && colW > 0) {
                        const QString s = ShortenCaptionText(row->Text(), font, colW - padding);
                        const int sw = fm.horizontalAdvance(s);
                        const int tx = fCaptionStyle == capSt_Cols
                            ? x + padding
                            : C.left() + (C.width() - sw) / 2;
                        DrawTextAt(p, tx, y, Edges(tx, C.top(), tx + sw - 1, C.bottom()), s);
                    }
                    // The position advances even without a row of this kind, so the columns of
                    // different thumbs stay aligned.
                    x += colW;
                }
            }
            p.restore();
        }
    }

    // Rotate buttons, then the info box.
    if (shown(th_ShowRotateButtons)) {
        const QRect rr = el->RotateButtons_R()->Rect();
        const QRect rl = el->RotateButtons_L()->Rect();
        if (Themed(fBrowserStyleOptions, thmele_RotateButtons)) {
            // The button that matches the current rotation is drawn in its second state; in the
            // resource variant that is the Down picture.
            KVRCompsDrawButtonElement(RotateMode() == tRmRight ? 5 : 4, p, rr);
            KVRCompsDrawButtonElement(RotateMode() == tRmLeft ? 7 : 6, p, rl);
        } else {
            BlendResource(p, res, RotateMode() == tRmRight ? gr_RotRight_Down : gr_RotRight_Up, rr,
                          255);
            BlendResource(p, res, RotateMode() == tRmLeft ? gr_RotLeft_Down : gr_RotLeft_Up, rl,
                          255);
        }
    }
    if (shown(th_ShowInfoBox)) {
        const QRect r = el->InfoBox()->Rect();
        if (Themed(fBrowserStyleOptions, thmele_InfoBox))
            KVRCompsDrawButtonElement(2, p, r);
        else
            BlendResource(p, res, gr_Info, r, 255);
    }

    // Titles.
    const auto title = [&](bool top) {
        const QRect r = top ? el->TopTitle()->Rect() : el->BottomTitle()->Rect();
        QString text = top ? TopTitle() : BottomTitle();
        QColor fc = top ? Colors().TopTitleFontColor : Colors().BottomTitleFontColor;
        QColor sfc
            = top ? Colors().TopTitleSelectedFontColor : Colors().BottomTitleSelectedFontColor;
        QColor bc = top ? Colors().TopTitleBackColor : Colors().BottomTitleBackColor;
        QColor sbc
            = top ? Colors().TopTitleBackSelectedColor : Colors().BottomTitleBackSelectedColor;
        TFontStyles style, selStyle;
        quint8 op = Colors().TitleOpacity, selOp = Colors().TitleOpacitySelected;
        bool titleHandled = false;
        const TTB_Thumb_OnCustomDrawText& hook
            = top ? Handlers().OnCustomDrawTopTitle : Handlers().OnCustomDrawBottomTitle;
        if (hook)
            hook(this, p, r, text, fc, sfc, bc, sbc, style, selStyle, op, selOp, titleHandled);
        if (titleHandled || !fCaptionFont)
            return;
        const QColor fontColor = sel ? sfc : fc;
        const QColor back = sel ? sbc : bc;
        const int opacity = sel ? selOp : op;
        const QFont font = StyledFont(*fCaptionFont, sel ? selStyle : style);
        // An empty title still gets its background, unless the option asks for the dotted outline
        // in the other branch.
        if (!text.isEmpty() || !Colors().TitleDrawFocusRectIfEmpty) {
            DrawRectangle(p, r, TitleRoundnessPerc(), back, back, 0, opacity, opacity);
            if (r.width() > 0 && r.height() > 0) {
                p.save();
                p.setFont(font);
                p.setPen(fontColor);
                p.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                           ShortenCaptionText(text, font, r.width()));
                p.restore();
            }
        } else if (r.width() > 1 && r.height() > 1) {
            p.save();
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(QPen(fontColor, 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            // A one-pixel pen in drawRect covers one pixel more than the rectangle in each
            // direction; the reduction keeps the dots within the title.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            p.restore();
        }
    };
    if (shown(th_ShowTopTitle))
        title(true);
    if (shown(th_ShowBottomTitle))
        title(false);

    // Rating stars.
    if (shown(th_ShowRatingBox) && res && res->HasResource(gr_RatingStar)
        && res->HasResource(gr_RatingStarEmpty)) {
        const QRect box = el->RatingBox()->Rect();
        // The remainder of the division stays free on the right: a box of 58 gives stars of 11 and
        // leaves 3 pixels.
        const int sw = box.width() / 5;
        const int sh = box.height();
        if (sw > 0 && sh > 0) {
            const QSize size(sw, sh);
            QImage full = res->bmp_RatingStar();
            QImage empty = res->bmp_RatingStarEmpty();
            if (full.size() != size)
                full = full.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (empty.size() != size)
                empty = empty.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // A preview of 0 counts as a rating and shows five empty stars. The limit of 5 matches
            // the width laid out for the box.
            const int filled = std::clamp(previewRating >= 0 ? previewRating : Rating(), 0, 5);
            for (int i = 1; i <= 5; ++i)
                p.drawImage(QPoint(box.left() + sw * (i - 1), box.top()),
                            i <= filled ? full : empty);
        }
    }

    handled = false;
    // Runs over the complete cell but before it reaches the canvas, so the host's additions arrive
    // together with the rest. Its answer changes nothing afterwards.
    if (Handlers().OnCustomDrawAfterDraw)
        Handlers().OnCustomDrawAfterDraw(this, p, TotalRect(), handled);
    // The painter has to release the cell before the cell is used as the source of the next
    // drawing.
    p.end();

    QPainter out(&cv);
    // The cell has no alpha channel and replaces what was there. What lay beneath shows through
    // translucent parts only because it was copied in at the start.
    out.drawImage(QPoint(x0, y0), cell);
}
