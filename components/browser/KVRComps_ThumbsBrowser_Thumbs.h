#pragma once

// Thumbs: the items a thumbnail browser shows.
//
// TThumb holds the source (file, folder, URL, camera item, device object or a picture handed
// over), the picture parameters and EXIF basics read from it, the buffer with its small picture
// (a QImage: copies share the pixels until one is changed) and the drawing parameters.
// TThumbEx adds layout, captions, marks, titles, events, the user object and metadata
// synchronisation; TBrowserThumb is what a browser creates.
//
// Memory: a thumb whose picture the thumbnail cache holds keeps that JPEG (CodedPicture) beside
// its pixels; KeepCodedOnly then lets the pixels go, and IEBitmap decodes the coded picture on
// demand into the browser's bounded set of pixel buffers (TThumbPixelBuffers), where the least
// recently used go first. Such a picture differs from the pixels it replaced only by one JPEG
// coding at the cache's quality. Any change of the picture drops the coded form. A thumb far
// from the view lets the coded picture go as well (LetCodedGo): its picture is then read again
// from the cache (the pixel buffers' coded reader) whenever it is asked for.
//
// Threads: a thumb has no lock. The browser's thumbs belong to the main thread. A load worker
// gets its own copy made by TB_MakeWorkerCopy: Assign, then every handler cleared, with the
// caption order taken as a snapshot, so nothing the worker runs calls back into the browser.
// The retrieve operations change only the thumb they run on.
//
// Sources: KVRComps_ThumbsBrowser_Thumbs.cpp (objects, identity, copying, marks),
// KVRComps_ThumbsBrowser_Thumbs_Retrieve.cpp (loading content) and
// KVRComps_ThumbsBrowser_Thumbs_Meta.cpp (metadata read, write and synchronisation).

#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"
#include "KVRComps_ThumbsBrowser_Utils_Types_Meta.h"

#include "DateTime.h"
#include "Devices.h"
#include "Numeric.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class QIODevice;
class QPaintDevice;

namespace Platform {
class FileMetadata;
}

class TThumb;
class TThumbEx;

// ---- Shared records ---------------------------------------------------------------------------

// The decoded pictures of the thumbs of one browser that keep their pictures coded, at most
// Capacity of them; the least recently used goes first. Any thread.
class TThumbPixelBuffers
{
public:
    explicit TThumbPixelBuffers(int capacity = DefaultCapacity)
        : fCapacity(std::max(1, capacity))
    {
    }
    static constexpr int DefaultCapacity = 512; // a few screens of thumbs
    // The picture kept for that thumb (a null picture when none).
    QImage Get(const TThumb* thumb);
    void Put(const TThumb* thumb, const QImage& picture);
    // Forgets the thumb: its picture, and its place among the thumbs keeping a coded picture.
    void Drop(const TThumb* thumb);
    int Count() const;
    int Capacity() const { return fCapacity; }

    // Read reads a thumb's coded picture again (the thumbnail cache's record of it), empty when
    // it cannot; Lost hears of a thumb whose picture could not be read back (nothing, or another
    // picture). Without a reader no thumb lets its coded picture go.
    struct TCodedReader
    {
        std::function<QByteArray(const TThumb& thumb)> Read;
        std::function<void(const TThumb& thumb)> Lost;
    };
    void SetCodedReader(std::optional<TCodedReader> reader);
    bool HasCodedReader() const;
    QByteArray ReadCoded(const TThumb& thumb) const;
    void ReportLost(const TThumb& thumb) const;

    // The thumbs that keep their coded picture (and no pixels), so that those far from the view
    // can be told to let it go; a thumb leaves the set when it lets it go, changes its picture or
    // is destroyed.
    void Keep(TThumb* thumb);
    std::vector<TThumb*> Kept() const;
    int KeptCount() const;

private:
    using Entry = std::pair<const TThumb*, QImage>;
    mutable std::mutex fLock;
    const int fCapacity;
    std::list<Entry> fOrder; // most recently used first
    std::unordered_map<const TThumb*, std::list<Entry>::iterator> fIndex;
    std::unordered_map<const TThumb*, TThumb*> fKept;
    std::shared_ptr<const TCodedReader> fReader;
};

enum TTB_Thumb_ExploringStatus : int { thbExplored, thbNotExplored, thbExploreInProcess };
CV_ENUM_LAST(TTB_Thumb_ExploringStatus, thbExploreInProcess);

// How a loaded picture is shrunk to the buffer, and how the buffer is painted at another size.
// rfNearest picks one source pixel per target pixel (fast, jagged); the others scale smoothly:
// shrinking averages every source pixel over the area of its target pixel, enlarging
// interpolates linearly. A thumb shrinks and paints with rfLinear unless told otherwise.
enum TResampleFilter : int { rfNearest, rfLinear, rfTriangle };
CV_ENUM_LAST(TResampleFilter, rfTriangle);

// The attribute bit of a folder in a find record, and the attributes that mark a URL record.
inline constexpr int faDirectory = 0x10;
inline constexpr int faUrlRecord = -16;

// How an item was found: last-write time (local), 64-bit size, attributes and name.
// A negative size means the item has not been looked up yet.
struct TSearchRec
{
    TDateTime Time = 0;
    qint64 Size = -1;
    int Attr = 0;
    QString Name;
};

// The find record of an existing file or folder (symbolic links followed): its name without
// the folder, faDirectory for a folder. False, with `rec` untouched, when nothing is there.
bool TB_FindSearchRec(const QString& path, TSearchRec& rec);

// A device object of a portable device as the device layer reports it; ObjectType 1 = folder.
struct TTB_WPDObject
{
    QString ID;
    QString Name;
    QString FileName;
    QString Path;
    int ObjectType = 0;
};

// Size and dates read from the device for one object.
struct TTB_WPDObjectAdvancedProps
{
    qint64 SizeBytes = 0;
    TDateTime DateModified = 0;
    TDateTime DateCreated = 0;
};

// The device object a WPD thumb belongs to: the device's id (Platform::DeviceInfo::Id(); the
// opened device is found through Platform::FindOpenDevice) and the object's record.
struct TThumbPortableDeviceInfo
{
    QString DevID;
    TTB_WPDObject Rcd;
    TTB_WPDObjectAdvancedProps ExtendedProps;
};

// The record, and the size and dates, of a device entry.
TTB_WPDObject TB_WPDObjectFromEntry(const Platform::DeviceEntry& entry);
TTB_WPDObjectAdvancedProps TB_WPDPropsFromEntry(const Platform::DeviceEntry& entry);

// A camera item: the camera's id (Platform::DeviceInfo::Id()) and the item's id on it (its full
// path on the camera).
struct TTB_WIAItemRef
{
    QString DeviceID;
    QString ItemID;
};

