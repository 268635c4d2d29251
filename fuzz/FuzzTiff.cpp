// The TIFF reader (parameters, every page, as the preview pages through them) and the turn of a
// TIFF upright by its orientation.

#include "FuzzImaging.h"
#include "TiffOrientation.h"

using namespace Platform;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the orientation of the turn; the rest is the file.
    const int orientation = 2 + data[0] % 7;
    const QByteArray bytes = FuzzSupport::Bytes(data + 1, size - 1);
    const ImageInfo info = FuzzSupport::OnBuffer(bytes, [](QIODevice* device) {
        return ImagingDetail::TiffReadInfo(device, ImageInfoOptions {});
    });
    const int pages = info.ok() ? std::clamp(info.pageCount, 1, 4) : 1;
    for (int page = 0; page < pages; ++page) {
        FuzzSupport::OnBuffer(bytes, [page](QIODevice* device) {
            DecodeOptions options = FuzzSupport::FuzzDecodeOptions(false);
            options.page = page;
            return ImagingDetail::TiffDecode(device, options);
        });
    }
    TurnTiff(bytes, orientation);
    return 0;
}
