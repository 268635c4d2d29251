/*
 * Keeps the state of a browser thumb (source names, key, picture buffer, sizes, captions, events)
 * and supplies the memory browser thumbs live in. InitFromSearchRecord sets names, type and key
 * and marks a thumb as not yet retrieved; FinishRetrieve later turns the loaded picture in fBitmap
 * into an RGB buffer, shrinks it where wanted and marks the thumb done. Changes to size or layout
 * end in RefreshDimensions, which TThumbEx can hold back with a layout lock. Copies share colours,
 * handlers and layout records until one side edits its own. TB_MakeWorkerCopy prepares a copy
 * without event handlers, and TThumbBlocks serves new and delete from mapped blocks under one
 * mutex.
 */
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "KVRComps_ThumbsBrowser_utils.h"

#include "Imaging.h"
#include "MainThread.h"
#include "Paths.h"
#include "Shell.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>

#include <array>
#include <cmath>
#include <stdexcept>

#include <mutex>
#include <new>

#include <sys/mman.h>
#include <sys/stat.h>

namespace {

// For the types named here the size in fSearchRec is kept as given; ApplyTypeSizeRule replaces it
// with -1 for the others.
bool KeepsFindRecordSize(TTB_SourceType type)
{
    return type == st_File || type == st_Folder || type == st_FolderNav || type == st_URL;
}

} // namespace

// Looks one path up with stat, so a symbolic link gives the date and size of its target. Returns
// false for an empty path or a failed lookup and leaves rec untouched then, which lets
// RecreateUniqueName pass in the old record as a fallback.
bool TB_FindSearchRec(const QString& path, TSearchRec& rec)
{
    if (path.isEmpty())
        return false;
    QString cleaned = path;
    // Trailing slashes would leave an empty name below: "/a/b//" becomes "/a/b" and gives the name
    // "b". The size test stops at one character, so the root "/" is still looked up as itself, and
    // its name is empty.
    while (cleaned.size() > 1 && cleaned.endsWith(QLatin1Char('/')))
        cleaned.chop(1);
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(cleaned).constData(), &st) != 0)
        return false;
    TSearchRec found;
    found.Time = TB_SearchRecDate(st);
    // A folder's size on disk is replaced by 0, so it cannot make the key built from name, size
    // and date vary.
    found.Size = S_ISDIR(st.st_mode) ? 0 : qint64(st.st_size);
    found.Attr = S_ISDIR(st.st_mode) ? faDirectory : 0;
    const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
    found.Name = slash >= 0 ? cleaned.mid(slash + 1) : cleaned;
    rec = found;
    return true;
}

// Returns the picture as RGB888, with see-through parts blended over white. The result can be null
// when memory runs out, and FinishRetrieve tests for that after calling this.
QImage TB_ThumbOnWhite(const QImage& picture)
{
    if (!picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_RGB888);
    QImage result(picture.size(), QImage::Format_RGB888);
    if (result.isNull())
        return result; // no memory for a picture this large
    // A new QImage holds undefined pixels, so the white has to be laid down before the picture is
    // drawn over it.
    result.fill(Qt::white);
    QPainter painter(&result);
    painter.drawImage(0, 0, picture);
    painter.end();
    return result;
}

// An exact buffer size counts only when both sides are set: 120 by 90 gives 120. Otherwise the
// single size applies, and a negative one is returned as 0.
int TThumb::WantedLongSide() const
{
    if (fSizeOffScreenW > 0 && fSizeOffScreenH > 0)
        return std::max(fSizeOffScreenW, fSizeOffScreenH);
    return std::max(fSizeOffScreen, 0);
}

// ==== TThumb ====================================================================================

QUuid TThumb::NewUniqueID()
{
    // A random (version 4) identifier, its fields taken straight from the random words. Thumbs
    // are made by several threads at once: each draws from a generator of its own, seeded from
    // the process's shared one (which has a lock) when the thread makes its first thumb.
    thread_local QRandomGenerator generator = [] {
        // Eight random words seed the thread's own generator; the shared one is touched once per
        // thread, not once per thumb.
        std::array<quint32, 8> seed {};
        QRandomGenerator::global()->fillRange(seed.data(), qsizetype(seed.size()));
        return QRandomGenerator(seed.data(), qsizetype(seed.size()));
    }();
    std::array<quint32, 4> words {};
    generator.fillRange(words.data(), qsizetype(words.size()));
    // Picks one of the eight bytes held in words 2 and 3, lowest byte first: byte(5) is bits 8 to
    // 15 of words[3].
    const auto byte = [&](int i) { return uchar(words[size_t(2 + i / 4)] >> (8 * (i % 4))); };
    // The masks set the fixed bits of a version 4 identifier: the third field begins with hex
    // digit 4, and the top two bits of byte 0 become 10, the standard variant. The remaining bits
    // stay random.
    return QUuid(words[0], ushort(words[1]), ushort(((words[1] >> 16) & 0x0FFF) | 0x4000),
                 uchar((byte(0) & 0x3F) | 0x80), byte(1), byte(2), byte(3), byte(4), byte(5),
                 byte(6), byte(7));
}

TThumb::TThumb()
    : fUniqueID(NewUniqueID())
    , fBitmap(0, 0, QImage::Format_RGB888)
{
}

const TTB_Thumb_Colors& TThumb::DefaultColors()
{
    static const TTB_Thumb_Colors defaults;
    return defaults;
}

namespace {

// A record shared between thumbs, made this thumb's own before it is changed.
template <class T>
T& OwnRecord(std::shared_ptr<T>& record)
{
    // A missing record starts from its default values. One held by others too is copied first, so
    // that they keep seeing the old values; a sole holder edits in place without a copy.
    if (!record)
        record = std::make_shared<T>();
    else if (record.use_count() > 1)
        record = std::make_shared<T>(*record);
    return *record;
}

} // namespace

TTB_Thumb_Colors& TThumb::EditColors()
{
    return OwnRecord(fColors);
}

TThumb::~TThumb()
{
    // The destructor tells the pixel buffers to drop this thumb if its pixels were let go, since
    // they know it by its address.
    if (fPixelBuffers && fPixelsDropped)
        fPixelBuffers->Drop(this);
}

