/*
 * Resolves stored colour integers to QColor and packs QColor back into them. The sign of the
 * integer picks the path: a negative value goes through SystemColorRole to a palette group and
 * role, and any other value is unpacked byte by byte. The overload without a palette only supplies
 * the application's own. Packing gives plain values, so a system colour that is resolved and
 * packed again no longer follows the palette.
 */
#include "Colors.h"

#include <QGuiApplication>

namespace Platform {

// Either pointer may be null when the caller wants only the other half. On false neither target is
// written.
bool SystemColorRole(int index, QPalette::ColorGroup* group, QPalette::ColorRole* role)
{
    // Active holds unless a case replaces it: the inactive caption and border entries use
    // Inactive, and the grey text uses Disabled.
    QPalette::ColorGroup g = QPalette::Active;
    QPalette::ColorRole r;
    switch (index) {
    case COLOR_SCROLLBAR:
        r = QPalette::Button;
        break;
    case COLOR_BACKGROUND:
        r = QPalette::Dark;
        break;
    case COLOR_ACTIVECAPTION:
        r = QPalette::Highlight;
        break;
    case COLOR_INACTIVECAPTION:
        g = QPalette::Inactive;
        r = QPalette::Window;
        break;
    case COLOR_MENU:
        r = QPalette::Window;
        break;
    case COLOR_WINDOW:
        r = QPalette::Base;
        break;
    case COLOR_WINDOWFRAME:
        r = QPalette::Shadow;
        break;
    case COLOR_MENUTEXT:
        r = QPalette::WindowText;
        break;
    case COLOR_WINDOWTEXT:
        r = QPalette::Text;
        break;
    case COLOR_CAPTIONTEXT:
        // The text of a window's title: readable on the borders and panels around it.
        r = QPalette::WindowText;
        break;
    case COLOR_ACTIVEBORDER:
        // Borders are drawn in the palette's border shades, so that they stand out from the
        // window and the buttons they surround.
        r = QPalette::Mid;
        break;
    case COLOR_INACTIVEBORDER:
        g = QPalette::Inactive;
        r = QPalette::Midlight;
        break;
    case COLOR_APPWORKSPACE:
        r = QPalette::Dark;
        break;
    case COLOR_HIGHLIGHT:
        r = QPalette::Highlight;
        break;
    case COLOR_HIGHLIGHTTEXT:
        r = QPalette::HighlightedText;
        break;
    case COLOR_BTNFACE:
        r = QPalette::Button;
        break;
    case COLOR_BTNSHADOW:
        r = QPalette::Dark;
        break;
    case COLOR_GRAYTEXT:
        g = QPalette::Disabled;
        r = QPalette::Text;
        break;
    case COLOR_BTNTEXT:
        r = QPalette::ButtonText;
        break;
    case COLOR_INACTIVECAPTIONTEXT:
        g = QPalette::Inactive;
        r = QPalette::WindowText;
        break;
    case COLOR_BTNHIGHLIGHT:
        r = QPalette::Light;
        break;
    case COLOR_3DDKSHADOW:
        r = QPalette::Shadow;
        break;
    case COLOR_3DLIGHT:
        r = QPalette::Midlight;
        break;
    case COLOR_INFOTEXT:
        r = QPalette::ToolTipText;
        break;
    case COLOR_INFOBK:
        r = QPalette::ToolTipBase;
        break;
    case COLOR_HOTLIGHT:
        r = QPalette::Link;
        break;
    case COLOR_GRADIENTACTIVECAPTION:
        r = QPalette::Highlight;
        break;
    case COLOR_GRADIENTINACTIVECAPTION:
        g = QPalette::Inactive;
        r = QPalette::Window;
        break;
    case COLOR_MENUHILIGHT:
        r = QPalette::Highlight;
        break;
    case COLOR_MENUBAR:
        r = QPalette::Window;
        break;
    default:
        return false;
    }
    if (group)
        *group = g;
    if (role)
        *role = r;
    return true;
}

QColor ColorFromTColor(TColor color, const QPalette& palette)
{
    if (IsSystemTColor(color)) {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        // Only the low byte is the index: 0x8000000F gives 15, COLOR_BTNFACE, and so the Button
        // role. An index without a role, such as 25, gives black.
        if (!SystemColorRole(int(color & 0xFF), &group, &role))
            return QColor(0, 0, 0);
        QColor c = palette.color(group, role);
        // A palette may hold translucent colours; the result has to be opaque.
        c.setAlpha(255);
        return c;
    }
    // Red is the lowest byte: clNavy, 0x800000, gives red 0, green 0, blue 128. The top byte is
    // ignored, so clNone comes out white and clDefault black.
    const auto v = std::uint32_t(color);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

QColor ColorFromTColor(TColor color)
{
    return ColorFromTColor(color, QGuiApplication::palette());
}

TColor TColorFromColor(const QColor& color)
{
    // Brings colours held in another model, such as HSV, to RGB. Red 255, green 128, blue 0 packs
    // to 0x0080FF.
    const QColor rgb = color.toRgb();
    return TColor((std::uint32_t(rgb.blue()) << 16) | (std::uint32_t(rgb.green()) << 8)
                  | std::uint32_t(rgb.red()));
}

} // namespace Platform
