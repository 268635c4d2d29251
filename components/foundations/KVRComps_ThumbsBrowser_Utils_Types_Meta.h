#pragma once

// The metadata part of the shared types (included by KVRComps_ThumbsBrowser_Utils_Types.h):
//   - the tag model: EXIF, IPTC, XMP and common tags, their lists and the tag strings that name
//     a tag in options and field records (KVRComps_ThumbsBrowser_Utils_Types_Meta.cpp);
//   - file records, fields, field lists and the metadata options of a browser
//     (KVRComps_ThumbsBrowser_Utils_Types_MetaFields.cpp);
//   - the exchange of one tag's value with a file's metadata record
//     (KVRComps_ThumbsBrowser_Utils_Types_MetaIO.cpp).
//
// Plain objects, used from one thread at a time.

#include "KVRComps_Types.h"
#include "Numeric.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace Platform {
class FileMetadata;
}

// The kind of a tag or a field. Stored as ordinals: keep the order.
enum TThumbsbrowser_MetaData_Type : int { mdft_Common, mdft_Exif, mdft_Iptc, mdft_Dicom, mdft_Xmp };
CV_ENUM_LAST(TThumbsbrowser_MetaData_Type, mdft_Xmp);

// Which DICOM tags the metadata panel lists.
enum TTBDicomTagsIncludeOption : int { DIn_Deprecated, DIn_Proprietary, DIn_Children, DIn_Unknown };
CV_ENUM_LAST(TTBDicomTagsIncludeOption, DIn_Unknown);
using TTBDicomTagsIncludeOptions = Platform::EnumSet<TTBDicomTagsIncludeOption>;

// Sizes of the standard tag lists.
inline constexpr int TB_ExifTagCount = 72;
inline constexpr int TB_IptcTagCount = 30;
inline constexpr int TB_XmpTagCount = 71;
inline constexpr int TB_CommonTagCount = 7;

class TTBExifTags;
class TTBIptcTags;
class TTBXmpTags;

// ---------------------------------------------------------------------------------------------
// Tags
// ---------------------------------------------------------------------------------------------

// A tag: its kind, the string id of its description (-1 = none) and the description.
class TTBGeneralTag
{
public:
    TTBGeneralTag(TThumbsbrowser_MetaData_Type theDataType, int theLangStrId);
    virtual ~TTBGeneralTag();
    TTBGeneralTag(const TTBGeneralTag&) = delete;
    TTBGeneralTag& operator=(const TTBGeneralTag&) = delete;

    TThumbsbrowser_MetaData_Type DataType() const { return fDataType; }
    int LangStrId() const { return fLangStrId; }
    virtual QString Desc() const { return fDesc; }

    // The description becomes the text of LangStrId in theLanguage (empty for id -1).
    void LoadDescrFromRes(TKVRCompsLanguage theLanguage);

protected:
    TThumbsbrowser_MetaData_Type fDataType;
    int fLangStrId;
    QString fDesc;
};

// An EXIF field by its index in the fixed list of 72 fields (0..71).
class TTBExifTag : public TTBGeneralTag
{
public:
    // String id TB_ExifTagLangId(theIdx), description its text in the global string manager.
    explicit TTBExifTag(int theIdx);
    // The same, with theDesc as the description.
    TTBExifTag(int theIdx, const QString& theDesc);

    int idx() const { return fIdx; }

private:
    int fIdx;
};

// An IPTC dataset by record and dataset number.
class TTBIptcTag : public TTBGeneralTag
{
public:
    TTBIptcTag(int theRec, int theDSet);
    TTBIptcTag(int theRec, int theDSet, const QString& theDescr);

    int Rec() const { return fRec; }
    int DSet() const { return fDSet; }

private:
    int fRec;
    int fDSet;
};

// An XMP property by its qualified name ("dc:Title").
class TTBXmpTag : public TTBGeneralTag
{
public:
    explicit TTBXmpTag(const QString& theName);
    TTBXmpTag(const QString& theName, const QString& theDesc);

    QString Name() const { return fName; }

private:
    QString fName;
};

// A group of EXIF, IPTC and XMP tags of one meaning. Owns its three linked lists (a null list
// given to the constructor becomes an empty one, so none is ever absent).
class TTBCommonTag : public TTBGeneralTag
{
public:
    TTBCommonTag(std::unique_ptr<TTBExifTags> theLinkedExifTags,
                 std::unique_ptr<TTBIptcTags> theLinkedIPTCTags,
                 std::unique_ptr<TTBXmpTags> theLinkedXmpTags, const QString& theDesc,
                 int theLangStrId);
    ~TTBCommonTag() override;

