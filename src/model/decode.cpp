// Strict feed-message decoding straight from the JSON parser's events into rows, without a
// document tree in between.
#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <type_traits>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/field_value.hpp"
#include "model/message.hpp"
#include "model/row_fields.hpp"
#include "model/views.hpp"

namespace varediz::model {

namespace {

namespace json = boost::json;

enum class Tag : std::uint8_t { none, snapshot, update, afterhours, ping };

Tag tag_of(std::string_view s) {
    if (s == "snapshot") return Tag::snapshot;
    if (s == "update") return Tag::update;
    if (s == "afterhours") return Tag::afterhours;
    if (s == "ping") return Tag::ping;
    return Tag::none;
}

constexpr std::size_t kNoField = std::size_t(-1);

// The rows of one type, each built in place as its values arrive.
template <class Row>
class RowBuilder {
public:
    using Fields = RowFields<Row>;
    static constexpr std::size_t kCount = Fields::keys.size();

    std::vector<Row> rows;
    // When set, takes each row as soon as it is complete; `rows` then holds only the row
    // being read.
    const SnapshotRowSink* sink = nullptr;

    void begin() {
        rows.emplace_back();
        seen_ = 0;
    }

    // The field a key of a row object names, kNoField for a key the row type ignores; false
    // when the row has had this field already.
    bool key(std::string_view name, std::size_t& field) {
        field = field_of(name);
        if (field == kNoField) return true;
        const std::uint32_t bit = std::uint32_t{1} << field;
        if (seen_ & bit) return false;
        seen_ |= bit;
        return true;
    }

    bool set(std::size_t field, const FieldValue& v) { return Fields::set(rows.back(), field, v); }

    bool end(bool positional, std::size_t length) {
        if (positional ? length != kCount : (seen_ & Fields::required) != Fields::required) return false;
        Row& row = rows.back();
        if constexpr (std::is_same_v<Row, AhRow>) {
            // A SymbolRow's search text is made when the row is stored.
            row.search = SearchText(row.sym, row.name);
        } else if (sink) {
            (*sink)(std::move(row));
            rows.pop_back();
        }
        return true;
    }

private:
    static std::size_t field_of(std::string_view name) {
        for (std::size_t i = 0; i < kCount; ++i)
            if (Fields::keys[i] == name) return i;
        return kNoField;
    }

    std::uint32_t seen_ = 0;  // bit i: field i has come
};

// What a value that starts now stands for.
enum class Role : std::uint8_t { skip, root, tag, symbols, row, field, fail };

// The containers the decoder reads into; anything deeper is skipped.
enum class Ctx : std::uint8_t { message_object, message_array, rows, row_object, row_array };

// The handler of Boost.JSON's basic_parser. Every rule is checked as the parser reports the
// text; a broken one stops the parser. Rows that come before "type" cannot be read yet, as
// their type is not known: they are skipped, and decode_message reads the text again with
// the type that the first reading found (`rows_type`).
class Decoder {
public:
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    Decoder(std::string_view text, Tag rows_type, const SnapshotRowSink* sink)
        : text_size_(text.size()), rows_type_(rows_type), sink_(sink) {}

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code& ec) { return fail(ec); }
    bool on_comment(json::string_view, json::error_code& ec) { return fail(ec); }

    bool on_object_begin(json::error_code& ec) { return open(false, ec); }
    bool on_array_begin(json::error_code& ec) { return open(true, ec); }
    bool on_object_end(std::size_t, json::error_code& ec) { return close(ec); }
    bool on_array_end(std::size_t, json::error_code& ec) { return close(ec); }