// The full parameters of a picture file, read without decoding its pixels. Copies are cheap: the
// metadata record is shared and never changed once read.
struct TTB_IOParams
{
    QString FileName;
    QString Error; // empty when the parameters were read
    int FileTypeInt = 0; // the codec number (Platform::ImageCodec)
    QString FileTypeDescr;
    int Width = 0;
    int Height = 0;
    int DpiX = 0;
    bool HasExif = false;
    bool HasIPTC = false;
    bool HasDICOM = false;
    bool HasXMP = false;
    TDateTime ExifDateTimeOriginal = 0; // 0 when the EXIF block gives none
    int Orientation = 0;
    QString XPTitle, XPAuthor, XPSubject, XPComments, XPKeywords;
    int XPRating = 0;
    // JPEG bytes of the embedded picture (RAW: the preview), for the load that read them; the
    // parameters a thumb keeps leave them out (Metadata holds them).
    QByteArray ExifThumbnail;
    std::shared_ptr<const Platform::FileMetadata> Metadata;
};

// Reads the parameters of a file (never its pixels). False, with Error set, when the file cannot
// be read as a picture; the fields that were read stay filled.
bool TB_ReadIOParams(const QString& fileName, TTB_IOParams& params);

// The picture laid on white (its transparent parts become white), 24-bit RGB.
QImage TB_ThumbOnWhite(const QImage& picture);

// A host object attached to a thumb. Copies of a thumb share it.
class TThumbUserObject
{
public:
    virtual ~TThumbUserObject() = default;
};

// ---- Events -----------------------------------------------------------------------------------

using TThumbNotifyEvent = std::function<void(TThumb* sender)>;
using TTB_Thumb_OnSyncPropertyChanged
    = std::function<void(TThumb* sender, TThumbsbrowser_MetaData_SyncType syncType)>;

// The drawing colours and opacities of a thumb. Every thumb of a browser has those of its sample
// thumb: the thumbs share one record, and a thumb given a colour of its own gets its own copy.
struct TTB_Thumb_Colors
{
    QColor FrameBgColor = QColor(255, 255, 255);
    QColor FrameBgSelectedColor = QColor(255, 255, 255);
    QColor CaptionFontColor = QColor(0, 0, 0);
    QColor CaptionFontSelectedColor = QColor(0, 0, 0);
    QColor CaptionBackColor = QColor(255, 255, 255);
    QColor CaptionBackSelectedColor = QColor(218, 234, 252);
    QColor TopTitleFontColor = QColor(0, 0, 0);
    QColor TopTitleSelectedFontColor = QColor(0, 0, 0);
    QColor TopTitleBackColor = QColor(255, 255, 255);
    QColor TopTitleBackSelectedColor = QColor(255, 255, 255);
    QColor BottomTitleFontColor = QColor(0, 0, 0);
    QColor BottomTitleSelectedFontColor = QColor(0, 0, 0);
    QColor BottomTitleBackColor = QColor(255, 255, 255);
    QColor BottomTitleBackSelectedColor = QColor(255, 255, 255);
    QColor FrameBorderColor = QColor(200, 200, 200);
    QColor FrameBorderSelectedColor = QColor(125, 162, 206);
    quint8 BackOpacity = 255, BackOpacitySelected = 255;
    quint8 FrameBgOpacity = 255, FrameBgOpacitySelected = 255;
    quint8 FrameBorderOpacity = 255, FrameBorderOpacitySelected = 255;
    quint8 CaptionOpacity = 0, CaptionOpacitySelected = 255;
    quint8 TitleOpacity = 0, TitleOpacitySelected = 255;
    bool TitleDrawFocusRectIfEmpty = true;
};

// ---- TThumb -----------------------------------------------------------------------------------

class TThumb
{
public:
    TThumb();
    virtual ~TThumb();
    TThumb(const TThumb&) = delete;
    TThumb& operator=(const TThumb&) = delete;

    // ---- Identity and status
    QUuid UniqueID() const { return fUniqueID; }
    void SetUniqueID(const QUuid& v) { fUniqueID = v; }
    // A new random identity (version 4). Thumbs and their copies are made by the thousand: the
    // process's seeded generator serves them, not a call of the system's random source each.
    static QUuid NewUniqueID();
    QString Unique_Name() const { return fUnique_Name; }
    void SetUnique_Name(const QString& v) { fUnique_Name = v; }
    bool CanSaveToDB() const { return fCanSaveToDB; }
    bool Adjourned() const { return fAdjourned; }
    void SetAdjournedTrue() { fAdjourned = true; }
    void SetAdjournedFalse(const QString& newUniqueName);
    TTB_Thumb_ExploringStatus ExploringStatus() const { return fExploringStatus; }
    void SetExploringStatus(TTB_Thumb_ExploringStatus v) { fExploringStatus = v; }
    TTB_Thumb_StoreType StoreType() const { return fStoreType; }
    void SetStoreType(TTB_Thumb_StoreType v);
    int UserTag() const { return fUserTag; }
    void SetUserTag(int v) { fUserTag = v; }
    void* UserPointer() const { return fUserPointer; }
    void SetUserPointer(void* v) { fUserPointer = v; }

    // Reads the find record of SourceFileName again (kept when the file is gone), runs
    // InitFromSearchRecord with the file's folder and gives the new Unique_Name.
    QString RecreateUniqueName();

    // ---- Source
    TTB_SourceType SourceType() const { return fSourceType; }
    virtual void SetSourceType(TTB_SourceType v);
    TTB_SourceFileType FileType() const { return fFileType; }
    void SetFileType(TTB_SourceFileType v) { fFileType = v; }
    const TSearchRec& SearchRec() const { return fSearchRec; }
    void SetSearchRec(const TSearchRec& v) { fSearchRec = v; }
    QString SourceFileName() const { return fSourceFileName; }
    void SetSourceFileName(const QString& v);
    QString SourceFileNameShort() const { return fSourceFileNameShort; }
    QString SourceFilePath() const { return fSourceFilePath; }
    QString SourceFileExtension() const { return fSourceFileExtension; }
    // The same texts by reference, for the compares of a sort, which read them many times and
    // must not touch (and so fetch) each text's shared data to copy it.
    const QString& SourceFileNameRef() const { return fSourceFileName; }
    const QString& SourceFileNameShortRef() const { return fSourceFileNameShort; }
    const QString& SourceFilePathRef() const { return fSourceFilePath; }
    const QString& SourceFileExtensionRef() const { return fSourceFileExtension; }
    TDateTime SourceFileDate() const { return fSourceFileDate; }
    void SetSourceFileDate(TDateTime v) { fSourceFileDate = v; }
    qint64 SourceFileSize() const { return fSourceFileSize; }
    void SetSourceFileSize(qint64 v) { fSourceFileSize = v; }
    int SourceFileWidth() const { return fSourceFileWidth; }
    void SetSourceFileWidth(int v) { fSourceFileWidth = v; }
    int SourceFileHeight() const { return fSourceFileHeight; }
    void SetSourceFileHeight(int v) { fSourceFileHeight = v; }
    int SourceFileRes() const { return fSourceFileRes; }
    void SetSourceFileRes(int v) { fSourceFileRes = v; }
    int SourceFileTypeInt() const { return fSourceFileTypeInt; }
    void SetSourceFileTypeInt(int v) { fSourceFileTypeInt = v; }
    QString SourceFileTypeDescr() const { return fSourceFileTypeDescr; }
    void SetSourceFileTypeDescr(const QString& v) { fSourceFileTypeDescr = v; }
    // The creation time, -700000.0 while not read yet (the caption builder reads it once).
    TDateTime CreationDate() const { return fCreationDate; }
    void SetCreationDate(TDateTime v) { fCreationDate = v; }
    TTB_WIAItemRef AttachedWIAItem() const { return fAttachedWIAItem; }
    void SetAttachedWIAItem(const TTB_WIAItemRef& v) { fAttachedWIAItem = v; }
    const TThumbPortableDeviceInfo& AttachedWPDInfo() const { return fAttachedWPDInfo; }
    void SetAttachedWPDInfo(const TThumbPortableDeviceInfo& v) { fAttachedWPDInfo = v; }
    const TTB_Browser_InternetParams* InternetOptions() const { return fInternetOptions; }
    void SetInternetOptions(const TTB_Browser_InternetParams* v) { fInternetOptions = v; }

