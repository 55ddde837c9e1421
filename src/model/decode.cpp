// Strict feed-message decoding straight from parser events into rows, without a DOM.
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "model/message.hpp"
#include "model/views.hpp"

namespace varediz::model {

namespace {

namespace json = boost::json;

// ---- Values and their conversion by the accepted-values table ----

// A JSON value as the table sees it. Integers written without fraction and exponent within
// range are `negative` or `whole`; every other number is `real`.
enum class Kind : std::uint8_t { absent, null, negative, whole, real, text, other };

struct Value {
    Kind kind = Kind::absent;
    union {
        std::int64_t i;
        std::uint64_t u;
        double d = 0;
    };
    std::string_view s;
};

bool convert(const Value& v, std::string& out) {
    if (v.kind != Kind::text) return false;
    out.assign(v.s);
    return true;
}

bool convert(const Value& v, OptionalText& out) {
    if (v.kind == Kind::null) return true;
    if (v.kind != Kind::text) return false;
    out.emplace(v.s);
    return true;
}

bool convert(const Value& v, double& out) {
    switch (v.kind) {
        case Kind::negative: out = static_cast<double>(v.i); return true;
        case Kind::whole: out = static_cast<double>(v.u); return true;
        case Kind::real: out = v.d; return true;
        default: return false;
    }
}

bool convert(const Value& v, std::int64_t& out) {
    if (v.kind == Kind::negative) {
        out = v.i;
        return true;
    }
    if (v.kind == Kind::whole && v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(v.u);
        return true;
    }
    return false;
}

bool convert(const Value& v, std::uint32_t& out) {
    if (v.kind != Kind::whole || v.u > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v.u);
    return true;
}

// An optional field holding a T: null is nothing, anything else converts as a T.
template <class T, class Optional>
bool convert_optional(const Value& v, Optional& out) {
    if (v.kind == Kind::null) return true;
    T x{};
    if (!convert(v, x)) return false;
    out = x;
    return true;
}
template <class T>
bool convert(const Value& v, std::optional<T>& out) {
    return convert_optional<T>(v, out);
}
bool convert(const Value& v, OptionalDouble& out) { return convert_optional<double>(v, out); }

// ---- Row fields ----

// What a field holds, and so which JSON values it accepts.
enum class FieldKind : std::uint8_t { text, opt_text, real, opt_real, int64, opt_int64, uint32 };

enum class Need : bool { optional, required };

// One field of a row type: its JSON key, whether a row must have it, and the member that
// holds it. The member's type gives the field's kind.
template <class Row>
struct Field {
    std::string_view key;
    Need need;
    FieldKind kind;
    union {
        std::string Row::*text;
        OptionalText Row::*opt_text;
        double Row::*real;
        OptionalDouble Row::*opt_real;
        std::int64_t Row::*int64;
        std::optional<std::int64_t> Row::*opt_int64;
        std::uint32_t Row::*uint32;
    };

