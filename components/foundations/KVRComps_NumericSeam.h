#pragma once

// SEAM (temporary): the numeric helpers this folder uses until platform/Numeric.h is merged.
// When Numeric.h is present it is used and nothing below is compiled; delete this file and
// include "Numeric.h" directly once it has landed.

#if __has_include("Numeric.h")
#include "Numeric.h"
#else

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

// Halves to even (the default rounding mode).
inline int TB_Round(double value)
{
    return int(std::nearbyint(value));
}

template<class E>
struct EnumTraits;

#define CV_ENUM_LAST(Enum, LastMember)                                                             \
    template<>                                                                                     \
    struct EnumTraits<Enum>                                                                        \
    {                                                                                              \
        static constexpr int Count = int(Enum::LastMember) + 1;                                    \
    };

// A set of enumeration members (at most 64).
template<class E>
class EnumSet
{
public:
    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<E> members)
    {
        for (E m : members)
            fBits |= Bit(m);
    }
    static constexpr EnumSet All()
    {
        EnumSet s;
        for (int i = 0; i < EnumTraits<E>::Count; ++i)
            s.fBits |= std::uint64_t(1) << i;
        return s;
    }
    constexpr bool Contains(E m) const { return (fBits & Bit(m)) != 0; }
    constexpr void Include(E m) { fBits |= Bit(m); }
    constexpr void Exclude(E m) { fBits &= ~Bit(m); }
    constexpr bool IsEmpty() const { return fBits == 0; }
    constexpr std::uint64_t Bits() const { return fBits; }
    friend constexpr bool operator==(EnumSet a, EnumSet b) { return a.fBits == b.fBits; }

private:
    static constexpr std::uint64_t Bit(E m) { return std::uint64_t(1) << int(m); }
    std::uint64_t fBits = 0;
};

namespace Platform {
template<class E>
E EnumFromOrdinal(int ordinal, E fallback)
{
    return (ordinal >= 0 && ordinal < EnumTraits<E>::Count) ? E(ordinal) : fallback;
}
} // namespace Platform

#endif
