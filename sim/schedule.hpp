#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/market.hpp"

namespace varediz::sim {

// How often each timed feed message comes and how large it is; a zero interval: never.
struct FeedTiming {
    std::chrono::milliseconds update_interval{250};
    std::size_t update_size = 100;
    std::size_t updates_per_turn = 1;  // update messages sent together at each update time
    std::chrono::milliseconds afterhours_interval{5000};
    std::size_t afterhours_size = 25;
    std::chrono::milliseconds ping_interval{15000};
};

// When the timed messages of one connection fall due: updates and pings one interval after the
// start, the after-hours list at once (clients want it from the start). A slow sender skips
// turns rather than bursting to catch up.
class FeedSchedule {
public:
    using Clock = std::chrono::steady_clock;

    FeedSchedule(const FeedTiming& timing, Clock::time_point start);

    // The earliest time something falls due; Clock::time_point::max() when nothing ever does.
    Clock::time_point next() const noexcept;
    // The messages due at `now`, in the order to send them (update, after-hours list, ping).
    std::vector<std::string> take(Market& market, Clock::time_point now);
    // Lets the turns due at `now` pass without making their messages.
    void skip(Clock::time_point now);

private:
    template <class Make>
    void advance(Clock::time_point now, Make&& make);

    FeedTiming timing_;
    Clock::time_point next_update_, next_afterhours_, next_ping_;
};

}  // namespace varediz::sim
