// Loading a thumb's content: its source description, picture parameters, EXIF basics and the
// small picture in its buffer. Runs on the main thread, on the loader's thread or on a worker's
// own copy; it changes only the thumb it runs on.
//
// The buffer keeps the picture as decoded: turning it upright by the orientation tag is the
// loader's step, never done here.

#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include "Http.h"
#include "Imaging.h"
#include "Metadata.h"
#include "Paths.h"

#include <QFile>
#include <QIODevice>

#include <cmath>

#include <sys/stat.h>

namespace {

// Holds `lock` for the scope when one is given.
class OptionalLock
{
public:
    explicit OptionalLock(std::mutex* lock)
        : fLock(lock)
    {
        if (fLock)
            fLock->lock();
    }
    ~OptionalLock()
    {
        if (fLock)
            fLock->unlock();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    std::mutex* fLock;
};

// Publishes a load's reader in the caller's slot for exactly the time of the load.
class PublishedIO
{
public:
    PublishedIO(TThumb::TLoadingIOSlot* slot, TThumb::TLoadingIO* io)
        : fSlot(slot)
    {
        if (fSlot) {
            std::lock_guard<std::mutex> guard(fSlot->Lock);
            fSlot->IO = io;
        }
    }
    ~PublishedIO()
    {
        if (fSlot) {
            std::lock_guard<std::mutex> guard(fSlot->Lock);
            fSlot->IO = nullptr;
        }
    }
    PublishedIO(const PublishedIO&) = delete;
    PublishedIO& operator=(const PublishedIO&) = delete;

private:
    TThumb::TLoadingIOSlot* fSlot;
};

// Whether the file can be opened for reading (an I/O failure makes a load uncacheable).
bool CanOpenForReading(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly);
}

// Whether the file still has the size and time it had when it was found.
bool UnchangedSince(const QString& fileName, const TSearchRec& found)
{
    TSearchRec now;
    if (!TB_FindSearchRec(fileName, now))
        return false;
    return now.Size == found.Size && now.Time == found.Time;
}

TDateTime ExifOriginalDate(const Platform::FileMetadata& meta)
{
    const std::optional<TDateTime> date = meta.ExifDateTimeOriginal();
    return date ? *date : 0.0;
}

} // namespace

void TThumb::TLoadingIOSlot::Abort()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (IO)
        IO->Cancel.store(true);
}

// ==== Parameters ================================================================================

namespace {

// The parameters from what the readers gave: the picture's own parameters and, when it was read,
// its metadata record.
void FillIOParams(const Platform::ImageInfo& info, std::shared_ptr<Platform::FileMetadata> meta,
                  bool metaRead, TTB_IOParams& params)
{
    params.Error = info.error;
    params.FileTypeInt = int(info.codec);
    params.FileTypeDescr = info.formatName;
    params.Width = info.width;
    params.Height = info.height;
    params.DpiX = TB_Round(info.dpiX);
    params.Orientation = info.orientation;
    params.ExifThumbnail = info.exifThumbnail;
    params.HasExif = info.hasExif;
    if (metaRead) {
        params.HasExif = params.HasExif || meta->HasExif();
        params.HasIPTC = meta->HasIptc();
        params.HasDICOM = meta->HasDicom();
        params.HasXMP = meta->HasXmp();
        if (meta->HasExif()) {
            params.ExifDateTimeOriginal = ExifOriginalDate(*meta);
            params.XPTitle = meta->ExifString(QStringLiteral("Exif.Image.XPTitle"));
            params.XPAuthor = meta->ExifString(QStringLiteral("Exif.Image.XPAuthor"));
            params.XPSubject = meta->ExifString(QStringLiteral("Exif.Image.XPSubject"));
            params.XPComments = meta->ExifString(QStringLiteral("Exif.Image.XPComment"));
            params.XPKeywords = meta->ExifString(QStringLiteral("Exif.Image.XPKeywords"));
            params.XPRating
                = int(meta->ExifInteger(QStringLiteral("Exif.Image.Rating")).value_or(0));
            if (params.Orientation == 0)
                params.Orientation = meta->ExifOrientation();
        }
    }
    if (params.HasExif && params.ExifDateTimeOriginal == 0 && info.exifDateTimeOriginal.isValid())
        params.ExifDateTimeOriginal
            = Platform::FromQDateTime(info.exifDateTimeOriginal).value_or(0.0);
    params.Metadata = std::move(meta);
}

} // namespace