void TThumb::SetAdjournedFalse(const QString& newUniqueName)
{
    fUnique_Name = newUniqueName;
    fAdjourned = false;
}

// Ignores an unspecified or unchanged type. A real change keeps the unique name but clears
// fAdjourned, the flag FinishRetrieve sets, so the thumb counts as not retrieved for its new store
// type.
void TThumb::SetStoreType(TTB_Thumb_StoreType v)
{
    if (v == tbStore_Unspecified || v == fStoreType)
        return;
    fStoreType = v;
    SetAdjournedFalse(fUnique_Name);
}

// Builds the key again from the file as it is now. If the file cannot be found, the record the
// thumb already had is used, so the key then rests on the last known size and date.
QString TThumb::RecreateUniqueName()
{
    TSearchRec rec = fSearchRec;
    TB_FindSearchRec(fSourceFileName, rec);
    InitFromSearchRecord(rec, TB_ParentFolder(fSourceFileName));
    return fUnique_Name;
}

void TThumb::ApplyTypeSizeRule()
{
    if (!KeepsFindRecordSize(fSourceType))
        fSearchRec.Size = -1;
}

void TThumb::SetSourceType(TTB_SourceType v)
{
    fSourceType = v;
    ApplyTypeSizeRule();
}

void TThumb::SetSourceFileName(const QString& v)
{
    // A URL is split by its own helpers. A path is cut after its last slash: "/a/b/c.jpg" gives
    // "/a/b/" and "c.jpg". With no slash the index is -1, so the folder part is empty and the
    // short name is the whole text.
    if (fSourceType == st_URL) {
        SetSourceNameParts(v, TB_UrlPath(v, false), TB_UrlFileName(v, false));
    } else {
        const qsizetype slash = v.lastIndexOf(QLatin1Char('/'));
        SetSourceNameParts(v, v.left(slash + 1), v.mid(slash + 1));
    }
}

// The parts are taken by value, so a caller may pass one of this thumb's own name fields without
// it changing halfway through.
void TThumb::SetSourceNameParts(QString full, QString path, QString shortName)
{
    const bool changed = fSourceFileName != full;
    // The extension is read before the full name is moved away on the next line.
    fSourceFileExtension = Platform::ExtractFileExt(full);
    fSourceFileName = std::move(full);
    fSourceFilePath = std::move(path);
    fSourceFileNameShort = std::move(shortName);
    // Announced last, when the four name fields agree with each other, and skipped when the full
    // name is the same as before.
    if (changed)
        SourceFileNameChanged();
}

bool TThumb::Source_IS_FileSystem() const
{
    return fSourceType == st_File || fSourceType == st_Folder;
}

bool TThumb::Source_IS_WIA() const
{
    return fSourceType == st_WIA;
}

bool TThumb::Source_IS_WPD() const
{
    return fSourceType == st_WPDFile || fSourceType == st_WPDFolder
        || fSourceType == st_WPDFolderNav;
}

// Gives the file's parameters, reading them on first use and again after the name changes. The
// thumb owns the result, so a pointer held by a caller ends when the parameters are next replaced.
// It can be null, for instance for a source that is not a file.
const TTB_IOParams* TThumb::IOParams()
{
    // Names compare exactly: two names differing in case are two files here. The file is looked
    // at only when its parameters have to be read.
    if (fSourceType == st_File && (!fIOParams || fIOParams->FileName != fSourceFileName)
        && QFileInfo(fSourceFileName).isFile()) {
        auto params = std::make_unique<TTB_IOParams>();
        TB_ReadIOParams(fSourceFileName, *params);
        // The embedded thumbnail is let go, so that each thumb does not keep those bytes in memory
        // for as long as it holds its parameters.
        params->ExifThumbnail = QByteArray();
        fIOParams = std::move(params);
    }
    return fIOParams.get();
}

void TThumb::SetZeroBitmap()
{
    ForgetPicture();
    fBitmap = QImage(0, 0, QImage::Format_RGB888);
}

// A null picture is ignored and the old one stays; SetZeroBitmap is the way to empty a thumb. The
// former picture's coded state is forgotten before the new one goes in, so that it cannot stand in
// for it later.
void TThumb::AssignOffScreenBitmap(const QImage& bitmap)
{
    if (bitmap.isNull())
        return;
    ForgetPicture();
    fBitmap = bitmap;
    RefreshDimensions();
}

void TThumb::SetSizeOnScreenW(unsigned v)
{
    fSizeOnScreenW = v;
    RefreshDimensions();
}

void TThumb::SetSizeOnScreenH(unsigned v)
{
    fSizeOnScreenH = v;
    RefreshDimensions();
}

void TThumb::SetSizeOffScreen(int v)
{
    fSizeOffScreen = v;
    // A single size replaces an exact width and height set before; -1 makes WantedLongSide and
    // FinishRetrieve fall back to the proportional rule.
    fSizeOffScreenW = -1;
    fSizeOffScreenH = -1;
    RefreshDimensions();
}

void TThumb::SetResources(TTB_GraphicResources* v)
{
    fResources = v;
    RefreshDimensions();
}

void TThumb::SetFrameSize(int v)
{
    fFrameSize = v;
    RefreshDimensions();
}

void TThumb::SetFrameRoundnessPerc(int v)
{
    fFrameRoundnessPerc = v;
    RefreshDimensions();
}

void TThumb::SetCaptionRoundnessPerc(int v)
{
    fCaptionRoundnessPerc = v;
    RefreshDimensions();
}

void TThumb::SetTitleRoundnessPerc(int v)
{
    fTitleRoundnessPerc = v;
    RefreshDimensions();
}

void TThumb::SetPadding(int& field, int v)
{
    field = v;
    RefreshDimensions();
}

bool TThumb::SaveThumbToFile(const QString& theFilename, int quality) const
{
    if (IsEmpty() || theFilename.isEmpty())
        return false;
    // The picture writers of the imaging layer, by the file's extension.
    TTB_ImageIO io;
    io.Bitmap = IEBitmap();
    // Maps 0 to 100 onto 40 to 100, so the JPEG quality never drops below 40: 0 gives 40, 50 gives
    // 70 and 100 stays 100.
    io.SaveOptions.jpegQuality = std::clamp(quality, 0, 100) * 60 / 100 + 40;
    io.SaveOptions.pngCompression = 9;
    return TB_SaveImageFile(io, theFilename);
}

