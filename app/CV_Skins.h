#pragma once

// The three skins of the main window and the colours that go with them.
//
// A skin is a Qt style sheet shipped with the program (resources/skins/skin<N>.qss) together with
// a table of its colours. The style sheet paints the common controls; the controls that paint
// themselves (thumbnail browsers, sliders, tree views, the frames' caption panels and a group of
// edit fields) take their colours from the role table below, so that they match the sheet. The
// colours are kept as TColor values (0x00BBGGRR) and become QColors only where they reach a
// widget.

#include "Colors.h"

#include <QColor>
#include <QString>

#include <array>

// The number of skins the program ships.
inline constexpr int kSkinCount = 3;

// The column of the role table that stands for "no skin".
inline constexpr int kNoSkin = -1;

// A widget whose "Tag" property holds this value keeps its own colours under a skin.
inline constexpr int kSkinDisableTag = 99;
inline constexpr char kSkinTagProperty[] = "Tag";

// The colours of one skin by entry number (0 .. 19). The role table reads the entries 1 (text of
// the caption panels), 3 (background), 5 (selected back of the first skin), 7 (the third skin's
// main colour) and 16 (back of the caption panels); the others are the sheet's own shades.
struct TCV_SkinColors
{
    std::array<Platform::TColor, 20> Colors {};
};

// The colours of skin `skin` (0 .. 2; any other number is the first skin).
const TCV_SkinColors& SkinColorsOf(int skin);

// The skin a stored number stands for: 0 .. 2 as they are, any other number the first skin.
int SkinIndex(int skin);

// The column of the role table for the settings: the skin's number with a skin, else kNoSkin.
int SkinColumn(bool hasSkin, int skinCurrent);

enum TCV_SkinRole : int {
    sr_Background, // view backgrounds, slider backs, trees
    sr_SelectedBack, // selected thumbs' back, also the thumbs' frame border
    sr_SelectedFrameBorder, // the selected thumbs' frame border
    sr_Slider, // a slider's handle
    sr_SliderBorder, // a slider's handle border
    sr_SliderLongLine, // a slider's long line (its groove)
    sr_EditFields, // the group of edit fields that wear the skin's colour
    sr_CaptionBack, // the frames' caption panels
    sr_CaptionText, // the text of the frames' caption panels
};
inline constexpr int kSkinColorRoleCount = 9;

// The colour of a role in a column (kNoSkin or a skin number). The no-skin column holds system
// colours (resolved through the palette by Platform::ColorFromTColor); its background is the one
// of the panels around the thumb-size slider, a button face.
Platform::TColor SkinRoleTColor(int column, TCV_SkinRole role);

// The same as a colour, system colours resolved through the application's palette.
QColor SkinRoleColor(int column, TCV_SkinRole role);

// The tenth role: whether the "Ready" and filter status panels are drawn with a flat bevel (the
// first two skins) or with none (no skin, the third skin).
bool SkinFlatStatusBevel(int column);

// The resource path of a skin's style sheet, and its text (empty when it cannot be read).
QString SkinStyleSheetPath(int skin);
QString SkinStyleSheet(int skin);
