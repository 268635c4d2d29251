// The movie information reader: size, frame count and duration of a movie file. FFmpeg finds
// the container by the content, whatever the extension says.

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
    const QString path = FuzzSupport::WriteFile(QStringLiteral("movie.mov"),
                                                FuzzSupport::Bytes(data, size));
    ReadImageInfo(path, ImageInfoOptions {});
    return 0;
}
