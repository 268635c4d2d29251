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
    if (params.HasExif && params.ExifDateTimeOriginal == 0 && info.exifDateTimeOriginal)
        params.ExifDateTimeOriginal = *info.exifDateTimeOriginal;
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
    TTB_IOParams params;
    if (fSourceType != st_Folder && fSourceType != st_FolderNav)
        TB_ReadIOParams(theFilename, params);
    TakeParamsFromSourceFile(params);
}

void TThumb::TakeParamsFromSourceFile(const TTB_IOParams& params)
{
    fSourceHasIOParams_Basic = false;
    fIOParams.reset();
    if (fSourceType == st_Folder || fSourceType == st_FolderNav) {
        fSourceHasExif = false;
        fSourceHasIPTC = false;
        fSourceHasDICOM = false;
        fSourceHasXMP = false;
        return;
    }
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
        RetrieveFromWPD(fAttachedWPDInfo.DevID, fAttachedWPDInfo.Rcd.ID, false, lock);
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
// Every device call takes the device's own lock; a caller's lock (the loader's reading lock) is
// held around them as well when one is given.

TTB_WPDObject TB_WPDObjectFromEntry(const Platform::DeviceEntry& entry)
{
    TTB_WPDObject o;
    o.ID = entry.id;
    o.Name = entry.name;
    o.FileName = entry.name;
    o.Path = entry.id;
    o.ObjectType = entry.isFolder ? 1 : 0;
    return o;
}

TTB_WPDObjectAdvancedProps TB_WPDPropsFromEntry(const Platform::DeviceEntry& entry)
{
    TTB_WPDObjectAdvancedProps p;
    p.SizeBytes = std::max<qint64>(entry.size, 0);
    if (entry.modified.isValid())
        p.DateModified = Platform::FromQDateTime(entry.modified).value_or(0.0);
    p.DateCreated = p.DateModified;
    return p;
}

namespace {

// The picture of a camera's or device's thumbnail bytes; a null image when they do not decode.
QImage DecodeDevicePicture(const QByteArray& data, int wanted, int* fullWidth = nullptr,
                           int* fullHeight = nullptr)
{
    Platform::DecodeOptions options;
    options.wantedWidth = wanted;
    options.wantedHeight = wanted;
    const Platform::DecodeResult decoded = Platform::DecodeImageData(data, options);
    if (!decoded.ok())
        return QImage();
    if (fullWidth)
        *fullWidth = decoded.fullWidth;
    if (fullHeight)
        *fullHeight = decoded.fullHeight;
    return decoded.image;
}

} // namespace

bool TThumb::RetrieveParamsFromWIA(const TTB_WIAItemRef& aWIAItem,
                                   const Platform::DeviceEntry* known)
{
    if (aWIAItem.DeviceID.isEmpty() || aWIAItem.ItemID.isEmpty())
        return false;
    Platform::DeviceEntry entry;
    if (known) {
        entry = *known;
    } else {
        const std::shared_ptr<Platform::Device> device = Platform::FindOpenDevice(aWIAItem.DeviceID);
        QString error;
        if (!device || !device->EntryInfo(aWIAItem.ItemID, entry, error))
            return false;
    }
    fSourceType = st_WIA;
    ApplyTypeSizeRule();
    fAttachedWIAItem = aWIAItem;
    // A camera item is known by its name alone: no folder.
    const QString name = entry.name.isEmpty() ? aWIAItem.ItemID.section(QLatin1Char('/'), -1)
                                              : entry.name;
    SetSourceFileName(name);
    fSourceFilePath.clear();
    fSourceFileSize = std::max<qint64>(entry.size, 0);
    // An item without a readable time is dated now.
    std::optional<TDateTime> date;
    if (entry.modified.isValid())
        date = Platform::FromQDateTime(entry.modified);
    fSourceFileDate = date.value_or(Platform::Now());
    fUnique_Name = TB_MakeThumbKey(fSourceFileName, fSourceFileSize, fSourceFileDate);
    fSourceExifFileDate = fSourceFileDate;
    fSourceHasExif = fSourceHasIPTC = fSourceHasDICOM = fSourceHasXMP = false;
    return true;
}

bool TThumb::RetrieveFromWIA(const TTB_WIAItemRef& aWIAItem, const Platform::DeviceEntry* known)
{
    const std::shared_ptr<Platform::Device> device = Platform::FindOpenDevice(aWIAItem.DeviceID);
    if (!device || aWIAItem.ItemID.isEmpty())
        return false;
    ForgetCoded();
    SetSourceType(st_WIA);
    if (!RetrieveParamsFromWIA(aWIAItem, known))
        return false;
    QByteArray preview;
    QString error;
    fBitmap = QImage();
    if (device->ReadPreview(aWIAItem.ItemID, preview, error))
        fBitmap = DecodeDevicePicture(preview, WantedLongSide());
    if (IsEmpty()) {
        // No thumbnail from the camera (a movie, a picture without one): its file type's icon.
        QImage icon;
        if (TB_GetShellIcon(fSourceFileName, icon, false))
            fBitmap = TB_ThumbOnWhite(icon);
        fFileType = ft_Other;
    } else {
        fFileType = TB_IsMovieExt(fSourceFileExtension) ? ft_Video : ft_Pic;
    }
    FinishRetrieve(true, false);
    return true;
}

bool TThumb::InitFromWPDEntry(const QString& DevID, const Platform::DeviceEntry& entry)
{
    if (entry.id.isEmpty())
        return false;
    fAttachedWPDInfo.DevID = DevID;
    fAttachedWPDInfo.Rcd = TB_WPDObjectFromEntry(entry);
    fAttachedWPDInfo.ExtendedProps = TB_WPDPropsFromEntry(entry);
    fSourceType = entry.isFolder ? st_WPDFolder : st_WPDFile;
    ApplyTypeSizeRule();
    SetSourceFileName(entry.id);
    if (fSourceFileNameShort.isEmpty())
        fSourceFileNameShort = fSourceFileName;
    fSourceFileSize = fAttachedWPDInfo.ExtendedProps.SizeBytes;
    fSourceFileDate = fAttachedWPDInfo.ExtendedProps.DateModified;
    fUnique_Name = TB_MakeThumbKey(fSourceFileName, fSourceFileSize, fSourceFileDate);
    fSourceExifFileDate = fSourceFileDate;
    fSourceHasExif = fSourceHasIPTC = fSourceHasDICOM = fSourceHasXMP = false;
    return true;
}

bool TThumb::InitFromWPD(const QString& DevID, const QString& ObjID)
{
    const std::shared_ptr<Platform::Device> device = Platform::FindOpenDevice(DevID);
    Platform::DeviceEntry entry;
    QString error;
    if (!device || !device->EntryInfo(ObjID, entry, error))
        return false;
    return InitFromWPDEntry(DevID, entry);
}

bool TThumb::InitFromWPD(const QString& DevID, const TTB_WPDObject& aWPDObj)
{
    const std::shared_ptr<Platform::Device> device = Platform::FindOpenDevice(DevID);
    if (!device)
        return false;
    Platform::DeviceEntry entry;
    QString error;
    if (!device->EntryInfo(aWPDObj.ID, entry, error)) {
        // The record alone, without size and date.
        entry = Platform::DeviceEntry();
        entry.id = aWPDObj.ID;
        entry.name = aWPDObj.FileName;
        entry.isFolder = aWPDObj.ObjectType == 1;
    }
    return InitFromWPDEntry(DevID, entry);
}

bool TThumb::RetrieveFromWPD(const QString& DevID, const QString& ObjID, bool bLoadInfo,
                             std::mutex* CS)
{
    const std::shared_ptr<Platform::Device> device = Platform::FindOpenDevice(DevID);
    if (!device)
        return false;
    ForgetCoded();
    if (bLoadInfo) {
        OptionalLock guard(CS);
        if (!InitFromWPD(DevID, ObjID))
            return false;
    }
    const bool folder = fSourceType == st_WPDFolder || fAttachedWPDInfo.Rcd.ObjectType == 1;
    if (folder) {
        // A plain folder picture.
        QImage picture;
        if (fResources && fResources->HasResource(gr_FolderNormal))
            picture = fResources->Resource(gr_FolderNormal);
        else
            TB_GetShellIcon(QStringLiteral("/"), picture, true);
        fBitmap = picture.isNull() ? QImage() : TB_ThumbOnWhite(picture);
        fFileType = ft_Other;
    } else if (TB_IsPictureExt(fSourceFileExtension)) {
        QByteArray data;
        QString error;
        bool read;
        {
            OptionalLock guard(CS);
            read = device->ReadFile(ObjID, data, error);
        }
        // Decoded outside the lock; a failed copy leaves the buffer as it was.
        if (read) {
            int w = 0, h = 0;
            const QImage picture = DecodeDevicePicture(data, WantedLongSide(), &w, &h);
            if (!picture.isNull()) {
                fBitmap = picture;
                fSourceFileWidth = w;
                fSourceFileHeight = h;
                fFileType = ft_Pic;
            }
        }
    } else {
        // The icon comes from the main thread: asked for without holding any lock.
        QImage icon;
        if (TB_GetShellIcon(QStringLiteral("*") + fSourceFileExtension, icon, false))
            fBitmap = TB_ThumbOnWhite(icon);
        fFileType = ft_Other;
    }
    FinishRetrieve(true, false);
    return true;
}

bool TThumb::RetrieveAsWPDNavigator(const QString& DevID, const QString& parentFolderID)
{
    if (!Platform::FindOpenDevice(DevID))
        return false;
    ForgetCoded();
    fSourceType = st_WPDFolderNav;
    ApplyTypeSizeRule();
    fAttachedWPDInfo = TThumbPortableDeviceInfo();
    fAttachedWPDInfo.DevID = DevID;
    fAttachedWPDInfo.Rcd.ID = parentFolderID;
    fAttachedWPDInfo.Rcd.ObjectType = 1;
    fBitmap = fResources ? fResources->Resource(gr_FolderUp) : QImage();
    fFileType = ft_Other;
    FinishRetrieve(true, false);
    return true;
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

bool TThumbEx::RetrieveParamsFromWIA(const TTB_WIAItemRef& aWIAItem,
                                     const Platform::DeviceEntry* known)
{
    const bool done = TThumb::RetrieveParamsFromWIA(aWIAItem, known);
    if (done)
        RefreshCaptions();
    return done;
}

bool TThumbEx::InitFromWPDEntry(const QString& DevID, const Platform::DeviceEntry& entry)
{
    const bool done = TThumb::InitFromWPDEntry(DevID, entry);
    if (done)
        RefreshCaptions();
    return done;
}
