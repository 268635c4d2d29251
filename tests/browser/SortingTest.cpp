// Sort comparers and the quicksort of the visible thumbs.

#include "KVRComps_ThumbsBrowser_Sorting_Utils.h"
#include "KVRComps_ThumbsBrowser_Thumbs.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <climits>
#include <random>

namespace {

// The thumbs take a pointer to a canvas and share this one image. As a function-local static it is
// built at the first call and lives until the program ends, so a thumb of these tests does not
// outlive the image it points to.
QImage& Canvas()
{
    static QImage canvas(4, 4, QImage::Format_RGB32);
    return canvas;
}

// The caller owns the thumb. The sort functions work on lists of raw pointers, so a test must keep
// the unique_ptr alive for as long as such a list is in use.
std::unique_ptr<TBrowserThumb> NewThumb(const QString& fileName)
{
    auto thumb = std::make_unique<TBrowserThumb>(tborig_Auto, &Canvas(), true);
    thumb->SetSourceFileName(fileName);
    return thumb;
}

// Reduces a compare result to -1, 0 or 1, because a comparer may express its answer by any
// positive or negative int. The two tests cannot overflow, not even for INT_MIN, which gives 0 - 1
// = -1.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// The cast comes before the shift so that multiples are computed in 64 bits: 4 * GiB is 2^32,
// which an int product could not hold and whose low 32 bits are all zero.
constexpr qint64 GiB = qint64(1) << 30;

// The pair of an order ending in A.
TTB_SortComparers PairOf(TTB_Browser_SortType ascendingType)
{
    // EXPECT is used because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one. After a failure the test therefore goes on with the pair.
    TTB_SortComparers pair;
    TCompType type;
    EXPECT_TRUE(TB_GetSortComparers(ascendingType, pair, type));
    EXPECT_EQ(type, compAscending);
    return pair;
}

// Tests below loop over these orders. Each value must be the ascending one of two neighbours in
// the enum, because the descending order is derived from it as value + 1.
const TTB_Browser_SortType PlainAscendingOrders[] = {
    stNameA,     stDateA,        stEXIFDateA,      stSizeA,         stFolderA,
    stFileTypeA, stNameNaturalA, stFolderNaturalA, stNameWithPathA, stNameWithPathNaturalA,
    stTopTitleA, stBottomTitleA,
};

// setUp receives two thumbs that both start as /p/a.jpg, so a case changes just the key it is
// about. The results for swapped thumbs and for the descending comparer are not listed: they
// follow from expected by negation.
struct CompareCase
{
    const char* what;
    TTB_Browser_SortType order;
    std::function<void(TThumbEx&, TThumbEx&)> setUp;
    int expected; // sign of the ascending compare of the first thumb with the second
};

void Names(TThumbEx& a, TThumbEx& b, const QString& nameA, const QString& nameB)
{
    a.SetSourceFileName(nameA);
    b.SetSourceFileName(nameB);
}

} // namespace

