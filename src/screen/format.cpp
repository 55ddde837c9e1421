#include "screen/format.hpp"

#include <charconv>
#include <cmath>

#include "term/cells.hpp"

namespace varediz::screen {

namespace {

// Correctly rounded (half to even on the exact binary value) and locale-free. A negative zero
// is written as zero. The buffer holds the longest double in fixed notation (309 integer digits).
void append_fixed(std::string& out, double x, int decimals) {
    char buf[400];
    if (x == 0) x = 0.0;
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    out.append(buf, res.ptr);
}

std::string fixed(std::string_view prefix, double x, int decimals, std::string_view suffix) {
    std::string out(prefix);
    append_fixed(out, x, decimals);
    out.append(suffix);
    return out;
}

}  // namespace

std::string fmt_price(double x) {
    if (x == 0 || !std::isfinite(x)) return std::string(kNoValue);
    return fixed({}, x, x < 1 ? 4 : 2, {});
}

std::string fmt_pct(double x) {
    if (!std::isfinite(x)) return std::string(kNoValue);
    return fixed(x >= 0 ? "+" : "", x, 1, "%");
}

std::string fmt_count(std::int64_t v) {
    if (v >= 1'000'000) return fixed({}, static_cast<double>(v) / 1e6, 1, "M");
    if (v >= 1'000) return fixed({}, static_cast<double>(v) / 1e3, 0, "K");
    return std::to_string(v);
}

std::string fmt_money(double v) {
    if (!std::isfinite(v)) return std::string(kNoValue);
    if (v >= 1e6) return fixed("$", v / 1e6, 1, "M");
    if (v >= 1e3) return fixed("$", v / 1e3, 0, "K");
    return fixed("$", v, 0, {});
}

std::string fmt_ratio(double x) {
    if (!std::isfinite(x)) return std::string(kNoValue);
    return fixed({}, x, 1, "x");
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) term::next_utf8(text, pos);
    return n;
}

std::string cell_text(std::string_view text, std::size_t width, Side side) {
    const std::size_t n = scalar_count(text);
    const std::size_t pad = n < width ? width - n : 0;
    std::string out;
    out.reserve(1 + pad + text.size());
    out.push_back(' ');
    if (side == Side::Right) out.append(pad, ' ');
    out.append(text);
    if (side == Side::Left) out.append(pad, ' ');
    return out;
}

}  // namespace varediz::screen
