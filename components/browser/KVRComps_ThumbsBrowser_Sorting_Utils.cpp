/*
 * Turns a sort order into a pair of compares and puts a list of thumb pointers into that order;
 * the pointers move, the thumbs stay where they are. TB_SortThumbs looks up the pair, tries the
 * text sorts through TB_SortByTextKey and otherwise runs the quicksort with the picked compare.
 * The text sorts fold every text once up front, sort small records and write the thumb pointers
 * back. An order by text is thus described twice, by its compare and by its key function, and both
 * must give the same signs. TB_CompareHeaderColumnAsc stands apart: it chooses by column, and no
 * sort order here leads to it.
 */
#include "KVRComps_ThumbsBrowser_Sorting_Utils.h"

#include "KVRComps_ThumbsBrowser_Thumbs.h"
#include "KVRComps_ThumbsBrowser_utils.h"
#include "Paths.h"

#include <cmath>
#include <string_view>

namespace {

// Text without case: A-Z folded only, every other character by its code.
int CompareText(const QString& text1, const QString& text2)
{
    return Platform::AsciiCompareNoCase(text1, text2);
}

// Text with case: by character code.
int CompareStr(const QString& text1, const QString& text2)
{
    const int result = QString::compare(text1, text2, Qt::CaseSensitive);
    // QString::compare promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return (result > 0) - (result < 0);
}

} // namespace

int TB_CompareInt64(qint64 value1, qint64 value2)
{
    // No subtraction of the values, which could overflow: 5000000000 against 1 gives 1 - 0 = 1,
    // and equal values give 0 - 0 = 0.
    return (value1 > value2) - (value1 < value2);
}

int TB_CompareDates(TDateTime date1, TDateTime date2)
{
    const bool nan1 = std::isnan(date1);
    const bool nan2 = std::isnan(date2);
    // Both operators below are false for a NaN, which would make it equal to every date and leave
    // the order inconsistent. With only date1 a NaN this gives 0 - 1 = -1, with only date2 1, with
    // both 0.
    if (nan1 || nan2)
        return int(nan2) - int(nan1);
    return (date1 > date2) - (date1 < date2);
}

int TB_CompareNameAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return CompareText(thumb1.SourceFileNameShortRef(), thumb2.SourceFileNameShortRef());
}

int TB_CompareDateAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return TB_CompareDates(thumb1.SourceFileDate(), thumb2.SourceFileDate());
}

int TB_CompareEXIFDateAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return TB_CompareDates(thumb1.SourceExifFileDate(), thumb2.SourceExifFileDate());
}

int TB_CompareSizeAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return TB_CompareInt64(thumb1.SourceFileSize(), thumb2.SourceFileSize());
}

int TB_CompareFolderAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return CompareText(thumb1.SourceFilePathRef(), thumb2.SourceFilePathRef());
}

int TB_CompareFileTypeAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return CompareStr(thumb1.SourceFileExtensionRef(), thumb2.SourceFileExtensionRef());
}

int TB_CompareNameNaturalAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    // The flag must match the one TB_NaturalSortKey reports for this order, since TB_SortThumbs
    // sorts through the folded texts and other callers may use this compare.
    return TB_CompareNatural(thumb1.SourceFileNameShortRef(), thumb2.SourceFileNameShortRef(), true);
}

int TB_CompareFolderNaturalAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    // False here: the path is compared whole, with no part of it set aside as an extension.
    return TB_CompareNatural(thumb1.SourceFilePathRef(), thumb2.SourceFilePathRef(), false);
}

int TB_CompareNameWithPathAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return CompareText(thumb1.SourceFileNameRef(), thumb2.SourceFileNameRef());
}

int TB_CompareNameWithPathNaturalAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return TB_CompareNatural(thumb1.SourceFileNameRef(), thumb2.SourceFileNameRef(), true);
}

int TB_CompareTopTitleAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return CompareText(thumb1.TopTitleRef(), thumb2.TopTitleRef());
}

