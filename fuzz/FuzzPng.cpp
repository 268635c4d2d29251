// The PNG reader: parameters, then the pixels at full size.

#include "FuzzImaging.h"

using namespace Platform;

// Both reads share the same bytes but get a fresh buffer each, so the decode starts at the
// beginning wherever the parameter read stopped, and runs even if that read failed.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::Bytes(data, size);
    FuzzSupport::OnBuffer(bytes, [](QIODevice* device) {
        return ImagingDetail::PngReadInfo(device, ImageInfoOptions {});
    });
    FuzzSupport::OnBuffer(bytes, [](QIODevice* device) {
        return ImagingDetail::PngDecode(device, FuzzSupport::FuzzDecodeOptions(false));
    });
    return 0;
}