bool TB_ReadIOParams(const QString& fileName, TTB_IOParams& params)
{
    params.FileName = fileName;
    Platform::ImageInfo info;
    auto meta = std::make_shared<Platform::FileMetadata>();
    const bool metaRead = Platform::ReadMetadataAndImageInfo(fileName, *meta, info);
    FillIOParams(info, std::move(meta), metaRead, params);
    return info.ok();
}

void TThumb::GetBasicIOParamsFromIO(const TTB_IOParams& aio)
{
    fSourceFileTypeInt = aio.FileTypeInt;
    fSourceFileTypeDescr = aio.FileTypeDescr;
    fSourceFileWidth = aio.Width;
    fSourceFileHeight = aio.Height;
    if (aio.DpiX > 0) // a file that does not say keeps the resolution the thumb had
        fSourceFileRes = aio.DpiX;
    fSourceHasExif = aio.HasExif;
    fSourceHasIPTC = aio.HasIPTC;
    fSourceHasDICOM = aio.HasDICOM;
    fSourceHasXMP = aio.HasXMP;
    if (aio.HasExif) {
        fSourceExifFileDate = aio.ExifDateTimeOriginal == 0 ? -2.0 : aio.ExifDateTimeOriginal;
        fSourceExif_XPTitle = aio.XPTitle;
        fSourceExif_XPAuthor = aio.XPAuthor;
        fSourceExif_XPSubject = aio.XPSubject;
        fSourceExif_XPComments = aio.XPComments;
        fSourceExif_XPKeywords = aio.XPKeywords;
        fSourceExif_XPRating = aio.XPRating;
        fSourceExif_Orientation = aio.Orientation;
    }
    fSourceHasIOParams_Basic = true;
}

void TThumb::RetrieveParamsfromSourceFile(const QString& theFilename)
{
    if (theFilename.isEmpty())
        return;
    fSourceHasIOParams_Basic = false;
    fIOParams.reset();
    if (fSourceType == st_Folder || fSourceType == st_FolderNav) {
        fSourceHasExif = false;
        fSourceHasIPTC = false;
        fSourceHasDICOM = false;
        fSourceHasXMP = false;
        return;
    }
    TTB_IOParams params;
    TB_ReadIOParams(theFilename, params);
    // The metadata synchronisation reads through IOParams: these, not a second read.
    if (fMetaTags && fMetaOptions) {
        fIOParams = std::make_unique<TTB_IOParams>(params);
        fIOParams->ExifThumbnail = QByteArray();
    }
    GetBasicIOParamsFromIO(params);
    if (fStoreType == tbstore_Thumb)
        DropIOParams(); // served the synchronised fields; read anew when asked for
}

// ==== Files and folders =========================================================================

void TThumb::RetrieveFromSourceFile(const QString& theFilename)
{
    RetrieveFromSourceFile(theFilename, TTB_Browser_FileFormat(), nullptr, false, nullptr);
}