int TB_CompareBottomTitleAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return CompareText(thumb1.BottomTitleRef(), thumb2.BottomTitleRef());
}

int TB_CompareNotSorted(const TThumbEx&, const TThumbEx&)
{
    return 0;
}

int TB_CompareDimensionsAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    // The first factor is widened before multiplying, so 60000 x 40000 = 2400000000 does not
    // overflow 32 bits. Only the product counts: 4000 x 3000 and 6000 x 2000 are equal.
    return TB_CompareInt64(qint64(thumb1.SourceFileWidth()) * thumb1.SourceFileHeight(),
                           qint64(thumb2.SourceFileWidth()) * thumb2.SourceFileHeight());
}

int TB_CompareRatingAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return TB_CompareInt64(thumb1.Rating(), thumb2.Rating());
}

int TB_CompareEXIFRatingAsc(const TThumbEx& thumb1, const TThumbEx& thumb2)
{
    return TB_CompareInt64(thumb1.SourceExif_XPRating(), thumb2.SourceExif_XPRating());
}

int TB_CompareHeaderColumnAsc(const TThumbEx& thumb1, const TThumbEx& thumb2,
                              TTB_Thumb_CaptionsSetting column)
{
    // Cuts as many characters off the end as the extension has, so a name for which ExtractFileExt
    // returns nothing stays whole.
    auto baseName = [](const TThumbEx& t) {
        const QString name = t.SourceFileNameShort();
        return name.left(name.size() - Platform::ExtractFileExt(name).size());
    };
    switch (column) {
    case cap_ShowFileName:
        return TB_CompareNameAsc(thumb1, thumb2);
    case cap_ShowDateTime:
    case cap_ShowEditDate:
    case cap_ShowEditDateAndTime:
        return TB_CompareDateAsc(thumb1, thumb2);
    case cap_ShowFileSize:
        return TB_CompareSizeAsc(thumb1, thumb2);
    case cap_ShowDimensions:
        return TB_CompareDimensionsAsc(thumb1, thumb2);
    case cap_ShowEXIFDateTime:
        return TB_CompareEXIFDateAsc(thumb1, thumb2);
    case cap_ShowEXIF_XPAuthor:
        return CompareText(thumb1.SourceExif_XPAuthor(), thumb2.SourceExif_XPAuthor());
    case cap_ShowEXIF_XPTitle:
        return CompareText(thumb1.SourceExif_XPTitle(), thumb2.SourceExif_XPTitle());
    case cap_ShowEXIF_XPSubject:
        return CompareText(thumb1.SourceExif_XPSubject(), thumb2.SourceExif_XPSubject());
    case cap_ShowEXIF_XPComment:
        return CompareText(thumb1.SourceExif_XPComments(), thumb2.SourceExif_XPComments());
    case cap_ShowEXIF_XPKeywords:
        return CompareText(thumb1.SourceExif_XPKeywords(), thumb2.SourceExif_XPKeywords());
    case cap_ShowEXIF_XPRating:
        return TB_CompareEXIFRatingAsc(thumb1, thumb2);
    case cap_ShowRating:
        return TB_CompareRatingAsc(thumb1, thumb2);
    case cap_ShowKeywords:
        return CompareText(thumb1.Keywords(), thumb2.Keywords());
    case cap_ShowFileNameWithoutExtension:
        return CompareText(baseName(thumb1), baseName(thumb2));
    case cap_ShowFilePath:
        return TB_CompareFolderNaturalAsc(thumb1, thumb2);
    case cap_ShowTopTitle:
        return TB_CompareTopTitleAsc(thumb1, thumb2);
    case cap_ShowBottomTitle:
        return TB_CompareBottomTitleAsc(thumb1, thumb2);
    default:
        break;
    }
    // A thumb may have no caption collection at all, so that is tested before the lookup by
    // column.
    const TTB_Thumb_Caption* c1
        = thumb1.Captions() ? thumb1.Captions()->GetCaptionbySetting(column) : nullptr;
    const TTB_Thumb_Caption* c2
        = thumb2.Captions() ? thumb2.Captions()->GetCaptionbySetting(column) : nullptr;
    if (!c1 || !c2)
        return 0;
    return CompareText(c1->Text(), c2->Text());
}

