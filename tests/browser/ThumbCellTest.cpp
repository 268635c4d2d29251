// A thumb's cell: frame, thumb area, caption block, small elements and picture box; caption
// texts and hint; hit testing; shortening; painting one cell.

#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>

namespace {

// One 4 x 4 image serves every thumb that NewThumb makes. It is static because the thumbs are
// given its address, so it has to outlive each of them.
QImage& Canvas()
{
    static QImage canvas(4, 4, QImage::Format_RGB32);
    return canvas;
}

// Shared by all the tests: the first call loads the resources, later calls return the same object.
TTB_GraphicResources& Resources()
{
    static TTB_GraphicResources res;
    // A static initialiser runs once, so the load is done on the first call and not repeated for
    // each thumb. Its result is not looked at.
    static const bool loaded = res.LoadFromResources();
    (void)loaded;
    return res;
}

// Gives each test a thumb of its own, with resources and a caption order already in place. The
// order matters: without that handler the caption rows are not rebuilt, as
// CaptionRowsFollowTheOrderAndKeepTheHostsRows shows.
std::unique_ptr<TBrowserThumb> NewThumb()
{
    auto t = std::make_unique<TBrowserThumb>(tborig_Auto, &Canvas(), true);
    t->SetResources(&Resources());
    // The browser's caption order: position p shows kind p.
    t->EditHandlers().OnGetCaptionIdx
        = [](int p, TTB_Thumb_CaptionsSetting& kind) { kind = TTB_Thumb_CaptionsSetting(p); };
    return t;
}

// Both corners belong to the rectangle, as QRect counts them: Edges(0, 0, 103, 103) is 104 x 104,
// and Edges(5, 5, 98, 98) is 94 x 94. The expected values below are last pixels, not one past the
// end.
QRect Edges(int l, int t, int r, int b)
{
    return QRect(QPoint(l, t), QPoint(r, b));
}

// RGB32 has no transparency, so a filled pixel can be compared exactly with the colour put in.
QImage Filled(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

} // namespace

TEST(ThumbCell, DefaultCellFrameAndThumbArea)
{
    auto t = NewThumb();
    // Asks for the layout outright, since the rectangles are read here before any setting of the
    // cell is changed.
    t->ForceRefreshDimensions();
    EXPECT_EQ(t->FramedRect(), Edges(0, 0, 103, 103));
    EXPECT_EQ(t->ThumbRect(), Edges(5, 5, 98, 98)); // frame 2 + inset 1 + padding 2
    EXPECT_EQ(t->TotalRect(), Edges(0, 0, 103, 103));
    EXPECT_EQ(t->CaptionRect().height(), 0);
    EXPECT_EQ(t->RestrictedRect(), t->ThumbRect()); // no picture yet
    EXPECT_EQ(t->DisplayedWidth(), 0u);

    // Back paddings: the left one moves the frame, the bottom one widens it; the cell always
    // holds the whole frame.
    t->SetBackPadding_Left(3);
    t->SetBackPadding_Bottom(5);
    // Left 3 shifts the frame from 0..103 to 3..106; bottom 5 moves its lower edge from 103 to
    // 108. The totals count from 0, hence 106 + 1 and 108 + 1.
    EXPECT_EQ(t->FramedRect(), Edges(3, 0, 106, 108));
    EXPECT_EQ(t->TotalWidth(), 107u);
    EXPECT_EQ(t->TotalHeight(), 109u);
}

TEST(ThumbCell, CaptionBlockBelowTheFrameOrInsideIt)
{
    QFont font;
    auto t = NewThumb();
    t->SetCaptionFont(&font);
    // A fixed row height keeps the expected rectangles independent of the font metrics of the
    // machine that runs the test.
    t->SetFontHeight(16);
    t->SetShowSettings({ th_ShowCaption });
    // The heights that follow hold for one row per kind; with another default style they would
    // mean nothing, so the test stops here.
    ASSERT_EQ(t->CaptionStyle(), capSt_RowsCentered);
    // Two caption kinds (name and date) of 16 pixels each.
    EXPECT_EQ(t->CaptionRect(), Edges(0, 104, 103, 135));
    EXPECT_EQ(t->FramedRect(), Edges(0, 0, 103, 103));
    // 104 for the frame plus 2 x 16 for the rows.
    EXPECT_EQ(t->TotalHeight(), 136u);

    t->SetCaptionIncludeInFrame(true);
    EXPECT_EQ(t->CaptionRect(), Edges(5, 99, 98, 130)); // right below the thumb area
    // The block ends at 130 and the same 5 pixels that lie around the thumb area follow it, so the
    // frame ends at 135. The cell stays 136 high because the 32 pixels moved inside instead of
    // being added.
    EXPECT_EQ(t->FramedRect(), Edges(0, 0, 103, 135)); // the frame grows around it
    EXPECT_EQ(t->TotalHeight(), 136u);

    // Both kinds now share a line, so the block is 16 high instead of 32.
    t->SetCaptionStyle(capSt_Cols); // one line
    EXPECT_EQ(t->CaptionRect().height(), 16);

    // Beside the frame: 150 % of the thumb area's width, as high as the frame.
    t->SetCaptionIncludeInFrame(false);
    t->SetLayoutType(ltHorizontal);
    // The thumb area is 94 wide and 94 x 1.5 = 141, so the block covers columns 104 to 244,
    // directly after the frame's last column 103.
    EXPECT_EQ(t->CaptionRect(), Edges(104, 0, 104 + 141 - 1, 103));
    EXPECT_EQ(t->TotalWidth(), 104u + 141u);
    EXPECT_EQ(t->TotalHeight(), 104u);

    // Without a caption font there is no block.
    t->SetLayoutType(ltVertical);
    t->SetCaptionFont(nullptr);
    EXPECT_EQ(t->CaptionRect().height(), 0);
}

TEST(ThumbCell, ElementsSitInTheCornersOfTheThumbArea)
{
    auto t = NewThumb();
    t->SetShowSettings({ th_ShowCheckBox, th_ShowInfoBox, th_ShowRotateButtons });
    // Fetched once and read again after the settings change below, so laying out a thumb that
    // shares its elements with no copy has to update this same object.
    const TTB_Thumb_LayoutElements* el = t->LayoutElements();
    // The check box and the info box keep 1 pixel away from the edge of the thumb area (5..98), so
    // they start at 6 or end at 97. The 20 x 20 rotate buttons sit flush in their corners.
    EXPECT_EQ(el->CheckBox()->Rect(), Edges(6, 85, 18, 97)); // 13 x 13, bottom left
    EXPECT_EQ(el->InfoBox()->Rect(), Edges(85, 82, 97, 97)); // 13 x 16, bottom right
    EXPECT_EQ(el->RotateButtons_R()->Rect(), Edges(5, 5, 24, 24)); // top left
    EXPECT_EQ(el->RotateButtons_L()->Rect(), Edges(79, 5, 98, 24)); // top right
    // An element that is switched off is given no size, rather than keeping its old rectangle,
    // where it could still be hit.
    t->SetShowSettings({});
    EXPECT_EQ(el->CheckBox()->Width(), 0);
    EXPECT_EQ(el->RotateButtons_L()->Height(), 0);
}

// The picture's size follows from the box left by the elements and from the buffer's proportions;
// each assignment below lays the thumb out anew.
TEST(ThumbCell, PictureBoxKeepsClearOfTheElements)
{
    auto t = NewThumb();
    t->SetShowSettings({ th_ShowRotateButtons });
    t->AssignOffScreenBitmap(Filled(160, 120, Qt::red));
    // The picture at the full width stays below the rotate buttons: the box takes the whole
    // width again.
    EXPECT_EQ(t->RestrictedRect(), Edges(5, 27, 98, 98));
    EXPECT_EQ(t->DisplayedWidth(), 94u);
    // 94 x 120 / 160 = 70.5, which fits into the 72 rows from 27 to 98.
    EXPECT_EQ(t->DisplayedHeight(), 70u); // 70.5 rounds to even

    // A tall picture is limited by the height between the reserves.
    t->AssignOffScreenBitmap(Filled(120, 160, Qt::red));
    // Rows 27 to 98 give 72 of height, and 72 x 120 / 160 = 54 of width.
    EXPECT_EQ(t->DisplayedHeight(), 72u);
    EXPECT_EQ(t->DisplayedWidth(), 54u);

    // A small buffer is never enlarged.
    t->SetShowSettings({});
    // With no elements the box is the whole 94 x 94 thumb area, so there is room to enlarge 40 x
    // 30, and the size still stays as it is.
    t->AssignOffScreenBitmap(Filled(40, 30, Qt::red));
    EXPECT_EQ(t->DisplayedWidth(), 40u);
    EXPECT_EQ(t->DisplayedHeight(), 30u);
}

TEST(ThumbCell, ATinyCellGivesAnEmptyBoxAndNoNegativeStars)
{
    auto t = NewThumb();
    QFont font;
    t->SetCaptionFont(&font);
    // Turns on everything that takes room from the picture. In a cell of 10 pixels even one rotate
    // button, 20 wide, is too large, so the remaining space would come out negative if it were not
    // limited to 0.
    t->SetShowSettings({ th_ShowCheckBox, th_ShowInfoBox, th_ShowRotateButtons, th_ShowTopTitle,
                         th_ShowBottomTitle, th_ShowRatingBox });
    TTB_Thumb_DropShadowOptions shadow;
    shadow.SetEnabled(true);
    t->SetDropShadowOptions(&shadow);
    t->SetSizeOnScreenW(10);
    t->SetSizeOnScreenH(10);
    t->AssignOffScreenBitmap(Filled(160, 120, Qt::red));
    EXPECT_EQ(t->DisplayedWidth(), 0u);
    EXPECT_EQ(t->DisplayedHeight(), 0u);
    // A QRect whose right edge lies left of its left edge reports a negative width, so the lower
    // limit is worth checking on both sides.
    EXPECT_GE(t->LayoutElements()->RatingBox()->Width(), 0);
    EXPECT_GE(t->LayoutElements()->RatingBox()->Height(), 0);
    QImage canvas = Filled(40, 40, Qt::white);
    // Gives the rating box stars to draw in whatever room it has left. The paint is checked for
    // coming back, not for its pixels.
    t->SetRating(3);
    t->PaintToCanvas(canvas, 0, 0, true, false); // nothing to divide by: paints without a picture

    // A box of 0 x 0 leaves the picture out entirely.
    t->SetSizeOnScreenW(0);
    EXPECT_EQ(t->DisplayedWidth(), 0u);
    t->PaintToCanvas(canvas, 0, 0, false, false);
}

// A point is given to the most specific part that contains it: an element, then the picture, then
// the cell as a whole. Neighbouring pixels on both sides of an edge are tried, such as 18 and 19
// for the check box.
TEST(ThumbCell, HitTestingByPoint)
{
    auto t = NewThumb();
    t->SetShowSettings({ th_ShowCheckBox });
    struct Case
    {
        QPoint p;
        TTB_Thumb_HitRectResult hit;
    };
    const Case noRotate[] = {
        { { 6, 85 }, HitCheck }, // the edges count as inside
        { { 18, 97 }, HitCheck },
        { { 19, 97 }, HitPicture }, // the picture box is the thumb area without a picture
        { { 0, 0 }, HitInsideGeneral },
        { { 103, 103 }, HitInsideGeneral },
        { { 104, 50 }, HitOutside },
        { { -1, 50 }, HitOutside },
    };
    for (const Case& c : noRotate)
        EXPECT_EQ(t->GetMouseHitResult(c.p.x(), c.p.y()), c.hit) << c.p.x() << "," << c.p.y();

    t->SetShowSettings({ th_ShowCheckBox, th_ShowRotateButtons });
    // The last pixel of the top left button (5..24) and, next, the first column of the top right
    // one (79..98).
    EXPECT_EQ(t->GetMouseHitResult(24, 24), HitRotateButtonRight);
    EXPECT_EQ(t->GetMouseHitResult(79, 5), HitRotateButtonLeft);
    EXPECT_EQ(t->GetMouseHitResult(50, 50), HitInsideGeneral); // the picture under the buttons

    // Starts with a value that neither call should leave behind, so the HitOutside below must have
    // been written by the refused right click.
    TTB_Thumb_HitRectResult hit = HitPicture;
    // The point (10, 90) lies in the check box, so it is the button and not the position that
    // makes this a miss.
    EXPECT_EQ(t->HandleMouseUp(Qt::RightButton, {}, 10, 90, hit), mupOutside);
    EXPECT_EQ(hit, HitOutside);
    EXPECT_EQ(t->HandleMouseUp(Qt::LeftButton, {}, 10, 90, hit), mupInside);
    EXPECT_EQ(hit, HitCheck);
    EXPECT_EQ(t->HandleMouseUp(Qt::LeftButton, {}, 200, 90, hit), mupOutside);

    // Not an empty rectangle: by QRect's counting it is the single pixel (-1, -1), which lies
    // outside the cell.
    EXPECT_EQ(t->GetRect(HitOutside), Edges(-1, -1, -1, -1));
    EXPECT_EQ(t->GetRect(HitCheck), t->LayoutElements()->CheckBox()->Rect());
    // The rectangle is the whole cell, although hit testing gives this result just where nothing
    // more specific is found.
    EXPECT_EQ(t->GetRect(HitInsideGeneral), t->TotalRect());
    EXPECT_EQ(t->GetRect(HitThumbArea), t->ThumbRect());
}

// CaptionText gives two answers: whether the kind gets a row, and the row's text. They are checked
// apart because a row may be empty, as for a folder's size, while an empty file type gives no row
// at all.
TEST(ThumbCell, CaptionTexts)
{
    struct Case
    {
        const char* what;
        TTB_SourceType type;
        TTB_Thumb_CaptionsSetting kind;
        std::function<void(TThumbEx&)> setup;
        bool row;
        QString text;
    };
    const auto none = [](TThumbEx&) {};
    // The size cases stand on both sides of the switch to Mb: 1048576 / 1024 = 1024 Kb still, and
    // 1572864 / 1048576 = 1.5 Mb.
    const Case cases[] = {
        { "1 Mb is still Kb", st_File, cap_ShowFileSize,
          [](TThumbEx& t) { t.SetSourceFileSize(1048576); }, true, "1024 Kb" },
        { "above 1 Mb", st_File, cap_ShowFileSize,
          [](TThumbEx& t) { t.SetSourceFileSize(1572864); }, true, "1.5 Mb" },
        { "whole Kb", st_File, cap_ShowFileSize, [](TThumbEx& t) { t.SetSourceFileSize(2048); },
          true, "2 Kb" },
        { "folder size", st_Folder, cap_ShowFileSize,
          [](TThumbEx& t) { t.SetSourceFileSize(2048); }, true, "" },
        { "up-folder name", st_FolderNav, cap_ShowFileName, none, true, "" },
        { "file name", st_File, cap_ShowFileName, none, true, "photo.jpg" },
        { "name without extension", st_File, cap_ShowFileNameWithoutExtension, none, true,
          "photo" },
        { "general dimensions", st_General, cap_ShowDimensions,
          [](TThumbEx& t) {
              t.SetSourceFileWidth(640);
              t.SetSourceFileHeight(480);
          },
          true, "640 X 480" },
        { "dimensions and size", st_File, cap_ShowFileDimensionsAndSize,
          [](TThumbEx& t) {
              t.SetSourceFileWidth(640);
              t.SetSourceFileHeight(480);
              // 512 / 1024 = 0.5: sizes below 1 Kb are shown as a fraction and not in bytes.
              t.SetSourceFileSize(512);
          },
          true, "640 X 480 | 0.5 Kb" },
        { "missing text", st_File, cap_ShowEXIF_XPAuthor, none, true, "????" },
        { "no missing text: no row", st_File, cap_ShowEXIF_XPAuthor,
          [](TThumbEx& t) { t.SetCaptionMissingText(""); }, false, "" },
        { "author", st_File, cap_ShowEXIF_XPAuthor,
          [](TThumbEx& t) { t.SetSourceExif_XPAuthor("Ann"); }, true, "Ann" },
        { "empty file type: no row", st_File, cap_ShowFileType, none, false, "" },
        { "rating 3", st_File, cap_ShowRating, [](TThumbEx& t) { t.SetRating(3); }, true, "***" },
        { "rating 0", st_File, cap_ShowRating, none, true, "Unrated" },
        { "rating above 5", st_File, cap_ShowRating, [](TThumbEx& t) { t.SetRating(9); }, true,
          "*****" },
        { "windows rating", st_File, cap_ShowEXIF_XPRating,
          [](TThumbEx& t) { t.SetSourceExif_XPRating(2); }, true, "** (Windows)" },
        { "no windows rating", st_File, cap_ShowEXIF_XPRating, none, true, "Unrated (Windows)" },
        { "titles of any thumb", st_FolderNav, cap_ShowTopTitle,
          [](TThumbEx& t) { t.SetTopTitle("Top"); }, true, "Top" },
        { "custom metadata has no row", st_File, cap_ShowCustomMetaData, none, false, "" },
    };
    for (const Case& c : cases) {
        // A new thumb for each case, so that no setup carries over into the next one.
        auto t = NewThumb();
        t->SetSourceType(c.type);
        t->SetSourceFileName("/pics/photo.jpg");
        c.setup(*t);
        // Starts empty, so a case expecting "" passes whether the call clears the text or leaves
        // it alone.
        QString text;
        EXPECT_EQ(t->CaptionText(c.kind, t->CaptionSettings(), text), c.row) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }
}

// When the file's date has its own row, a missing EXIF date is shown as question marks. When the
// EXIF row stands alone, it falls back to the file's date.
TEST(ThumbCell, ExifDatePlaceholderOnlyBesideTheFileDate)
{
    auto t = NewThumb();
    t->SetSourceType(st_File);
    // Whole days with the time of day as the fraction: .5 is 12:00, and the .25 used further down
    // is 06:00.
    t->SetSourceFileDate(45000.5);
    QString withDate, alone, fileDate;
    t->CaptionText(cap_ShowEXIFDateTime, { cap_ShowDateTime, cap_ShowEXIFDateTime }, withDate);
    t->CaptionText(cap_ShowEXIFDateTime, { cap_ShowEXIFDateTime }, alone);
    t->CaptionText(cap_ShowDateTime, { cap_ShowDateTime }, fileDate);
    EXPECT_EQ(withDate, QString::fromLatin1("\?\?\?\?/\?\?/\?\? \?\?:\?\?"));
    EXPECT_EQ(alone, fileDate);
    // Checks the time alone and leaves the format of the date part open.
    EXPECT_TRUE(fileDate.endsWith(" 12:00")) << fileDate.toStdString();
    t->SetSourceExifFileDate(45001.25);
    t->CaptionText(cap_ShowEXIFDateTime, { cap_ShowDateTime, cap_ShowEXIFDateTime }, withDate);
    EXPECT_TRUE(withDate.endsWith(" 06:00")) << withDate.toStdString();
}

TEST(ThumbCell, CaptionRowsFollowTheOrderAndKeepTheHostsRows)
{
    auto t = NewThumb();
    t->SetSourceType(st_File);
    t->SetSourceFileName("/pics/photo.jpg");
    t->SetSourceFileSize(2048);
    // The host's own text is a row of kind cap_General. It has to survive the rebuild and end up
    // after the rows made from the settings.
    t->SetCaption("host text");
    // The browser shows the size before the name.
    t->EditHandlers().OnGetCaptionIdx = [](int p, TTB_Thumb_CaptionsSetting& kind) {
        // Positions 0 and 2 trade their kinds; the other positions keep kind p, as in NewThumb.
        kind = p == 0 ? cap_ShowFileSize : p == 2 ? cap_ShowFileName : TTB_Thumb_CaptionsSetting(p);
    };
    t->SetCaptionSettings({ cap_ShowFileName, cap_ShowFileSize, cap_ShowFileType });
    const TTB_Thumb_Captions* rows = t->Captions();
    // Three kinds, less the empty one, plus the host's row. The rows are dereferenced next, so a
    // wrong count stops the test.
    ASSERT_EQ(rows->Count(), 3); // no row for the empty file type
    EXPECT_EQ(rows->GetCaption(0)->Text(), "2 Kb");
    EXPECT_EQ(rows->GetCaption(1)->Text(), "photo.jpg");
    EXPECT_EQ(rows->GetCaption(2)->Text(), "host text");
    EXPECT_EQ(rows->GetCaption(2)->CaptionSetting(), cap_General);

    // Without the browser's order nothing is rebuilt.
    t->EditHandlers().OnGetCaptionIdx = nullptr;
    t->SetSourceFileSize(4096);
    t->RefreshCaptions();
    // With 4096 bytes a rebuild would give "4 Kb"; the old text shows that RefreshCaptions left
    // the rows as they were.
    EXPECT_EQ(rows->GetCaption(0)->Text(), "2 Kb");
}

TEST(ThumbCell, HintTextLines)
{
    auto t = NewThumb();
    t->SetSourceType(st_File);
    t->SetSourceFileName("/pics/photo.jpg");
    t->SetSourceFileTypeDescr("JPEG Bitmap");
    t->SetCaptionSettings({ cap_ShowFileName });
    // Each line has two spaces on either side and ends with \r\n, the last one too. The path is
    // split into name and folder.
    EXPECT_EQ(t->GetHintText(), "  [JPEG Bitmap]  \r\n  photo.jpg  \r\n  /pics/  \r\n");
    t->SetSourceType(st_Folder);
    EXPECT_TRUE(t->GetHintText().startsWith("  [FOLDER]  \r\n"));
    t->SetSourceType(st_General);
    // A general thumb has no type line, although the description set above is still there.
    EXPECT_TRUE(t->GetHintText().startsWith("  photo.jpg  \r\n"));
}

TEST(ThumbCell, ShorteningKeepsTheExtensionAndNeverGivesTheWholeText)
{
    QFont font;
    const QString name = "a_rather_long_file_name_for_a_caption.jpg";
    // The font's widths differ between machines, so for a middling width just the ending and the
    // shorter length are checked. The exact texts are left to the extremes, 0 and 5000.
    const QString s = TThumbEx::ShortenCaptionText(name, font, 80);
    EXPECT_TRUE(s.endsWith("...jpg")) << s.toStdString();
    EXPECT_LT(s.size(), name.size());
    EXPECT_EQ(TThumbEx::ShortenCaptionText(name, font, 5000), name);
    // Narrower than anything: what is left is the marks, never the whole text.
    EXPECT_EQ(TThumbEx::ShortenCaptionText(name, font, 0), "...jpg");
    EXPECT_EQ(TThumbEx::ShortenCaptionText("abcdefghijklmnopqrstuvwxyz", font, 0), "..");
    const QString plain = TThumbEx::ShortenCaptionText("abcdefghijklmnopqrstuvwxyz", font, 60);
    EXPECT_TRUE(plain.endsWith("..") && plain.size() < 26) << plain.toStdString();
}

TEST(ThumbCell, PaintsThePictureCentredInItsBox)
{
    auto t = NewThumb();
    QImage buffer = Filled(80, 60, Qt::red);
    t->AssignOffScreenBitmap(buffer);
    // Blue is neither the picture's red nor the frame's white, so it shows where nothing was
    // painted.
    QImage canvas = Filled(200, 200, QColor(0, 0, 255));
    t->PaintToCanvas(canvas, 10, 20, false, false);
    // The 80 x 60 picture centred in (5, 5)-(98, 98): from (12, 22) in the cell.
    const QRect pic(10 + 5 + (94 - 80) / 2, 20 + 5 + (94 - 60) / 2, 80, 60);
    // With the cell at (10, 20) the picture covers (22, 42) to (101, 101). Both corners are
    // tested, and then the pixel diagonally past the last one, which catches a picture drawn one
    // pixel too large or displaced.
    EXPECT_EQ(canvas.pixelColor(pic.topLeft()), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(pic.bottomRight()), QColor(Qt::red));
    EXPECT_NE(canvas.pixelColor(pic.bottomRight() + QPoint(1, 1)), QColor(Qt::red));
    // Row 8 of the cell is inside the thumb area but above the picture, which starts at row 22.
    EXPECT_EQ(canvas.pixelColor(10 + 50, 20 + 8), QColor(Qt::white)); // the frame's background
    EXPECT_EQ(canvas.pixelColor(9, 19), QColor(0, 0, 255)); // outside the cell
    EXPECT_EQ(canvas.pixelColor(10 + 104, 20), QColor(0, 0, 255));
}

TEST(ThumbCell, APictureLargerThanItsBoxIsPaintedSmoothly)
{
    // A 1-pixel checkerboard painted at about half its size: grey, not black or white dots.
    auto t = NewThumb();
    QImage buffer(200, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            buffer.setPixelColor(x, y, (x + y) % 2 ? Qt::white : Qt::black);
    t->AssignOffScreenBitmap(buffer);
    QImage canvas = Filled(200, 200, QColor(0, 0, 255));
    t->PaintToCanvas(canvas, 0, 0, false, false);
    // Leaves out 2 pixels at each side, where scaling may mix the picture with what lies around
    // it.
    const QRect box = t->RestrictedRect().adjusted(2, 2, -2, -2);
    // Without this an empty box would pass: the loops would not run, lo would stay 255 and hi 0,
    // and both limits below would hold.
    ASSERT_GT(box.width(), 50);
    int lo = 255, hi = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const int g = qGray(canvas.pixel(x, y));
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    // Averaging black and white gives values near 127, while picking single source pixels would
    // give 0 or 255.
    EXPECT_GE(lo, 64);
    EXPECT_LE(hi, 192);
}

TEST(ThumbCell, AFileWithoutPictureShowsAText)
{
    // Counts the dark pixels of a rectangle. The text's shape depends on the font, so the test
    // asks whether there is any ink and not where.
    const auto inkIn = [](const QImage& image, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += image.pixelColor(x, y).lightness() < 128 ? 1 : 0;
        return n;
    };
    QFont font;
    for (TTB_SourceType type : { st_File, st_WIA }) {
        auto t = NewThumb();
        t->SetCaptionFont(&font);
        t->SetSourceType(type);
        QImage canvas = Filled(104, 104, Qt::white);
        t->PaintToCanvas(canvas, 0, 0, false, false); // "Loading.." for a file, nothing else
        // Looks at the thumb area alone, so that the frame around it cannot count as text.
        if (type == st_File)
            EXPECT_GT(inkIn(canvas, t->ThumbRect()), 0);
        else
            EXPECT_EQ(inkIn(canvas, t->ThumbRect()), 0);
    }
}

TEST(ThumbCell, ADropShadowShrinksThePictureAndDarkensBelowIt)
{
    auto t = NewThumb();
    TTB_Thumb_DropShadowOptions shadow; // size 3
    shadow.SetEnabled(true);
    t->SetDropShadowOptions(&shadow);
    t->AssignOffScreenBitmap(Filled(80, 60, Qt::red));
    QImage canvas = Filled(104, 104, Qt::white);
    t->PaintToCanvas(canvas, 0, 0, false, false);
    // d = 3 x 60 / 60 + 1 = 4: a 72 x 54 picture centred at (16, 25), drawn 2 up and left.
    EXPECT_EQ(canvas.pixelColor(14, 23), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(85, 76), QColor(Qt::red));
    EXPECT_NE(canvas.pixelColor(13, 23), QColor(Qt::red));
    EXPECT_NE(canvas.pixelColor(86, 76), QColor(Qt::red));
    // Two rows below the picture's last row, 76.
    const QColor below = canvas.pixelColor(50, 78);
    EXPECT_LT(below.red(), 235); // the shadow under the picture's bottom edge
    // Equal red and blue mean a grey: the shadow itself, not a remainder of the red picture.
    EXPECT_EQ(below.red(), below.blue());
}

TEST(ThumbCell, ARotationMarkShowsTheTurnedPicture)
{
    auto t = NewThumb();
    QImage buffer(160, 120, QImage::Format_RGB32);
    buffer.fill(Qt::red);
    // The temporary painter ends with this statement, so the drawing is finished before the buffer
    // is handed to the thumb.
    QPainter(&buffer).fillRect(80, 0, 80, 120, Qt::green); // right half green
    t->AssignOffScreenBitmap(buffer);
    t->SetRotateMode(tRmLeft);
    QImage canvas = Filled(104, 104, Qt::white);
    t->PaintToCanvas(canvas, 0, 0, false, false);
    // The box was computed for 120 x 160: taller than wide.
    EXPECT_LT(t->DisplayedWidth(), t->DisplayedHeight());
    // Turned left a quarter: the right half goes to the top.
    const QRect r = t->RestrictedRect();
    // The points lie 20 pixels in from the top and the bottom, well away from the middle where the
    // two colours meet.
    EXPECT_EQ(canvas.pixelColor(r.center().x(), r.top() + 20), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(r.center().x(), r.bottom() - 20), QColor(Qt::red));

    // The opposite quarter turn puts the left, red half on top. The box has the same size for both
    // turns, so r still holds.
    t->SetRotateMode(tRmRight);
    canvas.fill(Qt::white);
    t->PaintToCanvas(canvas, 0, 0, false, false);
    EXPECT_EQ(canvas.pixelColor(r.center().x(), r.top() + 20), QColor(Qt::red));
}

TEST(ThumbCell, MouseOverMixesTheBorderOfAnUnselectedThumbOnly)
{
    auto t = NewThumb();
    QImage canvas = Filled(104, 104, Qt::white);
    t->PaintToCanvas(canvas, 0, 0, false, false);
    // The middle of the top edge, away from the rounded corners, where the border colour is
    // unmixed.
    EXPECT_EQ(canvas.pixelColor(52, 0), QColor(200, 200, 200));
    t->PaintToCanvas(canvas, 0, 0, true, false);
    // For red 0.2 x 200 + 0.8 x 125 = 140; green gives 169.6 and blue 204.8, both with the
    // fraction dropped.
    EXPECT_EQ(canvas.pixelColor(52, 0), QColor(140, 169, 204)); // 20 % normal, 80 % selected
    t->SetSelected(true);
    t->PaintToCanvas(canvas, 0, 0, true, false);
    // The full selected colour, although the mouse is still over the thumb: a selected thumb is
    // not mixed.
    EXPECT_EQ(canvas.pixelColor(52, 0), QColor(125, 162, 206));

    // Square and opaque: plain rectangles; the frame still fills the cell edge.
    t->SetFrameRoundnessPerc(0);
    // Black shows up any pixel left unpainted, above all in the corner that a rounded frame would
    // not fill.
    canvas.fill(Qt::black);
    t->PaintToCanvas(canvas, 0, 0, false, false);
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(125, 162, 206));
    EXPECT_EQ(canvas.pixelColor(50, 50), QColor(Qt::white));
}

TEST(ThumbCell, CustomDrawHooksReplaceTheirPart)
{
    auto t = NewThumb();
    t->AssignOffScreenBitmap(Filled(80, 60, Qt::red));
    QRect pictureRect;
    int after = 0;
    // Setting handled makes the thumb skip its own picture; the rectangle is kept to see which one
    // a handler is given.
    t->EditHandlers().OnCustomDrawPicture
        = [&](TThumb*, QPainter& p, const QRect& r, bool& handled) {
              pictureRect = r;
              p.fillRect(r, Qt::yellow);
              handled = true;
          };
    t->EditHandlers().OnCustomDrawAfterDraw
        = [&](TThumb*, QPainter&, const QRect&, bool&) { ++after; };
    QImage canvas = Filled(104, 104, Qt::white);
    t->PaintToCanvas(canvas, 0, 0, false, false);
    // The handler gets the whole thumb area, not the 80 x 60 of the picture. The cell is painted
    // at (0, 0), so canvas and cell coordinates are the same here.
    EXPECT_EQ(pictureRect, t->ThumbRect());
    EXPECT_EQ(canvas.pixelColor(52, 52), QColor(Qt::yellow)); // no red picture over it
    EXPECT_EQ(after, 1);
}

// After Assign, a layout change on either thumb must not show in the other. It is tried both ways:
// first the copy changes, then the source.
TEST(ThumbCell, CopiesShareElementsUntilOneIsLaidOutOtherwise)
{
    auto a = NewThumb();
    a->SetShowSettings({ th_ShowCheckBox, th_ShowInfoBox });
    auto b = NewThumb();
    b->Assign(a.get());
    EXPECT_EQ(b->LayoutElements()->CheckBox()->Rect(), Edges(6, 85, 18, 97));
    // Each change stays with the thumb laid out anew, whichever side it is.
    b->SetShowSettings({});
    EXPECT_EQ(b->LayoutElements()->CheckBox()->Width(), 0);
    EXPECT_EQ(a->LayoutElements()->CheckBox()->Rect(), Edges(6, 85, 18, 97));
    auto c = NewThumb();
    c->Assign(a.get());
    // Now the source changes while c still relies on what it took over, the reverse of the step
    // with b.
    a->SetShowSettings({ th_ShowRotateButtons });
    EXPECT_EQ(a->LayoutElements()->RotateButtons_R()->Rect(), Edges(5, 5, 24, 24));
    EXPECT_EQ(a->LayoutElements()->CheckBox()->Width(), 0);
    EXPECT_EQ(c->LayoutElements()->CheckBox()->Rect(), Edges(6, 85, 18, 97));
    EXPECT_EQ(c->LayoutElements()->RotateButtons_R()->Width(), 0);
}

// Rows are renewed when a thumb is given another file, with no call to RefreshCaptions, and a copy
// keeps the rows of the file it was made from.
TEST(ThumbCell, CaptionRowsFollowTheListedFile)
{
    auto t = NewThumb();
    t->SetCaptionSettings({ cap_ShowFileName });
    TSearchRec sr;
    sr.Name = QStringLiteral("a.jpg");
    sr.Size = 10;
    sr.Time = 45000.5;
    t->InitFromSearchRecord(sr, QStringLiteral("/p/"));
    // A copy made before the rows were read has them too.
    auto copy = NewThumb();
    // Nothing has read the rows of t yet, so the copy must not depend on an earlier read to have
    // built them.
    copy->Assign(t.get());
    ASSERT_NE(copy->Captions()->GetCaptionbySetting(cap_ShowFileName), nullptr);
    EXPECT_EQ(copy->Captions()->GetCaptionbySetting(cap_ShowFileName)->Text(), "a.jpg");
    sr.Name = QStringLiteral("b.jpg");
    // The same thumb takes a second file; its row has to change from a.jpg to b.jpg while the
    // copy's stays.
    t->InitFromSearchRecord(sr, QStringLiteral("/p/"));
    ASSERT_NE(t->Captions()->GetCaptionbySetting(cap_ShowFileName), nullptr);
    EXPECT_EQ(t->Captions()->GetCaptionbySetting(cap_ShowFileName)->Text(), "b.jpg");
    EXPECT_EQ(copy->Captions()->GetCaptionbySetting(cap_ShowFileName)->Text(), "a.jpg");
}
