#pragma once

// Compare functions with which a browser sorts its visible thumbs, one ascending and one
// descending compare per sort key, and the quicksort that applies them.
//
// A compare returns a negative number when the first thumb sorts before the second, 0 when they
// are equal and a positive number otherwise; every descending compare is the negated ascending
// one. Every compare here is a strict weak order: sizes, dimensions and ratings compare as 64-bit
// three-way comparisons (never a difference narrowed to 32 bits), dates as -1, 0 or 1 (a date
// that is not a number sorts before every date), names "without case" fold A-Z only, so names
// with other letters keep their code order.
//
// The sort is an unstable in-place quicksort with the middle element as pivot. Its scans are
// bounded by the range being sorted, so a comparer that is not a strict weak order (a host's
// custom compare) yields some order of the same thumbs, never a read outside the list.

#include "KVRComps_ThumbsBrowser_Shell_Utils.h"
#include "KVRComps_ThumbsBrowser_Utils_Types.h"

#include <QtGlobal>

#include <climits>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class TThumbEx;

enum TCompType : int { compAscending, compDescending };
CV_ENUM_LAST(TCompType, compDescending);
static_assert(Platform::EnumCount<TCompType>() == 2);

using TCompFunction = int (*)(const TThumbEx& thumb1, const TThumbEx& thumb2);
using TCompMethod = std::function<int(const TThumbEx& thumb1, const TThumbEx& thumb2)>;

// The pair of compares of a sort key.
struct TTB_SortComparers
{
    TCompFunction Asc = nullptr;
    TCompFunction Desc = nullptr;
};

// ---- Building blocks

// -1, 0 or 1.
int TB_CompareInt64(qint64 value1, qint64 value2);
// -1, 0 or 1; a date that is not a number sorts before every date and equals another such date.
int TB_CompareDates(TDateTime date1, TDateTime date2);
// The negation of a compare result (INT_MIN, which has none, gives 1).
inline int TB_NegateCompare(int result)
{
    return result == INT_MIN ? 1 : -result;
}

// ---- Ascending and descending compares of two thumbs

// Short file names (with extension), A-Z without case.
int TB_CompareNameAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareNameDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// File dates (SourceFileDate).
int TB_CompareDateAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareDateDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// EXIF dates (SourceExifFileDate, negative when unknown).
int TB_CompareEXIFDateAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareEXIFDateDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// File sizes.
int TB_CompareSizeAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareSizeDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// Folder paths, A-Z without case.
int TB_CompareFolderAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareFolderDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// Extensions with case, by character code (".JPG" before ".jpg").
int TB_CompareFileTypeAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareFileTypeDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// Short file names in natural order, extensions compared last.
int TB_CompareNameNaturalAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareNameNaturalDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// Folder paths in natural order.
int TB_CompareFolderNaturalAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareFolderNaturalDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// Full file names, A-Z without case.
int TB_CompareNameWithPathAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareNameWithPathDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// Full file names in natural order, extensions compared last.
int TB_CompareNameWithPathNaturalAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareNameWithPathNaturalDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// Top titles, A-Z without case.
int TB_CompareTopTitleAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareTopTitleDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// Bottom titles, A-Z without case.
int TB_CompareBottomTitleAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareBottomTitleDesc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// Always 0.
int TB_CompareNotSorted(const TThumbEx& thumb1, const TThumbEx& thumb2);

// For the report-header order: pixel counts (width x height), the thumbs' ratings and their
// EXIF ratings, each as a 64-bit three-way comparison.
int TB_CompareDimensionsAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareRatingAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
int TB_CompareEXIFRatingAsc(const TThumbEx& thumb1, const TThumbEx& thumb2);
// The ascending compare of a report-header column: short names; file dates (the date and edit
// date columns); sizes; dimensions; EXIF dates; the EXIF texts, keywords and titles A-Z without
// case; ratings; names without extension; folder paths in natural order. Any other column
// compares the texts of the thumbs' captions of that kind, equal when either has none.
int TB_CompareHeaderColumnAsc(const TThumbEx& thumb1, const TThumbEx& thumb2,
                              TTB_Thumb_CaptionsSetting column);