    constexpr Field(std::string_view k, Need n, std::string Row::*m) : key(k), need(n), kind(FieldKind::text), text(m) {}
    constexpr Field(std::string_view k, Need n, OptionalText Row::*m)
        : key(k), need(n), kind(FieldKind::opt_text), opt_text(m) {}
    constexpr Field(std::string_view k, Need n, double Row::*m) : key(k), need(n), kind(FieldKind::real), real(m) {}
    constexpr Field(std::string_view k, Need n, OptionalDouble Row::*m)
        : key(k), need(n), kind(FieldKind::opt_real), opt_real(m) {}
    constexpr Field(std::string_view k, Need n, std::int64_t Row::*m) : key(k), need(n), kind(FieldKind::int64), int64(m) {}
    constexpr Field(std::string_view k, Need n, std::optional<std::int64_t> Row::*m)
        : key(k), need(n), kind(FieldKind::opt_int64), opt_int64(m) {}
    constexpr Field(std::string_view k, Need n, std::uint32_t Row::*m)
        : key(k), need(n), kind(FieldKind::uint32), uint32(m) {}
};

// Each row type's fields in field order, which is also the order of the positional form.
template <class Row>
struct RowFields;

template <>
struct RowFields<SymbolRow> {
    using R = SymbolRow;
    static constexpr auto list = std::to_array<Field<R>>({
        {"sym", Need::required, &R::sym},
        {"name", Need::optional, &R::name},
        {"last", Need::required, &R::last},
        {"chg", Need::optional, &R::chg},
        {"vol", Need::required, &R::vol},
        {"rvol", Need::optional, &R::rvol},
        {"float", Need::optional, &R::float_shares},
        {"gap", Need::optional, &R::gap},
        {"hod", Need::required, &R::hod},
        {"hodc", Need::required, &R::hodc},
        {"dvol", Need::required, &R::dvol},
        {"mcap", Need::optional, &R::mcap},
        {"sector", Need::optional, &R::sector},
        {"tc", Need::required, &R::tc},
        {"vpm", Need::required, &R::vpm},
    });
};

template <>
struct RowFields<AhRow> {
    using R = AhRow;
    static constexpr auto list = std::to_array<Field<R>>({
        {"sym", Need::required, &R::sym},
        {"name", Need::optional, &R::name},
        {"last", Need::required, &R::last},
        {"prev", Need::required, &R::prev},
        {"chg", Need::required, &R::chg},
        {"vol", Need::required, &R::vol},
        {"dvol", Need::required, &R::dvol},
    });
};

constexpr int kNone = -1;

template <class T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Field keys are at most 8 bytes: two overlapping loads from each end compare them without a
// loop or a call.
[[gnu::always_inline]] inline bool is_key(std::string_view key, std::string_view name) {
    const std::size_t n = key.size();
    if (n != name.size()) return false;
    const char* a = key.data();
    const char* b = name.data();
    if (n >= 4)
        return ((load<std::uint32_t>(a) ^ load<std::uint32_t>(b)) |
                (load<std::uint32_t>(a + n - 4) ^ load<std::uint32_t>(b + n - 4))) == 0;
    if (n >= 2)
        return ((load<std::uint16_t>(a) ^ load<std::uint16_t>(b)) |
                (load<std::uint16_t>(a + n - 2) ^ load<std::uint16_t>(b + n - 2))) == 0;
    return n == 0 || *a == *b;
}

// The rows of one type, built in place as their values arrive.
template <class Row>
class Rows {
public:
    static constexpr const auto& kFields = RowFields<Row>::list;
    static constexpr std::size_t kCount = kFields.size();
    static_assert(kCount <= 32, "the fields seen are bits of one word");
    static_assert(std::ranges::all_of(kFields, [](const Field<Row>& f) { return f.key.size() <= 8; }),
                  "is_key compares keys of at most 8 bytes");

    std::vector<Row> rows;
    // When set, each row goes into this map as soon as it is complete, instead of into
    // `rows`, which then holds only the row being read.
    RowMap* into = nullptr;

    void begin() {
        if (into) rows.clear();
        rows.emplace_back();
        seen_ = 0;
        keys_ = 0;
    }
    // The field a key names, kNone for a key this type ignores; false for a repeat.
    bool key(std::string_view name, int& field) {
        field = field_at(name);
        if (field == kNone) return true;
        const std::uint32_t bit = 1u << field;
        if (seen_ & bit) return false;
        seen_ |= bit;
        return true;
    }
    // The field at this position of a positional row, kNone past the last.
    static int position(std::size_t p) { return p < kCount ? static_cast<int>(p) : kNone; }
    // Inlined into each value callback, where the value's kind is known and the conversions
    // that cannot apply fold away.
    [[gnu::always_inline]] bool set(int field, const Value& v) {
        const bool ok = set_field(rows.back(), field, v, std::make_index_sequence<kCount>());
        return ok;
    }
    // A number for a field that takes it as it is (any float, any 64-bit integer) is stored
    // straight from the parser's callback; false sends it the general way.
    [[gnu::always_inline]] bool put(int field, double d) {
        return put_as<double, FieldKind::real>(field, d) || put_as<OptionalDouble, FieldKind::opt_real>(field, d);
    }
    [[gnu::always_inline]] bool put(int field, std::int64_t i) {
        return put_as<std::int64_t, FieldKind::int64>(field, i) ||
               put_as<std::optional<std::int64_t>, FieldKind::opt_int64>(field, i) || put(field, static_cast<double>(i));
    }
    // Null for a field that can hold nothing leaves it holding nothing.
    static bool put_null(int field) {
        constexpr std::uint32_t nullable = kKind<FieldKind::opt_text> | kKind<FieldKind::opt_real> |
                                           kKind<FieldKind::opt_int64>;
        return nullable >> field & 1;
    }