void TThumb::AssignStatus(const TThumb* source)
{
    if (!source)
        return;
    fAdjourned = source->fAdjourned;
    fExploringStatus = source->fExploringStatus;
}

// Takes over the source's picture and file details. The picture arrives in one of three forms: let
// go and to be read back, still coded, or decoded. Copying the form as it stands avoids decoding a
// picture just to copy it.
void TThumb::AssignFileLoadingInfo(const TThumb* source)
{
    if (!source)
        return;
    fAdjourned = source->fAdjourned;
    // When a thumb is assigned to itself, ForgetPicture would throw away the very state about to
    // be copied.
    if (source != this) {
        ForgetPicture();
        if (source->fCodedLetGo) {
            // Read back from the same place, and only when asked for.
            fPixelBuffers = source->fPixelBuffers;
            fBitmap = QImage();
            fPixelsDropped = true;
            fCodedLetGo = true;
            fCodedSize = source->fCodedSize;
        } else if (source->fCodedUndecoded) {
            // Still coded as the worker read it: decoded only when first asked for.
            fBitmap = QImage();
            fCoded = source->fCoded;
            fPixelsDropped = true;
            fCodedSize = source->fCodedSize;
        } else {
            fBitmap = source->IEBitmap(); // shared until either side changes it
            fCoded = source->fCoded;
        }
        fCodedTurn = source->fCodedTurn;
    }
    // Has to come before fSearchRec is copied: setting the type may put -1 in the record's size,
    // and the copy below then brings in the source's own record whole.
    SetSourceType(source->fSourceType);
    fFileType = source->fFileType;
    fSearchRec = source->fSearchRec;
    fUnique_Name = source->fUnique_Name;
    fCanSaveToDB = source->fCanSaveToDB;
    // The names are copied field by field, not through SetSourceFileName, so nothing is split
    // again and SourceFileNameChanged is not called.
    fSourceFileName = source->fSourceFileName;
    fSourceFileNameShort = source->fSourceFileNameShort;
    fSourceFilePath = source->fSourceFilePath;
    fSourceFileExtension = source->fSourceFileExtension;
    fSourceFileDate = source->fSourceFileDate;
    fSourceFileTypeInt = source->fSourceFileTypeInt;
    fSourceFileTypeDescr = source->fSourceFileTypeDescr;
    fCreationDate = source->fCreationDate;
    fSourceHasIOParams_Basic = source->fSourceHasIOParams_Basic;
    fSourceHasExif = source->fSourceHasExif;
    fSourceHasIPTC = source->fSourceHasIPTC;
    fSourceHasDICOM = source->fSourceHasDICOM;
    fSourceHasXMP = source->fSourceHasXMP;
    fSourceExifFileDate = source->fSourceExifFileDate;
    fSourceExif_XPTitle = source->fSourceExif_XPTitle;
    fSourceExif_XPAuthor = source->fSourceExif_XPAuthor;
    fSourceExif_XPSubject = source->fSourceExif_XPSubject;
    fSourceExif_XPComments = source->fSourceExif_XPComments;
    fSourceExif_XPKeywords = source->fSourceExif_XPKeywords;
    fSourceExif_XPRating = source->fSourceExif_XPRating;
    fSourceExif_Orientation = source->fSourceExif_Orientation;
    fSourceExif_GetThumb = source->fSourceExif_GetThumb;
    fSourceFileSize = source->fSourceFileSize;
    fSourceFileWidth = source->fSourceFileWidth;
    fSourceFileRes = source->fSourceFileRes;
    fSourceFileHeight = source->fSourceFileHeight;
    // Each thumb owns its parameters alone, so they are copied in full; a source without any
    // clears those held here.
    if (source->fIOParams)
        fIOParams = std::make_unique<TTB_IOParams>(*source->fIOParams);
    else
        fIOParams.reset();
}

// Copies what the thumb stands for, while AssignLayout copies how it is shown. Passing false for
// bRefresh lets a caller that copies both work out the dimensions once, at the end.
void TThumb::AssignInfo(const TThumb* source, bool bRefresh)
{
    if (!source)
        return;
    fStoreType = source->fStoreType;
    fUserTag = source->fUserTag;
    fUserPointer = source->fUserPointer;
    fAttachedWIAItem = source->fAttachedWIAItem;
    fAttachedWPDInfo = source->fAttachedWPDInfo;
    fMetaTags = source->fMetaTags;
    fMetaOptions = source->fMetaOptions;
    AssignFileLoadingInfo(source);
    if (bRefresh)
        RefreshDimensions();
}

void TThumb::AssignLayout(const TThumb* source, bool bRefresh)
{
    if (!source)
        return;
    fResampleFilter = source->fResampleFilter;
    fDisplayFilter = source->fDisplayFilter;
    fResources = source->fResources;
    fPixelBuffers = source->fPixelBuffers;
    fSizeOnScreenW = source->fSizeOnScreenW;
    fSizeOnScreenH = source->fSizeOnScreenH;
    fSizeOffScreen = source->fSizeOffScreen;
    fSizeOffScreenW = source->fSizeOffScreenW;
    fSizeOffScreenH = source->fSizeOffScreenH;
    fColors = source->fColors; // shared until either side sets one of its own
    fFrameSize = source->fFrameSize;
    fFrameRoundnessPerc = source->fFrameRoundnessPerc;
    fCaptionRoundnessPerc = source->fCaptionRoundnessPerc;
    fTitleRoundnessPerc = source->fTitleRoundnessPerc;
    for (int i = 0; i < 4; ++i) {
        fBackPadding[i] = source->fBackPadding[i];
        fFramePadding[i] = source->fFramePadding[i];
    }
    fTotalWidth = source->fTotalWidth;
    fTotalHeight = source->fTotalHeight;
    fDisplayedWidth = source->fDisplayedWidth;
    fDisplayedHeight = source->fDisplayedHeight;
    if (bRefresh)
        RefreshDimensions();
}

