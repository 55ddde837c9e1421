#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varediz::sim {

// Small, fast and the same on every platform, unlike the standard distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed);
    std::uint64_t next() noexcept;
    double uniform() noexcept;                       // [0, 1)
    double normal() noexcept;                        // mean 0, deviation 1
    std::size_t below(std::size_t n) noexcept;       // [0, n)
    bool percent(unsigned chance) noexcept;          // true with `chance` in 100

private:
    std::uint64_t s_[4];
};

struct MarketConfig {
    std::size_t symbols = 3000;
    std::uint64_t seed = 1;
    unsigned null_percent = 4;        // share of optional fields left empty (null or missing)
    unsigned positional_percent = 0;  // share of rows sent as arrays in field order
};

// The eleven market sectors, as the feed names them.
extern const std::vector<std::string_view> kSectors;

// A deterministic pretend market: the same seed gives the same symbols and the same messages.
// Each message is one JSON text in the feed format.
class Market {
public:
    explicit Market(const MarketConfig& config);

    std::size_t size() const noexcept { return stocks_.size(); }

    std::string snapshot() const;
    // Lets `seconds` of market time pass and reports `count` symbols that traded meanwhile.
    std::string update(std::size_t count, double seconds);
    // The `count` largest after-hours gainers.
    std::string afterhours(std::size_t count);
    std::string ping() const;

private:
    struct Stock {
        std::string sym;
        std::optional<std::string> name;
        std::optional<std::size_t> sector;
        double prev = 0;
        double open = 0;
        double last = 0;
        double hod = 0;
        std::uint32_t hodc = 0;
        std::int64_t vol = 0;
        double avg_vol = 0;      // usual volume of a whole day
        double trade_size = 0;   // shares per trade, on average
        std::int64_t tc = 0;
        double dvol = 0;
        double vpm = 0;          // recent volume per minute
        double sigma = 0;        // daily volatility
        std::int64_t shares = 0;
        std::optional<std::int64_t> float_shares;
        double clock = 0;        // market time of its last trade
        double ah_last = 0;
        std::int64_t ah_vol = 0;
        double ah_dvol = 0;
        // Which optional fields this symbol leaves empty, and whether as null or by omission.
        bool no_chg = false, no_rvol = false, no_gap = false, no_mcap = false;
        bool omit_nulls = false;
        bool positional = false;
    };

    void trade(Stock& s, double until);
    void write_row(std::string& out, const Stock& s) const;
    void write_ah_row(std::string& out, const Stock& s) const;

    MarketConfig config_;
    Rng rng_;
    std::vector<Stock> stocks_;
    double clock_;  // seconds since the open
};

// JSON text pieces, exposed for tests.
void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, double value);
// Grows the text of a JSON object to exactly `size` bytes: by a member "pad" that readers ignore
// when it fits, else by trailing spaces. A text already `size` bytes long or longer stays as is.
std::string padded_json_object(std::string object, std::size_t size);

// The i-th message of a burst or flood (from 1): an update whose one row is "SEQ" with "vol" i,
// padded to `bytes` bytes when that is more than it needs.
std::string burst_message(std::size_t i, std::size_t bytes);

// Updates of `count` symbols each, made ahead and enough for every symbol to come about five
// times, for a flood that costs the server nothing but the sending: the client, not the
// server, is then what sets the pace.
std::vector<std::string> update_pool(Market& market, std::size_t count);

}  // namespace varediz::sim