// ---- Choosing a pair

// The compares of a sort order and whether it is an ascending or descending one. False, with an
// empty pair, for stCustomA, stCustomD and stAsFromReportHeader (the browser's methods) and for
// a value outside the enumeration; stNotSorted gives the always-0 pair, ascending.
bool TB_GetSortComparers(TTB_Browser_SortType sortType, TTB_SortComparers& comparers,
                         TCompType& compType);
// The compare of the pair that compType picks.
inline TCompFunction TB_PickComparer(const TTB_SortComparers& comparers, TCompType compType)
{
    return compType == compDescending ? comparers.Desc : comparers.Asc;
}

// ---- Sorting

// Sorts list[first..last] (inclusive) with compare(*a, *b): an unstable quicksort with the middle
// element as pivot, scans bounded to the range. Recurses into the shorter part only, so the
// stack stays logarithmic for any comparer.
template<class T, class Compare>
void TB_QuickSortRange(std::vector<T*>& list, std::ptrdiff_t first, std::ptrdiff_t last,
                       const Compare& compare)
{
    while (first < last) {
        std::ptrdiff_t i = first;
        std::ptrdiff_t j = last;
        T* const pivot = list[size_t(first + (last - first) / 2)];
        do {
            while (i < last && compare(*list[size_t(i)], *pivot) < 0)
                ++i;
            while (j > first && compare(*list[size_t(j)], *pivot) > 0)
                --j;
            if (i <= j) {
                std::swap(list[size_t(i)], list[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Here first < i and j < last, so each part is shorter than the range.
        if (j - first < last - i) {
            TB_QuickSortRange(list, first, j, compare);
            first = i;
        } else {
            TB_QuickSortRange(list, i, last, compare);
            last = j;
        }
    }
}

template<class T, class Compare> void TB_QuickSort(std::vector<T*>& list, const Compare& compare)
{
    if (list.size() > 1)
        TB_QuickSortRange(list, 0, std::ptrdiff_t(list.size()) - 1, compare);
}

// The text of a thumb that a sort order compares A-Z without case.
using TTB_TextSortKey = const QString& (*)(const TThumbEx& thumb);
// That text for the orders by short name, folder path, full name, top title and bottom title
// (ascending or descending); null for every other order.
TTB_TextSortKey TB_TextSortKey(TTB_Browser_SortType sortType);
// Sorts list by key(thumb), A-Z without case, in the order TB_QuickSort gives with the compare of
// that text (the same quicksort over compares of the same signs), but on copies of the folded
// texts laid side by side: a compare reads neither the thumbs nor their strings.
void TB_QuickSortByText(std::vector<TThumbEx*>& list, TTB_TextSortKey key, bool descending);
// The text that a natural sort order compares (TB_CompareNatural), for the natural orders by
// short name, folder path and full name (ascending or descending), with *ignoreExt set as that
// order compares it; null for every other order.
TTB_TextSortKey TB_NaturalSortKey(TTB_Browser_SortType sortType, bool* ignoreExt);
// Sorts list by the natural order of key(thumb), in the order TB_QuickSort gives with that
// order's compare, but with each text folded once instead of at every compare.
void TB_QuickSortByNaturalText(std::vector<TThumbEx*>& list, TTB_TextSortKey key, bool ignoreExt,
                               bool descending);
// Sorts list by the order's text, plain or natural, as above; false, with the list unchanged,
// for an order that compares no text.
bool TB_SortByTextKey(std::vector<TThumbEx*>& list, TTB_Browser_SortType sortType);

// Sorts the thumbs by a sort order (TB_GetSortComparers). False, with the list unchanged, for the
// orders that need a method of the browser; stNotSorted leaves the list as it is.
bool TB_SortThumbs(std::vector<TThumbEx*>& thumbs, TTB_Browser_SortType sortType);
