// Random feed texts, mostly well-formed with a few faults mixed in, must decode exactly as the
// plain tree-walking reference decoder decodes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "model/message.hpp"
#include "reference_decode.hpp"

namespace {

using namespace varediz::model;

// Every choice draws from one engine, so a seed fixes the whole run of texts under a given
// standard library. Adding, removing or reordering a draw changes what the later choices give.
class Texts {
public:
    explicit Texts(std::uint64_t seed) : rng_(seed) {}

    std::string message() {
        if (chance(0.15)) return array_message();
        std::vector<std::string> members;
        // The fallback pick_int(0, 2) can also give one, so about 93% of these objects have
        // exactly one type; the rest have none or two.
        const int types = chance(0.9) ? 1 : pick_int(0, 2);
        for (int i = 0; i < types; ++i) members.push_back("\"type\":" + tag());
        const int lists = chance(0.9) ? 1 : pick_int(0, 2);
        for (int i = 0; i < lists; ++i) members.push_back("\"symbols\":" + symbols());
        if (chance(0.3)) members.push_back("\"seq\":" + any_value());
        // Puts symbols before type about as often as after it, so rows also arrive before their
        // kind is known.
        std::shuffle(members.begin(), members.end(), rng_);
        return "{" + join(members) + "}" + (chance(0.05) ? pick({"\n", " x", "{}", "\t"}) : "");
    }

private:
    enum class Type { text, opt_text, real, opt_real, int64, opt_int64, u32 };

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int pick_int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Both bounds of pick_int are inclusive, hence the size less one. The list must not be empty,
    // or the distribution would get the range 0 to -1.
    std::string pick(std::initializer_list<const char*> options) {
        return *(options.begin() + pick_int(0, static_cast<int>(options.size()) - 1));
    }
    static std::string join(const std::vector<std::string>& parts) {
        std::string out;
        for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
        return out;
    }

    std::string tag() {
        if (chance(0.9)) return pick({"\"snapshot\"", "\"update\"", "\"afterhours\"", "\"ping\""});
        return pick({"\"Ping\"", "\"\"", "0", "null", "[\"ping\"]", "\"upd\\u0061te\""});
    }

    // Mixes kinds and sits on the edges of number ranges: 4294967295 fits 32 unsigned bits and
    // 4294967296 does not, and 1e400 is too large for a double. Some picks still suit the field
    // they land in.
    std::string any_value() {
        return pick({"1", "0", "-0", "-1", "1.5", "1e3", "1E-400", "1e400", "9223372036854775807",
                     "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
                     "18446744073709551616", "4294967295", "4294967296", "null", "true", "\"AB\"", "\"\\u00dfx\"",
                     "[]", "{}", "[1,{\"a\":[]}]", "0.1", "123.456e-2", "1.7976931348623159e308",
                     "123456789012345678.25"});
    }

    std::string valid(Type t) {
        switch (t) {
            case Type::text: return pick({"\"AAPL\"", "\"a\\\"b\"", "\"\\u00e9t\\u00e9\"", "\"\""});
            case Type::opt_text: return chance(0.2) ? "null" : valid(Type::text);
            case Type::real: return pick({"1", "-2.5", "1e3", "0", "-0", "189.52", "2.9e12", "0.000001"});
            case Type::opt_real: return chance(0.2) ? "null" : valid(Type::real);
            case Type::int64: return pick({"5", "-5", "0", "9223372036854775807", "-9223372036854775808"});
            case Type::opt_int64: return chance(0.2) ? "null" : valid(Type::int64);
            case Type::u32: return pick({"0", "7", "4294967295"});
        }
        return "null";
    }

    // any_value() may happen to suit the type, so fewer than 8% of values are wrong. With 15
    // symbol fields even this rate leaves only about 29% of full rows untouched by it, as 0.92 to
    // the 15th power is about 0.29.
    std::string value(Type t) { return chance(0.92) ? valid(t) : any_value(); }

    std::string row(bool ah) {
        // The order here is the positional order, since the array form writes values by place
        // without keys.
        static const std::vector<std::pair<const char*, Type>> symbol_fields = {
            {"sym", Type::text},      {"name", Type::opt_text},    {"last", Type::real},   {"chg", Type::opt_real},
            {"vol", Type::int64},     {"rvol", Type::opt_real},    {"float", Type::opt_int64}, {"gap", Type::opt_real},
            {"hod", Type::real},      {"hodc", Type::u32},         {"dvol", Type::real},   {"mcap", Type::opt_real},
            {"sector", Type::opt_text}, {"tc", Type::int64},       {"vpm", Type::int64}};
        static const std::vector<std::pair<const char*, Type>> ah_fields = {
            {"sym", Type::text}, {"name", Type::opt_text}, {"last", Type::real}, {"prev", Type::real},
            {"chg", Type::real}, {"vol", Type::int64},     {"dvol", Type::real}};
        const auto& fields = ah ? ah_fields : symbol_fields;
        if (chance(0.02)) return any_value();
        if (chance(0.25)) {  // positional
            std::vector<std::string> values;
            for (const auto& f : fields) values.push_back(value(f.second));
            // Makes the row one value short or one too long. When both happen the length is right
            // again, with 1 as the last value.
            if (chance(0.05)) values.pop_back();
            if (chance(0.05)) values.push_back("1");
            return "[" + join(values) + "]";
        }
        std::vector<std::string> members;
        for (const auto& [key, type] : fields) {
            const bool optional = type == Type::opt_text || type == Type::opt_real || type == Type::opt_int64;
            if (chance(optional ? 0.3 : 0.02)) continue;
            members.push_back("\"" + std::string(key) + "\":" + value(type));
            if (chance(0.01)) members.push_back("\"" + std::string(key) + "\":" + value(type));
        }
        // Borrows a key from the other row type, which is an extra key here and may hold anything.
        if (chance(0.2)) members.push_back(std::string("\"") + (ah ? "rvol" : "prev") + "\":" + any_value());
        if (chance(0.2)) members.push_back("\"extra\":" + any_value());
        std::shuffle(members.begin(), members.end(), rng_);
        return "{" + join(members) + "}";
    }

    // Draws the row type without knowing the tag, so an afterhours message can carry symbol rows
    // and the other way round.
    std::string symbols() {
        if (chance(0.03)) return pick({"null", "{}", "5"});
        // Rows mostly match one type; now and then the other.
        const bool ah = chance(0.35);
        std::vector<std::string> rows;
        for (int i = pick_int(0, 4); i > 0; --i) rows.push_back(row(chance(0.97) ? ah : !ah));
        return "[" + join(rows) + "]";
    }

    std::string array_message() {
        std::vector<std::string> items = {tag()};
        if (chance(0.8)) items.push_back(symbols());
        // When the symbols item was left out, this lands in second place and takes the place of
        // the list.
        if (chance(0.05)) items.push_back("[]");
        return "[" + join(items) + "]";
    }

    std::mt19937_64 rng_;
};

TEST(Differential, RandomTextsDecodeLikeTheReference) {
    Texts texts(424242);
    int decoded = 0;
    constexpr int kTexts = 6000;
    for (int i = 0; i < kTexts; ++i) {
        const std::string text = texts.message();
        const auto got = decode_message(text);
        const auto want = reference::decode(text);
        ASSERT_EQ(got, want) << text;
        decoded += got.has_value();
    }
    // Enough texts of each outcome for the comparison to mean something.
    EXPECT_GT(decoded, kTexts / 5);
    // For 6000 texts the count must lie strictly between 1200 and 4800; changing the fault rates
    // above can move it out.
    EXPECT_LT(decoded, kTexts * 4 / 5);
}

}  // namespace
