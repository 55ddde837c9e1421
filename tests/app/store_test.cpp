/*
 * Checks the shared store and the map of rows keyed by symbol. A new store starts disconnected and
 * empty, on the first tab, with the row limit it was given. The map tests add rows with upsert and
 * look them up with find, which gives a null pointer for a missing symbol.
 */
#include <gtest/gtest.h>

#include "model/store.hpp"

namespace {

using namespace varediz::model;

TEST(Store, InitialState) {
    auto store = make_store(37);
    const AppState& s = store->state;
    EXPECT_FALSE(s.connected);
    EXPECT_TRUE(s.rows.empty());
    EXPECT_TRUE(s.ah_rows.empty());
    EXPECT_EQ(s.tab, 0u);
    EXPECT_EQ(s.scroll, 0u);
    EXPECT_TRUE(s.search.empty());
    EXPECT_FALSE(s.search_mode);
    EXPECT_EQ(s.max_rows, 37u);
}

TEST(Store, SetConnectedUnderTheLock) {
    auto store = make_store(1);
    set_connected(*store, true);
    EXPECT_TRUE(store->state.connected);
    set_connected(*store, false);
    EXPECT_FALSE(store->state.connected);
}

SymbolRow row(std::string sym, std::int64_t vol) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.vol = vol;
    return r;
}

TEST(RowMap, UpsertReplacesWholeRowsByExactKey) {
    RowMap m;
    m.upsert(row("AAPL", 1));
    // Case and trailing spaces count in a key, so the four upserts leave three rows.
    m.upsert(row("aapl", 2));
    m.upsert(row("AAPL ", 3));
    SymbolRow replacement = row("AAPL", 4);
    // The changed chg shows that the whole row is replaced, not just its volume.
    replacement.chg = 1.5;
    m.upsert(replacement);
    ASSERT_EQ(m.size(), 3u);
    ASSERT_NE(m.find("AAPL"), nullptr);
    EXPECT_EQ(*m.find("AAPL"), replacement);
    EXPECT_EQ(m.find("aapl")->vol, 2);
    EXPECT_EQ(m.find("AAPL ")->vol, 3);
    EXPECT_EQ(m.find("MSFT"), nullptr);
}

TEST(RowMap, SwapAndClear) {
    RowMap a, b;
    a.upsert(row("A", 1));
    b.upsert(row("B", 2));
    b.upsert(row("C", 3));
    // Both sides change: a now holds B and C, and b holds only A.
    a.swap(b);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_NE(a.find("C"), nullptr);
    EXPECT_EQ(b.find("C"), nullptr);
    EXPECT_NE(b.find("A"), nullptr);
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.find("B"), nullptr);
}

}  // namespace
