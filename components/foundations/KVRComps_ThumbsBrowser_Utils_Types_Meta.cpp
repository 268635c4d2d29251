// The tag model: tags, tag lists, string ids and tag strings.

#include "KVRComps_ThumbsBrowser_RES.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <array>
#include <stdexcept>
#include <string>

namespace {

// Builds metadata tags of four kinds, keeps them in typed lists and turns them into text and back.
// Fixed tables supply the standard keys; a key leads to a string id, and the id to a description
// in the language of the global string manager. Language changes run the same way again, from the
// ids kept in the tags. One list template serves the four kinds through per-class overloads for
// writing, parsing, comparing and copying. A common tag owns lists of the other three kinds, and
// its text joins their marked items, which is also how it is compared and copied. The global
// string manager is shared state: its language at construction decides the first descriptions.
struct IptcEntry
{
    int dset;
    // Kept in the row because the ids follow display order, not dataset number: dataset 120 has
    // 6002 while dataset 7 has 6016.
    int langId;
};

// Record 2, in display order.
constexpr std::array<IptcEntry, TB_IptcTagCount> IptcTable { {
    { 5, 6001 },   { 120, 6002 }, { 25, 6003 },  { 40, 6004 }, { 55, 6005 },  { 60, 6006 },
    { 80, 6007 },  { 85, 6008 },  { 90, 6009 },  { 95, 6010 }, { 100, 6011 }, { 101, 6012 },
    { 103, 6013 }, { 110, 6014 }, { 122, 6015 }, { 7, 6016 },  { 10, 6017 },  { 15, 6018 },
    { 20, 6019 },  { 22, 6020 },  { 30, 6021 },  { 35, 6022 }, { 45, 6023 },  { 47, 6024 },
    { 50, 6025 },  { 65, 6026 },  { 70, 6027 },  { 75, 6028 }, { 130, 6029 }, { 116, 6030 },
} };

// Position p has string id 7001 + p.
constexpr std::array<const char*, TB_XmpTagCount> XmpNames { {
    "aux:ApproximateFocusDistance",
    "aux:Firmware",
    "aux:FlashCompensation",
    "aux:ImageNumber",
    "aux:Lens",
    "aux:LensID",
    "aux:LensInfo",
    "aux:LensSerialNumber",
    "aux:OwnerName",
    "aux:SerialNumber",
    "cc:AttributionName",
    "cc:AttributionURL",
    "cc:DeprecatedOn",
    "cc:Jurisdiction",
    "cc:LegalCode",
    "cc:License",
    "cc:MorePermissions",
    "cc:Permits",
    "cc:Prohibits",
    "cc:Requires",
    "cc:UseGuidelines",
    "dc:Contributor",
    "dc:Coverage",
    "dc:Creator",
    "dc:Date",
    "dc:Description",
    "dc:Format",
    "dc:Identifier",
    "dc:Language",
    "dc:Publisher",
    "dc:Relation",
    "dc:Rights",
    "dc:Source",
    "dc:Subject",
    "dc:Title",
    "dc:Type",
    "photoshop:AuthorsPosition",
    "photoshop:CaptionWriter",
    "photoshop:Category",
    "photoshop:City",
    "photoshop:ColorMode",
    "photoshop:Country",
    "photoshop:Credit",
    "photoshop:DateCreated",
    "photoshop:DocumentAncestorID",
    "photoshop:Headline",
    "photoshop:History",
    "photoshop:ICCProfileName",
    "photoshop:Instructions",
    "photoshop:Source",
    "photoshop:State",
    "photoshop:SupplementalCategories",
    "photoshop:TextLayerName",
    "photoshop:TextLayerText",
    "photoshop:TransmissionReference",
    "photoshop:Urgency",
    "xmp:Advisory",
    "xmp:Author",
    "xmp:BaseURL",
    "xmp:CreateDate",
    "xmp:CreatorTool",
    "xmp:Description",
    "xmp:Format",
    "xmp:Identifier",
    "xmp:Keywords",
    "xmp:Label",
    "xmp:MetadataDate",
    "xmp:ModifyDate",
    "xmp:Nickname",
    "xmp:Rating",
    "xmp:Title",
} };

// The standard common tags: linked EXIF index (-1 none), IPTC dataset of record 2 (-1 none),
// XMP name.
struct CommonEntry
{
    int exifIdx;
    int iptcDSet;
    const char* xmpName;
};
// The row order is the position order of the filled list, so Rating has to stay at position 3,
// where TTBCommonTags::RatingIndex expects it. The first row becomes a tag linking EXIF index 57,
// IPTC 2/5 and dc:Title.
constexpr std::array<CommonEntry, TB_CommonTagCount> CommonTable { {
    { 57, 5, "dc:Title" },
    { 61, 120, "dc:Subject" },
    { 58, -1, "dc:Description" },
    { 62, -1, "xmp:Rating" },
    { 60, 25, "xmp:Keywords" },
    { -1, 15, "photoshop:Category" },
    { -1, 20, "photoshop:SupplementalCategories" },
} };

// The writer and the parser of common tag strings share these three markers. Changing one would
// leave strings already held in options without any item that the parser can find.
const QString ExifMarker = QStringLiteral("{EXIF}");
const QString IptcMarker = QStringLiteral("{IPTC}");
const QString XmpMarker = QStringLiteral("{XMP}");

// The text of a string id in the global string manager; empty for -1.
QString GlobalText(int id)
{
    // Keys outside the standard tables have id -1; they end here with an empty description, and
    // the string manager is not asked.
    if (id < 0)
        return QString();
    return TB_GlobalResStrManager()->GetStr(id);
}

std::string IndexError(int index)
{
    return "List index out of bounds (" + std::to_string(index) + ")";
}

// A decimal integer; false for an empty text or one that does not convert.
bool ToInt(const QString& text, int& value)
{
    if (text.isEmpty())
        return false;
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok;
}

// "key|rest": false when there is no "|" or the key before it is empty.
bool SplitKey(const QString& text, QString& key, QString& rest)
{
    // Only the first bar splits, so later ones stay in the rest: "57|A|B" gives key "57" and rest
    // "A|B". The rest may be empty, as in "57|".
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    // Covers both failures at once: -1 for no bar, 0 for a bar with no key before it.
    if (bar < 1)
        return false;
    key = text.left(bar);
    rest = text.mid(bar + 1);
    return true;
}

// Per-class operations of the tag lists.
QString ToStr(const TTBExifTag& t)
{
    // The list templates find this overload, and those of SameKey and Copy, by ordinary name
    // lookup, so all of them have to be declared above the template definitions.
    return TB_ExifTagToStr(&t);
}
QString ToStr(const TTBIptcTag& t)
{
    return TB_IptcTagToStr(&t);
}
QString ToStr(const TTBXmpTag& t)
{
    return TB_XmpTagToStr(&t);
}
QString ToStr(const TTBCommonTag& t)
{
    return TB_CommonTagToStr(&t);
}

// Declared without a general body: only the four specializations below exist, so a list of another
// class would fail to link. The class is named explicitly because the argument, a plain text,
// cannot select it.
template<class T> std::unique_ptr<T> FromStr(const QString& text);
template<> std::unique_ptr<TTBExifTag> FromStr<TTBExifTag>(const QString& text)
{
    return TB_ExifTagFromStr(text);
}
template<> std::unique_ptr<TTBIptcTag> FromStr<TTBIptcTag>(const QString& text)
{
    return TB_IptcTagFromStr(text);
}
template<> std::unique_ptr<TTBXmpTag> FromStr<TTBXmpTag>(const QString& text)
{
    return TB_XmpTagFromStr(text);
}
// Any text parses as a common tag string.
template<> std::unique_ptr<TTBCommonTag> FromStr<TTBCommonTag>(const QString& text)
{
    return TB_CommonTagFromStr(text);
}

bool SameKey(const TTBExifTag& a, const TTBExifTag& b)
{
    // Descriptions take no part, so a tag is still found after the list was translated.
    return a.idx() == b.idx();
}
bool SameKey(const TTBIptcTag& a, const TTBIptcTag& b)
{
    return a.Rec() == b.Rec() && a.DSet() == b.DSet();
}
bool SameKey(const TTBXmpTag& a, const TTBXmpTag& b)
{
    return a.Name() == b.Name();
}
bool SameKey(const TTBCommonTag& a, const TTBCommonTag& b)
{
    // The joined text holds the linked descriptions too, so two common tags with the same links
    // but descriptions in different languages do not match.
    return TB_CommonTagToStr(&a) == TB_CommonTagToStr(&b);
}

std::unique_ptr<TTBExifTag> Copy(const TTBExifTag& t)
{
    // The description is handed over as it stands, so a copy keeps the source's language instead
    // of taking the global string manager's.
    return std::make_unique<TTBExifTag>(t.idx(), t.Desc());
}
std::unique_ptr<TTBIptcTag> Copy(const TTBIptcTag& t)
{
    return std::make_unique<TTBIptcTag>(t.Rec(), t.DSet(), t.Desc());
}
std::unique_ptr<TTBXmpTag> Copy(const TTBXmpTag& t)
{
    return std::make_unique<TTBXmpTag>(t.Name(), t.Desc());
}
std::unique_ptr<TTBCommonTag> Copy(const TTBCommonTag& t)
{
    // The text carries the links only. The copy therefore has string id -1 and an empty
    // description of its own, and takes its visible one from its links.
    return TB_CommonTagFromStr(TB_CommonTagToStr(&t));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// String ids
// ---------------------------------------------------------------------------------------------

int TB_ExifTagLangId(int idx)
{
    // Index 57 gives 8058 and the last index, 71, gives 8072; 72 and negative indexes give -1.
    return idx >= 0 && idx < TB_ExifTagCount ? 8001 + idx : -1;
}

int TB_IptcTagLangId(int rec, int dset)
{
    if (rec != 2)
        return -1;
    // Searched by dataset because the table is in display order: record 2, dataset 25 is found in
    // the third row and gives 6003.
    for (const IptcEntry& e : IptcTable) {
        if (e.dset == dset)
            return e.langId;
    }
    return -1;
}

int TB_XmpTagLangId(const QString& name)
{
    for (int p = 0; p < TB_XmpTagCount; ++p) {
        // The id comes from the position alone: "dc:Title" is at position 34 and gives 7035.
        // Inserting a name in the middle of the table would shift the ids of all names after it.
        if (name == QLatin1String(XmpNames[size_t(p)]))
            return 7001 + p;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Tags
// ---------------------------------------------------------------------------------------------

TTBGeneralTag::TTBGeneralTag(TThumbsbrowser_MetaData_Type theDataType, int theLangStrId)
    : fDataType(theDataType)
    , fLangStrId(theLangStrId)
{
}

TTBGeneralTag::~TTBGeneralTag() = default;

void TTBGeneralTag::LoadDescrFromRes(TKVRCompsLanguage theLanguage)
{
    // Without an id there is no text to load, so whatever description the tag had is dropped,
    // including one given to the constructor. For a common tag this is wanted: an empty own
    // description lets the linked ones show through.
    if (fLangStrId < 0) {
        fDesc.clear();
        return;
    }
    TTBResStrManager* global = TB_GlobalResStrManager();
    // The global manager is used when it already has the requested language; otherwise the text is
    // fetched for that language without switching the manager.
    QString desc = global->Language() == theLanguage ? global->GetStr(fLangStrId)
                                                     : TB_GetResStrLang(theLanguage, fLangStrId);
    // Only a changed text is written: a list shown again in its own language stays untouched
    // for the load workers that read it meanwhile.
    if (desc != fDesc)
        fDesc = std::move(desc);
}

TTBExifTag::TTBExifTag(int theIdx)
    : TTBGeneralTag(mdft_Exif, TB_ExifTagLangId(theIdx))
    , fIdx(theIdx)
{
    // The base class is constructed first, so fLangStrId is already set here. An index outside
    // 0..71 is kept as the key but has id -1 and an empty description.
    fDesc = GlobalText(fLangStrId);
}

TTBExifTag::TTBExifTag(int theIdx, const QString& theDesc)
    : TTBExifTag(theIdx)
{
    // Replaces the text loaded by the other constructor, even when theDesc is empty. The string id
    // stays, so a later language change puts the resource text back.
    fDesc = theDesc;
}

TTBIptcTag::TTBIptcTag(int theRec, int theDSet)
    : TTBGeneralTag(mdft_Iptc, TB_IptcTagLangId(theRec, theDSet))
    , fRec(theRec)
    , fDSet(theDSet)
{
    // A dataset that is not standard, or one of another record than 2, keeps its numbers as the
    // key and gets an empty description.
    fDesc = GlobalText(fLangStrId);
}

TTBIptcTag::TTBIptcTag(int theRec, int theDSet, const QString& theDescr)
    : TTBIptcTag(theRec, theDSet)
{
    fDesc = theDescr;
}

TTBXmpTag::TTBXmpTag(const QString& theName)
    : TTBGeneralTag(mdft_Xmp, TB_XmpTagLangId(theName))
    , fName(theName)
{
    fDesc = GlobalText(fLangStrId);
}

TTBXmpTag::TTBXmpTag(const QString& theName, const QString& theDesc)
    : TTBXmpTag(theName)
{
    fDesc = theDesc;
}

TTBCommonTag::TTBCommonTag(std::unique_ptr<TTBExifTags> theLinkedExifTags,
                           std::unique_ptr<TTBIptcTags> theLinkedIPTCTags,
                           std::unique_ptr<TTBXmpTags> theLinkedXmpTags, const QString& theDesc,
                           int theLangStrId)
    : TTBGeneralTag(mdft_Common, theLangStrId)
    , fLinkedExifTags(theLinkedExifTags ? std::move(theLinkedExifTags)
                                        : std::make_unique<TTBExifTags>(false))
    , fLinkedIptcTags(theLinkedIPTCTags ? std::move(theLinkedIPTCTags)
                                        : std::make_unique<TTBIptcTags>(false))
    , fLinkedXMPTags(theLinkedXmpTags ? std::move(theLinkedXmpTags)
                                      : std::make_unique<TTBXmpTags>(false))
{
    fDesc = theDesc;
}

// Defined here, where the three list classes are complete; at the class definition in the header
// they are only declared, and unique_ptr cannot delete an incomplete type.
TTBCommonTag::~TTBCommonTag() = default;

QString TTBCommonTag::Desc() const
{
    if (!fDesc.isEmpty())
        return fDesc;
    // The choice goes by the number of tags, not by their text: a first XMP tag with an empty
    // description gives an empty result even when IPTC or EXIF tags are linked.
    if (fLinkedXMPTags->Count() > 0)
        return fLinkedXMPTags->Tag(0)->Desc();
    if (fLinkedIptcTags->Count() > 0)
        return fLinkedIptcTags->Tag(0)->Desc();
    if (fLinkedExifTags->Count() > 0)
        return fLinkedExifTags->Tag(0)->Desc();
    return QString();
}

// ---------------------------------------------------------------------------------------------
// Tag lists
// ---------------------------------------------------------------------------------------------

TTBGeneralTags::TTBGeneralTags()
    : fLanguage(TB_GlobalResStrManager()->Language())
{
}

TTBGeneralTags::~TTBGeneralTags() = default;

void TTBGeneralTags::SetLanguage(TKVRCompsLanguage theLanguage, bool bForceTranslate)
{
    // Forcing is needed when the descriptions may not match the stored language, as for the linked
    // lists of common tags.
    if (theLanguage == fLanguage && !bForceTranslate)
        return;
    fLanguage = theLanguage;
    for (const auto& tag : fItems)
        tag->LoadDescrFromRes(theLanguage);
}

// Returns the index it checked, so that callers can use the call directly as a subscript.
int TTBGeneralTags::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range(IndexError(index));
    return index;
}

TTBGeneralTag* TTBGeneralTags::Items(int index) const
{
    return fItems[size_t(CheckIndex(index))].get();
}

int TTBGeneralTags::AddObject(std::unique_ptr<TTBGeneralTag> aObject)
{
    // The caller's pointer is only known as a general tag, so the class is tested at run time.
    // Tag() casts without a test and relies on no foreign tag getting in.
    if (!aObject || !Accepts(aObject.get()))
        throw std::logic_error("Assertion failure");
    fItems.push_back(std::move(aObject));
    return Count() - 1;
}

void TTBGeneralTags::Delete(int index)
{
    // Frees the tag and moves the later ones down by one. Field records hold positions in these
    // lists, so positions noted before the call no longer fit for the tags behind it.
    fItems.erase(fItems.begin() + CheckIndex(index));
}

template<class T> bool TTBTagList<T>::Accepts(const TTBGeneralTag* tag) const
{
    // A null pointer gives false as well.
    return dynamic_cast<const T*>(tag) != nullptr;
}

template<class T> int TTBTagList<T>::Add(std::unique_ptr<T> aObject)
{
    if (!aObject)
        return -1;
    // No Accepts test is needed, since the parameter type already fixes the class.
    fItems.push_back(std::move(aObject));
    return Count() - 1;
}

template<class T> int TTBTagList<T>::Add(const QString& TagStr)
{
    // A text that does not parse arrives as a null tag, which the other overload turns into -1.
    // Common tag strings always parse, so for that list a tag is appended whatever the text is.
    return Add(FromStr<T>(TagStr));
}

template<class T> void TTBTagList<T>::Assign(const TTBGeneralTags& Source)
{
    // A list of another class gives null and is ignored without an error. The test for the same
    // list avoids rebuilding its own tags, which would invalidate pointers that callers hold.
    const auto* source = dynamic_cast<const TTBTagList<T>*>(&Source);
    if (!source || source == this)
        return;
    // The copies are built aside and moved in at the end, so an exception while copying leaves
    // this list as it was. The old tags are freed by the move.
    std::vector<std::unique_ptr<TTBGeneralTag>> copies;
    copies.reserve(source->fItems.size());
    for (int i = 0; i < source->Count(); ++i)
        copies.push_back(Copy(*source->Tag(i)));
    fItems = std::move(copies);
}

template<class T> int TTBTagList<T>::GetTagIdx(const T& theTag) const
{
    for (int i = 0; i < Count(); ++i) {
        // Linear search, first match wins, so duplicates further on are never reported. For common
        // tags each step builds both tag strings.
        if (SameKey(*Tag(i), theTag))
            return i;
    }
    return -1;
}

template<class T> T* TTBTagList<T>::Tag(int index) const
{
    // The unchecked cast holds because every way of storing a tag in this list ensures the class:
    // Add, SetTag, SetTagAsStr and Assign by type, AddObject by its test.
    return static_cast<T*>(fItems[size_t(CheckIndex(index))].get());
}

template<class T> void TTBTagList<T>::SetTag(int index, std::unique_ptr<T> tag)
{
    // Checked before the null test, so a wrong index throws even when there is nothing to store.
    CheckIndex(index);
    if (tag)
        fItems[size_t(index)] = std::move(tag);
}

template<class T> QString TTBTagList<T>::TagAsStr(int index) const
{
    return ToStr(*Tag(index));
}

template<class T> void TTBTagList<T>::SetTagAsStr(int index, const QString& TagStr)
{
    // A wrong index throws even for a text that would not parse. After a successful parse the old
    // tag is freed, and pointers to it become invalid.
    CheckIndex(index);
    if (auto tag = FromStr<T>(TagStr))
        fItems[size_t(index)] = std::move(tag);
}

// The member functions are defined in this file only, so other files link against these four
// instantiations. A further tag class needs its line here, the extern declaration in the header
// and its own ToStr, FromStr, SameKey and Copy.
template class TTBTagList<TTBExifTag>;
template class TTBTagList<TTBIptcTag>;
template class TTBTagList<TTBXmpTag>;
template class TTBTagList<TTBCommonTag>;

TTBExifTags::TTBExifTags(bool bFill)
{
    if (!bFill)
        return;
    // In the filled list a tag's position equals its EXIF index, until a tag is deleted or
    // replaced.
    for (int i = 0; i < TB_ExifTagCount; ++i)
        Add(std::make_unique<TTBExifTag>(i));
}

TTBIptcTags::TTBIptcTags(bool bFill)
{
    if (!bFill)
        return;
    for (const IptcEntry& e : IptcTable)
        Add(std::make_unique<TTBIptcTag>(2, e.dset));
}

TTBXmpTags::TTBXmpTags(bool bFill)
{
    if (!bFill)
        return;
    for (const char* name : XmpNames)
        Add(std::make_unique<TTBXmpTag>(QString::fromLatin1(name)));
}

TTBCommonTags::TTBCommonTags(bool bFill)
{
    if (!bFill)
        return;
    // Rows with -1 leave the list of that kind empty. Every row has an XMP name, so with an empty
    // own description the first XMP tag supplies the visible one: "dc:Title" shows string 7035.
    for (const CommonEntry& e : CommonTable) {
        auto exif = std::make_unique<TTBExifTags>(false);
        auto iptc = std::make_unique<TTBIptcTags>(false);
        auto xmp = std::make_unique<TTBXmpTags>(false);
        if (e.exifIdx >= 0)
            exif->Add(std::make_unique<TTBExifTag>(e.exifIdx));
        if (e.iptcDSet >= 0)
            iptc->Add(std::make_unique<TTBIptcTag>(2, e.iptcDSet));
        xmp->Add(std::make_unique<TTBXmpTag>(QString::fromLatin1(e.xmpName)));
        // The empty description and id -1 are what make TTBCommonTag::Desc() fall through to the
        // links.
        Add(std::make_unique<TTBCommonTag>(std::move(exif), std::move(iptc), std::move(xmp),
                                           QString(), -1));
    }
}

void TTBCommonTags::SetLanguage(TKVRCompsLanguage theLanguage, bool bForceTranslate)
{
    // May return early when the language is unchanged; the loop below runs all the same.
    TTBGeneralTags::SetLanguage(theLanguage, bForceTranslate);
    for (int i = 0; i < Count(); ++i) {
        TTBCommonTag* tag = Tag(i);
        // Forced, because a linked list can already report this language while holding
        // descriptions parsed from a string in another one.
        tag->LinkedEXIFTags()->SetLanguage(theLanguage, true);
        tag->LinkedIPTCTags()->SetLanguage(theLanguage, true);
        tag->LinkedXMPTags()->SetLanguage(theLanguage, true);
    }
}

// ---------------------------------------------------------------------------------------------
// TThumbsbrowser_MetaTags
// ---------------------------------------------------------------------------------------------

TThumbsbrowser_MetaTags::TThumbsbrowser_MetaTags(bool bFill)
    : fIptcTags(std::make_unique<TTBIptcTags>(bFill))
    , fExifTags(std::make_unique<TTBExifTags>(bFill))
    , fXmpTags(std::make_unique<TTBXmpTags>(bFill))
    , fCommonTags(std::make_unique<TTBCommonTags>(bFill))
{
}

TThumbsbrowser_MetaTags::~TThumbsbrowser_MetaTags() = default;

void TThumbsbrowser_MetaTags::Assign(const TThumbsbrowser_MetaTags& Source)
{
    if (&Source == this)
        return;
    fVersion = Source.fVersion;
    fExifTags->Assign(*Source.fExifTags);
    fIptcTags->Assign(*Source.fIptcTags);
    fXmpTags->Assign(*Source.fXmpTags);
    fCommonTags->Assign(*Source.fCommonTags);
}

void TThumbsbrowser_MetaTags::SetLanguage(TKVRCompsLanguage theLanguage)
{
    fExifTags->SetLanguage(theLanguage, false);
    fIptcTags->SetLanguage(theLanguage, false);
    fXmpTags->SetLanguage(theLanguage, false);
    fCommonTags->SetLanguage(theLanguage, false);
}

// ---------------------------------------------------------------------------------------------
// Tag strings
// ---------------------------------------------------------------------------------------------

QString TB_ExifTagToStr(const TTBExifTag* tag)
{
    if (!tag)
        return QString();
    // The number comes first and holds no bar, so the first bar always ends the key, even when the
    // description contains bars.
    return QString::number(tag->idx()) + QLatin1Char('|') + tag->Desc();
}

QString TB_IptcTagToStr(const TTBIptcTag* tag)
{
    if (!tag)
        return QString();
    return QString::number(tag->Rec()) + QLatin1Char('|') + QString::number(tag->DSet())
        + QLatin1Char('|') + tag->Desc();
}

QString TB_XmpTagToStr(const TTBXmpTag* tag)
{
    if (!tag)
        return QString();
    return tag->Name() + QLatin1Char('|') + tag->Desc();
}

QString TB_CommonTagToStr(const TTBCommonTag* tag)
{
    if (!tag)
        return QString();
    // Only the links are written; the tag's own description and string id are not. EXIF 57 and
    // IPTC 2/5, both described as "T", give "{EXIF}[57|T]{IPTC}[2|5|T]". No links give an empty
    // text.
    QString result;
    const TTBExifTags* exif = tag->LinkedEXIFTags();
    for (int i = 0; i < exif->Count(); ++i)
        result += ExifMarker + QLatin1Char('[') + TB_ExifTagToStr(exif->Tag(i)) + QLatin1Char(']');
    const TTBIptcTags* iptc = tag->LinkedIPTCTags();
    for (int i = 0; i < iptc->Count(); ++i)
        result += IptcMarker + QLatin1Char('[') + TB_IptcTagToStr(iptc->Tag(i)) + QLatin1Char(']');
    const TTBXmpTags* xmp = tag->LinkedXMPTags();
    for (int i = 0; i < xmp->Count(); ++i)
        result += XmpMarker + QLatin1Char('[') + TB_XmpTagToStr(xmp->Tag(i)) + QLatin1Char(']');
    return result;
}

bool TB_ParseExifTagStr(const QString& text, int& idx, QString& desc)
{
    QString key;
    QString rest;
    // Any decimal integer is accepted as the key; the range 0..71 is not checked here, only when
    // the string id is looked up.
    if (!SplitKey(text, key, rest) || !ToInt(key, idx))
        return false;
    desc = rest;
    return true;
}

bool TB_ParseIptcTagStr(const QString& text, int& rec, int& dset, QString& desc)
{
    QString key;
    QString rest;
    // The first split takes the record and leaves "dset|desc" for the second: "2|120|Text" gives
    // 2, then 120 and "Text". "2|120" fails, as the second bar is required even before an empty
    // description.
    if (!SplitKey(text, key, rest) || !ToInt(key, rec))
        return false;
    QString dsetKey;
    if (!SplitKey(rest, dsetKey, desc) || !ToInt(dsetKey, dset))
        return false;
    return true;
}

bool TB_ParseXmpTagStr(const QString& text, QString& name, QString& desc)
{
    // The name is not compared with the standard table, so other names parse too and get string id
    // -1.
    return SplitKey(text, name, desc);
}

std::unique_ptr<TTBExifTag> TB_ExifTagFromStr(const QString& text)
{
    int idx = 0;
    QString desc;
    if (!TB_ParseExifTagStr(text, idx, desc))
        return nullptr;
    return std::make_unique<TTBExifTag>(idx, desc);
}

std::unique_ptr<TTBIptcTag> TB_IptcTagFromStr(const QString& text)
{
    int rec = 0;
    int dset = 0;
    QString desc;
    if (!TB_ParseIptcTagStr(text, rec, dset, desc))
        return nullptr;
    return std::make_unique<TTBIptcTag>(rec, dset, desc);
}

std::unique_ptr<TTBXmpTag> TB_XmpTagFromStr(const QString& text)
{
    QString name;
    QString desc;
    if (!TB_ParseXmpTagStr(text, name, desc))
        return nullptr;
    return std::make_unique<TTBXmpTag>(name, desc);
}

bool TB_FindTagItem(const QString& marker, const QString& text, QString& item, int& endPos)
{
    // An empty marker would match at position 0, and any text starting with "[" would pass as an
    // item.
    if (marker.isEmpty())
        return false;
    // Only the first occurrence is tried. In "{EXIF}[57|T]{IPTC}[2|5|T]" the marker "{IPTC}" is at
    // 12, its "[" at 18 and the "]" at 24, so the item is "2|5|T" and endPos is 24.
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return false;
    const qsizetype open = at + marker.size();
    if (open >= text.size() || text.at(open) != QLatin1Char('['))
        return false;
    const qsizetype close = text.indexOf(QLatin1Char(']'), open + 1);
    if (close < 0)
        return false;
    item = text.mid(open + 1, close - open - 1);
    endPos = int(close);
    return true;
}

namespace {

// The items of one marker, in the order found.
QStringList CollectItems(const QString& marker, const QString& text)
{
    QStringList items;
    QString work = text;
    QString item;
    int endPos = 0;
    while (TB_FindTagItem(marker, work, item, endPos)) {
        items << item;
        // Continues behind the closing bracket. Each pass removes at least the marker and its two
        // brackets, so the loop ends.
        work = work.mid(endPos + 1);
    }
    return items;
}

} // namespace

bool TB_ParseCommonTagStr(const QString& text, TTBExifTags* exifTags, TTBIptcTags* iptcTags,
                          TTBXmpTags* xmpTags)
{
    if (exifTags) {
        // Each kind is searched over the whole text on its own, so the kinds may be mixed in any
        // order. Order within a kind is kept; writing the tag again groups the kinds.
        const QStringList items = CollectItems(ExifMarker, text);
        exifTags->Clear();
        for (const QString& item : items)
            exifTags->Add(item);
    }
    if (iptcTags) {
        const QStringList items = CollectItems(IptcMarker, text);
        iptcTags->Clear();
        for (const QString& item : items)
            iptcTags->Add(item);
    }
    if (xmpTags) {
        const QStringList items = CollectItems(XmpMarker, text);
        xmpTags->Clear();
        for (const QString& item : items)
            xmpTags->Add(item);
    }
    return true;
}

bool TB_IsValidCommonTagStr(const QString& text)
{
    TTBExifTags exif(false);
    TTBIptcTags iptc(false);
    TTBXmpTags xmp(false);
    return TB_ParseCommonTagStr(text, &exif, &iptc, &xmp);
}

std::unique_ptr<TTBCommonTag> TB_CommonTagFromStr(const QString& text)
{
    auto exif = std::make_unique<TTBExifTags>(false);
    auto iptc = std::make_unique<TTBIptcTags>(false);
    auto xmp = std::make_unique<TTBXmpTags>(false);
    // The result is not tested because it is always true: a text without any item gives a tag with
    // three empty lists, never a null pointer.
    TB_ParseCommonTagStr(text, exif.get(), iptc.get(), xmp.get());
    return std::make_unique<TTBCommonTag>(std::move(exif), std::move(iptc), std::move(xmp),
                                          QString(), -1);
}
