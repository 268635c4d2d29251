// The browser's metadata: the tag model and the metadata options that every thumb shares, and
// the titles, rating and keywords of the thumbs kept in step with their files and the cache.
//
// A thumb reads those fields from its file when it is loaded (its metadata options name the
// tags); a change the user makes (a click on the rating stars) is written into the file through
// the imaging layer's one metadata writer and into the thumb's cache record.

#include "KVRComps_ThumbsBrowser.h"

#include "KVRComps_ThumbsBrowser_DB.h"

namespace {

template<class TList> QStringList TagStrings(const TList& list)
{
    QStringList lines;
    for (int i = 0; i < list.Count(); ++i)
        lines << list.TagAsStr(i);
    return lines;
}

template<class TList> void FillFromStrings(TList& list, const QStringList& lines)
{
    list.Clear();
    for (const QString& line : lines)
        list.Add(line); // a line that does not parse is dropped
}

// The thumb's value of a synchronised field, as it goes into the file.
QString SyncValue(const TThumbEx& thumb, TThumbsbrowser_MetaData_SyncType syncType)
{
    switch (syncType) {
    case mdSyncTopTitle:
        return thumb.TopTitle();
    case mdSyncBottomTitle:
        return thumb.BottomTitle();
    case mdSyncRating:
        return QString::number(thumb.Rating());
    case mdSyncKeywords:
        return thumb.Keywords();
    }
    return {};
}

// Writes the thumb's value of a field through `tag` unless the file holds it already (a rating
// of 0 is no rating): switching tags or modes rewrites no file needlessly.
void SyncWriteWhereDifferent(TThumbEx& thumb, const TThumbsbrowser_MetaTags* tags,
                             TThumbsbrowser_MetaData_SyncType syncType, const QString& tag)
{
    TThumbsbrowser_MetaData_Field held(tag, tags, mdft_Common, QString());
    thumb.MetaData_Read(&held);
    const QString value = SyncValue(thumb, syncType);
    const bool noRating = syncType == mdSyncRating && value == QLatin1String("0");
    if (held.Value() == value || (noRating && held.Value().isEmpty()))
        return;
    thumb.MetaData_SyncWrite(syncType, tag);
}

} // namespace

void TThumbsBrowser::SetupMetaData()
{
    fMetaTags = std::make_unique<TThumbsbrowser_MetaTags>(true);
    fMetaData_Options = std::make_unique<TThumbsbrowser_MetaData_Options>();
    TThumbsbrowser_MetaData_Options& o = *fMetaData_Options;
    o.SetFields_Exif(TagStrings(*fMetaTags->ExifTags()));
    o.SetFields_IPTC(TagStrings(*fMetaTags->IptcTags()));
    o.SetFields_Xmp(TagStrings(*fMetaTags->XmpTags()));
    o.SetFields_Common(TagStrings(*fMetaTags->CommonTags()));

    o.OnExifFieldsChanged = [this](TThumbsbrowser_MetaData_Options*) { RebuildTagList(mdft_Exif); };
    o.OnIptcFieldsChanged = [this](TThumbsbrowser_MetaData_Options*) { RebuildTagList(mdft_Iptc); };
    o.OnXmpFieldsChanged = [this](TThumbsbrowser_MetaData_Options*) { RebuildTagList(mdft_Xmp); };
    o.OnCommonFieldsChanged
        = [this](TThumbsbrowser_MetaData_Options*) { RebuildTagList(mdft_Common); };

    // Another tag for a field: each thumb writes its value through the former tag, then reads it
    // through the new one. Only loaded thumbs take part (one not loaded yet holds no value of its
    // file and would overwrite the file's), and a file that already holds the value is not
    // rewritten.
    o.OnSyncTagChanged
        = [this](TThumbsbrowser_MetaData_Options*, TThumbsbrowser_MetaData_SyncType syncType,
                 const QString& oldTag, const QString& newTag) {
              if (!fSetUp || fDestroying)
                  return;
              UpdateLockGuard lock(this);
              for (TThumbEx* t : std::vector<TThumbEx*>(fThumbs.List())) {
                  if (t->ExploringStatus() != thbExplored)
                      continue;
                  if (!oldTag.isEmpty())
                      SyncWriteWhereDifferent(*t, fMetaTags.get(), syncType, oldTag);
                  t->MetaData_SyncRead(syncType, newTag);
              }
          };
    // A field switched on: each loaded thumb reads it, and writes it back when it may.
    o.OnAutoSyncOptionsChanged
        = [this](TThumbsbrowser_MetaData_Options*, TThumbsbrowser_MetaData_SyncType syncType,
                 TThumbsbrowser_MetaData_SyncOpType oldOption,
                 TThumbsbrowser_MetaData_SyncOpType newOption) {
              if (!fSetUp || fDestroying || oldOption != mdSyncOpNone || newOption == mdSyncOpNone)
                  return;
              const QString tag = fMetaData_Options->GetSyncTag(syncType);
              UpdateLockGuard lock(this);
              for (TThumbEx* t : std::vector<TThumbEx*>(fThumbs.List())) {
                  if (t->ExploringStatus() != thbExplored)
                      continue;
                  t->MetaData_SyncRead(syncType, tag);
                  if (newOption == mdSyncOp_ReadWrite)
                      SyncWriteWhereDifferent(*t, fMetaTags.get(), syncType, tag);
              }
          };

    fSampleThumb->SetMetaTags(fMetaTags.get());
    fSampleThumb->SetMetaOptions(fMetaData_Options.get());
}

