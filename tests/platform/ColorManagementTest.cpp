/*
 * Checks the conversion of pictures to sRGB by way of an ICC profile given as bytes. One test
 * compares a real conversion with Qt's result, the other covers input that cannot be converted:
 * the picture then comes back unchanged, and the error text tells a missing profile from an
 * unusable one.
 */
#include "ColorManagement.h"

#include <gtest/gtest.h>

#include <QColorSpace>

using namespace Platform;

namespace {

TEST(ColorManagementTest, ConvertsFromAnEmbeddedProfileToSrgb)
{
    QImage image(4, 2, QImage::Format_RGB888);
    image.fill(QColor(40, 200, 90));
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    // Stops here if Qt yields no bytes, because an empty profile means no conversion and the
    // comparisons below would fail for a misleading reason.
    ASSERT_FALSE(adobe.isEmpty());

    QString error;
    const QImage converted = ConvertToSrgb(image, adobe, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(converted.size(), image.size());
    EXPECT_EQ(converted.format(), QImage::Format_RGB888);

    // Qt's own conversion as the reference, within rounding of the two engines.
    QImage reference = image;
    reference.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    reference.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    // The picture has a single colour, so one pixel stands for all of them.
    const QColor got = converted.pixelColor(1, 1);
    const QColor want = reference.pixelColor(1, 1);
    EXPECT_NEAR(got.red(), want.red(), 3);
    EXPECT_NEAR(got.green(), want.green(), 3);
    EXPECT_NEAR(got.blue(), want.blue(), 3);
    EXPECT_NE(got, QColor(40, 200, 90)); // really changed

    // An sRGB profile leaves colours where they are; alpha is kept.
    QImage rgba(2, 2, QImage::Format_RGBA8888);
    rgba.fill(QColor(10, 120, 250, 77));
    const QImage same = ConvertToSrgb(rgba, QColorSpace(QColorSpace::SRgb).iccProfile(), &error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_NEAR(same.pixelColor(0, 0).red(), 10, 2);
    EXPECT_NEAR(same.pixelColor(0, 0).blue(), 250, 2);
    EXPECT_EQ(same.pixelColor(0, 0).alpha(), 77);
}

TEST(ColorManagementTest, BadOrMissingProfilesLeaveThePictureAlone)
{
    QImage image(3, 3, QImage::Format_RGB888);
    image.fill(QColor(1, 2, 3));
    QString error;
    // No profile is a normal case, so it leaves the error empty. QImage compares contents here,
    // not whether both share a buffer.
    EXPECT_EQ(ConvertToSrgb(image, QByteArray(), &error), image);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(ConvertToSrgb(image, QByteArray("not a profile at all, no"), &error), image);
    EXPECT_FALSE(error.isEmpty());
    // An RGB profile on a grey picture does not fit.
    QImage grey(3, 3, QImage::Format_Grayscale8);
    grey.fill(128);
    // The profile itself is valid; it is refused because its three channels do not match the
    // picture's single one.
    EXPECT_EQ(ConvertToSrgb(grey, QColorSpace(QColorSpace::AdobeRgb).iccProfile(), &error), grey);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