    TTBExifTags* LinkedEXIFTags() const { return fLinkedExifTags.get(); }
    TTBIptcTags* LinkedIPTCTags() const { return fLinkedIptcTags.get(); }
    TTBXmpTags* LinkedXMPTags() const { return fLinkedXMPTags.get(); }

    // The own description when not empty, else that of the first linked XMP tag, else of the
    // first IPTC tag, else of the first EXIF tag, else empty.
    QString Desc() const override;

private:
    std::unique_ptr<TTBExifTags> fLinkedExifTags;
    std::unique_ptr<TTBIptcTags> fLinkedIptcTags;
    std::unique_ptr<TTBXmpTags> fLinkedXMPTags;
};

// ---------------------------------------------------------------------------------------------
// Tag lists
// ---------------------------------------------------------------------------------------------

// An owning list of tags of one class, with the language of their descriptions (at creation
// the global string manager's language).
class TTBGeneralTags
{
public:
    TTBGeneralTags();
    virtual ~TTBGeneralTags();
    TTBGeneralTags(const TTBGeneralTags&) = delete;
    TTBGeneralTags& operator=(const TTBGeneralTags&) = delete;

    TKVRCompsLanguage Language() const { return fLanguage; }
    // Nothing when theLanguage is the list's language and bForceTranslate is false; otherwise
    // stores the language and reloads every tag's description in it.
    virtual void SetLanguage(TKVRCompsLanguage theLanguage, bool bForceTranslate);

    int Count() const { return int(fItems.size()); }
    // The tag at `index` as a general tag; throws std::out_of_range outside the list.
    TTBGeneralTag* Items(int index) const;
    // Appends a tag. A tag of another class than the list's is a programming error: it throws
    // std::logic_error("Assertion failure") and the tag is freed.
    int AddObject(std::unique_ptr<TTBGeneralTag> aObject);
    void Delete(int index);
    void Clear() { fItems.clear(); }

protected:
    virtual bool Accepts(const TTBGeneralTag* tag) const = 0;
    int CheckIndex(int index) const;

    std::vector<std::unique_ptr<TTBGeneralTag>> fItems;
    TKVRCompsLanguage fLanguage;
};

// The typed operations of the four lists (defined for TTBExifTag, TTBIptcTag, TTBXmpTag and
// TTBCommonTag only). The key of a tag: EXIF index; IPTC record and dataset; XMP name (exact);
// common tag string (descriptions included).
template<class T> class TTBTagList : public TTBGeneralTags
{
public:
    // Appends a tag of the list's class (a null tag is ignored and gives -1).
    int Add(std::unique_ptr<T> aObject);
    // Appends the tag parsed from a tag string of the list's kind; -1 (nothing added) when the
    // string does not parse.
    int Add(const QString& TagStr);
    // A list of the same class: this list becomes a copy of it (key and description of each
    // tag; a common tag is rebuilt from its tag string). Any other source changes nothing.
    void Assign(const TTBGeneralTags& Source);
    // Position of the first tag with the same key, -1 when none.
    int GetTagIdx(const T& theTag) const;

    // Throws std::out_of_range outside the list.
    T* Tag(int index) const;
    // Replaces (and frees) the tag at `index`; a null tag is ignored.
    void SetTag(int index, std::unique_ptr<T> tag);
    QString TagAsStr(int index) const;
    // Replaces the tag at `index` by the one parsed from TagStr; nothing when it does not parse.
    void SetTagAsStr(int index, const QString& TagStr);

protected:
    bool Accepts(const TTBGeneralTag* tag) const override;
};

class TTBExifTags : public TTBTagList<TTBExifTag>
{
public:
    // With bFill: the 72 standard EXIF tags, indexes 0..71.
    explicit TTBExifTags(bool bFill = true);
};

class TTBIptcTags : public TTBTagList<TTBIptcTag>
{
public:
    // With bFill: the 30 standard IPTC tags of record 2, in display order.
    explicit TTBIptcTags(bool bFill = true);
};

class TTBXmpTags : public TTBTagList<TTBXmpTag>
{
public:
    // With bFill: the 71 standard XMP tags.
    explicit TTBXmpTags(bool bFill = true);
};