void TThumbsBrowser::SetLanguage(TKVRCompsLanguage v)
{
    const bool changed = v != fLanguage;
    fLanguage = v;
    fMetaTags->SetLanguage(v);
    if (changed)
        RefreshDisplay();
}

void TThumbsBrowser::HandleGlobalNotification(TKVRComps* Sender, TKVRCompsNotificationType NotifyType)
{
    if (NotifyType == kvrNotTyp_Lang && Sender)
        SetLanguage(Sender->Language());
}

void TThumbsBrowser::RebuildTagList(TThumbsbrowser_MetaData_Type kind)
{
    // The window shows rows of the tag model that is about to change.
    CloseInfo();
    const TThumbsbrowser_MetaData_Options& o = *fMetaData_Options;
    switch (kind) {
    case mdft_Exif:
        FillFromStrings(*fMetaTags->ExifTags(), o.Fields_Exif());
        break;
    case mdft_Iptc:
        FillFromStrings(*fMetaTags->IptcTags(), o.Fields_IPTC());
        break;
    case mdft_Xmp:
        FillFromStrings(*fMetaTags->XmpTags(), o.Fields_Xmp());
        break;
    case mdft_Common:
        FillFromStrings(*fMetaTags->CommonTags(), o.Fields_Common());
        break;
    case mdft_Dicom:
        break;
    }
}

void TThumbsBrowser::SyncPropertyChanged(TThumbEx* thumb, TThumbsbrowser_MetaData_SyncType syncType)
{
    if (fDestroying || !thumb || !fMetaData_Options)
        return;
    // Writing the file keeps its date but may change its size, and so the thumb's key; its cache
    // record is rewritten at once (from the former key when that changed): with the date kept, a
    // record left as it was would still match the file.
    const QString formerKey = thumb->Unique_Name();
    thumb->MetaData_SyncWrite(syncType, fMetaData_Options->GetSyncTag(syncType));
    if (!fDB->Active())
        return;
    const std::shared_ptr<TThumbsBrowser_DB> cache = fDB->Database();
    if (!cache)
        return;
    const std::shared_ptr<std::recursive_mutex> lock = cache->SessionLock(QUuid());
    (void)thumb->EditDBRcd(lock.get(), cache.get(), QUuid(),
                           formerKey != thumb->Unique_Name() ? formerKey : QString());
}