    bool Source_IS_FileSystem() const;
    bool Source_IS_WIA() const;
    bool Source_IS_WPD() const;

    // ---- Picture parameters and EXIF basics
    bool SourceHasIOParams_Basic() const { return fSourceHasIOParams_Basic; }
    void SetSourceHasIOParams_Basic(bool v) { fSourceHasIOParams_Basic = v; }
    bool SourceHasIOParams_Full() const { return fIOParams != nullptr; }
    // The full parameters of an st_File source, read on first access (and again when the held
    // set belongs to another file name); null when there are none.
    const TTB_IOParams* IOParams();
    bool SourceHasExif() const { return fSourceHasExif; }
    void SetSourceHasExif(bool v) { fSourceHasExif = v; }
    bool SourceHasIPTC() const { return fSourceHasIPTC; }
    void SetSourceHasIPTC(bool v) { fSourceHasIPTC = v; }
    bool SourceHasDICOM() const { return fSourceHasDICOM; }
    void SetSourceHasDICOM(bool v) { fSourceHasDICOM = v; }
    bool SourceHasXMP() const { return fSourceHasXMP; }
    void SetSourceHasXMP(bool v) { fSourceHasXMP = v; }
    // -1.0 unknown, -2.0 EXIF without an original date; any negative value means unknown.
    TDateTime SourceExifFileDate() const { return fSourceExifFileDate; }
    void SetSourceExifFileDate(TDateTime v) { fSourceExifFileDate = v; }
    QString SourceExif_XPTitle() const { return fSourceExif_XPTitle; }
    void SetSourceExif_XPTitle(const QString& v) { fSourceExif_XPTitle = v; }
    QString SourceExif_XPAuthor() const { return fSourceExif_XPAuthor; }
    void SetSourceExif_XPAuthor(const QString& v) { fSourceExif_XPAuthor = v; }
    QString SourceExif_XPSubject() const { return fSourceExif_XPSubject; }
    void SetSourceExif_XPSubject(const QString& v) { fSourceExif_XPSubject = v; }
    QString SourceExif_XPComments() const { return fSourceExif_XPComments; }
    void SetSourceExif_XPComments(const QString& v) { fSourceExif_XPComments = v; }
    QString SourceExif_XPKeywords() const { return fSourceExif_XPKeywords; }
    void SetSourceExif_XPKeywords(const QString& v) { fSourceExif_XPKeywords = v; }
    int SourceExif_XPRating() const { return fSourceExif_XPRating; }
    void SetSourceExif_XPRating(int v) { fSourceExif_XPRating = v; }
    int SourceExif_Orientation() const { return fSourceExif_Orientation; }
    void SetSourceExif_Orientation(int v) { fSourceExif_Orientation = v; }
    bool SourceExif_GetThumb() const { return fSourceExif_GetThumb; }
    TThumbsbrowser_MetaTags* MetaTags() const { return fMetaTags; }
    void SetMetaTags(TThumbsbrowser_MetaTags* v) { fMetaTags = v; }
    TThumbsbrowser_MetaData_Options* MetaOptions() const { return fMetaOptions; }
    void SetMetaOptions(TThumbsbrowser_MetaData_Options* v) { fMetaOptions = v; }

    // ---- Buffer and sizes
    // The picture; decoded from the coded picture when the thumb keeps only that.
    QImage IEBitmap() const;
    // The picture's size, without decoding a coded one.
    QSize PictureSize() const { return fPixelsDropped ? fCodedSize : fBitmap.size(); }
    bool IsEmpty() const { return PictureSize().width() == 0 || PictureSize().height() == 0; }
    void SetZeroBitmap();
    // The picture as the thumbnail cache codes it (JPEG, before the thumb's upright turn), when
    // the thumb has it (read again from the cache when it was let go); empty otherwise.
    QByteArray CodedPicture() const { return fCodedLetGo ? ReadCodedAgain() : fCoded; }
    // The coded picture when it codes the present pixels as they are (not turned since).
    QByteArray CodedPixels() const { return fCodedTurn == 0 ? CodedPicture() : QByteArray(); }
    // Takes jpeg as the coded form of the present pixels (before any upright turn).
    void SetCodedPicture(const QByteArray& jpeg);
    // Lets the pixels go when the thumb has the coded form and a set of pixel buffers: they go
    // into that set, and come back from it (or decoded anew) when asked for.
    void KeepCodedOnly();
    bool KeepsCodedOnly() const { return fPixelsDropped; }
    // Takes jpeg (the cache's coding, turned by `turn` when 2..8) as the thumb's picture without
    // decoding it: its size comes from the JPEG's frame header, and its pixels are decoded when
    // first asked for. False, with the thumb unchanged, when the header gives no size.
    bool KeepCodedUndecoded(const QByteArray& jpeg, int turn);
    // Lets the coded picture go too, when the thumb keeps only that and its pixel buffers have a
    // coded reader: the picture is then read again from there whenever it is asked for. False
    // when the thumb keeps its picture.
    bool LetCodedGo();
    bool CodedLetGo() const { return fCodedLetGo; }
    std::shared_ptr<TThumbPixelBuffers> PixelBuffers() const { return fPixelBuffers; }
    void SetPixelBuffers(std::shared_ptr<TThumbPixelBuffers> v) { fPixelBuffers = std::move(v); }
    // Copies the pixels of `bitmap` into the buffer and runs RefreshDimensions; nothing for a
    // null picture.
    void AssignOffScreenBitmap(const QImage& bitmap);
    TResampleFilter ResampleFilter() const { return fResampleFilter; }
    void SetResampleFilter(TResampleFilter v) { fResampleFilter = v; }
    TResampleFilter DisplayFilter() const { return fDisplayFilter; }
    void SetDisplayFilter(TResampleFilter v) { fDisplayFilter = v; }
    unsigned SizeOnScreenW() const { return fSizeOnScreenW; }
    void SetSizeOnScreenW(unsigned v);
    unsigned SizeOnScreenH() const { return fSizeOnScreenH; }
    void SetSizeOnScreenH(unsigned v);
    int SizeOffScreen() const { return fSizeOffScreen; }
    void SetSizeOffScreen(int v);
    int SizeOffScreenW() const { return fSizeOffScreenW; }
    void SetSizeOffScreenW(int v) { fSizeOffScreenW = v; }
    int SizeOffScreenH() const { return fSizeOffScreenH; }
    void SetSizeOffScreenH(int v) { fSizeOffScreenH = v; }
    unsigned DisplayedWidth() const { return fDisplayedWidth; }
    unsigned DisplayedHeight() const { return fDisplayedHeight; }
    unsigned TotalWidth() const { return fTotalWidth; }
    unsigned TotalHeight() const { return fTotalHeight; }
    TTB_Thumb_OnThumbBufferLoaded OnBufferLoaded;
    TTB_GraphicResources* Resources() const { return fResources; }
    void SetResources(TTB_GraphicResources* v);