class TTBCommonTags : public TTBTagList<TTBCommonTag>
{
public:
    // With bFill: Title, Subject, Description, Rating, Keywords, Category, Supplemental
    // categories.
    explicit TTBCommonTags(bool bFill = true);
    // Position of Rating in the filled list.
    static constexpr int RatingIndex = 3;
    // The common tags' own descriptions (ids -1: empty), then every linked list is translated
    // (forced), so that the computed descriptions follow the language.
    void SetLanguage(TKVRCompsLanguage theLanguage, bool bForceTranslate) override;
};

extern template class TTBTagList<TTBExifTag>;
extern template class TTBTagList<TTBIptcTag>;
extern template class TTBTagList<TTBXmpTag>;
extern template class TTBTagList<TTBCommonTag>;

// The four tag lists of a browser or a metadata panel. Field records store positions in them.
class TThumbsbrowser_MetaTags
{
public:
    explicit TThumbsbrowser_MetaTags(bool bFill = true);
    ~TThumbsbrowser_MetaTags();
    TThumbsbrowser_MetaTags(const TThumbsbrowser_MetaTags&) = delete;
    TThumbsbrowser_MetaTags& operator=(const TThumbsbrowser_MetaTags&) = delete;

    // Copies Version and the four lists.
    void Assign(const TThumbsbrowser_MetaTags& Source);
    // SetLanguage(theLanguage, false) on the EXIF, IPTC, XMP and common lists, in that order.
    void SetLanguage(TKVRCompsLanguage theLanguage);

    TTBExifTags* ExifTags() const { return fExifTags.get(); }
    TTBIptcTags* IptcTags() const { return fIptcTags.get(); }
    TTBXmpTags* XmpTags() const { return fXmpTags.get(); }
    TTBCommonTags* CommonTags() const { return fCommonTags.get(); }
    float Version() const { return fVersion; }

private:
    std::unique_ptr<TTBIptcTags> fIptcTags;
    std::unique_ptr<TTBExifTags> fExifTags;
    std::unique_ptr<TTBXmpTags> fXmpTags;
    std::unique_ptr<TTBCommonTags> fCommonTags;
    float fVersion = 1.0f;
};

// ---------------------------------------------------------------------------------------------
// String ids and tag strings
// ---------------------------------------------------------------------------------------------

// 8001 + index for 0..71, else -1.
int TB_ExifTagLangId(int idx);
// 6001..6030 for the 30 standard datasets of record 2, else -1.
int TB_IptcTagLangId(int rec, int dset);
// 7001..7071 for the 71 standard names (exact, case-sensitive), else -1.
int TB_XmpTagLangId(const QString& name);

// Tag strings: EXIF "idx|desc", IPTC "rec|dset|desc", XMP "name|desc"; a common tag gives
// "{EXIF}[...]" per linked EXIF tag, then "{IPTC}[...]" per IPTC tag, then "{XMP}[...]" per XMP
// tag. A null tag gives the empty string.
QString TB_ExifTagToStr(const TTBExifTag* tag);
QString TB_IptcTagToStr(const TTBIptcTag* tag);
QString TB_XmpTagToStr(const TTBXmpTag* tag);
QString TB_CommonTagToStr(const TTBCommonTag* tag);

// False when the text is no tag string of that kind (the outputs are then unspecified).
bool TB_ParseExifTagStr(const QString& text, int& idx, QString& desc);
bool TB_ParseIptcTagStr(const QString& text, int& rec, int& dset, QString& desc);
bool TB_ParseXmpTagStr(const QString& text, QString& name, QString& desc);

// A new tag with the parsed key and description; null when the text does not parse.
std::unique_ptr<TTBExifTag> TB_ExifTagFromStr(const QString& text);
std::unique_ptr<TTBIptcTag> TB_IptcTagFromStr(const QString& text);
std::unique_ptr<TTBXmpTag> TB_XmpTagFromStr(const QString& text);

// The first item marked `marker` ("{EXIF}", "{IPTC}", "{XMP}") in a common tag string: the
// text between the "[" right after the marker and the next "]"; endPos is the position of that
// "]". False when the marker is missing, not followed by "[", or no "]" follows.
bool TB_FindTagItem(const QString& marker, const QString& text, QString& item, int& endPos);
// Clears the given lists (null ones are skipped) and fills them with the items of a common tag
// string; items that do not parse are skipped. Always true.
bool TB_ParseCommonTagStr(const QString& text, TTBExifTags* exifTags, TTBIptcTags* iptcTags,
                          TTBXmpTags* xmpTags);