TEST(SortComparers, EveryOrderBothWays)
{
    // The plain text cases rest on character codes. In upper case '_' (0x5F) comes after 'B'
    // (0x42), while lower case would put it before 'b' (0x62). img10 comes before img2 because '1'
    // is less than '2' at the first difference.
    const CompareCase cases[] = {
        { "natural number order is not the plain name order", stNameA,
          [](auto& a, auto& b) { Names(a, b, "/p/img10.jpg", "/p/img2.jpg"); }, -1 },
        { "names fold A-Z", stNameA, [](auto& a, auto& b) { Names(a, b, "/p/a.jpg", "/q/B.jpg"); },
          -1 },
        { "names equal but for A-Z case", stNameA,
          [](auto& a, auto& b) { Names(a, b, "/p/IMG.jpg", "/q/img.JPG"); }, 0 },
        { "names fold to upper case: '_' after letters", stNameA,
          [](auto& a, auto& b) { Names(a, b, "/p/_a.jpg", "/p/b.jpg"); }, 1 },
        { "non-ASCII letters are not folded", stNameA,
          [](auto& a, auto& b) {
              // The two first letters are U+00C9 and U+00E9. Folded to one letter they would give
              // 0; left as they are, C9 is less than E9, hence -1.
              Names(a, b, QString::fromUtf8("/p/\u00c9t\u00e9.jpg"),
                    QString::fromUtf8("/p/\u00e9t\u00e9.jpg"));
          },
          -1 },
        { "non-ASCII after ASCII", stNameA,
          [](auto& a, auto& b) { Names(a, b, "/p/Zoo.jpg", QString::fromUtf8("/p/\u00e9.jpg")); },
          -1 },
        { "later date", stDateA,
          [](auto& a, auto& b) {
              // The difference is 0.25 of a day, which becomes 0 when converted to int. The case
              // holds only if the comparer compares the doubles and does not return their
              // truncated difference.
              a.SetSourceFileDate(45000.5);
              b.SetSourceFileDate(45000.25);
          },
          1 },
        { "equal dates", stDateA,
          [](auto& a, auto& b) {
              a.SetSourceFileDate(45000.5);
              b.SetSourceFileDate(45000.5);
          },
          0 },
        { "dates a millisecond apart", stDateA,
          [](auto& a, auto& b) {
              // A millisecond is about 1.16e-8 of a day, and doubles near 45000 lie about 7.3e-12
              // apart. The two dates therefore stay distinct, and a tolerance must not make them
              // equal.
              a.SetSourceFileDate(45000.5);
              b.SetSourceFileDate(45000.5 + 1.0 / 86400000.0);
          },
          -1 },
        { "unknown EXIF date before a known one", stEXIFDateA,
          [](auto& a, auto& b) {
              a.SetSourceExifFileDate(-1);
              b.SetSourceExifFileDate(45000);
          },
          -1 },
        { "equal EXIF dates", stEXIFDateA,
          [](auto& a, auto& b) {
              a.SetSourceExifFileDate(45000);
              b.SetSourceExifFileDate(45000);
          },
          0 },
        { "4 GiB against 0 (a 32-bit difference is 0)", stSizeA,
          [](auto& a, auto& b) {
              a.SetSourceFileSize(4 * GiB);
              b.SetSourceFileSize(0);
          },
          1 },
        { "4 GiB + 1 against 2 (a 32-bit difference is negative)", stSizeA,
          [](auto& a, auto& b) {
              // The difference is 4294967295, which read as a signed 32-bit number is -1 and would
              // turn the order round.
              a.SetSourceFileSize(4 * GiB + 1);
              b.SetSourceFileSize(2);
          },
          1 },
        { "6 GiB against 5 GiB", stSizeA,
          [](auto& a, auto& b) {
              // The first thumb is the smaller one here, so -1 is expected. This difference,
              // -2^30, still fits 32 bits, unlike those of the two cases before it.
              a.SetSourceFileSize(5 * GiB);
              b.SetSourceFileSize(6 * GiB);
          },
          -1 },
        { "equal sizes", stSizeA,
          [](auto& a, auto& b) {
              a.SetSourceFileSize(7 * GiB);
              b.SetSourceFileSize(7 * GiB);
          },
          0 },
        { "folders without case", stFolderA,
          [](auto& a, auto& b) { Names(a, b, "/b/x.jpg", "/A/x.jpg"); }, 1 },
        { "same folder", stFolderA,
          [](auto& a, auto& b) { Names(a, b, "/Dir/x.jpg", "/dir/y.jpg"); }, 0 },
        { ".JPG before .jpg", stFileTypeA,
          [](auto& a, auto& b) { Names(a, b, "/p/z.JPG", "/p/a.jpg"); }, -1 },
        { "same extension", stFileTypeA,
          [](auto& a, auto& b) { Names(a, b, "/p/z.jpg", "/q/a.jpg"); }, 0 },
        { "img2 before img10", stNameNaturalA,
          [](auto& a, auto& b) { Names(a, b, "/p/img2.jpg", "/p/img10.jpg"); }, -1 },
        { "natural names before extensions", stNameNaturalA,
          [](auto& a, auto& b) { Names(a, b, "/p/a.png", "/p/b.jpg"); }, -1 },
        { "natural: extensions last, with case", stNameNaturalA,
          [](auto& a, auto& b) { Names(a, b, "/p/a.jpg", "/q/a.JPG"); }, 1 },
        { "natural folders", stFolderNaturalA,
          [](auto& a, auto& b) { Names(a, b, "/p/dir10/x.jpg", "/p/dir2/x.jpg"); }, 1 },
        { "full names without case", stNameWithPathA,
          [](auto& a, auto& b) { Names(a, b, "/a/z.jpg", "/B/a.jpg"); }, -1 },
        { "full names, equal but for case", stNameWithPathA,
          [](auto& a, auto& b) { Names(a, b, "/A/Z.jpg", "/a/z.JPG"); }, 0 },
        { "full names in natural order", stNameWithPathNaturalA,
          [](auto& a, auto& b) { Names(a, b, "/d2/img10.jpg", "/d10/img2.jpg"); }, -1 },
        { "top titles", stTopTitleA,
          [](auto& a, auto& b) {
              // By bare character codes 'a' (0x61) would come after 'B' (0x42), so -1 needs titles
              // to be folded like names.
              a.SetTopTitle("alpha");
              b.SetTopTitle("Beta");
          },
          -1 },
        { "bottom titles", stBottomTitleA,
          [](auto& a, auto& b) {
              a.SetBottomTitle("Gamma");
              b.SetBottomTitle("gamma");
          },
          0 },
        { "empty bottom title first", stBottomTitleA,
          [](auto& a, auto& b) {
              a.SetBottomTitle("x");
              b.SetBottomTitle("");
          },
          1 },
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh thumbs for each case, so that no key set by an earlier case is left on them.
        auto a = NewThumb("/p/a.jpg");
        auto b = NewThumb("/p/a.jpg");
        c.setUp(*a, *b);
        const TTB_SortComparers pair = PairOf(c.order);
        // ASSERT, because the next lines call through both pointers.
        ASSERT_TRUE(pair.Asc && pair.Desc);
        EXPECT_EQ(Sign(pair.Asc(*a, *b)), c.expected);
        EXPECT_EQ(Sign(pair.Asc(*b, *a)), -c.expected);
        // Exact negation is required here, not merely the opposite sign, and for both argument
        // orders. A sort may also compare a thumb with itself, for which the answer must be 0 in
        // both directions.
        EXPECT_EQ(pair.Desc(*a, *b), -pair.Asc(*a, *b));
        EXPECT_EQ(pair.Desc(*b, *a), -pair.Asc(*b, *a));
        EXPECT_EQ(pair.Asc(*a, *a), 0);
        EXPECT_EQ(pair.Desc(*a, *a), 0);

        // The descending order of the pair is picked for the type ending in D.
        TTB_SortComparers descPair;
        TCompType type;
        // The look-up for the descending type reports compDescending, and TB_PickComparer must
        // then return the very function that the ascending look-up gave as Desc.
        ASSERT_TRUE(TB_GetSortComparers(TTB_Browser_SortType(c.order + 1), descPair, type));
        EXPECT_EQ(type, compDescending);
        EXPECT_EQ(TB_PickComparer(descPair, type), pair.Desc);
    }
}

