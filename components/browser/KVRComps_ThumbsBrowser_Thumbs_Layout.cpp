// The cell layout of a thumb, its caption rows and hint, and hit testing.

#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "DateTime.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QThread>

#include <algorithm>

namespace {

// Rectangles hold their edges; an inverted rectangle holds nothing (QRect::contains would
// normalise it).
bool Inside(const QRect& r, const QPoint& p)
{
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

// Both edges belong to the rectangle, so the width is right - left + 1: Edges(0, 0, 9, 4) is 10 by
// 5. A right edge one before the left gives width 0, which the layout below uses for hidden
// elements and empty captions.
QRect Edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

enum class TKindGroup { FileLike, Folder, UpFolder, General };

// A source type that is not listed falls through to General, so a new type gets nearly empty
// captions until it is given a group here.
TKindGroup GroupOf(TTB_SourceType t)
{
    switch (t) {
    case st_File:
    case st_WPDFile:
    case st_URL:
    case st_WIA:
        return TKindGroup::FileLike;
    case st_Folder:
    case st_WPDFolder:
        return TKindGroup::Folder;
    case st_FolderNav:
    case st_WPDFolderNav:
        return TKindGroup::UpFolder;
    case st_General:
        break;
    }
    return TKindGroup::General;
}

QString DateText(TDateTime value, bool withTime)
{
    const QLocale locale = QLocale::system();
    // The user's short date format (TB_GetShortDateFormat), asked of the one locale.
    QString pattern = locale.dateFormat(QLocale::ShortFormat);
    if (withTime)
        pattern += QStringLiteral(" hh:mm");
    return Platform::FormatDateTime(pattern, value, locale);
}

// "0.#": at most one decimal, none when it is 0, in the user's decimal separator.
QString OneDecimal(double value)
{
    // Rounding comes before the test for ".0": 2.04 becomes "2.0" and then "2", while 1.26 becomes
    // "1.3" and gets the user's separator.
    QString s = QString::number(value, 'f', 1);
    if (s.endsWith(QLatin1String(".0")))
        s.chop(2);
    else
        s.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    return s;
}

// The switch to Mb needs more than one full megabyte: 1048576 bytes still read "1024 Kb", and
// 1572864 bytes read "1.5 Mb".
QString SizeText(qint64 size)
{
    const double mb = double(size) / 1048576.0;
    if (mb > 1)
        return OneDecimal(mb) + QStringLiteral(" Mb");
    return OneDecimal(double(size) / 1024.0) + QStringLiteral(" Kb");
}

QString Stars(int rating)
{
    // A rating is at most five stars, whatever the file says.
    return QString(std::clamp(rating, 0, 5), QLatin1Char('*'));
}

} // namespace

// ==== Layout =====================================================================================

void TThumbEx::MeasureLineHeight()
{
    // Without a font fFontHeight keeps its value, so a height still at -1 is measured on a later
    // RefreshDimensions.
    if (!fCaptionFont)
        return;
    // The owner's device is a widget: measured for it on the main thread only.
    const QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no main thread to compare with, and the font is measured
    // without the device.
    const bool onMain = app && QThread::currentThread() == app->thread();
    const QFontMetrics fm = onMain && fOwnerCanvas ? QFontMetrics(*fCaptionFont, fOwnerCanvas)
                                                   : QFontMetrics(*fCaptionFont);
    fFontHeight = fm.height() + 2; // the height of "Tg"
}

// A hidden element measures 0 x 0, which lets the layout place it like the others without special
// cases. The theme's size goes before that of the resource picture. With neither source the
// default QSize of -1 x -1 is raised to 0 x 0.
QSize TThumbEx::ElementSize(TTB_Thumb_ShowSetting shown, TTB_Browser_Style_ThemeElement themed,
                            TTB_Thumb_GraphicResourceType picture) const
{
    if (!fShowSettings.Contains(shown))
        return QSize(0, 0);
    QSize size;
    if (fBrowserStyleOptions && fBrowserStyleOptions->ThemeEnabled()
        && fBrowserStyleOptions->ThemeElements().Contains(themed))
        size = fBrowserStyleOptions->GetThemeElementInfo(themed).Size;
    else if (Resources())
        size = Resources()->Resource(picture).size();
    return QSize(std::max(0, size.width()), std::max(0, size.height()));
}

// Works from the outside in: the framed area F, the thumb area T within it, the caption C next to
// one of them, then the small elements in the corners of T. ComputePictureBox comes last because
// it reads the thumb area and the elements stored here.
void TThumbEx::RefreshDimensions()
{
    // The resources are required, not optional: the star width below is read from them without
    // another check. While the layout is locked the old rectangles stay in force.
    if (LayoutLocked() || !Resources())
        return;
    TThumb::RefreshDimensions();
    // -1 marks a line height not yet measured, so the font is measured once and not on each
    // layout.
    if (fFontHeight == -1)
        MeasureLineHeight();
    const int L = fFontHeight;
    const int fs = FrameSize();
    const int W = int(SizeOnScreenW());
    const int H = int(SizeOnScreenH());

    // With W = 100, a frame of 2 and back paddings of 3, F runs from 3 to 109. The right and
    // bottom paddings are part of F, while the left and top ones lie before it.
    QRect F = Edges(BackPadding_Left(), BackPadding_Top(),
                    BackPadding_Left() + W + 2 * fs + BackPadding_Right() - 1,
                    BackPadding_Top() + H + 2 * fs + BackPadding_Bottom() - 1);
    // The shorter side of F, taken as a difference of edges and so one less than its size in
    // pixels.
    const int s = F.right() - F.left() >= F.bottom() - F.top() ? F.bottom() - F.top()
                                                               : F.right() - F.left();
    // The extra inset grows with the roundness and keeps the content off the rounded corners: a
    // roundness of 20 on a side of 157 gives 5 pixels.
    const int k = TB_Round(double(FrameRoundnessPerc()) / 628.0 * s);
    // Each side of T gives up the frame, the corner inset and the frame padding: with 2, 5 and 4
    // the thumb area starts 11 pixels inside F.
    const QRect T = Edges(
        F.left() + fs + k + FramePadding_Left(), F.top() + fs + k + FramePadding_Top(),
        F.right() - fs - k - FramePadding_Right(), F.bottom() - fs - k - FramePadding_Bottom());

    // Caption block, below (ltVertical) or beside (ltHorizontal) the frame or the thumb area.
    const QRect B = fCaptionIncludeInFrame ? T : F;
    QRect C;
    if (fLayoutType == ltVertical) {
        int ch = 0;
        if (fShowSettings.Contains(th_ShowCaption) && fCaptionFont) {
            if (fCaptionStyle == capSt_Rows || fCaptionStyle == capSt_RowsCentered) {
                // The height is reserved by the number of kinds switched on, not by the texts, so
                // cells with the same settings stay equally high even when some rows are empty.
                // Three kinds at a line height of 16 take 48 pixels.
                int kinds = 0;
                for (int i = 0; i < Platform::EnumCount<TTB_Thumb_CaptionsSetting>(); ++i)
                    kinds += fCaptionSettings.Contains(TTB_Thumb_CaptionsSetting(i)) ? 1 : 0;
                ch = TB_Round(double(kinds) * L);
            } else {
                // The styles that do not stack rows need a single line.
                ch = L;
            }
        }
        ch = std::max(0, ch);
        fCaptionWidth = unsigned(std::max(0, T.width()));
        fCaptionHeight = unsigned(ch);
        // With ch = 0 the bottom edge equals that of B, so the caption has height 0, adds nothing
        // to the frame and can't be hit.
        C = Edges(B.left(), B.bottom() + 1, B.right(), B.bottom() + ch);
        // F grows only after T was derived from it, so a caption inside the frame enlarges the
        // frame and leaves the thumb area as it was.
        if (fCaptionIncludeInFrame)
            F.setBottom(F.bottom() + C.height());
    } else {
        // The caption's width is a percentage of the thumb area: at the fallback of 150, a thumb
        // area 100 pixels wide gets a caption of 150.
        const double p = fBrowserStyleOptions
            ? fBrowserStyleOptions->CaptionsOptions()->SizePerc_HorzLayout()
            : 150;
        const int cw = std::max(0, TB_Round(T.width() * p / 100.0));
        fCaptionWidth = unsigned(cw);
        fCaptionHeight = unsigned(std::max(0, F.height()));
        C = Edges(B.right() + 1, B.top(), B.right() + cw, B.bottom());
        if (fCaptionIncludeInFrame)
            F.setRight(F.right() + C.width());
    }

    // The cell reaches from (0, 0) over the framed area, whose left and top back paddings lie
    // before it: they are counted in, so that the frame never runs past the cell.
    int totalW, totalH;
    // An edge plus one is the size counted from 0: F.bottom() = 109 gives 110, and a caption of 48
    // below the frame makes 158. A caption inside the frame is already part of F and must not be
    // added twice.
    if (fLayoutType == ltVertical) {
        totalW = F.right() + 1;
        totalH = F.bottom() + 1 + (fCaptionIncludeInFrame ? 0 : C.height());
    } else {
        totalH = F.bottom() + 1;
        totalW = F.right() + 1 + (fCaptionIncludeInFrame ? 0 : C.width());
    }
    SetTotalSize(unsigned(std::max(0, totalW)), unsigned(std::max(0, totalH)));
    fFramedRect = F;
    fThumbRect = T;
    fCaptionRect = C;

    // The small elements. Their rectangles are worked out here and written only where they
    // differ from those held: thumbs laid out alike keep sharing one set.
    const QSize cb = ElementSize(th_ShowCheckBox, thmele_CheckBox, gr_Checked);
    const QSize ib = ElementSize(th_ShowInfoBox, thmele_InfoBox, gr_Info);
    // Both rotate buttons take the size of the one picture gr_RotRight_Up.
    const QSize rb = ElementSize(th_ShowRotateButtons, thmele_RotateButtons, gr_RotRight_Up);
    // Indexed by the le constants. The array and the two loops below share the count of seven, so
    // a further element type has to be added in all three places.
    QRect rects[7];
    QRect& checkR = rects[leCheck];
    QRect& infoR = rects[leInfoBox];
    QRect& rotL = rects[leRotateButtonLeft];
    QRect& rotR = rects[leRotateButtonRight];
    QRect& topR = rects[leTopTitle];
    QRect& bottomR = rects[leBottomTitle];
    QRect& ratingR = rects[leRatingBox];
    // The check box sits in the lower left corner and the info box in the lower right, each one
    // pixel in from the edges of T. A hidden one has width 0, and the titles then reach almost to
    // the edge.
    checkR = Edges(T.left() + 1, T.bottom() - cb.height(), T.left() + cb.width(), T.bottom() - 1);
    infoR = Edges(T.right() - ib.width(), T.bottom() - ib.height(), T.right() - 1, T.bottom() - 1);
    // The button for turning right is on the left side of the thumb area and the one for turning
    // left on the right side.
    rotR = Edges(T.left(), T.top(), T.left() + rb.width() - 1, T.top() + rb.height() - 1);
    rotL = Edges(T.right() - rb.width() + 1, T.top(), T.right(), T.top() + rb.height() - 1);
    // The top title fills the space between the buttons with one free pixel on each side. From top
    // to top + L is L + 1 pixels, as both edges count.
    topR = Edges(rotR.right() + 2, rotR.top(), rotL.left() - 2, rotR.top() + L);
    // The difference of the info box edges is its width less one, so the title ends one pixel
    // short of the box. For a hidden box the difference is -1 and the title ends at T.right() - 1.
    bottomR = Edges(checkR.right() + 2, T.bottom() - L, T.right() - (infoR.right() - infoR.left()) - 2,
                    T.bottom());

    int q = 0;
    if (fShowSettings.Contains(th_ShowRatingBox)) {
        // One star is at most a fifth of the bottom title's width: a star picture of 16 with a
        // title of 60 gives 12. The same number serves as the height of the stars.
        q = std::min(Resources()->Resource(gr_RatingStar).width(),
                     (bottomR.right() - bottomR.left() + 1) / 5);
        q = std::max(0, q); // a title narrower than nothing gives no stars
    }
    // The wider of the two corner elements is kept free on both sides, so that the centred stars
    // touch neither. With T 100 wide, side = 13 and q = 12, o = min(60, 74) = 60 and the stars
    // start 20 pixels in.
    const int side = std::max(fShowSettings.Contains(th_ShowCheckBox) ? cb.width() : 0,
                              fShowSettings.Contains(th_ShowInfoBox) ? ib.width() : 0);
    const int o = std::max(0, std::min(5 * q, T.width() - 2 * side));
    const int rLeft = T.left() + (T.width() - o) / 2;
    // The stars stand on top of the bottom title when it is shown and otherwise move down into its
    // place.
    const int rBottom
        = fShowSettings.Contains(th_ShowBottomTitle) ? bottomR.top() - 1 : bottomR.bottom() - 1;
    ratingR = Edges(rLeft, rBottom - q + 1, rLeft + o - 1, rBottom);

    bool same = true;
    for (int i = 0; i < 7 && same; ++i)
        same = fLayoutElements->GetRect(TTB_Thumb_LayoutElementType(i)) == rects[i];
    if (!same) {
        // The set is shared with another holder, so this thumb takes a copy before writing.
        // Writing in place would move the elements of every thumb that shares the set.
        if (fLayoutElements.use_count() > 1) {
            auto own = std::make_shared<TTB_Thumb_LayoutElements>();
            own->Assign(*fLayoutElements);
            fLayoutElements = std::move(own);
        }
        for (int i = 0; i < 7; ++i)
            fLayoutElements->SetRect(TTB_Thumb_LayoutElementType(i), rects[i]);
    }

    // An empty thumb has no picture size; zeros make the whole thumb area the picture box.
    if (IsEmpty())
        ComputePictureBox(0, 0);
    else
        ComputePictureBox(PictureSize().width(), PictureSize().height());
}

// Sets fRestrictedRect, the area in which the picture is centred, and the displayed size.
// PaintToCanvas calls it again with the size of the bitmap it really draws, so it may depend only
// on its arguments, the settings and the stored rectangles.
void TThumbEx::ComputePictureBox(int W0, int H0)
{
    const QRect T = fThumbRect;
    if (W0 <= 0 || H0 <= 0) {
        SetDisplayedSize(0, 0);
        fRestrictedRect = T;
        return;
    }
    const TTB_Thumb_LayoutElements* el = fLayoutElements.get();
    const bool rot = fShowSettings.Contains(th_ShowRotateButtons);
    const bool info = fShowSettings.Contains(th_ShowInfoBox);
    const bool check = fShowSettings.Contains(th_ShowCheckBox);
    const bool top = fShowSettings.Contains(th_ShowTopTitle);
    const bool bottom = fShowSettings.Contains(th_ShowBottomTitle);
    const bool rating = fShowSettings.Contains(th_ShowRatingBox);

    // The widest shown element plus a gap of 2 is reserved on both sides, which keeps the picture
    // centred. A check box of 13 and an info box of 16 give hr = 36, 18 on each side.
    int hr = 0;
    if (rot)
        hr = std::max(hr, 2 * (el->RotateButtons_L()->Width() + 2));
    if (info)
        hr = std::max(hr, 2 * (el->InfoBox()->Width() + 2));
    if (check)
        hr = std::max(hr, 2 * (el->CheckBox()->Width() + 2));
    const int rotReserve = rot ? el->RotateButtons_L()->Height() + 2 : 0;
    const int s = top ? el->TopTitle()->Height() + 2 : 0;
    // Rotate buttons and top title share one band, so the larger counts. At the bottom, title and
    // stars are stacked and therefore added, and the sum competes with the corner elements.
    const int tr = std::max(rotReserve, s);
    const int e = std::max(info ? el->InfoBox()->Height() + 2 : 0,
                           check ? el->CheckBox()->Height() + 2 : 0);
    const int t = (bottom ? el->BottomTitle()->Height() + 2 : 0)
        + (rating ? el->RatingBox()->Height() + 2 : 0);
    const int br = std::max(e, t);

    // Capped at the picture's own size, so a small picture is not enlarged.
    const int maxW = std::min(W0, T.width() - hr);
    const int maxH = std::min(H0, T.height() - (tr + br));
    QRect R = Edges(T.left() + hr / 2, T.top() + tr, T.right() - hr / 2, T.bottom() - br);
    int boxW, boxH;
    // Compares the scale each direction allows; the smaller one is the limit.
    if (double(maxH) / H0 >= double(maxW) / W0) {
        // The width limits.
        boxW = R.width();
        boxH = maxH;
        // If the picture fits between the top and bottom bands, it can't touch the elements there
        // and may use the side strips too. T of 100 x 100, hr = 36 and bands of 15 with a 400 x
        // 300 picture: 64 wide is 48 high, under 70, so the box widens to 100 and the result is 93
        // x 70.
        if (hr > 0 && TB_Round(double(boxW) * H0 / W0) <= maxH) {
            R.setLeft(T.left());
            R.setRight(T.right());
            boxW = R.width();
        }
    } else {
        // The height limits.
        boxW = maxW;
        boxH = R.height();
        // A picture narrow enough to pass between the side strips may run up to the titles alone.
        // T of 100 x 100, hr = 36, bands of 18 and no titles with a 200 x 400 picture: the box
        // grows from 64 to 100 high, and the result is 50 x 100.
        if (s + t < rotReserve + e && TB_Round(double(boxH) * W0 / H0) <= maxW) {
            R.setTop(T.top() + s);
            R.setBottom(T.bottom() - t);
            boxH = R.height();
        }
    }
    fRestrictedRect = R;
    if (boxW <= 0 || boxH <= 0) {
        // A thumb area smaller than its elements leaves no room for the picture.
        SetDisplayedSize(0, 0);
        return;
    }
    int w, h;
    // The box may be wider or higher than the picture in the direction that does not limit, so the
    // final fit compares again and derives the other side from the ratio.
    if (float(W0) / float(boxW) >= float(H0) / float(boxH)) {
        w = boxW;
        h = TB_Round(double(boxW) * H0 / W0);
    } else {
        h = boxH;
        w = TB_Round(double(boxH) * W0 / H0);
    }
    SetDisplayedSize(unsigned(std::max(0, w)), unsigned(std::max(0, h)));
}

// ==== Captions ===================================================================================

bool TThumbEx::CaptionText(TTB_Thumb_CaptionsSetting kind, TTB_Thumb_CaptionsSettings K,
                           QString& text)
{
    // The result says whether a row is made at all, and an empty text may come with true: the row
    // then exists but shows nothing. Kinds that don't apply to the source type answer that way.
    text.clear();
    const TKindGroup g = GroupOf(SourceType());
    const bool file = g == TKindGroup::FileLike;
    const bool fileOrFolder = file || g == TKindGroup::Folder;
    const auto orMissing = [&](const QString& value) {
        if (!value.isEmpty()) {
            text = value;
            return true;
        }
        // A missing value shows the placeholder text, and without a placeholder there is no row.
        text = fCaptionMissingText;
        return !text.isEmpty();
    };
    const auto dimensions = [&] {
        return QString::number(SourceFileWidth()) + QStringLiteral(" X ")
            + QString::number(SourceFileHeight());
    };

    switch (kind) {
    case cap_ShowFileName:
        if (fileOrFolder)
            text = SourceFileNameShort();
        return true;
    case cap_ShowDateTime:
        if (fileOrFolder)
            text = DateText(SourceFileDate(), true);
        return true;
    case cap_ShowFileSize:
        if (file)
            text = SizeText(SourceFileSize());
        return true;
    case cap_ShowDimensions:
        if (file || g == TKindGroup::General)
            text = dimensions();
        return true;
    case cap_ShowEXIFDateTime:
        if (file) {
            if (SourceExifFileDate() > 0)
                text = DateText(SourceExifFileDate(), true);
            else if (K.Contains(cap_ShowDateTime))
                text = QStringLiteral("\?\?\?\?/\?\?/\?\? \?\?:\?\?");
            else
                text = DateText(SourceFileDate(), true);
        }
        return true;
    case cap_ShowEXIF_XPAuthor:
        return file ? orMissing(SourceExif_XPAuthor()) : true;
    case cap_ShowEXIF_XPTitle:
        return file ? orMissing(SourceExif_XPTitle()) : true;
    case cap_ShowEXIF_XPSubject:
        return file ? orMissing(SourceExif_XPSubject()) : true;
    case cap_ShowEXIF_XPComment:
        return file ? orMissing(SourceExif_XPComments()) : true;
    case cap_ShowEXIF_XPKeywords:
        return file ? orMissing(SourceExif_XPKeywords()) : true;
    case cap_ShowEXIF_XPRating:
        if (file) {
            text = SourceExif_XPRating() <= 0
                ? QStringLiteral("Unrated (Windows)")
                : Stars(SourceExif_XPRating()) + QStringLiteral(" (Windows)");
        }
        return true;
    case cap_ShowKeywords:
        return file ? orMissing(Keywords()) : true;
    case cap_ShowRating:
        if (file)
            text = Rating() <= 0 ? QStringLiteral("Unrated") : Stars(Rating());
        return true;
    case cap_ShowFileNameWithoutExtension:
        if (fileOrFolder) {
            text = SourceFileNameShort();
            const QString ext = SourceFileExtension();
            // The comparison is case-sensitive: a name whose ending differs in case from the
            // extension stays whole.
            if (!ext.isEmpty() && text.endsWith(ext))
                text.chop(ext.size());
        }
        return true;
    case cap_ShowFilePath:
        if (fileOrFolder)
            text = SourceFilePath();
        return true;
    case cap_ShowFileDimensionsAndSize:
        if (file)
            text = dimensions() + QStringLiteral(" | ") + SizeText(SourceFileSize());
        else if (g == TKindGroup::General)
            text = dimensions();
        return true;
    case cap_ShowCreateDate:
    case cap_ShowCreateDateAndTime:
        if (file) {
            // -700000.0 marks a creation date not yet read. The file is asked once and the date
            // kept; if that fails the mark stays, the row is empty and the next build tries again.
            if (CreationDate() == -700000.0) {
                TDateTime creation = 0, access = 0, write = 0;
                if (TB_GetFileDates(SourceFileName(), creation, access, write))
                    SetCreationDate(creation);
            }
            if (CreationDate() != -700000.0)
                text = DateText(CreationDate(), kind == cap_ShowCreateDateAndTime);
        }
        return true;
    case cap_ShowEditDate:
    case cap_ShowEditDateAndTime:
        if (fileOrFolder)
            text = DateText(SourceFileDate(), kind == cap_ShowEditDateAndTime);
        return true;
    case cap_ShowFileType:
        if (file) {
            text = SourceFileTypeDescr();
            return !text.isEmpty();
        }
        return true;
    case cap_ShowTopTitle:
        text = TopTitle();
        return true;
    case cap_ShowBottomTitle:
        text = BottomTitle();
        return true;
    default:
        // Kinds without a text of their own make no row here; BuildCaptions carries over the
        // host's rows separately.
        return false;
    }
}

// Rebuilds the target in the display order of the kinds while keeping the rows the host added.
// With neither a hook nor an order it returns before clearing, so the target stays as it was.
void TThumbEx::BuildCaptions(TTB_Thumb_CaptionsSettings K, TTB_Thumb_Captions& target)
{
    if (!Handlers().OnGetCaptionIdx && fCaptionOrder.empty())
        return;
    struct THostRow
    {
        QString text;
        TTB_Thumb_CaptionsSetting kind;
    };
    // The texts are copied out because target.Clear() below ends the life of the rows.
    std::vector<THostRow> host;
    for (int i = 0; i < target.Count(); ++i) {
        const TTB_Thumb_Caption* row = target.GetCaption(i);
        if (TB_IsGenCaptionSetting(row->CaptionSetting()))
            host.push_back({ row->Text(), row->CaptionSetting() });
    }
    target.Clear();

    constexpr int positions = Platform::EnumCount<TTB_Thumb_CaptionsSetting>();
    std::array<TTB_Thumb_CaptionsSetting, positions> kinds {};
    // The order is read once, so that building the rows and placing the host's rows work from the
    // same sequence.
    for (int p = 0; p < positions; ++p)
        kinds[size_t(p)] = CaptionKindAt(p);
    for (int p = 0; p < positions; ++p) {
        const TTB_Thumb_CaptionsSetting kind = kinds[size_t(p)];
        if (!K.Contains(kind) || int(kind) > int(cap_ShowBottomTitle))
            continue;
        QString text;
        if (CaptionText(kind, K, text))
            target.Add(text, kind);
    }
    // A host row goes to the index of its kind in the order, limited to the rows present: position
    // 9 among 5 rows means the end. Running backwards keeps host rows that share a position in
    // their former sequence.
    for (auto it = host.rbegin(); it != host.rend(); ++it) {
        int p = 0;
        while (p < positions && kinds[size_t(p)] != it->kind)
            ++p;
        // A kind that is not in the order goes after the last row.
        if (p >= positions)
            p = target.Count();
        target.Insert(std::clamp(p, 0, target.Count()), it->text, it->kind);
    }
}

void TThumbEx::RefreshCaptions()
{
    fCaptionsPending = false;
    BuildCaptions(fCaptionSettings, *fCaptions);
}

// The rows are built into a local set, so the displayed captions are untouched and host rows do
// not appear in the hint. Not const, because building a caption may store the creation date.
QString TThumbEx::GetHintText()
{
    QString out;
    const auto line = [&out](const QString& text) {
        if (!text.isEmpty())
            out += QStringLiteral("  ") + text + QStringLiteral("  \r\n");
    };
    switch (SourceType()) {
    case st_File:
        line(QLatin1Char('[') + SourceFileTypeDescr() + QLatin1Char(']'));
        break;
    case st_WIA:
        line(QStringLiteral("[WIA ITEM]"));
        break;
    case st_URL:
        line(QStringLiteral("[URL]"));
        break;
    case st_WPDFile:
        line(QLatin1Char('[') + TB_GetFileTypeName(SourceFileExtension()) + QLatin1Char(']'));
        break;
    case st_Folder:
    case st_WPDFolder:
        line(QStringLiteral("[FOLDER]"));
        break;
    default:
        break;
    }
    line(SourceFileNameShort());
    TTB_Thumb_CaptionsSettings K = fCaptionSettings;
    // The name already has its own line above; the path is added whatever the caption settings
    // say.
    K.Exclude(cap_ShowFileName);
    K.Include(cap_ShowFilePath);
    TTB_Thumb_Captions rows;
    BuildCaptions(K, rows);
    for (int i = 0; i < rows.Count(); ++i)
        line(rows.GetCaption(i)->Text());
    return out;
}

// ==== Hit testing ================================================================================

QRect TThumbEx::GetRect(TTB_Thumb_HitRectResult HitPoint) const
{
    const TTB_Thumb_LayoutElements* el = fLayoutElements.get();
    switch (HitPoint) {
    case HitInsideGeneral:
        return TotalRect();
    case HitPicture:
        return fRestrictedRect;
    case HitCheck:
        return el->CheckBox()->Rect();
    case HitRotateButtonLeft:
        return el->RotateButtons_L()->Rect();
    case HitRotateButtonRight:
        return el->RotateButtons_R()->Rect();
    case HitInfoBox:
        return el->InfoBox()->Rect();
    case HitTopTitle:
        return el->TopTitle()->Rect();
    case HitBottomTitle:
        return el->BottomTitle()->Rect();
    case HitRatingBox:
        return el->RatingBox()->Rect();
    case HitCaption:
        return fCaptionRect;
    case HitThumbArea:
        return fThumbRect;
    case HitOutside:
        break;
    }
    return QRect(QPoint(-1, -1), QPoint(-1, -1));
}

// X and Y count from the cell's upper left corner. The first match wins, so the order of the tests
// decides where rectangles overlap. Each test asks the settings first, since hidden elements keep
// a rectangle too.
TTB_Thumb_HitRectResult TThumbEx::GetMouseHitResult(int X, int Y) const
{
    const QPoint p(X, Y);
    const TTB_Thumb_LayoutElements* el = fLayoutElements.get();
    const auto shown = [this](TTB_Thumb_ShowSetting s) { return fShowSettings.Contains(s); };
    if (shown(th_ShowTopTitle) && Inside(el->TopTitle()->Rect(), p))
        return HitTopTitle;
    if (shown(th_ShowBottomTitle) && Inside(el->BottomTitle()->Rect(), p))
        return HitBottomTitle;
    if (shown(th_ShowRatingBox) && Inside(el->RatingBox()->Rect(), p))
        return HitRatingBox;
    if (shown(th_ShowCaption) && Inside(fCaptionRect, p))
        return HitCaption;
    if (shown(th_ShowCheckBox) && Inside(el->CheckBox()->Rect(), p))
        return HitCheck;
    if (shown(th_ShowInfoBox) && Inside(el->InfoBox()->Rect(), p))
        return HitInfoBox;
    if (shown(th_ShowRotateButtons)) {
        if (Inside(el->RotateButtons_R()->Rect(), p))
            return HitRotateButtonRight;
        if (Inside(el->RotateButtons_L()->Rect(), p))
            return HitRotateButtonLeft;
    } else if (Inside(fRestrictedRect, p)) {
        return HitPicture;
    }
    // A point in the cell that meets none of the elements still counts as inside.
    return Inside(TotalRect(), p) ? HitInsideGeneral : HitOutside;
}

TTB_Thumb_MouseUpResult TThumbEx::HandleMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                                int X, int Y,
                                                TTB_Thumb_HitRectResult& HitResult) const
{
    (void)Shift;
    // Set before the early return, so the caller gets a defined result for the right button too,
    // which is reported as outside wherever it is released.
    HitResult = HitOutside;
    if (Button == Qt::RightButton)
        return mupOutside;
    HitResult = GetMouseHitResult(X, Y);
    return HitResult == HitOutside ? mupOutside : mupInside;
}
