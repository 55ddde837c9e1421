#include "model/field_value.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace varediz::model {

namespace {

using Kind = FieldValue::Kind;

// The usual price or ratio: a short number whose digits end in a fraction, not in an
// exponent, so at most 15 digits, at most 15 of them after the point. Found by a look at its
// end only.
bool short_fraction(std::string_view text) {
    if (text.size() > 16) return false;
    std::size_t i = text.size();
    while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') --i;
    return i > 0 && text[i - 1] == '.';
}

// True when the parser's conversion of this number is already correctly rounded: with at
// most 15 significant digits and a decimal exponent within 22 either way, both the digits and
// the power of ten are exact doubles, so its one multiplication or division rounds once.
bool parser_value_is_exact(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    if (*p == '-') ++p;
    int digits = 0;
    int exponent = 0;
    bool significant = false;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        significant |= *p != '0';
        digits += significant;
    }
    if (p != end && *p == '.') {
        for (++p; p != end && *p >= '0' && *p <= '9'; ++p) {
            significant |= *p != '0';
            digits += significant;
            --exponent;
        }
    }
    if (p != end) {  // the exponent part
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        int e = 0;
        for (; p != end; ++p) {
            e = e * 10 + (*p - '0');
            if (e > 100) return false;
        }
        exponent += negative ? -e : e;
    }
    return digits <= 15 && exponent >= -22 && exponent <= 22;
}

}  // namespace

FieldValue FieldValue::of_int(std::int64_t i, bool minus) {
    if (i == 0 && minus) return of_real(-0.0);  // -0 is a float, never an integer
    if (i < 0) {
        FieldValue v = with(Kind::negative);
        v.negative = i;
        return v;
    }
    return of_whole(static_cast<std::uint64_t>(i));
}

std::optional<double> real_from_text(std::string_view text, double approx) {
    if (short_fraction(text) || parser_value_is_exact(text)) return approx;
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc() && end == text.data() + text.size()) {
        if (std::isinf(d)) return std::nullopt;
        return d;
    }
    // Out of range either way; the parser's estimate tells overflow from underflow.
    if (ec == std::errc::result_out_of_range && !(std::fabs(approx) >= 1.0)) return text.front() == '-' ? -0.0 : 0.0;
    return std::nullopt;
}

}  // namespace varediz::model
