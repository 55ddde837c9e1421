/*
 * Feeds JSON texts to decode_message and checks whether each one decodes, to which message type,
 * and with which field values and row count. Most tests are tables: a case names one change to a
 * complete, valid row or message, and a shared test body builds the text, decodes it and compares.
 * The decoded value of any field is turned into one variant type, so a single comparison covers
 * text, floats and both integer types, and also tells an empty field from a refused message. The
 * row builders supply the valid starting point, so a change to their default values shows up here.
 * Longer tests at the end of the row and message parts cover whole rows, nesting depth, member
 * order and very long strings.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "feed_text.hpp"
#include "model/message.hpp"

namespace {

using namespace varediz::model;
using feed_text::ah_row;
using feed_text::message;
using feed_text::symbol_row;

// One field's decoded value: nothing, text, float, signed or unsigned integer.
using Field = std::variant<std::monostate, std::string, double, std::int64_t, std::uint32_t>;

// An empty optional becomes the monostate alternative. A held value keeps its own type T, which
// decides the alternative, so an int64 field cannot turn up as a float in the comparison.
template <class T>
Field opt(const std::optional<T>& v) {
    // Both branches have to name Field, because the conditional operator needs one common type and
    // the value and "nothing" have none of their own.
    return v ? Field(*v) : Field();
}
// These types are not std::optional, and template deduction does not look through conversions, so
// each needs its own overload.
Field opt(const OptionalDouble& v) { return v ? Field(*v) : Field(); }
// The text is copied into a std::string, so the Field does not depend on the row it came from.
Field opt(const OptionalText& v) { return v ? Field(std::string(*v)) : Field(); }

// Looks a member up by its JSON key, so that a table row can name the field it changes and the
// field it checks with one string. The key and the member differ in one place: "float" is read
// from float_shares. Required members are returned as they are, and optional ones go through
// opt().
Field field(const SymbolRow& r, const std::string& key) {
    if (key == "sym") return r.sym;
    if (key == "name") return opt(r.name);
    if (key == "last") return r.last;
    if (key == "chg") return opt(r.chg);
    if (key == "vol") return r.vol;
    if (key == "rvol") return opt(r.rvol);
    if (key == "float") return opt(r.float_shares);
    if (key == "gap") return opt(r.gap);
    if (key == "hod") return r.hod;
    if (key == "hodc") return r.hodc;
    if (key == "dvol") return r.dvol;
    if (key == "mcap") return opt(r.mcap);
    if (key == "sector") return opt(r.sector);
    if (key == "tc") return r.tc;
    if (key == "vpm") return r.vpm;
    // A mistyped key has to fail here, since the empty Field returned next would otherwise match a
    // case that expects "nothing".
    ADD_FAILURE() << "no field " << key;
    return {};
}

// The same lookup for an after-hours row. Here chg is a plain member, while a SymbolRow holds it
// as an optional; name is the one field that can be empty.
Field field(const AhRow& r, const std::string& key) {
    if (key == "sym") return r.sym;
    if (key == "name") return opt(r.name);
    if (key == "last") return r.last;
    if (key == "prev") return r.prev;
    if (key == "chg") return r.chg;
    if (key == "vol") return r.vol;
    if (key == "dvol") return r.dvol;
    ADD_FAILURE() << "no field " << key;
    return {};
}

// Floats compare bit for bit, so that -0 is told from 0.
bool same(const Field& a, const Field& b) {
    // Comparing with == would take -0.0 and 0.0 as equal, and the tables hold cases for both, such
    // as "-0" and "0" for last.
    if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b))
        return std::bit_cast<std::uint64_t>(std::get<double>(a)) == std::bit_cast<std::uint64_t>(std::get<double>(b));
    // Variant equality compares the held alternative before the value, so an int64 3 differs from
    // a uint32 3 and from a float 3. A field decoded into the wrong type is therefore caught even
    // when its number is right.
    return a == b;
}

// Names the type along with the value, because two Fields can differ in type alone: "int64 3"
// against "uint32 3" explains a failure that "3" against "3" would not.
std::string show(const Field& f) {
    struct {
        std::string operator()(std::monostate) const { return "nothing"; }
        std::string operator()(const std::string& s) const { return "text \"" + s + "\""; }
        std::string operator()(double d) const {
            char buf[64];
            // Seventeen significant digits tell any two different doubles apart, and the sign of
            // -0 is printed too. The longest result, such as -1.7976931348623157e+308 after "float
            // ", takes about 30 characters and fits the buffer.
            std::snprintf(buf, sizeof buf, "float %.17g", d);
            return buf;
        }
        std::string operator()(std::int64_t i) const { return "int64 " + std::to_string(i); }
        std::string operator()(std::uint32_t u) const { return "uint32 " + std::to_string(u); }
    } visitor;
    return std::visit(visitor, f);
}

// Returns null both for a failed decode and for a message of another type, so one ASSERT_NE covers
// the two. The pointer leads into m: keep the decoded message in a local variable for as long as
// the rows are read.
const std::vector<SymbolRow>* snapshot_rows(const std::optional<FeedMessage>& m) {
    if (!m) return nullptr;
    auto* s = std::get_if<Snapshot>(&*m);
    return s ? &s->symbols : nullptr;
}

// The counterpart for after-hours messages, with the same null result and the same tie to the
// lifetime of m.
const std::vector<AhRow>* ah_rows(const std::optional<FeedMessage>& m) {
    if (!m) return nullptr;
    auto* s = std::get_if<AfterHoursGainers>(&*m);
    return s ? &s->symbols : nullptr;
}

// Two expectations that are easily mixed up: Field(nothing) means that the message decodes and the
// field is empty, while kFails means that the whole message is refused.
constexpr std::monostate nothing{};
constexpr auto kFails = std::nullopt;

// ---- Accepted JSON values per field type ----

struct ValueCase {
    // Used twice: as the member to set or drop in the row, and as the name that field() looks up
    // afterwards.
    const char* key;
    const char* json;      // the member's value; nullptr leaves the member out
    std::optional<Field> expect;  // nullopt: the message fails
};

// GoogleTest finds this by argument-dependent lookup and prints it as the parameter's value. The
// absent case is handled apart because a null char pointer must not be streamed.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.key << ": " << (c.json ? c.json : "(absent)"); }

// Decodes a one-row message with the case's member set or left out, and checks the field.
template <class Row>
void expect_value(const ValueCase& c, feed_text::Row row, const std::string& type) {
    // The row arrives with all its other members valid, so a refused message can be put down to
    // this one member.
    if (c.json)
        row.set(c.key, c.json);
    else
        row.drop(c.key);
    const auto m = decode_message(message(type, {row.json()}));
    // A bad value refuses the message as a whole, so there is no row left to look at and the check
    // ends here.
    if (!c.expect) {
        EXPECT_FALSE(m.has_value());
        return;
    }
    const std::vector<Row>* rows = nullptr;
    // The branch has to be taken at compile time: for either row type, the other assignment would
    // mix pointers to unrelated vectors and not compile.
    if constexpr (std::is_same_v<Row, AhRow>)
        rows = ah_rows(m);
    else
        rows = snapshot_rows(m);
    // The assertions stop the function before a null pointer is followed or the front of an empty
    // vector is read.
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->size(), 1u);
    const Field got = field(rows->front(), c.key);
    // Goes through same() and show() instead of EXPECT_EQ, so that the sign of zero counts and the
    // message names both types.
    EXPECT_TRUE(same(got, *c.expect)) << "got " << show(got) << ", want " << show(*c.expect);
}

// An empty fixture that gives the tables below one common test body; each instantiation adds its
// cases to it.
class SymbolRowValues : public testing::TestWithParam<ValueCase> {};

TEST_P(SymbolRowValues, DecodeByTheTable) { expect_value<SymbolRow>(GetParam(), symbol_row(), "snapshot"); }

// Exactly 2^64. The integer 18446744073709551615, one less, has no double of its own and rounds to
// this value, so both spellings expect it.
const double kTwoTo64 = 18446744073709551616.0;

INSTANTIATE_TEST_SUITE_P(
    Text, SymbolRowValues,
    testing::Values(ValueCase{"sym", "\"MSFT\"", Field(std::string("MSFT"))},
                    ValueCase{"sym", "\"\"", Field(std::string())},
                    ValueCase{"sym", R"("A\u00dfB\n\"\\\/")", Field(std::string("A\xc3\x9f" "B\n\"\\/"))},
                    ValueCase{"sym", R"("\ud83d\ude00")", Field(std::string("\xf0\x9f\x98\x80"))},
                    ValueCase{"sym", nullptr, kFails}, ValueCase{"sym", "null", kFails},
                    ValueCase{"sym", "1", kFails}, ValueCase{"sym", "true", kFails},
                    ValueCase{"sym", "[]", kFails}, ValueCase{"sym", "{}", kFails},
                    ValueCase{"sym", "[\"A\"]", kFails}));

// For an optional text, null and a missing member mean the same: an empty field. A value of the
// wrong type is not treated as missing; it fails the message, even when it is 0 or false.
INSTANTIATE_TEST_SUITE_P(
    OptionalText, SymbolRowValues,
    testing::Values(ValueCase{"name", "\"Snap Inc.\"", Field(std::string("Snap Inc."))},
                    ValueCase{"name", "null", Field(nothing)}, ValueCase{"name", nullptr, Field(nothing)},
                    ValueCase{"name", "5", kFails}, ValueCase{"name", "false", kFails},
                    ValueCase{"name", "[]", kFails}, ValueCase{"name", "{}", kFails},
                    ValueCase{"sector", "\"Energy\"", Field(std::string("Energy"))},
                    ValueCase{"sector", "null", Field(nothing)}, ValueCase{"sector", nullptr, Field(nothing)},
                    ValueCase{"sector", "0", kFails}));

// A float field takes any JSON number, integers included, and rounds to the nearest double:
// -9223372036854775809 becomes -2^63. Too small a number becomes a zero that keeps its sign, so
// -1e-400 gives -0. Too large a number fails instead of becoming infinity: 1.7976931348623157e308
// is the largest double and passes, while 1.7976931348623159e308 lies beyond the rounding limit
// and fails. The size of the exponent alone does not decide, as 0e400 is plain zero.
INSTANTIATE_TEST_SUITE_P(
    Float, SymbolRowValues,
    testing::Values(
        ValueCase{"last", "5", Field(5.0)}, ValueCase{"last", "-5", Field(-5.0)},
        ValueCase{"last", "0.1", Field(0.1)}, ValueCase{"last", "1e3", Field(1000.0)},
        ValueCase{"last", "1E+3", Field(1000.0)}, ValueCase{"last", "2.5e-3", Field(0.0025)},
        ValueCase{"last", "-0", Field(-0.0)}, ValueCase{"last", "-0.0", Field(-0.0)},
        ValueCase{"last", "0", Field(0.0)},
        ValueCase{"last", "18446744073709551615", Field(kTwoTo64)},
        ValueCase{"last", "18446744073709551616", Field(kTwoTo64)},
        ValueCase{"last", "-9223372036854775808", Field(-9223372036854775808.0)},
        ValueCase{"last", "-9223372036854775809", Field(-9223372036854775808.0)},
        ValueCase{"last", "123456789012345678901234567890", Field(1.2345678901234568e29)},
        ValueCase{"last", "1.7976931348623157e308", Field(std::numeric_limits<double>::max())},
        ValueCase{"last", "4.9406564584124654e-324", Field(std::numeric_limits<double>::denorm_min())},
        ValueCase{"last", "1e-400", Field(0.0)}, ValueCase{"last", "-1e-400", Field(-0.0)},
        ValueCase{"last", "0e400", Field(0.0)},
        ValueCase{"last", "1e400", kFails}, ValueCase{"last", "-1e400", kFails},
        ValueCase{"last", "1.7976931348623159e308", kFails},
        ValueCase{"last", "1e99999999999", kFails},
        ValueCase{"last", nullptr, kFails}, ValueCase{"last", "null", kFails},
        ValueCase{"last", "\"5\"", kFails}, ValueCase{"last", "true", kFails},
        ValueCase{"last", "[5]", kFails}, ValueCase{"last", "{}", kFails},
        ValueCase{"hod", "190", Field(190.0)}, ValueCase{"dvol", "1200", Field(1200.0)},
        ValueCase{"hod", nullptr, kFails}, ValueCase{"dvol", nullptr, kFails}));

// Being optional excuses null and absence, not a bad value: 1e400 and the quoted "1.5" fail the
// message just as they do in a required field.
INSTANTIATE_TEST_SUITE_P(
    OptionalFloat, SymbolRowValues,
    testing::Values(ValueCase{"chg", "-3.5", Field(-3.5)}, ValueCase{"chg", "2", Field(2.0)},
                    ValueCase{"chg", "null", Field(nothing)}, ValueCase{"chg", nullptr, Field(nothing)},
                    ValueCase{"chg", "-0", Field(-0.0)}, ValueCase{"chg", "\"1.5\"", kFails},
                    ValueCase{"chg", "false", kFails}, ValueCase{"chg", "1e400", kFails},
                    ValueCase{"gap", "\"-2\"", kFails}, ValueCase{"gap", "[]", kFails},
                    ValueCase{"gap", "null", Field(nothing)}, ValueCase{"rvol", "3", Field(3.0)},
                    ValueCase{"rvol", nullptr, Field(nothing)}, ValueCase{"mcap", "12e9", Field(12e9)},
                    ValueCase{"mcap", "{}", kFails}));

// An integer field goes by how the number is written, not by its value: 1200.0, 1.2e3 and 0e0 all
// fail although they are whole, and so does -0. The range is exactly int64. 9223372036854775807
// passes and the next integer fails, and 18446744073709551615 must fail too, where a careless cast
// would turn it into -1.
INSTANTIATE_TEST_SUITE_P(
    SignedInteger, SymbolRowValues,
    testing::Values(
        ValueCase{"vol", "1200", Field(std::int64_t{1200})}, ValueCase{"vol", "0", Field(std::int64_t{0})},
        ValueCase{"vol", "-7", Field(std::int64_t{-7})},
        ValueCase{"vol", "9223372036854775807", Field(std::numeric_limits<std::int64_t>::max())},
        ValueCase{"vol", "-9223372036854775808", Field(std::numeric_limits<std::int64_t>::min())},
        ValueCase{"vol", "9223372036854775808", kFails}, ValueCase{"vol", "-9223372036854775809", kFails},
        ValueCase{"vol", "18446744073709551615", kFails}, ValueCase{"vol", "18446744073709551616", kFails},
        ValueCase{"vol", "1200.0", kFails}, ValueCase{"vol", "1.2e3", kFails}, ValueCase{"vol", "1e3", kFails},
        ValueCase{"vol", "1.5", kFails}, ValueCase{"vol", "-0", kFails}, ValueCase{"vol", "0e0", kFails},
        ValueCase{"vol", "null", kFails}, ValueCase{"vol", nullptr, kFails}, ValueCase{"vol", "\"1\"", kFails},
        ValueCase{"vol", "true", kFails}, ValueCase{"vol", "[]", kFails},
        ValueCase{"tc", "450", Field(std::int64_t{450})}, ValueCase{"tc", nullptr, kFails},
        ValueCase{"vpm", "-1", Field(std::int64_t{-1})}, ValueCase{"vpm", "2.0", kFails}));

// Despite its name, the key "float" holds an integer, so 1.0 fails here. Null and absence give an
// empty field, and the int64 range and the rule against -0 stay the same.
INSTANTIATE_TEST_SUITE_P(
    OptionalSignedInteger, SymbolRowValues,
    testing::Values(ValueCase{"float", "15000000", Field(std::int64_t{15000000})},
                    ValueCase{"float", "null", Field(nothing)}, ValueCase{"float", nullptr, Field(nothing)},
                    ValueCase{"float", "9223372036854775807", Field(std::numeric_limits<std::int64_t>::max())},
                    ValueCase{"float", "9223372036854775808", kFails}, ValueCase{"float", "1.0", kFails},
                    ValueCase{"float", "-0", kFails}, ValueCase{"float", "\"1\"", kFails}));

// The upper bound is 2^32 - 1. The values beyond it catch a narrowing cast: 4294967296 would wrap
// to 0 and 18446744073709551615 to 4294967295, both of which look like valid results.
INSTANTIATE_TEST_SUITE_P(
    UnsignedInteger32, SymbolRowValues,
    testing::Values(ValueCase{"hodc", "0", Field(std::uint32_t{0})},
                    ValueCase{"hodc", "4294967295", Field(std::uint32_t{4294967295u})},
                    ValueCase{"hodc", "4294967296", kFails}, ValueCase{"hodc", "-1", kFails},
                    ValueCase{"hodc", "-0", kFails}, ValueCase{"hodc", "1.0", kFails},
                    ValueCase{"hodc", "1e0", kFails}, ValueCase{"hodc", "18446744073709551615", kFails},
                    ValueCase{"hodc", "null", kFails}, ValueCase{"hodc", nullptr, kFails},
                    ValueCase{"hodc", "\"3\"", kFails}, ValueCase{"hodc", "false", kFails}));

// A fixture of its own, because these cases start from an after-hours row and are read back
// through the other field() overload.
class AhRowValues : public testing::TestWithParam<ValueCase> {};

TEST_P(AhRowValues, DecodeByTheTable) { expect_value<AhRow>(GetParam(), ah_row(), "afterhours"); }

// The value rules are those of the snapshot tables, but what is required differs: a null or
// missing chg fails here, while a SymbolRow accepts both. The key prev is required as well.
INSTANTIATE_TEST_SUITE_P(
    Fields, AhRowValues,
    testing::Values(ValueCase{"sym", "\"TSLA\"", Field(std::string("TSLA"))}, ValueCase{"sym", nullptr, kFails},
                    ValueCase{"name", "null", Field(nothing)}, ValueCase{"name", nullptr, Field(nothing)},
                    ValueCase{"name", "1", kFails}, ValueCase{"last", "7", Field(7.0)},
                    ValueCase{"prev", "6.5", Field(6.5)}, ValueCase{"prev", nullptr, kFails},
                    ValueCase{"prev", "null", kFails}, ValueCase{"chg", "7.69", Field(7.69)},
                    ValueCase{"chg", nullptr, kFails}, ValueCase{"chg", "null", kFails},
                    ValueCase{"vol", "-9223372036854775808", Field(std::numeric_limits<std::int64_t>::min())},
                    ValueCase{"vol", "5.0", kFails}, ValueCase{"dvol", "-0", Field(-0.0)},
                    ValueCase{"dvol", nullptr, kFails}));

// ---- Whole rows ----

TEST(DecodeRow, EveryFieldOfASymbolRow) {
    const auto m = decode_message(message("snapshot", {symbol_row().json()}));
    const auto* rows = snapshot_rows(m);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->size(), 1u);
    // The expected values repeat the defaults of symbol_row(), so the two have to be changed
    // together. All fifteen fields are set, which also shows up two fields of the same type being
    // swapped.
    SymbolRow want;
    want.sym = "AAPL";
    want.name = "Apple Inc.";
    want.last = 189.5;
    want.chg = 1.25;
    want.vol = 1200;
    want.rvol = 2.5;
    want.float_shares = 15000000;
    want.gap = -0.75;
    want.hod = 190.25;
    want.hodc = 3;
    want.dvol = 227400.0;
    want.mcap = 2.9e12;
    want.sector = "Technology";
    want.tc = 450;
    want.vpm = 80;
    EXPECT_EQ(rows->front(), want);
}

TEST(DecodeRow, EveryFieldOfAnAhRow) {
    const auto m = decode_message(message("afterhours", {ah_row().json()}));
    const auto* rows = ah_rows(m);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->size(), 1u);
    // The decoder gives an AhRow its search text, so the expected row carries one built from the
    // same symbol and name.
    AhRow want{"NVDA", "Nvidia Corp", 120.5, 110, 9.5454, 50000, 6025000, SearchText("NVDA", "Nvidia Corp")};
    EXPECT_EQ(rows->front(), want);
    EXPECT_EQ(rows->front().search.name_upper(), "NVIDIA CORP");
}

TEST(DecodeRow, NameUpperIsTheFullUnicodeUpperCase) {
    struct Case {
        const char* name;
        const char* upper;
    };
    // Upper-casing can change the length of a text: the sharp s becomes "SS", and the three-byte
    // ligature in the last case becomes the two letters "FI", so that name shrinks from five bytes
    // to four. Code using name_upper() cannot carry byte positions over from the name. The literal
    // is split before "e AG" because e is a hex digit.
    for (const Case& c : {Case{"Snap Inc.", "SNAP INC."}, Case{"Stra\xc3\x9f" "e AG", "STRASSE AG"},
                          Case{"\xc3\xa9l\xc3\xa9gant", "\xc3\x89L\xc3\x89GANT"}, Case{"", ""},
                          Case{"\xef\xac\x81ne", "FINE"}}) {
        // A stored row's upper-case name is kept with its search text.
        auto m = decode_message(message("snapshot", {symbol_row().set("name", feed_text::quoted(c.name)).json()}));
        ASSERT_NE(snapshot_rows(m), nullptr) << c.name;
        RowMap stored;
        // The search text of a SymbolRow is read back from the map, at index 0 because this row is
        // the first one stored. An AhRow carries its own, as checked further down.
        stored.upsert(snapshot_rows(m)->front());
        EXPECT_EQ(stored.search_texts()[0].name_upper(), c.upper);
        // This also holds for the case with the empty name: an empty text is still a name.
        EXPECT_TRUE(stored.search_texts()[0].has_name());
        m = decode_message(message("afterhours", {ah_row().set("name", feed_text::quoted(c.name)).json()}));
        ASSERT_NE(ah_rows(m), nullptr) << c.name;
        EXPECT_EQ(ah_rows(m)->front().search.name_upper(), c.upper);
    }
    // A null name has the same empty upper-case text as the name "", so has_name() is what tells
    // the two apart.
    const auto m = decode_message(message("snapshot", {symbol_row().set("name", "null").json()}));
    ASSERT_NE(snapshot_rows(m), nullptr);
    RowMap stored;
    stored.upsert(snapshot_rows(m)->front());
    EXPECT_EQ(stored.search_texts()[0].name_upper(), "");
    EXPECT_FALSE(stored.search_texts()[0].has_name());
}

struct RowCase {
    // A std::string and not a char pointer, because some descriptions are put together in a loop.
    std::string what;
    std::string row;  // one element of "symbols"
    bool decodes;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.what; }

class SnapshotRows : public testing::TestWithParam<RowCase> {};

// Checks acceptance alone; the decoded values are compared in other tests. The row's text is
// printed on failure because the description does not show it.
TEST_P(SnapshotRows, DecodeOrFail) {
    EXPECT_EQ(decode_message(message("snapshot", {GetParam().row})).has_value(), GetParam().decodes)
        << GetParam().row;
}

// Each case starts from a fresh, complete row, so its one change decides the outcome.
std::vector<RowCase> symbol_row_cases() {
    std::vector<RowCase> cases;
    // A second occurrence of any field key fails, whatever its value.
    for (const char* key : {"sym", "name", "last", "chg", "vol", "rvol", "float", "gap", "hod", "hodc", "dvol", "mcap",
                            "sector", "tc", "vpm"})
        cases.push_back({std::string("duplicate ") + key, symbol_row().add(key, "null").json(), false});
    // Equal values do not excuse a repeated key.
    cases.push_back({"sym twice, equal values", symbol_row().add("sym", "\"AAPL\"").json(), false});
    cases.push_back({"vol twice, equal values", symbol_row().add("vol", "1200").json(), false});
    // The first null leaves the field empty, so a decoder that looked for a value already in place
    // would miss the second one. Which keys have been seen has to be tracked apart from the
    // values.
    cases.push_back({"optional name twice, both null", symbol_row().set("name", "null").add("name", "null").json(), false});
    // Keys that the row type does not know are skipped with whatever they hold, so they may repeat
    // and may change type.
    cases.push_back({"unknown member twice", symbol_row().add("x", "1").add("x", "[1,{\"a\":[]}]").json(), true});
    cases.push_back({"prev is not a SymbolRow key", symbol_row().add("prev", "\"a\"").add("prev", "{}").json(), true});
    cases.push_back({"unknown nested values", symbol_row().add("meta", R"({"a":[1,2,{"b":null}],"c":"d"})").json(), true});
    cases.push_back({"key with escapes", symbol_row().drop("sym").add("s\\u0079m", "\"AAPL\"").json(), true});
    cases.push_back({"key with escape twice", symbol_row().add("s\\u0079m", "\"AAPL\"").json(), false});
    // Matching is case-sensitive: "Sym" is an unknown key to be ignored, and "VOL" does not stand
    // in for a missing vol.
    cases.push_back({"key differing in case is unknown", symbol_row().add("Sym", "1").json(), true});
    cases.push_back({"required key only in another case", symbol_row().drop("vol").add("VOL", "1").json(), false});
    cases.push_back({"members in reverse order", feed_text::Row{{"vpm", "80"}, {"tc", "450"}, {"dvol", "1"},
                                                                 {"hodc", "3"}, {"hod", "1"}, {"vol", "1"},
                                                                 {"last", "1"}, {"sym", "\"Z\""}}.json(), true});
    // These eight keys are required; the seven others may be left out.
    cases.push_back({"only the required keys", feed_text::Row{{"sym", "\"Z\""}, {"last", "1"}, {"vol", "1"},
                                                               {"hod", "1"}, {"hodc", "0"}, {"dvol", "1"},
                                                               {"tc", "0"}, {"vpm", "0"}}.json(), true});
    // In the positional form a value's place decides its field, so an optional field that is empty
    // has to be written as null and cannot be left out.
    cases.push_back({"positional, 15 values", symbol_row().array(), true});
    cases.push_back({"positional, optionals null",
                     R"(["A",null,1.5,null,10,null,null,null,2,0,15,null,null,1,1])", true});
    // The count must match exactly: 14 and 16 values fail, and so do the seven of an after-hours
    // row.
    cases.push_back({"positional, 14 values", symbol_row().drop("vpm").array(), false});
    cases.push_back({"positional, 16 values", symbol_row().add("x", "1").array(), false});
    cases.push_back({"positional, 7 values", ah_row().array(), false});
    cases.push_back({"positional, wrong type in place", symbol_row().set("vol", "\"x\"").array(), false});
    cases.push_back({"positional, required null", symbol_row().set("hod", "null").array(), false});
    cases.push_back({"empty array", "[]", false});
    cases.push_back({"empty object", "{}", false});
    cases.push_back({"row is null", "null", false});
    cases.push_back({"row is a number", "1", false});
    cases.push_back({"row is a string", "\"AAPL\"", false});
    cases.push_back({"row is true", "true", false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, SnapshotRows, testing::ValuesIn(symbol_row_cases()));

// Runs its rows in an "afterhours" message, where another set of keys is known and required.
class AfterHoursRows : public testing::TestWithParam<RowCase> {};

TEST_P(AfterHoursRows, DecodeOrFail) {
    EXPECT_EQ(decode_message(message("afterhours", {GetParam().row})).has_value(), GetParam().decodes)
        << GetParam().row;
}

// Which keys are known depends on the message type. For an after-hours row rvol and hodc are
// unknown, so they may repeat and hold any value, even "x" or -1. A full SymbolRow therefore lacks
// just prev, and adding it makes the row valid. The positional form takes exactly seven values.
INSTANTIATE_TEST_SUITE_P(
    Rows, AfterHoursRows,
    testing::Values(RowCase{"object", ah_row().json(), true}, RowCase{"positional, 7 values", ah_row().array(), true},
                    RowCase{"positional, 15 values", symbol_row().array(), false},
                    RowCase{"positional, 6 values", ah_row().drop("dvol").array(), false},
                    RowCase{"prev twice", ah_row().add("prev", "1").json(), false},
                    RowCase{"chg twice", ah_row().add("chg", "1").json(), false},
                    RowCase{"SymbolRow-only keys repeat freely",
                            ah_row().add("rvol", "1").add("rvol", "\"x\"").add("hodc", "-1").add("hodc", "{}").json(),
                            true},
                    RowCase{"a full SymbolRow lacks prev", symbol_row().json(), false},
                    RowCase{"a full SymbolRow with prev", symbol_row().add("prev", "1").json(), true}));

// The case tables show that positional rows are accepted; this test shows that each value also
// lands in the same field as in the object form, for both row types.
TEST(DecodeRow, PositionalRowsEqualObjectRows) {
    const auto by_name = decode_message(message("snapshot", {symbol_row().json()}));
    const auto by_place = decode_message(message("snapshot", {symbol_row().array()}));
    ASSERT_NE(snapshot_rows(by_name), nullptr);
    ASSERT_NE(snapshot_rows(by_place), nullptr);
    EXPECT_EQ(*snapshot_rows(by_name), *snapshot_rows(by_place));

    const auto ah_by_name = decode_message(message("afterhours", {ah_row().json()}));
    const auto ah_by_place = decode_message(message("afterhours", {ah_row().array()}));
    ASSERT_NE(ah_rows(ah_by_name), nullptr);
    ASSERT_NE(ah_rows(ah_by_place), nullptr);
    EXPECT_EQ(*ah_rows(ah_by_name), *ah_rows(ah_by_place));
}

// The decoder returns the rows as sent: it does not sort them or merge equal symbols, so "B" comes
// back twice. Object and positional rows may be mixed in one list.
TEST(DecodeRow, RowsKeepTheirOrderAndRepeats) {
    const auto m = decode_message(message("afterhours", {ah_row("B").json(), ah_row("A").array(), ah_row("B").json()}));
    const auto* rows = ah_rows(m);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].sym, "B");
    EXPECT_EQ((*rows)[1].sym, "A");
    EXPECT_EQ((*rows)[2].sym, "B");
}

// The bad row stands once between good rows and once last, so rows already decoded must not come
// back as a partial result. The two faults are a missing key and a value of the wrong kind.
TEST(DecodeRow, OneBadRowFailsTheWholeMessage) {
    for (const std::string& bad : {symbol_row("X").drop("sym").json(), symbol_row("X").set("vol", "1.5").json()}) {
        EXPECT_FALSE(decode_message(message("snapshot", {symbol_row("A").json(), bad, symbol_row("B").json()})));
        EXPECT_FALSE(decode_message(message("update", {symbol_row("A").json(), bad})));
    }
}

// ---- Messages ----

enum class Is { failure, snapshot, update, afterhours, ping };

struct MessageCase {
    const char* what;
    std::string text;
    Is expect;
    // The default suits failures, pings and empty lists, so just the cases with rows give a
    // number.
    std::size_t rows = 0;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.what; }

Is kind_of(const std::optional<FeedMessage>& m) {
    if (!m) return Is::failure;
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Snapshot>) return Is::snapshot;
            if constexpr (std::is_same_v<T, Update>) return Is::update;
            if constexpr (std::is_same_v<T, AfterHoursGainers>) return Is::afterhours;
            // Whatever is left counts as a ping. A type added to FeedMessage needs a branch of its
            // own above, or it would be reported as a ping.
            return Is::ping;
        },
        *m);
}

// A failed decode counts as zero rows, the same as a ping or an empty list, so this number says
// something only together with kind_of().
std::size_t row_count_of(const std::optional<FeedMessage>& m) {
    if (!m) return 0;
    return std::visit(
        [](const auto& v) -> std::size_t {
            // Ping has no symbols member, so the branch must be settled at compile time for the
            // visitor to compile.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Ping>)
                return 0;
            else
                return v.symbols.size();
        },
        *m);
}

class Messages : public testing::TestWithParam<MessageCase> {};

TEST_P(Messages, DecodeToTheRightVariant) {
    const MessageCase& c = GetParam();
    const auto m = decode_message(c.text);
    EXPECT_EQ(kind_of(m), c.expect) << c.text;
    EXPECT_EQ(row_count_of(m), c.rows) << c.text;
}

const std::string kRow = symbol_row().json();
const std::string kAh = ah_row().json();

INSTANTIATE_TEST_SUITE_P(
    Tags, Messages,
    testing::Values(
        MessageCase{"ping", R"({"type":"ping"})", Is::ping},
        MessageCase{"ping with extras", R"({"type":"ping","ts":1712345678901,"seq":7,"x":{"y":[null]}})", Is::ping},
        MessageCase{"ping ignores symbols", R"({"type":"ping","symbols":null})", Is::ping},
        MessageCase{"ping ignores repeated symbols", R"({"symbols":1,"symbols":[2],"type":"ping"})", Is::ping},
        MessageCase{"ping ignores bad rows before the tag", R"({"symbols":[{"sym":1},[1,2]],"type":"ping"})", Is::ping},
        MessageCase{"snapshot", message("snapshot", {kRow, symbol_row("MSFT").json()}), Is::snapshot, 2},
        MessageCase{"update", message("update", {kRow}), Is::update, 1},
        MessageCase{"afterhours", message("afterhours", {kAh}), Is::afterhours, 1},
        MessageCase{"empty snapshot", R"({"type":"snapshot","symbols":[]})", Is::snapshot},
        MessageCase{"empty afterhours", R"({"type":"afterhours","symbols":[]})", Is::afterhours},
        MessageCase{"tag in capitals", R"({"type":"Ping"})", Is::failure},
        MessageCase{"tag in upper case", R"({"type":"SNAPSHOT","symbols":[]})", Is::failure},
        MessageCase{"tag with spaces", R"({"type":" ping"})", Is::failure},
        MessageCase{"tag with a trailing space", R"({"type":"ping "})", Is::failure},
        MessageCase{"tag 0", R"({"type":0})", Is::failure},
        MessageCase{"tag null", R"({"type":null})", Is::failure},
        MessageCase{"tag in an array", R"({"type":["ping"]})", Is::failure},
        MessageCase{"unknown tag", R"({"type":"pong"})", Is::failure},
        MessageCase{"no type", R"({"symbols":[]})", Is::failure},
        MessageCase{"empty object", "{}", Is::failure},
        MessageCase{"type twice", R"({"type":"ping","type":"ping"})", Is::failure},
        MessageCase{"type twice, other tags", R"({"type":"snapshot","symbols":[],"type":"update"})", Is::failure},
        MessageCase{"type key with escapes", R"({"t\u0079pe":"ping"})", Is::ping},
        MessageCase{"tag with escapes", R"({"type":"p\u0069ng"})", Is::ping},
        MessageCase{"Type is not type", R"({"Type":"ping"})", Is::failure}));

// Rows that come before the tag are held to the same rules as rows after it. A SymbolRow fails
// under "afterhours" because it lacks prev, and an AhRow fails under "update" because it lacks
// keys such as hod and tc. Unlike in a ping, symbols is required here, must be an array and may
// not repeat. Unknown members, such as "a" given twice, are still ignored.
INSTANTIATE_TEST_SUITE_P(
    Symbols, Messages,
    testing::Values(
        MessageCase{"no symbols", R"({"type":"snapshot"})", Is::failure},
        MessageCase{"symbols null", R"({"type":"snapshot","symbols":null})", Is::failure},
        MessageCase{"symbols an object", R"({"type":"update","symbols":{}})", Is::failure},
        MessageCase{"symbols a string", R"({"type":"afterhours","symbols":"[]"})", Is::failure},
        MessageCase{"symbols twice", R"({"type":"snapshot","symbols":[],"symbols":[]})", Is::failure},
        MessageCase{"symbols twice before type", R"({"symbols":[],"symbols":[],"type":"snapshot"})", Is::failure},
        MessageCase{"symbols null before type", R"({"symbols":null,"type":"update"})", Is::failure},
        MessageCase{"symbols before type", "{\"symbols\":[" + kRow + "],\"type\":\"snapshot\"}", Is::snapshot, 1},
        MessageCase{"afterhours rows before type", "{\"symbols\":[" + kAh + "," + ah_row().array() +
                                                       "],\"type\":\"afterhours\"}",
                    Is::afterhours, 2},
        MessageCase{"SymbolRows under afterhours before type", "{\"symbols\":[" + kRow + "],\"type\":\"afterhours\"}",
                    Is::failure},
        MessageCase{"AhRows under update before type", "{\"symbols\":[" + kAh + "],\"type\":\"update\"}",
                    Is::failure},
        MessageCase{"bad row before type", R"({"symbols":[5],"type":"snapshot"})", Is::failure},
        MessageCase{"positional row of 8 before type",
                    R"({"symbols":[[1,2,3,4,5,6,7,8]],"type":"afterhours"})", Is::failure},
        MessageCase{"extra members ignored", "{\"a\":[{}],\"type\":\"update\",\"b\":1,\"symbols\":[" + kRow +
                                                 "],\"a\":\"again\"}",
                    Is::update, 1},
        MessageCase{"symbols key with escapes", "{\"type\":\"update\",\"symbol\\u0073\":[" + kRow + "]}", Is::update,
                    1}));

// A message can be positional too, with the tag first and the rows second. The number of elements
// is exact: one for a ping, two for the others. That makes ["ping",[]] fail although the object
// form of a ping ignores its symbols. The rows inside may be in either form, whatever the form of
// the message.
INSTANTIATE_TEST_SUITE_P(
    PositionalMessages, Messages,
    testing::Values(MessageCase{"ping", R"(["ping"])", Is::ping},
                    MessageCase{"snapshot", "[\"snapshot\",[" + kRow + "," + symbol_row().array() + "]]", Is::snapshot, 2},
                    MessageCase{"update", R"(["update",[]])", Is::update},
                    MessageCase{"afterhours", "[\"afterhours\",[" + ah_row().array() + "]]", Is::afterhours, 1},
                    MessageCase{"ping with rows", R"(["ping",[]])", Is::failure},
                    MessageCase{"snapshot without rows", R"(["snapshot"])", Is::failure},
                    MessageCase{"snapshot with a third element", R"(["snapshot",[],[]])", Is::failure},
                    MessageCase{"rows null", R"(["snapshot",null])", Is::failure},
                    MessageCase{"rows an object", R"(["update",{}])", Is::failure},
                    MessageCase{"empty array", "[]", Is::failure},
                    MessageCase{"tag not first", R"([[],"snapshot"])", Is::failure},
                    MessageCase{"tag not a string", R"([1,[]])", Is::failure},
                    MessageCase{"unknown tag", R"(["Ping"])", Is::failure},
                    MessageCase{"bad row", R"(["snapshot",[{}]])", Is::failure}));

// The text must be one strict JSON value with nothing but JSON whitespace around it. Ignored
// members are not exempt: invalid UTF-8, a raw tab or 1e400 under "x" fails a ping, while a
// 30-digit integer passes because it fits a double. The trailing NUL case gives its length, 15
// characters plus the NUL, since a string made from the literal alone would end before it.
INSTANTIATE_TEST_SUITE_P(
    Syntax, Messages,
    testing::Values(
        MessageCase{"empty text", "", Is::failure}, MessageCase{"whitespace only", " \t\r\n", Is::failure},
        MessageCase{"surrounding whitespace", " \t\r\n{\"type\":\"ping\"} \t\r\n", Is::ping},
        MessageCase{"trailing line feed", "{\"type\":\"ping\"}\n", Is::ping},
        MessageCase{"second value", R"({"type":"ping"}{"type":"ping"})", Is::failure},
        MessageCase{"trailing garbage", R"({"type":"ping"}x)", Is::failure},
        MessageCase{"trailing comma char", R"({"type":"ping"},)", Is::failure},
        MessageCase{"trailing NUL", std::string("{\"type\":\"ping\"}\0", 16), Is::failure},
        MessageCase{"form feed is not whitespace", "{\"type\":\"ping\"}\f", Is::failure},
        MessageCase{"unterminated", R"({"type":"ping")", Is::failure},
        MessageCase{"line comment", "{\"type\":\"ping\"} // c", Is::failure},
        MessageCase{"block comment", R"({/* c */"type":"ping"})", Is::failure},
        MessageCase{"trailing comma in object", R"({"type":"ping",})", Is::failure},
        MessageCase{"trailing comma in array", R"({"type":"snapshot","symbols":[],})", Is::failure},
        MessageCase{"trailing comma in rows", "{\"type\":\"snapshot\",\"symbols\":[" + kRow + ",]}", Is::failure},
        MessageCase{"single quotes", R"({'type':'ping'})", Is::failure},
        MessageCase{"NaN", R"({"type":"ping","x":NaN})", Is::failure},
        MessageCase{"Infinity", R"({"type":"ping","x":-Infinity})", Is::failure},
        MessageCase{"leading zero", R"({"type":"ping","x":01})", Is::failure},
        MessageCase{"leading plus", R"({"type":"ping","x":+1})", Is::failure},
        MessageCase{"bare dot", R"({"type":"ping","x":.5})", Is::failure},
        MessageCase{"too large a number in an ignored member", R"({"type":"ping","x":1e400})", Is::failure},
        MessageCase{"huge integer in an ignored member", R"({"type":"ping","x":123456789012345678901234567890})",
                    Is::ping},
        MessageCase{"invalid UTF-8 in an ignored string", "{\"type\":\"ping\",\"x\":\"\xff\"}", Is::failure},
        MessageCase{"overlong UTF-8", "{\"type\":\"ping\",\"x\":\"\xc0\xaf\"}", Is::failure},
        MessageCase{"raw control character in a string", "{\"type\":\"ping\",\"x\":\"a\tb\"}", Is::failure},
        MessageCase{"bad escape", R"({"type":"ping","x":"\x41"})", Is::failure},
        MessageCase{"top-level string", R"("ping")", Is::failure},
        MessageCase{"top-level null", "null", Is::failure},
        MessageCase{"top-level number", "0", Is::failure}));

