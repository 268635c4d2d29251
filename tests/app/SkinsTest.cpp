// The skins of the main window: the (skin, role) colour table, the skins' style sheets, and the
// Skin menu on a running window (sheet, colours, kept colours, switching off, a restart).

#include "AppGlobals.h"
#include "CV_GlobalObjects.h"
#include "CV_ImportOptionsFrame.h"
#include "CV_Observer_Types.h"
#include "CV_Skins.h"
#include "KVRComps_ThumbsBrowser.h"
#include "Main.h"
#include "MainFormTestSeams.h"
#include "Prompts.h"

#include "TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using Platform::PromptButton;

namespace {

QString Hex(Platform::TColor c)
{
    return Platform::ColorFromTColor(c).name();
}

} // namespace

TEST(SkinTable, TheRolesOfEachColumnHaveTheirColours)
{
    // TColor is 0x00BBGGRR: the value 12563586 is #82B4BF.
    EXPECT_EQ(SkinRoleTColor(0, sr_SliderBorder), 12563586);
    EXPECT_EQ(SkinRoleColor(0, sr_SliderBorder).name(), QStringLiteral("#82b4bf"));

    const auto entry = [](int skin, int n) { return Hex(SkinColorsOf(skin).Colors[n]); };
    struct Case
    {
        int column;
        TCV_SkinRole role;
        QString color;
    };
    const Case cases[] = {
        { 0, sr_Background, entry(0, 3) },
        { 0, sr_SelectedBack, entry(0, 5) },
        { 0, sr_SelectedFrameBorder, "#6ea0ab" },
        { 0, sr_Slider, "#ffffff" },
        { 0, sr_SliderLongLine, "#808080" },
        { 0, sr_EditFields, "#82b4bf" },
        { 0, sr_CaptionBack, entry(0, 16) },
        { 0, sr_CaptionText, entry(0, 1) },
        { 1, sr_Background, entry(1, 3) },
        { 1, sr_SelectedBack, "#a0a0a0" },
        { 1, sr_SelectedFrameBorder, "#ffffff" },
        { 1, sr_SliderBorder, "#a0a0a0" },
        { 1, sr_SliderLongLine, "#a0a0a0" },
        { 1, sr_EditFields, "#6ea0ab" },
        { 2, sr_SelectedBack, entry(2, 7) },
        { 2, sr_SelectedFrameBorder, entry(2, 16) },
        { 2, sr_Slider, "#7ed470" },
        { 2, sr_SliderBorder, entry(2, 7) },
        { 2, sr_EditFields, entry(2, 7) },
        { 2, sr_CaptionBack, entry(2, 16) },
        // No skin: the edit fields keep their colour; the rest are the desktop's.
        { kNoSkin, sr_EditFields, "#82b4bf" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkinRoleColor(c.column, c.role).name(), c.color)
            << "column " << c.column << " role " << c.role;

    // The skins differ where the role table reads them.
    EXPECT_NE(entry(0, 3), entry(1, 3));
    EXPECT_NE(entry(1, 3), entry(2, 3));
    EXPECT_NE(entry(2, 7), entry(2, 3));

    // The no-skin column's system colours come from the palette's roles.
    const QPalette p = QGuiApplication::palette();
    EXPECT_EQ(SkinRoleColor(kNoSkin, sr_Background), p.color(QPalette::Active, QPalette::Button));
    EXPECT_EQ(SkinRoleColor(kNoSkin, sr_SelectedBack),
              p.color(QPalette::Inactive, QPalette::Midlight));
    EXPECT_EQ(SkinRoleColor(kNoSkin, sr_SelectedFrameBorder),
              p.color(QPalette::Active, QPalette::Mid));
    EXPECT_EQ(SkinRoleColor(kNoSkin, sr_Slider), p.color(QPalette::Active, QPalette::Button));
    EXPECT_EQ(SkinRoleColor(kNoSkin, sr_CaptionText),
              p.color(QPalette::Active, QPalette::WindowText));

    // The status panels' bevel; skin numbers out of range are the first skin.
    EXPECT_TRUE(SkinFlatStatusBevel(0));
    EXPECT_TRUE(SkinFlatStatusBevel(1));
    EXPECT_FALSE(SkinFlatStatusBevel(2));
    EXPECT_FALSE(SkinFlatStatusBevel(kNoSkin));
    EXPECT_EQ(SkinColumn(true, 7), 0);
    EXPECT_EQ(SkinColumn(true, -3), 0);
    EXPECT_EQ(SkinColumn(false, 2), kNoSkin);
}

namespace {

// The relative luminance of a colour and the contrast ratio of two (1 to 21).
double Luminance(const QColor& c)
{
    const auto channel = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(SkinTable, InEveryColumnCaptionsAreReadableAndASelectedThumbStandsOut)
{
    // A selected thumb's back and its frame must be told from the view's background at a glance
    // (the first skin's own selected back is 1.35 : 1); caption text is read at 4.5 : 1 at least.
    constexpr double visible = 1.3;
    constexpr double readable = 4.5;
    for (int column : { kNoSkin, 0, 1, 2 }) {
        SCOPED_TRACE("column " + std::to_string(column));
        const QColor back = SkinRoleColor(column, sr_Background);
        EXPECT_GE(
            Contrast(SkinRoleColor(column, sr_CaptionText), SkinRoleColor(column, sr_CaptionBack)),
            readable);
        EXPECT_GE(Contrast(SkinRoleColor(column, sr_SelectedBack), back), visible);
        EXPECT_GE(Contrast(SkinRoleColor(column, sr_SelectedFrameBorder), back), visible);
    }
}

TEST(SkinTable, EachSheetIsShippedInItsTablesColoursAndLeavesTheTableColouredControlsAlone)
{
    for (int skin = 0; skin < kSkinCount; ++skin) {
        const QString sheet = SkinStyleSheet(skin);
        ASSERT_FALSE(sheet.isEmpty()) << skin;
        const auto& e = SkinColorsOf(skin).Colors;
        for (int n : { 0, 2, 3, 4, 6, 16 })
            EXPECT_TRUE(sheet.contains(Hex(e[n]), Qt::CaseInsensitive))
                << "skin " << skin << " entry " << n;
        // A rule for these would override the colours the table gives them.
        for (const char* type : { "QSlider", "QTreeView", "QTreeWidget", "QLabel", "TThumbsBrowser",
                                  "QAbstractScrollArea" })
            EXPECT_FALSE(sheet.contains(QLatin1String(type))) << skin << " " << type;
    }
    EXPECT_NE(SkinStyleSheet(0), SkinStyleSheet(1));
    EXPECT_EQ(SkinStyleSheet(9), SkinStyleSheet(0));
}

namespace {

class MainSkins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        src = tmp.path() + "/Shots";
        ASSERT_TRUE(WriteTestPictures(src, { "a.jpg", "b.jpg" }, Qt::darkYellow));
    }

    // A window, with two buttons of its own when `buttons` (built with it, like its controls).
    void Start(bool buttons = false)
    {
        form = std::make_unique<TCV_MainForm>();
        form->SetCommandLine({ src });
        if (buttons)
            AddButtons();
        form->show();
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return form->IsActive(); }));
    }

    // Two buttons that chose their colour themselves, one of them tagged 99.
    void AddButtons()
    {
        QWidget* parent = form->centralWidget();
        ASSERT_NE(parent, nullptr);
        plain = new QPushButton(QStringLiteral("plain"), parent);
        kept = new QPushButton(QStringLiteral("kept"), parent);
        kept->setProperty("Tag", 99);
        for (QPushButton* b : { plain, kept }) {
            QPalette p = b->palette();
            p.setColor(QPalette::Button, own);
            b->setPalette(p);
            b->show();
        }
    }

    static QColor ButtonColor(QWidget* w)
    {
        w->ensurePolished();
        return w->palette().color(QPalette::Button);
    }

    AppGlobalsScope globals;
    QTemporaryDir tmp;
    QString src;
    std::unique_ptr<TCV_MainForm> form;
    QPushButton* plain = nullptr;
    QPushButton* kept = nullptr;
    const QColor own { 0x12, 0x34, 0x56 };
};

} // namespace