TEST(SortComparers, HeaderHelpersCompareIn64Bits)
{
    auto a = NewThumb("/p/a.jpg");
    auto b = NewThumb("/p/b.jpg");
    a->SetSourceFileWidth(70000); // 4.9e9 pixels: more than 32 bits hold
    a->SetSourceFileHeight(70000);
    b->SetSourceFileWidth(1);
    b->SetSourceFileHeight(1);
    EXPECT_EQ(TB_CompareDimensionsAsc(*a, *b), 1);
    EXPECT_EQ(TB_CompareDimensionsAsc(*b, *a), -1);
    b->SetSourceFileWidth(70000);
    b->SetSourceFileHeight(70000);
    EXPECT_EQ(TB_CompareDimensionsAsc(*a, *b), 0);

    a->SetRating(INT_MAX);
    b->SetRating(-2); // the difference overflows 32 bits
    // INT_MAX - (-2) is 2147483649, which wraps to -2147483647 in 32 bits. A comparer built on
    // subtraction would take the higher rating for the lower. The EXIF pair below is the mirror
    // case: INT_MIN - 1 wraps to INT_MAX.
    EXPECT_EQ(TB_CompareRatingAsc(*a, *b), 1);
    EXPECT_EQ(TB_CompareRatingAsc(*b, *a), -1);
    a->SetSourceExif_XPRating(INT_MIN);
    b->SetSourceExif_XPRating(1);
    EXPECT_EQ(TB_CompareEXIFRatingAsc(*a, *b), -1);
    EXPECT_EQ(TB_CompareEXIFRatingAsc(*b, *a), 1);

    // The negative of INT_MIN does not fit an int, so a plain minus would overflow. The helper
    // answers 1, which keeps the sign right, while -5 simply becomes 5.
    EXPECT_EQ(TB_NegateCompare(INT_MIN), 1);
    EXPECT_EQ(TB_NegateCompare(-5), 5);
    // NaN is neither less nor greater than any number, so naive tests would make it equal to both
    // 1 and 2 and break transitivity. Giving it a fixed place before the numbers, and equality
    // with itself, keeps the order sound.
    EXPECT_EQ(TB_CompareDates(std::nan(""), 1.0), -1);
    EXPECT_EQ(TB_CompareDates(1.0, std::nan("")), 1);
    EXPECT_EQ(TB_CompareDates(std::nan(""), std::nan("")), 0);
}