bool TB_IsValidCommonTagStr(const QString& text);
// A new common tag (string id -1, empty description) owning three new lists filled from the
// string.
std::unique_ptr<TTBCommonTag> TB_CommonTagFromStr(const QString& text);

// ---------------------------------------------------------------------------------------------
// File records, fields, field lists and options
// ---------------------------------------------------------------------------------------------

enum TThumbsbrowser_MetaData_FieldUpdateMode : int { mdum_Replace, mdum_Merge };
CV_ENUM_LAST(TThumbsbrowser_MetaData_FieldUpdateMode, mdum_Merge);

enum TThumbsbrowser_MetaData_DisplayMode : int { mdm_NonEmpty, mdm_All, mdm_GroupedByCore };
CV_ENUM_LAST(TThumbsbrowser_MetaData_DisplayMode, mdm_GroupedByCore);

enum TThumbsbrowser_MetaData_SyncOpType : int {
    mdSyncOpNone,
    mdSyncOp_ReadOnly,
    mdSyncOp_ReadWrite
};
CV_ENUM_LAST(TThumbsbrowser_MetaData_SyncOpType, mdSyncOp_ReadWrite);

enum TThumbsbrowser_MetaData_SyncType : int {
    mdSyncTopTitle,
    mdSyncBottomTitle,
    mdSyncRating,
    mdSyncKeywords
};
CV_ENUM_LAST(TThumbsbrowser_MetaData_SyncType, mdSyncKeywords);

class TThumbsbrowser_MetaData_Options;
class TThumbsbrowser_MetaData_FileRcd;
class TThumbsbrowser_MetaData_Field;

using TThumbsbrowser_MetaData_SyncTagChangedEvent = std::function<void(
    TThumbsbrowser_MetaData_Options* sender, TThumbsbrowser_MetaData_SyncType syncType,
    const QString& oldTagstr, const QString& newTagstr)>;
using TThumbsbrowser_MetaData_SyncPropertyChangedEvent
    = std::function<void(QObject* sender, TThumbsbrowser_MetaData_SyncType syncType)>;
using TThumbsbrowser_MetaData_AutoSyncOptionChangedEvent = std::function<void(
    TThumbsbrowser_MetaData_Options* sender, TThumbsbrowser_MetaData_SyncType syncType,
    TThumbsbrowser_MetaData_SyncOpType oldOption, TThumbsbrowser_MetaData_SyncOpType newOption)>;
using TThumbsBrowser_MetadataVisibilityEvent
    = std::function<void(const TThumbsbrowser_MetaData_Field& metadataField, bool& bVisible)>;
using TThumbsbrowser_MetaData_FileEvent
    = std::function<void(QObject* sender, TThumbsbrowser_MetaData_FileRcd* theFileRcd)>;
using TThumbsbrowser_MetaData_Field_ModifiedEvent
    = std::function<void(QObject* sender, TThumbsbrowser_MetaData_Field* theField)>;
using TThumbsbrowser_MetaData_NotifyEvent
    = std::function<void(TThumbsbrowser_MetaData_Options* sender)>;

// One file as the metadata panel and the picture information window see it.
class TThumbsbrowser_MetaData_FileRcd
{
public:
    // A plain record: not initialized, all four blocks present, nothing forced; display modes
    // Common, Exif and Iptc mdm_All, Xmp and Dicom mdm_NonEmpty; a local file; orientation 0;
    // no thumb picture.
    explicit TThumbsbrowser_MetaData_FileRcd(const QString& theFileName);
    // The plain record, InitMeta with the four has flags, then the other attributes. The WIA
    // item and the thumb picture are borrowed.
    TThumbsbrowser_MetaData_FileRcd(const QString& theFileName, bool bIsUrl, bool bIsWia,
                                    bool bIsWPD, bool bHasExif, bool bHasIptc, bool bHasDicom,
                                    bool bHasXmp, int iThumbOrientation, void* theWiaItem,
                                    const QString& theWPDObjID, bool bThumbHasFullImg,
                                    const QImage* theThumbImg);
    // Null parameters: the plain record. Otherwise a local file initialized from the file's
    // metadata record (blocks present, EXIF orientation).
    TThumbsbrowser_MetaData_FileRcd(const QString& theFileName,
                                    const Platform::FileMetadata* theParams);

    void InitMeta(bool bHasExif, bool bHasIptc, bool bHasDicom, bool bHasXmp);
    // Raises each force flag whose argument is true (never lowers one).
    void ForceMetaInfo(bool bForceExif, bool bForceIptc, bool bForceXmp, bool bForceDicom);
    // Lowers each force flag whose argument is true.
    void UnForceMetaInfo(bool bForceExif, bool bForceIptc, bool bForceXmp, bool bForceDicom);
    // After the file was renamed.
    void RenameFile(const QString& theNewName) { FFileName = theNewName; }