    // Writes the buffer in the format of the file's extension: JPEG quality
    // quality * 60 / 100 + 40, PNG at compression level 9. False when it could not be written.
    bool SaveThumbToFile(const QString& theFilename, int quality) const;

    // ---- Drawing parameters
    // The colours, shared with the thumbs this one was copied from or to (read them, never keep
    // the reference across a change); EditColors gives this thumb a copy of its own first.
    const TTB_Thumb_Colors& Colors() const { return fColors ? *fColors : DefaultColors(); }
    TTB_Thumb_Colors& EditColors();

    int FrameSize() const { return fFrameSize; }
    void SetFrameSize(int v);
    int FrameRoundnessPerc() const { return fFrameRoundnessPerc; }
    void SetFrameRoundnessPerc(int v);
    int CaptionRoundnessPerc() const { return fCaptionRoundnessPerc; }
    void SetCaptionRoundnessPerc(int v);
    int TitleRoundnessPerc() const { return fTitleRoundnessPerc; }
    void SetTitleRoundnessPerc(int v);
    int BackPadding_Left() const { return fBackPadding[0]; }
    void SetBackPadding_Left(int v) { SetPadding(fBackPadding[0], v); }
    int BackPadding_Right() const { return fBackPadding[1]; }
    void SetBackPadding_Right(int v) { SetPadding(fBackPadding[1], v); }
    int BackPadding_Top() const { return fBackPadding[2]; }
    void SetBackPadding_Top(int v) { SetPadding(fBackPadding[2], v); }
    int BackPadding_Bottom() const { return fBackPadding[3]; }
    void SetBackPadding_Bottom(int v) { SetPadding(fBackPadding[3], v); }
    int FramePadding_Left() const { return fFramePadding[0]; }
    void SetFramePadding_Left(int v) { SetPadding(fFramePadding[0], v); }
    int FramePadding_Right() const { return fFramePadding[1]; }
    void SetFramePadding_Right(int v) { SetPadding(fFramePadding[1], v); }
    int FramePadding_Top() const { return fFramePadding[2]; }
    void SetFramePadding_Top(int v) { SetPadding(fFramePadding[2], v); }
    int FramePadding_Bottom() const { return fFramePadding[3]; }
    void SetFramePadding_Bottom(int v) { SetPadding(fFramePadding[3], v); }

    bool Selected() const { return fSelected; }
    virtual void SetSelected(bool v) { fSelected = v; }

    // ---- Copying (plain values, no events)
    // Status, information and layout, then one RefreshDimensions. Throws std::invalid_argument
    // for a null source. Never copies UniqueID.
    virtual void Assign(const TThumb* source);
    virtual void AssignStatus(const TThumb* source);
    virtual void AssignFileLoadingInfo(const TThumb* source);
    virtual void AssignInfo(const TThumb* source, bool bRefresh);
    virtual void AssignLayout(const TThumb* source, bool bRefresh);

    // ---- Identity from a find record: the record, the name (folder given with its trailing
    // "/"), date, size, source type (written directly), Unique_Name; Adjourned := False.
    virtual void InitFromSearchRecord(const TSearchRec& sr, const QString& thefolder_slashed);

    virtual void RefreshDimensions();

    // ---- Retrieval (KVRComps_ThumbsBrowser_Thumbs_Retrieve.cpp)
    // The reader of one load, published so that another thread can stop it: setting `Cancel`
    // stops the decode in progress.
    struct TLoadingIO
    {
        std::atomic<bool> Cancel { false };
    };
    // Where a load publishes its reader for the time of the load (may be null).
    struct TLoadingIOSlot
    {
        std::mutex Lock;
        TLoadingIO* IO = nullptr;
        // Stops the load in progress, if any.
        void Abort();
    };

