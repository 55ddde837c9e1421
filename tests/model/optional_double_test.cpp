/*
 * Runs OptionalDouble beside std::optional<double> over nothing, both zeros, extremes, infinities
 * and several NaNs, comparing each pair of cases both ways round. The standard type supplies the
 * expected answers, so the two must agree on presence, stored bits and equality. Assignment and
 * reset are then checked in turn.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "model/optional_double.hpp"

namespace {

using varediz::model::OptionalDouble;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every value a row can hold reads back as itself and compares as std::optional<double>
// compares, NaN and the zeros included; nothing stays distinct from every value.
TEST(OptionalDouble, HoldsAndComparesLikeStdOptional) {
    const std::optional<double> cases[] = {std::nullopt, 0.0, -0.0, 1.5, -2.25, 1e308, -4.9e-324, kInf, -kInf, kNaN,
                                           std::nan("1"), -kNaN};
    for (const auto& a : cases) {
        const OptionalDouble x(a);
        EXPECT_EQ(x.has_value(), a.has_value());
        EXPECT_EQ(static_cast<bool>(x), a.has_value());
        // Bits are compared because == would fail for NaN and would not tell 0.0 from -0.0.
        if (a) {
            // Held bit for bit.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*x), std::bit_cast<std::uint64_t>(*a));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(x.value_or(7)), std::bit_cast<std::uint64_t>(*a));
        } else {
            EXPECT_EQ(x.value_or(7), 7);
            EXPECT_THROW((void)x.value(), std::bad_optional_access);
        }
        const std::optional<double> back = x;
        EXPECT_EQ(back.has_value(), a.has_value());
        for (const auto& b : cases) {
            // False for a NaN even against itself, true for 0.0 against -0.0, and true for nothing
            // against nothing.
            const bool want = a == b;
            EXPECT_EQ(x == OptionalDouble(b), want);
            EXPECT_EQ(x == b, want);
            EXPECT_EQ(b == x, want);
        }
        EXPECT_EQ(x == std::nullopt, !a.has_value());
    }
    OptionalDouble y = 3.0;
    y = std::nullopt;
    EXPECT_FALSE(y);
    // Zero is a held value, so the conversion to bool must report presence, not the number.
    y = 0.0;
    EXPECT_TRUE(y);
    y.reset();
    EXPECT_EQ(y, OptionalDouble());
}

}  // namespace
