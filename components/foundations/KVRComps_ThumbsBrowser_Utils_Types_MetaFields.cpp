// File records, fields, field lists and the metadata options of a browser.

#include "KVRComps_ThumbsBrowser_Const.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"
#include "Paths.h"

#include <stdexcept>
#include <string>

namespace {

// Keeps the metadata side of a thumbnail browser: records per file, the tag fields set on a file,
// and options that announce their changes. A field holds a metadata type plus a position in that
// type's tag list, which the helpers here look up from a tag string or a tag object; -1 stands for
// no such tag. A fields list takes such fields, writes their values through to the file metadata
// object it was given, and gathers flags that tell which kinds of metadata were touched. The
// options store their new value first and then call the matching callback if one is set.
std::string IndexError(int index)
{
    return "List index out of bounds (" + std::to_string(index) + ")";
}

// Position of the tag named by a tag string of `type` in the matching list of `tags`; -1 when
// it does not parse or is not there (and always for DICOM).
int TagStrPosition(const QString& tagStr, const TThumbsbrowser_MetaTags* tags,
                   TThumbsbrowser_MetaData_Type type)
{
    if (!tags)
        return -1;
    switch (type) {
    case mdft_Common: {
        const auto tag = TB_CommonTagFromStr(tagStr);
        return tags->CommonTags()->GetTagIdx(*tag);
    }
    case mdft_Exif:
        if (const auto tag = TB_ExifTagFromStr(tagStr))
            return tags->ExifTags()->GetTagIdx(*tag);
        return -1;
    case mdft_Iptc:
        if (const auto tag = TB_IptcTagFromStr(tagStr))
            return tags->IptcTags()->GetTagIdx(*tag);
        return -1;
    case mdft_Xmp:
        if (const auto tag = TB_XmpTagFromStr(tagStr))
            return tags->XmpTags()->GetTagIdx(*tag);
        return -1;
    case mdft_Dicom:
        return -1;
    }
    // Reached only when the type is none of the enumerators handled above.
    return -1;
}

// Picks the list by the run-time class of the tag, not by its DataType(). A tag of any other class
// gives -1, as does a missing tag set.
int TagPosition(const TTBGeneralTag& tag, const TThumbsbrowser_MetaTags* tags)
{
    if (!tags)
        return -1;
    if (const auto* t = dynamic_cast<const TTBCommonTag*>(&tag))
        return tags->CommonTags()->GetTagIdx(*t);
    if (const auto* t = dynamic_cast<const TTBExifTag*>(&tag))
        return tags->ExifTags()->GetTagIdx(*t);
    if (const auto* t = dynamic_cast<const TTBIptcTag*>(&tag))
        return tags->IptcTags()->GetTagIdx(*t);
    if (const auto* t = dynamic_cast<const TTBXmpTag*>(&tag))
        return tags->XmpTags()->GetTagIdx(*t);
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// File records
// ---------------------------------------------------------------------------------------------

TThumbsbrowser_MetaData_FileRcd::TThumbsbrowser_MetaData_FileRcd(const QString& theFileName)
    : FFileName(theFileName)
{
}

// Delegates to the name-only constructor, then fills in the rest. The WIA item and the thumbnail
// image are kept as plain pointers without a copy, so the record sees whatever the caller later
// does to them.
TThumbsbrowser_MetaData_FileRcd::TThumbsbrowser_MetaData_FileRcd(
    const QString& theFileName, bool bIsUrl, bool bIsWia, bool bIsWPD, bool bHasExif, bool bHasIptc,
    bool bHasDicom, bool bHasXmp, int iThumbOrientation, void* theWiaItem,
    const QString& theWPDObjID, bool bThumbHasFullImg, const QImage* theThumbImg)
    : TThumbsbrowser_MetaData_FileRcd(theFileName)
{
    InitMeta(bHasExif, bHasIptc, bHasDicom, bHasXmp);
    fIsUrl = bIsUrl;
    fIsWia = bIsWia;
    fIsWPD = bIsWPD;
    fThumbOrientation = iThumbOrientation;
    fWiaItem = theWiaItem;
    fWPDObjectID = theWPDObjID;
    fThumbHasFullImg = bThumbHasFullImg;
    fThumbImg = theThumbImg;
}

// Takes DICOM before XMP, while ForceMetaInfo and UnForceMetaInfo take XMP before DICOM. All are
// plain bools, so the compiler does not notice swapped arguments.
void TThumbsbrowser_MetaData_FileRcd::InitMeta(bool bHasExif, bool bHasIptc, bool bHasDicom,
                                               bool bHasXmp)
{
    fHasExif = bHasExif;
    fHasIptc = bHasIptc;
    fHasDicom = bHasDicom;
    fHasXmp = bHasXmp;
    fMetaInitialized = true;
}

// Only switches flags on: a false argument leaves its flag as it was. Forcing Exif in one call and
// IPTC in the next leaves both forced; clearing takes UnForceMetaInfo.
void TThumbsbrowser_MetaData_FileRcd::ForceMetaInfo(bool bForceExif, bool bForceIptc,
                                                    bool bForceXmp, bool bForceDicom)
{
    fForceExif = fForceExif || bForceExif;
    fForceIptc = fForceIptc || bForceIptc;
    fForceXmp = fForceXmp || bForceXmp;
    fForceDicom = fForceDicom || bForceDicom;
}

// Here true means "clear this flag" and false means "leave it". With Exif and IPTC forced, passing
// true for Exif alone leaves IPTC forced.
void TThumbsbrowser_MetaData_FileRcd::UnForceMetaInfo(bool bForceExif, bool bForceIptc,
                                                      bool bForceXmp, bool bForceDicom)
{
    fForceExif = fForceExif && !bForceExif;
    fForceIptc = fForceIptc && !bForceIptc;
    fForceXmp = fForceXmp && !bForceXmp;
    fForceDicom = fForceDicom && !bForceDicom;
}

QString TThumbsbrowser_MetaData_FileRcd::FileExtension() const
{
    return Platform::ExtractFileExt(FFileName);
}

// A forced flag wins over the file type. Otherwise the extension alone decides; neither the file's
// content nor fHasExif is looked at.
bool TThumbsbrowser_MetaData_FileRcd::ExifEditable() const
{
    if (fForceExif)
        return true;
    const QString ext = FileExtension();
    return TB_IsJpegExt(ext) || TB_IsTiffExt(ext);
}

bool TThumbsbrowser_MetaData_FileRcd::IptcEditable() const
{
    if (fForceIptc)
        return true;
    const QString ext = FileExtension();
    return TB_IsJpegExt(ext) || TB_IsTiffExt(ext);
}

// Returns the index unchanged so that callers can use it directly as a subscript, and throws
// std::out_of_range for anything outside 0 to Count() - 1. An empty list therefore rejects every
// index.
int TThumbsbrowser_MetaData_FileRcds::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range(IndexError(index));
    return index;
}

// The list keeps ownership. The pointer is good until that record is replaced, removed or deleted.
TThumbsbrowser_MetaData_FileRcd* TThumbsbrowser_MetaData_FileRcds::Rcd(int index) const
{
    return fList[size_t(CheckIndex(index))].get();
}

void TThumbsbrowser_MetaData_FileRcds::SetRcd(int index,
                                              std::unique_ptr<TThumbsbrowser_MetaData_FileRcd> rcd)
{
    // The record held here before is destroyed by the assignment, so pointers got from Rcd() for
    // it become invalid.
    fList[size_t(CheckIndex(index))] = std::move(rcd);
}

int TThumbsbrowser_MetaData_FileRcds::Add(std::unique_ptr<TThumbsbrowser_MetaData_FileRcd> rcd)
{
    fList.push_back(std::move(rcd));
    return Count() - 1;
}

void TThumbsbrowser_MetaData_FileRcds::Insert(int index,
                                              std::unique_ptr<TThumbsbrowser_MetaData_FileRcd> rcd)
{
    // Does not use CheckIndex because index == Count() is allowed here and appends. With 3
    // records, 3 is a valid place to insert but not a valid record to read.
    if (index < 0 || index > Count())
        throw std::out_of_range(IndexError(index));
    fList.insert(fList.begin() + index, std::move(rcd));
}

// Finds the record by address, not by file name, and returns the position it had, or -1 if it is
// not in the list. A match is destroyed, so the caller's pointer must not be used afterwards.
int TThumbsbrowser_MetaData_FileRcds::Remove(TThumbsbrowser_MetaData_FileRcd* rcd)
{
    for (int i = 0; i < Count(); ++i) {
        if (fList[size_t(i)].get() == rcd) {
            fList.erase(fList.begin() + i);
            return i;
        }
    }
    return -1;
}

void TThumbsbrowser_MetaData_FileRcds::Delete(int index)
{
    fList.erase(fList.begin() + CheckIndex(index));
}

// ---------------------------------------------------------------------------------------------
// Fields and field lists
// ---------------------------------------------------------------------------------------------

TThumbsbrowser_MetaData_Field::TThumbsbrowser_MetaData_Field(
    int theIdx, TThumbsbrowser_MetaData_Type theFieldType, const QString& theValue,
    TThumbsbrowser_MetaData_FieldUpdateMode theUpdateMode)
    : fIdx(theIdx)
    , fFieldType(theFieldType)
    , fValue(theValue)
    , fUpdateMode(theUpdateMode)
{
}

// An unknown tag string does not fail here: the field is built with index -1, and AddField later
// refuses it.
TThumbsbrowser_MetaData_Field::TThumbsbrowser_MetaData_Field(
    const QString& TagStr, const TThumbsbrowser_MetaTags* Tags,
    TThumbsbrowser_MetaData_Type theFieldType, const QString& theValue,
    TThumbsbrowser_MetaData_FieldUpdateMode theUpdateMode)
    : TThumbsbrowser_MetaData_Field(TagStrPosition(TagStr, Tags, theFieldType), theFieldType,
                                    theValue, theUpdateMode)
{
}

TThumbsbrowser_MetaData_Field::TThumbsbrowser_MetaData_Field(
    const TTBGeneralTag& theTag, const TThumbsbrowser_MetaTags* Tags, const QString& theValue,
    TThumbsbrowser_MetaData_FieldUpdateMode theUpdateMode)
    : TThumbsbrowser_MetaData_Field(TagPosition(theTag, Tags), theTag.DataType(), theValue,
                                    theUpdateMode)
{
}

// Either pointer may be null. SetField then still stores values in the fields but reports false
// for the types it would have to write.
TThumbsbrowser_MetaData_FieldsList::TThumbsbrowser_MetaData_FieldsList(
    const TThumbsbrowser_MetaTags* theMetaTags, Platform::FileMetadata* theIoParams)
    : fMetaTags(theMetaTags)
    , fIoParams(theIoParams)
{
}

TThumbsbrowser_MetaData_FieldsList::~TThumbsbrowser_MetaData_FieldsList() = default;

// Adds a copy of the field, or updates the one already there, and writes the value through
// SetField. The result is the position in this list, or -1 for a field without a tag; it does not
// tell whether the metadata took the value.
int TThumbsbrowser_MetaData_FieldsList::AddField(const TThumbsbrowser_MetaData_Field& theField)
{
    if (theField.idx() < 0)
        return -1;
    int index = -1;
    for (int i = 0; i < Count(); ++i) {
        const TThumbsbrowser_MetaData_Field& f = *fFields[size_t(i)];
        // Type and index together identify a field, since each type counts positions in its own
        // list: Exif 3 and IPTC 3 are different fields. For a field found here only the value is
        // taken over, not the update mode.
        if (f.FieldType() == theField.FieldType() && f.idx() == theField.idx()) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        fFields.push_back(std::make_unique<TThumbsbrowser_MetaData_Field>(theField));
        index = Count() - 1;
    }
    SetField(index, theField.Value());
    return index;
}

TThumbsbrowser_MetaData_Field* TThumbsbrowser_MetaData_FieldsList::Field(int index) const
{
    // Unlike the file records, a bad index gives null instead of an exception; SetField relies on
    // this to return false.
    if (index < 0 || index >= Count())
        return nullptr;
    return fFields[size_t(index)].get();
}

bool TThumbsbrowser_MetaData_FieldsList::SetField(int index, const QString& value)
{
    TThumbsbrowser_MetaData_Field* field = Field(index);
    if (!field)
        return false;
    // Stored before the write is tried, so the field keeps the new value even when the function
    // returns false below.
    field->SetValue(value);
    const TThumbsbrowser_MetaData_Type type = field->FieldType();

    // XMP and DICOM are never written; their flags only say that such a field was set.
    if (type == mdft_Xmp || type == mdft_Dicom) {
        (type == mdft_Xmp ? fXmpModified : fDICOMModified) = true;
        return true;
    }
    // The modified flags are set only after a successful write, so a failed one leaves them as
    // they were.
    if (!fIoParams || !fMetaTags
        || !TB_MetaSetTagValue(*fIoParams, type, field->idx(), *fMetaTags, value))
        return false;

    if (type == mdft_Exif) {
        fExifModified = true;
    } else if (type == mdft_Iptc) {
        fIPTCModified = true;
    } else {
        fCommonModified = true;
        const TTBCommonTag* tag = fMetaTags->CommonTags()->Tag(field->idx());
        // A common tag stands for linked tags of the other kinds, so setting it marks those kinds
        // too. One with two linked Exif tags and no IPTC ones sets the common and Exif flags and
        // leaves the IPTC flag alone. The "or" keeps flags raised by earlier fields.
        fExifModified = fExifModified || tag->LinkedEXIFTags()->Count() > 0;
        fIPTCModified = fIPTCModified || tag->LinkedIPTCTags()->Count() > 0;
        fXmpModified = fXmpModified || tag->LinkedXMPTags()->Count() > 0;
    }
    return true;
}

// Drops the fields and resets all five flags. Values already written to the file metadata object
// are not undone.
void TThumbsbrowser_MetaData_FieldsList::Clear()
{
    fFields.clear();
    fIPTCModified = false;
    fDICOMModified = false;
    fExifModified = false;
    fCommonModified = false;
    fXmpModified = false;
}

// ---------------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------------

void TThumbsbrowser_MetaData_Options::SetFields_Exif(const QStringList& v)
{
    // Stored before the callback so that a handler reading the options sees the new list. The
    // callback runs even if the list is unchanged.
    fFields_Exif = v;
    if (OnExifFieldsChanged)
        OnExifFieldsChanged(this);
}

void TThumbsbrowser_MetaData_Options::SetFields_IPTC(const QStringList& v)
{
    fFields_IPTC = v;
    if (OnIptcFieldsChanged)
        OnIptcFieldsChanged(this);
}

void TThumbsbrowser_MetaData_Options::SetFields_Xmp(const QStringList& v)
{
    fFields_Xmp = v;
    if (OnXmpFieldsChanged)
        OnXmpFieldsChanged(this);
}

void TThumbsbrowser_MetaData_Options::SetFields_Common(const QStringList& v)
{
    fFields_Common = v;
    if (OnCommonFieldsChanged)
        OnCommonFieldsChanged(this);
}

// One lookup for const and non-const callers: Self is deduced as const in GetSyncTag, which makes
// the result a pointer to const. Since the return type is deduced, the definition has to come
// before its first use.
template<class Self>
auto* TThumbsbrowser_MetaData_Options::SyncFieldOf(Self& self,
                                                   TThumbsbrowser_MetaData_SyncType syncType)
{
    using Field = decltype(&self.fSyncField_TopTitle);
    switch (syncType) {
    case mdSyncTopTitle:
        return &self.fSyncField_TopTitle;
    case mdSyncBottomTitle:
        return &self.fSyncField_Bottomtitle;
    case mdSyncRating:
        return &self.fSyncField_Rating;
    case mdSyncKeywords:
        return &self.fSyncField_Keywords;
    }
    // The cast gives this return the same type as the others; a bare nullptr would break the
    // deduction of auto*.
    return Field(nullptr);
}

template<class Self>
auto* TThumbsbrowser_MetaData_Options::AutoSyncOf(Self& self,
                                                  TThumbsbrowser_MetaData_SyncType syncType)
{
    using Field = decltype(&self.fAutoSync_TopTitle);
    switch (syncType) {
    case mdSyncTopTitle:
        return &self.fAutoSync_TopTitle;
    case mdSyncBottomTitle:
        return &self.fAutoSync_BottomTitle;
    case mdSyncRating:
        return &self.fAutoSync_Rating;
    case mdSyncKeywords:
        return &self.fAutoSync_Keywords;
    }
    return Field(nullptr);
}

void TThumbsbrowser_MetaData_Options::SetSyncField(TThumbsbrowser_MetaData_SyncType syncType,
                                                   const QString& v)
{
    QString* field = SyncFieldOf(*this, syncType);
    // Every string passes the common tag string test (malformed items are skipped), so every
    // string is stored.
    if (!field || !TB_IsValidCommonTagStr(v))
        return;
    // Copied before the overwrite because the callback receives both the old and the new string.
    const QString old = *field;
    *field = v;
    if (OnSyncTagChanged)
        OnSyncTagChanged(this, syncType, old, v);
}

void TThumbsbrowser_MetaData_Options::SetAutoSync(TThumbsbrowser_MetaData_SyncType syncType,
                                                  TThumbsbrowser_MetaData_SyncOpType v)
{
    TThumbsbrowser_MetaData_SyncOpType* option = AutoSyncOf(*this, syncType);
    // Setting the same option again is silent, whereas SetSyncField also notifies for an equal
    // string.
    if (!option || *option == v)
        return;
    const TThumbsbrowser_MetaData_SyncOpType old = *option;
    *option = v;
    if (OnAutoSyncOptionsChanged)
        OnAutoSyncOptionsChanged(this, syncType, old, v);
}

QString TThumbsbrowser_MetaData_Options::GetSyncTag(TThumbsbrowser_MetaData_SyncType syncType) const
{
    const QString* field = SyncFieldOf(*this, syncType);
    return field ? *field : QString();
}

TThumbsbrowser_MetaData_SyncOpType
TThumbsbrowser_MetaData_Options::GetAutoSyncOption(TThumbsbrowser_MetaData_SyncType syncType) const
{
    const TThumbsbrowser_MetaData_SyncOpType* option = AutoSyncOf(*this, syncType);
    // A sync type outside the four known ones reads as no synchronisation.
    return option ? *option : mdSyncOpNone;
}

// Runs the four field list callbacks without changing anything, so handlers can load the current
// lists. The sync tag and auto sync callbacks are not called, as they report one particular change
// with its old and new value.
void TThumbsbrowser_MetaData_Options::Update()
{
    if (OnExifFieldsChanged)
        OnExifFieldsChanged(this);
    if (OnIptcFieldsChanged)
        OnIptcFieldsChanged(this);
    if (OnXmpFieldsChanged)
        OnXmpFieldsChanged(this);
    if (OnCommonFieldsChanged)
        OnCommonFieldsChanged(this);
}
