// Strict feed-message decoding straight from parser events into rows, without a DOM.
#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "model/message.hpp"
#include "model/views.hpp"

namespace varediz::model {

namespace {

namespace json = boost::json;

// Row field slots in SymbolRow order, so that a 15-element positional row fills slot i from
// element i; "prev" exists only in AhRow. The row type may not be known yet when a row is
// read ("type" can come after "symbols"), so rows are read into slots first.
enum Slot : std::uint8_t {
    s_sym, s_name, s_last, s_chg, s_vol, s_rvol, s_float, s_gap,
    s_hod, s_hodc, s_dvol, s_mcap, s_sector, s_tc, s_vpm, s_prev,
    kSlots
};
constexpr std::size_t kSymbolFields = 15;
constexpr std::size_t kAhFields = 7;
constexpr int kNoSlot = -1;

bool is(std::string_view key, const char (&name)[4]) { return std::memcmp(key.data(), name, 3) == 0; }
bool is(std::string_view key, const char (&name)[5]) { return std::memcmp(key.data(), name, 4) == 0; }

int slot_of(std::string_view key) noexcept {
    switch (key.size()) {
        case 2: return key == "tc" ? s_tc : kNoSlot;
        case 3:
            if (is(key, "sym")) return s_sym;
            if (is(key, "vol")) return s_vol;
            if (is(key, "chg")) return s_chg;
            if (is(key, "gap")) return s_gap;
            if (is(key, "hod")) return s_hod;
            if (is(key, "vpm")) return s_vpm;
            return kNoSlot;
        case 4:
            if (is(key, "last")) return s_last;
            if (is(key, "name")) return s_name;
            if (is(key, "dvol")) return s_dvol;
            if (is(key, "rvol")) return s_rvol;
            if (is(key, "hodc")) return s_hodc;
            if (is(key, "mcap")) return s_mcap;
            if (is(key, "prev")) return s_prev;
            return kNoSlot;
        case 5: return key == "float" ? s_float : kNoSlot;
        case 6: return key == "sector" ? s_sector : kNoSlot;
        default: return kNoSlot;
    }
}

// A JSON value as the accepted-values table sees it. Integers written without fraction and
// exponent within range are `negative` or `whole`; every other number is `real`.
enum class Kind : std::uint8_t { absent, null, negative, whole, real, text, other };

struct Value {
    Kind kind = Kind::absent;
    bool repeated = false;  // the key came more than once in a row object
    union {
        std::int64_t i;
        std::uint64_t u;
        double d = 0;
    };
    std::string_view s;
};

struct RawRow {
    std::array<Value, kSlots> at;
    std::size_t length = 0;  // elements seen in a positional row
    bool positional = false;

