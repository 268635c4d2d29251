/*
 * Checks the translation between TColor numbers and QColor in both directions. Plain values carry
 * their channels in the number itself, while system values carry an index that is looked up in a
 * palette, either the one passed in or the application's.
 */
#include "Colors.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace Platform;

TEST(Colors, PlainTColorsAreBlueGreenRed)
{
    struct Case
    {
        TColor tcolor;
        QColor color;
    };
    // The value 0x00123456 has three different bytes, so it shows the order: the lowest, 0x56, is
    // red, then 0x34 green and 0x12 blue.
    const Case cases[] = {
        { clBlack, QColor(0, 0, 0) },
        { clRed, QColor(255, 0, 0) },
        { clBlue, QColor(0, 0, 255) },
        { clLime, QColor(0, 255, 0) },
        { 0x00123456, QColor(0x56, 0x34, 0x12) },
        { clWhite, QColor(255, 255, 255) },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColorFromTColor(c.tcolor).rgb(), c.color.rgb()) << std::hex << c.tcolor;
        EXPECT_EQ(TColorFromColor(c.color), c.tcolor);
    }
    // Alpha is dropped; a colour given in another model converts through RGB.
    EXPECT_EQ(TColorFromColor(QColor(1, 2, 3, 10)), 0x030201);
    // Hue 0 at full saturation and value is pure red, 255 in the lowest byte.
    EXPECT_EQ(TColorFromColor(QColor::fromHsv(0, 255, 255)), clRed);
}

TEST(Colors, SystemColorsFollowThePalette)
{
    // Each role gets its own colour, so a lookup of the wrong role shows up.
    QPalette pal;
    pal.setColor(QPalette::Button, QColor(10, 20, 30));
    pal.setColor(QPalette::Base, QColor(40, 50, 60));
    pal.setColor(QPalette::Highlight, QColor(70, 80, 90));
    pal.setColor(QPalette::ButtonText, QColor(1, 1, 1));
    // Set for the disabled group alone, since clGrayText is expected to take its colour from
    // there.
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(99, 98, 97));

    EXPECT_TRUE(IsSystemTColor(clBtnFace));
    EXPECT_FALSE(IsSystemTColor(clWhite));
    EXPECT_EQ(ColorFromTColor(clBtnFace, pal), QColor(10, 20, 30));
    EXPECT_EQ(ColorFromTColor(clWindow, pal), QColor(40, 50, 60));
    EXPECT_EQ(ColorFromTColor(clHighlight, pal), QColor(70, 80, 90));
    EXPECT_EQ(ColorFromTColor(clBtnText, pal), QColor(1, 1, 1));
    EXPECT_EQ(ColorFromTColor(clGrayText, pal), QColor(99, 98, 97));
    // Only the low byte names the system colour.
    EXPECT_EQ(ColorFromTColor(TColor(0x8000FF0Fu), pal), QColor(10, 20, 30));
    // An index without a system colour resolves to black.
    EXPECT_EQ(ColorFromTColor(TColor(0x80000019u), pal), QColor(0, 0, 0));
    // The index is 0xFF, the highest the low byte can hold, so the lookup must be bounded.
    EXPECT_EQ(ColorFromTColor(TColor(0x800000FFu), pal), QColor(0, 0, 0));
    // Without a palette given, the application's palette decides.
    EXPECT_EQ(ColorFromTColor(clBtnFace), QGuiApplication::palette().color(QPalette::Button));
}
