#pragma once

// Colour management (lcms2): pictures with an embedded colour profile converted to sRGB.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace Platform {

// The picture converted from the colour space of `iccProfile` to sRGB (perceptual intent; alpha
// kept). RGB888 and RGBA8888 pictures take an RGB profile, Grayscale8 pictures a grey profile
// (they come back as RGB888). The picture comes back unchanged, with no error, when the profile
// is empty; unchanged with the reason in *error when the profile cannot be read or does not fit
// the picture's colour model, or the picture has another format.
QImage ConvertToSrgb(const QImage& image, const QByteArray& iccProfile, QString* error = nullptr);

} // namespace Platform
