/*
 * Converts a picture's pixels to sRGB through an lcms2 transform built for that one call. The
 * embedded profile is opened from memory, its colour space is matched with the image format to
 * choose the pixel layouts, and the rows are then run through the transform into a new image. When
 * a step fails, the input picture is returned with a text in *error. The lcms2 objects live in a
 * private context, so calls share none of them.
 */
#include "ColorManagement.h"

#include <lcms2.h>

#include <memory>

namespace Platform {

namespace {

struct ProfileDeleter
{
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDeleter
{
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Profile = std::unique_ptr<void, ProfileDeleter>;
using Transform = std::unique_ptr<void, TransformDeleter>;

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// lcms2 reports through a context; a damaged profile is only refused, never printed.
void Quiet(cmsContext, cmsUInt32Number, const char*) { }

} // namespace

QImage ConvertToSrgb(const QImage& image, const QByteArray& iccProfile, QString* error)
{
    // Cleared first, so that a text left from an earlier call cannot be taken for a failure of
    // this one.
    SetError(error, QString());
    if (iccProfile.isEmpty() || image.isNull())
        return image;
    cmsContext ctx = cmsCreateContext(nullptr, nullptr);
    if (!ctx) {
        SetError(error, QStringLiteral("Colour management is not available."));
        return image;
    }
    // Declared before the profiles and the transform: locals are destroyed in reverse order, so
    // the context goes last, after the objects created in it.
    struct ContextGuard
    {
        cmsContext c;
        ~ContextGuard() { cmsDeleteContext(c); }
    } guard { ctx };
    cmsSetLogErrorHandlerTHR(ctx, Quiet);

    Profile input(
        cmsOpenProfileFromMemTHR(ctx, iccProfile.constData(), cmsUInt32Number(iccProfile.size())));
    if (!input) {
        SetError(error, QStringLiteral("The colour profile cannot be read."));
        return image;
    }
    Profile srgb(cmsCreate_sRGBProfileTHR(ctx));
    if (!srgb) {
        SetError(error, QStringLiteral("Colour management is not available."));
        return image;
    }
    // The header's colour space is any 32-bit signature a file holds, most of them no value of
    // lcms2's enumeration: it is kept as the number it is.
    const auto space = static_cast<cmsUInt32Number>(cmsGetColorSpace(input.get()));
    const bool rgbProfile = space == cmsUInt32Number(cmsSigRgbData);
    const bool greyProfile = space == cmsUInt32Number(cmsSigGrayData);
    cmsUInt32Number inFormat = 0;
    cmsUInt32Number outFormat = 0;
    cmsUInt32Number flags = 0;
    QImage::Format outImageFormat = image.format();
    if (image.format() == QImage::Format_RGB888 && rgbProfile) {
        inFormat = outFormat = TYPE_RGB_8;
    } else if (image.format() == QImage::Format_RGBA8888 && rgbProfile) {
        inFormat = outFormat = TYPE_RGBA_8;
        // Without this flag lcms2 converts only the colour channels and does not carry the alpha
        // bytes over.
        flags = cmsFLAGS_COPY_ALPHA;
    } else if (image.format() == QImage::Format_Grayscale8 && greyProfile) {
        // One grey byte per pixel goes in and three RGB bytes come out, so the output image needs
        // its own format.
        inFormat = TYPE_GRAY_8;
        outFormat = TYPE_RGB_8;
        outImageFormat = QImage::Format_RGB888;
    } else {
        SetError(error, QStringLiteral("The colour profile does not fit the picture."));
        return image;
    }
    Transform xform(cmsCreateTransformTHR(ctx, input.get(), inFormat, srgb.get(), outFormat,
                                          INTENT_PERCEPTUAL, flags));
    if (!xform) {
        SetError(error, QStringLiteral("The colour profile cannot be applied."));
        return image;
    }
    QImage out(image.size(), outImageFormat);
    if (out.isNull()) {
        SetError(error, QStringLiteral("Not enough memory for the converted picture."));
        return image;
    }
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    if (flags & cmsFLAGS_COPY_ALPHA)
        out.fill(Qt::transparent);
    // Rows are converted singly because QImage pads them to four bytes: a 5-pixel RGB888 row holds
    // 15 bytes of pixels but takes 16.
    for (int y = 0; y < image.height(); ++y)
        cmsDoTransform(xform.get(), image.constScanLine(y), out.scanLine(y),
                       cmsUInt32Number(image.width()));
    return out;
}

} // namespace Platform