    QString FileName() const { return FFileName; }
    // The extension of FileName, dot included.
    QString FileExtension() const;
    bool MetaInitialized() const { return fMetaInitialized; }

    bool HasExif() const { return fForceExif || fHasExif; }
    void SetHasExif(bool v) { fHasExif = v; }
    bool HasIptc() const { return fForceIptc || fHasIptc; }
    void SetHasIptc(bool v) { fHasIptc = v; }
    bool HasDicom() const { return fForceDicom || fHasDicom; }
    void SetHasDicom(bool v) { fHasDicom = v; }
    bool HasXmp() const { return fForceXmp || fHasXmp; }
    void SetHasXmp(bool v) { fHasXmp = v; }

    // Forced, or a JPEG or TIFF file.
    bool ExifEditable() const;
    bool IptcEditable() const;
    bool XmpEditable() const { return false; }
    bool DicomEditable() const { return false; }
    bool CommonEditable() const { return ExifEditable() || IptcEditable() || XmpEditable(); }

    bool IsUrl() const { return fIsUrl; }
    bool IsWia() const { return fIsWia; }
    bool IsWpd() const { return fIsWPD; }
    void* WiaItem() const { return fWiaItem; }
    QString WPDObjectID() const { return fWPDObjectID; }
    bool ThumbHasFullImg() const { return fThumbHasFullImg; }
    const QImage* ThumbImg() const { return fThumbImg; }
    int ThumbOrientation() const { return fThumbOrientation; }
    void SetThumbOrientation(int v) { fThumbOrientation = v; }

    TThumbsbrowser_MetaData_DisplayMode DisplayMode_Exif() const { return fDisplayMode_Exif; }
    void SetDisplayMode_Exif(TThumbsbrowser_MetaData_DisplayMode v) { fDisplayMode_Exif = v; }
    TThumbsbrowser_MetaData_DisplayMode DisplayMode_Xmp() const { return fDisplayMode_Xmp; }
    void SetDisplayMode_Xmp(TThumbsbrowser_MetaData_DisplayMode v) { fDisplayMode_Xmp = v; }
    TThumbsbrowser_MetaData_DisplayMode DisplayMode_Common() const { return fDisplayMode_Common; }
    void SetDisplayMode_Common(TThumbsbrowser_MetaData_DisplayMode v) { fDisplayMode_Common = v; }
    TThumbsbrowser_MetaData_DisplayMode DisplayMode_Iptc() const { return fDisplayMode_Iptc; }
    void SetDisplayMode_Iptc(TThumbsbrowser_MetaData_DisplayMode v) { fDisplayMode_Iptc = v; }
    TThumbsbrowser_MetaData_DisplayMode DisplayMode_Dicom() const { return fDisplayMode_Dicom; }
    void SetDisplayMode_Dicom(TThumbsbrowser_MetaData_DisplayMode v) { fDisplayMode_Dicom = v; }

private:
    QString FFileName;
    bool fIsWia = false;
    bool fIsWPD = false;
    bool fIsUrl = false;
    void* fWiaItem = nullptr;
    QString fWPDObjectID;
    bool fHasExif = true;
    bool fHasIptc = true;
    bool fHasDicom = true;
    bool fHasXmp = true;
    bool fEdited = false;
    TThumbsbrowser_MetaData_DisplayMode fDisplayMode_Exif = mdm_All;
    TThumbsbrowser_MetaData_DisplayMode fDisplayMode_Xmp = mdm_NonEmpty;
    TThumbsbrowser_MetaData_DisplayMode fDisplayMode_Common = mdm_All;
    TThumbsbrowser_MetaData_DisplayMode fDisplayMode_Iptc = mdm_All;
    TThumbsbrowser_MetaData_DisplayMode fDisplayMode_Dicom = mdm_NonEmpty;
    int fThumbOrientation = 0;
    bool fThumbHasFullImg = false;
    const QImage* fThumbImg = nullptr;
    bool fForceExif = false;
    bool fForceIptc = false;
    bool fForceXmp = false;
    bool fForceDicom = false;
    bool fMetaInitialized = false;
};

