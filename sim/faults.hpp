#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/market.hpp"
#include "sim/replay.hpp"

namespace varediz::sim {

// What both servers do wrong alike, each over its own transport. Their configurations keep their
// own fields (the command line names them apart); the rules are here.

// The market a connection draws on: none at all when a recording is served, so that the fault
// messages made from it (pings) are all that is made.
inline MarketConfig connection_market(const MarketConfig& market, const std::optional<ReplaySource>& replay) {
    return replay ? MarketConfig{.symbols = 0} : market;
}

// close_after: the connection ends once `messages` feed messages have gone; 0 never ends it.
constexpr bool close_due(std::size_t close_after, std::size_t messages) {
    return close_after > 0 && messages >= close_after;
}

// The messages of a flood, made one by one as fast as the client takes them, for ever: the
// numbered burst messages of one size, or the updates of a pool in turn.
class Flood {
public:
    static Flood of_bytes(std::size_t bytes) { return Flood(bytes, {}); }
    static Flood of_updates(Market& market, std::size_t update_size) {
        return Flood(0, update_pool(market, update_size));
    }

    // Valid until the next call.
    const std::string& next() {
        if (!pool_.empty()) return pool_[made_++ % pool_.size()];
        burst_ = burst_message(++made_, bytes_);
        return burst_;
    }

private:
    Flood(std::size_t bytes, std::vector<std::string> pool) : bytes_(bytes), pool_(std::move(pool)) {}

    std::size_t bytes_;
    std::vector<std::string> pool_;  // never empty for a flood of updates
    std::string burst_;
    std::size_t made_ = 0;
};

}  // namespace varediz::sim
