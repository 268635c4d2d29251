// Qt's image plug-ins as Corvella calls them for every picture that is not JPEG, PNG, TIFF or
// JPEG 2000: a file with one of the extensions the plug-ins give (GIF, BMP, WebP, TGA, ICO, SVG
// found by its content, ...) read for its parameters and decoded at thumbnail size and at full
// size, its second picture too when it has several; and the same bytes from memory, as EXIF
// thumbnails, device pictures, downloads and cached thumbs are read.

#include "FuzzImaging.h"
#include "ReaderPrivate.h"

using namespace Platform;

namespace {

// The extensions the loader hands to Qt; the last entry stands for bytes in memory.
const char* const Extensions[] = { "gif", "bmp", "dib", "webp", "tga", "ico", "cur", "pbm",
                                   "pgm", "ppm", "xbm", "xpm", "wbmp", "icns", "mng", "svg",
                                   nullptr };

} // namespace

// fontconfig, which the SVG plug-in's text reaches, keeps its caches for the life of the process:
// no leak of a read.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::Init(argc, argv, true);
    // The readers the helper runs, run here as the helper runs them: no helper is started.
    Platform::ReaderDetail::SetReadsInThisProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the extension; the rest is the file.
    const char* extension = Extensions[data[0] % std::size(Extensions)];
    const QByteArray bytes = FuzzSupport::Bytes(data + 1, size - 1);
    if (!extension) {
        ReadImageInfoFromData(bytes);
        for (const bool thumb : { true, false })
            DecodeImageData(bytes, FuzzSupport::FuzzDecodeOptions(thumb));
        return 0;
    }
    const QString path
        = FuzzSupport::WriteFile(QStringLiteral("picture.") + QLatin1String(extension), bytes);
    const ImageInfo info = ReadImageInfo(path);
    for (const bool thumb : { true, false })
        DecodeImage(path, FuzzSupport::FuzzDecodeOptions(thumb));
    if (info.ok() && info.pageCount > 1) {
        DecodeOptions second = FuzzSupport::FuzzDecodeOptions(true);
        second.page = 1;
        DecodeImage(path, second);
    }
    return 0;
}
