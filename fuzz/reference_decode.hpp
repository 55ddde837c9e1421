/*
 * Decoding runs through decode: boost::json::basic_parser drives TreeBuilder, which leaves a Node
 * tree, and numbers_fit walks that tree before a field is read. decode then tells the array
 * envelope from the object envelope and hands tag and list to message, which picks the row type;
 * rows, symbol_row or ah_row, fields and the small converters work down from there. The converters
 * dereference the result of number unchecked, so the numbers_fit pass has to come first. A refusal
 * is an empty optional, or false from a converter, passed straight up, so one bad field refuses
 * the whole message.
 */
#pragma once

// A second, deliberately plain decoder of feed messages: it parses the text into a tree that
// keeps every member (duplicates included) and every number's text, then applies the
// decoding rules to the tree. It is slow and independent of the streaming decoder, which the
// fuzzer and the tests check against it.

#include <boost/json/basic_parser_impl.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/message.hpp"
#include "model/views.hpp"

namespace reference {

using namespace varediz::model;

struct Node {
    enum Type { null, boolean, number, string, array, object } type = null;
    std::string text;               // a string's value or a number's text
    std::vector<Node> items;        // array elements, or object member values
    std::vector<std::string> keys;  // object member keys, one per item, repeats kept
};

// stack_ points at the containers still open, innermost last, and starts empty, so the first value
// lands in root. The pointers stay valid because items are added only to the innermost container:
// an ancestor's items vector cannot grow, and so cannot move its children, while one of them is
// open.
class TreeBuilder {
public:
    // basic_parser takes these four limits from its handler; the largest size_t leaves sizes
    // bounded by the input alone.
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    using ec_t = boost::json::error_code;
    using sv = boost::json::string_view;

