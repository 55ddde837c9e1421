/*
 * Works out when one connection's timed feed messages fall due and makes them. Three due times are
 * kept, with the clock's maximum standing for never. take and skip both go through advance, which
 * moves each due time that has come on to its next turn before handing a message maker to the
 * caller. A sender sleeps until next() and then calls take with the current time.
 */
#include "sim/schedule.hpp"

#include <algorithm>

namespace varediz::sim {

namespace {

using Clock = FeedSchedule::Clock;

// A zero or negative interval gives the maximum, which `now` does not reach in practice, so
// next_turn does not add to it and overflow.
Clock::time_point due(std::chrono::milliseconds interval, Clock::time_point at) {
    return interval.count() > 0 ? at : Clock::time_point::max();
}

// With last at 1000 ms and an interval of 250, a call at 1100 gives 1250, but one at 1900 gives
// 1900: the missed turns shrink to one that is due at once.
Clock::time_point next_turn(Clock::time_point last, std::chrono::milliseconds interval, Clock::time_point now) {
    return std::max(last + interval, now);
}

}  // namespace

FeedSchedule::FeedSchedule(const FeedTiming& timing, Clock::time_point start)
    : timing_(timing),
      next_update_(due(timing.update_interval, start + timing.update_interval)),
      next_afterhours_(due(timing.afterhours_interval, start)),
      next_ping_(due(timing.ping_interval, start + timing.ping_interval)) {}

Clock::time_point FeedSchedule::next() const noexcept {
    return std::min(next_update_, std::min(next_afterhours_, next_ping_));
}

template <class Make>
void FeedSchedule::advance(Clock::time_point now, Make&& make) {
    if (now >= next_update_) {
        next_update_ = next_turn(next_update_, timing_.update_interval, now);
        // The turn's market time is shared among its updates.
        const double seconds = static_cast<double>(timing_.update_interval.count()) / 1000.0 /
                               static_cast<double>(std::max<std::size_t>(timing_.updates_per_turn, 1));
        // A turn of 250 ms with five updates gives each 0.05 s. With zero updates the divisor is
        // held at 1 and the loop makes none.
        for (std::size_t i = 0; i < timing_.updates_per_turn; ++i)
            make([this, seconds](Market& m) { return m.update(timing_.update_size, seconds); });
    }
    if (now >= next_afterhours_) {
        next_afterhours_ = next_turn(next_afterhours_, timing_.afterhours_interval, now);
        make([this](Market& m) { return m.afterhours(timing_.afterhours_size); });
    }
    if (now >= next_ping_) {
        next_ping_ = next_turn(next_ping_, timing_.ping_interval, now);
        make([](Market& m) { return m.ping(); });
    }
}

std::vector<std::string> FeedSchedule::take(Market& market, Clock::time_point now) {
    std::vector<std::string> out;
    advance(now, [&](auto message) { out.push_back(message(market)); });
    return out;
}

void FeedSchedule::skip(Clock::time_point now) {
    advance(now, [](auto) {});
}

}  // namespace varediz::sim
