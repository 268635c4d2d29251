// A thumb's own operations on the thumbnail cache: its values go into a cache record and come
// back from one. The cache keeps the buffer as decoded; reading it back turns it upright the same
// way a load from the file does.

#include "KVRComps_ThumbsBrowser_DB.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "KVRComps_ThumbsBrowser_utils.h"

namespace {

TTB_DB_ThumbExistResult DoesntExist(TThumb* thumb)
{
    TTB_DB_ThumbExistResult result;
    result.Index = -1;
    result.MatchType = TERcdDoesntExist;
    result.MatchedThumb = thumb;
    return result;
}

bool IsActive(const TThumbsBrowser_DB* db)
{
    return db != nullptr && db->DBActive();
}

} // namespace

void TThumbEx::GetDBValues(TTB_DB_ThumbValues& v) const
{
    v.Unique_Name = Unique_Name();
    v.SourceFileName = SourceFileName();
    v.SourceFilePath = SourceFilePath();
    v.SourceFileDate = SourceFileDate();
    v.SourceFileSize = SourceFileSize();
    v.SourceExifFileDate = SourceExifFileDate();
    v.SourceExif_XPTitle = SourceExif_XPTitle();
    v.SourceExif_XPAuthor = SourceExif_XPAuthor();
    v.SourceExif_XPComments = SourceExif_XPComments();
    v.SourceExif_Orientation = SourceExif_Orientation();
    v.Keywords = Keywords();
    v.Rating = Rating();
    v.TopTitle = TopTitle();
    v.BottomTitle = BottomTitle();
    v.SourceHasExif = SourceHasExif();
    v.SourceHasIPTC = SourceHasIPTC();
    v.SourceHasDICOM = SourceHasDICOM();
    v.SourceHasXMP = SourceHasXMP();
    v.SourceFileRes = SourceFileRes();
    v.SourceFileWidth = SourceFileWidth();
    v.SourceFileHeight = SourceFileHeight();
    v.SizeOffScreen = SizeOffScreen();
    v.Buffer = IEBitmap();
    v.Jpeg = CodedPixels();
}

void TThumbEx::SetDBValues(const TTB_DB_ThumbValues& v)
{
    // The file name, date and size are the key: they are never taken from a record.
    SetSourceFileWidth(v.SourceFileWidth);
    SetSourceFileHeight(v.SourceFileHeight);
    SetSourceFileRes(v.SourceFileRes);
    Events_Lock();
    SetTopTitle(v.TopTitle);
    SetBottomTitle(v.BottomTitle);
    SetRating(v.Rating);
    SetKeywords(v.Keywords);
    Events_UnLock();
    SetSourceExifFileDate(v.SourceExifFileDate);
    SetSourceExif_XPTitle(v.SourceExif_XPTitle);
    SetSourceExif_XPAuthor(v.SourceExif_XPAuthor);
    SetSourceExif_XPComments(v.SourceExif_XPComments);
    SetSourceExif_Orientation(v.SourceExif_Orientation);
    SetSourceHasExif(v.SourceHasExif);
    SetSourceHasIPTC(v.SourceHasIPTC);
    SetSourceHasDICOM(v.SourceHasDICOM);
    SetSourceHasXMP(v.SourceHasXMP);
    if (!v.Buffer.isNull())
        AssignOffScreenBitmap(v.Buffer);
}

bool TThumbEx::TurnsUpright() const
{
    return MetaOptions() == nullptr || MetaOptions()->UseExifOrientationForThumbs();
}

void TThumbEx::TurnBufferUpright()
{
    const int orientation = SourceExif_Orientation();
    if (!TurnsUpright() || orientation < 2 || orientation > 8 || IsEmpty())
        return;
    TurnPixels(orientation);
    RefreshDimensions();
}

TTB_DB_ThumbExistResult TThumbEx::ExistsinDB(std::recursive_mutex* theDBCriticalSection,
                                             TThumbsBrowser_DB* theDB, const QUuid& theSessionGuid)
{
    if (!IsActive(theDB))
        return DoesntExist(this);
    std::unique_lock<std::recursive_mutex> guard;
    if (theDBCriticalSection)
        guard = std::unique_lock(*theDBCriticalSection);
    return theDB->ThumbExistsinDB(theSessionGuid, this, Unique_Name(), SizeOffScreen());
}