    Node root;

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }
    bool on_object_begin(ec_t&) { return open(Node::object); }
    bool on_array_begin(ec_t&) { return open(Node::array); }
    bool on_object_end(std::size_t, ec_t&) { return close(); }
    bool on_array_end(std::size_t, ec_t&) { return close(); }
    bool on_key_part(sv s, std::size_t, ec_t&) { return key_.append(s.data(), s.size()), true; }
    // Receives the last piece of a key; earlier pieces are already in key_. The null placeholder
    // added here keeps keys and items the same length, and next hands it out for the value that
    // follows.
    bool on_key(sv s, std::size_t, ec_t&) {
        key_.append(s.data(), s.size());
        stack_.back()->keys.push_back(std::move(key_));
        stack_.back()->items.emplace_back();
        // Moving from key_ leaves its content unspecified, and the next key is appended to it.
        key_.clear();
        return true;
    }
    bool on_string_part(sv s, std::size_t, ec_t&) { return part_.append(s.data(), s.size()), true; }
    bool on_string(sv s, std::size_t, ec_t&) { return scalar(Node::string, s); }
    bool on_number_part(sv s, ec_t&) { return part_.append(s.data(), s.size()), true; }
    bool on_int64(std::int64_t, sv s, ec_t&) { return scalar(Node::number, s); }
    bool on_uint64(std::uint64_t, sv s, ec_t&) { return scalar(Node::number, s); }
    bool on_double(double, sv s, ec_t&) { return scalar(Node::number, s); }
    bool on_bool(bool, ec_t&) { return scalar(Node::boolean, {}); }
    bool on_null(ec_t&) { return scalar(Node::null, {}); }
    bool on_comment_part(sv, ec_t&) { return false; }
    bool on_comment(sv, ec_t&) { return false; }

private:
    // For an object this relies on on_key having run first; without it, back() would be the
    // previous member's value or nothing at all.
    Node& next() {
        if (stack_.empty()) return root;
        Node* parent = stack_.back();
        if (parent->type == Node::array) return parent->items.emplace_back();
        return parent->items.back();  // added with its key
    }
    bool open(Node::Type t) {
        Node& n = next();
        n.type = t;
        stack_.push_back(&n);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
    // The last piece s is joined to what the part callbacks left in part_: "12" then "34" gives
    // 1234. For booleans and null both are empty, so a boolean's value is not kept.
    bool scalar(Node::Type t, sv s) {
        Node& n = next();
        n.type = t;
        n.text = std::move(part_);
        n.text.append(s.data(), s.size());
        part_.clear();
        return true;
    }

    std::vector<Node*> stack_;
    std::string key_, part_;
};

// A number as the rules see it.
struct Number {
    enum Kind { integer, unsigned_integer, real } kind;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
};

// Sorts a number by its text: -5 is integer, 5 is unsigned_integer, and 5.0 or 5e0 is real
// although whole. -0 goes to strtod to keep its sign. The text must be a number the JSON parser
// accepted, as the end of the conversion is not checked.
inline std::optional<Number> number(const std::string& text) {
    Number n{};
    const bool integer_form = text.find_first_of(".eE") == std::string::npos;
    if (integer_form && text != "-0") {
        errno = 0;
        if (text[0] == '-') {
            n.i = std::strtoll(text.c_str(), nullptr, 10);
            n.kind = Number::integer;
        } else {
            n.u = std::strtoull(text.c_str(), nullptr, 10);
            n.kind = Number::unsigned_integer;
        }
        // On overflow errno is set and the number becomes real: 18446744073709551616, one past the
        // unsigned 64-bit maximum, is read by strtod as about 1.8e19.
        if (errno == 0) return n;
    }
    errno = 0;
    n.kind = Number::real;
    n.d = std::strtod(text.c_str(), nullptr);
    // Overflow alone is refused, as with 1e400. errno is not consulted here, so 1e-400 underflows
    // and passes.
    if (std::isinf(n.d)) return std::nullopt;
    return n;
}

// Every number in the tree must fit a float, wherever it stands.
inline bool numbers_fit(const Node& n) {
    if (n.type == Node::number) return number(n.text).has_value();
    for (const Node& c : n.items)
        if (!numbers_fit(c)) return false;
    return true;
}

// Field conversions; `n` is null when the member is absent.
inline bool text(const Node* n, std::string& out) {
    // Required text: absent and null are both refused.
    if (!n || n->type != Node::string) return false;
    out = n->text;
    return true;
}
inline bool text(const Node* n, std::optional<std::string>& out) {
    // Absent and null both succeed and leave out as it was.
    if (!n || n->type == Node::null) return true;
    if (n->type != Node::string) return false;
    out = n->text;
    return true;
}
// The model's own optional text, read as std::optional<std::string>.
inline bool text(const Node* n, varediz::model::OptionalText& out) {
    std::optional<std::string> t;
    if (!text(n, t)) return false;
    out = t;
    return true;
}
inline bool real(const Node* n, double& out) {
    if (!n || n->type != Node::number) return false;
    const Number v = *number(n->text);
    // Integers beyond 2^53 may round here.
    out = v.kind == Number::integer ? static_cast<double>(v.i)
          : v.kind == Number::unsigned_integer ? static_cast<double>(v.u)
                                               : v.d;
    return true;
}
// 1.0, 1e3 and -0 are refused because number makes them real, and 9223372036854775808 because it
// is one past the signed maximum.
inline bool integer(const Node* n, std::int64_t& out) {
    if (!n || n->type != Node::number) return false;
    const Number v = *number(n->text);
    if (v.kind == Number::integer) {
        out = v.i;
        return true;
    }
    if (v.kind == Number::unsigned_integer && v.u <= 9223372036854775807ull) {
        out = static_cast<std::int64_t>(v.u);
        return true;
    }
    return false;
}
inline bool integer(const Node* n, std::uint32_t& out) {
    if (!n || n->type != Node::number) return false;
    const Number v = *number(n->text);
    // A negative value fails on its kind, so -1 never reaches the range test; 4294967295 is the
    // largest value accepted.
    if (v.kind != Number::unsigned_integer || v.u > 4294967295ull) return false;
    out = static_cast<std::uint32_t>(v.u);
    return true;
}
template <class T>
bool optional_number(const Node* n, std::optional<T>& out) {
    if (!n || n->type == Node::null) return true;
    T v{};
    bool ok = false;
    if constexpr (std::is_same_v<T, double>)
        ok = real(n, v);
    else
        ok = integer(n, v);
    // out is written only on success, so a refused value never leaves the zero from v behind.
    if (ok) out = v;
    return ok;
}
inline bool optional_number(const Node* n, varediz::model::OptionalDouble& out) {
    std::optional<double> v;
    if (!optional_number(n, v)) return false;
    out = v;
    return true;
}

// The row's field values in field order, or nullopt when a field key repeats or the
// positional form has the wrong length.
inline std::optional<std::vector<const Node*>> fields(const Node& row, const std::vector<std::string>& keys) {
    // These point into row.items and last only as long as the tree. A key the object form lacks
    // stays null, and the converter for that field decides whether this is allowed.
    std::vector<const Node*> out(keys.size(), nullptr);
    if (row.type == Node::array) {
        // The positional form cannot leave a field out; one without a value has to stand there as
        // null.
        if (row.items.size() != keys.size()) return std::nullopt;
        for (std::size_t i = 0; i < keys.size(); ++i) out[i] = &row.items[i];
        return out;
    }
    if (row.type != Node::object) return std::nullopt;
    for (std::size_t m = 0; m < row.keys.size(); ++m)
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (row.keys[m] == keys[i]) {
                // A field key given twice refuses the row even when both values agree; keys that
                // are not fields are passed over, repeated or not.
                if (out[i]) return std::nullopt;
                out[i] = &row.items[m];
            }
    return out;
}

inline std::optional<SymbolRow> symbol_row(const Node& node) {
    // A key's place here is both its index into v below and its position in the positional form,
    // so moving or inserting one means renumbering the conversions.
    static const std::vector<std::string> keys = {"sym", "name", "last", "chg", "vol",    "rvol", "float", "gap",
                                                  "hod", "hodc", "dvol", "mcap", "sector", "tc",   "vpm"};
    const auto f = fields(node, keys);
    if (!f) return std::nullopt;
    SymbolRow r;
    const auto& v = *f;
    // The type of each SymbolRow member selects the text or integer overload, so changing that
    // type also changes which values pass.
    if (!(text(v[0], r.sym) && text(v[1], r.name) && real(v[2], r.last) && optional_number(v[3], r.chg) &&
          integer(v[4], r.vol) && optional_number(v[5], r.rvol) && optional_number(v[6], r.float_shares) &&
          optional_number(v[7], r.gap) && real(v[8], r.hod) && integer(v[9], r.hodc) && real(v[10], r.dvol) &&
          optional_number(v[11], r.mcap) && text(v[12], r.sector) && integer(v[13], r.tc) && integer(v[14], r.vpm)))
        return std::nullopt;
    return r;
}

inline std::optional<AhRow> ah_row(const Node& node) {
    static const std::vector<std::string> keys = {"sym", "name", "last", "prev", "chg", "vol", "dvol"};
    const auto f = fields(node, keys);
    if (!f) return std::nullopt;
    AhRow r;
    const auto& v = *f;
    if (!(text(v[0], r.sym) && text(v[1], r.name) && real(v[2], r.last) && real(v[3], r.prev) &&
          real(v[4], r.chg) && integer(v[5], r.vol) && real(v[6], r.dvol)))
        return std::nullopt;
    // Derived from the decoded symbol and name, so it has to follow their conversion.
    r.search = SearchText(r.sym, r.name);
    return r;
}

template <class Row, class Decode>
std::optional<std::vector<Row>> rows(const Node* list, Decode decode) {
    // An empty array is a valid list and gives no rows; a single refused row discards those
    // already decoded.
    if (!list || list->type != Node::array) return std::nullopt;
    std::vector<Row> out;
    for (const Node& n : list->items) {
        auto r = decode(n);
        if (!r) return std::nullopt;
        out.push_back(std::move(*r));
    }
    return out;
}

inline std::optional<FeedMessage> message(const std::string& tag, const Node* list) {
    if (tag == "ping") return Ping{};
    if (tag == "snapshot" || tag == "update") {
        // Both tags share one row format and differ only in the type returned.
        auto r = rows<SymbolRow>(list, symbol_row);
        if (!r) return std::nullopt;
        if (tag == "snapshot") return Snapshot{std::move(*r)};
        return Update{std::move(*r)};
    }
    if (tag == "afterhours") {
        auto r = rows<AhRow>(list, ah_row);
        if (!r) return std::nullopt;
        return AfterHoursGainers{std::move(*r)};
    }
    return std::nullopt;
}

inline std::optional<FeedMessage> decode(std::string_view input) {
    boost::json::parse_options options;
    // This also bounds the recursion of numbers_fit.
    options.max_depth = 127;
    boost::json::basic_parser<TreeBuilder> parser(options);
    boost::json::error_code ec;
    const std::size_t used = parser.write_some(false, input.data(), input.size(), ec);
    // write_some stops at the end of the first document, so trailing text, such as an x after
    // ["ping"], shows only as a short count.
    if (ec || used != input.size()) return std::nullopt;
    const Node& root = parser.handler().root;
    // Applies to ignored members too: {"type":"ping","x":1e400} is refused.
    if (!numbers_fit(root)) return std::nullopt;

    if (root.type == Node::array) {
        if (root.items.empty() || root.items[0].type != Node::string) return std::nullopt;
        const std::string& tag = root.items[0].text;
        if (tag == "ping") return root.items.size() == 1 ? std::optional<FeedMessage>(Ping{}) : std::nullopt;
        if (root.items.size() != 2) return std::nullopt;
        return message(tag, &root.items[1]);
    }
    if (root.type != Node::object) return std::nullopt;
    const Node* type = nullptr;
    const Node* list = nullptr;
    int types = 0, lists = 0;
    // Runs through all members to count repeats; their order does not matter and other keys are
    // ignored.
    for (std::size_t m = 0; m < root.keys.size(); ++m) {
        if (root.keys[m] == "type") ++types, type = &root.items[m];
        if (root.keys[m] == "symbols") ++lists, list = &root.items[m];
    }
    if (types != 1 || type->type != Node::string) return std::nullopt;
    // Tested before lists, so an object ping may carry symbols, even repeated, while the array
    // form allows nothing after the tag.
    if (type->text == "ping") return Ping{};
    if (lists != 1) return std::nullopt;
    return message(type->text, list);
}

}  // namespace reference