    bool end(bool positional, std::size_t length) {
        if (positional ? length != kCount : (seen_ & kRequired) != kRequired) return false;
        Row& row = rows.back();
        // A SymbolRow's upper-case name is made when the row is stored (SearchText).
        if constexpr (std::is_same_v<Row, AhRow>) {
            if (row.name) row.name_upper = to_upper(*row.name);
        } else if (into) {
            into->upsert(std::move(row));
        }
        return true;
    }

private:
    static constexpr std::uint32_t required_mask() {
        std::uint32_t mask = 0;
        for (std::size_t i = 0; i < kCount; ++i)
            if (kFields[i].need == Need::required) mask |= 1u << i;
        return mask;
    }
    static constexpr std::uint32_t kRequired = required_mask();

    // Bit i: field i is of kind K.
    template <FieldKind K>
    static constexpr std::uint32_t kKind = [] {
        std::uint32_t mask = 0;
        for (std::size_t i = 0; i < kCount; ++i)
            if (kFields[i].kind == K) mask |= 1u << i;
        return mask;
    }();
    // By field: its member, for the fields of kind K (kKind<K>); the other entries are unset.
    // (Null member pointers are avoided: GCC 12 makes some of them offset 0 in constant
    // expressions.)
    template <class M, FieldKind K>
    static constexpr std::array<M Row::*, kCount> kMembers = [] {
        std::array<M Row::*, kCount> members{};
        for (std::size_t i = 0; i < kCount; ++i) {
            if (kFields[i].kind != K) continue;
            if constexpr (K == FieldKind::real) members[i] = kFields[i].real;
            else if constexpr (K == FieldKind::opt_real) members[i] = kFields[i].opt_real;
            else if constexpr (K == FieldKind::int64) members[i] = kFields[i].int64;
            else if constexpr (K == FieldKind::opt_int64) members[i] = kFields[i].opt_int64;
        }
        return members;
    }();
    template <class M, FieldKind K>
    [[gnu::always_inline]] bool put_as(int field, const M& value) {
        if (!(kKind<K> >> field & 1)) return false;
        rows.back().*kMembers<M, K>[static_cast<std::size_t>(field)] = value;
        return true;
    }

    // One case per field, each with its member and conversion fixed at compile time.
    template <std::size_t... I>
    [[gnu::always_inline]] static bool set_field(Row& r, int field, const Value& v, std::index_sequence<I...>) {
        bool ok = false;
        (void)((field == static_cast<int>(I) && (ok = set_field<I>(r, v), true)) || ...);
        return ok;
    }
    template <std::size_t I>
    [[gnu::always_inline]] static bool set_field(Row& r, const Value& v) {
        constexpr Field<Row> f = kFields[I];
        if constexpr (f.kind == FieldKind::text) return convert(v, r.*f.text);
        else if constexpr (f.kind == FieldKind::opt_text) return convert(v, r.*f.opt_text);
        else if constexpr (f.kind == FieldKind::real) return convert(v, r.*f.real);
        else if constexpr (f.kind == FieldKind::opt_real) return convert(v, r.*f.opt_real);
        else if constexpr (f.kind == FieldKind::int64) return convert(v, r.*f.int64);
        else if constexpr (f.kind == FieldKind::opt_int64) return convert(v, r.*f.opt_int64);
        else return convert(v, r.*f.uint32);
    }

    static int field_of(std::string_view name) {
        for (std::size_t i = 0; i < kCount; ++i)
            if (is_key(name, kFields[i].key)) return static_cast<int>(i);
        return kNone;
    }

    // Rows mostly list their keys in the same order, so the field the previous row had at
    // this place is tried first.
    int field_at(std::string_view name) {
        const std::size_t k = keys_++;
        if (k < key_order_.size()) {
            const int expected = key_order_[k];
            if (expected != kNone && is_key(name, kFields[expected].key)) return expected;
            return key_order_[k] = static_cast<std::int8_t>(field_of(name));
        }
        return field_of(name);
    }

