#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "feed_text.hpp"
#include "model/message.hpp"
#include "model/pipeline.hpp"
#include "row_map_check.hpp"
#include "store_reader.hpp"

namespace {

using namespace varediz::model;
using feed_text::ah_row;
using feed_text::message;
using feed_text::symbol_row;

std::string row(const std::string& sym, int vol) { return symbol_row(sym).set("vol", std::to_string(vol)).json(); }

std::map<std::string, std::int64_t> vols(const Store& store) {
    std::map<std::string, std::int64_t> out;
    for (const SymbolRow& r : store.state.rows) out.emplace(r.sym, r.vol);
    expect_consistent(store.state.rows);
    return out;
}

std::vector<std::string> ah_syms(const Store& store) {
    std::vector<std::string> out;
    for (const AhRow& r : store.state.ah_rows) out.push_back(r.sym);
    return out;
}

// A feed where order decides the result: the same symbols again and again, snapshots that
// drop what came before, after-hours lists, and texts that must be dropped.
std::vector<std::string> ordered_feed() {
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) {
        const std::string a = "S" + std::to_string(i % 7), b = "T" + std::to_string(i % 13);
        if (i % 97 == 0)
            texts.push_back(message("snapshot", {row(a, i), row("SNAP" + std::to_string(i), i)}));
        else if (i % 41 == 0)
            texts.push_back(message("afterhours", {ah_row(a).json(), ah_row(b).json()}));
        else if (i % 29 == 0)
            texts.push_back("{\"type\":\"update\",\"symbols\":[" + row(a, i));  // cut short
        else if (i % 31 == 0)
            texts.push_back("{\"type\":\"ping\"}");
        else
            texts.push_back(message("update", {row(a, i), row(b, i + 1)}));
    }
    return texts;
}

// The feed fields of a state, as one text: each row's sym and vol in sym order, then the
// after-hours list.
std::string feed_fields(const AppState& state) {
    std::map<std::string, std::int64_t> rows;
    for (const SymbolRow& r : state.rows) rows.emplace(r.sym, r.vol);
    std::string out;
    for (const auto& [sym, vol] : rows) out += sym + "=" + std::to_string(vol) + ";";
    out += "|";
    for (const AhRow& r : state.ah_rows) out += r.sym + ";";
    return out;
}

// Everything applied, in the order given, whatever the two threads' timing: the store ends as
// one thread applying each text in turn leaves it, and a reader taking the lock throughout
// only ever sees a state that lies between two messages, never one applied in part.
TEST(MessagePipeline, EndsAsHandlingEachTextInTurn) {
    const auto texts = ordered_feed();
    auto expected = make_store(50);
    std::set<std::string> between_messages = {feed_fields(expected->state)};
    for (const auto& text : texts) {
        handle_message(expected, text);
        between_messages.insert(feed_fields(expected->state));
    }

    auto store = make_store(50);
    test_support::StoreReader reader(store, [&](const AppState& state) {
        const std::string seen = feed_fields(state);
        EXPECT_TRUE(between_messages.contains(seen)) << seen;
    });
    MessagePipeline pipeline(store);
    for (const auto& text : texts) pipeline(text);
    pipeline.drain();
    reader.stop();
    EXPECT_EQ(vols(*store), vols(*expected));
    EXPECT_EQ(ah_syms(*store), ah_syms(*expected));
    EXPECT_FALSE(store->state.ah_rows.empty());
}

// What is still waiting when the pipeline goes is applied first: the last message is not lost.
TEST(MessagePipeline, AppliesWhatWaitsBeforeItEnds) {
    auto store = make_store(50);
    {
        MessagePipeline pipeline(store);
        for (int i = 1; i <= 50; ++i) pipeline(message("update", {row("A", i)}));
    }
    EXPECT_EQ(vols(*store), (std::map<std::string, std::int64_t>{{"A", 50}}));
}

// While the store's lock is held, one message is being applied and one waits; the caller
// giving a third waits too, so a slow store never piles decoded messages up.
TEST(MessagePipeline, HoldsAtMostOneMessageWaiting) {
    auto store = make_store(50);
    MessagePipeline pipeline(store);
    std::atomic<int> given{0};
    std::thread caller;
    {
        std::lock_guard guard(store->mutex);
        caller = std::thread([&] {
            for (int i = 1; i <= 3; ++i) {
                pipeline(message("update", {row("A", i)}));
                given = i;
            }
        });
        // The first is taken by the applying thread, which waits for the lock; the second
        // waits in its place. Neither lets the third through until the lock is released.
        while (given < 2) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(given, 2);
    }
    caller.join();
    pipeline.drain();
    EXPECT_EQ(vols(*store), (std::map<std::string, std::int64_t>{{"A", 3}}));
}

}  // namespace