    void RetrieveFromSourceFile(const QString& theFilename);
    virtual void RetrieveFromSourceFile(const QString& theFilename,
                                        const TTB_Browser_FileFormat& theFormat,
                                        std::mutex* theCriticalSection,
                                        bool bUseCriticalSection_whenNeeded,
                                        TLoadingIOSlot* theLoadingIO);
    virtual void RetrieveParamsfromSourceFile(const QString& theFilename);
    // RetrieveParamsfromSourceFile's steps after the read, given what TB_ReadIOParams read from
    // the thumb's source (on any thread): a caller that must not wait for a reader reads first
    // and applies here.
    void TakeParamsFromSourceFile(const TTB_IOParams& params);
    virtual void GetBasicIOParamsFromIO(const TTB_IOParams& aio);
    virtual void RetrieveFromBitmap(const QImage& theBitmap);
    virtual void RetrieveFromIEBitmap(const QImage& theIEBitmap);
    virtual void RetrieveFromStream(QIODevice* st);
    virtual void RetrieveFromUrl(const QString& url);
    // Cameras and portable devices, reached through their opened device
    // (Platform::FindOpenDevice of the id): each reports false and leaves the thumb unchanged
    // when that device is not open. The calls that read the device block until it answers
    // (each takes the device's lock): run them on a worker.
    //
    // A camera item. `known` is the item's entry when the caller has it already (a listing):
    // then the device is not asked for it again.
    virtual bool RetrieveParamsFromWIA(const TTB_WIAItemRef& aWIAItem,
                                       const Platform::DeviceEntry* known = nullptr);
    // The item's parameters, then the camera's thumbnail of it into the buffer.
    virtual bool RetrieveFromWIA(const TTB_WIAItemRef& aWIAItem,
                                 const Platform::DeviceEntry* known = nullptr);
    // A device object's content (its picture, a folder or a file-type icon); with bLoadInfo its
    // description is read first. CS, when given, is held around every device access.
    virtual bool RetrieveFromWPD(const QString& DevID, const QString& ObjID, bool bLoadInfo,
                                 std::mutex* CS);
    // A device object's description, read from the device by its id, or from its record.
    virtual bool InitFromWPD(const QString& DevID, const QString& ObjID);
    virtual bool InitFromWPD(const QString& DevID, const TTB_WPDObject& aWPDObj);
    // The same from an entry of a listing the caller holds: the device is not asked.
    virtual bool InitFromWPDEntry(const QString& DevID, const Platform::DeviceEntry& entry);
    // The up-folder thumb of a device folder, leading to parentFolderID.
    virtual bool RetrieveAsWPDNavigator(const QString& DevID, const QString& parentFolderID);
    // The completion of every load (see the source for the steps).
    virtual void FinishRetrieve(bool keepPicture, bool canSaveToDB);

protected:
    // Called when SetSourceFileName changed the name.
    virtual void SourceFileNameChanged() { }
    // Sets the name with its folder part (ending with the separator) and its own name.
    void SetSourceNameParts(QString full, QString path, QString shortName);
    // Setters used by the loading and copying code of derived thumbs.
    void SetSourceTypeDirect(TTB_SourceType v) { fSourceType = v; }
    void SetCanSaveToDB(bool v) { fCanSaveToDB = v; }
    void SetSourceExif_GetThumb(bool v) { fSourceExif_GetThumb = v; }
    // The pixels for changing: a coded-only picture is decoded first, and the coded form goes.
    QImage& Bitmap();
    // Turns the pixels by an EXIF orientation (2..8); a coded form taken before stays, the turn
    // noted with it.
    void TurnPixels(int orientation);
    void SetDisplayedSize(unsigned w, unsigned h)
    {
        fDisplayedWidth = w;
        fDisplayedHeight = h;
    }
    void SetTotalSize(unsigned w, unsigned h)
    {
        fTotalWidth = w;
        fTotalHeight = h;
    }
    void DropIOParams() { fIOParams.reset(); }

    // Loading steps (Retrieve.cpp).
    bool FileShellIcon(std::mutex* lock);
    void FolderPicture(std::mutex* lock);
    void LoadPicture(const TTB_IOParams& params, TLoadingIO* io, std::mutex* lock);
    void LoadMovie(TLoadingIO* io, std::mutex* lock);
    void LoadRaw(const TTB_IOParams& params, TLoadingIO* io, std::mutex* lock);
    bool ReadWasSound() const;
    // The long side a load should at least give: the fixed buffer size when set, else
    // SizeOffScreen (0: the whole picture).
    int WantedLongSide() const;

private:
    void SetPadding(int& field, int v);
    void ApplyTypeSizeRule();
    // Drops the coded form (the picture is about to change); pixels let go come back first.
    void ForgetCoded();
    // Drops the coded form and whatever was let go without bringing it back: the pixels held
    // (none when they were let go) are about to be replaced.
    void ForgetPicture();
    QImage DecodeCoded(const QByteArray& coded) const;
    QByteArray ReadCodedAgain() const;

    QUuid fUniqueID;
    QString fUnique_Name;
    bool fCanSaveToDB = true;
    bool fAdjourned = false;
    TTB_Thumb_ExploringStatus fExploringStatus = thbNotExplored;
    TTB_Thumb_StoreType fStoreType = tbstore_Thumb;
    int fUserTag = 0;
    void* fUserPointer = nullptr;

    TTB_SourceType fSourceType = st_General;
    TTB_SourceFileType fFileType = ft_Other;
    TSearchRec fSearchRec;
    QString fSourceFileName, fSourceFileNameShort, fSourceFilePath, fSourceFileExtension;
    TDateTime fSourceFileDate = 0;
    qint64 fSourceFileSize = 0;
    int fSourceFileWidth = 0;
    int fSourceFileHeight = 0;
    int fSourceFileRes = 150;
    int fSourceFileTypeInt = 0;
    QString fSourceFileTypeDescr;
    TDateTime fCreationDate = -700000.0;
    TTB_WIAItemRef fAttachedWIAItem;
    TThumbPortableDeviceInfo fAttachedWPDInfo;
    const TTB_Browser_InternetParams* fInternetOptions = nullptr;

    bool fSourceHasIOParams_Basic = false;
    std::unique_ptr<TTB_IOParams> fIOParams;
    bool fSourceHasExif = false, fSourceHasIPTC = false, fSourceHasDICOM = false,
         fSourceHasXMP = false;
    TDateTime fSourceExifFileDate = -1.0;
    QString fSourceExif_XPTitle, fSourceExif_XPAuthor, fSourceExif_XPSubject,
        fSourceExif_XPComments, fSourceExif_XPKeywords;
    int fSourceExif_XPRating = 0;
    int fSourceExif_Orientation = 0;
    bool fSourceExif_GetThumb = false;
    TThumbsbrowser_MetaTags* fMetaTags = nullptr;
    TThumbsbrowser_MetaData_Options* fMetaOptions = nullptr;

    QImage fBitmap;
    QByteArray fCoded; // the cache's JPEG of the picture, or empty
    int fCodedTurn = 0; // the EXIF orientation turned after decoding it (0: none)
    QSize fCodedSize; // the picture's size while its pixels are let go
    bool fPixelsDropped = false;
    bool fCodedLetGo = false; // neither pixels nor the coded form held: the cache has them
    bool fCodedUndecoded = false; // kept coded as read, never decoded (a load worker's copy)
    std::shared_ptr<TThumbPixelBuffers> fPixelBuffers;
    TResampleFilter fResampleFilter = rfLinear;
    TResampleFilter fDisplayFilter = rfLinear;
    unsigned fSizeOnScreenW = 100, fSizeOnScreenH = 100;
    int fSizeOffScreen = 100;
    int fSizeOffScreenW = -1, fSizeOffScreenH = -1;
    unsigned fDisplayedWidth = 0, fDisplayedHeight = 0;
    unsigned fTotalWidth = 104, fTotalHeight = 104;
    TTB_GraphicResources* fResources = nullptr;
    std::shared_ptr<TTB_Thumb_Colors> fColors; // null: the defaults
    static const TTB_Thumb_Colors& DefaultColors();

    int fFrameSize = 2;
    int fFrameRoundnessPerc = 8, fCaptionRoundnessPerc = 10, fTitleRoundnessPerc = 0;
    int fBackPadding[4] = { 0, 0, 0, 0 };
    int fFramePadding[4] = { 2, 2, 2, 2 };
    bool fSelected = false;
};

// ---- TThumbEx ---------------------------------------------------------------------------------

