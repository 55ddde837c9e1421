// summarize against the header lists written the plain way: every row in map order, full
// stable sorts (reference_summary).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "model/summary.hpp"
#include "reference_summary.hpp"
#include "rows.hpp"

namespace {

using namespace varediz::model;
using test_support::add;
using test_support::row;

void expect_reference_summary(const RowMap& rows, const std::string& what) {
    const Summary got = summarize(rows);
    const auto want = test_support::reference_summary(rows);
    ASSERT_EQ(got.sectors.size, std::min<std::size_t>(3, want.sectors.size())) << what;
    for (std::size_t i = 0; i < got.sectors.size; ++i) {
        EXPECT_EQ(got.sectors.items[i].name, want.sectors[i].first) << what << ", sector " << i;
        EXPECT_DOUBLE_EQ(got.sectors.items[i].mean, want.sectors[i].second) << what << ", sector " << i;
    }
    ASSERT_EQ(got.leaders.size, std::min<std::size_t>(3, want.leaders.size())) << what;
    for (std::size_t i = 0; i < got.leaders.size; ++i) EXPECT_EQ(got.leaders.items[i], want.leaders[i]) << what;
    EXPECT_EQ(got.hod_breaks, want.hod.size()) << what;
    ASSERT_EQ(got.hod.size, std::min<std::size_t>(3, want.hod.size())) << what;
    for (std::size_t i = 0; i < got.hod.size; ++i) EXPECT_EQ(got.hod.items[i], want.hod[i]) << what;
}

// The summaries pick their top three in one pass; they must be what a full stable sort of
// every row (in the map's order) gives, ties included.
TEST(Summary, MatchesAFullStableSort) {
    for (unsigned seed = 1; seed <= 25; ++seed) {
        std::mt19937 rng(seed);
        const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        AppState state(50);
        const char* sectors[] = {"Tech", "Energy", "Banks", "Util", "Retail"};
        const int n = 1 + pick(300);
        for (int i = 0; i < n; ++i) {
            SymbolRow r = row("S" + std::to_string(seed) + "_" + std::to_string(i), pick(4) == 0 ? 0.0 : 1.0);
            r.dvol = 1e6 * (1 + pick(4));
            r.hodc = static_cast<std::uint32_t>(pick(4));
            if (pick(5) != 0) r.sector = sectors[pick(5)];
            if (pick(4) != 0) r.chg = static_cast<double>(pick(5) - 2);
            add(state, r);
        }
        expect_reference_summary(state.rows, "seed " + std::to_string(seed));
    }
}

// Sectors that rows no longer hold give their ids to new ones: the summaries still group the
// rows by their sector texts.
TEST(Summary, FollowsRenamedSectors) {
    std::mt19937 rng(5);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    AppState state(50);
    for (int round = 0; round < 40; ++round) {
        // Rows spread over a few names of this round and of the rounds before.
        std::vector<SymbolRow> rows;
        for (int k = 0; k < 1 + pick(60); ++k) {
            SymbolRow r = row("S" + std::to_string(pick(80)));
            if (pick(6) != 0) r.sector = "Sector " + std::to_string(round - pick(3)) + "." + std::to_string(pick(3));
            r.chg = static_cast<double>(pick(9) - 4);
            rows.push_back(std::move(r));
        }
        RowMap::Batch batch(std::move(rows));
        state.rows.apply(batch);
        expect_reference_summary(state.rows, "round " + std::to_string(round));
    }
}

TEST(Summary, ManySectorsStillGroupByText) {
    AppState state(50);
    // More distinct sectors than a short list holds; every one must stay a single group.
    for (int i = 0; i < 200; ++i) {
        for (int k = 0; k < 2; ++k) {
            SymbolRow r = row("S" + std::to_string(i) + "_" + std::to_string(k));
            r.sector = "Sector" + std::to_string(i);
            r.chg = i == 150 ? 9.0 * (k + 1) : (i == 7 ? -8.0 : 0.5);
            add(state, r);
        }
    }
    const Summary s = summarize(state.rows);
    ASSERT_EQ(s.sectors.size, 3u);
    EXPECT_EQ(s.sectors.items[0].name, "Sector150");
    EXPECT_EQ(s.sectors.items[0].mean, 13.5);
    EXPECT_EQ(s.sectors.items[1].name, "Sector7");
    EXPECT_EQ(s.sectors.items[1].mean, -8.0);
    EXPECT_EQ(s.sectors.items[2].name, "Sector0");
    EXPECT_EQ(s.sectors.items[2].mean, 0.5);
}

}  // namespace