// Unlike the partial Assign methods, which ignore a null source, this one throws. The thumb keeps
// its own unique ID, which is why TB_MakeWorkerCopy sets that separately.
void TThumb::Assign(const TThumb* source)
{
    if (!source)
        throw std::invalid_argument("Cannot assign a nil to a TThumb");
    if (source == this)
        return;
    AssignStatus(source);
    AssignInfo(source, false);
    AssignLayout(source, false);
    RefreshDimensions();
}

// Sets up the thumb from a folder entry or URL record: names, date, size, type and key. The type
// it had before the call decides how the name is split; the new type is derived from the record
// afterwards.
void TThumb::InitFromSearchRecord(const TSearchRec& sr, const QString& thefolder_slashed)
{
    fSearchRec = sr;
    if (fSourceType != st_URL && thefolder_slashed.endsWith(QLatin1Char('/'))
        && !sr.Name.contains(QLatin1Char('/'))) {
        // A folder's entry: its name parts are the folder and the entry's name as given, shared
        // with them rather than cut out of the full name again.
        SetSourceNameParts(thefolder_slashed + sr.Name, thefolder_slashed, sr.Name);
    } else {
        SetSourceFileName(thefolder_slashed + sr.Name);
    }
    fSourceFileDate = sr.Time;
    fSourceFileSize = sr.Size;
    // The URL mark is compared as a whole value and first, so such a record is never tested for
    // the folder bit. Among folders, ".." is the entry that leads upwards.
    if (sr.Attr == faUrlRecord)
        fSourceType = st_URL;
    else if ((sr.Attr & faDirectory) == 0)
        fSourceType = st_File;
    else if (sr.Name == QLatin1String(".."))
        fSourceType = st_FolderNav;
    else
        fSourceType = st_Folder;
    // The key needs the name, size and date set above, so it is made last. Clearing fAdjourned
    // then marks the picture as still to be retrieved.
    fUnique_Name = TB_MakeThumbKey(fSourceFileName, fSourceFileSize, fSourceFileDate);
    fAdjourned = false;
}

// Fits the picture into the on-screen box, keeping its proportions and never enlarging it. The
// total size comes from the box and the frame, not from the picture: a box 200 wide with a frame
// of 3 is 206 wide.
void TThumb::RefreshDimensions()
{
    // A thumb kept coded has no pixels at hand: its picture's size is what counts.
    const QSize picture = PictureSize();
    const qint64 w = picture.width();
    const qint64 h = picture.height();
    const qint64 W = fSizeOnScreenW;
    const qint64 H = fSizeOnScreenH;
    if (W == 0 || H == 0) {
        fDisplayedWidth = 0;
        fDisplayedHeight = 0;
    } else if (h * W >= w * H) { // h / H >= w / W: the height limits
        if (h <= H) {
            fDisplayedWidth = unsigned(w);
            fDisplayedHeight = unsigned(h);
        } else {
            fDisplayedWidth = unsigned(TB_Round(double(H) * double(w) / double(h)));
            fDisplayedHeight = unsigned(H);
        }
    } else if (w <= W) {
        fDisplayedWidth = unsigned(w);
        fDisplayedHeight = unsigned(h);
    } else {
        fDisplayedWidth = unsigned(W);
        fDisplayedHeight = unsigned(TB_Round(double(W) * double(h) / double(w)));
    }
    fTotalWidth = unsigned(W + 2 * fFrameSize);
    fTotalHeight = unsigned(H + 2 * fFrameSize);
}