    std::uint32_t seen_ = 0;
    std::size_t keys_ = 0;  // keys seen in this row
    std::array<std::int8_t, 32> key_order_ = [] {
        std::array<std::int8_t, 32> order{};
        order.fill(kNone);
        return order;
    }();
};

// ---- Numbers ----

// The usual price or ratio: a short number whose digits end in a fraction, not in an
// exponent. It has at most 15 digits, at most 15 of them after the point.
bool short_fraction(std::string_view text) {
    if (text.size() > 16) return false;
    std::size_t i = text.size();
    while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') --i;
    return i > 0 && text[i - 1] == '.';
}

// True when the parser's own conversion of this number is already correctly rounded: at most
// 15 significant digits and a decimal exponent within 22 either way make both the mantissa
// and the power of ten exact doubles, so its one multiplication or division rounds once.
bool parser_value_is_exact(std::string_view text) {
    if (short_fraction(text)) return true;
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
    if (p != end) {  // exponent part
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

// The number's value by the feed's rules, from its text. Nullopt when it is too large for a
// 64-bit float. `approx` is the parser's own conversion.
std::optional<double> to_real(std::string_view text, double approx) {
    if (parser_value_is_exact(text)) return approx;
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc() && end == text.data() + text.size()) {
        if (std::isinf(d)) return std::nullopt;
        return d;
    }
    // Out of range either way; the parser's estimate tells overflow from underflow.
    if (ec == std::errc::result_out_of_range && !(std::fabs(approx) >= 1.0))
        return text.front() == '-' ? -0.0 : 0.0;
    return std::nullopt;
}

// ---- The parser handler ----

enum class Tag : std::uint8_t { none, snapshot, update, afterhours, ping };

Tag tag_of(std::string_view s) {
    if (s == "snapshot") return Tag::snapshot;
    if (s == "update") return Tag::update;
    if (s == "afterhours") return Tag::afterhours;
    if (s == "ping") return Tag::ping;
    return Tag::none;
}

// What the value that starts now stands for.
enum class Role : std::uint8_t { skip, root, tag, symbols, row, field, fail };

enum class Ctx : std::uint8_t { message_object, message_array, rows, row_object, row_array };

// Rows are built as their values arrive. When "symbols" comes before "type", they are built
// as SymbolRows on the bet that the message is a snapshot or an update; when it turns out to
// be an afterhours message, decode_message reads the text again knowing the type.
class Decoder {
public:
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    // `rows_type` presets the row type for rows that come before "type".
    // `snapshot_into`, when given, takes a snapshot's rows as they are read, once the type is
    // known to be "snapshot" before "symbols".
    explicit Decoder(std::string_view text, Tag rows_type = Tag::none, RowMap* snapshot_into = nullptr)
        : text_size_(text.size()), preset_(rows_type), snapshot_into_(snapshot_into) {}

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code& ec) { return fail(ec); }
    bool on_comment(json::string_view, json::error_code& ec) { return fail(ec); }

    bool on_object_begin(json::error_code& ec) { return open(false, ec); }
    bool on_array_begin(json::error_code& ec) { return open(true, ec); }
    bool on_object_end(std::size_t, json::error_code& ec) { return close(ec); }
    bool on_array_end(std::size_t, json::error_code& ec) { return close(ec); }

    // The common case, a value of a field in a row object that arrived in one piece, takes a
    // short path that the parser can inline; everything else goes the general way.

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (skip_ == 0) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        if (in_row_object_ && skip_ == 0 && key_.empty()) {
            const std::string_view key(s.data(), s.size());
            return with_rows([&](auto& rows) { return rows.key(key, field_); }) || bad_row(ec);
        }
        return key_general({s.data(), s.size()}, ec);
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        const Role r = start_value();
        if (r == Role::tag || r == Role::field) str_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        if (row_field()) return field(text_value({s.data(), s.size()}), ec);
        return string_general({s.data(), s.size()}, ec);
    }