    // Keys, strings and numbers may come in parts; they are put together here.
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (skip_ == 0) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        if (skip_ > 0) return true;
        const bool ok = key(whole(key_, s), ec);
        key_.clear();
        return ok;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        str_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        const bool ok = scalar(FieldValue::of_text(whole(str_, s)), ec);
        str_.clear();
        return ok;
    }
    bool on_number_part(json::string_view s, json::error_code&) {
        num_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view s, json::error_code& ec) {
        const bool minus = (num_.empty() ? s.front() : num_.front()) == '-';
        num_.clear();
        return scalar(FieldValue::of_int(i, minus), ec);
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) {
        num_.clear();
        return scalar(FieldValue::of_whole(u), ec);
    }
    bool on_double(double approx, json::string_view s, json::error_code& ec) {
        // Too large for a float fails wherever it stands, also in an ignored member.
        const auto d = real_from_text(whole(num_, s), approx);
        num_.clear();
        if (!d) return fail(ec);
        return scalar(FieldValue::of_real(*d), ec);
    }
    bool on_bool(bool, json::error_code& ec) { return scalar(FieldValue{}, ec); }
    bool on_null(json::error_code& ec) { return scalar(FieldValue::of_null(), ec); }

    // The message, once the parser has taken the whole text. Sets `read_again_as` instead
    // when rows came before "type" and must be read again, now that it is known.
    std::optional<FeedMessage> result(Tag& read_again_as) {
        read_again_as = Tag::none;
        if (tag_ == Tag::ping) return Ping{};
        if (tag_ == Tag::none || symbols_seen_ > 1) return std::nullopt;
        if (rows_skipped_) {
            read_again_as = tag_;
            return std::nullopt;
        }
        if (!have_rows_) return std::nullopt;
        if (tag_ == Tag::afterhours) return AfterHoursGainers{std::move(ah_.rows)};
        if (tag_ == Tag::snapshot) return Snapshot{std::move(symbols_.rows)};
        return Update{std::move(symbols_.rows)};
    }

private:
    static std::string_view whole(std::string& parts, json::string_view last) {
        if (parts.empty()) return {last.data(), last.size()};
        return parts.append(last.data(), last.size());
    }

    static bool fail(json::error_code& ec) {
        ec = json::error::syntax;
        return false;
    }

    // Calls `f` with the builder of the rows being read.
    template <class F>
    bool with_rows(F&& f) {
        return rows_as_ == Tag::afterhours ? f(ah_) : f(symbols_);
    }

    Ctx top() const { return ctx_[depth_ - 1]; }
    void push(Ctx c) { ctx_[depth_++] = c; }

    // The role of the value that starts now, in the container it is in.
    Role role() {
        if (depth_ == 0) return Role::root;
        switch (top()) {
            case Ctx::message_object: return member_;
            case Ctx::message_array: {
                const std::size_t i = index_++;
                if (i == 0) return Role::tag;
                return i == 1 && tag_ != Tag::ping ? Role::symbols : Role::fail;
            }
            case Ctx::rows: return Role::row;
            case Ctx::row_object: return field_ == kNoField ? Role::skip : Role::field;
            case Ctx::row_array: {
                const std::size_t count = rows_as_ == Tag::afterhours ? RowBuilder<AhRow>::kCount
                                                                      : RowBuilder<SymbolRow>::kCount;
                const std::size_t p = length_++;
                field_ = p < count ? p : kNoField;
                return field_ == kNoField ? Role::skip : Role::field;
            }
        }
        return Role::fail;
    }

    bool key(std::string_view key, json::error_code& ec) {
        if (top() == Ctx::message_object) return message_key(key, ec);
        return with_rows([&](auto& rows) { return rows.key(key, field_); }) || fail(ec);
    }

    bool message_key(std::string_view key, json::error_code& ec) {
        member_ = Role::skip;
        if (key == "type") {
            if (type_seen_) return fail(ec);
            type_seen_ = true;
            member_ = Role::tag;
        } else if (key == "symbols" && tag_ != Tag::ping) {
            // A repeat fails, but only once the type is known: a ping ignores it.
            if (++symbols_seen_ > 1) {
                if (tag_ != Tag::none) return fail(ec);
            } else {
                member_ = Role::symbols;
            }
        }
        return true;
    }

    bool scalar(const FieldValue& v, json::error_code& ec) {
        if (skip_ > 0) return true;
        switch (role()) {
            case Role::skip: return true;
            case Role::field: return with_rows([&](auto& rows) { return rows.set(field_, v); }) || fail(ec);
            case Role::tag:
                tag_ = v.kind == FieldValue::Kind::text ? tag_of(v.text) : Tag::none;
                return tag_ != Tag::none || fail(ec);
            case Role::symbols:
                // Not an array: bad, unless the message turns out to be a ping.
                if (tag_ == Tag::none && rows_type_ == Tag::none) {
                    rows_skipped_ = true;  // read again once the type is known
                    return true;
                }
                return fail(ec);
            default: return fail(ec);
        }
    }