TEST_F(MainSkins, ASkinFromTheMenuPutsItsSheetOnAndColoursTheViewsSlidersAndCaptions)
{
    Start(true);
    // The first start wears the first skin.
    EXPECT_TRUE(gObserver->EnvStatus_HasSkin());
    EXPECT_EQ(form->styleSheet(), SkinStyleSheet(0));
    EXPECT_TRUE(form->MenuItem_Skin_Skin1->isChecked());
    EXPECT_TRUE(form->MenuItem_Skin_Enable->isChecked());
    EXPECT_EQ(ButtonColor(plain), Platform::ColorFromTColor(SkinColorsOf(0).Colors[2]));
    EXPECT_EQ(ButtonColor(kept), own);

    form->MenuItem_Skin_Skin2->trigger();
    EXPECT_EQ(gObserver->EnvStatus_SkinCurrent(), 1);
    EXPECT_EQ(form->styleSheet(), SkinStyleSheet(1));
    EXPECT_TRUE(form->MenuItem_Skin_Skin2->isChecked());
    EXPECT_FALSE(form->MenuItem_Skin_Skin1->isChecked());

    // The view: background, selected back and frame borders of the second skin.
    TThumbsBrowser* b = form->ThumbsBrowser1;
    const QColor back = SkinRoleColor(1, sr_Background);
    EXPECT_EQ(b->BackgroundColor(), back);
    EXPECT_EQ(b->ThumbsFrameBgColor(), back);
    EXPECT_EQ(b->ThumbsFrameBgSelectedColor(), QColor(0xA0, 0xA0, 0xA0));
    EXPECT_EQ(b->ThumbsFrameBorderColor(), QColor(0xA0, 0xA0, 0xA0));
    EXPECT_EQ(b->ThumbsFrameBorderSelectedColor(), QColor(Qt::white));
    EXPECT_EQ(b->ThumbsCaptionBackSelectedColor(), back); // only the folder strip differs
    EXPECT_EQ(b->ThumbsTopTitleBackColor(), QColor(Qt::white));
    EXPECT_EQ(b->ThumbsBottomTitleFontColor(), QColor(Qt::black));

    // The thumb-size slider.
    QSlider* slider = form->TrackBar_ThumbSize;
    EXPECT_EQ(slider->property("BackColor").value<QColor>(), back);
    EXPECT_EQ(slider->property("SliderColor").value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(slider->property("SliderBorderColor").value<QColor>(), QColor(0xA0, 0xA0, 0xA0));
    EXPECT_EQ(slider->property("SliderLongLineColor").value<QColor>(), QColor(0xA0, 0xA0, 0xA0));
    EXPECT_EQ(slider->palette().color(QPalette::Highlight), QColor(0xA0, 0xA0, 0xA0));

    // The settings frame's caption panel keeps its own colours under the sheet; the edit fields
    // take the skin's edit colour.
    ASSERT_TRUE(gImportOptionsFrame);
    QWidget* caption = gImportOptionsFrame->Panel_Caption;
    caption->ensurePolished();
    EXPECT_EQ(caption->property("Tag").toInt(), 99);
    EXPECT_EQ(caption->palette().color(QPalette::Window), SkinRoleColor(1, sr_CaptionBack));
    EXPECT_EQ(caption->palette().color(QPalette::WindowText), SkinRoleColor(1, sr_CaptionText));
    EXPECT_EQ(form->Edit_Description->palette().color(QPalette::Base), QColor(0x6E, 0xA0, 0xAB));
    EXPECT_EQ(gImportOptionsFrame->Edit_minorSubject->palette().color(QPalette::Base),
              QColor(0x6E, 0xA0, 0xAB));

    // The sheet paints an ordinary button; the tagged one keeps its colour.
    EXPECT_EQ(ButtonColor(plain), Platform::ColorFromTColor(SkinColorsOf(1).Colors[2]));
    EXPECT_EQ(ButtonColor(kept), own);

    // Another skin: the tagged button still keeps its colour, the view follows the skin.
    form->MenuItem_Skin_Skin3->trigger();
    EXPECT_EQ(form->styleSheet(), SkinStyleSheet(2));
    EXPECT_EQ(ButtonColor(plain), Platform::ColorFromTColor(SkinColorsOf(2).Colors[2]));
    EXPECT_EQ(ButtonColor(kept), own);
    EXPECT_EQ(b->BackgroundColor(), SkinRoleColor(2, sr_Background));
    EXPECT_EQ(b->ThumbsFrameBorderSelectedColor(), SkinRoleColor(2, sr_CaptionBack));
    EXPECT_EQ(slider->property("SliderColor").value<QColor>(), QColor(0x7E, 0xD4, 0x70));
}

TEST_F(MainSkins, EnableSkinOffTakesTheSheetOffAtOnceAndSaysSoOnce)
{
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scope(prompts);
    Start(true);
    ASSERT_EQ(ButtonColor(kept), own);

    prompts.AnswerButton(PromptButton::Ok);
    form->MenuItem_Skin_Enable->trigger();
    EXPECT_FALSE(gObserver->EnvStatus_HasSkin());
    EXPECT_FALSE(form->MenuItem_Skin_Enable->isChecked());
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_TRUE(prompts.Asked()[0].text.contains(QStringLiteral("removed")));
    EXPECT_TRUE(prompts.Clean());

    // No sheet: the no-skin column, the buttons their own colours again.
    EXPECT_TRUE(form->styleSheet().isEmpty());
    TThumbsBrowser* b = form->ThumbsBrowser1;
    const QPalette p = QGuiApplication::palette();
    EXPECT_EQ(b->BackgroundColor(), p.color(QPalette::Active, QPalette::Button));
    EXPECT_EQ(b->ThumbsFrameBgSelectedColor().rgb(),
              p.color(QPalette::Inactive, QPalette::Midlight).rgb());
    EXPECT_EQ(form->TrackBar_ThumbSize->property("SliderColor").value<QColor>(),
              p.color(QPalette::Active, QPalette::Button));
    EXPECT_EQ(ButtonColor(plain), own);
    EXPECT_EQ(ButtonColor(kept), own);
    EXPECT_TRUE(kept->styleSheet().isEmpty());
    EXPECT_EQ(gImportOptionsFrame->Panel_Caption->palette().color(QPalette::Window).rgb(),
              p.color(QPalette::Active, QPalette::Mid).rgb());

    // On again: the chosen skin, and no message.
    form->MenuItem_Skin_Enable->trigger();
    EXPECT_TRUE(gObserver->EnvStatus_HasSkin());
    EXPECT_EQ(form->styleSheet(), SkinStyleSheet(0));
    EXPECT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(ButtonColor(kept), own);
}

TEST_F(MainSkins, TheChoiceIsStoredAndWornAgainAfterARestart)
{
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scope(prompts);
    Start();
    form->MenuItem_Skin_Skin3->trigger();
    form->close();
    form.reset();

    CV_GlobalObjects_Finalization();
    CV_GlobalObjects_Initialization();
    Start();
    EXPECT_EQ(gObserver->EnvStatus_SkinCurrent(), 2);
    EXPECT_EQ(form->styleSheet(), SkinStyleSheet(2));
    EXPECT_TRUE(form->MenuItem_Skin_Skin3->isChecked());
    EXPECT_EQ(form->ThumbsBrowser1->BackgroundColor(), SkinRoleColor(2, sr_Background));

    // Switched off, it stays off at the next start.
    prompts.AnswerButton(PromptButton::Ok);
    form->MenuItem_Skin_Enable->trigger();
    form->close();
    form.reset();
    CV_GlobalObjects_Finalization();
    CV_GlobalObjects_Initialization();
    Start();
    EXPECT_FALSE(gObserver->EnvStatus_HasSkin());
    EXPECT_TRUE(form->styleSheet().isEmpty());
    EXPECT_FALSE(form->MenuItem_Skin_Enable->isChecked());
    EXPECT_TRUE(form->MenuItem_Skin_Skin3->isChecked());
    EXPECT_EQ(form->ThumbsBrowser1->BackgroundColor(),
              QGuiApplication::palette().color(QPalette::Active, QPalette::Button));
    EXPECT_TRUE(prompts.Clean());
}

namespace {

// The colour a widget is drawn in across its middle: the median of each channel along the
// middle row (text covers less than half of it).
QColor MiddleRowColour(QWidget* w)
{
    const QImage image = w->grab().toImage();
    std::vector<int> r, g, b;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        r.push_back(c.red());
        g.push_back(c.green());
        b.push_back(c.blue());
    }
    for (auto* channel : { &r, &g, &b })
        std::nth_element(channel->begin(), channel->begin() + long(channel->size() / 2),
                         channel->end());
    return QColor(r[r.size() / 2], g[g.size() / 2], b[b.size() / 2]);
}

// Near enough: a combo box's face is drawn as a gentle gradient of its colour.
bool Near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST_F(MainSkins, TheEditFieldsAndTheStatusBevelReachTheScreenInEveryColumn)
{
    Platform::ScriptedPrompts prompts;
    Platform::ScopedPrompts scope(prompts);
    Start();
    ASSERT_TRUE(gImportOptionsFrame);
    QLabel* status = form->Label_ThumbsFilter_Status;
    for (int column : { 0, 1, 2, kNoSkin }) {
        SCOPED_TRACE("column " + std::to_string(column));
        if (column == kNoSkin) {
            prompts.AnswerButton(PromptButton::Ok);
            form->MenuItem_Skin_Enable->trigger();
        } else {
            (column == 0       ? form->MenuItem_Skin_Skin1
                 : column == 1 ? form->MenuItem_Skin_Skin2
                               : form->MenuItem_Skin_Skin3)
                ->trigger();
        }
        ASSERT_EQ(SkinColumn(gObserver->EnvStatus_HasSkin(), gObserver->EnvStatus_SkinCurrent()),
                  column);
        const QColor edit = SkinRoleColor(column, sr_EditFields);
        const QList<QWidget*> fields
            = { form->Edit_Description, gImportOptionsFrame->Edit_minorSubject,
                gImportOptionsFrame->ComboBox_Files_Renaming };
        for (QWidget* w : fields) {
            const QColor painted = MiddleRowColour(w);
            EXPECT_TRUE(Near(painted, edit, qobject_cast<QComboBox*>(w) ? 40 : 12))
                << w->objectName().toStdString() << " " << painted.name().toStdString() << " for "
                << edit.name().toStdString();
        }
        // The filter status: a frame line at its edge under the first two skins, none else
        // (looked at above its text).
        const QImage label = status->grab().toImage();
        const int x = status->frameRect().left();
        EXPECT_EQ(label.pixel(x, 2) != label.pixel(x + 2, 2), SkinFlatStatusBevel(column));
        EXPECT_EQ(status->frameShape() == QFrame::Box, SkinFlatStatusBevel(column));
    }
}

TEST_F(MainSkins, TheAdvancedFilterWindowIsColouredLikeTheMainWindow)
{
    Start();
    gObserver->SetEnvStatus_HasSkin(true);
    form->MenuItem_Skin_Skin3->trigger();
    QColor sliderColor;
    TCV_MainFormTestSeams::ExecModal(*form) = [&](QDialog& dialog) {
        if (auto* slider = dialog.findChild<QSlider*>())
            sliderColor = slider->property("SliderColor").value<QColor>();
        return int(QDialog::Rejected);
    };
    form->ComboBox_FilterClick(int(sc_FilterCustom));
    EXPECT_EQ(sliderColor, QColor(0x7E, 0xD4, 0x70));
}