    void reset(bool is_positional) {
        for (Value& v : at) {
            v.kind = Kind::absent;
            v.repeated = false;
        }
        length = 0;
        positional = is_positional;
    }
};

bool as_text(const Value& v, std::string& out) {
    if (v.repeated || v.kind != Kind::text) return false;
    out.assign(v.s);
    return true;
}

bool as_text(const Value& v, std::optional<std::string>& out) {
    if (v.repeated) return false;
    if (v.kind == Kind::absent || v.kind == Kind::null) return true;
    if (v.kind != Kind::text) return false;
    out.emplace(v.s);
    return true;
}

bool as_real(const Value& v, double& out) {
    if (v.repeated) return false;
    switch (v.kind) {
        case Kind::negative: out = static_cast<double>(v.i); return true;
        case Kind::whole: out = static_cast<double>(v.u); return true;
        case Kind::real: out = v.d; return true;
        default: return false;
    }
}

bool as_int(const Value& v, std::int64_t& out) {
    if (v.repeated) return false;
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

bool as_int(const Value& v, std::uint32_t& out) {
    if (v.repeated || v.kind != Kind::whole || v.u > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(v.u);
    return true;
}

// Optional numbers: absent or null is nothing, anything else must convert.
template <class T>
bool as_optional(const Value& v, std::optional<T>& out) {
    if (v.repeated) return false;
    if (v.kind == Kind::absent || v.kind == Kind::null) return true;
    T x{};
    if constexpr (std::is_same_v<T, double>) {
        if (!as_real(v, x)) return false;
    } else {
        if (!as_int(v, x)) return false;
    }
    out = x;
    return true;
}

bool build(const RawRow& raw, SymbolRow& r) {
    if (raw.positional && raw.length != kSymbolFields) return false;
    const auto& a = raw.at;
    if (!(as_text(a[s_sym], r.sym) && as_text(a[s_name], r.name) && as_real(a[s_last], r.last) &&
          as_optional(a[s_chg], r.chg) && as_int(a[s_vol], r.vol) && as_optional(a[s_rvol], r.rvol) &&
          as_optional(a[s_float], r.float_shares) && as_optional(a[s_gap], r.gap) && as_real(a[s_hod], r.hod) &&
          as_int(a[s_hodc], r.hodc) && as_real(a[s_dvol], r.dvol) && as_optional(a[s_mcap], r.mcap) &&
          as_text(a[s_sector], r.sector) && as_int(a[s_tc], r.tc) && as_int(a[s_vpm], r.vpm)))
        return false;
    if (r.name) r.name_upper = to_upper(*r.name);
    return true;
}

bool build(const RawRow& raw, AhRow& r) {
    if (raw.positional && raw.length != kAhFields) return false;
    // Positional AhRow elements sit in slots 0..6 in AhRow order.
    auto at = [&](Slot keyed, std::size_t position) -> const Value& {
        return raw.at[raw.positional ? position : std::size_t{keyed}];
    };
    if (!(as_text(at(s_sym, 0), r.sym) && as_text(at(s_name, 1), r.name) && as_real(at(s_last, 2), r.last) &&
          as_real(at(s_prev, 3), r.prev) && as_real(at(s_chg, 4), r.chg) && as_int(at(s_vol, 5), r.vol) &&
          as_real(at(s_dvol, 6), r.dvol)))
        return false;
    if (r.name) r.name_upper = to_upper(*r.name);
    return true;
}

template <class Row>
bool build_into(const RawRow& raw, std::vector<Row>& out) {
    Row& row = out.emplace_back();
    return build(raw, row);
}

enum class Tag : std::uint8_t { none, snapshot, update, afterhours, ping };

Tag tag_of(std::string_view s) noexcept {
    if (s == "snapshot") return Tag::snapshot;
    if (s == "update") return Tag::update;
    if (s == "afterhours") return Tag::afterhours;
    if (s == "ping") return Tag::ping;
    return Tag::none;
}

// The number's value by the feed's rules, from its text. Nullopt when it is too large for a
// 64-bit float. `approx` is the parser's own estimate, used only to tell overflow from underflow.
std::optional<double> to_real(std::string_view text, double approx) {
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc() && end == text.data() + text.size()) {
        if (std::isinf(d)) return std::nullopt;
        return d;
    }
    if (ec == std::errc::result_out_of_range && !(std::fabs(approx) >= 1.0))
        return text.front() == '-' ? -0.0 : 0.0;
    return std::nullopt;
}

// What the value that starts now stands for.
enum class Role : std::uint8_t { skip, root, tag, symbols, row, field, fail };

enum class Ctx : std::uint8_t { message_object, message_array, rows, row_object, row_array };

class Decoder {
public:
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    explicit Decoder(std::string_view text) : text_(text) {}

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code& ec) { return fail(ec); }
    bool on_comment(json::string_view, json::error_code& ec) { return fail(ec); }

    bool on_object_begin(json::error_code& ec) { return open(false, ec); }
    bool on_array_begin(json::error_code& ec) { return open(true, ec); }
    bool on_object_end(std::size_t, json::error_code& ec) { return close(ec); }
    bool on_array_end(std::size_t, json::error_code& ec) { return close(ec); }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (skip_ == 0) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        if (skip_ > 0) return true;
        std::string_view key(s.data(), s.size());
        if (!key_.empty()) key = key_.append(key);
        const bool ok = top() == Ctx::message_object ? message_key(key, ec) : (row_key(key), true);
        key_.clear();
        return ok;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        const Role r = start_value();
        if (r == Role::tag || r == Role::field) str_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        const Role r = end_value();
        std::string_view text(s.data(), s.size());
        bool ok = true;
        if (r == Role::tag) {
            if (!str_.empty()) text = str_.append(text);
            tag_ = tag_of(text);
            ok = tag_ != Tag::none || fail(ec);
        } else if (r == Role::field) {
            Value& v = row_.at[field_];
            v.kind = Kind::text;
            v.s = keep(text);
        } else {
            ok = other_scalar(r, ec);
        }
        str_.clear();
        return ok;
    }

