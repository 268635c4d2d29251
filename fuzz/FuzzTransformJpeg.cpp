// The lossless JPEG turn of the user's own file: the transform on bytes in memory, its result
// read back (a quarter turn swaps the sides, any other keeps them), and the whole turn of a file
// upright and by a user's quarter turn, as the browser's rotate and the import's upright turn
// run it; a file it reports turned reads as a picture standing upright.

#include "FuzzImaging.h"
#include "Metadata.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include <QFile>

#include <cstdlib>

using namespace Platform;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv);
    InitMetadataLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the orientation to turn by and the user's turn; the rest is the file.
    const int orientation = 2 + data[0] % 7;
    const TTB_Thumb_RotationMode mode
        = TTB_Thumb_RotationMode((data[0] >> 3) % 3); // tRmRight, TRmNone, tRmLeft
    const QByteArray bytes = FuzzSupport::Bytes(data + 1, size - 1);

    const JpegTransformResult turned = TransformJpeg(bytes, JpegTransformForOrientation(orientation));
    if (turned.ok()) {
        const ImageInfo before = FuzzSupport::OnBuffer(bytes, [](QIODevice* device) {
            return ImagingDetail::JpegReadInfo(device, ImageInfoOptions { false });
        });
        const ImageInfo after = FuzzSupport::OnBuffer(turned.data, [](QIODevice* device) {
            return ImagingDetail::JpegReadInfo(device, ImageInfoOptions { false });
        });
        if (before.ok() && after.ok()) {
            const bool swap = orientation >= 5;
            if (after.width != (swap ? before.height : before.width)
                || after.height != (swap ? before.width : before.height))
                std::abort();
        }
        FuzzSupport::OnBuffer(turned.data, [](QIODevice* device) {
            return ImagingDetail::JpegDecode(device, FuzzSupport::FuzzDecodeOptions(true));
        });
    }

    const QString path = FuzzSupport::WriteFile(QStringLiteral("turn.jpg"), bytes);
    QString error;
    if (TB_TurnJpegFile(path, mode, false, &error) == ofx_Turned) {
        const ImageInfo info = ReadImageInfo(path, ImageInfoOptions { false });
        if (!info.ok() || info.orientation > 1)
            std::abort();
    }
    return 0;
}
