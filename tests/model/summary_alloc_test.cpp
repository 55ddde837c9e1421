// The frame's summaries allocate by the sectors that rows hold now, however many sectors the
// map has seen. This binary replaces the global operator new to see the sizes asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "replaced_new.hpp"
#include "rows.hpp"
#include "model/summary.hpp"

namespace {
thread_local bool watching = false;
thread_local std::size_t largest = 0;  // while watching
}  // namespace

void on_allocation(std::size_t size) {
    if (watching) largest = std::max(largest, size);
}

namespace {

using namespace varediz::model;

TEST(Summary, AllocatesByTheSectorsRowsHoldNow) {
    constexpr int kRows = 20000;
    AppState state(50);
    // A sector of its own for every row, then three for all of them.
    for (int i = 0; i < kRows; ++i) {
        SymbolRow r = test_support::row("S" + std::to_string(i));
        r.chg = 1.0;
        r.sector = "Own sector " + std::to_string(i);
        test_support::add(state, std::move(r));
    }
    std::vector<SymbolRow> renamed;
    for (int i = 0; i < kRows; ++i) {
        SymbolRow r = test_support::row("S" + std::to_string(i));
        r.chg = 1.0 + i % 3;
        r.sector = "Shared " + std::to_string(i % 3);
        renamed.push_back(std::move(r));
    }
    RowMap::Batch batch(std::move(renamed));
    state.rows.apply(batch);

    watching = true;
    largest = 0;
    const auto summary = varediz::model::summarize(state.rows);
    watching = false;
    ASSERT_EQ(summary.sectors.size, 3u);
    EXPECT_EQ(summary.sectors.items[0].name, "Shared 2");
    EXPECT_LE(largest, 256u) << "bytes in one allocation";
}

}  // namespace
