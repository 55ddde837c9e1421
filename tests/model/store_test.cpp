#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "model/store.hpp"
#include "row_map_check.hpp"

namespace {

using namespace varediz::model;

TEST(Store, SetConnectedWaitsForTheLockAndCountsOnlyChanges) {
    auto store = make_store(1);
    std::unique_lock held(store->mutex);
    std::thread writer([&] { set_connected(*store, true); });
    // A writer that skipped the lock would have changed it by now (and TSan sees the race).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(store->state.connected);
    EXPECT_EQ(store->generation.load(), 0u);
    held.unlock();
    writer.join();
    EXPECT_TRUE(store->state.connected);
    EXPECT_EQ(store->generation.load(), 1u);
    set_connected(*store, true);  // no change: frames need not be redrawn
    EXPECT_EQ(store->generation.load(), 1u);
    set_connected(*store, false);
    EXPECT_FALSE(store->state.connected);
    EXPECT_EQ(store->generation.load(), 2u);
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

    auto keys = m.summary_fields();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_TRUE(keys[0].positive_last);
    EXPECT_TRUE(keys[0].has_chg);
    EXPECT_EQ(keys[0].chg, -1.5);
    EXPECT_EQ(keys[0].hodc, 3u);
    EXPECT_EQ(keys[0].dvol, 10);
    EXPECT_EQ(m.sectors().name(keys[0].sector), "Energy");
    EXPECT_FALSE(keys[1].positive_last);
    EXPECT_FALSE(keys[1].has_chg);
    EXPECT_EQ(m.sectors().name(keys[1].sector), "Utilities");

    // A replacement rewrites the row's keys as a whole: no sector, no change any more.
    SymbolRow a2 = row("A", 5);
    a2.last = 1;
    m.upsert(a2);
    keys = m.summary_fields();
    EXPECT_EQ(keys[0].sector, kNoSector);
    EXPECT_FALSE(keys[0].has_chg);

    // An update batch reuses known sector ids and adds new ones.
    SymbolRow c = row("C", 1);
    c.sector = "Energy";
    SymbolRow d = row("D", 1);
    d.sector = "Materials";
    RowMap::Batch batch({c, d});
    m.apply(batch);
    keys = m.summary_fields();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(m.sectors().name(keys[2].sector), "Energy");
    EXPECT_EQ(m.sectors().name(keys[3].sector), "Materials");

    RowMap other;
    other.swap(m);
    EXPECT_TRUE(m.summary_fields().empty());
    EXPECT_EQ(m.sectors().size(), 0u);
    EXPECT_EQ(other.sectors().name(other.summary_fields()[3].sector), "Materials");
    other.clear();
    EXPECT_TRUE(other.summary_fields().empty());
    EXPECT_EQ(other.sectors().size(), 0u);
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

// The search text holds `sym` and the upper-case name inside while they fit, and in a block
// of their own beyond that; both read back the same either way, through growth, replacement
// and swaps.
TEST(RowMap, SearchTextsInsideAndOutOfLine) {
    struct Case {
        const char* what;
        std::string sym;
        std::optional<std::string> name;
        std::string upper;
    };
    const std::string ss35 = "Gro\xc3\x9f" + std::string(30, 'x');  // 35 bytes; upper case is 36
    const std::vector<Case> cases = {
        {"no name", "NONE", std::nullopt, ""},
        {"empty name", "EMPTY", "", ""},
        {"short ASCII", "AAPL", "Apple Inc.", "APPLE INC."},
        {"36 bytes in all", "ABCD", std::string(32, 'q'), std::string(32, 'Q')},
        {"37 bytes in all", "ABCDE", std::string(32, 'q'), std::string(32, 'Q')},
        {"upper case grows past the room", "A", ss35, "GROSS" + std::string(30, 'X')},
        {"upper case fits after growing", "", "Stra\xc3\x9f" "e", "STRASSE"},
        {"long symbol, no name", std::string(40, 'S'), std::nullopt, ""},
        {"non-ASCII long", "NTT", "\xe6\x9d\xb1\xe4\xba\xac\xe3\x82\xa8\xe3\x83\xac\xe3\x82\xaf\xe3\x83\x88\xe3\x83\xad"
                                  "\xe3\x83\x8b\xe3\x82\xaf\xe3\x82\xb9\xe6\xa0\xaa\xe5\xbc\x8f\xe4\xbc\x9a\xe7\xa4\xbe",
         "\xe6\x9d\xb1\xe4\xba\xac\xe3\x82\xa8\xe3\x83\xac\xe3\x82\xaf\xe3\x83\x88\xe3\x83\xad"
         "\xe3\x83\x8b\xe3\x82\xaf\xe3\x82\xb9\xe6\xa0\xaa\xe5\xbc\x8f\xe4\xbc\x9a\xe7\xa4\xbe"},
    };
    auto expect_texts = [&](const RowMap& m, const char* when) {
        for (const Case& c : cases) {
            const SymbolRow* r = m.find(c.sym);
            ASSERT_NE(r, nullptr) << c.what << " " << when;
            const SearchText& t = m.search_texts()[static_cast<std::size_t>(r - &m[0])];
            EXPECT_EQ(t.sym(), c.sym) << c.what << " " << when;
            EXPECT_EQ(t.name_upper(), c.upper) << c.what << " " << when;
            EXPECT_EQ(t.has_name(), c.name.has_value()) << c.what << " " << when;
        }
    };
    RowMap m;
    for (const Case& c : cases) {
        SymbolRow r = row(c.sym, 1);
        r.name = c.name;
        m.upsert(std::move(r));
    }
    expect_texts(m, "stored");
    // Growing past the first pages, and replacing every case's row in a batch.
    std::vector<SymbolRow> more;
    for (int i = 0; i < 50000; ++i) more.push_back(row("S" + std::to_string(i), i));
    for (const Case& c : cases) {
        SymbolRow r = row(c.sym, 2);
        r.name = c.name;
        more.push_back(std::move(r));
    }
    RowMap::Batch batch(std::move(more));
    m.apply(batch);
    expect_texts(m, "replaced");
    RowMap other;
    other.swap(m);
    expect_texts(other, "swapped");
    expect_consistent(other);
}

// A row that keeps its stored name keeps its search text; every rename, including one back
// and forth within one batch, gives the row the search text of its final name.
TEST(RowMap, SearchTextsFollowEveryRenameWithinABatch) {
    const auto named = [](const char* sym, std::optional<std::string> name, std::int64_t vol = 1) {
        SymbolRow r = row(sym, vol);
        r.name = std::move(name);
        return r;
    };
    RowMap m;
    m.upsert(named("A", "Alpha"));
    m.upsert(named("B", "Bravo"));
    m.upsert(named("C", std::nullopt));
    RowMap::Batch batch({named("A", "Alpha", 2), named("B", "Bravo Two"), named("A", "Able"), named("A", "Alpha", 3),
                         named("C", "Charlie"), named("D", "Delta"), named("D", "Dog"), named("B", "Bravo")});
    m.apply(batch);
    const std::pair<const char*, const char*> want[] = {{"A", "ALPHA"}, {"B", "BRAVO"}, {"C", "CHARLIE"}, {"D", "DOG"}};
    for (const auto& [sym, upper] : want) {
        const SymbolRow* r = m.find(sym);
        ASSERT_NE(r, nullptr) << sym;
        EXPECT_EQ(m.search_texts()[static_cast<std::size_t>(r - &m[0])].name_upper(), upper) << sym;
    }
    EXPECT_EQ(m.find("A")->vol, 3);
    expect_consistent(m);
}

// Dropping a map lets go of everything its rows hold: sector texts, long ones in heap blocks,
// and the heap blocks of long symbols, long names and long search texts, including rows
// replaced one way or the other. Under AddressSanitizer a block freed twice or never fails
// here too.
TEST(RowMap, DroppingRowsReleasesWhatTheyHold) {
    const std::string long_name(45, 'n');
    const std::string long_sym(20, 'L');
    const std::vector<std::string> sectors = {"Drop-A", "Drop-B", "Drop-C " + std::string(40, 'c')};
    auto fill = [&](RowMap& m) {
        for (int i = 0; i < 3000; ++i) {
            SymbolRow r = row((i % 7 == 0 ? long_sym : "S") + std::to_string(i), i);
            if (i % 5 == 0) r.name = long_name;
            else if (i % 5 == 1) r.name = "Short " + std::to_string(i);
            if (i % 4 != 3) r.sector = sectors[static_cast<std::size_t>(i) % sectors.size()];
            m.upsert(std::move(r));
        }
        // Replacements that change what the row holds, both ways.
        std::vector<SymbolRow> batch_rows;
        for (int i = 0; i < 3000; i += 3) {
            SymbolRow r = row((i % 7 == 0 ? long_sym : "S") + std::to_string(i), -i);
            if (i % 5 != 0) r.name = long_name;
            r.sector = sectors[static_cast<std::size_t>(i / 3) % sectors.size()];
            batch_rows.push_back(std::move(r));
        }
        RowMap::Batch batch(std::move(batch_rows));
        m.apply(batch);
        EXPECT_EQ(m.sectors().held().size(), sectors.size());
    };

    {
        RowMap m;
        fill(m);
    }
    {
        RowMap m;
        fill(m);
        m.clear();
        EXPECT_EQ(m.sectors().size(), 0u);
        EXPECT_TRUE(m.sectors().held().empty());
        fill(m);  // a cleared map fills again, its sector ids from the start
        expect_consistent(m);
        ASSERT_NE(m.find("S2"), nullptr);
        ASSERT_NE(m.find("S3"), nullptr);
        EXPECT_EQ(m.find("S2")->sector, sectors[2]);
        EXPECT_EQ(m.find("S3")->sector, "Drop-B");  // had none until replaced
        m = RowMap();
        EXPECT_EQ(m.sectors().size(), 0u);
    }
}

}  // namespace

namespace {

// A feed that keeps renaming sectors: the text of a sector is let go by the update that
// replaces its last row, not kept until the next snapshot, and its id serves the next new
// sector, so neither the texts nor the map's tables grow with the renames. Half the rows take
// new names each round, by a batch or one row at a time, so rows hold the names of the last
// two rounds.
TEST(RowMap, SectorsNoRowHoldsAreLetGoByTheChangeThatDropsThem) {
    constexpr int kRows = 60, kSectors = 4, kRounds = 300;
    auto sector = [](int round, int i) {
        return "Renamed-" + std::to_string(round) + "-" + std::to_string(i / 2 % kSectors);
    };
    auto renamed = [&](int round, int i) {
        SymbolRow r = row("S" + std::to_string(i), round);
        r.sector = sector(round, i);
        return r;
    };
    RowMap m;
    for (int i = 0; i < kRows; ++i) m.upsert(renamed(i % 2 ? -1 : 0, i));
    for (int round = 1; round <= kRounds; ++round) {
        std::vector<SymbolRow> rows;
        for (int i = round % 2; i < kRows; i += 2) rows.push_back(renamed(round, i));
        if (round % 3 == 0) {
            for (SymbolRow& r : rows) m.upsert(std::move(r));
        } else {
            RowMap::Batch batch(std::move(rows));
            m.apply(batch);
        }
        expect_consistent(m);
        ASSERT_EQ(m.sectors().held().size(), std::size_t{2 * kSectors}) << "round " << round;
        // Ids for the names of two rounds, and for the new names while the old are replaced.
        EXPECT_LE(m.sectors().size(), std::size_t{3 * kSectors}) << "round " << round;
    }
    ASSERT_EQ(m.size(), std::size_t{kRows});
    for (int i = 0; i < kRows; ++i) {
        const int round = i % 2 == kRounds % 2 ? kRounds : kRounds - 1;
        EXPECT_EQ(m.find("S" + std::to_string(i))->sector, sector(round, i)) << i;
    }
}

}  // namespace
