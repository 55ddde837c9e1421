/*
 * Checks the JSON that the simulated market sends and the helpers that write it. A test asks a
 * Market for a snapshot, update or after-hours message, rows_of parses it and checks its type, and
 * check_row compares rows with a field list and brings both row forms, object and array, to one
 * object by key. Calls to update move the market's state, so the order of calls matters where two
 * markets or two snapshots are compared. The last tests cover the string and number writers and
 * the reading of a query parameter.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <set>
#include <string>

#include "sim/market.hpp"
#include "sim/server.hpp"

namespace varediz::sim {
namespace {

namespace json = boost::json;

enum class Type { text, number, integer, uint32 };
// One field of a row. Optional means that the key may be left out of an object row or hold null; a
// field that is not optional must be there with a fitting value.
struct FieldRule {
    const char* key;
    Type type;
    bool optional;
};

// The order matters: a row sent as an array has no keys, and check_row names its values by their
// place in this list.
constexpr FieldRule kSymbolFields[] = {
    {"sym", Type::text, false},     {"name", Type::text, true},    {"last", Type::number, false},
    {"chg", Type::number, true},    {"vol", Type::integer, false}, {"rvol", Type::number, true},
    {"float", Type::integer, true}, {"gap", Type::number, true},   {"hod", Type::number, false},
    {"hodc", Type::uint32, false},  {"dvol", Type::number, false}, {"mcap", Type::number, true},
    {"sector", Type::text, true},   {"tc", Type::integer, false},  {"vpm", Type::integer, false},
};
constexpr FieldRule kAhFields[] = {
    {"sym", Type::text, false},    {"name", Type::text, true},   {"last", Type::number, false},
    {"prev", Type::number, false}, {"chg", Type::number, false}, {"vol", Type::integer, false},
    {"dvol", Type::number, false},
};

// What the client's decoder accepts for one field.
bool value_fits(const json::value& v, Type type) {
    switch (type) {
    case Type::text: return v.is_string();
    // Takes whole numbers as well, so a price written as 5 passes. The reverse does not hold: 5.0
    // is parsed as a double and fails as an integer.
    case Type::number: return v.is_number();
    // Boost.JSON may hold a whole number as signed or unsigned, so both kinds are accepted as long
    // as the value fits a signed 64-bit field.
    case Type::integer: return v.is_int64() || (v.is_uint64() && v.as_uint64() <= INT64_MAX);
    case Type::uint32:
        return (v.is_int64() && v.as_int64() >= 0 && v.as_int64() <= UINT32_MAX) ||
               (v.is_uint64() && v.as_uint64() <= UINT32_MAX);
    }
    return false;
}

// Checks one row against the field list; returns its fields by key (null for empty ones).
template <std::size_t N>
json::object check_row(const json::value& row, const FieldRule (&fields)[N], bool& positional) {
    json::object out;
    positional = row.is_array();
    if (positional) {
        const auto& values = row.as_array();
        EXPECT_EQ(values.size(), N);
        // Stops at the shorter of the two lengths, so a row with a wrong number of values is
        // reported above without reading past its end.
        for (std::size_t i = 0; i < N && i < values.size(); ++i) out[fields[i].key] = values[i];
    } else {
        EXPECT_TRUE(row.is_object());
        // The caller then gets an object without keys, so its first at() throws and ends the test.
        if (!row.is_object()) return out;
        for (const auto& [key, value] : row.as_object()) {
            bool known = false;
            for (const auto& f : fields) known |= key == f.key;
            EXPECT_TRUE(known) << key;
            out[key] = value;
        }
    }
    // The second pass runs for both row forms. It writes null for each key that is absent, so
    // callers can use at() with any key of the list without asking first whether the row had it.
    for (const auto& f : fields) {
        const json::value* v = out.if_contains(f.key);
        if (!v || v->is_null()) {
            EXPECT_TRUE(f.optional) << f.key << " missing in " << json::serialize(row);
            out[f.key] = nullptr;
        } else {
            EXPECT_TRUE(value_fits(*v, f.type)) << f.key << " in " << json::serialize(row);
        }
    }
    return out;
}

// The array is returned as a copy because the parsed message it belongs to ends with this
// function.
json::array rows_of(const std::string& text, const char* type) {
    const json::value message = json::parse(text);
    EXPECT_EQ(message.at("type"), type);
    return message.at("symbols").as_array();
}

bool is_ascii(std::string_view s) {
    // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and
    // compare as less than 0x80.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Looks at a market large enough for each variation to occur. Ten percent of 3000 rows is about
// 300 positional ones, and the bounds of 150 and 600 leave wide room around that. The seed is
// fixed by the config, so the counts do not change from run to run.
TEST(Market, SnapshotRowsAreWhatTheFeedPromises) {
    MarketConfig config;
    config.symbols = 3000;
    config.positional_percent = 10;
    Market market(config);
    const auto rows = rows_of(market.snapshot(), "snapshot");
    ASSERT_EQ(rows.size(), 3000u);

    std::set<std::string> syms, sectors;
    std::size_t positional_rows = 0, omitted = 0, nulls = 0, foreign_names = 0;
    for (const auto& row : rows) {
        bool positional = false;
        const json::object fields = check_row(row, kSymbolFields, positional);
        positional_rows += positional;
        // The test for positional comes first because as_object would fail on an array row. 15 is
        // the length of kSymbolFields.
        if (!positional && row.as_object().size() < 15) ++omitted;
        // Counts keys that were left out together with those sent as null, since check_row turns
        // both into null.
        for (const auto& [key, value] : fields) nulls += value.is_null();
        const std::string sym(fields.at("sym").as_string());
        EXPECT_TRUE(syms.insert(sym).second) << "repeated " << sym;
        EXPECT_FALSE(sym.empty());
        for (char c : sym) EXPECT_TRUE(c >= 'A' && c <= 'Z') << sym;
        if (fields.at("sector").is_string()) sectors.insert(std::string(fields.at("sector").as_string()));
        if (fields.at("name").is_string() && !is_ascii(fields.at("name").as_string())) ++foreign_names;
        EXPECT_GT(fields.at("last").to_number<double>(), 0);
        // The high may lie up to 0.1 percent below the last price, which leaves room for rounding:
        // with last at 100, a hod of 99.9 passes.
        EXPECT_GE(fields.at("hod").to_number<double>(), fields.at("last").to_number<double>() * 0.999);
        EXPECT_GT(fields.at("vol").to_number<std::int64_t>(), 0);
        EXPECT_GT(fields.at("tc").to_number<std::int64_t>(), 0);
    }
    EXPECT_EQ(sectors.size(), kSectors.size());
    EXPECT_GT(positional_rows, 150u);
    EXPECT_LT(positional_rows, 600u);
    EXPECT_GT(omitted, 0u);
    EXPECT_GT(nulls, 0u);
    EXPECT_GT(foreign_names, 10u);
}

// Both markets get the same calls in the same order, and each message must match to the byte. The
// final check compares two configs that differ only in the seed.
TEST(Market, SameSeedSameMessages) {
    MarketConfig config;
    config.symbols = 200;
    Market a(config), b(config);
    EXPECT_EQ(a.snapshot(), b.snapshot());
    EXPECT_EQ(a.update(20, 1.0), b.update(20, 1.0));
    EXPECT_EQ(a.afterhours(10), b.afterhours(10));
    config.seed = 2;
    EXPECT_NE(Market(config).snapshot(), Market(MarketConfig{.symbols = 200}).snapshot());
}

// Snapshots taken before and after 20 updates must differ. A request for more rows than there are
// symbols is capped at one row per symbol, 50 here.
TEST(Market, UpdatesMoveTheMarketAndKeepTheFormat) {
    MarketConfig config;
    config.symbols = 50;
    Market market(config);
    const auto before = rows_of(market.snapshot(), "snapshot");
    bool changed = false;
    for (int i = 0; i < 20; ++i) {
        const auto rows = rows_of(market.update(10, 5.0), "update");
        ASSERT_EQ(rows.size(), 10u);
        for (const auto& row : rows) {
            bool positional = false;
            check_row(row, kSymbolFields, positional);
        }
    }
    changed = rows_of(market.snapshot(), "snapshot") != before;
    EXPECT_TRUE(changed);
    // More rows asked for than there are symbols: every message still holds valid rows.
    EXPECT_EQ(rows_of(market.update(500, 1.0), "update").size(), 50u);
}

TEST(Market, AnUpdatePoolNamesEverySymbolInUpdatesOfTheAskedSize) {
    MarketConfig config;
    config.symbols = 200;
    Market market(config);
    const auto pool = update_pool(market, 40);
    // One round over 200 symbols takes 200 / 40 = 5 messages, and five rounds make 25.
    EXPECT_EQ(pool.size(), 25u);  // every symbol about five times
    std::set<std::string> named;
    for (const auto& text : pool) {
        const auto rows = rows_of(text, "update");
        ASSERT_EQ(rows.size(), 40u);
        // Reading by key works only for object rows, so this relies on the default config sending
        // no positional ones.
        for (const auto& row : rows) named.insert(std::string(row.as_object().at("sym").as_string()));
    }
    // Each symbol is missed with a chance of about e^-5 per symbol.
    EXPECT_GE(named.size(), 195u);
}

TEST(Market, AfterHoursListsTheLargestGainersFirst) {
    MarketConfig config;
    config.symbols = 300;
    Market market(config);
    const auto rows = rows_of(market.afterhours(25), "afterhours");
    ASSERT_EQ(rows.size(), 25u);
    // Starts above any real change, so the first row passes the comparison.
    double previous = 1e300;
    for (const auto& row : rows) {
        bool positional = false;
        const auto fields = check_row(row, kAhFields, positional);
        const double chg = fields.at("chg").to_number<double>();
        EXPECT_LE(chg, previous + 0.01);  // rounded to cents
        previous = chg;
    }
    const json::value ping = json::parse(market.ping());
    EXPECT_EQ(ping.at("type"), "ping");
}

TEST(Market, JsonPiecesAreValid) {
    std::string out;
    append_json_string(out, "a\"b\\c\n\x01 \xC3\xA9");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\u000a\\u0001 \xC3\xA9\"");
    EXPECT_EQ(json::parse(out).as_string(), "a\"b\\c\n\x01 \xC3\xA9");
    for (double v : {0.0, 1.25, 12.34, 0.0001, 1e21, -3.5}) {
        std::string number;
        append_json_number(number, v);
        EXPECT_EQ(json::parse(number).to_number<double>(), v) << number;
    }
    // JSON has no NaN or infinity: such values go out as 0.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        std::string number;
        append_json_number(number, v);
        EXPECT_EQ(number, "0") << v;
    }
}

struct QueryCase {
    const char* target;
    // No value means that the parameter is not in the target; an empty string means that it is
    // there without text.
    std::optional<std::string> value;
};

TEST(QueryValue, DecodesTheNamedParameter) {
    // The name must match as a whole, so my_api_key does not count, and the first of several wins.
    // An escape cut short, such as %2 at the end, stays as it is.
    const QueryCase cases[] = {
        {"/api/ws/scanner", std::nullopt},
        {"/api/ws/scanner?api_key=", ""},
        {"/api/ws/scanner?api_key", ""},
        {"/x?region=us&api_key=k1", "k1"},
        {"/x?api_key=a%26b%23c%20d", "a&b#c d"},
        {"/x?api_key=%c3%a9%2", "\xC3\xA9%2"},
        {"/x?my_api_key=1", std::nullopt},
        {"/x?api_key=first&api_key=second", "first"},
    };
    for (const auto& c : cases) EXPECT_EQ(query_value(c.target, "api_key"), c.value) << c.target;
}

}  // namespace
}  // namespace varediz::sim