// Defines the descending twin by negating the ascending result, so equal thumbs stay equal in both
// directions. A new sort key needs its ascending compare, a line in this list, the declarations in
// the header and a CV_PAIR line below.
#define CV_DESCENDING(Name)                                                                        \
    int TB_Compare##Name##Desc(const TThumbEx& thumb1, const TThumbEx& thumb2)                     \
    {                                                                                              \
        return TB_NegateCompare(TB_Compare##Name##Asc(thumb1, thumb2));                            \
    }

CV_DESCENDING(Name)
CV_DESCENDING(Date)
CV_DESCENDING(EXIFDate)
CV_DESCENDING(Size)
CV_DESCENDING(Folder)
CV_DESCENDING(FileType)
CV_DESCENDING(NameNatural)
CV_DESCENDING(FolderNatural)
CV_DESCENDING(NameWithPath)
CV_DESCENDING(NameWithPathNatural)
CV_DESCENDING(TopTitle)
CV_DESCENDING(BottomTitle)

#undef CV_DESCENDING

bool TB_GetSortComparers(TTB_Browser_SortType sortType, TTB_SortComparers& comparers,
                         TCompType& compType)
{
    // Reset first, so a false return leaves an empty pair and compAscending whatever the caller
    // passed in.
    comparers = {};
    compType = compAscending;
// Both directions of a key get the same pair; only compType tells them apart. For stDateD the pair
// is the two date compares and compType is compDescending, with which TB_PickComparer takes Desc.
#define CV_PAIR(Name, TypeA, TypeD)                                                                \
    case TypeA:                                                                                    \
    case TypeD:                                                                                    \
        comparers = { TB_Compare##Name##Asc, TB_Compare##Name##Desc };                             \
        compType = sortType == TypeD ? compDescending : compAscending;                             \
        return true;

    switch (sortType) {
        CV_PAIR(Name, stNameA, stNameD)
        CV_PAIR(Date, stDateA, stDateD)
        CV_PAIR(EXIFDate, stEXIFDateA, stEXIFDateD)
        CV_PAIR(Size, stSizeA, stSizeD)
        CV_PAIR(Folder, stFolderA, stFolderD)
        CV_PAIR(FileType, stFileTypeA, stFileTypeD)
        CV_PAIR(NameNatural, stNameNaturalA, stNameNaturalD)
        CV_PAIR(FolderNatural, stFolderNaturalA, stFolderNaturalD)
        CV_PAIR(NameWithPath, stNameWithPathA, stNameWithPathD)
        CV_PAIR(NameWithPathNatural, stNameWithPathNaturalA, stNameWithPathNaturalD)
        CV_PAIR(TopTitle, stTopTitleA, stTopTitleD)
        CV_PAIR(BottomTitle, stBottomTitleA, stBottomTitleD)
    case stNotSorted:
        comparers = { TB_CompareNotSorted, TB_CompareNotSorted };
        return true;
    // Listed by name instead of under a default, so a compiler that warns about unhandled
    // enumerators reports a newly added sort type. These and values outside the enumeration reach
    // the false below.
    case stCustomA:
    case stCustomD:
    case stAsFromReportHeader:
        break;
    }
#undef CV_PAIR
    return false;
}

namespace {

// The key functions return a reference, not a copy: TB_QuickSortByText takes the string's address
// for prefetching and reads its characters after the call has returned.
const QString& NameKey(const TThumbEx& t)
{
    return t.SourceFileNameShortRef();
}

const QString& FolderKey(const TThumbEx& t)
{
    return t.SourceFilePathRef();
}

const QString& NameWithPathKey(const TThumbEx& t)
{
    return t.SourceFileNameRef();
}

const QString& TopTitleKey(const TThumbEx& t)
{
    return t.TopTitleRef();
}

const QString& BottomTitleKey(const TThumbEx& t)
{
    return t.BottomTitleRef();
}

// A thumb's folded text: where it starts in the block of texts, its length, the thumb.
struct TTextKeyed
{
    // An offset, not a pointer, because the block of texts may move while it is still growing.
    size_t at = 0;
    size_t size = 0;
    TThumbEx* thumb = nullptr;
};

} // namespace

// Each order listed must use the same string as its ascending compare, and that compare must
// ignore case. File type is left to the default for that reason: it compares with case, and
// folding would make ".JPG" and ".jpg" equal.
TTB_TextSortKey TB_TextSortKey(TTB_Browser_SortType sortType)
{
    switch (sortType) {
    case stNameA:
    case stNameD:
        return NameKey;
    case stFolderA:
    case stFolderD:
        return FolderKey;
    case stNameWithPathA:
    case stNameWithPathD:
        return NameWithPathKey;
    case stTopTitleA:
    case stTopTitleD:
        return TopTitleKey;
    case stBottomTitleA:
    case stBottomTitleD:
        return BottomTitleKey;
    default:
        return nullptr;
    }
}

void TB_QuickSortByText(std::vector<TThumbEx*>& list, TTB_TextSortKey key, bool descending)
{
    if (list.size() < 2 || !key)
        return;
    // The texts folded as the compare without case folds them (a-z to A-Z, nothing else), so a
    // compare of code units over the folded texts gives the sign of that compare. One pass over
    // the thumbs, which lie far apart in memory: the string of the thumb some steps ahead and the
    // characters of the one half as far ahead are fetched early.
    constexpr size_t ahead = 16;
    std::vector<char16_t> texts;
    // A guess of 16 characters per thumb; longer texts only make the block grow.
    texts.reserve(list.size() * 16);
    std::vector<TTextKeyed> entries;
    entries.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // Both look-aheads stop at the end of the list. At i = 0 they fetch the string object of
        // thumb 16 and the characters of thumb 8, whose string object was requested 8 steps before
        // once the loop is under way.
        if (i + ahead < list.size())
            __builtin_prefetch(&key(*list[i + ahead])); // the address only: nothing is read
        if (i + ahead / 2 < list.size())
            __builtin_prefetch(key(*list[i + ahead / 2]).constData());
        TThumbEx* t = list[i];
        const QString& text = key(*t);
        // Recorded before the characters are appended, so the block's current size is where this
        // text starts. The length stays right because folding yields exactly one unit per
        // character.
        entries.push_back({ texts.size(), size_t(text.size()), t });
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            // 'b' (0x62) becomes 'B' (0x42). The direction matters for characters between the two
            // cases: '_' (0x5F) sorts after every folded letter, but would sort before them if
            // letters were folded down.
            texts.push_back(u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u);
        }
    }
    // TB_QuickSort swaps pointers, so it gets pointers to the entries; entries must not grow from
    // here on.
    std::vector<TTextKeyed*> order;
    order.reserve(entries.size());
    for (TTextKeyed& e : entries)
        order.push_back(&e);
    // Taken only after the last append, since growth would leave it dangling.
    const char16_t* base = texts.data();
    TB_QuickSort(order, [base, descending](const TTextKeyed& a, const TTextKeyed& b) {
        // When one text is the beginning of the other, the shorter sorts first: "IMG" before
        // "IMG1".
        const int c = std::u16string_view(base + a.at, a.size)
                          .compare(std::u16string_view(base + b.at, b.size));
        const int r = (c > 0) - (c < 0);
        return descending ? -r : r;
    });
    // The list is overwritten only now; the thumb pointers come from the entries, so no slot is
    // lost.
    for (size_t i = 0; i < order.size(); ++i)
        list[i] = order[i]->thumb;
}