TEST(SortComparers, OrdersWithoutAPlainPair)
{
    TTB_SortComparers pair;
    TCompType type;
    // The same pair is passed in each round. A refused order, be it a custom one or a value
    // outside the enum, must leave both pointers null, so that no comparer of another order can be
    // called by mistake.
    for (TTB_Browser_SortType st : { stCustomA, stCustomD, stAsFromReportHeader,
                                     TTB_Browser_SortType(-1), TTB_Browser_SortType(99) }) {
        EXPECT_FALSE(TB_GetSortComparers(st, pair, type)) << int(st);
        EXPECT_EQ(pair.Asc, nullptr);
        EXPECT_EQ(pair.Desc, nullptr);
    }
    // Unlike the custom orders this one is accepted. Its comparers give 0 for two different names,
    // so a sort by it has nothing to move.
    ASSERT_TRUE(TB_GetSortComparers(stNotSorted, pair, type));
    auto a = NewThumb("/p/a.jpg");
    auto b = NewThumb("/p/b.jpg");
    EXPECT_EQ(pair.Asc(*a, *b), 0);
    EXPECT_EQ(pair.Desc(*b, *a), 0);
}

TEST(SortThumbs, SortsByTheOrderAndLeavesOtherOrdersAlone)
{
    // The list points at the thumbs themselves, not at the unique_ptrs. Growing owned moves the
    // unique_ptrs but not the thumbs, so pointers already in the list stay valid.
    std::vector<std::unique_ptr<TBrowserThumb>> owned;
    std::vector<TThumbEx*> list;
    for (const char* name : { "/p/img10.jpg", "/p/img2.jpg", "/p/IMG1.jpg", "/p/img3.jpg" }) {
        owned.push_back(NewThumb(name));
        list.push_back(owned.back().get());
    }
    auto names = [&list] {
        QStringList out;
        for (const TThumbEx* t : list)
            out << t->SourceFileNameShort();
        return out;
    };
    const QStringList original = names();

    // Neither of these two calls moves a thumb, yet their results differ: false means that the
    // order cannot be applied, true that there was nothing to do.
    EXPECT_FALSE(TB_SortThumbs(list, stCustomA));
    EXPECT_EQ(names(), original);
    EXPECT_TRUE(TB_SortThumbs(list, stNotSorted));
    EXPECT_EQ(names(), original);

    ASSERT_TRUE(TB_SortThumbs(list, stNameNaturalA));
    // Digit runs count as numbers, 1, 2, 3, 10, and IMG and img are the same. The descending sort
    // below starts from this sorted list.
    EXPECT_EQ(names(), QStringList({ "IMG1.jpg", "img2.jpg", "img3.jpg", "img10.jpg" }));
    ASSERT_TRUE(TB_SortThumbs(list, stNameNaturalD));
    EXPECT_EQ(names(), QStringList({ "img10.jpg", "img3.jpg", "img2.jpg", "IMG1.jpg" }));
    ASSERT_TRUE(TB_SortThumbs(list, stNameA));
    // IMG1.jpg comes before img10.jpg because '.' (0x2E) is less than '0' (0x30), and img10 before
    // img2 because '1' is less than '2'.
    EXPECT_EQ(names(), QStringList({ "IMG1.jpg", "img10.jpg", "img2.jpg", "img3.jpg" }));
}

