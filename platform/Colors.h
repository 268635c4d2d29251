#pragma once

// Colours stored as Windows TColor integers.
//
// Settings, presets and option objects keep colours as TColor values: 0x00BBGGRR for a plain
// colour, or the system-colour flag 0x80000000 with a system colour index in the low byte
// (clBtnFace, clWindow, clHighlight ...). A system colour is resolved through a QPalette role,
// so it follows the desktop's colours and the application's style. Every conversion between
// TColor and QColor goes through this pair of routines.

#include <QColor>
#include <QPalette>

#include <cstdint>

namespace Platform {

using TColor = std::int32_t;

// The flag that marks a system colour reference (the value is negative).
inline constexpr TColor clSystemColor = TColor(0x80000000u);

// System colour indexes (the low byte of a system colour reference).
enum SystemColorIndex : int {
    COLOR_SCROLLBAR = 0,
    COLOR_BACKGROUND = 1,
    COLOR_ACTIVECAPTION = 2,
    COLOR_INACTIVECAPTION = 3,
    COLOR_MENU = 4,
    COLOR_WINDOW = 5,
    COLOR_WINDOWFRAME = 6,
    COLOR_MENUTEXT = 7,
    COLOR_WINDOWTEXT = 8,
    COLOR_CAPTIONTEXT = 9,
    COLOR_ACTIVEBORDER = 10,
    COLOR_INACTIVEBORDER = 11,
    COLOR_APPWORKSPACE = 12,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_INACTIVECAPTIONTEXT = 19,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
    COLOR_HOTLIGHT = 26,
    COLOR_GRADIENTACTIVECAPTION = 27,
    COLOR_GRADIENTINACTIVECAPTION = 28,
    COLOR_MENUHILIGHT = 29,
    COLOR_MENUBAR = 30,
};

inline constexpr TColor SystemTColor(int index)
{
    return TColor(0x80000000u | unsigned(index));
}

// System colours.
inline constexpr TColor clScrollBar = SystemTColor(COLOR_SCROLLBAR);
inline constexpr TColor clBackground = SystemTColor(COLOR_BACKGROUND);
inline constexpr TColor clActiveCaption = SystemTColor(COLOR_ACTIVECAPTION);
inline constexpr TColor clInactiveCaption = SystemTColor(COLOR_INACTIVECAPTION);
inline constexpr TColor clMenu = SystemTColor(COLOR_MENU);
inline constexpr TColor clWindow = SystemTColor(COLOR_WINDOW);
inline constexpr TColor clWindowFrame = SystemTColor(COLOR_WINDOWFRAME);
inline constexpr TColor clMenuText = SystemTColor(COLOR_MENUTEXT);
inline constexpr TColor clWindowText = SystemTColor(COLOR_WINDOWTEXT);
inline constexpr TColor clCaptionText = SystemTColor(COLOR_CAPTIONTEXT);
inline constexpr TColor clActiveBorder = SystemTColor(COLOR_ACTIVEBORDER);
inline constexpr TColor clInactiveBorder = SystemTColor(COLOR_INACTIVEBORDER);
inline constexpr TColor clAppWorkSpace = SystemTColor(COLOR_APPWORKSPACE);
inline constexpr TColor clHighlight = SystemTColor(COLOR_HIGHLIGHT);
inline constexpr TColor clHighlightText = SystemTColor(COLOR_HIGHLIGHTTEXT);
inline constexpr TColor clBtnFace = SystemTColor(COLOR_BTNFACE);
inline constexpr TColor clBtnShadow = SystemTColor(COLOR_BTNSHADOW);
inline constexpr TColor clGrayText = SystemTColor(COLOR_GRAYTEXT);
inline constexpr TColor clBtnText = SystemTColor(COLOR_BTNTEXT);
inline constexpr TColor clInactiveCaptionText = SystemTColor(COLOR_INACTIVECAPTIONTEXT);
inline constexpr TColor clBtnHighlight = SystemTColor(COLOR_BTNHIGHLIGHT);
inline constexpr TColor cl3DDkShadow = SystemTColor(COLOR_3DDKSHADOW);
inline constexpr TColor cl3DLight = SystemTColor(COLOR_3DLIGHT);
inline constexpr TColor clInfoText = SystemTColor(COLOR_INFOTEXT);
inline constexpr TColor clInfoBk = SystemTColor(COLOR_INFOBK);
inline constexpr TColor clHotLight = SystemTColor(COLOR_HOTLIGHT);
inline constexpr TColor clGradientActiveCaption = SystemTColor(COLOR_GRADIENTACTIVECAPTION);
inline constexpr TColor clGradientInactiveCaption = SystemTColor(COLOR_GRADIENTINACTIVECAPTION);
inline constexpr TColor clMenuHighlight = SystemTColor(COLOR_MENUHILIGHT);
inline constexpr TColor clMenuBar = SystemTColor(COLOR_MENUBAR);

// Plain colours (0x00BBGGRR).
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clOlive = 0x008080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clTeal = 0x808000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clLime = 0x00FF00;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clFuchsia = 0xFF00FF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

// True for a system colour reference (flag set).
inline constexpr bool IsSystemTColor(TColor color)
{
    return color < 0;
}

// The palette group and role that stand for a system colour index. False for an index that has
// no system colour (the colour then resolves to black, as an unknown system colour does).
bool SystemColorRole(int index, QPalette::ColorGroup* group, QPalette::ColorRole* role);

// The colour a TColor paints with: a system colour through `palette`, a plain one from its low
// three bytes (blue, green, red). The result is always opaque.
QColor ColorFromTColor(TColor color, const QPalette& palette);

// The same through the application's palette (QGuiApplication::palette()).
QColor ColorFromTColor(TColor color);

// The plain TColor of a colour (0x00BBGGRR); its alpha is dropped.
TColor TColorFromColor(const QColor& color);

} // namespace Platform
