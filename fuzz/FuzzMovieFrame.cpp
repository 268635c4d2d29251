// The movie frame reader: a movie opened from a file, its frame count, and a frame decoded at
// thumbnail size and at full size, as the thumbs and the preview take them.

#include "FuzzSupport.h"
#include "Imaging.h"

using namespace Platform;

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
        options.maxPixels = FuzzSupport::MaxFuzzPixels;
        movie.DecodeFrame(movie.FrameCount() / 2, options);
    }
    return 0;
}