TTB_TextSortKey TB_NaturalSortKey(TTB_Browser_SortType sortType, bool* ignoreExt)
{
    bool withoutExt = true;
    TTB_TextSortKey key = nullptr;
    switch (sortType) {
    case stNameNaturalA:
    case stNameNaturalD:
        key = NameKey;
        break;
    case stFolderNaturalA:
    case stFolderNaturalD:
        key = FolderKey;
        withoutExt = false;
        break;
    case stNameWithPathNaturalA:
    case stNameWithPathNaturalD:
        key = NameWithPathKey;
        break;
    default:
        // Returns before *ignoreExt is written, so the caller's value survives for an order that
        // is not natural.
        return nullptr;
    }
    // The pointer may be null when the caller wants only the key.
    if (ignoreExt)
        *ignoreExt = withoutExt;
    return key;
}

void TB_QuickSortByNaturalText(std::vector<TThumbEx*>& list, TTB_TextSortKey key, bool ignoreExt,
                               bool descending)
{
    if (list.size() < 2 || !key)
        return;
    // Each text folded once (TB_NaturalFold), as TB_CompareNatural folds it at every compare.
    struct Folded
    {
        QString text;
        QString ext;
        TThumbEx* thumb = nullptr;
    };
    std::vector<Folded> entries;
    entries.reserve(list.size());
    for (TThumbEx* t : list) {
        Folded& f = entries.emplace_back();
        f.thumb = t;
        // The fold fills f.ext as well, and the compare below needs both parts. The reference f
        // stays valid because room for all entries was reserved.
        f.text = TB_NaturalFold(key(*t), ignoreExt, &f.ext);
    }
    std::vector<Folded*> order;
    order.reserve(entries.size());
    for (Folded& f : entries)
        order.push_back(&f);
    TB_QuickSort(order, [descending](const Folded& a, const Folded& b) {
        const int c = TB_CompareNaturalFolded(a.text, a.ext, b.text, b.ext);
        // Reduced to its sign before negating, so the descending result cannot overflow.
        const int r = (c > 0) - (c < 0);
        return descending ? -r : r;
    });
    for (size_t i = 0; i < order.size(); ++i)
        list[i] = order[i]->thumb;
}

