// A thumb's picture kept coded: the thumbnail cache's JPEG stands in for the pixels of a thumb
// the view does not need, and the browser's bounded set of pixel buffers holds the pictures
// decoded for painting and printing. Far from the view a thumb lets the JPEG go as well and
// reads it again from the cache when its picture is asked for.

#include "KVRComps_ThumbsBrowser.h"
#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include "Imaging.h"

#include <QPointer>
#include <QTimer>

using Platform::JpegFrameSize;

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
    fKept.erase(thumb);
}

int TThumbPixelBuffers::Count() const
{
    std::lock_guard guard(fLock);
    return int(fOrder.size());
}

void TThumbPixelBuffers::SetCodedReader(std::optional<TCodedReader> reader)
{
    auto held = reader && reader->Read ? std::make_shared<const TCodedReader>(std::move(*reader))
                                       : nullptr;
    std::lock_guard guard(fLock);
    fReader = std::move(held);
}

bool TThumbPixelBuffers::HasCodedReader() const
{
    std::lock_guard guard(fLock);
    return fReader != nullptr;
}

QByteArray TThumbPixelBuffers::ReadCoded(const TThumb& thumb) const
{
    std::shared_ptr<const TCodedReader> reader;
    {
        std::lock_guard guard(fLock);
        reader = fReader;
    }
    // Read without the lock: the reader waits for the cache.
    return reader ? reader->Read(thumb) : QByteArray();
}

void TThumbPixelBuffers::ReportLost(const TThumb& thumb) const
{
    std::shared_ptr<const TCodedReader> reader;
    {
        std::lock_guard guard(fLock);
        reader = fReader;
    }
    if (reader && reader->Lost)
        reader->Lost(thumb);
}

void TThumbPixelBuffers::Keep(TThumb* thumb)
{
    std::lock_guard guard(fLock);
    fKept.emplace(thumb, thumb);
}

std::vector<TThumb*> TThumbPixelBuffers::Kept() const
{
    std::lock_guard guard(fLock);
    std::vector<TThumb*> kept;
    kept.reserve(fKept.size());
    for (const auto& entry : fKept)
        kept.push_back(entry.second);
    return kept;
}

int TThumbPixelBuffers::KeptCount() const
{
    std::lock_guard guard(fLock);
    return int(fKept.size());
}

// ==== The thumb's side ==========================================================================

QImage TThumb::DecodeCoded(const QByteArray& coded) const
{
    QImage picture = TThumbsBrowser_DB::DecodeThumb(coded);
    if (!picture.isNull() && fCodedTurn >= 2 && fCodedTurn <= 8)
        TB_ApplyExifOrientation(picture, fCodedTurn);
    return picture;
}

QByteArray TThumb::ReadCodedAgain() const
{
    return fPixelBuffers ? fPixelBuffers->ReadCoded(*this) : QByteArray();
}

