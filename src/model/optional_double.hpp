#pragma once

#include <bit>
#include <cstdint>
#include <optional>

namespace varediz::model {

// An optional 64-bit float in 8 bytes instead of std::optional's 16: nothing is one NaN bit
// pattern that no arithmetic produces (a quiet NaN with its own payload). Rows hold several
// of these, and 100,000 rows are stored, so the padding adds up. Any other value, NaN
// included, is held as it is. Reads and compares like std::optional<double>.
class OptionalDouble {
public:
    constexpr OptionalDouble() noexcept = default;
    constexpr OptionalDouble(std::nullopt_t) noexcept {}
    constexpr OptionalDouble(double v) noexcept : bits_(std::bit_cast<std::uint64_t>(v)) {}
    constexpr OptionalDouble(const std::optional<double>& v) noexcept
        : bits_(v ? std::bit_cast<std::uint64_t>(*v) : kNothing) {}

    constexpr bool has_value() const noexcept { return bits_ != kNothing; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    // Needs a value, as std::optional's operator* does.
    constexpr double operator*() const noexcept { return std::bit_cast<double>(bits_); }
    constexpr double value() const {
        if (!has_value()) throw std::bad_optional_access();
        return **this;
    }
    constexpr double value_or(double other) const noexcept { return has_value() ? **this : other; }
    constexpr void reset() noexcept { bits_ = kNothing; }

    constexpr operator std::optional<double>() const noexcept {
        return has_value() ? std::optional<double>(**this) : std::nullopt;
    }

    // As std::optional: nothing equals only nothing, and values compare as doubles (NaN is
    // unequal to itself, -0 equals +0).
    friend constexpr bool operator==(const OptionalDouble& a, const OptionalDouble& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    // Exact matches, so that std::optional's own mixed comparison (which takes nothing on
    // our side for a value) is never chosen.
    friend constexpr bool operator==(const OptionalDouble& a, const std::optional<double>& b) noexcept {
        return a == OptionalDouble(b);
    }
    friend constexpr bool operator==(const OptionalDouble& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend constexpr bool operator==(const OptionalDouble& a, double b) noexcept { return a == OptionalDouble(b); }

private:
    static constexpr std::uint64_t kNothing = 0x7FF8'0000'DEAD'0001;
    std::uint64_t bits_ = kNothing;
};

}  // namespace varediz::model