bool TThumbEx::RetrieveFromDB(std::recursive_mutex* theDBCriticalSection, TThumbsBrowser_DB* theDB,
                              const QUuid& theSessionGuid, bool bSeek)
{
    TTB_DB_ThumbValues values;
    return ReadFromDB(theDBCriticalSection, theDB, theSessionGuid, bSeek, values)
        && TakeFromDB(values);
}

bool TThumbEx::ReadFromDB(std::recursive_mutex* theDBCriticalSection, TThumbsBrowser_DB* theDB,
                          const QUuid& theSessionGuid, bool bSeek, TTB_DB_ThumbValues& values)
{
    if (!IsActive(theDB) || StoreType() != tbstore_Thumb)
        return false;
    TTB_DB_Lookup e;
    PrepareDBLookup(e);
    std::unique_lock<std::recursive_mutex> guard;
    if (theDBCriticalSection)
        guard = std::unique_lock(*theDBCriticalSection);
    if (!theDB->ThumbReadFromDB(theSessionGuid, e.Values, bSeek, e.ReadParams)
        || e.Values.Jpeg.isEmpty())
        return false;
    values = std::move(e.Values);
    return true;
}

void TThumbEx::PrepareDBLookup(TTB_DB_Lookup& e)
{
    e.ThumbRef = this;
    e.UniqueName = Unique_Name();
    e.SizeOffScreen = SizeOffScreen();
    GetDBValues(e.Values);
    e.Values.Buffer = QImage();
    e.Values.Jpeg.clear();
    // A record without its metadata or synchronised fields: the thumb takes them from its file.
    // The parameters are kept, so that the titles, rating and keywords are read from them
    // without reading the file again.
    e.ReadParams = [this](TTB_DB_ThumbValues& v) {
        RetrieveParamsfromSourceFile(SourceFileName());
        GetDBValues(v);
        v.Buffer = QImage();
    };
}

bool TThumbEx::TakeFromDB(TTB_DB_ThumbValues& values)
{
    values.Buffer = TThumbsBrowser_DB::DecodeThumb(values.Jpeg);
    if (values.Buffer.isNull())
        return false;
    SetDBValues(values);
    // The record's JPEG is the picture's one coding: the thumb keeps it.
    SetCodedPicture(values.Jpeg);
    SetSourceHasIOParams_Basic(true);
    RefreshCaptions();
    TurnBufferUpright();
    SetAdjournedTrue();
    return true;
}

TTB_DB_ThumbExistResult TThumbEx::SaveToDB(std::recursive_mutex* theDBCriticalSection,
                                           TThumbsBrowser_DB* theDB, const QUuid& theSessionGuid,
                                           bool bAllowSavePic)
{
    if (!IsActive(theDB) || StoreType() != tbstore_Thumb)
        return DoesntExist(this);
    TTB_DB_ThumbValues values;
    GetDBValues(values);
    // Coded here, before any lock; the thumb keeps the coding the cache stores.
    if (bAllowSavePic && values.Jpeg.isEmpty()) {
        values.Jpeg = theDB->EncodeThumb(values.Buffer);
        if (!values.Jpeg.isEmpty() && CodedPicture().isEmpty())
            SetCodedPicture(values.Jpeg);
    }
    return theDB->SaveValuesToDB(theDBCriticalSection, theSessionGuid, values, bAllowSavePic, this);
}

bool TThumbEx::EditDBRcd(std::recursive_mutex* theDBCriticalSection, TThumbsBrowser_DB* theDB,
                         const QUuid& theSessionGuid, const QString& formerUniqueName)
{
    if (!IsActive(theDB))
        return false;
    TTB_DB_ThumbValues values;
    GetDBValues(values);
    return theDB->EditValuesRcd(theDBCriticalSection, theSessionGuid, values, formerUniqueName);
}
