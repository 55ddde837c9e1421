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

// The same values for a table cell `width` characters wide. The text above when it fits;
// otherwise the most precise shorter form that fits: prices and multiples with fewer decimals,
// percentages without decimals, money and counts in the unit of their size (K, M, B, T) with
// one decimal, then none; and when nothing fits, `width` times "#", so that no number is cut.
std::string fit_price(double x, std::size_t width);
std::string fit_pct(double x, std::size_t width);
std::string fit_count(std::int64_t v, std::size_t width);
std::string fit_money(double v, std::size_t width);
std::string fit_ratio(double x, std::size_t width);
// A plain decimal integer (a count shown unscaled), scaled like a count only when it does not fit.
std::string fit_integer(std::uint64_t v, std::size_t width);

// One space, then `text` padded to at least `width` scalar values on the other side of `side`.
std::string cell_text(std::string_view text, std::size_t width, Side side);

}  // namespace varediz::screen
