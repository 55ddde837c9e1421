// Under a limit on address space (ulimit -v, as on shared hosts, in some containers and on CI
// runners) the store still takes every message: its memory grows with what it holds. This
// binary lowers its own limit, so it holds this test alone.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "feed_text.hpp"
#include "model/message.hpp"
#include "row_map_check.hpp"

namespace {

using namespace varediz::model;

constexpr int kRows = 100000;

// Rows prefix+from to prefix+(to-1), each with the volume base + its number.
std::string rows_message(const std::string& type, const std::string& prefix, int from, int to, long base) {
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(to - from));
    for (int i = from; i < to; ++i)
        rows.push_back(feed_text::symbol_row(prefix + std::to_string(i))
                           .set("name", feed_text::quoted("Company " + std::to_string(i)))
                           .set("vol", std::to_string(base + i))
                           .json());
    return feed_text::message(type, rows);
}

void expect_stored(const Store& store, const std::string& prefix, int from, int to, long base) {
    for (int i = from; i < to; ++i) {
        const SymbolRow* r = store.state.rows.find(prefix + std::to_string(i));
        ASSERT_NE(r, nullptr) << prefix << i;
        ASSERT_EQ(r->vol, base + i) << prefix << i;
    }
}

TEST(AddressSpaceLimit, EveryMessageIsStoredUnderOneGiB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves terabytes of shadow memory, more than any limit lets through";
#endif
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &limit), 0);
    limit.rlim_cur = rlim_t{1} << 30;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);

    auto store = make_store(50);
    for (int round = 0; round < 3; ++round) {
        const std::string prefix = "R" + std::to_string(round) + "_";
        const long base = round * 10'000'000L;
        handle_message(store, rows_message("snapshot", prefix, 0, kRows, base));
        ASSERT_EQ(store->state.rows.size(), std::size_t{kRows}) << "snapshot " << round;
        expect_stored(*store, prefix, 0, kRows, base);
        // Each update replaces 500 rows and adds 500, which the map must make room for.
        for (int u = 0; u < 3; ++u) {
            const int from = kRows - 500 + 1000 * u;
            const long update_base = base + 1'000'000L * (u + 1);
            handle_message(store, rows_message("update", prefix, from, from + 1000, update_base));
            ASSERT_EQ(store->state.rows.size(), std::size_t{kRows} + 500 + 1000 * u)
                << "round " << round << " update " << u;
            expect_stored(*store, prefix, from, from + 1000, update_base);
        }
        expect_consistent(store->state.rows);
    }
}

}  // namespace
