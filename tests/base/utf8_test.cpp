#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace varediz::utf8 {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
    for (std::string text : {std::string(), std::string("plain ascii that runs past eight bytes"),
                             std::string("\0", 1), std::string("caf\xC3\xA9"), std::string("\xE2\x82\xAC"),
                             std::string("\xF0\x9F\x98\x80"), std::string("\xEF\xBF\xBF"),
                             std::string("\xF4\x8F\xBF\xBF"), std::string("\xED\x9F\xBF"),
                             std::string("long ascii run, then \xE6\x9D\xB1\xE4\xBA\xAC and more ascii")})
        EXPECT_TRUE(is_valid(text)) << text;
}

TEST(Utf8, RejectsMalformedText) {
    for (std::string text : {
             std::string("\x80"),                  // lone continuation byte
             std::string("\xC3"),                  // cut off
             std::string("abcdefgh\xC3"),          // cut off after a fast ASCII run
             std::string("\xC3\x28"),              // bad continuation
             std::string("\xC0\xAF"),              // overlong
             std::string("\xC1\xBF"),              // overlong
             std::string("\xE0\x80\xAF"),          // overlong
             std::string("\xED\xA0\x80"),          // surrogate
             std::string("\xF0\x8F\xBF\xBF"),      // overlong
             std::string("\xF4\x90\x80\x80"),      // above U+10FFFF
             std::string("\xF5\x80\x80\x80"),      // never valid lead byte
             std::string("\xFF"),
             std::string("\xE2\x82"),              // cut off
             std::string("ok\xF0\x9F\x98"),        // cut off
         })
        EXPECT_FALSE(is_valid(text)) << testing::PrintToString(text);
}

// Every scalar of a text, stepping as the screen does.
std::u32string decode_all(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(next(text, pos));
    return out;
}

TEST(Utf8, StepsByScalarAndReplacesEachInvalidByte) {
    struct Case {
        std::string text;
        std::u32string scalars;
    };
    const Case cases[] = {
        {"", U""},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600"},
        {"a\xff\xe2\x82", U"a\uFFFD\uFFFD\uFFFD"},   // a cut-off sequence is one replacement a byte
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                  // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},      // surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xC3\x28", U"\uFFFD("},                       // bad continuation: the next byte stands alone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_all(c.text), c.scalars) << testing::PrintToString(c.text);
        EXPECT_EQ(scalar_count(c.text), c.scalars.size()) << testing::PrintToString(c.text);
    }
}

TEST(Utf8, AppendWritesWhatNextReads) {
    for (char32_t c : {U'\0', U'a', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFD', U'\uFFFF',
                       U'\U00010000', U'\U0010FFFF'}) {
        std::string text;
        append(text, c);
        EXPECT_TRUE(is_valid(text)) << static_cast<unsigned>(c);
        std::size_t pos = 0;
        EXPECT_EQ(next(text, pos), c);
        EXPECT_EQ(pos, text.size());
    }
}

TEST(Utf8, PopBackDropsOneWholeScalar) {
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        {"", ""},
        {"ab", "a"},
        {"a\xC3\xA9", "a"},
        {"a\xF0\x9F\x98\x80", "a"},
        {"\xE2\x82\xAC", ""},
        {"a\x80\x80\x80\x80\x80", "a\x80"},  // at most four bytes go at once
    };
    for (const auto& c : cases) {
        std::string text = c.before;
        pop_back(text);
        EXPECT_EQ(text, c.after) << testing::PrintToString(c.before);
    }
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
    struct Case {
        std::string_view text;
        std::size_t max_bytes;
        std::string_view out;
    };
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a\xC3\xA9" "b", 2, "a"},
        {"a\xC3\xA9" "b", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(prefix(c.text, c.max_bytes), c.out) << c.text << " " << c.max_bytes;
}

TEST(Utf8, WidthInTerminalColumns) {
    struct Case {
        std::string_view text;
        std::size_t columns;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xE6\xA0\xAA\xE5\xBC\x8F" "a", 5},  // two wide characters
        {"e\xCC\x81", 1},                       // combining accent
        {"\xE2\x80\x8B", 0},                   // zero-width space
        {"\x1B\x7F", 2},                        // control characters, drawn as one placeholder each
        {"\xEF\xBC\xA1", 2},                   // full-width A
        {"\xC2\xAD", 1},                        // soft hyphen is drawn
        {"\xFF", 1},                             // invalid byte, drawn as one placeholder
    };
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.columns) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace varediz::utf8
