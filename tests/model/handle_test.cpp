/*
 * Feeds message texts through `handle_message` and checks what the store holds afterwards, with a
 * fresh store for each scenario. The texts come from the `feed_text` builders, and `vols` and
 * `ah_syms` boil the resulting rows down to small values that compare in one line. Single-threaded
 * tests cover replacing, merging, repeats and rejected texts. Two others run a `StoreReader`
 * beside the updates and count the states in which rows disagree. The last test follows the
 * store's generation counter through a fixed sequence of steps, where each step builds on the
 * state left by the previous one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include "feed_text.hpp"
#include "model/message.hpp"
#include "row_map_check.hpp"
#include "store_reader.hpp"

namespace {

using namespace varediz::model;
using feed_text::ah_row;
using feed_text::message;
using feed_text::symbol_row;

// `rows` as sym -> vol, which identifies the rows these tests store.
std::map<std::string, std::int64_t> vols(const Store& store) {
    std::map<std::string, std::int64_t> out;
    // A map would silently hide a second row with the same sym, so the result of `emplace` is
    // checked as well. The expectation is not fatal: the map is still returned and the caller's
    // comparison runs too.
    for (const SymbolRow& r : store.state.rows) EXPECT_TRUE(out.emplace(r.sym, r.vol).second) << "two rows for " << r.sym;
    // Checked on every call, so each test that compares volumes also checks the row map's own
    // consistency.
    expect_consistent(store.state.rows);
    return out;
}

// A complete symbol row as JSON in which just the sym and vol vary: `row("A", 1)` has all the
// fields of `symbol_row`, with `"vol":1`. The sym goes between the quotes unescaped, so it must
// already be valid inside a JSON string.
std::string row(const std::string& sym, int vol) { return symbol_row(sym).set("vol", std::to_string(vol)).json(); }

// Keeps order and repeats, unlike `vols`, because the after-hours rows are compared as a list.
std::vector<std::string> ah_syms(const Store& store) {
    std::vector<std::string> out;
    for (const AhRow& r : store.state.ah_rows) out.push_back(r.sym);
    return out;
}

using Vols = std::map<std::string, std::int64_t>;

TEST(HandleMessage, SnapshotThenUpdateInsertsAndReplaces) {
    auto store = make_store(50);
    handle_message(store, message("snapshot", {row("A", 1), row("B", 2)}));
    EXPECT_EQ(vols(*store), (Vols{{"A", 1}, {"B", 2}}));
    handle_message(store, message("update", {row("B", 20), row("C", 3)}));
    EXPECT_EQ(vols(*store), (Vols{{"A", 1}, {"B", 20}, {"C", 3}}));
}

TEST(HandleMessage, SnapshotReplacesEverything) {
    auto store = make_store(50);
    handle_message(store, message("snapshot", {row("A", 1), row("B", 2)}));
    handle_message(store, message("snapshot", {row("C", 3)}));
    EXPECT_EQ(vols(*store), (Vols{{"C", 3}}));
    // An empty snapshot is still a full replacement, so it clears the rows. An empty update,
    // tested further down, leaves them alone.
    handle_message(store, message("snapshot", {}));
    EXPECT_TRUE(store->state.rows.empty());
}

TEST(HandleMessage, UpdateReplacesWholeRows) {
    auto store = make_store(50);
    handle_message(store, message("snapshot", {symbol_row("A").json()}));
    ASSERT_TRUE(store->state.rows.find("A")->chg.has_value());
    // One field is missing and another is an explicit null; both must end up without a value.
    // Merging field by field would keep the `chg` of the snapshot, whereas `gap` is sent again and
    // so stays set.
    handle_message(store, message("update", {symbol_row("A").drop("chg").set("rvol", "null").json()}));
    const SymbolRow* a = store->state.rows.find("A");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->chg.has_value());
    EXPECT_FALSE(a->rvol.has_value());
    EXPECT_TRUE(a->gap.has_value());
}

TEST(HandleMessage, LastOccurrenceOfASymWins) {
    auto store = make_store(50);
    handle_message(store, message("snapshot", {row("A", 1), row("B", 2), row("A", 3)}));
    EXPECT_EQ(vols(*store), (Vols{{"A", 3}, {"B", 2}}));
    // Repeats are tried for a sym already stored (B: 2, then 5, then 7) and for one first seen in
    // this message (C: 4, then 6).
    handle_message(store, message("update", {row("C", 4), row("B", 5), row("C", 6), row("B", 7)}));
    EXPECT_EQ(vols(*store), (Vols{{"A", 3}, {"B", 7}, {"C", 6}}));
}

TEST(HandleMessage, UpdatesBeforeAnySnapshotFillTheStore) {
    auto store = make_store(50);
    handle_message(store, message("update", {row("A", 1)}));
    handle_message(store, message("update", {}));
    EXPECT_EQ(vols(*store), (Vols{{"A", 1}}));
}

TEST(HandleMessage, KeysAreExactBytes) {
    auto store = make_store(50);
    // Three separate rows: neither letter case nor a trailing space is folded away.
    handle_message(store, message("update", {row("AAPL", 1), row("aapl", 2), row("AAPL ", 3)}));
    EXPECT_EQ(vols(*store), (Vols{{"AAPL", 1}, {"AAPL ", 3}, {"aapl", 2}}));
}

TEST(HandleMessage, AfterHoursReplacesTheListAsReceived) {
    auto store = make_store(50);
    handle_message(store, message("snapshot", {row("A", 1)}));
    handle_message(store, message("afterhours", {ah_row("X").json(), ah_row("Y").json(), ah_row("X").json()}));
    EXPECT_EQ(ah_syms(*store), (std::vector<std::string>{"X", "Y", "X"}));
    EXPECT_EQ(vols(*store), (Vols{{"A", 1}}));
    // The two lists are independent: a snapshot replaces the symbol rows and leaves the
    // after-hours list as it was, just as the after-hours message above left A.
    handle_message(store, message("snapshot", {row("B", 2)}));
    EXPECT_EQ(ah_syms(*store), (std::vector<std::string>{"X", "Y", "X"}));
    handle_message(store, message("afterhours", {}));
    EXPECT_TRUE(store->state.ah_rows.empty());
}

TEST(HandleMessage, BadTextsAndPingsChangeNothing) {
    auto store = make_store(50);
    handle_message(store, message("snapshot", {row("A", 1), row("B", 2)}));
    handle_message(store, message("afterhours", {ah_row("X").json()}));
    // A reference to the live state, so the checks after the loop see whatever the messages did to
    // it.
    AppState& s = store->state;
    s.tab = 3;
    s.scroll = 17;
    s.search = "ab";
    s.search_mode = true;
    s.connected = true;
    for (const std::string& text :
         {message("snapshot", {row("C", 3), symbol_row("D").drop("sym").json()}),
          message("snapshot", {row("C", 3), symbol_row("D").set("vol", "1.5").json()}),
          message("update", {row("C", 3), "{}"}), message("afterhours", {ah_row("Z").json(), "[]"}),
          std::string("{\"type\":\"ping\"}"), std::string("[\"ping\"]"), std::string("not json"), std::string()}) {
        // In the rejected texts that carry rows, a good row (C or Z) comes before the bad one.
        // Storing rows up to the error would therefore show up as an extra C, or as Z in place of
        // X.
        handle_message(store, text);
        EXPECT_EQ(vols(*store), (Vols{{"A", 1}, {"B", 2}})) << text;
        EXPECT_EQ(ah_syms(*store), (std::vector<std::string>{"X"})) << text;
    }
    EXPECT_EQ(s.tab, 3u);
    EXPECT_EQ(s.scroll, 17u);
    EXPECT_EQ(s.search, "ab");
    EXPECT_TRUE(s.search_mode);
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.max_rows, 50u);
    // The next good message applies normally.
    handle_message(store, message("update", {row("C", 3)}));
    EXPECT_EQ(vols(*store), (Vols{{"A", 1}, {"B", 2}, {"C", 3}}));
}

// A snapshot whose type comes first is stored as it is read; every form stores exactly the
// rows that decoding gives, in the same order, and a text that fails late stores nothing.
TEST(HandleMessage, SnapshotsStoredAsDecoded) {
    const std::string a = row("A", 1), b = row("B", 2), a2 = row("A", 3);
    // One value per field in the order of `symbol_row`, with nulls for absent ones: sym is P, last
    // is 1.5 and vol is 7.
    const std::string positional = "[\"P\",null,1.5,null,7,null,null,null,2,0,3,null,null,4,5]";
    // The map grows while the rows stream in, judged by the bytes per row so far: rows far
    // shorter than its first guess, then far longer ones, some of them with escaped symbols
    // that say nothing of where they were read, and repeats.
    std::vector<std::string> many;
    for (int i = 0; i < 4000; ++i)
        many.push_back(symbol_row("P" + std::to_string(i)).set("vol", std::to_string(i)).array());
    for (int i = 0; i < 400; ++i)
        many.push_back(symbol_row((i % 3 ? "L" : "\\u004c") + std::to_string(i))
                           .set("name", feed_text::quoted(std::string(300, 'n')))
                           .json());
    // Repeats a sym from the very start of the list, after thousands of other rows: 4401 rows are
    // sent, 4400 remain, and P7 ends with vol -7.
    many.push_back(row("P7", -7));
    // The good texts vary the form: objects mixed with a positional row, symbols ahead of the
    // type, a fully positional message, an unknown member to skip, and the long list. The others
    // go wrong only after at least one good row has been read: a fractional vol, trailing text, or
    // a repeated member.
    const std::vector<std::string> texts = {
        message("snapshot", {a, b, a2, positional}),
        "{\"symbols\":[" + a + "," + b + "," + a2 + "],\"type\":\"snapshot\"}",
        "[\"snapshot\",[" + positional + "," + b + "]]",
        "{\"type\":\"snapshot\",\"x\":[1,{\"y\":2}],\"symbols\":[" + b + "," + a + "]}",
        message("snapshot", many),
        message("snapshot", {a, b, symbol_row("C").set("vol", "1.5").json()}),
        message("snapshot", {a, b}) + " x",
        "{\"type\":\"snapshot\",\"symbols\":[" + a + "],\"symbols\":[" + b + "]}",
        "{\"type\":\"snapshot\",\"symbols\":[" + a + "],\"type\":\"snapshot\"}",
    };
    std::size_t snapshots = 0;  // the first five texts are good ones
    for (const std::string& text : texts) {
        auto store = make_store(50);
        // The old row makes both outcomes visible: a good snapshot must remove it, and a rejected
        // one must leave it as the sole row.
        handle_message(store, message("snapshot", {row("OLD", 9)}));
        handle_message(store, text);
        const auto decoded = decode_message(text);
        const auto* snapshot = decoded ? std::get_if<Snapshot>(&*decoded) : nullptr;
        if (!snapshot) {
            EXPECT_EQ(vols(*store), (Vols{{"OLD", 9}})) << text;
            continue;
        }
        ++snapshots;
        // The expected map is built by upserting the decoded rows one by one, so repeats are
        // resolved by the map itself and the order can be compared index by index.
        RowMap want;
        for (const SymbolRow& r : snapshot->symbols) want.upsert(r);
        const RowMap& got = store->state.rows;
        // Fatal, because the loop below indexes `got` up to the size of `want`.
        ASSERT_EQ(got.size(), want.size()) << text;
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << text << " row " << i;
        expect_consistent(got);
    }
    // Without this count, a decoder that rejected every text would pass, since each one would take
    // the branch that expects the old row.
    EXPECT_EQ(snapshots, 5u);
}

TEST(HandleMessage, ManyUpdatesGrowingTheMapKeepItConsistent) {
    auto store = make_store(50);
    handle_message(store, message("snapshot", {row("S0", 0)}));
    Vols want{{"S0", 0}};
    for (int round = 1; round < 200; ++round) {
        std::vector<std::string> rows;
        for (int k = 0; k < round % 7 + 1; ++k) {
            // Round 10 sends four rows, S130, S137, S144 and S151, with vols 100 to 103. Syms
            // within one message differ, as the offsets reach at most 42, while later rounds come
            // back to earlier syms, so inserts and replacements mix.
            const std::string sym = "S" + std::to_string((round * 13 + k * 7) % 300);
            rows.push_back(row(sym, round * 10 + k));
            want[sym] = round * 10 + k;
        }
        handle_message(store, message("update", rows));
    }
    EXPECT_EQ(vols(*store), want);
}

// A reader taking the lock must always see every row of one message and none of the next.
TEST(HandleMessage, ReadersNeverSeeAHalfAppliedMessage) {
    auto store = make_store(50);
    constexpr int kRows = 300;
    // Every row of a generation carries the generation as its vol, so two different vols in one
    // view reveal a half-applied message.
    auto all_rows = [](int generation) {
        std::vector<std::string> rows;
        for (int i = 0; i < kRows; ++i) rows.push_back(row("S" + std::to_string(i), generation));
        return rows;
    };
    // Stored before the reader starts, because an empty map would be counted as mixed.
    handle_message(store, message("snapshot", all_rows(0)));

    std::atomic<int> mixed{0};
    test_support::StoreReader reader(store, [&](const AppState& state) {
        const RowMap& rows = state.rows;
        if (rows.size() != kRows) {
            ++mixed;
            return;
        }
        for (const SymbolRow& r : rows)
            if (r.vol != rows.begin()->vol) {
                ++mixed;
                return;
            }
    });
    // Odd generations go through the update path and even ones through the snapshot path. Both
    // send all the syms, so either way the whole map moves to the new generation; the last, 60, is
    // a snapshot.
    for (int generation = 1; generation <= 60; ++generation)
        handle_message(store, message(generation % 2 ? "update" : "snapshot", all_rows(generation)));
    reader.stop();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(store->state.rows.begin()->vol, 60);
}

// A feed that keeps renaming sectors does not grow the process: each update lets go of the
// texts of the sectors whose last rows it replaces.
TEST(HandleMessage, RenamedSectorsAreLetGo) {
    constexpr int kRows = 100, kSectors = 10;
    auto update = [](int round) {
        std::vector<std::string> rows;
        for (int i = 0; i < kRows; ++i) {
            // Ten rows share each sector: S3, S13 and so on up to S93 are all in sector 3. Taken
            // in order, the first ten rows bring in all the new names, while an old name keeps a
            // row until the last ten, so both rounds' names are in use together.
            const std::string sector = "Sector " + std::to_string(i % kSectors) + " of round " + std::to_string(round);
            rows.push_back(symbol_row("S" + std::to_string(i)).set("sector", feed_text::quoted(sector)).json());
        }
        return message("update", rows);
    };
    auto store = make_store(50);
    handle_message(store, update(0));
    for (int round = 1; round <= 300; ++round) handle_message(store, update(round));
    expect_consistent(store->state.rows);
    // 301 updates bring 3010 different names, yet just the ten of the last round may still be
    // held.
    EXPECT_EQ(store->state.rows.sectors().held().size(), std::size_t{kSectors});
    EXPECT_EQ(store->state.rows.find("S3")->sector, "Sector 3 of round 300");
    // The map's table holds the sectors of two rounds at most, while one replaces the other.
    EXPECT_LE(store->state.rows.sectors().size(), std::size_t{2 * kSectors});
}

// An update makes its room before taking the lock, reading the map while a reader holds the
// lock and reads it too. Rows are added, so that every column grows, moving the dense ones,
// and rows are renamed into new sectors, letting old ones go.
TEST(HandleMessage, UpdatesMakeRoomWhileReadersRead) {
    auto store = make_store(50);
    handle_message(store, message("snapshot", {row("S0", 0)}));
    std::atomic<int> disagreements{0};
    test_support::StoreReader reader(store, [&](const AppState& state) {
        if (!test_support::row_map_disagreement(state.rows, false).empty()) ++disagreements;
    });
    int rows_sent = 1;
    for (int u = 1; u <= 40; ++u) {
        std::vector<std::string> rows;
        // Update u adds 15 * u new syms, numbered on from S0 of the snapshot. After 40 updates
        // that makes 1 + 15 * 820 = 12301 rows, the size expected at the end.
        for (int k = 0; k < 15 * u; ++k)
            rows.push_back(symbol_row("S" + std::to_string(rows_sent++)).json());
        // The remainder keeps the number below `rows_sent`, so these rows always rename an
        // existing sym, possibly one added earlier in the same message. For u = 1 there are 16
        // syms, so k = 16 to 19 hit S0 to S3 a second time.
        for (int k = 0; k < 20; ++k)
            rows.push_back(symbol_row("S" + std::to_string(k * u % rows_sent))
                               .set("sector", feed_text::quoted("Sector " + std::to_string(u)))
                               .json());
        handle_message(store, message("update", rows));
    }
    reader.stop();
    EXPECT_EQ(disagreements, 0);
    EXPECT_EQ(store->state.rows.size(), std::size_t(rows_sent));
    expect_consistent(store->state.rows);
}

}  // namespace

namespace {

// The terminal loop skips a frame when the generation has not moved, so every change of the
// feed fields must move it, and texts that change nothing may leave it.
TEST(Generation, MovesWithEveryChangeOfTheFeedFields) {
    struct Step {
        const char* what;
        std::function<void(const StoreHandle&)> act;
        bool moves;
    };
    // The order matters. "update replacing" needs the A of the snapshot, "empty snapshot" needs
    // rows to clear, and "connected unchanged" relies on the earlier disconnect having left the
    // flag false.
    const Step steps[] = {
        {"snapshot", [](auto& s) { handle_message(s, message("snapshot", {row("A", 1)})); }, true},
        {"update replacing", [](auto& s) { handle_message(s, message("update", {row("A", 2)})); }, true},
        {"update adding", [](auto& s) { handle_message(s, message("update", {row("B", 3)})); }, true},
        {"afterhours", [](auto& s) { handle_message(s, message("afterhours", {ah_row("X").json()})); }, true},
        {"empty snapshot", [](auto& s) { handle_message(s, message("snapshot", {})); }, true},
        {"connect", [](auto& s) { set_connected(*s, true); }, true},
        {"disconnect", [](auto& s) { set_connected(*s, false); }, true},
        {"ping", [](auto& s) { handle_message(s, R"({"type":"ping"})"); }, false},
        {"undecodable", [](auto& s) { handle_message(s, R"({"type":"update","symbols":[{"sym":1}]})"); }, false},
        {"connected unchanged", [](auto& s) { set_connected(*s, false); }, false},
    };
    auto store = make_store(50);
    for (const Step& step : steps) {
        const std::uint64_t before = store->generation.load();
        step.act(store);
        // Compares for inequality only, so a step may advance the counter by any amount.
        EXPECT_EQ(store->generation.load() != before, step.moves) << step.what;
    }
}

}  // namespace
