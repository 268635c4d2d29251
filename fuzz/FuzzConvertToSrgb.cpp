// Embedded colour profiles handed to lcms2: any bytes as the profile of a small picture of each
// kind the decoders give (RGB, RGB with alpha, grey), converted to sRGB as the loader converts a
// decoded picture. A conversion keeps the picture's size.

#include "FuzzSupport.h"

#include "ColorManagement.h"

#include <QImage>

#include <cstdlib>

using namespace Platform;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray profile = FuzzSupport::Bytes(data, size);
    for (const QImage::Format format :
         { QImage::Format_RGB888, QImage::Format_RGBA8888, QImage::Format_Grayscale8 }) {
        // An odd width: rows carry padding after their last pixel.
        QImage picture(7, 3, format);
        for (int y = 0; y < picture.height(); ++y) {
            uchar* row = picture.scanLine(y);
            for (qsizetype i = 0; i < picture.bytesPerLine(); ++i)
                row[i] = uchar(37 * (y + 1) + 11 * i);
        }
        QString error;
        const QImage converted = ConvertToSrgb(picture, profile, &error);
        if (converted.size() != picture.size())
            std::abort();
    }
    return 0;
}
