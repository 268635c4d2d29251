// A thumb's picture kept coded: the thumbnail cache's JPEG stands in for the pixels of a thumb
// the view does not need, and the browser's bounded set of pixel buffers holds the pictures
// decoded for painting and printing.

#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "KVRComps_ThumbsBrowser_utils.h"

// ==== Pixel buffers =============================================================================

QImage TThumbPixelBuffers::Get(const TThumb* thumb)
{
    std::lock_guard guard(fLock);
    const auto it = fIndex.find(thumb);
    if (it == fIndex.end())
        return {};
    fOrder.splice(fOrder.begin(), fOrder, it->second);
    return it->second->second;
}

void TThumbPixelBuffers::Put(const TThumb* thumb, const QImage& picture)
{
    std::lock_guard guard(fLock);
    if (const auto it = fIndex.find(thumb); it != fIndex.end()) {
        it->second->second = picture;
        fOrder.splice(fOrder.begin(), fOrder, it->second);
        return;
    }
    fOrder.emplace_front(thumb, picture);
    fIndex[thumb] = fOrder.begin();
    while (int(fOrder.size()) > fCapacity) {
        fIndex.erase(fOrder.back().first);
        fOrder.pop_back();
    }
}

void TThumbPixelBuffers::Drop(const TThumb* thumb)
{
    std::lock_guard guard(fLock);
    if (const auto it = fIndex.find(thumb); it != fIndex.end()) {
        fOrder.erase(it->second);
        fIndex.erase(it);
    }
}

int TThumbPixelBuffers::Count() const
{
    std::lock_guard guard(fLock);
    return int(fOrder.size());
}

// ==== The thumb's side ==========================================================================

QImage TThumb::DecodeCoded() const
{
    QImage picture = TThumbsBrowser_DB::DecodeThumb(fCoded);
    if (!picture.isNull() && fCodedTurn >= 2 && fCodedTurn <= 8)
        TB_ApplyExifOrientation(picture, fCodedTurn);
    return picture;
}

QImage TThumb::IEBitmap() const
{
    if (!fPixelsDropped)
        return fBitmap;
    QImage picture = fPixelBuffers ? fPixelBuffers->Get(this) : QImage();
    if (picture.isNull()) {
        picture = DecodeCoded();
        if (fPixelBuffers && !picture.isNull())
            fPixelBuffers->Put(this, picture);
    }
    return picture;
}

QImage& TThumb::Bitmap()
{
    ForgetCoded();
    return fBitmap;
}

void TThumb::SetCodedPicture(const QByteArray& jpeg)
{
    ForgetCoded();
    fCoded = jpeg;
    fCoded.squeeze(); // a coder's buffer grows ahead of what it wrote
    fCodedTurn = 0;
}

void TThumb::KeepCodedOnly()
{
    if (fPixelsDropped || fCoded.isEmpty() || !fPixelBuffers || fBitmap.isNull()
        || fBitmap.width() == 0 || fBitmap.height() == 0)
        return;
    fCodedSize = fBitmap.size();
    fPixelBuffers->Put(this, fBitmap);
    fBitmap = QImage();
    fPixelsDropped = true;
}

void TThumb::ForgetCoded()
{
    if (fPixelsDropped) {
        fBitmap = IEBitmap();
        fPixelsDropped = false;
    }
    if (fPixelBuffers && !fCoded.isEmpty())
        fPixelBuffers->Drop(this);
    fCoded.clear();
    fCodedTurn = 0;
    fCodedSize = QSize();
}

void TThumb::TurnPixels(int orientation)
{
    if (orientation < 2 || orientation > 8)
        return;
    const QByteArray coded = fCoded;
    const bool keep = !coded.isEmpty() && fCodedTurn == 0;
    TB_ApplyExifOrientation(Bitmap(), orientation);
    if (keep) {
        fCoded = coded;
        fCodedTurn = orientation;
    }
}