void TThumb::RetrieveFromSourceFile(const QString& theFilename,
                                    const TTB_Browser_FileFormat& theFormat,
                                    std::mutex* theCriticalSection,
                                    bool bUseCriticalSection_whenNeeded,
                                    TLoadingIOSlot* theLoadingIO)
{
    if (theFilename.isEmpty())
        return;
    ForgetCoded();
    std::mutex* lock = bUseCriticalSection_whenNeeded ? theCriticalSection : nullptr;

    if (Source_IS_WPD() && fSourceType != st_WPDFolderNav) {
        RetrieveFromWPD(nullptr, fAttachedWPDInfo.DevID, fAttachedWPDInfo.Rcd.ID,
                        false, lock);
        return;
    }
    if (fSearchRec.Attr == faUrlRecord) {
        RetrieveFromUrl(theFilename);
        return;
    }
    if (fSearchRec.Size < 0) {
        TSearchRec found;
        if (!TB_FindSearchRec(theFilename, found))
            return;
        fSearchRec = found;
    }

    if (fSearchRec.Name.isEmpty())
        fSourceType = st_FolderNav;
    else if ((fSearchRec.Attr & faDirectory) == 0)
        fSourceType = st_File;
    else if (fSearchRec.Name == QLatin1String(".."))
        fSourceType = st_FolderNav;
    else
        fSourceType = st_Folder;
    SetSourceFileName(theFilename);
    fSourceFileDate = fSearchRec.Time;
    fSourceFileSize = fSearchRec.Size;
    fUnique_Name = TB_MakeThumbKey(fSourceFileName, fSourceFileSize, fSourceFileDate);

    if (fSourceType == st_FolderNav) {
        fBitmap = fResources ? fResources->Resource(gr_FolderUp) : QImage();
        fFileType = ft_Other;
        FinishRetrieve(true, false);
        return;
    }
    if (fSourceType == st_Folder) {
        FolderPicture(lock);
        return;
    }

    // A file.
    fIOParams.reset();
    TLoadingIO io;
    PublishedIO published(theLoadingIO, &io);
    TTB_IOParams params;
    TB_ReadIOParams(fSourceFileName, params);
    // The metadata synchronisation reads through IOParams: hand it these instead of reading the
    // file a second time. The embedded picture stays out of the kept copy: it is read once, here,
    // and the metadata record holds its bytes already.
    if (fMetaTags && fMetaOptions) {
        fIOParams = std::make_unique<TTB_IOParams>(params);
        fIOParams->ExifThumbnail = QByteArray();
    }
    GetBasicIOParamsFromIO(params);
    // The metadata record (every EXIF, IPTC and XMP item of the file, tens of KB for a camera
    // picture) has served the synchronised fields now: a thumb of a large folder lets it go,
    // and whatever asks for the parameters later has them read anew.
    if (fStoreType == tbstore_Thumb)
        DropIOParams();
    fSourceExif_GetThumb = false;

    if (theFormat.ReaderFunction) {
        bool outFlag = true;
        bool ok = false;
        {
            OptionalLock guard(lock);
            try {
                ok = theFormat.ReaderFunction(outFlag, fBitmap, fSourceFileName, 0);
            } catch (...) {
                ok = false;
            }
        }
        if (ok && !IsEmpty()) {
            fFileType = theFormat.IsVideo ? ft_Video : ft_Pic;
            FinishRetrieve(true, outFlag);
        } else {
            FileShellIcon(lock);
            FinishRetrieve(true, false);
        }
        return;
    }

    if (TB_IsMovieExt(fSourceFileExtension)) {
        LoadMovie(&io, lock);
    } else if (TB_IsRawExt(fSourceFileExtension)) {
        LoadRaw(params, &io, lock);
    } else if (fSourceFileWidth != 0 && fSourceFileHeight != 0) {
        LoadPicture(params, &io, lock);
    } else {
        FileShellIcon(lock);
        FinishRetrieve(true, false);
    }
}

bool TThumb::FileShellIcon(std::mutex* lock)
{
    QImage icon;
    bool ok;
    {
        OptionalLock guard(lock);
        ok = TB_GetShellIcon(fSourceFileName, icon, false);
    }
    fBitmap = ok ? TB_ThumbOnWhite(icon) : QImage();
    fFileType = ft_Other;
    return ok;
}

void TThumb::FolderPicture(std::mutex* lock)
{
    const QString folder = TB_IncludeBackslash(fSourceFileName);
    QImage picture;
    {
        OptionalLock guard(lock);
        if (TB_IsSpecialFolder(folder)) {
            TB_GetShellIcon(folder, picture, true);
        } else if (fResources && fResources->HasResource(gr_FolderNormal)) {
            picture = fResources->Resource(gr_FolderNormal);
        } else if (TB_GetShellIcon(folder, picture, true) && fResources) {
            fResources->AssignResource(picture, gr_FolderNormal);
        }
    }
    fBitmap = picture.isNull() ? QImage() : TB_ThumbOnWhite(picture);
    fFileType = ft_Other;
    FinishRetrieve(true, false);
}

// A decoded picture: readable, unchanged while it was read. A picture that could not be decoded
// is still cacheable (its icon stands for it until the file changes); a failed read is not.
bool TThumb::ReadWasSound() const
{
    return CanOpenForReading(fSourceFileName) && UnchangedSince(fSourceFileName, fSearchRec);
}

