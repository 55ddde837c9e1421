#include "screen/format.hpp"

namespace varediz::screen {

std::string fmt_price(double) { return {}; }
std::string fmt_pct(double) { return {}; }
std::string fmt_count(std::int64_t) { return {}; }
std::string fmt_money(double) { return {}; }
std::string fmt_ratio(double) { return {}; }
std::string cell_text(std::string_view text, std::size_t, Side) { return " " + std::string(text); }

}  // namespace varediz::screen
