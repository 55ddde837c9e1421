#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "model/optional_double.hpp"
#include "model/optional_text.hpp"

namespace varediz::model {

// A JSON value as a row field sees it. A number written without fraction and exponent is an
// integer (`negative` or `whole`) when it fits in 64 bits; every other number, -0 included,
// is `real`.
struct FieldValue {
public:
    enum class Kind : std::uint8_t { null, negative, whole, real, text, other };
    Kind kind = Kind::other;
    std::int64_t negative = 0;  // Kind::negative
    std::uint64_t whole = 0;    // Kind::whole
    double real = 0;            // Kind::real
    std::string_view text;      // Kind::text, valid during the parser's callback

    static FieldValue of_null() { return with(Kind::null); }
    static FieldValue of_text(std::string_view s) {
        FieldValue v = with(Kind::text);
        v.text = s;
        return v;
    }
    static FieldValue of_real(double d) {
        FieldValue v = with(Kind::real);
        v.real = d;
        return v;
    }
    static FieldValue of_whole(std::uint64_t u) {
        FieldValue v = with(Kind::whole);
        v.whole = u;
        return v;
    }
    // A signed integer as the parser gives it; `minus` when its text starts with '-'.
    static FieldValue of_int(std::int64_t i, bool minus);

private:
    static FieldValue with(Kind k) {
        FieldValue v;
        v.kind = k;
        return v;
    }
};

// The number's value from its text, nullopt when its magnitude is too large for a double
// (a smaller one than a double holds becomes zero). `approx` is the parser's own conversion,
// used when it is known to be correctly rounded.
std::optional<double> real_from_text(std::string_view text, double approx);

// Stores the value in a field of the given type when the type accepts it (the table of
// accepted values); false when not.
inline bool take(const FieldValue& v, std::string& out) {
    if (v.kind != FieldValue::Kind::text) return false;
    out.assign(v.text);
    return true;
}

inline bool take(const FieldValue& v, OptionalText& out) {
    if (v.kind == FieldValue::Kind::null) return true;
    if (v.kind != FieldValue::Kind::text) return false;
    out.emplace(v.text);
    return true;
}

inline bool take(const FieldValue& v, double& out) {
    switch (v.kind) {
        case FieldValue::Kind::negative: out = static_cast<double>(v.negative); return true;
        case FieldValue::Kind::whole: out = static_cast<double>(v.whole); return true;
        case FieldValue::Kind::real: out = v.real; return true;
        default: return false;
    }
}

inline bool take(const FieldValue& v, std::int64_t& out) {
    if (v.kind == FieldValue::Kind::negative) {
        out = v.negative;
        return true;
    }
    if (v.kind == FieldValue::Kind::whole && v.whole <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(v.whole);
        return true;
    }
    return false;
}

inline bool take(const FieldValue& v, std::uint32_t& out) {
    if (v.kind != FieldValue::Kind::whole || v.whole > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v.whole);
    return true;
}

// An optional field holding a T: null is nothing, anything else is taken as a T.
template <class T, class Optional>
bool take_optional(const FieldValue& v, Optional& out) {
    if (v.kind == FieldValue::Kind::null) return true;
    T x{};
    if (!take(v, x)) return false;
    out = x;
    return true;
}

inline bool take(const FieldValue& v, OptionalDouble& out) { return take_optional<double>(v, out); }
inline bool take(const FieldValue& v, std::optional<std::int64_t>& out) { return take_optional<std::int64_t>(v, out); }

}  // namespace varediz::model
