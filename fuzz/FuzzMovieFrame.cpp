// The movie frame reader: a movie opened from a file, its frame count, and a frame decoded at
// thumbnail size and at full size, as the thumbs and the preview take them. A decoded frame must
// be converted to its right edge: where every column but the last holds one colour (the seeds
// are movies of one flat colour, of even and odd sizes), the last column holds it too.

#include "FuzzSupport.h"
#include "Imaging.h"

#include <cstdlib>

using namespace Platform;

namespace {

bool Near(const uchar* a, const uchar* b)
{
    constexpr int Tolerance = 16;
    return std::abs(a[0] - b[0]) <= Tolerance && std::abs(a[1] - b[1]) <= Tolerance
        && std::abs(a[2] - b[2]) <= Tolerance;
}

// Aborts when the frame is one colour up to its last column and that column is not.
void CheckRightEdge(const QImage& frame)
{
    if (frame.format() != QImage::Format_RGB888 || frame.width() < 2 || frame.height() < 1)
        return;
    const uchar* first = frame.constScanLine(0);
    const int last = frame.width() - 1;
    for (int y = 0; y < frame.height(); ++y) {
        const uchar* row = frame.constScanLine(y);
        for (int x = 0; x < last; ++x) {
            if (!Near(row + 3 * x, first))
                return; // not a flat picture: nothing to compare with
        }
    }
    for (int y = 0; y < frame.height(); ++y) {
        if (!Near(frame.constScanLine(y) + 3 * last, first))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzSupport::WriteFile(QStringLiteral("movie.mp4"),
                                                FuzzSupport::Bytes(data, size));
    MovieReader movie;
    if (!movie.Open(path))
        return 0;
    for (const bool thumb : { true, false }) {
        DecodeOptions options;
        if (thumb) {
            options.wantedWidth = 160;
            options.wantedHeight = 120;
        }
        const DecodeResult frame = movie.DecodeFrame(movie.FrameCount() / 2, options);
        if (frame.ok())
            CheckRightEdge(frame.image);
    }
    return 0;
}
