#include <gtest/gtest.h>

#include "model/store.hpp"
#include "row_map_check.hpp"

namespace {

using namespace varediz::model;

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
    m.upsert(row("aapl", 2));
    m.upsert(row("AAPL ", 3));
    SymbolRow replacement = row("AAPL", 4);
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

namespace {

TEST(RowMap, SummaryColumnFollowsEveryChange) {
    RowMap m;
    SymbolRow a = row("A", 1);
    a.last = 2;
    a.chg = -1.5;
    a.sector = "Energy";
    a.hodc = 3;
    a.dvol = 10;
    m.upsert(a);
    SymbolRow b = row("B", 1);
    b.sector = "Utilities";
    m.upsert(b);

    auto keys = m.summary_keys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].positive_last);
    EXPECT_TRUE(keys[0].has_chg);
    EXPECT_EQ(keys[0].chg, -1.5);
    EXPECT_EQ(keys[0].hodc, 3u);
    EXPECT_EQ(keys[0].dvol, 10);
    EXPECT_EQ(m.sector_name(keys[0].sector), "Energy");
    EXPECT_FALSE(keys[1].positive_last);
    EXPECT_FALSE(keys[1].has_chg);
    EXPECT_EQ(m.sector_name(keys[1].sector), "Utilities");

    // A replacement rewrites the row's keys as a whole: no sector, no change any more.
    SymbolRow a2 = row("A", 5);
    a2.last = 1;
    m.upsert(a2);
    keys = m.summary_keys();
    EXPECT_EQ(keys[0].sector, kNoSector);
    EXPECT_FALSE(keys[0].has_chg);

    // An update batch reuses known sector ids and adds new ones.
    SymbolRow c = row("C", 1);
    c.sector = "Energy";
    SymbolRow d = row("D", 1);
    d.sector = "Materials";
    RowMap::Batch batch({c, d});
    m.apply(batch);
    keys = m.summary_keys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(m.sector_name(keys[2].sector), "Energy");
    EXPECT_EQ(m.sector_name(keys[3].sector), "Materials");

    RowMap other;
    other.swap(m);
    EXPECT_TRUE(m.summary_keys().empty());
    EXPECT_EQ(m.sector_count(), 0u);
    EXPECT_EQ(other.sector_name(other.summary_keys()[3].sector), "Materials");
    other.clear();
    EXPECT_TRUE(other.summary_keys().empty());
    EXPECT_EQ(other.sector_count(), 0u);
}

}  // namespace

namespace {

// Rows added to a large map must not move the rows already stored: the frame's pointers and
// the lock hold of an update depend on it. Every row stays findable as the index grows.
TEST(RowMap, GrowingKeepsStoredRowsInPlace) {
    RowMap m;
    m.upsert(row("FIRST", 7));
    const SymbolRow* first = m.find("FIRST");
    const SymbolRow* base = &m[0];
    for (int b = 0; b < 40; ++b) {
        std::vector<SymbolRow> rows;
        for (int i = 0; i < 1000; ++i) rows.push_back(row("S" + std::to_string(b * 1000 + i), i));
        rows.push_back(row("FIRST", b));  // a replacement in every batch
        RowMap::Batch batch(std::move(rows));
        m.apply(batch);
    }
    ASSERT_EQ(m.size(), 40001u);
    EXPECT_EQ(m.find("FIRST"), first);
    EXPECT_EQ(&m[0], base);
    EXPECT_EQ(first->vol, 39);
    for (int i = 0; i < 40000; ++i) {
        const SymbolRow* r = m.find("S" + std::to_string(i));
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->vol, i % 1000);
    }
    EXPECT_EQ(m.find("S40000"), nullptr);
}

// Filling a reserved map, beyond what was reserved and with repeated keys, finds every row.
TEST(RowMap, ReservedMapFillsLikeAnyOther) {
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{300}, std::size_t{20000}}) {
        RowMap m;
        m.reserve(reserved);
        for (int i = 0; i < 30000; ++i) m.upsert(row("S" + std::to_string(i), i));
        for (int i = 0; i < 30000; i += 7) m.upsert(row("S" + std::to_string(i), -i));
        ASSERT_EQ(m.size(), 30000u) << reserved;
        for (int i = 0; i < 30000; ++i) {
            const SymbolRow* r = m.find("S" + std::to_string(i));
            ASSERT_NE(r, nullptr) << reserved << " " << i;
            EXPECT_EQ(r->vol, i % 7 == 0 ? -i : i);
        }
        EXPECT_EQ(m.find("S30000"), nullptr);
        expect_consistent(m);
    }
}

}  // namespace