// The handlers a thumb calls back, but OnPictureLoaded and OnBufferLoaded. A browser's thumbs all
// have the same ones: they share one record, and a thumb given a handler of its own gets its own
// copy first.
struct TTB_Thumb_Handlers
{
    TThumbNotifyEvent OnVisibleChange, OnSelectedChange, OnCheckedChange, OnRotatedChange;
    // The source file name changed (the browser re-keys its list of thumbs).
    TThumbNotifyEvent OnSourceFileNameChange;
    TTB_Thumb_OnCustomDraw OnCustomDrawPicture, OnCustomDrawFrame, OnCustomDrawThumbBackground,
        OnCustomDrawAfterDraw;
    TTB_Thumb_OnCustomDrawText OnCustomDrawCaption, OnCustomDrawTopTitle, OnCustomDrawBottomTitle;
    TTB_Thumb_OnGetCaptionInfo OnGetCaptionInfo;
    TTB_Thumb_OnGetCaptionIdx OnGetCaptionIdx;
    TTB_Thumb_OnSyncPropertyChanged OnSyncPropertyChanged;
};

class TThumbEx : public TThumb
{
public:
    // `OwnerCanvas` is the device texts are measured for (the browser's widget); it must be
    // given (std::invalid_argument "Owner Canvas cannot be nil"). It is only used by the layout,
    // on the main thread.
    TThumbEx(TTB_Thumb_Originator theOriginator, QPaintDevice* OwnerCanvas, bool bVisible);
    TThumbEx(TTB_Thumb_Originator theOriginator, QPaintDevice* OwnerCanvas,
             std::shared_ptr<TThumbUserObject> aUserObject, bool bVisible);
    ~TThumbEx() override;

    QPaintDevice* OwnerCanvas() const { return fOwnerCanvas; }
    TTB_Thumb_Originator Originator() const { return fOriginator; }
    void SetOriginator(TTB_Thumb_Originator v) { fOriginator = v; }

    // ---- Copying
    void Assign(const TThumb* source) override;
    void AssignStatus(const TThumb* source) override;
    void AssignFileLoadingInfo(const TThumb* source) override;
    void AssignInfo(const TThumb* source, bool bRefresh) override;
    void AssignLayout(const TThumb* source, bool bRefresh) override;
    // Every handler except OnPictureLoaded.
    void AssignEvents(const TThumbEx* srcthumb);
    // Unhooks every handler (a worker copy).
    void ClearEvents();

    void SetSourceType(TTB_SourceType v) override;
    void InitFromSearchRecord(const TSearchRec& sr, const QString& thefolder_slashed) override;
    void RefreshDimensions() override;
    void ForceRefreshDimensions() { RefreshDimensions(); }

    // ---- Marks (each writer raises its event also when the value did not change, unless the
    // events are locked)
    bool Visible() const { return fVisible; }
    void SetVisible(bool v);
    void SetSelected(bool v) override;
    bool Checked() const { return fChecked; }
    void SetChecked(bool v);
    TTB_Thumb_RotationMode RotateMode() const { return fRotateMode; }
    void SetRotateMode(TTB_Thumb_RotationMode v);
    bool SatisfiesCondition(TTB_Browser_PickCondition condition) const;

    // ---- Titles, rating, keywords (raise OnSyncPropertyChanged unless the events are locked)
    QString TopTitle() const { return fTopTitle; }
    void SetTopTitle(const QString& v);
    QString BottomTitle() const { return fBottomTitle; }
    const QString& TopTitleRef() const { return fTopTitle; }
    const QString& BottomTitleRef() const { return fBottomTitle; }
    void SetBottomTitle(const QString& v);
    int Rating() const { return fRating; }
    void SetRating(int v);
    QString Keywords() const { return fKeywords; }
    void SetKeywords(const QString& v);

    // ---- Locks
    void Events_Lock() { ++fEventsLock; }
    void Events_UnLock();
    bool EventsLocked() const { return fEventsLock > 0; }
    void Layout_Lock() { ++fLayoutLock; }
    void Layout_UnLock();
    bool LayoutLocked() const { return fLayoutLock > 0; }

    // ---- Layout and captions
    TTB_Thumb_Layout_Type LayoutType() const { return fLayoutType; }
    void SetLayoutType(TTB_Thumb_Layout_Type v);
    TTB_Thumb_ShowSettings ShowSettings() const { return fShowSettings; }
    void SetShowSettings(TTB_Thumb_ShowSettings v);
    TTB_Thumb_CaptionStyle CaptionStyle() const { return fCaptionStyle; }
    void SetCaptionStyle(TTB_Thumb_CaptionStyle v);
    bool CaptionIncludeInFrame() const { return fCaptionIncludeInFrame; }
    void SetCaptionIncludeInFrame(bool v);
    TTB_Thumb_MouseOverOptions MouseOverOptions() const { return fMouseOverOptions; }
    void SetMouseOverOptions(TTB_Thumb_MouseOverOptions v) { fMouseOverOptions = v; }
    const QFont* CaptionFont() const { return fCaptionFont; }
    void SetCaptionFont(const QFont* v);
    int FontHeight() const { return fFontHeight; }
    void SetFontHeight(int v) { fFontHeight = v; }
    QString CaptionMissingText() const { return fCaptionMissingText; }
    void SetCaptionMissingText(const QString& v);
    TTB_Thumb_CaptionsSettings CaptionSettings() const { return fCaptionSettings; }
    void SetCaptionSettings(TTB_Thumb_CaptionsSettings v);
    // The caption rows, built first where the thumb's file facts changed since (a thumb listed
    // from a folder has its rows made when they are first read, mostly when it is painted).
    TTB_Thumb_Captions* Captions() const
    {
        EnsureCaptions();
        return fCaptions.get();
    }
    // Builds the caption rows when they wait for it.
    void EnsureCaptions() const;
    // The rectangles of the small elements. Thumbs copied from one another share them until one
    // lays itself out differently: read them, never keep the pointer across a layout.
    const TTB_Thumb_LayoutElements* LayoutElements() const { return fLayoutElements.get(); }
    unsigned CaptionHeight() const { return fCaptionHeight; }
    unsigned CaptionWidth() const { return fCaptionWidth; }
    QRect TotalRect() const { return QRect(0, 0, int(TotalWidth()), int(TotalHeight())); }
    TTB_Browser_StyleOptions* BrowserStyleOptions() const { return fBrowserStyleOptions; }
    void SetBrowserStyleOptions(TTB_Browser_StyleOptions* v) { fBrowserStyleOptions = v; }
    TTB_Thumb_DropShadowOptions* DropShadowOptions() const { return fDropShadowOptions; }
    void SetDropShadowOptions(TTB_Thumb_DropShadowOptions* v) { fDropShadowOptions = v; }
    QPoint ClickPoint() const { return fClickPoint; }
    void SetClickPoint(const QPoint& v) { fClickPoint = v; }
    int LastVisibleIdx() const { return fLastVisibleIdx; }
    void SetLastVisibleIdx(int v) { fLastVisibleIdx = v; }
    int ThumbTag = 0; // the loader's index of the browser's thumb a worker copy was made from

