#pragma once

// The arithmetic of the report header and of the browser styles, as plain functions of plain
// values: the header's columns, the border a point grabs, the resize of a column, the move of a
// caption kind in the column table, the sizes, spacings and looks of the predefined styles and
// the fitting of the captions, and the clamping rules of the loader settings. The browser
// applies them (KVRComps_ThumbsBrowser_Styles.cpp).
//
// Rectangles hold their right and bottom edges (QRect).

#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <QRect>

#include <array>
#include <optional>
#include <vector>

using TTB_CaptionColumnTable = std::array<TTB_Thumb_CaptionInfo, 29>;

// One shown column of the report header: its entry in the column table, its caption kind and
// where it lies.
struct TTB_ReportHeaderColumn
{
    int InfoIdx = -1;
    TTB_Thumb_CaptionsSetting Kind = cap_ShowFileName;
    QRect Rect;
};

// The shown columns (width 0 or more) in table order, each round(header width x width / 100)
// pixels wide, laid left to right from the header's left edge over its whole height.
std::vector<TTB_ReportHeaderColumn> TB_ReportHeaderColumns(const TTB_CaptionColumnTable& info,
                                                           const QRect& header);
// The position (in `cols`) of the column whose span holds x; -1 when none.
int TB_ReportHeaderColumnAt(const std::vector<TTB_ReportHeaderColumn>& cols, int x);
// The position of the column whose right border x grabs: less than 6 pixels from the border of
// a column other than the last one. Of two borders equally near, the later column's (a column
// of width 0 shares its border with its left neighbour and is widened through it). -1: none.
int TB_ReportHeaderBorderAt(const std::vector<TTB_ReportHeaderColumn>& cols, int x);

// A column resize: the new widths (percent) of the column and its neighbour, from their widths
// when the drag started, the header width in pixels and the drag distance e. Dragged to its
// left edge or beyond, the neighbour takes both widths; dragged to the neighbour's right edge or
// beyond, the column takes both; in between the column takes its new pixel width in percent of
// the header and the neighbour the rest. A header of no width changes nothing.
struct TTB_HeaderResizeResult
{
    float Column = 0;
    float Neighbour = 0;
};
TTB_HeaderResizeResult TB_ResizeHeaderColumn(float w, float g, int headerWidth, int e);

// Moves the entry of caption kind `kind` to position `idx`, shifting the entries between by one
// place. False (nothing done) for a kind or position outside 0..28; a kind that is not in the
// table throws std::runtime_error("Error: cannot perform ordering").
bool TB_MoveCaptionColumn(TTB_CaptionColumnTable& info, int idx, int kind);

// ---- Browser styles

// The zoom of a style: `zoom`, or for -1 the style's own (ThumbsH/V 80, Details 50, Columns 32,
// Custom 100).
double TB_StyleZoom(TTB_Browser_Style style, double zoom);
// The on-screen thumb size of a style: W = max(10, round(b x a x z / 100)), H = max(10, round(b
// x z / 100)), so that W / H keeps the aspect a (a of 0 or less counts as 1).
QSize TB_StyleThumbSize(double b, double a, double z);

// What a style sets. Unset optionals leave the browser's value.
struct TTB_StylePreset
{
    std::optional<TTB_Browser_Orientation> Orientation;
    std::optional<bool> Centered;
    int MaxCols = -1, MaxRows = -1;
    std::optional<TTB_Thumb_Layout_Type> LayoutType;
    TTB_Thumb_CaptionStyle CaptionStyle = capSt_RowsCentered;
    bool RelayoutSample = false; // relayout the sample before fitting the captions
    enum FitKind : int { FitNone, FitDetails, FitColumns } Fit = FitNone;
    int SpacingX = 4, SpacingY = 4; // with spacing adjusted
    int FrameSize = 2; // with the look adjusted
    bool CaptionInFrame = false;
    bool ZeroRoundness = false;
};
TTB_StylePreset TB_StylePreset(TTB_Browser_Style style);

// The caption size (percent of the thumb area) that fits a details style: (display width div
// 2) / w in percent, kept within 200..400; and a columns style: (display width - w - 10) / w in
// percent, 1 when that is not positive. w is the sample's thumb area width (at least 1).
int TB_FitCaptionsDetails(int displayWidth, int thumbAreaWidth);
int TB_FitCaptionsColumns(int displayWidth, int thumbAreaWidth);

// ---- Loader settings

// The time-out kept for a pool: at least 200 ms and at most pool x 1500 ms.
int TB_ClampLoaderTimeout(int timeoutMs, int poolCount);
