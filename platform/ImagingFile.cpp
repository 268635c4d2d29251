// A file's reading by its kind: movies go to FFmpeg (ImagingMovie.cpp), every other file to the
// picture readers (Imaging.cpp).

#include "Imaging.h"
#include "ImagingPrivate.h"

#include <QFileInfo>

namespace Platform {

using namespace ImagingDetail;

ImageInfo ReadImageInfo(const QString& path, const ImageInfoOptions& options)
{
    if (CodecForExtension(QFileInfo(path).suffix()) == ImageCodec::Movie)
        return MovieReadInfo(path);
    return ReadPictureInfo(path, options);
}

DecodeResult DecodeImage(const QString& path, const DecodeOptions& options)
{
    if (CodecForExtension(QFileInfo(path).suffix()) != ImageCodec::Movie)
        return DecodePicture(path, options);
    DecodeResult result;
    result.codec = ImageCodec::Movie;
    MovieReader movie;
    if (!movie.Open(path, options.cancel)) {
        result.error = movie.Error();
        return result;
    }
    return movie.DecodeFrame(movie.FrameCount() / 2, options);
}

} // namespace Platform