namespace {

// Random thumbs whose keys collide often: few letters of both cases and one non-ASCII letter,
// short digit runs, dates and sizes from small sets that straddle 4 GiB.
std::vector<std::unique_ptr<TBrowserThumb>> RandomThumbs(std::mt19937& rng, int count)
{
    const QString letters = QString::fromUtf8("aAbB_1209\u00e9\u00c9");
    // "/p/" and "/P/" are equal without case, while "d2" and "d10" change places between plain and
    // natural order.
    const QStringList folders = { "/p/", "/P/", "/p/d2/", "/p/d10/", "/q/" };
    const QStringList exts = { ".jpg", ".JPG", ".png", "" };
    auto pick = [&rng](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    auto word = [&] {
        QString w;
        // pick(5) gives 0 to 4 and the loop counts down to 0 inclusive, so a word has one to five
        // characters and is never empty.
        for (int i = pick(5); i >= 0; --i)
            w += letters[pick(int(letters.size()))];
        return w;
    };
    std::vector<std::unique_ptr<TBrowserThumb>> thumbs;
    for (int i = 0; i < count; ++i) {
        auto t
            = NewThumb(folders[pick(int(folders.size()))] + word() + exts[pick(int(exts.size()))]);
        t->SetSourceFileDate(45000 + pick(4) * 0.25);
        t->SetSourceExifFileDate(pick(3) == 0 ? -1.0 : 45000 + pick(3));
        const qint64 sizes[] = { 0, 1, 4 * GiB, 4 * GiB + 1, 2, INT64_MAX };
        t->SetSourceFileSize(sizes[pick(6)]);
        t->SetTopTitle(word());
        t->SetBottomTitle(pick(2) ? word() : QString());
        thumbs.push_back(std::move(t));
    }
    return thumbs;
}

} // namespace

TEST(SortComparers, EveryComparerIsAStrictWeakOrder)
{
    // The fixed seed lets a failure be repeated. With 40 thumbs the triple loop checks 64000
    // triples for each comparer, so the count is kept small.
    std::mt19937 rng(20261217);
    const auto thumbs = RandomThumbs(rng, 40);
    for (TTB_Browser_SortType order : PlainAscendingOrders) {
        SCOPED_TRACE(int(order));
        const TTB_SortComparers pair = PairOf(order);
        for (TCompFunction cmp : { pair.Asc, pair.Desc }) {
            const size_t n = thumbs.size();
            // An n by n table in one vector: c[i * n + j] is the sign for thumb i against thumb j.
            // The triple loop then reads numbers and does not call the comparer again.
            std::vector<int> c(n * n);
            for (size_t i = 0; i < n; ++i)
                for (size_t j = 0; j < n; ++j)
                    c[i * n + j] = Sign(cmp(*thumbs[i], *thumbs[j]));
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(c[i * n + i], 0);
                for (size_t j = 0; j < n; ++j) {
                    ASSERT_EQ(c[i * n + j], -c[j * n + i]) << i << " " << j;
                    ASSERT_EQ(Sign(pair.Desc(*thumbs[i], *thumbs[j])),
                              -Sign(pair.Asc(*thumbs[i], *thumbs[j])));
                    for (size_t k = 0; k < n; ++k) {
                        // a <= b and b <= c give a <= c; equal twice gives equal.
                        if (c[i * n + j] <= 0 && c[j * n + k] <= 0) {
                            ASSERT_LE(c[i * n + k], 0) << i << " " << j << " " << k;
                        }
                        // Equality must carry over as well. If a thumb were equal to two others
                        // that differ from each other, its place in a sorted list would be
                        // undefined.
                        if (c[i * n + j] == 0 && c[j * n + k] == 0) {
                            ASSERT_EQ(c[i * n + k], 0) << i << " " << j << " " << k;
                        }
                    }
                }
            }

            // The quicksort orders the thumbs by it.
            std::vector<TThumbEx*> list;
            for (const auto& t : thumbs)
                list.push_back(t.get());
            // Checking neighbours afterwards is enough, because the order has just been shown to
            // be transitive.
            TB_QuickSort(list, cmp);
            for (size_t i = 1; i < list.size(); ++i)
                ASSERT_LE(cmp(*list[i - 1], *list[i]), 0) << i;
        }
    }
}