// An owning list of file records.
class TThumbsbrowser_MetaData_FileRcds
{
public:
    int Count() const { return int(fList.size()); }
    // Throws std::out_of_range outside the list.
    TThumbsbrowser_MetaData_FileRcd* Rcd(int index) const;
    // Replaces (and frees) the record at `index`.
    void SetRcd(int index, std::unique_ptr<TThumbsbrowser_MetaData_FileRcd> rcd);
    int Add(std::unique_ptr<TThumbsbrowser_MetaData_FileRcd> rcd);
    void Insert(int index, std::unique_ptr<TThumbsbrowser_MetaData_FileRcd> rcd);
    // Frees the record; returns its former position, -1 when it is not listed.
    int Remove(TThumbsbrowser_MetaData_FileRcd* rcd);
    void Delete(int index);
    void Clear() { fList.clear(); }

private:
    int CheckIndex(int index) const;
    std::vector<std::unique_ptr<TThumbsbrowser_MetaData_FileRcd>> fList;
};

// One tag value to be read or written: the tag's position in the matching list of a tag model
// (for DICOM the position in the file's DICOM tag list; -1 when the tag was not found), its
// kind, the value and an update mode that travels with it.
class TThumbsbrowser_MetaData_Field
{
public:
    TThumbsbrowser_MetaData_Field(int theIdx, TThumbsbrowser_MetaData_Type theFieldType,
                                  const QString& theValue,
                                  TThumbsbrowser_MetaData_FieldUpdateMode theUpdateMode
                                  = mdum_Replace);
    // The position of the tag named by TagStr (a tag string of theFieldType) in Tags; -1 when
    // it does not parse, is not in Tags, Tags is null, or the type is mdft_Dicom.
    TThumbsbrowser_MetaData_Field(const QString& TagStr, const TThumbsbrowser_MetaTags* Tags,
                                  TThumbsbrowser_MetaData_Type theFieldType,
                                  const QString& theValue,
                                  TThumbsbrowser_MetaData_FieldUpdateMode theUpdateMode
                                  = mdum_Replace);
    // The kind of theTag and the position of its key in Tags (-1 as above).
    TThumbsbrowser_MetaData_Field(const TTBGeneralTag& theTag, const TThumbsbrowser_MetaTags* Tags,
                                  const QString& theValue,
                                  TThumbsbrowser_MetaData_FieldUpdateMode theUpdateMode
                                  = mdum_Replace);

    int idx() const { return fIdx; }
    TThumbsbrowser_MetaData_Type FieldType() const { return fFieldType; }
    TThumbsbrowser_MetaData_FieldUpdateMode UpdateMode() const { return fUpdateMode; }
    QString Value() const { return fValue; }
    void SetValue(const QString& v) { fValue = v; }

private:
    int fIdx;
    TThumbsbrowser_MetaData_Type fFieldType;
    QString fValue;
    TThumbsbrowser_MetaData_FieldUpdateMode fUpdateMode;
};

// The edited fields of one file. Each field is written into the file's metadata record as it is
// set, and the list remembers which blocks were modified. The list owns its fields (copies of
// those added); one field per kind and position.
class TThumbsbrowser_MetaData_FieldsList
{
public:
    // Both borrowed; either may be null (then nothing is found or written).
    TThumbsbrowser_MetaData_FieldsList(const TThumbsbrowser_MetaTags* theMetaTags,
                                       Platform::FileMetadata* theIoParams);
    virtual ~TThumbsbrowser_MetaData_FieldsList();
    TThumbsbrowser_MetaData_FieldsList(const TThumbsbrowser_MetaData_FieldsList&) = delete;
    TThumbsbrowser_MetaData_FieldsList& operator=(const TThumbsbrowser_MetaData_FieldsList&)
        = delete;

    // A field of the same kind and position already listed takes theField's value; otherwise a
    // copy of theField is appended and then set. Then the value is written (SetField). Returns
    // the field's position, or -1 for a field whose idx is negative (a tag that was not found:
    // nothing is listed or written).
    int AddField(const TThumbsbrowser_MetaData_Field& theField);
    // Stores the value in the field at `index`, writes it into the metadata record and raises
    // the modified flags of the blocks the field touches. A value the record refuses (text that
    // does not parse back into the field) is not written and raises no flag; returns false then
    // and for a position outside the list.
    bool SetField(int index, const QString& value);
    // The field at `index`, null outside the list.
    TThumbsbrowser_MetaData_Field* Field(int index) const;
    int Count() const { return int(fFields.size()); }
    // Empties the list and lowers every modified flag.
    virtual void Clear();

