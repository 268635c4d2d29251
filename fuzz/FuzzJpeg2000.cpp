// The JPEG 2000 reader: parameters, then the pixels at a thumbnail's resolution level and at
// full size.

#include "FuzzImaging.h"

using namespace Platform;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::Bytes(data, size);
    FuzzSupport::OnBuffer(bytes, [](QIODevice* device) {
        return ImagingDetail::Jpeg2000ReadInfo(device, ImageInfoOptions {});
    });
    for (const bool thumb : { true, false }) {
        FuzzSupport::OnBuffer(bytes, [thumb](QIODevice* device) {
            return ImagingDetail::Jpeg2000Decode(device, FuzzSupport::FuzzDecodeOptions(thumb));
        });
    }
    return 0;
}