void TThumb::LoadPicture(const TTB_IOParams& params, TLoadingIO* io, std::mutex* lock)
{
    const bool thumbStore = fStoreType == tbstore_Thumb;
    const bool useExif = params.HasExif && thumbStore;

    const int wanted = WantedLongSide();
    Platform::DecodeOptions options;
    if (thumbStore) {
        options.wantedWidth = wanted;
        options.wantedHeight = wanted;
    }
    options.rawHalfSize = thumbStore;
    options.rawQuickInterpolation = thumbStore;
    options.cancel = &io->Cancel;

    bool usedEmbedded = false;
    qint64 embeddedKey = 0; // the decoded embedded JPEG's pixels, as long as nothing changed them
    fBitmap = QImage();
    if (useExif && !params.ExifThumbnail.isEmpty()) {
        // The embedded picture serves when it is at least as large as the buffer wants (or as
        // the picture itself).
        Platform::DecodeResult embedded = Platform::DecodeImageData(params.ExifThumbnail);
        const int longSide = std::max(embedded.image.width(), embedded.image.height());
        if (embedded.ok() && longSide >= std::min(wanted, std::max(params.Width, params.Height))) {
            fBitmap = embedded.image;
            if (embedded.codec == Platform::ImageCodec::Jpeg)
                embeddedKey = fBitmap.cacheKey();
            usedEmbedded = true;
            if (params.Orientation >= 2
                && !TB_SameAspect(fBitmap.width(), fBitmap.height(), params.Width, params.Height)) {
                fBitmap = QImage();
                usedEmbedded = false;
            }
        }
    }
    if (!usedEmbedded) {
        Platform::DecodeResult decoded = Platform::DecodeImage(fSourceFileName, options);
        fBitmap = decoded.ok() ? decoded.image : QImage();
    }

    const bool sound = ReadWasSound();
    if (IsEmpty()) {
        FileShellIcon(lock);
    } else {
        fFileType = ft_Pic;
        fSourceExif_GetThumb = usedEmbedded;
    }
    FinishRetrieve(true, sound);
    // The buffer still holds the embedded JPEG's pixels untouched (not resized, not converted,
    // not changed by a handler): those bytes are its coding, for the cache and for keeping the
    // thumb coded, with no second coding and no loss. A coding much larger than the cache's own
    // would cost memory for every thumb kept coded: such a thumb is coded anew as before.
    if (thumbStore && embeddedKey != 0 && !fBitmap.isNull() && fBitmap.cacheKey() == embeddedKey
        && params.ExifThumbnail.size() <= qint64(fBitmap.width()) * fBitmap.height() * 3 / 8)
        SetCodedPicture(params.ExifThumbnail);
}

void TThumb::LoadMovie(TLoadingIO* io, std::mutex* lock)
{
    fBitmap = QImage();
    {
        Platform::MovieReader reader;
        if (reader.Open(fSourceFileName, &io->Cancel)) {
            const qint64 n = reader.FrameCount();
            if (n >= 1) {
                Platform::DecodeOptions options;
                options.cancel = &io->Cancel;
                Platform::DecodeResult frame = reader.DecodeFrame(n / 2, options);
                if (frame.ok()) {
                    fBitmap = frame.image;
                    fSourceFileWidth = frame.image.width();
                    fSourceFileHeight = frame.image.height();
                }
            }
        }
        reader.Close();
    }
    const bool sound = ReadWasSound();
    if (IsEmpty())
        FileShellIcon(lock);
    else
        fFileType = ft_Video;
    FinishRetrieve(true, sound);
}

void TThumb::LoadRaw(const TTB_IOParams& params, TLoadingIO* io, std::mutex* lock)
{
    const bool thumbStore = fStoreType == tbstore_Thumb;
    fBitmap = QImage();
    if (thumbStore && params.HasExif && !params.ExifThumbnail.isEmpty()) {
        Platform::DecodeResult embedded = Platform::DecodeImageData(params.ExifThumbnail);
        if (embedded.ok())
            fBitmap = embedded.image;
    }
    if (IsEmpty()) {
        Platform::DecodeOptions options;
        options.wantedWidth = WantedLongSide();
        options.wantedHeight = options.wantedWidth;
        options.rawPreferEmbeddedPreview = thumbStore;
        options.rawHalfSize = thumbStore;
        options.rawQuickInterpolation = thumbStore;
        options.cancel = &io->Cancel;
        Platform::DecodeResult decoded = Platform::DecodeImage(fSourceFileName, options);
        if (!decoded.ok() && thumbStore) {
            options.rawPreferEmbeddedPreview = false;
            decoded = Platform::DecodeImage(fSourceFileName, options);
        }
        if (decoded.ok())
            fBitmap = decoded.image;
    }
    const bool sound = ReadWasSound();
    if (IsEmpty())
        FileShellIcon(lock);
    else
        fFileType = ft_Pic;
    FinishRetrieve(true, sound);
}

// ==== Pictures handed over, streams, URLs =======================================================

void TThumb::RetrieveFromBitmap(const QImage& theBitmap)
{
    ForgetCoded();
    if (theBitmap.isNull())
        return;
    SetSourceTypeDirect(st_General);
    fBitmap = theBitmap;
    FinishRetrieve(true, false);
}

void TThumb::RetrieveFromIEBitmap(const QImage& theIEBitmap)
{
    RetrieveFromBitmap(theIEBitmap);
}

void TThumb::RetrieveFromStream(QIODevice* st)
{
    ForgetCoded();
    if (!st)
        return;
    SetSourceTypeDirect(st_General);
    const QByteArray data = st->readAll();
    Platform::DecodeResult decoded = Platform::DecodeImageData(data);
    fBitmap = decoded.ok() ? decoded.image : QImage();
    FinishRetrieve(true, false);
}

