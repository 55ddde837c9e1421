#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varediz::screen {

enum class Side { Left, Right };

std::string fmt_price(double x);
std::string fmt_pct(double x);
std::string fmt_count(std::int64_t v);
std::string fmt_money(double v);
std::string fmt_ratio(double x);
// One space, then `text` padded to at least `width` scalar values on the other side of `side`.
std::string cell_text(std::string_view text, std::size_t width, Side side);

}  // namespace varediz::screen
