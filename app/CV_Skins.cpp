#include "CV_Skins.h"

#include <QFile>

using Platform::TColor;

namespace {

// Entry numbers the sheets are written from (the role table reads 1, 3, 5, 7 and 16).
enum : int {
    ce_Text = 0, // text of the common controls
    ce_CaptionText = 1,
    ce_ButtonFace = 2, // buttons, tabs, bars
    ce_Background = 3,
    ce_Border = 4, // frames of edits, buttons and tabs
    ce_SelectedBack = 5,
    ce_Highlight = 6, // the chosen menu item, progress bars, the current tab
    ce_Main = 7, // the skin's own colour
    ce_HighlightText = 8,
    ce_CaptionBack = 16,
};

struct SkinShades
{
    TColor text, captionText, buttonFace, background, border, selectedBack, highlight, main,
        highlightText, captionBack;
};

constexpr TCV_SkinColors MakeSkin(const SkinShades& s)
{
    TCV_SkinColors skin;
    for (TColor& c : skin.Colors)
        c = s.background;
    skin.Colors[ce_Text] = s.text;
    skin.Colors[ce_CaptionText] = s.captionText;
    skin.Colors[ce_ButtonFace] = s.buttonFace;
    skin.Colors[ce_Background] = s.background;
    skin.Colors[ce_Border] = s.border;
    skin.Colors[ce_SelectedBack] = s.selectedBack;
    skin.Colors[ce_Highlight] = s.highlight;
    skin.Colors[ce_Main] = s.main;
    skin.Colors[ce_HighlightText] = s.highlightText;
    skin.Colors[ce_CaptionBack] = s.captionBack;
    return skin;
}

// TColor values are 0x00BBGGRR; each is followed by the colour as #RRGGBB. The style sheets in
// resources/skins are written in the same colours.
constexpr std::array<TCV_SkinColors, kSkinCount> kSkins { {
    // Skin 1: blue-green.
    MakeSkin({ 0x322E1E /* #1E2E32 */, 0xFFFFFF /* #FFFFFF */, 0xE5E1CF /* #CFE1E5 */,
               0xF0EEE3 /* #E3EEF0 */, 0xBFB482 /* #82B4BF */, 0xD8D2B4 /* #B4D2D8 */,
               0xABA06E /* #6EA0AB */, 0x998F5F /* #5F8F99 */, 0xFFFFFF /* #FFFFFF */,
               0x877C4A /* #4A7C87 */ }),
    // Skin 2: greys.
    MakeSkin({ 0x202020 /* #202020 */, 0xFFFFFF /* #FFFFFF */, 0xDADADA /* #DADADA */,
               0xE0E0E0 /* #E0E0E0 */, 0xA0A0A0 /* #A0A0A0 */, 0xC8C8C8 /* #C8C8C8 */,
               0x808080 /* #808080 */, 0x8C8C8C /* #8C8C8C */, 0xFFFFFF /* #FFFFFF */,
               0x6E6E6E /* #6E6E6E */ }),
    // Skin 3: green.
    MakeSkin({ 0x1C2E1F /* #1F2E1C */, 0xFFFFFF /* #FFFFFF */, 0xCFE8D5 /* #D5E8CF */,
               0xEBF5EE /* #EEF5EB */, 0x63AF6F /* #6FAF63 */, 0xB8E0BF /* #BFE0B8 */,
               0x529E5C /* #5C9E52 */, 0x458C4E /* #4E8C45 */, 0xFFFFFF /* #FFFFFF */,
               0x356E3C /* #3C6E35 */ }),
} };

// Fixed colours of the role table.
constexpr TColor kGreyA0 = 0xA0A0A0; // #A0A0A0
constexpr TColor kBlueGreen = 0xABA06E; // #6EA0AB
constexpr TColor kLightBlueGreen = 0xBFB482; // #82B4BF
constexpr TColor kSliderGreen = 0x70D47E; // #7ED470

} // namespace

int SkinIndex(int skin)
{
    return skin >= 0 && skin < kSkinCount ? skin : 0;
}

const TCV_SkinColors& SkinColorsOf(int skin)
{
    return kSkins[std::size_t(SkinIndex(skin))];
}

int SkinColumn(bool hasSkin, int skinCurrent)
{
    return hasSkin ? SkinIndex(skinCurrent) : kNoSkin;
}

TColor SkinRoleTColor(int column, TCV_SkinRole role)
{
    using namespace Platform;
    if (column == kNoSkin) {
        switch (role) {
        case sr_Background:
            return clBtnFace;
        case sr_SelectedBack:
            return clInactiveBorder;
        case sr_SelectedFrameBorder:
            return clActiveBorder;
        case sr_Slider:
            return clScrollBar;
        case sr_SliderBorder:
        case sr_SliderLongLine:
            return clActiveBorder;
        case sr_EditFields:
            return kLightBlueGreen;
        case sr_CaptionBack:
            return clActiveBorder;
        case sr_CaptionText:
            return clCaptionText;
        }
        return clBtnFace;
    }
    const int skin = SkinIndex(column);
    const auto& e = SkinColorsOf(skin).Colors;
    const TColor s = e[ce_Main];
    switch (role) {
    case sr_Background:
        return e[ce_Background];
    case sr_SelectedBack:
        return skin == 0 ? e[ce_SelectedBack] : skin == 1 ? kGreyA0 : s;
    case sr_SelectedFrameBorder:
        return skin == 0 ? kBlueGreen : skin == 1 ? clWhite : e[ce_CaptionBack];
    case sr_Slider:
        return skin == 2 ? kSliderGreen : clWhite;
    case sr_SliderBorder:
        return skin == 0 ? kLightBlueGreen : skin == 1 ? kGreyA0 : s;
    case sr_SliderLongLine:
        return skin == 0 ? clGray : skin == 1 ? kGreyA0 : s;
    case sr_EditFields:
        return skin == 0 ? kLightBlueGreen : skin == 1 ? kBlueGreen : s;
    case sr_CaptionBack:
        return e[ce_CaptionBack];
    case sr_CaptionText:
        return e[ce_CaptionText];
    }
    return e[ce_Background];
}

QColor SkinRoleColor(int column, TCV_SkinRole role)
{
    return Platform::ColorFromTColor(SkinRoleTColor(column, role));
}

bool SkinFlatStatusBevel(int column)
{
    return column == 0 || column == 1;
}

QString SkinStyleSheetPath(int skin)
{
    return QStringLiteral(":/skins/skin%1.qss").arg(SkinIndex(skin) + 1);
}

QString SkinStyleSheet(int skin)
{
    // The sheets are linked into this static library.
    struct InitResources
    {
        InitResources() { Q_INIT_RESOURCE(skins); }
    };
    static const InitResources init;
    QFile file(SkinStyleSheetPath(skin));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}