    bool on_number_part(json::string_view s, json::error_code&) {
        start_value();
        num_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view s, json::error_code& ec) {
        if (row_field()) {
            if ((i != 0 || s.front() != '-') && with_rows([&](auto& rows) { return rows.put(field_, i); })) return true;
            return field(int_value(i, s.front()), ec);
        }
        return int_general(i, {s.data(), s.size()}, ec);
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) {
        Value v;
        v.kind = Kind::whole;
        v.u = u;
        if (row_field()) return field(v, ec);
        return scalar_general(v, ec);
    }
    bool on_double(double approx, json::string_view s, json::error_code& ec) {
        if (row_field() && short_fraction({s.data(), s.size()}))
            return with_rows([&](auto& rows) { return rows.put(field_, approx); }) || field(real_value(approx), ec);
        return double_general(approx, {s.data(), s.size()}, ec);
    }
    bool on_bool(bool, json::error_code& ec) {
        Value v;
        v.kind = Kind::other;
        return scalar_general(v, ec);
    }
    bool on_null(json::error_code& ec) {
        Value v;
        v.kind = Kind::null;
        if (row_field()) return with_rows([&](auto& rows) { return rows.put_null(field_); }) || field(v, ec);
        return scalar_general(v, ec);
    }

    // The message, once the parser has accepted the whole text. Sets `retry_as` instead when
    // the rows must be read again as another type.
    std::optional<FeedMessage> result(Tag& retry_as) {
        retry_as = Tag::none;
        if (tag_ == Tag::ping) return Ping{};
        if (tag_ == Tag::none || !have_rows_ || symbols_bad_ || symbols_seen_ > 1) return std::nullopt;
        if (tag_ != rows_as_) {
            // Rows guessed as SymbolRows are right for an update as for a snapshot.
            if (tag_ == Tag::afterhours) {
                retry_as = Tag::afterhours;
                return std::nullopt;
            }
            if (rows_as_ == Tag::afterhours) return std::nullopt;
        }
        if (guess_failed_) return std::nullopt;
        if (tag_ == Tag::afterhours) return AfterHoursGainers{std::move(ah_.rows)};
        if (tag_ == Tag::snapshot) return symbols_.into ? Snapshot{} : Snapshot{std::move(symbols_.rows)};
        return Update{std::move(symbols_.rows)};
    }

private:
    static Value text_value(std::string_view s) {
        Value v;
        v.kind = Kind::text;
        v.s = s;
        return v;
    }
    static Value real_value(double d) {
        Value v;
        v.kind = Kind::real;
        v.d = d;
        return v;
    }
    static Value int_value(std::int64_t i, char first) {
        Value v;
        if (i == 0 && first == '-') {  // -0 is a float, never an integer
            v.kind = Kind::real;
            v.d = -0.0;
        } else if (i < 0) {
            v.kind = Kind::negative;
            v.i = i;
        } else {
            v.kind = Kind::whole;
            v.u = static_cast<std::uint64_t>(i);
        }
        return v;
    }

    static bool fail(json::error_code& ec) {
        ec = json::error::syntax;
        return false;
    }

    // Calls `f` with the rows being built.
    template <class F>
    bool with_rows(F&& f) {
        return rows_as_ == Tag::afterhours ? f(ah_) : f(symbols_);
    }

    bool row_field() const { return in_row_object_ && skip_ == 0 && !in_value_ && field_ != kNone; }

    [[gnu::always_inline]] bool field(const Value& v, json::error_code& ec) {
        return with_rows([&](auto& rows) { return rows.set(field_, v); }) || bad_row(ec);
    }

    // A row that breaks its type's rules fails the message, unless the type was only guessed:
    // then the guess is wrong (or the message bad), and the remaining rows are skipped.
    bool bad_row(json::error_code& ec) {
        if (!guessing_) return fail(ec);
        guess_failed_ = true;
        in_row_object_ = false;
        --depth_;  // the row's end now closes a skipped value
        skip_ = 1;
        return true;
    }

    // Before the type is known, a "symbols" that is no array of rows only matters if the
    // message is not a ping; remember it and read no more rows.
    bool bad_symbols(json::error_code& ec) {
        if (tag_ != Tag::none) return fail(ec);
        symbols_bad_ = true;
        return true;
    }