QImage TThumb::IEBitmap() const
{
    if (!fPixelsDropped)
        return fBitmap;
    QImage picture = fPixelBuffers ? fPixelBuffers->Get(this) : QImage();
    if (picture.isNull()) {
        picture = DecodeCoded(fCodedLetGo ? ReadCodedAgain() : fCoded);
        // What comes back must be the picture let go: a record rewritten since for another
        // size or picture, or a coding that no longer decodes, is not shown in its place.
        if (picture.size() != fCodedSize) {
            picture = QImage();
            if (fPixelBuffers)
                fPixelBuffers->ReportLost(*this);
        }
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

bool TThumb::KeepCodedUndecoded(const QByteArray& jpeg, int turn)
{
    QSize size = JpegFrameSize(jpeg);
    if (size.isEmpty())
        return false;
    if (turn < 2 || turn > 8)
        turn = 0;
    else if (turn >= 5)
        size.transpose(); // turned a quarter: the upright picture's sides change places
    ForgetPicture();
    fBitmap = QImage();
    fCoded = jpeg;
    fCoded.squeeze();
    fCodedTurn = turn;
    fCodedSize = size;
    fPixelsDropped = true;
    fCodedUndecoded = true;
    return true;
}

void TThumb::KeepCodedOnly()
{
    if (fPixelsDropped && !fCodedLetGo && fPixelBuffers) {
        // Kept coded already (never decoded): only counted among the thumbs that keep theirs.
        fPixelBuffers->Keep(this);
        return;
    }
    if (fPixelsDropped || fCoded.isEmpty() || !fPixelBuffers || fBitmap.isNull()
        || fBitmap.width() == 0 || fBitmap.height() == 0)
        return;
    fCodedSize = fBitmap.size();
    fPixelBuffers->Put(this, fBitmap);
    fPixelBuffers->Keep(this);
    fBitmap = QImage();
    fPixelsDropped = true;
}

bool TThumb::LetCodedGo()
{
    if (!fPixelsDropped || fCodedLetGo || fCoded.isEmpty() || !fPixelBuffers
        || !fPixelBuffers->HasCodedReader())
        return false;
    // Its decoded picture goes with it: the view is elsewhere.
    fPixelBuffers->Drop(this);
    fCoded = QByteArray();
    fCodedLetGo = true;
    fCodedUndecoded = false;
    return true;
}

void TThumb::ForgetPicture()
{
    // Only a thumb whose pixels went to the buffers is held there (a worker's copy never is:
    // its coding leaves the shared buffers' lock alone).
    if (fPixelBuffers && fPixelsDropped)
        fPixelBuffers->Drop(this);
    fPixelsDropped = false;
    fCodedLetGo = false;
    fCodedUndecoded = false;
    fCoded.clear();
    fCodedTurn = 0;
    fCodedSize = QSize();
}

void TThumb::ForgetCoded()
{
    if (fPixelsDropped)
        fBitmap = IEBitmap();
    ForgetPicture();
}

void TThumb::TurnPixels(int orientation)
{
    if (orientation < 2 || orientation > 8)
        return;
    const QByteArray coded = CodedPicture();
    const bool keep = !coded.isEmpty() && fCodedTurn == 0;
    TB_ApplyExifOrientation(Bitmap(), orientation);
    if (keep) {
        fCoded = coded;
        fCodedTurn = orientation;
    }
}

bool TThumbEx::TakeCodedFromDB(TTB_DB_ThumbValues& values)
{
    const int orientation = values.SourceExif_Orientation;
    const int turn = TurnsUpright() && orientation >= 2 && orientation <= 8 ? orientation : 0;
    if (JpegFrameSize(values.Jpeg).isEmpty())
        return TakeFromDB(values);
    values.Buffer = QImage();
    SetDBValues(values);
    if (!KeepCodedUndecoded(values.Jpeg, turn))
        return false;
    SetSourceHasIOParams_Basic(true);
    RefreshCaptions();
    RefreshDimensions();
    SetAdjournedTrue();
    return true;
}

// ==== The browser's side ========================================================================

namespace {

// The thumb's index among the visible thumbs when its own note of it holds; -1 otherwise (a
// hidden thumb, or one whose place is not known without a search).
int QuickVisibleIndex(const TTBVisibleThumbsList& visible, const TThumbEx* t)
{
    const int v = t->LastVisibleIdx();
    return v >= 0 && v < visible.Count() && visible.Items(v) == t ? v : -1;
}

} // namespace

bool TThumbsBrowser::CodedGoesFar(const TThumbEx* t, int visibleIdx,
                                  std::pair<int, int> shown) const
{
    // Only a picture the cache holds: a thumb the cache refused keeps its own.
    if (!t || !t->CanSaveToDB() || !fDB->Active())
        return false;
    const auto [first, last] = shown;
    if (first < 0 || last < first)
        return false;
    const int v = visibleIdx >= 0 ? visibleIdx : QuickVisibleIndex(fVisibleThumbs, t);
    if (v < 0)
        return false;
    const int margin = CodedKeepPages * (last - first + 1);
    return v < first - margin || v > last + margin;
}

bool TThumbsBrowser::LetCodedGoIfFar(TThumbEx* t, std::pair<int, int> shown)
{
    if (!t || !t->KeepsCodedOnly() || t->CodedLetGo() || !CodedGoesFar(t, -1, shown))
        return false;
    return t->LetCodedGo();
}

bool TThumbsBrowser::PictureWantedSoon(const TThumbEx* t, int visibleIdx,
                                       std::pair<int, int> shown) const
{
    const std::shared_ptr<TThumbPixelBuffers> buffers = fSampleThumb->PixelBuffers();
    return !(buffers && buffers->HasCodedReader() && CodedGoesFar(t, visibleIdx, shown));
}

int TThumbsBrowser::LetFarCodedGo(std::pair<int, int> shown)
{
    const std::shared_ptr<TThumbPixelBuffers> buffers = fSampleThumb->PixelBuffers();
    if (!buffers || !fDB->Active())
        return 0;
    int letGo = 0;
    for (TThumb* kept : buffers->Kept()) {
        if (LetCodedGoIfFar(dynamic_cast<TThumbEx*>(kept), shown))
            ++letGo;
    }
    return letGo;
}

void TThumbsBrowser::FollowCacheForCodedPictures()
{
    const std::shared_ptr<TThumbPixelBuffers> buffers = fSampleThumb->PixelBuffers();
    if (!buffers)
        return;
    const std::weak_ptr<TThumbsBrowser_DB> cache = fDB->Database();
    if (cache.expired()) {
        // No cache to read them from: the thumbs that let theirs go are loaded again.
        buffers->SetCodedReader(std::nullopt);
        for (TThumbEx* t : AllThumbs().List()) {
            if (t->CodedLetGo())
                MarkPictureLost(t);
        }
        ReloadLostPictures();
        return;
    }
    const QPointer<TThumbsBrowser> browser(this);
    TThumbPixelBuffers::TCodedReader reader;
    reader.Read = [cache](const TThumb& t) {
        const std::shared_ptr<TThumbsBrowser_DB> db = cache.lock();
        if (!db || !db->DBActive() || t.StoreType() != tbstore_Thumb)
            return QByteArray();
        TTB_DB_ThumbValues values;
        values.Unique_Name = t.Unique_Name();
        values.SizeOffScreen = t.SizeOffScreen();
        // The base session: the record as the loaders' committed writes left it.
        if (!db->ThumbReadFromDB(QUuid(), values, true))
            return QByteArray();
        return values.Jpeg;
    };
    reader.Lost = [browser](const TThumb& t) {
        const QUuid id = t.UniqueID();
        if (TThumbsBrowser* b = browser.data())
            QMetaObject::invokeMethod(
                b, [browser, id] {
                    if (TThumbsBrowser* alive = browser.data())
                        alive->LoadLostPicture(id);
                },
                Qt::QueuedConnection);
    };
    buffers->SetCodedReader(std::move(reader));
}

void TThumbsBrowser::LoadLostPicture(const QUuid& id)
{
    if (fDestroying)
        return;
    if (TThumbEx* t = ThumbByUniqueID(id))
        MarkPictureLost(t);
    ReloadLostPictures();
}

void TThumbsBrowser::MarkPictureLost(TThumbEx* t)
{
    if (!t->KeepsCodedOnly())
        return;
    // Back to a thumb not loaded, which the running loader picks or a reload loads.
    t->SetZeroBitmap();
    t->RefreshDimensions();
    if (t->ExploringStatus() == thbExplored)
        t->SetExploringStatus(thbNotExplored);
    fLostPictures.insert(t->UniqueID());
}

void TThumbsBrowser::ReloadLostPictures()
{
    if (fLostReloadPending || fDestroying || fLostPictures.isEmpty())
        return;
    if (fLoader && fLoader->Started() && !fLoader->IsFinished()) {
        // A run past its last pick ends soon: looked at again then.
        fLostReloadPending = true;
        QTimer::singleShot(25, this, [this] {
            fLostReloadPending = false;
            ReloadLostPictures();
        });
        return;
    }
    const auto& all = AllThumbs().List();
    const bool waiting = std::any_of(all.begin(), all.end(), [&](const TThumbEx* t) {
        return t->ExploringStatus() == thbNotExplored && fLostPictures.contains(t->UniqueID());
    });
    fLostPictures.clear();
    if (waiting)
        ReloadRun();
}
