/*
 * Pins down the numeric helpers at their edges: rounding to int, turning ordinals into enum
 * members, enum sets with their bit masks, and clamping. The enum checks rest on the last member
 * declared for each enum, which sets how many ordinals count as valid. Some are settled at compile
 * time, the rest by independent tests that share no state.
 */
#include "Numeric.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

enum TFoo : int { fa, fb, fc };
CV_ENUM_LAST(TFoo, fc);

namespace Outer::Inner {
enum TBar : int { bA, bB, bC, bD, bE };
CV_ENUM_LAST(TBar, bE);
} // namespace Outer::Inner

// Ordinals start at 0, so a last member fc of 2 gives a count of 3.
static_assert(Platform::EnumCount<TFoo>() == 3);
static_assert(Platform::EnumCount<Outer::Inner::TBar>() == 5);
static_assert(Platform::EnumFromOrdinal(2, fa) == fc);

TEST(Numeric, RoundsHalvesToEven)
{
    // A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4. The value just below 0.5 must
    // give 0, though adding 0.5 and flooring would yield 1. Results beyond int saturate, and NaN
    // becomes 0.
    const struct
    {
        double value;
        int expected;
    } cases[] = {
        { 0.5, 0 },
        { 1.5, 2 },
        { 2.5, 2 },
        { 3.5, 4 },
        { -0.5, 0 },
        { -1.5, -2 },
        { -2.5, -2 },
        { 0.49999999999999994, 0 },
        { 2.5000001, 3 },
        { -2.4999999, -2 },
        { 1e20, INT_MAX },
        { -1e20, INT_MIN },
        { 2147483647.4, INT_MAX },
        { -2147483648.0, INT_MIN },
        { std::numeric_limits<double>::infinity(), INT_MAX },
        { std::nan(""), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TB_Round(c.value), c.expected) << c.value;
}

TEST(Numeric, EnumFromOrdinalFallsBackOutsideTheMembers)
{
    EXPECT_EQ(Platform::EnumFromOrdinal(0, fc), fa);
    EXPECT_EQ(Platform::EnumFromOrdinal(1, fc), fb);
    EXPECT_EQ(Platform::EnumFromOrdinal(2, fa), fc);
    for (const int bad : { -1, 3, 4, INT_MAX, INT_MIN })
        EXPECT_EQ(Platform::EnumFromOrdinal(bad, fb), fb) << bad;

    using namespace Outer::Inner;
    EXPECT_EQ(Platform::EnumFromOrdinal(4, bA), bE);
    // Ordinal 5 is one past bE, so the fallback bC comes back.
    EXPECT_EQ(Platform::EnumFromOrdinal(5, bC), bC);
}

TEST(Numeric, EnumSetOperations)
{
    using Set = Platform::EnumSet<TFoo>;
    Set s { fa, fc };
    EXPECT_TRUE(s.Contains(fa));
    EXPECT_FALSE(s.Contains(fb));
    EXPECT_TRUE(s.Contains(fc));
    EXPECT_FALSE(s.IsEmpty());
    EXPECT_TRUE(Set().IsEmpty());

    // Both calls chain on the same set: {fa, fc} grows to all three, then loses fa.
    s.Include(fb).Exclude(fa);
    EXPECT_EQ(s, (Set { fb, fc }));
    EXPECT_EQ((Set { fa, fb } | Set { fc }), (Set { fa, fb, fc }));
    EXPECT_EQ((Set { fa, fb } & Set { fb, fc }), Set { fb });
    EXPECT_EQ((Set { fa, fb, fc } - Set { fb }), (Set { fa, fc }));
    EXPECT_TRUE((Set { fa } & Set { fc }).IsEmpty());

    // A value outside the members is never held.
    Set odd;
    // The enum's fixed int type makes these casts well defined even though no member has the
    // value.
    odd.Include(static_cast<TFoo>(7)).Include(static_cast<TFoo>(-1));
    EXPECT_TRUE(odd.IsEmpty());
    EXPECT_FALSE((Set { fa, fb, fc }).Contains(static_cast<TFoo>(3)));
}

TEST(Numeric, EnumSetBitsRoundTrip)
{
    using Set = Platform::EnumSet<TFoo>;
    // Bit i is ordinal i, as stored masks expect.
    EXPECT_EQ((Set { fa, fc }).ToBits(), 0b101u);
    EXPECT_EQ(Set { fb }.ToBits(), 0b010u);
    // Three members give eight subsets, masks 0 to 7.
    for (Set::Bits bits = 0; bits < 8; ++bits)
        EXPECT_EQ(Set::FromBits(bits).ToBits(), bits);
    // Bits beyond the members, read from a damaged store, are dropped.
    EXPECT_EQ(Set::FromBits(0xFFFFFFFFFFFFFFFFull), (Set { fa, fb, fc }));
    EXPECT_EQ(Set::FromBits(0b11000).ToBits(), 0u);

    using Outer::Inner::TBar;
    using BarSet = Platform::EnumSet<TBar>;
    // The mask is 0b10010; bit 4 is kept here because TBar has five members.
    const BarSet bars { Outer::Inner::bB, Outer::Inner::bE };
    EXPECT_EQ(BarSet::FromBits(bars.ToBits()), bars);
}

TEST(Numeric, ClampReadKeepsOutsideNumbersInRange)
{
    EXPECT_EQ(Platform::ClampRead(5, 10, 5000), 10);
    EXPECT_EQ(Platform::ClampRead(12000, 10, 5000), 5000);
    EXPECT_EQ(Platform::ClampRead(300, 10, 5000), 300);
    EXPECT_EQ(Platform::ClampRead(INT_MIN, 0, 100), 0);
    EXPECT_EQ(Platform::ClampRead(7, 9, 3), 9); // reversed bounds give lo
    // NaN compares false with both bounds, so comparisons alone would not catch it; the low bound
    // is expected.
    EXPECT_DOUBLE_EQ(Platform::ClampRead(std::nan(""), 0.5, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(Platform::ClampRead(std::numeric_limits<double>::infinity(), 0.5, 2.0), 2.0);
    EXPECT_DOUBLE_EQ(Platform::ClampRead(1.25, 0.5, 2.0), 1.25);
}