// Last step of loading: fBitmap already holds the loaded picture. The thumb is marked as retrieved
// even when no picture came or none is to be kept, so an empty result also counts as an answer.
void TThumb::FinishRetrieve(bool keepPicture, bool canSaveToDB)
{
    // The buffer holds what the load gave: a coded form of an earlier picture goes.
    ForgetPicture();
    fCanSaveToDB = canSaveToDB;
    fAdjourned = true;
    ApplyTypeSizeRule();
    if (!keepPicture || IsEmpty()) {
        SetZeroBitmap();
        return;
    }
    // The buffer ends up as RGB888 in each case. Transparency is blended with white first, since a
    // plain conversion would drop the alpha and show whatever colour lay beneath it.
    if (fBitmap.hasAlphaChannel())
        fBitmap = TB_ThumbOnWhite(fBitmap);
    else if (fBitmap.format() != QImage::Format_RGB888)
        fBitmap = fBitmap.convertToFormat(QImage::Format_RGB888);
    if (fBitmap.isNull()) {
        // A whole picture kept at full size may not fit in memory: the thumb stays empty.
        SetZeroBitmap();
        RefreshDimensions();
        return;
    }

    const int w = fBitmap.width();
    const int h = fBitmap.height();
    int bufW = w;
    int bufH = h;
    // An exact size is taken as it is, even if it changes the proportions or enlarges. The single
    // size limits the longer side: 4000 by 3000 with 160 gives 160 by 120, and a picture that
    // already fits is left alone.
    if (fSizeOffScreenW > 0 && fSizeOffScreenH > 0) {
        bufW = fSizeOffScreenW;
        bufH = fSizeOffScreenH;
    } else {
        const int s = fSizeOffScreen;
        if (s <= 0 || (s >= w && s >= h)) {
            // never enlarged
        } else if (h >= w) {
            bufW = TB_Round(double(w) * s / h);
            bufH = s;
        } else {
            bufW = s;
            bufH = TB_Round(double(h) * s / w);
        }
    }
    // Shrinking applies to thumbs stored as such and not to entries that lead upwards. A size of 0
    // or less in fSizeOffScreen leaves it off as well, even when an exact width and height are
    // set.
    bool resize = fSizeOffScreen > 0 && fStoreType == tbstore_Thumb && fSourceType != st_FolderNav
        && fSourceType != st_WPDFolderNav;
    // Called before the scaling, while the buffer still has its full w by h pixels.
    if (OnBufferLoaded)
        OnBufferLoaded(this, w, h, resize, bufW, bufH);
    if (resize && bufW > 0 && bufH > 0 && (bufW != w || bufH != h)) {
        fBitmap = fResampleFilter == rfNearest
            ? fBitmap.scaled(bufW, bufH, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            : Platform::ScaledSmooth(fBitmap, bufW, bufH);
    }
    // A picture without a file has no details of its own, so they are taken from the finished
    // buffer. This comes after the scaling: a buffer of 160 by 120 is recorded as 57600 bytes,
    // three per pixel.
    if (fSourceType == st_General) {
        fSourceFileWidth = fBitmap.width();
        fSourceFileHeight = fBitmap.height();
        fSourceFileSize = qint64(fBitmap.width()) * fBitmap.height() * 3;
        fSourceFileDate = Platform::Now();
        fCreationDate = fSourceFileDate;
    }
    RefreshDimensions();
}

// ==== TThumbEx ==================================================================================

// The elements of a thumb not laid out yet, shared by every new thumb (never changed: a thumb
// copies them before it lays itself out).
std::shared_ptr<TTB_Thumb_LayoutElements> TB_BlankLayoutElements()
{
    // The static pointer is itself a holder, so a thumb using the blank record is never its sole
    // owner.
    static const std::shared_ptr<TTB_Thumb_LayoutElements> blank
        = std::make_shared<TTB_Thumb_LayoutElements>();
    return blank;
}

TThumbEx::TThumbEx(TTB_Thumb_Originator theOriginator, QPaintDevice* OwnerCanvas, bool bVisible)
    : TThumbEx(theOriginator, OwnerCanvas, nullptr, bVisible)
{
}

TThumbEx::TThumbEx(TTB_Thumb_Originator theOriginator, QPaintDevice* OwnerCanvas,
                   std::shared_ptr<TThumbUserObject> aUserObject, bool bVisible)
    : fOwnerCanvas(OwnerCanvas)
    , fOriginator(theOriginator)
    , fUserObject(std::move(aUserObject))
    , fLayoutElements(TB_BlankLayoutElements())
    , fCaptions(std::make_unique<TTB_Thumb_Captions>())
    , fVisible(bVisible)
{
    // The canvas is stored as a plain pointer and not owned here. Throwing at once keeps a thumb
    // without a canvas from coming into being.
    if (!OwnerCanvas)
        throw std::invalid_argument("Owner Canvas cannot be nil");
}

TThumbEx::~TThumbEx() = default;

void TThumbEx::Raise(const TThumbNotifyEvent& event)
{
    if (!EventsLocked() && event)
        event(this);
}

void TThumbEx::RaiseSync(TThumbsbrowser_MetaData_SyncType syncType)
{
    if (const auto& h = Handlers().OnSyncPropertyChanged; h && !EventsLocked())
        h(this, syncType);
}

void TThumbEx::AssignStatus(const TThumb* source)
{
    TThumb::AssignStatus(source);
    const auto* src = dynamic_cast<const TThumbEx*>(source);
    if (!src)
        return;
    fVisible = src->fVisible;
    // The base setter and the bare fields are used so that copying the state does not raise the
    // change events of this thumb.
    TThumb::SetSelected(src->Selected());
    fChecked = src->fChecked;
    fRotateMode = src->fRotateMode;
    fShowSettings = src->fShowSettings;
    fClickPoint = src->fClickPoint;
}

void TThumbEx::AssignFileLoadingInfo(const TThumb* source)
{
    TThumb::AssignFileLoadingInfo(source);
    const auto* src = dynamic_cast<const TThumbEx*>(source);
    if (!src)
        return;
    // The source's rows may still be waiting to be built; copying them before that would give an
    // incomplete set. Once copied they count as built here too, so a later read does not replace
    // them.
    src->EnsureCaptions();
    fCaptions->Assign(*src->fCaptions, true);
    fCaptionsPending = false;
    fTopTitle = src->fTopTitle;
    fBottomTitle = src->fBottomTitle;
    fKeywords = src->fKeywords;
    fRating = src->fRating;
}

void TThumbEx::AssignInfo(const TThumb* source, bool bRefresh)
{
    // The base part is told not to refresh, because titles and captions are still to come and the
    // layout depends on them.
    TThumb::AssignInfo(source, false);
    const auto* src = dynamic_cast<const TThumbEx*>(source);
    if (src) {
        fUserObject = src->fUserObject; // shared: the object lives as long as any thumb holds it
        src->EnsureCaptions();
        fCaptions->Assign(*src->fCaptions);
        fCaptionsPending = false;
        fCaptionSettings = src->fCaptionSettings;
        fTopTitle = src->fTopTitle;
        fBottomTitle = src->fBottomTitle;
        fKeywords = src->fKeywords;
        fRating = src->fRating;
    }
    if (source && bRefresh)
        RefreshDimensions();
}

void TThumbEx::AssignLayout(const TThumb* source, bool bRefresh)
{
    TThumb::AssignLayout(source, false);
    const auto* src = dynamic_cast<const TThumbEx*>(source);
    if (src) {
        fBrowserStyleOptions = src->fBrowserStyleOptions;
        fDropShadowOptions = src->fDropShadowOptions;
        fLayoutType = src->fLayoutType;
        fCaptionMissingText = src->fCaptionMissingText;
        fCaptionFont = src->fCaptionFont;
        fFontHeight = src->fFontHeight;
        fCaptionHeight = src->fCaptionHeight;
        fCaptionWidth = src->fCaptionWidth;
        fCaptionStyle = src->fCaptionStyle;
        fCaptionIncludeInFrame = src->fCaptionIncludeInFrame;
        fMouseOverOptions = src->fMouseOverOptions;
        fLayoutElements = src->fLayoutElements; // shared until either side lays out otherwise
    }
    if (source && bRefresh)
        RefreshDimensions();
}

// The lock keeps the steps of the base Assign from laying the thumb out one by one; the unlock
// then does it once, unless the caller holds a lock of its own. A source that is a plain TThumb
// brings neither events nor extended fields.
void TThumbEx::Assign(const TThumb* source)
{
    const auto* src = dynamic_cast<const TThumbEx*>(source);
    if (!src) {
        TThumb::Assign(source);
        return;
    }
    if (src == this)
        return;
    Layout_Lock();
    TThumb::Assign(source);
    Layout_UnLock();
    AssignEvents(src);
}

void TThumbEx::AssignEvents(const TThumbEx* srcthumb)
{
    if (!srcthumb)
        return;
    fHandlers = srcthumb->fHandlers; // shared until either side sets one of its own
    // OnPictureLoaded is not carried over, so a copy keeps whatever it had set itself.
    OnBufferLoaded = srcthumb->OnBufferLoaded;
}

void TThumbEx::ClearEvents()
{
    fHandlers.reset();
    OnPictureLoaded = nullptr;
    OnBufferLoaded = nullptr;
}

const TTB_Thumb_Handlers& TThumbEx::NoHandlers()
{
    static const TTB_Thumb_Handlers none;
    return none;
}

TTB_Thumb_Handlers& TThumbEx::EditHandlers()
{
    return OwnRecord(fHandlers);
}

void TThumbEx::SetSourceType(TTB_SourceType v)
{
    TThumb::SetSourceType(v);
    // Folders offer no rotate buttons. Changing back to a file type later does not turn them on
    // again.
    if (v == st_Folder || v == st_FolderNav || v == st_WPDFolder || v == st_WPDFolderNav)
        fShowSettings.Exclude(th_ShowRotateButtons);
}

void TThumbEx::InitFromSearchRecord(const TSearchRec& sr, const QString& thefolder_slashed)
{
    TThumb::InitFromSearchRecord(sr, thefolder_slashed);
    // A folder's thumbs are listed by the thousand: their rows are made when first read.
    fCaptionsPending = true;
}

// TThumbEx::RefreshDimensions and RefreshCaptions: KVRComps_ThumbsBrowser_Thumbs_Layout.cpp.

void TThumbEx::SetVisible(bool v)
{
    fVisible = v;
    Raise(Handlers().OnVisibleChange);
}

void TThumbEx::SetSelected(bool v)
{
    TThumb::SetSelected(v);
    Raise(Handlers().OnSelectedChange);
}

void TThumbEx::SetChecked(bool v)
{
    fChecked = v;
    Raise(Handlers().OnCheckedChange);
}

void TThumbEx::SetRotateMode(TTB_Thumb_RotationMode v)
{
    fRotateMode = v;
    Raise(Handlers().OnRotatedChange);
}

bool TThumbEx::SatisfiesCondition(TTB_Browser_PickCondition condition) const
{
    switch (condition) {
    case IfSelected:
        return Selected();
    case IfChecked:
        return fChecked;
    case IfNo_condition:
        return true;
    }
    return true;
}

// The layout is brought up to date before the change is announced, so a handler sees the
// dimensions that go with the new title. Rating and keywords skip the layout step.
void TThumbEx::SetTopTitle(const QString& v)
{
    fTopTitle = v;
    RefreshDimensions();
    RaiseSync(mdSyncTopTitle);
}

void TThumbEx::SetBottomTitle(const QString& v)
{
    fBottomTitle = v;
    RefreshDimensions();
    RaiseSync(mdSyncBottomTitle);
}

void TThumbEx::SetRating(int v)
{
    fRating = v;
    RaiseSync(mdSyncRating);
}

void TThumbEx::SetKeywords(const QString& v)
{
    fKeywords = v;
    RaiseSync(mdSyncKeywords);
}

void TThumbEx::Events_UnLock()
{
    // The count stops at zero, so an extra unlock cannot cancel a lock taken later.
    if (fEventsLock > 0)
        --fEventsLock;
}

void TThumbEx::Layout_UnLock()
{
    if (fLayoutLock > 0)
        --fLayoutLock;
    // With nested locks the outermost unlock lays the thumb out, once for all changes made
    // meanwhile.
    if (!LayoutLocked())
        RefreshDimensions();
}

void TThumbEx::SetLayoutType(TTB_Thumb_Layout_Type v)
{
    fLayoutType = v;
    RefreshDimensions();
}

void TThumbEx::SetShowSettings(TTB_Thumb_ShowSettings v)
{
    fShowSettings = v;
    RefreshDimensions();
}

void TThumbEx::SetCaptionStyle(TTB_Thumb_CaptionStyle v)
{
    fCaptionStyle = v;
    RefreshDimensions();
}

void TThumbEx::SetCaptionIncludeInFrame(bool v)
{
    fCaptionIncludeInFrame = v;
    RefreshDimensions();
}

void TThumbEx::SetCaptionFont(const QFont* v)
{
    // Compares the features listed here, not the pointers, so an equal font from another object
    // keeps the stored text height. A different or missing font resets it to -1. The pointer
    // itself is kept, so the font has to outlive its use here.
    const bool same = fCaptionFont && v && fCaptionFont->family() == v->family()
        && fCaptionFont->pointSizeF() == v->pointSizeF()
        && fCaptionFont->pixelSize() == v->pixelSize() && fCaptionFont->bold() == v->bold()
        && fCaptionFont->italic() == v->italic() && fCaptionFont->underline() == v->underline()
        && fCaptionFont->strikeOut() == v->strikeOut();
    if (!same)
        fFontHeight = -1;
    fCaptionFont = v;
    RefreshDimensions();
}

void TThumbEx::SetCaptionMissingText(const QString& v)
{
    fCaptionMissingText = v;
    RefreshCaptions();
}

void TThumbEx::SetCaptionSettings(TTB_Thumb_CaptionsSettings v)
{
    fCaptionSettings = v;
    // The rows follow from the settings and the height follows from the rows, so the captions are
    // rebuilt before the dimensions.
    RefreshCaptions();
    RefreshDimensions();
}

// Replaces all general rows by one row at the end and leaves rows of other kinds alone. Waiting
// rows are built first, so that the search below sees them.
void TThumbEx::SetCaption(const QString& value)
{
    EnsureCaptions();
    // Runs backwards because each deletion moves the later rows down by one, which would make a
    // forward loop skip a row.
    for (int i = fCaptions->Count() - 1; i >= 0; --i) {
        if (fCaptions->GetCaption(i)->CaptionSetting() == cap_General)
            fCaptions->Delete(i);
    }
    fCaptions->Add(value, cap_General);
}

QString TThumbEx::GetCaption() const
{
    EnsureCaptions();
    QStringList texts;
    for (int i = 0; i < fCaptions->Count(); ++i) {
        const TTB_Thumb_Caption* row = fCaptions->GetCaption(i);
        if (row->CaptionSetting() == cap_General)
            texts << row->Text();
    }
    return texts.join(QStringLiteral("\r\n"));
}

void TThumbEx::EnsureCaptions() const
{
    // A thumb is never a const object: the rows are part of its state, built late.
    if (fCaptionsPending)
        const_cast<TThumbEx*>(this)->RefreshCaptions();
}

// A worker copy answers from its recorded order and does not reach the handler, which belongs to
// the browser's side. Without a recorded order the handler may change the default kind, which is
// the enum value with that number.
TTB_Thumb_CaptionsSetting TThumbEx::CaptionKindAt(int position) const
{
    if (!fCaptionOrder.empty()) {
        if (position >= 0 && position < int(fCaptionOrder.size()))
            return fCaptionOrder[size_t(position)];
        return Platform::EnumFromOrdinal(position, cap_General);
    }
    TTB_Thumb_CaptionsSetting kind = Platform::EnumFromOrdinal(position, cap_General);
    if (const auto& h = Handlers().OnGetCaptionIdx)
        h(position, kind);
    return kind;
}

// Tells whether the buffer has the shape of the source, by width over height. A source of 4000 by
// 3000 gives 1.33; a buffer of 160 by 120 agrees, while a turned one of 120 by 160 gives 0.75 and
// does not. With any side unknown the answer is yes.
bool TThumbEx::HasConsistentOrientation() const
{
    const int sw = SourceFileWidth();
    const int sh = SourceFileHeight();
    const int bw = PictureSize().width();
    const int bh = PictureSize().height();
    if (sw == 0 || sh == 0 || bw == 0 || bh == 0)
        return true;
    return std::fabs(double(sw) / sh - double(bw) / bh) < 0.2;
}

void TThumbEx::SetUserObject(std::shared_ptr<TThumbUserObject> v)
{
    if (v == fUserObject)
        return;
    fUserObject = std::move(v);
}

void TThumbEx::DeleteUserObject()
{
    fUserObject.reset();
}

// Makes a thumb a worker can load into without calling the browser's handlers. It has the source's
// unique ID, so the result can be matched to the thumb it was made from.
std::unique_ptr<TBrowserThumb> TB_MakeWorkerCopy(const TThumbEx& source)
{
    auto copy = std::make_unique<TBrowserThumb>(source.Originator(), source.OwnerCanvas(),
                                                source.Visible());
    copy->Assign(&source);
    // Assign has just brought the handlers over, so they are cleared after it.
    copy->ClearEvents();
    copy->SetUniqueID(source.UniqueID());
    copy->SetInternetOptions(source.InternetOptions());
    std::vector<TTB_Thumb_CaptionsSetting> order;
    order.reserve(size_t(Platform::EnumCount<TTB_Thumb_CaptionsSetting>()));
    // The order is asked of the source, which still has its handler, and so runs on the calling
    // thread. Every position is recorded, because the copy can no longer ask later.
    for (int position = 0; position < Platform::EnumCount<TTB_Thumb_CaptionsSetting>(); ++position)
        order.push_back(source.CaptionKindAt(position));
    copy->SetCaptionOrderSnapshot(std::move(order));
    return copy;
}

// ==== Blocks of browser thumbs ==================================================================

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ThumbBlocksOn = false; // the sanitizers watch every thumb through their own heap
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool ThumbBlocksOn = false;
#else
constexpr bool ThumbBlocksOn = true;
#endif
#else
constexpr bool ThumbBlocksOn = true;
#endif

#ifndef MADV_POPULATE_WRITE
// Gives the flag its name where the system headers do not have it. A kernel that does not know it
// returns an error, which the callers ignore.
#define MADV_POPULATE_WRITE 23
#endif

// Fixed-size slots in blocks mapped from the system. Each slot starts with the block it belongs
// to; a free slot holds the next free slot of its block. Blocks with a free slot are kept in a
// list, so that a thumb is made without looking further; one empty block is kept for the next
// browse, any further one is unmapped.
class TThumbBlocks
{
public:
    static TThumbBlocks& Instance()
    {
        static TThumbBlocks blocks;
        return blocks;
    }

    // Hands out a slot given back earlier if the block has one, and otherwise cuts the next from
    // its untouched end. Returns null when no block can be mapped.
    void* Take()
    {
        std::lock_guard<std::mutex> guard(fLock);
        Block* b = fWithRoom;
        if (!b) {
            b = NewBlock();
            if (!b)
                return nullptr;
        }
        char* slot;
        if (b->Free) {
            slot = static_cast<char*>(b->Free);
            // The link to the next free slot lies behind the header, where the thumb itself was,
            // so free slots need no memory of their own.
            b->Free = *reinterpret_cast<void**>(slot + Header);
        } else {
            slot = reinterpret_cast<char*>(b) + Lead + size_t(b->Carved) * Stride;
            ++b->Carved;
        }
        ++b->Used;
        // A block with nothing left goes off the list, so that the first listed block always has
        // room. Give puts it back when one of its thumbs is deleted.
        if (!b->Free && b->Carved == Slots)
            Unlink(b);
        *reinterpret_cast<Block**>(slot) = b;
        return slot + Header;
    }

    // Room for `count` more thumbs: the blocks missing are mapped, faulted in by a few threads
    // at once, and listed as having room.
    void Reserve(size_t count)
    {
        size_t room = 0;
        {
            std::lock_guard<std::mutex> guard(fLock);
            for (const Block* b = fWithRoom; b; b = b->Next)
                room += size_t(Slots - b->Used);
            // The spare is not in the list, but NewBlock uses it before mapping another, so it
            // counts as a full block of room.
            if (fSpare)
                room += size_t(Slots);
        }
        if (room >= count)
            return;
        // Rounds up to whole blocks. With 1000 slots to a block, 2500 thumbs wanted and room for
        // 300, the sum is 3199 / 1000, so 3 blocks.
        const size_t missing = (count - room + Slots - 1) / Slots;
        std::vector<void*> mapped;
        mapped.reserve(missing); // before any block is mapped, so that none can be lost
        // Mapped without the lock, so other threads can go on making thumbs meanwhile. If the
        // system refuses, the blocks obtained so far are used, and Take tries again when more are
        // needed.
        for (size_t n = missing; n > 0; --n) {
            void* mem = ::mmap(nullptr, BlockBytes, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mem == MAP_FAILED)
                break;
            mapped.push_back(mem);
        }
        // The third argument grows by one for every eight blocks, up to five: 16 blocks give 2,
        // and 40 or more give 5.
        Platform::RunInChunks(mapped.size(), 1, std::min<size_t>(5, mapped.size() / 8),
                              [&](size_t from, size_t to) {
                                  for (size_t i = from; i < to; ++i) {
                                      (void)::madvise(mapped[i], BlockBytes, MADV_POPULATE_WRITE);
                                      // Each page written once from here as well: under a
                                      // hypervisor the first write of a page through this
                                      // mapping may cost an exit of its own, which is paid here,
                                      // in parallel, rather than by the thread making the thumbs.
                                      auto* bytes = static_cast<volatile char*>(mapped[i]);
                                      for (size_t off = 0; off < BlockBytes; off += 4096)
                                          bytes[off] = 0;
                                  }
                              });
        std::lock_guard<std::mutex> guard(fLock);
        // The block's record is written after the pages are touched, because that pass puts a zero
        // at the very start of each block.
        for (void* mem : mapped)
            Link(new (mem) Block);
    }

    // Blocks left empty (room reserved and not taken) go, one kept for the next browse.
    void DropEmpty() noexcept
    {
        std::lock_guard<std::mutex> guard(fLock);
        for (Block* b = fWithRoom; b;) {
            // Read before Release, which clears the block's links and may unmap the block
            // altogether.
            Block* following = b->Next;
            if (b->Used == 0)
                Release(b);
            b = following;
        }
    }

    // Takes back the memory of a thumb whose destructor has already run, and finds its block
    // through the header just in front of it.
    void Give(void* p) noexcept
    {
        char* slot = static_cast<char*>(p) - Header;
        std::lock_guard<std::mutex> guard(fLock);
        Block* b = *reinterpret_cast<Block**>(slot);
        *reinterpret_cast<void**>(p) = b->Free;
        b->Free = slot;
        --b->Used;
        // The block was full until now and so off the list. If this was its last thumb, Release
        // takes it off again.
        if (!b->Linked)
            Link(b);
        if (b->Used == 0)
            Release(b);
    }

    static constexpr size_t Header = 16; // the owning block, keeping the thumb 16-byte aligned
    // Rounds up to a multiple of 16: a thumb of 1000 bytes plus the header gives 1024. As mapped
    // blocks start on a page and Lead is also a multiple of 16, each thumb is aligned to 16 bytes.
    static constexpr size_t Stride = (Header + sizeof(TBrowserThumb) + 15) / 16 * 16;
    static constexpr size_t BlockBytes = 1024 * 1024;

private:
    struct Block
    {
        Block* Prev = nullptr;
        Block* Next = nullptr;
        void* Free = nullptr; // the first free slot given back
        int Carved = 0; // slots handed out from the untouched end so far
        int Used = 0;
        bool Linked = false;
    };
    static constexpr size_t Lead = (sizeof(Block) + 15) / 16 * 16; // the block's own record
    // The division rounds down, so the last slot ends inside the block. With a Lead of 48 and a
    // Stride of 1024, 1023 slots fit.
    static constexpr int Slots = int((BlockBytes - Lead) / Stride);

    // Takes the spare if there is one, otherwise maps a block. Called with fLock held, like the
    // other private methods that work on the list.
    Block* NewBlock()
    {
        void* mem = fSpare;
        fSpare = nullptr;
        if (!mem) {
            mem = ::mmap(nullptr, BlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
            if (mem == MAP_FAILED)
                return nullptr;
            // One call faults the whole block in, in place of a fault per page as thumbs fill
            // it; an older system refuses it and faults page by page.
            (void)::madvise(mem, BlockBytes, MADV_POPULATE_WRITE);
        }
        // Building the record anew also resets a spare: its old free list and counters are
        // dropped, and slots are cut from the start again.
        auto* b = new (mem) Block;
        Link(b);
        return b;
    }

    void Link(Block* b)
    {
        b->Prev = nullptr;
        b->Next = fWithRoom;
        if (fWithRoom)
            fWithRoom->Prev = b;
        fWithRoom = b;
        b->Linked = true;
    }

    // Does nothing for a block that is not listed; without that test its empty Prev would make the
    // list head null and lose the listed blocks.
    void Unlink(Block* b)
    {
        if (!b->Linked)
            return;
        if (b->Prev)
            b->Prev->Next = b->Next;
        else
            fWithRoom = b->Next;
        if (b->Next)
            b->Next->Prev = b->Prev;
        b->Prev = b->Next = nullptr;
        b->Linked = false;
    }

    // An empty block goes back to the system, or is kept as the spare if there is none.
    void Release(Block* b)
    {
        Unlink(b);
        if (fSpare)
            ::munmap(b, BlockBytes);
        else
            fSpare = b;
    }

    std::mutex fLock;
    Block* fWithRoom = nullptr;
    Block* fSpare = nullptr;
};

} // namespace

// The block slots fit exactly one TBrowserThumb, so a larger derived class goes to the general
// heap. Take reports failure with null, which is turned into the exception that operator new has
// to throw.
void* TBrowserThumb::operator new(std::size_t size)
{
    if (ThumbBlocksOn && size == sizeof(TBrowserThumb)) {
        if (void* p = TThumbBlocks::Instance().Take())
            return p;
        throw std::bad_alloc();
    }
    return ::operator new(size);
}

// Worth calling before many thumbs are made at once; DropReserve afterwards gives back blocks that
// were not used. Without blocks both do nothing.
void TBrowserThumb::Reserve(std::size_t count)
{
    if (ThumbBlocksOn)
        TThumbBlocks::Instance().Reserve(count);
}

void TBrowserThumb::DropReserve() noexcept
{
    if (ThumbBlocksOn)
        TThumbBlocks::Instance().DropEmpty();
}

void TBrowserThumb::operator delete(void* p, std::size_t size) noexcept
{
    if (!p)
        return;
    // This has to be the same test as in operator new, so that memory returns to where it came
    // from. A pointer from the general heap has no block header, and Give would read a wrong
    // address in front of it.
    if (ThumbBlocksOn && size == sizeof(TBrowserThumb)) {
        TThumbBlocks::Instance().Give(p);
        return;
    }
    ::operator delete(p);
}
