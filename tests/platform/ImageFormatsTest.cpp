/*
 * Checks the table of image file formats and the lookup by file extension. The table keeps its
 * extensions in lower case and without a dot, while the lookup takes either case, with or without
 * the dot.
 */
#include "ImageFormats.h"

#include <gtest/gtest.h>

TEST(ImageFormats, RegistryIsOrderedAndUsable)
{
    const std::vector<Platform::ImageFileFormat> formats = Platform::ImageFileFormats();
    // Stops the test here when the table is too short, before front() is used.
    ASSERT_GE(formats.size(), 4u);
    EXPECT_EQ(formats.front().Name, QStringLiteral("JPEG"));
    for (const Platform::ImageFileFormat& format : formats) {
        EXPECT_TRUE(format.CanRead || format.CanWrite) << format.Name.toStdString();
        EXPECT_FALSE(format.Extensions.isEmpty()) << format.Name.toStdString();
        for (const QString& ext : format.Extensions) {
            EXPECT_FALSE(ext.startsWith(QLatin1Char('.'))) << ext.toStdString();
            EXPECT_EQ(ext, ext.toLower()) << ext.toStdString();
        }
    }
    // Asking twice gives the same registry.
    EXPECT_EQ(Platform::ImageFileFormats(), formats);
}

TEST(ImageFormats, LookUpByExtension)
{
    // "JPE" is a lesser-used extension of JPEG, given in upper case.
    const Platform::ImageFileFormat jpeg = Platform::ImageFileFormatOfExtension("JPE");
    EXPECT_EQ(jpeg.Name, QStringLiteral("JPEG"));
    EXPECT_TRUE(jpeg.CanRead && jpeg.CanWrite);
    const Platform::ImageFileFormat raw = Platform::ImageFileFormatOfExtension(".Nef");
    EXPECT_TRUE(raw.IsRaw);
    EXPECT_TRUE(raw.CanRead);
    EXPECT_FALSE(raw.CanWrite);
    // An unknown or empty extension yields a format with an empty name, which is how callers
    // recognise a miss.
    EXPECT_TRUE(Platform::ImageFileFormatOfExtension(".avi").Name.isEmpty());
    EXPECT_TRUE(Platform::ImageFileFormatOfExtension("").Name.isEmpty());
}