void TThumb::RetrieveFromUrl(const QString& url)
{
    ForgetCoded();
    fSourceFileName = url;
    Platform::HttpOptions options;
    // A picture shown as a thumbnail: far below the download cap of whole files.
    options.maxBytes = 64LL * 1024 * 1024;
    if (fInternetOptions) {
        options.proxy = fInternetOptions->ProxyAddress();
        options.proxyUser = fInternetOptions->ProxyUser();
        options.proxyPassword = fInternetOptions->ProxyPassword();
    }
    const Platform::HttpResult fetched = Platform::HttpGet(url, options);
    QImage picture;
    TTB_IOParams params;
    if (fetched.ok()) {
        Platform::DecodeOptions decodeOptions;
        if (fStoreType == tbstore_Thumb) {
            decodeOptions.wantedWidth = WantedLongSide();
            decodeOptions.wantedHeight = decodeOptions.wantedWidth;
        }
        Platform::DecodeResult decoded = Platform::DecodeImageData(fetched.data, decodeOptions);
        if (decoded.ok()) {
            picture = decoded.image;
            auto meta = std::make_shared<Platform::FileMetadata>();
            const bool metaRead = Platform::ReadMetadata(fetched.data, *meta);
            params.FileName = url;
            FillIOParams(Platform::ReadImageInfoFromData(fetched.data), std::move(meta), metaRead,
                         params);
        }
    }
    if (!picture.isNull()) {
        SetSourceType(st_URL);
        SetSourceFileName(url);
        fBitmap = picture;
        fFileType = ft_Pic;
        GetBasicIOParamsFromIO(params);
    } else {
        SetSourceType(st_General);
        SetSourceFileName(url);
        fBitmap = QImage();
    }
    FinishRetrieve(true, true);
}

// ==== Cameras and portable devices ==============================================================
// Reached through the device layer, which this module does not hold yet: nothing is changed and
// the call reports that nothing was loaded.

bool TThumb::RetrieveParamsFromWIA(void*, const TTB_WIAItemRef&)
{
    return false;
}

bool TThumb::RetrieveFromWIA(void*, const TTB_WIAItemRef&)
{
    return false;
}

bool TThumb::RetrieveFromWPD(void*, const QString&, const QString&, bool, std::mutex*)
{
    return false;
}

bool TThumb::InitFromWPD(void*, const QString&, const QString&)
{
    return false;
}

bool TThumb::InitFromWPD(void*, const QString&, const TTB_WPDObject&)
{
    return false;
}

bool TThumb::RetrieveAsWPDNavigator(void*, const QString&, const QString&)
{
    return false;
}

// ==== TThumbEx ==================================================================================

void TThumbEx::RetrieveFromSourceFile_EX(const QString& theFilename,
                                         const TTB_Browser_FileReaderFunction& theExternaFileReader,
                                         std::mutex* theCriticalSection,
                                         bool bUseCriticalSection_whenNeeded,
                                         TLoadingIOSlot* theLoadingIO)
{
    TTB_Browser_FileFormat format;
    format.Extension = Platform::ExtractFileExt(theFilename);
    format.ReaderFunction = theExternaFileReader;
    RetrieveFromSourceFile(theFilename, format, theCriticalSection, bUseCriticalSection_whenNeeded,
                           theLoadingIO);
}

void TThumbEx::FinishRetrieve(bool keepPicture, bool canSaveToDB)
{
    TThumb::FinishRetrieve(keepPicture, canSaveToDB);
    if (keepPicture) {
        RefreshCaptions();
        if (OnPictureLoaded)
            OnPictureLoaded(this);
    }
}

bool TThumbEx::RetrieveParamsFromWIA(void* aWIA, const TTB_WIAItemRef& aWIAItem)
{
    const bool done = TThumb::RetrieveParamsFromWIA(aWIA, aWIAItem);
    if (done)
        RefreshCaptions();
    return done;
}

bool TThumbEx::InitFromWPD(void* aWPD, const QString& DevID, const QString& ObjID)
{
    const bool done = TThumb::InitFromWPD(aWPD, DevID, ObjID);
    if (done)
        RefreshCaptions();
    return done;
}

bool TThumbEx::InitFromWPD(void* aWPD, const QString& DevID, const TTB_WPDObject& aWPDObj)
{
    const bool done = TThumb::InitFromWPD(aWPD, DevID, aWPDObj);
    if (done)
        RefreshCaptions();
    return done;
}
