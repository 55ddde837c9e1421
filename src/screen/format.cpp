/*
 * Turns market numbers into short text for the header and the table. The fmt_ functions give the
 * usual form; the fit_ functions take that form first and, when it is wider than the cell, print
 * the number again with fewer decimals or in a larger unit until it fits, or else fill the cell
 * with "#". cell_text then pads the result to its column.
 */
#include "screen/format.hpp"

#include <charconv>
#include <cmath>
#include <iterator>

#include "base/utf8.hpp"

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

// Counting bytes is enough here: digits, signs, "$" and the unit letters take one byte each.
bool fits(const std::string& text, std::size_t width) { return text.size() <= width; }

std::string filled(std::size_t width) { return std::string(width, '#'); }

// Fewer and fewer decimals, from `decimals` - 1 down to none.
std::string fewer_decimals(std::string_view prefix, double x, int decimals, std::string_view suffix,
                           std::size_t width) {
    // The caller has already tried `decimals`. With 12345.67 and width 7, "12345.67" has 8
    // characters, so one decimal is tried and "12345.7" fits.
    for (int d = decimals - 1; d >= 0; --d) {
        std::string text = fixed(prefix, x, d, suffix);
        if (fits(text, width)) return text;
    }
    return filled(width);
}

struct Unit {
    double size;
    const char* suffix;
    int decimals;
};
// Ascending order matters: scaled_fit looks at the next entry to decide whether the number has
// outgrown this one.
constexpr Unit kUnits[] = {{1e3, "K", 0}, {1e6, "M", 1}, {1e9, "B", 1}, {1e12, "T", 1}};

// Money and counts by their magnitude: the unit of their size (the largest one they reach,
// at least K), then larger ones, each with its decimals, then with none.
std::string scaled_fit(std::string_view prefix, double v, std::size_t width) {
    const double magnitude = std::fabs(v);
    bool reached = false;
    for (std::size_t i = 0; i < std::size(kUnits); ++i) {
        if (!reached && i + 1 < std::size(kUnits) && magnitude >= kUnits[i + 1].size) continue;
        reached = true;
        const Unit& u = kUnits[i];
        // A larger unit can still help after rounding: 999,999,999 in width 4 gives "1000.0M" and
        // "1000M", both too wide, then "1.0B".
        for (int d = u.decimals; d >= 0; --d) {
            std::string text = fixed(prefix, v / u.size, d, u.suffix);
            if (fits(text, width)) return text;
        }
    }
    return filled(width);
}

}  // namespace

std::string fit_price(double x, std::size_t width) {
    std::string text = fmt_price(x);
    if (fits(text, width)) return text;
    // The choice of 4 or 2 decimals must match fmt_price, since the search starts one below it.
    return fewer_decimals({}, x, x < 1 ? 4 : 2, {}, width);
}

std::string fit_pct(double x, std::size_t width) {
    std::string text = fmt_pct(x);
    if (fits(text, width)) return text;
    return fewer_decimals(x >= 0 ? "+" : "", x, 1, "%", width);
}

std::string fit_count(std::int64_t v, std::size_t width) {
    std::string text = fmt_count(v);
    if (fits(text, width)) return text;
    return scaled_fit({}, static_cast<double>(v), width);
}

std::string fit_money(double v, std::size_t width) {
    std::string text = fmt_money(v);
    if (fits(text, width)) return text;
    return scaled_fit("$", v, width);
}

std::string fit_ratio(double x, std::size_t width) {
    std::string text = fmt_ratio(x);
    if (fits(text, width)) return text;
    return fewer_decimals({}, x, 1, "x", width);
}

std::string fit_integer(std::uint64_t v, std::size_t width) {
    std::string text = std::to_string(v);
    if (fits(text, width)) return text;
    return scaled_fit({}, static_cast<double>(v), width);
}

std::string fmt_price(double x) {
    // A price of zero counts as absent, while fmt_pct and fmt_ratio print a zero.
    if (x == 0 || !std::isfinite(x)) return std::string(kNoValue);
    return fixed({}, x, x < 1 ? 4 : 2, {});
}

std::string fmt_pct(double x) {
    if (!std::isfinite(x)) return std::string(kNoValue);
    return fixed(x >= 0 ? "+" : "", x, 1, "%");
}

std::string fmt_count(std::int64_t v) {
    // The unit is chosen before rounding, so 999,999 shows as "1000K" and 1,000,000 as "1.0M".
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

std::string cell_text(std::string_view text, std::size_t width, Side side) {
    const std::size_t n = utf8::scalar_count(text);
    // Text at least as wide as the cell gets no padding and isn't cut here; the test keeps the
    // unsigned subtraction from wrapping. "AB" at width 4 on the right becomes three spaces and
    // "AB".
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