bool TB_SortByTextKey(std::vector<TThumbEx*>& list, TTB_Browser_SortType sortType)
{
    TTB_SortComparers comparers;
    TCompType compType = compAscending;
    // Called for the direction and to turn away orders without a pair; the compares themselves are
    // not used here.
    if (!TB_GetSortComparers(sortType, comparers, compType))
        return false;
    const bool descending = compType == compDescending;
    bool ignoreExt = false;
    // No order has both a plain and a natural key, so at most one of the two sorts runs. Dates,
    // sizes, file types and stNotSorted have neither and return false.
    if (const TTB_TextSortKey key = TB_TextSortKey(sortType))
        TB_QuickSortByText(list, key, descending);
    else if (const TTB_TextSortKey natural = TB_NaturalSortKey(sortType, &ignoreExt))
        TB_QuickSortByNaturalText(list, natural, ignoreExt, descending);
    else
        return false;
    return true;
}

bool TB_SortThumbs(std::vector<TThumbEx*>& thumbs, TTB_Browser_SortType sortType)
{
    TTB_SortComparers comparers;
    TCompType compType;
    if (!TB_GetSortComparers(sortType, comparers, compType))
        return false;
    // Must come before the sort: the quicksort also swaps equal elements, so with the always-0
    // compare a list a, b, c would come out as c, b, a.
    if (sortType == stNotSorted)
        return true;
    // A false here means the list is still untouched, so the sort by compare starts from the
    // original order.
    if (!TB_SortByTextKey(thumbs, sortType))
        TB_QuickSort(thumbs, TB_PickComparer(comparers, compType));
    return true;
}
