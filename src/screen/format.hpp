#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varediz::screen {

enum class Side { Left, Right };

// What an absent value, and a value that is not a finite number, shows as.
inline constexpr std::string_view kNoValue = "-";

// Fixed decimals, rounded to nearest with exact halves to even, full stop, no locale.
// NaN and infinities (never sensible market data) are written as kNoValue.
std::string fmt_price(double x);
std::string fmt_pct(double x);
std::string fmt_count(std::int64_t v);
std::string fmt_money(double v);
std::string fmt_ratio(double x);

// Unicode scalar values in a UTF-8 text; an invalid byte counts as one (it is drawn as one
// placeholder).
std::size_t scalar_count(std::string_view text);

// One space, then `text` padded to at least `width` scalar values on the other side of `side`.
std::string cell_text(std::string_view text, std::size_t width, Side side);

}  // namespace varediz::screen
