/*
 * Pins the exact text that the screen formatters return for chosen inputs, above all at rounding
 * and unit boundaries. The formatters that take a double share one table-driven helper, while
 * counts and cell padding loop over tables of their own. The locale test changes process-wide
 * state, so it has to restore it before other tests run.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>

#include "screen/format.hpp"

namespace {

using namespace varediz::screen;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DoubleCase {
    double in;
    const char* out;
};

// Expectations here are non-fatal, so one wrong case does not hide the ones after it, and the
// message names the input that failed.
void check(std::string (*fmt)(double), std::initializer_list<DoubleCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(fmt(c.in), c.out) << "input " << c.in;
}

// Zero of either sign shows as no value. Two decimals start at 1.0, and everything below,
// negatives included, gets four. The choice precedes rounding: 0.99995 is under 1, so it becomes
// 1.0000 and not 1.00.
TEST(Format, Price) {
    check(fmt_price, {
                         {0.0, "-"},
                         {-0.0, "-"},
                         {0.1234, "0.1234"},
                         {0.56789, "0.5679"},
                         {-0.25, "-0.2500"},
                         {-3.5, "-3.5000"},
                         {1.0, "1.00"},
                         {152.7, "152.70"},
                         {2.675, "2.67"},    // binary value just below the half
                         {12.345, "12.35"},  // binary value just above the half
                         {0.99995, "1.0000"},
                         {0.125, "0.1250"},
                         {10000.0, "10000.00"},
                         {1e20, "100000000000000000000.00"},  // never an exponent
                         {5e-324, "0.0000"},
                     });
}

// The sign comes from the value before rounding, so -0.04 keeps its minus although its digits
// round to 0.0.
TEST(Format, Percent) {
    check(fmt_pct, {
                       {3.456, "+3.5%"},
                       {-2.04, "-2.0%"},
                       {0.0, "+0.0%"},
                       {-0.0, "+0.0%"},  // negative zero is zero
                       {0.04, "+0.0%"},
                       {-0.04, "-0.0%"},
                       {12.25, "+12.2%"},  // exact half, to even
                       {12.75, "+12.8%"},
                       {-0.25, "-0.2%"},
                       {150.0, "+150.0%"},
                   });
}

TEST(Format, Count) {
    struct Case {
        std::int64_t in;
        const char* out;
    };
    // The unit is chosen before rounding: 999'500 is below a million, so it is divided to 999.5
    // and rounds to 1000K, not 1.0M. Ties go to even, hence 2K for both 1'500 and 2'500. Negative
    // counts stay plain digits, which also spares the minimum a negation that would overflow.
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1'000, "1K"},
        {1'499, "1K"},
        {1'500, "2K"},
        {2'500, "2K"},
        {999'499, "999K"},
        {999'500, "1000K"},
        {999'999, "1000K"},
        {1'000'000, "1.0M"},
        {1'250'000, "1.2M"},
        {1'350'000, "1.4M"},
        {2'500'000'000, "2500.0M"},
        {-5, "-5"},
        {-2'000'000, "-2000000"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854.8M"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_count(c.in), c.out) << "input " << c.in;
}

// Whole dollars below 1'000 also round ties to even: 0.5 gives $0 and 1.5 gives $2.
TEST(Format, Money) {
    check(fmt_money, {
                         {0.4, "$0"},
                         {0.5, "$0"},
                         {1.5, "$2"},
                         {999.4, "$999"},
                         {999.5, "$1000"},
                         {1'000, "$1K"},
                         {2'500, "$2K"},
                         {999'999, "$1000K"},
                         {1'234'567, "$1.2M"},
                         {3.2e9, "$3200.0M"},
                         {-0.0, "$0"},
                         {-1'500'000, "$-1500000"},
                     });
}

TEST(Format, Ratio) {
    check(fmt_ratio, {
                         {1.95, "1.9x"},
                         {2.0, "2.0x"},
                         {1.99, "2.0x"},
                         {0.0, "0.0x"},
                         {-0.0, "0.0x"},
                     });
}

TEST(Format, NonFiniteValuesShowAsNoValue) {
    for (double x : {kNaN, -kNaN, kInf, -kInf}) {
        EXPECT_EQ(fmt_price(x), "-");
        EXPECT_EQ(fmt_pct(x), "-");
        EXPECT_EQ(fmt_money(x), "-");
        EXPECT_EQ(fmt_ratio(x), "-");
    }
}

TEST(Format, LargestDoubleIsWrittenInFull) {
    const std::string text = fmt_price(std::numeric_limits<double>::max());
    // The integer part has 309 digits and ".00" adds 3. The negative one below has a sign and four
    // decimals, so 1 + 309 + 5.
    EXPECT_EQ(text.size(), 309u + 3u);
    EXPECT_EQ(text.substr(0, 6), "179769");
    EXPECT_EQ(text.substr(text.size() - 3), ".00");
    EXPECT_EQ(fmt_price(-std::numeric_limits<double>::max()).size(), 1u + 309u + 5u);
}

// A decimal comma and thousands grouping, as many locales have.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character's value 3 is the group size, not the digit '3'.
    std::string do_grouping() const override { return "\3"; }
};

TEST(Format, IgnoresTheLocale) {
    // The new locale owns the facet and deletes it, so no delete belongs here.
    const std::locale saved_global = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    const std::string saved_c = std::setlocale(LC_ALL, nullptr);
    // The C library's locale too, where one with a decimal comma is installed.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_ALL, name) != nullptr) break;
    EXPECT_EQ(fmt_price(1234.5), "1234.50");
    EXPECT_EQ(fmt_pct(-1234.25), "-1234.2%");
    EXPECT_EQ(fmt_count(1'234'567), "1.2M");
    EXPECT_EQ(fmt_count(999), "999");
    EXPECT_EQ(fmt_money(1'234'567'890), "$1234.6M");
    EXPECT_EQ(fmt_ratio(1234.5), "1234.5x");
    std::setlocale(LC_ALL, saved_c.c_str());
    std::locale::global(saved_global);
}

TEST(Format, CellText) {
    struct Case {
        const char* text;
        std::size_t width;
        Side side;
        const char* out;
    };
    // A cell is one blank plus the text padded to the width, so "1.2M" at width 7 gets 1 + 3
    // blanks in front.
    const Case cases[] = {
        {"AAPL", 6, Side::Left, " AAPL  "},
        {"1.2M", 7, Side::Right, "    1.2M"},
        {"123456.78", 7, Side::Right, " 123456.78"},  // longer than the width: not cut here
        {"ABCDEF", 6, Side::Left, " ABCDEF"},
        {"", 6, Side::Right, "       "},
        {"-", 7, Side::Right, "       -"},
        {"ÉTÉ", 6, Side::Left, " ÉTÉ   "},    // scalar values, not bytes
        {"株式", 6, Side::Right, "     株式"},  // not display columns either
        {"😀", 2, Side::Left, " 😀 "},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_text(c.text, c.width, c.side), c.out) << c.text;
}

}  // namespace
