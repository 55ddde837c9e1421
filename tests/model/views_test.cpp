/*
 * Checks which rows the scanner and after-hours views show, in what order and how many, along with
 * the search and upper-casing they rest on. Small builders make rows, state_with upserts them into
 * an AppState and picks a tab, and syms turns the returned pointers into symbols to compare. Two
 * parameterised suites hold tables of orders and searches, while plain tests take ties, the row
 * cut, NaN and after-hours rows. Most view checks also ask row_count, which has to agree with the
 * size of the view. The last test builds random states and compares the view with a reference made
 * from the same state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "model/views.hpp"
#include "reference_view.hpp"
#include "rows.hpp"

namespace {

using namespace varediz::model;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using test_support::row;

SymbolRow with_name(SymbolRow r, std::string name) {
    r.name = std::move(name);
    return r;
}

// The search text is built from the row's own members, because both parameters have been moved
// from by then. Tests assign these rows straight to ah_rows, so a row made without this step would
// carry no matching search text.
AhRow ah(std::string sym, std::optional<std::string> name = std::nullopt) {
    AhRow r;
    r.sym = std::move(sym);
    r.name = std::move(name);
    r.search = SearchText(r.sym, r.name);
    return r;
}

// Rows go in by upsert, so a repeated sym would replace the earlier row, and rows with equal keys
// later show in the order given here. The default of 1000 is above the row count of the callers
// that leave it out, so nothing is cut unless a test asks for it.
AppState state_with(const std::vector<SymbolRow>& rows, std::size_t tab, std::size_t max_rows = 1000) {
    AppState s(max_rows);
    for (const SymbolRow& r : rows) s.rows.upsert(r);
    s.tab = tab;
    return s;
}

// The views hold pointers into the state, so the state has to be alive while this copies the
// symbols out.
std::vector<std::string> syms(const std::vector<const SymbolRow*>& view) {
    std::vector<std::string> out;
    for (const SymbolRow* r : view) out.push_back(r->sym);
    return out;
}

std::vector<std::string> syms(const std::vector<const AhRow*>& view) {
    std::vector<std::string> out;
    for (const AhRow* r : view) out.push_back(r->sym);
    return out;
}

using Syms = std::vector<std::string>;

std::size_t tab(Tab t) { return static_cast<std::size_t>(t); }

TEST(Views, EmptyStoreGivesEmptyViews) {
    for (std::size_t t = 0; t <= kAfterHoursTab; ++t) {
        AppState s(50);
        s.tab = t;
        // scanner_view is asked only for scanner tabs, while after_hours_view and row_count are
        // asked on every tab.
        if (t < kScannerTabs) {
            EXPECT_TRUE(scanner_view(s).empty());
        }
        EXPECT_TRUE(after_hours_view(s).empty());
        EXPECT_EQ(row_count(s), 0u);
    }
}

// An empty v leaves the change absent, which the tests keep apart from a change of 0.
SymbolRow chg(std::string sym, std::optional<double> v) {
    SymbolRow r = row(std::move(sym));
    r.chg = v;
    return r;
}

SymbolRow gap(std::string sym, std::optional<double> v) {
    SymbolRow r = row(std::move(sym));
    r.gap = v;
    return r;
}

// Sets the four integer sort keys at once, so one list of rows serves Volume, Active, Vol/Min and
// HOD with a different order for each.
SymbolRow ints(std::string sym, std::int64_t vol, std::int64_t tc, std::int64_t vpm, std::uint32_t hodc) {
    SymbolRow r = row(std::move(sym));
    r.vol = vol;
    r.tc = tc;
    r.vpm = vpm;
    r.hodc = hodc;
    return r;
}

struct OrderCase {
    const char* what;
    Tab tab;
    std::vector<SymbolRow> rows;
    Syms expect;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's text on a failure
// instead of the bytes of the struct.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class ViewOrder : public testing::TestWithParam<OrderCase> {};

// The expected list is the whole view, so a row that should have been filtered out fails the test
// just as a wrong order does.
TEST_P(ViewOrder, FiltersAndSorts) {
    const OrderCase& c = GetParam();
    AppState s = state_with(c.rows, tab(c.tab));
    EXPECT_EQ(syms(scanner_view(s)), c.expect);
    EXPECT_EQ(row_count(s), c.expect.size());
}

// NONE, ZERO and NZERO belong in neither Gainers nor Losers: -0.0 equals 0, so it is neither above
// nor below it.
const std::vector<SymbolRow> kChanges = {chg("UP1", 1.5),   chg("NONE", std::nullopt), chg("DN4", -4.0),
                                         chg("ZERO", 0.0),  chg("UP9", 9.0),           chg("DN12", -12.3),
                                         chg("NZERO", -0.0)};
// The smallest and largest int64 volumes catch a comparison that subtracts or negates keys, since
// both overflow there. The hodc of 4294967295 would turn negative if narrowed to a signed 32-bit
// value. B and D tie at hodc 3, so HOD must keep them in insertion order.
const std::vector<SymbolRow> kInts = {ints("A", 5, 1, -3, 0), ints("B", -2, 7, 9, 3), ints("C", 100, 3, 0, 1),
                                      ints("D", std::numeric_limits<std::int64_t>::min(), -5, 4, 3),
                                      ints("E", std::numeric_limits<std::int64_t>::max(), 2, -9, 4294967295u)};

// In Gaps, NONE and ZERO both count as 0 and stay in the order they were added. Byte order puts a
// prefix first, counts the NUL in "AB\0", and compares bytes as unsigned: 0xc3 comes after 'M',
// where a signed char would put it before. PREFIXED-A and PREFIXED-B agree in their first nine
// bytes, so only the rest of the text orders them. 5e-324 is the smallest positive double and
// still counts as above 0.
INSTANTIATE_TEST_SUITE_P(
    Tabs, ViewOrder,
    testing::Values(
        OrderCase{"Gainers: present and above 0, biggest first", Tab::Gainers, kChanges, {"UP9", "UP1"}},
        OrderCase{"Losers: present and below 0, most negative first", Tab::Losers, kChanges, {"DN12", "DN4"}},
        OrderCase{"Gaps: by magnitude, absent counts as 0",
                  Tab::Gaps,
                  {gap("P5", 5.0), gap("NONE", std::nullopt), gap("M7", -7.5), gap("ZERO", 0.0), gap("P1", 1.0)},
                  {"M7", "P5", "P1", "NONE", "ZERO"}},
        OrderCase{"Volume: highest first, full int64 range", Tab::Volume, kInts, {"E", "C", "A", "B", "D"}},
        OrderCase{"Active: highest tc first", Tab::Active, kInts, {"B", "C", "E", "A", "D"}},
        OrderCase{"Vol/Min: highest vpm first", Tab::VolPerMin, kInts, {"B", "D", "C", "A", "E"}},
        OrderCase{"HOD: hodc 0 left out, most breaks first", Tab::Hod, kInts, {"E", "B", "D", "C"}},
        OrderCase{"All: byte order",
                  Tab::All,
                  {row("aapl"), row("ABC"), row("ZZZ"), row("AMD"), row("AB"), row("AAPL"), row("A\xc3\xa9"),
                   row(std::string("AB\0", 3))},
                  {"AAPL", "AB", std::string("AB\0", 3), "ABC", "AMD", "A\xc3\xa9", "ZZZ", "aapl"}},
        OrderCase{"All: long symbols sharing a prefix",
                  Tab::All,
                  {row("PREFIXED-B"), row("PREFIXED-A"), row("PREFIXED"), row("PREFIXEE")},
                  {"PREFIXED", "PREFIXED-A", "PREFIXED-B", "PREFIXEE"}},
        OrderCase{"last of 0, below 0 or NaN drops a row from every view",
                  Tab::All,
                  {row("ZERO", 0), row("NEG", -1), row("NAN", kNaN), row("TINY", 5e-324), row("OK", 1)},
                  {"OK", "TINY"}}));

// With chg 5 and hodc 1 this row would pass the Gainers and HOD filters, so there it is the last
// of 0 that keeps it out.
TEST(Views, NonPositiveLastIsInNoScannerView) {
    SymbolRow zero = ints("ZERO", 1, 1, 1, 1);
    zero.last = 0;
    zero.chg = 5;
    zero.gap = 5;
    for (std::size_t t = 0; t < kScannerTabs; ++t) EXPECT_TRUE(scanner_view(state_with({zero}, t)).empty()) << t;
}

TEST(Views, EqualKeysKeepTheMapOrder) {
    std::vector<SymbolRow> rows;
    for (const char* s : {"Q", "B", "X", "A", "M"}) rows.push_back(ints(s, 7, 7, 7, 7));
    AppState s = state_with(rows, tab(Tab::Volume));
    Syms map_order;
    // The expected order is read from the map itself, so the test asks only that ties follow
    // iteration order. ints sets no gap, so the rows tie in Gaps as well.
    for (const SymbolRow& r : s.rows) map_order.push_back(r.sym);
    for (Tab t : {Tab::Volume, Tab::Gaps, Tab::Active, Tab::Hod, Tab::VolPerMin}) {
        s.tab = tab(t);
        EXPECT_EQ(syms(scanner_view(s)), map_order);
    }
}

TEST(Views, TheCutKeepsTheTopRows) {
    std::vector<SymbolRow> rows;
    // 7919 shares no factor with 1000, so the 300 volumes are all different (0, 919, 838, 757 and
    // so on) and the top 50 are unambiguous.
    for (int i = 0; i < 300; ++i) rows.push_back(ints("S" + std::to_string(i), (i * 7919) % 1000, 0, 0, 0));
    AppState s = state_with(rows, tab(Tab::Volume), 50);
    const auto view = scanner_view(s);
    ASSERT_EQ(view.size(), 50u);
    std::vector<std::int64_t> all;
    for (const SymbolRow& r : rows) all.push_back(r.vol);
    // Sorting through reverse iterators leaves the volumes highest first, so all[i] is what place
    // i of the view must hold.
    std::sort(all.rbegin(), all.rend());
    for (std::size_t i = 0; i < view.size(); ++i) EXPECT_EQ(view[i]->vol, all[i]) << i;
    EXPECT_EQ(row_count(s), 50u);

    // The largest size_t means no cut at all; adding anything to it would wrap round to a small
    // limit.
    s.max_rows = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(scanner_view(s).size(), 300u);
    EXPECT_EQ(row_count(s), 300u);
}

TEST(Views, MaxRowsZeroEmptiesScannerViewsOnly) {
    AppState s = state_with({row("A"), row("B")}, 0, 0);
    s.ah_rows = {ah("X"), ah("Y")};
    for (std::size_t t = 0; t < kScannerTabs; ++t) {
        s.tab = t;
        EXPECT_TRUE(scanner_view(s).empty());
        EXPECT_EQ(row_count(s), 0u);
    }
    // The after-hours list is not cut by max_rows: both rows show although the limit is 0.
    s.tab = kAfterHoursTab;
    EXPECT_EQ(syms(after_hours_view(s)), (Syms{"X", "Y"}));
    EXPECT_EQ(row_count(s), 2u);
}

struct SearchCase {
    const char* search;
    Syms expect;  // in the All view
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << '"' << c.search << '"'; }

class Search : public testing::TestWithParam<SearchCase> {};

// The unnamed "aapl" can be listed but not found by text. The name of BMW upper-cases to
// "BAYERISCHE STRASSE", so it shares matches with STR. The name of LONGNAMEDSYMBOL is too long for
// SearchText to keep inside, which covers the out-of-line form.
const std::vector<SymbolRow> kSearchRows = {
    with_name(row("AAPL"), "Apple Inc."), with_name(row("SNAP"), "Snap Inc."), with_name(row("XYZ"), "Snap Inc."),
    row("aapl"), with_name(row("BMW"), "Bayerische Stra\xc3\x9f" "e"), with_name(row("STR"), "Strasse Holdings"),
    with_name(row("ZZ"), "\xc3\xa9tude"),
    with_name(row("LONGNAMEDSYMBOL"), "Consolidated Interplanetary Shipping and Mining Holdings")};

TEST_P(Search, MatchesSymOrUpperCasedName) {
    AppState s = state_with(kSearchRows, tab(Tab::All));
    s.search = GetParam().search;
    EXPECT_EQ(syms(scanner_view(s)), GetParam().expect);
    EXPECT_EQ(row_count(s), GetParam().expect.size());
}

// "ap" becomes "AP" and finds AAPL and SNAP by sym but XYZ only by its name, "SNAP INC.". Results
// come in the byte order of the All tab. The lone 0xff is not valid UTF-8 and must match nothing
// rather than fail.
INSTANTIATE_TEST_SUITE_P(
    Texts, Search,
    testing::Values(SearchCase{"", {"AAPL", "BMW", "LONGNAMEDSYMBOL", "SNAP", "STR", "XYZ", "ZZ", "aapl"}},
                    SearchCase{"mining", {"LONGNAMEDSYMBOL"}}, SearchCase{"NAMED", {"LONGNAMEDSYMBOL"}},
                    SearchCase{"ap", {"AAPL", "SNAP", "XYZ"}}, SearchCase{"AP", {"AAPL", "SNAP", "XYZ"}},
                    SearchCase{"aapl", {"AAPL"}}, SearchCase{"snap inc", {"SNAP", "XYZ"}},
                    SearchCase{"inc.", {"AAPL", "SNAP", "XYZ"}},
                    SearchCase{"stra\xc3\x9f" "e", {"BMW", "STR"}}, SearchCase{"STRASSE", {"BMW", "STR"}},
                    SearchCase{"\xc3\x89T", {"ZZ"}}, SearchCase{"\xc3\xa9t", {"ZZ"}},
                    SearchCase{"nothing like it", {}}, SearchCase{"\xff", {}}));

// The search text is upper-cased but sym is compared as it stands, so even typing "aapl" looks for
// "AAPL" and misses this row.
TEST(Search, LowerCaseSymWithoutNameIsNeverFound) {
    for (const char* text : {"aapl", "AAPL", "a"}) {
        AppState s = state_with({row("aapl")}, tab(Tab::All));
        s.search = text;
        EXPECT_TRUE(scanner_view(s).empty()) << text;
    }
}

TEST(Search, MatchesSearchRules) {
    const std::optional<std::string> none;
    const std::optional<std::string> snap = "Snap Inc.";
    EXPECT_TRUE(matches_search("", "aapl", none, ""));
    EXPECT_TRUE(matches_search("AP", "AAPL", none, ""));
    EXPECT_FALSE(matches_search("AP", "aapl", none, ""));
    EXPECT_TRUE(matches_search("AP", "XYZ", snap, "SNAP INC."));
    EXPECT_FALSE(matches_search("AP", "XYZ", none, "SNAP INC."));  // no name, nothing to search
}

// The mapping can change the length: the three-byte ligature becomes two letters, so a result
// cannot be written over its input byte by byte. For ill-formed input only a non-empty result is
// required, not a particular replacement.
TEST(ToUpper, FullUnicodeMapping) {
    EXPECT_EQ(to_upper(""), "");
    EXPECT_EQ(to_upper("abc-XYZ 09"), "ABC-XYZ 09");
    EXPECT_EQ(to_upper("stra\xc3\x9f" "e"), "STRASSE");
    EXPECT_EQ(to_upper("\xc3\xa9\xc3\xa0"), "\xc3\x89\xc3\x80");
    EXPECT_EQ(to_upper("\xef\xac\x81"), "FI");                      // ligature fi
    EXPECT_EQ(to_upper("i"), "I");                                   // root locale: no dotted capital I
    EXPECT_EQ(to_upper("\xce\xb1\xcf\x82"), "\xce\x91\xce\xa3");     // Greek, final sigma
    EXPECT_FALSE(to_upper("a\xff" "b").empty());                     // ill-formed input does not fail
    // Every ASCII byte, at every offset of the eight-byte blocks.
    for (std::size_t shift = 0; shift < 9; ++shift) {
        // The leading dots map to themselves and shift the run of ASCII bytes along the blocks.
        // The run starts with NUL, so both strings are compared by length and not as C strings.
        std::string text(shift, '.'), want(shift, '.');
        for (int c = 0; c < 0x80; ++c) {
            text += static_cast<char>(c);
            want += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        EXPECT_EQ(to_upper(text), want) << shift;
    }
    EXPECT_EQ(to_upper("abcdefgh\xc3\x9fijk"), "ABCDEFGHSSIJK");  // non-ASCII after a full block
}

TEST(AfterHoursView, SearchOnlyInMessageOrder) {
    AppState s(50);
    s.tab = kAfterHoursTab;
    // B appears twice and both rows stay, because this list is not keyed by sym. For "ap" the
    // first B matches through its name, while the second has none and drops out.
    s.ah_rows = {ah("B", "Snap Inc."), ah("AAPL"), ah("B"), ah("aapl"), ah("C", "Stra\xc3\x9f" "e")};
    s.ah_rows[1].last = 0;  // no `last` test here
    EXPECT_EQ(syms(after_hours_view(s)), (Syms{"B", "AAPL", "B", "aapl", "C"}));
    s.search = "ap";
    EXPECT_EQ(syms(after_hours_view(s)), (Syms{"B", "AAPL"}));
    EXPECT_EQ(row_count(s), 2u);
    s.search = "STRASSE";
    EXPECT_EQ(syms(after_hours_view(s)), (Syms{"C"}));
    s.search = "zzz";
    EXPECT_TRUE(after_hours_view(s).empty());
}

// NaN keys have no order; they sort as 0, among the rows without a value. Sorting must
// still be well-defined: the result must not depend on where NaN rows sit in the input.
TEST(Views, NaNKeysSortAsZero) {
    // NaN compares false with everything, so a plain comparison would not be the strict weak
    // ordering that sorting requires. One NaN is negated so that its sign must not matter either.
    std::vector<SymbolRow> rows = {gap("P5", 5.0), gap("NAN1", kNaN), gap("M2", -2.0), gap("NONE", std::nullopt),
                                   gap("NAN2", -kNaN), gap("P1", 1.0)};
    AppState s = state_with(rows, tab(Tab::Gaps));
    const Syms view = syms(scanner_view(s));
    ASSERT_EQ(view.size(), rows.size());
    EXPECT_EQ(Syms(view.begin(), view.begin() + 3), (Syms{"P5", "M2", "P1"}));
    // The last three rows all count as 0; sorting their symbols checks which rows are there
    // without fixing their order.
    Syms tail(view.begin() + 3, view.end());
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail, (Syms{"NAN1", "NAN2", "NONE"}));

    // Gainers and Losers never keep a NaN change.
    AppState g = state_with({chg("NAN", kNaN), chg("UP", 1.0), chg("DN", -1.0)}, tab(Tab::Gainers));
    // NaN is neither above nor below 0, so both filters drop it.
    EXPECT_EQ(syms(scanner_view(g)), (Syms{"UP"}));
    g.tab = tab(Tab::Losers);
    EXPECT_EQ(syms(scanner_view(g)), (Syms{"DN"}));
}

// ---- The partial selection against a full stable sort ----

using test_support::reference_view;

TEST(Views, PartialSelectionEqualsStableSortAndCut) {
    std::mt19937_64 rng(20240611);
    // The options must share one type for std::array to deduce it, hence the spelled-out int64_t
    // and optional values below. Repeating an option makes it likelier.
    auto pick = [&](auto... options) {
        const std::array values{options...};
        return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)];
    };
    for (int round = 0; round < 400; ++round) {
        // The first 300 rounds stay at 60 rows or fewer, including none, and the last 100 may
        // reach 3000.
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, round < 300 ? 60 : 3000)(rng);
        AppState s(0);
        for (std::size_t i = 0; i < n; ++i) {
            // Few distinct values, so that most keys tie.
            SymbolRow r = row(pick("A", "B", "AB", "BA", "AAAAAAAAB", "AAAAAAAAA", "Z") + std::to_string(i % 97) +
                                  (i % 3 ? "" : "x" + std::to_string(i)),
                              pick(1.0, 2.0, 0.0, -1.0, kNaN));
            r.vol = pick(std::int64_t{0}, std::int64_t{5}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min());
            r.tc = pick(std::int64_t{1}, std::int64_t{2});
            r.vpm = pick(std::int64_t{-1}, std::int64_t{0}, std::int64_t{1});
            r.hodc = pick(0u, 1u, 4294967295u);
            r.chg = pick(std::optional<double>(), std::optional<double>(1.5), std::optional<double>(-1.5),
                         std::optional<double>(0.0), std::optional<double>(-0.0), std::optional<double>(kNaN));
            // The gap of 1e-300 is tiny but must still sort ahead of the absent, -0.0 and NaN
            // gaps, which count as 0.
            r.gap = pick(std::optional<double>(), std::optional<double>(2.0), std::optional<double>(-2.0),
                         std::optional<double>(-0.0), std::optional<double>(kNaN), std::optional<double>(1e-300));
            if (i % 4 == 0)
                r = with_name(std::move(r), pick("Alpha", "beta", "Stra\xc3\x9f" "e",
                                                 "A name far too long to be kept beside the row's keys"));
            // In the larger rounds symbols can repeat, as i = 1 and i = 98 both end in "1", so an
            // upsert may replace a row and the map may hold fewer than n.
            s.rows.upsert(std::move(r));
        }
        s.tab = std::uniform_int_distribution<std::size_t>(0, kScannerTabs - 1)(rng);
        // The limits cover no rows, a few, about half, and just at or beyond n, where the
        // selection has nothing left to cut.
        s.max_rows = pick(std::size_t{0}, std::size_t{1}, std::size_t{7}, n / 2, n, n + 1,
                          std::numeric_limits<std::size_t>::max());
        // An empty search is drawn a third of the time. "ss" can match only through the
        // upper-cased sharp s, and "x1" finds nothing, because the x in the symbols is lower case.
        s.search = pick("", "", "a", "B", "ss", "x1");
        const auto got = scanner_view(s);
        const auto want = reference_view(s);
        // This compares pointers into the same state, so the very same rows must come in the same
        // order, ties included; equal keys alone would not pass.
        ASSERT_EQ(got, want) << "round " << round << ", tab " << s.tab << ", rows " << n << ", max_rows "
                             << s.max_rows << ", search " << s.search;
        ASSERT_EQ(row_count(s), want.size());
    }
}

}  // namespace