    bool on_number_part(json::string_view s, json::error_code&) {
        start_value();
        num_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view s, json::error_code& ec) {
        const Role r = end_value();
        const char first = num_.empty() ? s.front() : num_.front();
        num_.clear();
        if (r != Role::field) return other_scalar(r, ec);
        Value& v = row_.at[field_];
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
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) {
        const Role r = end_value();
        num_.clear();
        if (r != Role::field) return other_scalar(r, ec);
        Value& v = row_.at[field_];
        v.kind = Kind::whole;
        v.u = u;
        return true;
    }
    bool on_double(double approx, json::string_view s, json::error_code& ec) {
        const Role r = end_value();
        std::string_view text(s.data(), s.size());
        if (!num_.empty()) text = num_.append(text);
        // Too large for a float fails wherever it stands, also in ignored members.
        const auto d = to_real(text, approx);
        num_.clear();
        if (!d) return fail(ec);
        if (r != Role::field) return other_scalar(r, ec);
        Value& v = row_.at[field_];
        v.kind = Kind::real;
        v.d = *d;
        return true;
    }
    bool on_bool(bool, json::error_code& ec) {
        const Role r = end_value();
        if (r != Role::field) return other_scalar(r, ec);
        row_.at[field_].kind = Kind::other;
        return true;
    }
    bool on_null(json::error_code& ec) {
        const Role r = end_value();
        if (r != Role::field) return other_scalar(r, ec);
        row_.at[field_].kind = Kind::null;
        return true;
    }

    // The message, once the parser has accepted the whole text.
    std::optional<WsMessage> result() {
        if (tag_ == Tag::ping) return Ping{};
        if (tag_ == Tag::none || !have_rows_ || symbols_bad_ || symbols_seen_ > 1) return std::nullopt;
        if (tag_ == Tag::afterhours) {
            for (const RawRow& raw : pending_)
                if (!build_into(raw, ah_rows_)) return std::nullopt;
            return AfterHoursGainers{std::move(ah_rows_)};
        }
        for (const RawRow& raw : pending_)
            if (!build_into(raw, symbol_rows_)) return std::nullopt;
        if (tag_ == Tag::snapshot) return Snapshot{std::move(symbol_rows_)};
        return Update{std::move(symbol_rows_)};
    }

private:
    static bool fail(json::error_code& ec) {
        ec = json::error::syntax;
        return false;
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
            case Ctx::rows: return symbols_bad_ ? Role::skip : Role::row;
            case Ctx::row_object: return field_ == kNoSlot ? Role::skip : Role::field;
            case Ctx::row_array: {
                const std::size_t position = row_.length++;
                if (position >= kSymbolFields) return Role::skip;
                field_ = static_cast<int>(position);
                return Role::field;
            }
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

    // Scalars outside row fields: only an ignored place takes them.
    bool other_scalar(Role r, json::error_code& ec) {
        switch (r) {
            case Role::skip: return true;
            case Role::symbols: return bad_symbols(ec);
            case Role::row: return bad_symbols(ec);
            default: return fail(ec);
        }
    }

    // With the tag known, a bad "symbols" fails at once; before it, only a ping could still
    // make the message good, so remember and stop reading rows.
    bool bad_symbols(json::error_code& ec) {
        if (tag_ != Tag::none) return fail(ec);
        symbols_bad_ = true;
        return true;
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
                have_rows_ = true;
                push(Ctx::rows);
                return true;
            case Role::row:
                row_.reset(array);
                field_ = kNoSlot;
                push(array ? Ctx::row_array : Ctx::row_object);
                return true;
            case Role::field: row_.at[field_].kind = Kind::other; break;
            case Role::skip: break;
            case Role::tag:
            case Role::fail: return fail(ec);
        }
        skip_ = 1;
        return true;
    }