    const TThumbsbrowser_MetaTags* MetaTags() const { return fMetaTags; }
    Platform::FileMetadata* IoParams() const { return fIoParams; }
    bool ExifModified() const { return fExifModified; }
    bool IPTCModified() const { return fIPTCModified; }
    bool DICOMModified() const { return fDICOMModified; }
    bool XMPModified() const { return fXmpModified; }
    bool CommonModified() const { return fCommonModified; }

private:
    std::vector<std::unique_ptr<TThumbsbrowser_MetaData_Field>> fFields;
    const TThumbsbrowser_MetaTags* fMetaTags;
    Platform::FileMetadata* fIoParams;
    bool fIPTCModified = false;
    bool fDICOMModified = false;
    bool fExifModified = false;
    bool fCommonModified = false;
    bool fXmpModified = false;
};

// The metadata options of a thumbnail browser: the tag strings of its tag model, the tags kept
// in step with a thumb's titles, rating and keywords, how far that goes, and whether thumbs
// follow the EXIF orientation.
class TThumbsbrowser_MetaData_Options
{
public:
    TThumbsbrowser_MetaData_Options() = default;
    TThumbsbrowser_MetaData_Options(const TThumbsbrowser_MetaData_Options&) = delete;
    TThumbsbrowser_MetaData_Options& operator=(const TThumbsbrowser_MetaData_Options&) = delete;

    // Setters copy the lines and always raise the matching event, when set.
    QStringList Fields_Exif() const { return fFields_Exif; }
    void SetFields_Exif(const QStringList& v);
    QStringList Fields_IPTC() const { return fFields_IPTC; }
    void SetFields_IPTC(const QStringList& v);
    QStringList Fields_Xmp() const { return fFields_Xmp; }
    void SetFields_Xmp(const QStringList& v);
    QStringList Fields_Common() const { return fFields_Common; }
    void SetFields_Common(const QStringList& v);

    // Setters store the common tag string and always raise OnSyncTagChanged.
    QString SyncField_TopTitle() const { return fSyncField_TopTitle; }
    void SetSyncField_TopTitle(const QString& v) { SetSyncField(mdSyncTopTitle, v); }
    QString SyncField_BottomTitle() const { return fSyncField_Bottomtitle; }
    void SetSyncField_BottomTitle(const QString& v) { SetSyncField(mdSyncBottomTitle, v); }
    QString SyncField_Rating() const { return fSyncField_Rating; }
    void SetSyncField_Rating(const QString& v) { SetSyncField(mdSyncRating, v); }
    QString SyncField_Keywords() const { return fSyncField_Keywords; }
    void SetSyncField_Keywords(const QString& v) { SetSyncField(mdSyncKeywords, v); }

    // Setters raise OnAutoSyncOptionsChanged only on a change.
    TThumbsbrowser_MetaData_SyncOpType AutoSync_TopTitle() const { return fAutoSync_TopTitle; }
    void SetAutoSync_TopTitle(TThumbsbrowser_MetaData_SyncOpType v)
    {
        SetAutoSync(mdSyncTopTitle, v);
    }
    TThumbsbrowser_MetaData_SyncOpType AutoSync_BottomTitle() const
    {
        return fAutoSync_BottomTitle;
    }
    void SetAutoSync_BottomTitle(TThumbsbrowser_MetaData_SyncOpType v)
    {
        SetAutoSync(mdSyncBottomTitle, v);
    }
    TThumbsbrowser_MetaData_SyncOpType AutoSync_Rating() const { return fAutoSync_Rating; }
    void SetAutoSync_Rating(TThumbsbrowser_MetaData_SyncOpType v) { SetAutoSync(mdSyncRating, v); }
    TThumbsbrowser_MetaData_SyncOpType AutoSync_Keywords() const { return fAutoSync_Keywords; }
    void SetAutoSync_Keywords(TThumbsbrowser_MetaData_SyncOpType v)
    {
        SetAutoSync(mdSyncKeywords, v);
    }

    bool UseExifOrientationForThumbs() const { return fUseExifOrientationForThumbs; }
    void SetUseExifOrientationForThumbs(bool v) { fUseExifOrientationForThumbs = v; }

    // The SyncField_ string of the item (empty for a value outside the enumeration).
    QString GetSyncTag(TThumbsbrowser_MetaData_SyncType syncType) const;
    // The AutoSync_ option of the item (mdSyncOpNone for a value outside the enumeration).
    TThumbsbrowser_MetaData_SyncOpType
    GetAutoSyncOption(TThumbsbrowser_MetaData_SyncType syncType) const;

