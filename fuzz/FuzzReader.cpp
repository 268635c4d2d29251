// The reader helper's work, in this process as the helper does it: the parameters and the decode
// of bytes through Qt's image plug-ins (every format but JPEG, PNG, TIFF and JPEG 2000), and the
// parent's reading of a helper's answer records.

#include "FuzzImaging.h"
#include "ReaderPrivate.h"

using namespace Platform;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    // What the helper runs, run here: no helper is started.
    ReaderDetail::SetReadsInThisProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::Bytes(data, size);
    ReadImageInfoFromData(bytes, ImageInfoOptions {});
    DecodeImageData(bytes, FuzzSupport::FuzzDecodeOptions(true));

    // The answer records as the parent reads them.
    ImageInfo info;
    ReaderDetail::DecodeInfo(bytes, info);
    DecodeResult result;
    ReaderDetail::PictureHead head;
    ReaderDetail::DecodeDecodeResult(bytes, result, head);
    ReaderDetail::Request request;
    ReaderDetail::DecodeRequest(bytes, request);
    ReaderDetail::DicomAnswer dicom;
    ReaderDetail::DecodeDicom(bytes, dicom);
    return 0;
}