    [[gnu::noinline]] bool key_general(std::string_view key, json::error_code& ec) {
        if (skip_ > 0) return true;
        if (!key_.empty()) key = key_.append(key);
        bool ok = true;
        if (top() == Ctx::message_object) {
            ok = message_key(key, ec);
        } else {
            ok = with_rows([&](auto& rows) { return rows.key(key, field_); }) || bad_row(ec);
        }
        key_.clear();
        return ok;
    }

    [[gnu::noinline]] bool string_general(std::string_view text, json::error_code& ec) {
        const Role r = end_value();
        if (!str_.empty()) text = str_.append(text);
        bool ok = true;
        if (r == Role::tag) {
            tag_ = tag_of(text);
            ok = tag_ != Tag::none || fail(ec);
        } else if (r == Role::field) {
            ok = field(text_value(text), ec);
        } else {
            ok = other_scalar(r, ec);
        }
        str_.clear();
        return ok;
    }

    [[gnu::noinline]] bool int_general(std::int64_t i, std::string_view rest, json::error_code& ec) {
        return scalar_general(int_value(i, num_.empty() ? rest.front() : num_.front()), ec);
    }

    [[gnu::noinline]] bool double_general(double approx, std::string_view text, json::error_code& ec) {
        if (!num_.empty()) text = num_.append(text);
        // Too large for a float fails wherever it stands, also in ignored members.
        const auto d = to_real(text, approx);
        if (!d) return fail(ec);
        return scalar_general(real_value(*d), ec);
    }

    [[gnu::noinline]] bool scalar_general(const Value& v, json::error_code& ec) {
        num_.clear();
        const Role r = end_value();
        if (r == Role::field) return field(v, ec);
        return other_scalar(r, ec);
    }

    // Scalars outside row fields: only an ignored place takes them.
    bool other_scalar(Role r, json::error_code& ec) {
        switch (r) {
            case Role::skip: return true;
            case Role::symbols:
            case Role::row: return bad_symbols(ec);
            default: return fail(ec);
        }
    }

    Ctx top() const { return ctx_[depth_ - 1]; }

    Role role() {
        if (depth_ == 0) return Role::root;
        switch (top()) {
            case Ctx::message_object: return member_;
            case Ctx::message_array: {
                const std::size_t i = index_++;
                if (i == 0) return Role::tag;
                return i == 1 && tag_ != Tag::ping ? Role::symbols : Role::fail;
            }
            case Ctx::rows: return symbols_bad_ || guess_failed_ ? Role::skip : Role::row;
            case Ctx::row_object: return field_ == kNone ? Role::skip : Role::field;
            case Ctx::row_array:
                field_ = rows_as_ == Tag::afterhours ? Rows<AhRow>::position(length_++)
                                                     : Rows<SymbolRow>::position(length_++);
                return field_ == kNone ? Role::skip : Role::field;
        }
        return Role::fail;
    }

    // A scalar may arrive in parts; its role is settled once, at its first part.
    Role start_value() {
        if (!in_value_) {
            role_ = skip_ > 0 ? Role::skip : role();
            in_value_ = true;
        }
        return role_;
    }
    Role end_value() {
        const Role r = start_value();
        in_value_ = false;
        return r;
    }

    void push(Ctx c) { ctx_[depth_++] = c; }

    bool open(bool array, json::error_code& ec) {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        switch (role()) {
            case Role::root: push(array ? Ctx::message_array : Ctx::message_object); return true;
            case Role::symbols:
                if (!array) {
                    if (!bad_symbols(ec)) return false;
                    break;
                }
                open_rows();
                return true;
            case Role::row: begin_row(array); return true;
            case Role::field: {
                Value v;
                v.kind = Kind::other;
                if (!field(v, ec)) return false;
                break;
            }
            case Role::skip: break;
            case Role::tag:
            case Role::fail: return fail(ec);
        }
        ++skip_;
        return true;
    }

    bool close(json::error_code& ec) {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        switch (ctx_[--depth_]) {
            case Ctx::row_object: return end_row(false, ec);
            case Ctx::row_array: return end_row(true, ec);
            case Ctx::message_array: return index_ == (tag_ == Tag::ping ? 1u : 2u) || fail(ec);
            default: return true;
        }
    }