    // The cap_General rows: SetCaption replaces them with one row; GetCaption joins them with
    // CR LF.
    void SetCaption(const QString& value);
    QString GetCaption() const;

    // The caption kinds in the browser's order, used by a worker copy in place of
    // OnGetCaptionIdx (a snapshot taken on the main thread); empty on the browser's own thumbs.
    const std::vector<TTB_Thumb_CaptionsSetting>& CaptionOrderSnapshot() const
    {
        return fCaptionOrder;
    }
    void SetCaptionOrderSnapshot(std::vector<TTB_Thumb_CaptionsSetting> order)
    {
        fCaptionOrder = std::move(order);
    }
    // The caption kind at a slot position (0..28): the snapshot when there is one, else
    // OnGetCaptionIdx, else the kind of that ordinal.
    TTB_Thumb_CaptionsSetting CaptionKindAt(int position) const;

    // Rebuilds the caption rows from the thumb's data (the host's general rows stay).
    virtual void RefreshCaptions();

    // ---- Cell geometry, captions, hit testing (KVRComps_ThumbsBrowser_Thumbs_Layout.cpp) and
    // painting (KVRComps_ThumbsBrowser_Thumbs_Paint.cpp). Coordinates are relative to the cell,
    // whose top-left corner is (0, 0); rectangles hold their right and bottom edges.
    QRect FramedRect() const { return fFramedRect; }
    QRect ThumbRect() const { return fThumbRect; }
    // The box the picture is centred in.
    QRect RestrictedRect() const { return fRestrictedRect; }
    QRect CaptionRect() const { return fCaptionRect; }
    // The picture box and displayed size for a picture of W0 x H0 (the buffer, or the buffer
    // turned by a quarter for a thumb with a rotation mark). An empty size gives the thumb area
    // and a displayed size of 0 x 0.
    void ComputePictureBox(int W0, int H0);
    // Rebuilds the rows of the kinds in K into `target`; the host's rows of `target` stay.
    void BuildCaptions(TTB_Thumb_CaptionsSettings K, TTB_Thumb_Captions& target);
    // The text of a caption row of `kind` (K: the kinds being built). False: no row.
    bool CaptionText(TTB_Thumb_CaptionsSetting kind, TTB_Thumb_CaptionsSettings K, QString& text);
    // The rectangle of a hit kind; (-1, -1, -1, -1) for a kind without one.
    QRect GetRect(TTB_Thumb_HitRectResult HitPoint) const;
    TTB_Thumb_HitRectResult GetMouseHitResult(int X, int Y) const;
    TTB_Thumb_MouseUpResult HandleMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift,
                                          int X, int Y, TTB_Thumb_HitRectResult& HitResult) const;
    QString GetHintText();
    // Draws the cell with its top-left corner at (x0, y0) of `cv` (a 32-bit picture). What lies
    // beneath shows through the transparent parts. A previewRating of 0..5 draws the stars as if
    // the thumb had that rating (its own rating stays); -1 draws its own.
    void PaintToCanvas(QImage& cv, int x0, int y0, bool bMouseOver, bool roughmode,
                       int previewRating = -1);
    // A text shortened to fit `width` pixels in `font`: characters go from the end until it is
    // narrower than width - 4, then ".." and, when it has one, its extension are put back.
    static QString ShortenCaptionText(const QString& text, const QFont& font, int width);

private:
    void MeasureLineHeight();
    QSize ElementSize(TTB_Thumb_ShowSetting shown, TTB_Browser_Style_ThemeElement themed,
                      TTB_Thumb_GraphicResourceType picture) const;

    QRect fFramedRect, fThumbRect, fRestrictedRect, fCaptionRect;