    // Raises OnExifFieldsChanged, OnIptcFieldsChanged, OnXmpFieldsChanged and
    // OnCommonFieldsChanged, in that order, each when set.
    void Update();

    TThumbsbrowser_MetaData_NotifyEvent OnExifFieldsChanged;
    TThumbsbrowser_MetaData_NotifyEvent OnIptcFieldsChanged;
    TThumbsbrowser_MetaData_NotifyEvent OnXmpFieldsChanged;
    TThumbsbrowser_MetaData_NotifyEvent OnCommonFieldsChanged;
    TThumbsbrowser_MetaData_SyncTagChangedEvent OnSyncTagChanged;
    TThumbsbrowser_MetaData_AutoSyncOptionChangedEvent OnAutoSyncOptionsChanged;

private:
    void SetSyncField(TThumbsbrowser_MetaData_SyncType syncType, const QString& v);
    void SetAutoSync(TThumbsbrowser_MetaData_SyncType syncType,
                     TThumbsbrowser_MetaData_SyncOpType v);
    // The field of a sync item (const or not); null for a value outside the enumeration.
    template<class Self>
    static auto* SyncFieldOf(Self& self, TThumbsbrowser_MetaData_SyncType syncType);
    template<class Self>
    static auto* AutoSyncOf(Self& self, TThumbsbrowser_MetaData_SyncType syncType);

    QStringList fFields_Exif;
    QStringList fFields_IPTC;
    QStringList fFields_Xmp;
    QStringList fFields_Common;
    QString fSyncField_Rating;
    QString fSyncField_Keywords;
    QString fSyncField_Bottomtitle;
    QString fSyncField_TopTitle;
    TThumbsbrowser_MetaData_SyncOpType fAutoSync_Rating = mdSyncOp_ReadWrite;
    TThumbsbrowser_MetaData_SyncOpType fAutoSync_Keywords = mdSyncOp_ReadWrite;
    TThumbsbrowser_MetaData_SyncOpType fAutoSync_BottomTitle = mdSyncOp_ReadWrite;
    TThumbsbrowser_MetaData_SyncOpType fAutoSync_TopTitle = mdSyncOp_ReadWrite;
    bool fUseExifOrientationForThumbs = true;
};

// ---------------------------------------------------------------------------------------------
// Exchange of tag values with a file's metadata record
// ---------------------------------------------------------------------------------------------

// The value of the tag at `position` of the kind's list in `tags` (for DICOM: the position in
// the record's top-level DICOM tag list) as display text, trimmed of blanks and control
// characters. A common tag reads its linked EXIF, then IPTC, then XMP tags and joins the values
// with TB_AppendDistinct (";"). Empty when the record lacks the value or the position is
// outside its list.
QString TB_MetaGetTagValue(const Platform::FileMetadata& params, TThumbsbrowser_MetaData_Type kind,
                           int position, const TThumbsbrowser_MetaTags& tags);
// Writes the value of an EXIF or IPTC tag, or of every EXIF and IPTC link of a common tag (XMP
// and DICOM are never written). A value is written only when it parses into the field and the
// display text of the result parses back into the same stored value; so texts and the rating
// are written as they are, while a field shown as interpreted text (exposure "1/160 s",
// aperture "F7.1", flash, GPS position) is refused rather than stored as another value. A
// common tag is written into every link or into none. True when the value was written.
bool TB_MetaSetTagValue(Platform::FileMetadata& params, TThumbsbrowser_MetaData_Type kind,
                        int position, const TThumbsbrowser_MetaTags& tags, const QString& value);
// The same on the parameters of a reader (any object whose Params() gives its metadata
// record); nothing for a kind outside the enumeration.
template<class TReader>
bool TB_MetaSetIOTagValue(TReader& io, TThumbsbrowser_MetaData_Type kind, int position,
                          const TThumbsbrowser_MetaTags& tags, const QString& value)
{
    if (int(kind) < 0 || int(kind) >= Platform::EnumCount<TThumbsbrowser_MetaData_Type>())
        return false;
    return TB_MetaSetTagValue(io.Params(), kind, position, tags, value);
}
// Joins a value to the collected text: the items of `value` (split at `separator`, trimmed)
// that are not yet among the items of `text` are appended, each after `separator`. An empty
// value, or one whose items are all collected already, leaves the text unchanged; an empty text
// gives the value.
QString TB_AppendDistinct(const QString& text, const QString& value, const QString& separator);