    bool close(json::error_code& ec) {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        switch (ctx_[--depth_]) {
            case Ctx::row_object:
            case Ctx::row_array: return end_row(ec);
            case Ctx::message_array: return index_ == (tag_ == Tag::ping ? 1u : 2u) || fail(ec);
            default: return true;
        }
    }

    bool end_row(json::error_code& ec) {
        if (tag_ == Tag::none) {
            if (row_.positional && row_.length != kSymbolFields && row_.length != kAhFields)
                return bad_symbols(ec);
            pending_.push_back(row_);
            return true;
        }
        const bool ok = tag_ == Tag::afterhours ? build_into(row_, ah_rows_) : build_into(row_, symbol_rows_);
        kept_.clear();
        return ok || fail(ec);
    }

    bool message_key(std::string_view key, json::error_code& ec) {
        member_ = Role::skip;
        if (key == "type") {
            if (type_seen_) return fail(ec);
            type_seen_ = true;
            member_ = Role::tag;
        } else if (key == "symbols" && tag_ != Tag::ping) {
            // Before the tag is known a repeat is only counted: a ping ignores it.
            if (++symbols_seen_ > 1) {
                if (tag_ != Tag::none) return fail(ec);
            } else {
                member_ = Role::symbols;
            }
        }
        return true;
    }

    void row_key(std::string_view key) {
        field_ = slot_of(key);
        if (field_ != kNoSlot && row_.at[field_].kind != Kind::absent) row_.at[field_].repeated = true;
    }

    // A string that outlives the parser callback: in place in the text when it came unescaped
    // in one piece, otherwise copied.
    std::string_view keep(std::string_view s) {
        if (!str_.empty()) s = str_.append(s);
        std::less<const char*> lt;
        if (str_.empty() && !lt(s.data(), text_.data()) && !lt(text_.data() + text_.size(), s.data() + s.size()))
            return s;
        return kept_.emplace_back(s);
    }

    std::string_view text_;
    std::array<Ctx, 3> ctx_{};  // message, rows, row: deeper values are all skipped
    std::size_t depth_ = 0;
    std::size_t skip_ = 0;      // nesting inside an ignored value
    Role member_ = Role::skip;  // message object: the value after the last key
    int field_ = kNoSlot;       // row: the slot of the current value
    std::size_t index_ = 0;     // message array: elements seen
    bool in_value_ = false;
    Role role_ = Role::skip;

    Tag tag_ = Tag::none;
    bool type_seen_ = false;
    unsigned symbols_seen_ = 0;
    bool have_rows_ = false;
    bool symbols_bad_ = false;

    RawRow row_;
    std::vector<RawRow> pending_;  // rows read before the tag was known
    std::vector<SymbolRow> symbol_rows_;
    std::vector<AhRow> ah_rows_;
    std::string key_, str_, num_;  // parts of a key, string or number split by the parser
    std::deque<std::string> kept_;
};

}  // namespace

std::optional<WsMessage> decode_message(std::string_view text) {
    try {
        json::parse_options options;
        options.max_depth = 127;
        options.allow_comments = false;
        options.allow_trailing_commas = false;
        options.allow_invalid_utf8 = false;
        json::basic_parser<Decoder> parser(options, text);
        json::error_code ec;
        const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
        if (ec || !parser.done() || used != text.size()) return std::nullopt;
        return parser.handler().result();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace varediz::model