public:
    bool HasConsistentOrientation() const;

    // ---- User object (shared with every copy of the thumb)
    std::shared_ptr<TThumbUserObject> UserObject() const { return fUserObject; }
    void SetUserObject(std::shared_ptr<TThumbUserObject> v);
    std::shared_ptr<TThumbUserObject> LinkedObject() const { return fUserObject; }
    void SetLinkedObject(std::shared_ptr<TThumbUserObject> v) { fUserObject = std::move(v); }
    // Kept for hosts that set it; the object is freed when the last thumb holding it lets go,
    // whether or not a thumb "owns" it.
    bool OwnUserObject() const { return fOwnUserObject; }
    void SetOwnUserObject(bool v) { fOwnUserObject = v; }
    void DeleteUserObject();

    // ---- Events
    TThumbNotifyEvent OnPictureLoaded;
    // The other handlers, shared with the thumbs this one was copied from or to (read them,
    // never keep the reference across a change); EditHandlers gives this thumb a copy of its own
    // first.
    const TTB_Thumb_Handlers& Handlers() const { return fHandlers ? *fHandlers : NoHandlers(); }
    TTB_Thumb_Handlers& EditHandlers();
    // The shared record itself (null: no handler), for a browser that hands one record to all
    // its thumbs.
    const std::shared_ptr<TTB_Thumb_Handlers>& HandlersRecord() const { return fHandlers; }
    void ShareHandlersRecord(std::shared_ptr<TTB_Thumb_Handlers> v) { fHandlers = std::move(v); }

    // ---- Loading
    void RetrieveFromSourceFile_EX(const QString& theFilename,
                                   const TTB_Browser_FileReaderFunction& theExternaFileReader,
                                   std::mutex* theCriticalSection,
                                   bool bUseCriticalSection_whenNeeded,
                                   TLoadingIOSlot* theLoadingIO = nullptr);
    void GetBasicIOParamsFromIO(const TTB_IOParams& aio) override;
    void FinishRetrieve(bool keepPicture, bool canSaveToDB) override;
    // ---- Thumbnail cache (KVRComps_ThumbsBrowser_Thumbs_DB.cpp). Each holds
    // theDBCriticalSection (the session's lock; may be null) around its calls; a null or
    // inactive cache does nothing.
    // The cache's answer for Unique_Name and SizeOffScreen; TERcdDoesntExist (index -1) when
    // the cache is inactive.
    struct TTB_DB_ThumbExistResult ExistsinDB(std::recursive_mutex* theDBCriticalSection,
                                              class TThumbsBrowser_DB* theDB,
                                              const QUuid& theSessionGuid);
    // Reads the cached picture and facts into the thumb (thumbnail thumbs only): with bSeek the
    // record of Unique_Name, without it the one under the session's cursor. On success the
    // thumb is current, its captions are rebuilt and its buffer is turned upright
    // (TurnBufferUpright). False when nothing was read.
    bool RetrieveFromDB(std::recursive_mutex* theDBCriticalSection, TThumbsBrowser_DB* theDB,
                        const QUuid& theSessionGuid, bool bSeek);
    // RetrieveFromDB in two steps, so that a caller holding the session's lock across the
    // existence check and the read decodes the picture after letting the lock go: ReadFromDB
    // reads the record with its picture still coded; TakeFromDB decodes it and takes it all.
    bool ReadFromDB(std::recursive_mutex* theDBCriticalSection, TThumbsBrowser_DB* theDB,
                    const QUuid& theSessionGuid, bool bSeek, struct TTB_DB_ThumbValues& values);
    bool TakeFromDB(TTB_DB_ThumbValues& values);
    // TakeFromDB for a thumb whose picture is not shown now: the record's JPEG is kept coded and
    // decoded only when asked for (KeepCodedUndecoded); a JPEG whose frame header gives no size
    // is decoded as TakeFromDB does.
    bool TakeCodedFromDB(TTB_DB_ThumbValues& values);
    // Fills a lookup entry of the cache (TThumbsBrowser_DB::ThumbsLookUp) as ReadFromDB asks
    // (thumbnail thumbs only); a read entry is then taken with TakeFromDB.
    void PrepareDBLookup(struct TTB_DB_Lookup& e);
    // Stores the thumb as the cache's answer asks (insert, rewrite, parameters only, or delete
    // when pictures are not allowed); gives that answer.
    TTB_DB_ThumbExistResult SaveToDB(std::recursive_mutex* theDBCriticalSection,
                                     TThumbsBrowser_DB* theDB, const QUuid& theSessionGuid,
                                     bool bAllowSavePic);
    // Rewrites the parameters of a fully matching record (titles, rating, keywords changed).
    // After the thumb rewrote its own file, formerUniqueName names the record as it was keyed
    // before; the record then takes the file's new key.
    bool EditDBRcd(std::recursive_mutex* theDBCriticalSection, TThumbsBrowser_DB* theDB,
                   const QUuid& theSessionGuid, const QString& formerUniqueName = QString());
    // The thumb's cache record values, and the values read back from a record.
    void GetDBValues(struct TTB_DB_ThumbValues& values) const;
    void SetDBValues(const TTB_DB_ThumbValues& values);
    // Whether thumbs are turned upright by their EXIF orientation: the metadata options' setting,
    // on when the thumb has none.
    bool TurnsUpright() const;
    // Turns the buffer upright by SourceExif_Orientation when TurnsUpright. The cache keeps the
    // buffer as decoded; every load turns it once, from the file or from the cache.
    void TurnBufferUpright();
    bool RetrieveParamsFromWIA(const TTB_WIAItemRef& aWIAItem,
                               const Platform::DeviceEntry* known = nullptr) override;
    bool InitFromWPDEntry(const QString& DevID, const Platform::DeviceEntry& entry) override;

    // ---- Metadata (KVRComps_ThumbsBrowser_Thumbs_Meta.cpp). A thumb can read with MetaTags and
    // full parameters, and can write when it can read.
    bool MetaData_CanRead();
    bool MetaData_CanWrite();
    void MetaData_Read(TThumbsbrowser_MetaData_Field* theField);
    void MetaData_Write(const TThumbsbrowser_MetaData_Field* theField, bool bInjectToFile);
    // Writes the edited fields into the file (TB_SaveMetaFields: the file's own metadata with
    // the fields applied), then empties the list. The file's new date and size become the
    // thumb's (its Unique_Name follows). False when nothing could be written (the list is then
    // kept).
    bool MetaData_SaveChangesToFile();
    void MetaData_SyncRead(TThumbsbrowser_MetaData_SyncType syncType, const QString& syncTagStr);
    void MetaData_SyncWrite(TThumbsbrowser_MetaData_SyncType syncType, const QString& syncTagStr);

protected:
    // Not held back by locked events: the browser keys its list by the name.
    void SourceFileNameChanged() override
    {
        if (const auto& h = Handlers().OnSourceFileNameChange)
            h(this);
    }

private:
    void Raise(const TThumbNotifyEvent& event);
    void RaiseSync(TThumbsbrowser_MetaData_SyncType syncType);

    static const TTB_Thumb_Handlers& NoHandlers();

    std::shared_ptr<TTB_Thumb_Handlers> fHandlers; // null: no handler
    QPaintDevice* fOwnerCanvas;
    TTB_Thumb_Originator fOriginator;
    TTB_Thumb_Layout_Type fLayoutType = ltVertical;
    std::shared_ptr<TThumbUserObject> fUserObject;
    bool fOwnUserObject = false;
    QPoint fClickPoint { -1, -1 };
    std::shared_ptr<TTB_Thumb_LayoutElements> fLayoutElements; // shared, copied before a change
    bool fChecked = true;
    TTB_Thumb_RotationMode fRotateMode = TRmNone;
    TTB_Thumb_ShowSettings fShowSettings;
    int fFontHeight = -1;
    std::unique_ptr<TTB_Thumb_Captions> fCaptions;
    mutable bool fCaptionsPending = false; // the rows wait to be built (EnsureCaptions)
    const QFont* fCaptionFont = nullptr;
    QString fCaptionMissingText = QStringLiteral("????");
    unsigned fCaptionHeight = 0, fCaptionWidth = 0;
    TTB_Thumb_CaptionsSettings fCaptionSettings { cap_ShowFileName, cap_ShowDateTime };
    bool fVisible;
    int fEventsLock = 0;
    int fLayoutLock = 0;
    QString fTopTitle, fBottomTitle, fKeywords;
    int fRating = 0;
    TTB_Thumb_MouseOverOptions fMouseOverOptions { moFrameBg, moFrameBorder, moCaptionBg,
                                                   moCaptionText };
    TTB_Thumb_CaptionStyle fCaptionStyle = capSt_RowsCentered;
    bool fCaptionIncludeInFrame = false;
    TTB_Browser_StyleOptions* fBrowserStyleOptions = nullptr;
    TTB_Thumb_DropShadowOptions* fDropShadowOptions = nullptr;
    int fLastVisibleIdx = -1;
    std::vector<TTB_Thumb_CaptionsSetting> fCaptionOrder;
    struct TMetaEdits;
    // The edited fields and the metadata record they are written into, made on first need.
    std::shared_ptr<TMetaEdits> fEditedFields;
};

// The thumb a browser creates and hands out. A browser makes them by the ten thousand at a time:
// they are carved out of blocks of memory taken from the system whole and faulted in at once,
// and a block goes back when its last thumb is freed (any thread may free a thumb).
class TBrowserThumb : public TThumbEx
{
public:
    using TThumbEx::TThumbEx;
    // Room made ahead for `count` more thumbs (a folder's entries about to become thumbs), its
    // memory faulted in by a few threads at once; DropReserve gives back what was not taken.
    static void Reserve(std::size_t count);
    static void DropReserve() noexcept;
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
};

// A copy of a browser's thumb for a load worker, made on the main thread: Assign (pixels,
// Unique_Name, marks, layout), the same UniqueID, no handler, and the caption order of the
// source taken as a snapshot.
std::unique_ptr<TBrowserThumb> TB_MakeWorkerCopy(const TThumbEx& source);