TEST(QuickSort, TextOrdersOnCopiedTextsGiveTheComparersOrder)
{
    // The same permutation as the quicksort with the order's compare, equal keys included, for
    // every order by a text, plain or natural; no such text for the other orders.
    std::mt19937 rng(43);
    const auto thumbs = RandomThumbs(rng, 300);
    for (TTB_Browser_SortType order : PlainAscendingOrders) {
        SCOPED_TRACE(int(order));
        const TTB_Browser_SortType descendingOrder = TTB_Browser_SortType(order + 1);
        const TTB_TextSortKey key = TB_TextSortKey(order);
        bool ignoreExt = false;
        const TTB_TextSortKey natural = TB_NaturalSortKey(order, &ignoreExt);
        const bool byText = order == stNameA || order == stFolderA || order == stNameWithPathA
            || order == stTopTitleA || order == stBottomTitleA;
        const bool byNatural = order == stNameNaturalA || order == stFolderNaturalA
            || order == stNameWithPathNaturalA;
        ASSERT_EQ(key != nullptr, byText);
        ASSERT_EQ(natural != nullptr, byNatural);
        // Both directions share one key, as the direction is handed to the sort separately. The
        // second line also shows that the flag for extensions may be left out by passing null.
        ASSERT_EQ(TB_TextSortKey(descendingOrder), key);
        ASSERT_EQ(TB_NaturalSortKey(descendingOrder, nullptr), natural);
        if (byNatural) {
            EXPECT_EQ(ignoreExt, order != stFolderNaturalA);
        }
        if (!key && !natural) {
            // Dates, sizes and file types come here. A refusal must leave the list as it was, so
            // that it can still be sorted by a comparer.
            std::vector<TThumbEx*> untouched { thumbs[0].get(), thumbs[1].get() };
            EXPECT_FALSE(TB_SortByTextKey(untouched, order));
            EXPECT_EQ(untouched, (std::vector<TThumbEx*> { thumbs[0].get(), thumbs[1].get() }));
            continue;
        }
        const TTB_SortComparers pair = PairOf(order);
        for (const bool descending : { false, true }) {
            // The three lists start in the same order. A quicksort is not stable, so where equal
            // keys end up depends on the start order and on each swap. Comparing whole pointer
            // lists therefore also checks the placing of ties.
            std::vector<TThumbEx*> expected;
            for (const auto& t : thumbs)
                expected.push_back(t.get());
            std::vector<TThumbEx*> got = expected;
            std::vector<TThumbEx*> byOrder = expected;
            TB_QuickSort(expected, descending ? pair.Desc : pair.Asc);
            if (key)
                TB_QuickSortByText(got, key, descending);
            else
                TB_QuickSortByNaturalText(got, natural, ignoreExt, descending);
            EXPECT_EQ(got, expected) << descending;
            // This call has to derive key, extension flag and direction from the order alone,
            // whereas the calls above are given them.
            ASSERT_TRUE(TB_SortByTextKey(byOrder, descending ? descendingOrder : order));
            EXPECT_EQ(byOrder, expected) << descending;
        }
    }
}

TEST(QuickSort, SortsAndSurvivesAComparerThatIsNoOrder)
{
    std::mt19937 rng(7);
    // 2000 values out of 51 numbers give about 39 equal ones each, so partitions meet many keys
    // equal to the pivot.
    std::vector<int> values(2000);
    for (int& v : values)
        v = int(std::uniform_int_distribution<int>(0, 50)(rng)); // many duplicates
    // Returns pointers to the elements in their stored order. values must not be resized while
    // such a list is in use.
    auto pointers = [&values] {
        std::vector<int*> list;
        for (int& v : values)
            list.push_back(&v);
        return list;
    };
    auto byValue = [](const int& a, const int& b) { return (a > b) - (a < b); };

    std::vector<int*> list = pointers();
    // The sort moves the pointers and hands the comparer references to what they point at, so
    // plain ints serve as well as thumbs, and values itself stays unchanged.
    TB_QuickSort(list, byValue);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](int* a, int* b) { return *a < *b; }));

    // Already sorted, reversed and all-equal input.
    TB_QuickSort(list, byValue);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](int* a, int* b) { return *a < *b; }));
    std::reverse(list.begin(), list.end());
    TB_QuickSort(list, byValue);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](int* a, int* b) { return *a < *b; }));
    // No check follows, because any arrangement is right when all are equal; the call has to
    // return.
    TB_QuickSort(list, [](const int&, const int&) { return 0; });

    // Comparers that are no order at all: the list keeps exactly its thumbs.
    auto random = [&rng](const int&, const int&) {
        return int(std::uniform_int_distribution<int>(-1, 1)(rng));
    };
    // The constant comparers say both that a precedes b and that b precedes a. A scan that relies
    // on the pivot to stop it could leave the list with them. INT_MIN is included as the one int
    // whose negation overflows.
    const std::function<int(const int&, const int&)> broken[] = {
        [](const int&, const int&) { return -1; },
        [](const int&, const int&) { return 1; },
        [](const int&, const int&) { return INT_MIN; },
        random,
    };
    // Sorting by address removes the arrangement, so two lists compare equal exactly when they
    // hold the same pointers, none lost and none doubled.
    const std::vector<int*> expected = [&] {
        auto sorted = pointers();
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    for (const auto& cmp : broken) {
        list = pointers();
        TB_QuickSort(list, cmp);
        std::vector<int*> got = list;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
    }

    std::vector<int*> none;
    TB_QuickSort(none, byValue);
    EXPECT_TRUE(none.empty());
}