    void open_rows() {
        have_rows_ = true;
        push(Ctx::rows);
        if (tag_ != Tag::none) {
            rows_as_ = tag_;
        } else if (preset_ != Tag::none) {
            rows_as_ = preset_;
        } else {
            rows_as_ = Tag::snapshot;
            guessing_ = true;
        }
        if (tag_ == Tag::snapshot && snapshot_into_) {
            // Room for the rows of a text this size, without going far beyond: a guess too
            // large would keep pages resident for rows that never come.
            snapshot_into_->reserve(text_size_ / 256);
            symbols_.into = snapshot_into_;
            return;
        }
        // A guess at the row count, so that rows are not moved while the vector grows; it
        // stays within about the text's own size, however the text is made up.
        with_rows([&](auto& rows) { return rows.rows.reserve(text_size_ / 192), true; });
    }

    void begin_row(bool positional) {
        push(positional ? Ctx::row_array : Ctx::row_object);
        in_row_object_ = !positional;
        field_ = kNone;
        length_ = 0;
        with_rows([](auto& rows) { return rows.begin(), true; });
    }

    bool end_row(bool positional, json::error_code& ec) {
        in_row_object_ = false;
        return with_rows([&](auto& rows) { return rows.end(positional, length_); }) || row_end_failed(ec);
    }

    // As bad_row(), for a row that is already closed.
    bool row_end_failed(json::error_code& ec) {
        if (!guessing_) return fail(ec);
        guess_failed_ = true;
        return true;
    }

    bool message_key(std::string_view key, json::error_code& ec) {
        member_ = Role::skip;
        if (key == "type") {
            if (type_seen_) return fail(ec);
            type_seen_ = true;
            member_ = Role::tag;
        } else if (key == "symbols" && tag_ != Tag::ping) {
            // Before the type is known a repeat is only counted: a ping ignores it.
            if (++symbols_seen_ > 1) {
                if (tag_ != Tag::none) return fail(ec);
            } else {
                member_ = Role::symbols;
            }
        }
        return true;
    }

    std::size_t text_size_;
    Tag preset_;
    RowMap* snapshot_into_;
    std::array<Ctx, 3> ctx_{};  // message, rows, row: deeper values are all skipped
    std::size_t depth_ = 0;
    std::size_t skip_ = 0;      // nesting inside an ignored value
    Role member_ = Role::skip;  // message object: the value after the last key
    int field_ = kNone;         // row: the field of the current value
    std::size_t index_ = 0;     // message array: elements seen
    std::size_t length_ = 0;    // row array: elements seen
    bool in_value_ = false;
    Role role_ = Role::skip;
    bool in_row_object_ = false;

    Tag tag_ = Tag::none;
    bool type_seen_ = false;
    unsigned symbols_seen_ = 0;
    bool have_rows_ = false;
    bool symbols_bad_ = false;
    Tag rows_as_ = Tag::none;  // the type the rows are read as
    bool guessing_ = false;    // ... before "type" said it
    bool guess_failed_ = false;

    Rows<SymbolRow> symbols_;
    Rows<AhRow> ah_;
    std::string key_, str_, num_;  // parts of a key, string or number split by the parser
};

std::optional<FeedMessage> decode(std::string_view text, Tag rows_type, Tag& retry_as, RowMap* snapshot_into) {
    json::parse_options options;
    options.max_depth = 127;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    json::basic_parser<Decoder> parser(options, text, rows_type, snapshot_into);
    json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    retry_as = Tag::none;
    if (ec || !parser.done() || used != text.size()) return std::nullopt;
    return parser.handler().result(retry_as);
}

}  // namespace

std::optional<FeedMessage> decode_message(std::string_view text) {
    try {
        Tag retry_as = Tag::none;
        auto message = decode(text, Tag::none, retry_as, nullptr);
        if (retry_as != Tag::none) message = decode(text, retry_as, retry_as, nullptr);
        return message;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<FeedMessage> decode_message(std::string_view text, RowMap& snapshot_rows) {
    Tag retry_as = Tag::none;
    auto message = decode(text, Tag::none, retry_as, &snapshot_rows);
    // Only rows read before the type is known are retried, and those never went into the map.
    if (retry_as != Tag::none) message = decode(text, retry_as, retry_as, nullptr);
    return message;
}

}  // namespace varediz::model
