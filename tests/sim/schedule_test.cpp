/*
 * Checks when a FeedSchedule has messages due and which ones it then takes from a Market. The
 * tests pass in their own time points, counted from a start, so nothing waits for the real clock.
 * Each call to take moves the due times on, so the steps of a test depend on the order they are
 * written in.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "sim/market.hpp"
#include "sim/schedule.hpp"

namespace varediz::sim {
namespace {

using namespace std::chrono_literals;
using Clock = FeedSchedule::Clock;

std::vector<std::string> types_of(const std::vector<std::string>& texts) {
    std::vector<std::string> types;
    for (const auto& text : texts) types.emplace_back(boost::json::parse(text).at("type").as_string());
    return types;
}

FeedTiming timing(std::chrono::milliseconds update, std::chrono::milliseconds afterhours,
                  std::chrono::milliseconds ping) {
    FeedTiming t;
    t.update_interval = update;
    t.update_size = 3;
    t.afterhours_interval = afterhours;
    t.afterhours_size = 2;
    t.ping_interval = ping;
    return t;
}

TEST(FeedSchedule, TheAfterHoursListComesAtOnceTheOthersAfterTheirInterval) {
    Market market(MarketConfig{.symbols = 20});
    const auto start = Clock::now();
    FeedSchedule schedule(timing(100ms, 1000ms, 300ms), start);
    EXPECT_EQ(schedule.next(), start);
    EXPECT_EQ(types_of(schedule.take(market, start)), std::vector<std::string>{"afterhours"});
    EXPECT_EQ(schedule.next(), start + 100ms);
    EXPECT_TRUE(schedule.take(market, start + 99ms).empty());
    EXPECT_EQ(types_of(schedule.take(market, start + 100ms)), std::vector<std::string>{"update"});
    // The update due at 200ms was not taken, so at 300ms one update comes, not two, followed by
    // the ping.
    EXPECT_EQ(types_of(schedule.take(market, start + 300ms)), (std::vector<std::string>{"update", "ping"}));
}

// The times fit a due time that moves on by one interval but never to before now: after the late
// take it is the later of 200ms and 1000ms, then 1100ms.
TEST(FeedSchedule, ALateSenderSkipsTurnsInsteadOfCatchingUp) {
    Market market(MarketConfig{.symbols = 20});
    const auto start = Clock::now();
    FeedSchedule schedule(timing(100ms, 0ms, 0ms), start);
    EXPECT_EQ(schedule.take(market, start + 1000ms).size(), 1u);
    EXPECT_EQ(schedule.next(), start + 1000ms);  // due again at once, not ten times
    EXPECT_EQ(schedule.take(market, start + 1000ms).size(), 1u);
    EXPECT_EQ(schedule.next(), start + 1100ms);
    schedule.skip(start + 5000ms);
    EXPECT_EQ(schedule.next(), start + 5000ms);
}

TEST(FeedSchedule, SeveralUpdatesPerTurnComeTogetherAndShareItsMarketTime) {
    const auto start = Clock::now();
    auto t = timing(100ms, 0ms, 0ms);
    t.updates_per_turn = 4;
    Market market(MarketConfig{.symbols = 20});
    FeedSchedule schedule(t, start);
    const auto texts = schedule.take(market, start + 100ms);
    EXPECT_EQ(types_of(texts), std::vector<std::string>(4, "update"));
    EXPECT_EQ(schedule.next(), start + 200ms);
    // Each of them moves the market a quarter of the turn.
    Market reference(MarketConfig{.symbols = 20});
    // The second market has the same seed and gets the same calls: 3 rows from timing(), and 0.1s
    // / 4 = 0.025s each. The other intervals are 0, so no other message touches the first market.
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) expected.push_back(reference.update(3, 0.025));
    EXPECT_EQ(texts, expected);
}

// An interval of 0 turns a message off, the after-hours list at the start included. With all three
// off, next() is the largest time point.
TEST(FeedSchedule, ZeroIntervalsSendNothing) {
    Market market(MarketConfig{.symbols = 20});
    const auto start = Clock::now();
    FeedSchedule schedule(timing(0ms, 0ms, 0ms), start);
    EXPECT_EQ(schedule.next(), Clock::time_point::max());
    EXPECT_TRUE(schedule.take(market, start + 24h).empty());
}

}  // namespace
}  // namespace varediz::sim
