#pragma once

// Numbers and enumerations shared by every module.
//
// - TB_Round: rounding as the rest of the system expects it (halves to even).
// - EnumSet<E>: a set over the ordinals of an enumeration, stored as a bit mask.
// - CV_ENUM_LAST / EnumCount / EnumFromOrdinal: every enumeration pins its member count, and
//   every ordinal read from outside (settings, preset files, the cache) is checked against it.
// - ClampRead: every number read from outside is kept inside the range it may take.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <type_traits>

// Rounds to the nearest integer, halves to even (0.5 -> 0, 1.5 -> 2, 2.5 -> 2, -0.5 -> 0,
// -1.5 -> -2), under the default rounding mode. Values beyond the int range give INT_MIN or
// INT_MAX; NaN gives 0.
inline int TB_Round(double value)
{
    if (std::isnan(value))
        return 0;
    const double r = std::nearbyint(value);
    if (r >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// Declares the member count of an enumeration: place it at namespace scope right after the enum,
// in the enum's own namespace:
//
//     enum TFoo : int { fa, fb, fc };
//     CV_ENUM_LAST(TFoo, fc);
//
// Members must run from 0 without gaps (ordinals are stored); the count is LastMember + 1.
// The count is found by argument-dependent lookup, so it works for enums in any namespace.
#define CV_ENUM_LAST(EnumType, LastMember)                                                         \
    [[maybe_unused]] constexpr int CvEnumMemberCount(const EnumType*) noexcept                     \
    {                                                                                              \
        return static_cast<int>(LastMember) + 1;                                                   \
    }                                                                                              \
    static_assert(                                                                                 \
        std::is_enum_v<EnumType> && std::is_same_v<std::underlying_type_t<EnumType>, int>,         \
        #EnumType " must be declared 'enum " #EnumType " : int'");                                 \
    static_assert(std::is_same_v<std::remove_cv_t<decltype(LastMember)>, EnumType>,                \
                  #LastMember " is not a member of " #EnumType);                                   \
    static_assert(static_cast<int>(LastMember) >= 0                                                \
                      && CvEnumMemberCount(static_cast<const EnumType*>(nullptr)) - 1              \
                          == static_cast<int>(LastMember),                                         \
                  #LastMember " must be the last member of " #EnumType ", with ordinal count-1")

namespace Platform {

template<class E> struct EnumTraits
{
    static_assert(std::is_enum_v<E>, "EnumTraits needs an enumeration");
    // Found through CV_ENUM_LAST; a compile error here means the enum lacks it.
    static constexpr int Count = CvEnumMemberCount(static_cast<const E*>(nullptr));
};

// The number of members of E, as declared by CV_ENUM_LAST.
template<class E> constexpr int EnumCount() noexcept
{
    return EnumTraits<E>::Count;
}

// The member with the given ordinal, or fallback when the ordinal is outside 0..count-1.
// Every enumeration read from outside goes through here.
template<class E> constexpr E EnumFromOrdinal(int ordinal, E fallback) noexcept
{
    if (ordinal < 0 || ordinal >= EnumCount<E>())
        return fallback;
    return static_cast<E>(ordinal);
}

// A number read from outside, kept inside lo..hi (NaN gives lo). Expects lo <= hi; when hi < lo
// the result is lo.
template<class T> constexpr T ClampRead(T value, T lo, T hi) noexcept
{
    if constexpr (std::is_floating_point_v<T>) {
        if (value != value) // NaN
            return lo;
    }
    if (hi < lo)
        return lo;
    if (value < lo)
        return lo;
    if (hi < value)
        return hi;
    return value;
}

// A set over the members of an enumeration (at most 64 members). Bit i of the mask is the member
// with ordinal i, so a mask stored as an integer keeps its meaning as long as the member order
// does. Members outside the enumeration's range are never held.
template<class E> class EnumSet
{
public:
    using Bits = std::uint64_t;

    static_assert(EnumCount<E>() > 0 && EnumCount<E>() <= 64, "EnumSet holds 1 to 64 members");

    constexpr EnumSet() noexcept = default;
    constexpr EnumSet(std::initializer_list<E> members) noexcept
    {
        for (E member : members)
            Include(member);
    }

    constexpr EnumSet& Include(E member) noexcept
    {
        m_bits |= BitOf(member);
        return *this;
    }
    constexpr EnumSet& Exclude(E member) noexcept
    {
        m_bits &= ~BitOf(member);
        return *this;
    }
    constexpr bool Contains(E member) const noexcept
    {
        const Bits bit = BitOf(member);
        return bit != 0 && (m_bits & bit) != 0;
    }
    constexpr bool IsEmpty() const noexcept { return m_bits == 0; }

    // The set as an integer mask (bit i = ordinal i), for storage.
    constexpr Bits ToBits() const noexcept { return m_bits; }
    // The set stored as a mask; bits beyond the enumeration's members are dropped.
    static constexpr EnumSet FromBits(Bits bits) noexcept
    {
        EnumSet result;
        result.m_bits = bits & AllBits();
        return result;
    }

    friend constexpr bool operator==(const EnumSet& a, const EnumSet& b) noexcept
    {
        return a.m_bits == b.m_bits;
    }
    // Union, intersection and difference.
    friend constexpr EnumSet operator|(const EnumSet& a, const EnumSet& b) noexcept
    {
        return FromBits(a.m_bits | b.m_bits);
    }
    friend constexpr EnumSet operator&(const EnumSet& a, const EnumSet& b) noexcept
    {
        return FromBits(a.m_bits & b.m_bits);
    }
    friend constexpr EnumSet operator-(const EnumSet& a, const EnumSet& b) noexcept
    {
        return FromBits(a.m_bits & ~b.m_bits);
    }
    constexpr EnumSet& operator|=(const EnumSet& other) noexcept { return *this = *this | other; }
    constexpr EnumSet& operator&=(const EnumSet& other) noexcept { return *this = *this & other; }
    constexpr EnumSet& operator-=(const EnumSet& other) noexcept { return *this = *this - other; }

private:
    static constexpr Bits AllBits() noexcept
    {
        return EnumCount<E>() == 64 ? ~Bits(0) : ((Bits(1) << EnumCount<E>()) - 1);
    }
    static constexpr Bits BitOf(E member) noexcept
    {
        const int ordinal = static_cast<int>(member);
        if (ordinal < 0 || ordinal >= EnumCount<E>())
            return 0;
        return Bits(1) << ordinal;
    }

    Bits m_bits = 0;
};

} // namespace Platform
