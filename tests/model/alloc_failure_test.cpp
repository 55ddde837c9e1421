// Runs handle_message with the Nth allocation failing, for every N, and checks that the
// store is left exactly as it was. This binary replaces the global operator new for that.
#include <gtest/gtest.h>

#include <new>

#include "feed_text.hpp"
#include "model/message.hpp"
#include "replaced_new.hpp"
#include "row_map_check.hpp"

namespace {
thread_local long allocations = 0;
thread_local long fail_from = -1;  // allocations numbered from here on fail; -1: none
}  // namespace

void on_allocation(std::size_t) {
    const long number = allocations++;
    if (fail_from >= 0 && number >= fail_from) throw std::bad_alloc();
}

namespace {

using namespace varediz::model;
using feed_text::ah_row;
using feed_text::message;
using feed_text::symbol_row;

// Counts the allocations `f` makes; with `fail` set, the allocation numbered `fail` and all
// after it throw.
template <class F>
long count_allocations(F&& f, long fail = -1) {
    allocations = 0;
    fail_from = fail;
    f();
    fail_from = -1;
    return allocations;
}

std::vector<SymbolRow> contents(const RowMap& rows) {
    expect_consistent(rows);
    return {rows.begin(), rows.end()};
}

std::string rows_of(const std::string& type, const std::string& prefix, int n, int vol) {
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) rows.push_back(symbol_row(prefix + std::to_string(i)).set("vol", std::to_string(vol)).json());
    return message(type, rows);
}

// An update whose rows bring sectors the store has not seen, which the map adds under the lock.
std::string new_sectors_update() {
    std::vector<std::string> rows;
    for (int i = 0; i < 24; ++i) {
        const std::string sector = i % 3 ? "New sector " + std::to_string(i % 5) : "A sector with a name longer than 39 bytes";
        rows.push_back(symbol_row((i % 2 ? "S" : "M") + std::to_string(i)).set("sector", '"' + sector + '"').json());
    }
    return message("update", rows);
}

StoreHandle baseline() {
    auto store = make_store(50);
    handle_message(store, rows_of("snapshot", "S", 8, 1));
    handle_message(store, message("afterhours", {ah_row("X").json()}));
    return store;
}

struct Case {
    const char* what;
    std::string text;
    bool grows_under_lock;  // the map must grow while the lock is held
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class FailingAllocation : public testing::TestWithParam<Case> {};

TEST_P(FailingAllocation, LeavesTheStoreUnchanged) {
    const Case& c = GetParam();
    const auto before_rows = contents(baseline()->state.rows);
    const auto before_ah = baseline()->state.ah_rows;

    // Allocations before the lock: decoding, and for updates the prepared batch.
    const long outside = count_allocations([&] {
        auto m = decode_message(c.text);
        ASSERT_TRUE(m.has_value());
        if (auto* u = std::get_if<Update>(&*m)) RowMap::Batch batch(std::move(u->symbols));
    });
    auto probe = baseline();
    const long total = count_allocations([&] { handle_message(probe, c.text); });
    ASSERT_GT(total, 0);
    if (c.grows_under_lock) {
        EXPECT_GT(total, outside) << "no allocation happens under the lock";
    }

    for (long n = 0; n < total; ++n) {
        auto store = baseline();
        count_allocations([&] { handle_message(store, c.text); }, n);
        EXPECT_EQ(contents(store->state.rows), before_rows) << "allocation " << n << " of " << total;
        EXPECT_EQ(store->state.ah_rows, before_ah) << "allocation " << n << " of " << total;
    }
    // With memory to spare the same message applies.
    auto store = baseline();
    handle_message(store, c.text);
    EXPECT_FALSE(contents(store->state.rows) == before_rows && store->state.ah_rows == before_ah);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FailingAllocation,
    testing::Values(Case{"update adding more rows than the spare room", rows_of("update", "N", 40, 2), true},
                    // The rows' deque takes a new block under the lock, past its 1,024th row.
                    Case{"update adding a block of rows", rows_of("update", "B", 1030, 5), true},
                    Case{"update replacing and adding", rows_of("update", "S", 12, 3), false},
                    Case{"update bringing new sectors", new_sectors_update(), true},
                    Case{"snapshot", rows_of("snapshot", "T", 20, 4), false},
                    Case{"afterhours", message("afterhours", {ah_row("Y").json(), ah_row("Z").json()}), false}));

}  // namespace
