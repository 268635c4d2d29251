// The JPEG reader: parameters and EXIF facts from a JPEG's head, the EXIF block parser and a
// decode at thumbnail scale.

#include "FuzzImaging.h"
#include "Metadata.h"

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
        return ImagingDetail::JpegReadInfo(device, ImageInfoOptions {});
    });
    ImagingDetail::ParseExifBlock(bytes, true);
    FuzzSupport::OnBuffer(bytes, [](QIODevice* device) {
        return ImagingDetail::JpegDecode(device, FuzzSupport::FuzzDecodeOptions(true));
    });
    return 0;
}