    bool open(bool array, json::error_code& ec) {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        switch (role()) {
            case Role::root: push(array ? Ctx::message_array : Ctx::message_object); return true;
            case Role::symbols:
                if (tag_ == Tag::none && rows_type_ == Tag::none) {
                    rows_skipped_ = true;  // read again once the type is known
                    break;
                }
                if (!array) return fail(ec);
                open_rows();
                return true;
            case Role::row:
                push(array ? Ctx::row_array : Ctx::row_object);
                field_ = kNoField;
                length_ = 0;
                with_rows([](auto& rows) { return rows.begin(), true; });
                return true;
            case Role::skip: break;
            default: return fail(ec);  // a field's value is never an array or object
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
            case Ctx::row_object:
                return with_rows([&](auto& rows) { return rows.end(false, 0); }) || fail(ec);
            case Ctx::row_array:
                return with_rows([&](auto& rows) { return rows.end(true, length_); }) || fail(ec);
            case Ctx::message_array: return index_ == (tag_ == Tag::ping ? 1u : 2u) || fail(ec);
            default: return true;
        }
    }

    void open_rows() {
        push(Ctx::rows);
        have_rows_ = true;
        rows_as_ = tag_ != Tag::none ? tag_ : rows_type_;
        if (rows_as_ == Tag::snapshot && sink_) {
            symbols_.sink = sink_;
            return;
        }
        // A guess at the row count, so that rows are not moved while the vector grows; it
        // stays within about the text's own size, however the text is made up.
        with_rows([&](auto& rows) { return rows.rows.reserve(text_size_ / 192), true; });
    }

    std::size_t text_size_;
    Tag rows_type_;  // the type of rows that come before "type", when known
    const SnapshotRowSink* sink_;

    std::array<Ctx, 3> ctx_{};  // message, rows, row
    std::size_t depth_ = 0;
    std::size_t skip_ = 0;      // nesting inside a skipped value
    Role member_ = Role::skip;  // message object: the value after the last key
    std::size_t field_ = kNoField;  // row: the field of the current value
    std::size_t index_ = 0;     // message array: elements seen
    std::size_t length_ = 0;    // row array: elements seen

    Tag tag_ = Tag::none;
    bool type_seen_ = false;
    unsigned symbols_seen_ = 0;
    bool have_rows_ = false;
    bool rows_skipped_ = false;  // "symbols" came before "type"
    Tag rows_as_ = Tag::none;  // the type the rows are read as

    RowBuilder<SymbolRow> symbols_;
    RowBuilder<AhRow> ah_;
    std::string key_, str_, num_;  // parts of a key, string or number split by the parser
};

std::optional<FeedMessage> decode(std::string_view text, Tag rows_type, Tag& read_again_as,
                                  const SnapshotRowSink* sink) {
    json::parse_options options;
    options.max_depth = 127;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    options.allow_invalid_utf8 = false;
    json::basic_parser<Decoder> parser(options, text, rows_type, sink);
    json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    read_again_as = Tag::none;
    if (ec || !parser.done() || used != text.size()) return std::nullopt;
    return parser.handler().result(read_again_as);
}

std::optional<FeedMessage> decode_twice_if_needed(std::string_view text, const SnapshotRowSink* sink) {
    Tag again = Tag::none;
    auto message = decode(text, Tag::none, again, sink);
    if (again != Tag::none) message = decode(text, again, again, sink);
    return message;
}

}  // namespace

std::optional<FeedMessage> decode_message(std::string_view text) {
    try {
        return decode_twice_if_needed(text, nullptr);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<FeedMessage> decode_message(std::string_view text, const SnapshotRowSink& snapshot_rows) {
    return decode_twice_if_needed(text, &snapshot_rows);
}

}  // namespace varediz::model