// nested(3) gives {"type":"ping","x":[[]]}. The depth must be at least 1, because 0 - 1 wraps to
// the largest size_t.
std::string nested(std::size_t depth) {
    // The message object is level 1; the ignored member holds the other levels.
    return "{\"type\":\"ping\",\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(DecodeMessage, NestingOf127LevelsPassesAnd128Fails) {
    EXPECT_TRUE(decode_message(nested(127)).has_value());
    EXPECT_FALSE(decode_message(nested(128)).has_value());
    // Far beyond the limit the result must still be an ordinary failure, not an exhausted stack.
    EXPECT_FALSE(decode_message(nested(5000)).has_value());

    // The same limit counts the message, the rows array and the row.
    auto row_with_depth = [](std::size_t total) {
        // The message, the rows array and the row take three levels, so a total of 127 leaves 124
        // brackets for the unknown member. A total below 3 would wrap.
        const std::size_t extra = total - 3;
        return message("snapshot",
                       {symbol_row().add("x", std::string(extra, '[') + std::string(extra, ']')).json()});
    };
    EXPECT_TRUE(decode_message(row_with_depth(127)).has_value());
    EXPECT_FALSE(decode_message(row_with_depth(128)).has_value());
}

TEST(DecodeMessage, SymbolsBeforeTypeDecodesLikeAfter) {
    // One object row, one positional row and one with escapes, so that both row forms and
    // unescaped text are compared for the two member orders.
    const std::vector<std::string> rows = {symbol_row("A").json(), symbol_row("B").array(),
                                           symbol_row("C").set("name", R"("Caf\u00e9 \"x\"")").json()};
    const auto after = decode_message(message("update", rows));
    const auto before = decode_message("{\"symbols\":" + feed_text::rows_json(rows) + ",\"type\":\"update\"}");
    // Checked first because std::get throws when the message holds another type.
    ASSERT_EQ(kind_of(after), Is::update);
    ASSERT_EQ(kind_of(before), Is::update);
    EXPECT_EQ(std::get<Update>(*after).symbols, std::get<Update>(*before).symbols);
    EXPECT_EQ(std::get<Update>(*before).symbols[2].name, "Caf\xc3\xa9 \"x\"");
}

TEST(DecodeMessage, LongEscapedStringsSurviveTheParserBuffer) {
    // Long escaped texts reach the decoder in several parts.
    std::string name, want;
    // Each round adds seven characters of JSON and three bytes of decoded text: 21,000 characters
    // in, 9,000 bytes out. A decoder that kept just the last part, or dropped one, would give a
    // shorter text.
    for (int i = 0; i < 3000; ++i) {
        name += "\\u00e9x";
        want += "\xc3\xa9x";
    }
    // Spells "sector" with an escaped s. The plain member is dropped from the row below, as the
    // two together would count as a repeated key.
    std::string key = "\\u0073ector";
    // Long escaped keys, ignored ones, arrive in parts too; the keys after them still match.
    std::string long_key;
    for (int i = 0; i < 3000; ++i) long_key += "\\u0078y";
    // The long key goes in front of all the others, so that every key after it has to match once
    // it has been skipped. substr(1) cuts the opening brace of the built row, since this text
    // already begins with its own.
    const std::string row = "{\"" + long_key + "\":[1]," +
                            symbol_row().set("name", '"' + name + '"').drop("sector").add(key, '"' + name + '"').json().substr(1);
    // The rows are read after the tag, before the tag, and after a long ignored key in the message
    // itself, so long strings are tried in each of these places.
    for (const std::string& text :
         {message("snapshot", {row}), "{\"symbols\":[" + row + "],\"type\":\"snapshot\"}",
          "{\"" + long_key + "\":0,\"type\":\"snapshot\",\"symbols\":[" + row + "]}"}) {
        const auto m = decode_message(text);
        ASSERT_NE(snapshot_rows(m), nullptr);
        EXPECT_EQ(snapshot_rows(m)->front().name, want);
        EXPECT_EQ(snapshot_rows(m)->front().sector, want);
    }
}

}  // namespace
