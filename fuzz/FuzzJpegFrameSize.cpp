// The warm cache read: a cached thumb's JPEG whose size is taken from its frame header, so that
// the thumb is laid out without decoding it, and the decode of the same bytes when the thumb is
// painted. A size the header gives is the size the picture decodes to.

#include "FuzzSupport.h"
#include "Imaging.h"

#include "KVRComps_ThumbsBrowser_DB.h"

#include <cstdlib>

using namespace Platform;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray jpeg = FuzzSupport::Bytes(data, size);
    const QSize header = JpegFrameSize(jpeg);
    if (header.isEmpty())
        return 0;
    const QImage picture = TThumbsBrowser_DB::DecodeThumb(jpeg);
    if (!picture.isNull() && picture.size() != header)
        std::abort();
    return 0;
}
