// Metadata of a thumb's file: reading a tag through the browser's tag model, collecting edited
// tags and writing them into the file, and keeping titles, rating and keywords in step with the
// tags the metadata options name.

#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include "KVRComps_ThumbsBrowser_Utils_Types_Meta.h"
#include "KVRComps_ThumbsBrowser_utils.h"

#include "Metadata.h"

struct TThumbEx::TMetaEdits
{
    std::unique_ptr<Platform::FileMetadata> Record;
    std::unique_ptr<TThumbsbrowser_MetaData_FieldsList> List;
};

namespace {

// Holds a thumb's events and layout locks for a scope.
class SyncScope
{
public:
    explicit SyncScope(TThumbEx& thumb)
        : fThumb(thumb)
    {
        fThumb.Events_Lock();
        fThumb.Layout_Lock();
    }
    ~SyncScope()
    {
        fThumb.Layout_UnLock();
        fThumb.Events_UnLock();
    }
    SyncScope(const SyncScope&) = delete;
    SyncScope& operator=(const SyncScope&) = delete;

private:
    TThumbEx& fThumb;
};

} // namespace

bool TThumbEx::MetaData_CanRead()
{
    if (!MetaTags())
        return false;
    const TTB_IOParams* params = IOParams();
    return params && params->Metadata;
}

bool TThumbEx::MetaData_CanWrite()
{
    if (!MetaData_CanRead())
        return false;
    if (!fEditedFields) {
        auto edits = std::make_shared<TMetaEdits>();
        edits->Record = std::make_unique<Platform::FileMetadata>(*IOParams()->Metadata);
        edits->List
            = std::make_unique<TThumbsbrowser_MetaData_FieldsList>(MetaTags(), edits->Record.get());
        fEditedFields = std::move(edits);
    }
    return true;
}

void TThumbEx::MetaData_Read(TThumbsbrowser_MetaData_Field* theField)
{
    if (!theField || !MetaData_CanRead())
        return;
    theField->SetValue(TB_MetaGetTagValue(*IOParams()->Metadata, theField->FieldType(),
                                          theField->idx(), *MetaTags()));
}

void TThumbEx::MetaData_Write(const TThumbsbrowser_MetaData_Field* theField, bool bInjectToFile)
{
    if (!theField || !MetaData_CanWrite())
        return;
    fEditedFields->List->AddField(*theField);
    if (bInjectToFile)
        MetaData_SaveChangesToFile();
}

bool TThumbEx::MetaData_SaveChangesToFile()
{
    if (!MetaData_CanWrite())
        return false;
    const TThumbsbrowser_MetaData_FieldsList& list = *fEditedFields->List;
    const TThumbsbrowser_MetaTags* tags = MetaTags();
    // The fields go into the file's metadata as the file holds it now, not into the copy read
    // when the thumb was loaded.
    auto applyFields = [&list, tags](Platform::FileMetadata& record) {
        for (int i = 0; i < list.Count(); ++i) {
            const TThumbsbrowser_MetaData_Field* field = list.Field(i);
            (void)TB_MetaSetTagValue(record, field->FieldType(), field->idx(), *tags,
                                     field->Value());
        }
    };
    if (!TB_SaveMetaFields(SourceFileName(), SourceHasExif(), SourceHasIPTC(), list.ExifModified(),
                           list.IPTCModified(), applyFields))
        return false;
    // The file changed: the next access reads its parameters again, and the thumb takes the
    // file's size (its date is kept), which is part of its key.
    fEditedFields.reset();
    DropIOParams();
    TSearchRec now;
    if (TB_FindSearchRec(SourceFileName(), now)) {
        TSearchRec rec = SearchRec();
        rec.Time = now.Time;
        rec.Size = now.Size;
        SetSearchRec(rec);
        SetSourceFileDate(now.Time);
        SetSourceFileSize(now.Size);
        SetUnique_Name(TB_MakeThumbKey(SourceFileName(), now.Size, now.Time));
    }
    return true;
}

void TThumbEx::MetaData_SyncRead(TThumbsbrowser_MetaData_SyncType syncType,
                                 const QString& syncTagStr)
{
    if (!MetaOptions() || MetaOptions()->GetAutoSyncOption(syncType) == mdSyncOpNone)
        return;
    TThumbsbrowser_MetaData_Field field(syncTagStr, MetaTags(), mdft_Common, QString(),
                                        mdum_Replace);
    if (field.idx() < 0 || !MetaData_CanRead())
        return;
    SyncScope scope(*this);
    MetaData_Read(&field);
    const QString value = field.Value();
    if (value.isEmpty())
        return;
    switch (syncType) {
    case mdSyncTopTitle:
        SetTopTitle(value);
        break;
    case mdSyncBottomTitle:
        SetBottomTitle(value);
        break;
    case mdSyncRating: {
        bool ok = false;
        const int rating = value.trimmed().toInt(&ok);
        if (ok)
            SetRating(rating);
        break;
    }
    case mdSyncKeywords:
        SetKeywords(value);
        break;
    }
}

void TThumbEx::MetaData_SyncWrite(TThumbsbrowser_MetaData_SyncType syncType,
                                  const QString& syncTagStr)
{
    if (!MetaOptions() || MetaOptions()->GetAutoSyncOption(syncType) != mdSyncOp_ReadWrite)
        return;
    QString value;
    switch (syncType) {
    case mdSyncTopTitle:
        value = TopTitle();
        break;
    case mdSyncBottomTitle:
        value = BottomTitle();
        break;
    case mdSyncRating:
        value = QString::number(Rating());
        break;
    case mdSyncKeywords:
        value = Keywords();
        break;
    }
    // An unknown tag writes nothing (and reads no parameters either).
    TThumbsbrowser_MetaData_Field field(syncTagStr, MetaTags(), mdft_Common, value, mdum_Replace);
    if (field.idx() < 0 || !MetaData_CanWrite())
        return;
    MetaData_Write(&field, true);
}

void TThumbEx::GetBasicIOParamsFromIO(const TTB_IOParams& aio)
{
    TThumb::GetBasicIOParamsFromIO(aio);
    TThumbsbrowser_MetaData_Options* options = MetaOptions();
    if (!options)
        return;
    Layout_Lock();
    MetaData_SyncRead(mdSyncTopTitle, options->SyncField_TopTitle());
    MetaData_SyncRead(mdSyncBottomTitle, options->SyncField_BottomTitle());
    MetaData_SyncRead(mdSyncRating, options->SyncField_Rating());
    MetaData_SyncRead(mdSyncKeywords, options->SyncField_Keywords());
    Layout_UnLock();
}
