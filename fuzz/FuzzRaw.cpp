// The camera RAW reader: parameters with the embedded preview, the preview decode, and the
// half-size decode of the sensor data when a file has no preview.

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
    ImagingDetail::RawReadInfo(QString(), bytes, ImageInfoOptions {});
    DecodeOptions options = FuzzSupport::FuzzDecodeOptions(true);
    bool notRaw = false;
    ImagingDetail::RawDecode(QString(), bytes, options, &notRaw);
    if (!notRaw) {
        options.rawPreferEmbeddedPreview = false;
        ImagingDetail::RawDecode(QString(), bytes, options);
    }
    return 0;
}
