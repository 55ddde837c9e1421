/*
 * Simulates a stock market and writes it as the JSON text of feed messages. The random draws all
 * come from one generator, so in one build the same configuration and order of calls give the same
 * texts, and an added or moved draw changes what comes after it. The constructor invents the
 * stocks with half an hour already traded; update() moves the shared clock and trades before it
 * writes, afterhours() moves a separate price, and snapshot() just reads. Rows go through a list
 * of fields, so one writer serves both the object and the positional form.
 */
#include "sim/market.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>
#include <span>
#include <unordered_set>

namespace varediz::sim {

// ---- random numbers: xoshiro256** seeded through splitmix64 ----

Rng::Rng(std::uint64_t seed) {
    // Spreads the seed over the whole state. The mixing maps different inputs to different
    // outputs, so at most one word can be 0, even for seed 0; a state of zeros alone would make
    // next() return 0 for ever.
    for (auto& word : s_) {
        seed += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        word = z ^ (z >> 31);
    }
}

std::uint64_t Rng::next() noexcept {
    // k must lie between 1 and 63, since a shift by 64 is undefined.
    const auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    // Both the result and t need s_[1] as it was before the step, so they are taken before the
    // state changes.
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them into 0 up to but not
// including 1.
double Rng::uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

// Mean 0 and deviation 1, at the cost of two draws. Taking uniform() from 1 moves the range to
// above 0 up to 1, because the logarithm of 0 would be infinite.
double Rng::normal() noexcept {
    // Box-Muller; one of the pair is enough here.
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// An empty range gives 0 and makes no draw, in place of a division by zero.
std::size_t Rng::below(std::size_t n) noexcept { return n ? static_cast<std::size_t>(next() % n) : 0; }

// below(100) gives 0 to 99, so a chance of 0 never holds and 100 or more always does; a draw is
// made in either case.
bool Rng::percent(unsigned chance) noexcept { return below(100) < chance; }

// ---- names ----

const std::vector<std::string_view> kSectors = {
    "Technology",  "Healthcare", "Financial Services", "Consumer Cyclical", "Industrials", "Communication Services",
    "Consumer Defensive", "Energy", "Basic Materials", "Real Estate", "Utilities"};

namespace {

// The size is fixed in the type: an extra word does not compile, but a missing one leaves an empty
// string that make_name could pick.
constexpr std::array<std::string_view, 40> kFirstWords = {
    "Apex",    "Blue",     "Cedar",   "Summit",  "Harbor",  "Granite", "Silver",  "Northern", "Pacific", "Atlas",
    "Beacon",  "Crescent", "Evergreen", "Falcon", "Horizon", "Iron",   "Juniper", "Keystone", "Liberty", "Meridian",
    "Nova",    "Orion",    "Pioneer", "Quantum", "Redwood", "Sterling", "Titan", "Union",    "Vertex",  "Western",
    "Cobalt",  "Driftwood", "Ember",  "Frontier", "Golden", "Highland", "Lakeshore", "Maple", "Oakridge", "Prairie"};

// A few names in other scripts and with accents, so that width and case mapping get exercised.
constexpr std::array<std::string_view, 14> kForeignNames = {
    "Société Générale Industrie", "Nordström Fastigheter AB", "Müller & Söhne AG",   "Ørsted Vind A/S",
    "Zürich Präzision Holding",   "Córdoba Minería S.A.",     "Ångström Optik AB",   "São Paulo Energia S.A.",
    "Kraków Chemia S.A.",         "Malmö Läkemedel AB",       "東京エレクトロニクス株式会社", "上海医药集团",
    "서울 반도체",                 "Île-de-France Immobilier"};

// Per sector: words that make a name sound like it belongs there.
constexpr std::array<std::array<std::string_view, 4>, 11> kSectorWords = {{
    {"Semiconductor", "Software", "Networks", "Systems"},
    {"Therapeutics", "Biosciences", "Medical", "Pharmaceuticals"},
    {"Bancorp", "Financial", "Capital", "Trust"},
    {"Retail", "Motors", "Apparel", "Leisure"},
    {"Industries", "Aerospace", "Machinery", "Logistics"},
    {"Media", "Telecom", "Broadcasting", "Interactive"},
    {"Foods", "Beverages", "Brands", "Household"},
    {"Energy", "Petroleum", "Oil & Gas", "Resources"},
    {"Mining", "Chemicals", "Materials", "Steel"},
    {"Realty", "Properties", "REIT", "Land"},
    {"Power", "Utilities", "Water", "Electric"},
}};

// "Inc." stands here twice, so it comes up in two of eight draws.
constexpr std::array<std::string_view, 8> kSuffixes = {"Inc.", "Corp.", "Holdings", "Ltd.", "Group", "Co.", "plc",
                                                       "Inc."};

std::string make_ticker(Rng& rng) {
    const std::size_t roll = rng.below(100);
    // Out of 100 tickers about 2 have one letter, 10 two, 35 three, 48 four and 5 five; a roll of
    // 46 gives three letters and 47 gives four.
    const std::size_t length = roll < 2 ? 1 : roll < 12 ? 2 : roll < 47 ? 3 : roll < 95 ? 4 : 5;
    std::string ticker;
    for (std::size_t i = 0; i < length; ++i) ticker += static_cast<char>('A' + rng.below(26));
    return ticker;
}

// sector indexes kSectorWords, whose rows must stay in the order of kSectors. About one name in 25
// comes from the foreign list, whatever the sector.
std::string make_name(Rng& rng, std::size_t sector) {
    if (rng.percent(4)) return std::string(kForeignNames[rng.below(kForeignNames.size())]);
    std::string name(kFirstWords[rng.below(kFirstWords.size())]);
    name += ' ';
    name += kSectorWords[sector][rng.below(4)];
    name += ' ';
    name += kSuffixes[rng.below(kSuffixes.size())];
    return name;
}

// Four decimals below one dollar and two from there on: 0.12346 becomes 0.1235 and 12.346 becomes
// 12.35. The floor of 0.0001 keeps prices above zero, since later code divides by them.
double round_price(double price) {
    const double scale = price < 1.0 ? 10000.0 : 100.0;
    return std::max(0.0001, std::round(price * scale) / scale);
}

double round2(double value) { return std::round(value * 100.0) / 100.0; }

// A trading day of six and a half hours, or 23400 seconds. Daily volume and volatility are scaled
// by the part of it that has passed.
constexpr double kSessionSeconds = 6.5 * 3600;

// One value of a row; rows go out as objects or, in field order, as arrays.
struct Field {
    enum class Kind { null, text, number, integer };
    std::string_view key;
    Kind kind = Kind::null;
    // A view, so the stock's strings must outlive the field; the rows here are written out while
    // the stock is still at hand.
    std::string_view text{};
    double number = 0;
    std::int64_t integer = 0;
};

Field text(std::string_view key, std::string_view value) { return {key, Field::Kind::text, value}; }
Field number(std::string_view key, double value) { return {key, Field::Kind::number, {}, value}; }
Field integer(std::string_view key, std::int64_t value) { return {key, Field::Kind::integer, {}, 0, value}; }
Field null(std::string_view key) { return {key, Field::Kind::null}; }
Field maybe_text(std::string_view key, const std::optional<std::string>& value) {
    return value ? text(key, *value) : null(key);
}
Field maybe_number(std::string_view key, bool empty, double value) { return empty ? null(key) : number(key, value); }

void append_integer(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void write_fields(std::string& out, std::span<const Field> fields, bool positional, bool omit_nulls) {
    out += positional ? '[' : '{';
    bool first = true;
    for (const Field& f : fields) {
        // Nulls can be left out of objects alone: in an array the place tells which field it is,
        // so a gap would shift the rest.
        if (!positional && omit_nulls && f.kind == Field::Kind::null) continue;
        // The comma depends on what was written, not on the index, because a skipped first field
        // would otherwise leave a comma after the brace.
        if (!first) out += ',';
        first = false;
        if (!positional) {
            out += '"';
            out += f.key;
            out += "\":";
        }
        switch (f.kind) {
        case Field::Kind::null: out += "null"; break;
        case Field::Kind::text: append_json_string(out, f.text); break;
        case Field::Kind::number: append_json_number(out, f.number); break;
        case Field::Kind::integer: append_integer(out, f.integer); break;
        }
    }
    out += positional ? ']' : '}';
}

}  // namespace

// Bytes from 0x80 up pass through unchanged, so UTF-8 stays as it is and the caller must supply
// valid UTF-8.
void append_json_string(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : value) {
        // Where char is signed, bytes of UTF-8 letters are negative and would be taken for control
        // characters without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            // Two hex digits are enough below 0x20: a newline, 10, gets 0 and a.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
}

void append_json_number(std::string& out, double value) {
    // JSON has no NaN or infinity; the market never makes them, but a text must stay valid.
    if (!std::isfinite(value)) value = 0;
    // The shortest form that reads back as the same double has at most 24 characters, so it fits.
    // Whole values come out without a decimal point, 1.0 as 1.
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

// ---- the market ----

Market::Market(const MarketConfig& config) : config_(config), rng_(config.seed), clock_(1800) {
    // Keeps symbols unique; a ticker already taken grows by a letter until it is new.
    std::unordered_set<std::string> taken;
    stocks_.reserve(config.symbols);
    while (stocks_.size() < config.symbols) {
        Stock s;
        s.sym = make_ticker(rng_);
        // Long lists run out of short tickers; widen them rather than loop for ever.
        while (!taken.insert(s.sym).second) s.sym += static_cast<char>('A' + rng_.below(26));
        const std::size_t sector = rng_.below(kSectors.size());
        if (!rng_.percent(config.null_percent)) s.name = make_name(rng_, sector);
        if (!rng_.percent(config.null_percent)) s.sector = sector;
        // What a stock lacks, and the form of its rows, is drawn once here, so they stay the same
        // in all its messages.
        s.no_chg = rng_.percent(config.null_percent);
        s.no_rvol = rng_.percent(config.null_percent);
        s.no_gap = rng_.percent(config.null_percent);
        s.no_mcap = rng_.percent(config.null_percent);
        s.omit_nulls = rng_.percent(50);
        s.positional = rng_.percent(config.positional_percent);

        // Prices spread log-uniformly from about 50 cents to about 800 dollars.
        s.prev = round_price(std::exp(std::log(0.5) + rng_.uniform() * std::log(1600.0)));
        // About 6 stocks in 100 are in play: they open 8 to 58 percent away from the previous
        // close, upwards in 7 cases of 10. The others open with a deviation of 1.2 percent.
        const bool in_play = rng_.percent(6);
        const double gap = in_play ? (rng_.percent(70) ? 1 : -1) * (0.08 + rng_.uniform() * 0.5)
                                   : rng_.normal() * 0.012;
        s.open = round_price(s.prev * (1 + gap));
        // Volatility for a whole day: 0.015 to 0.045 for a quiet stock, 0.08 to 0.11 for one in
        // play, and 0.04 more below five dollars.
        s.sigma = (in_play ? 0.08 : 0.015) + rng_.uniform() * 0.03 + (s.prev < 5 ? 0.04 : 0);
        // Spread log-uniformly from 20,000 to 30 million shares a day.
        s.avg_vol = std::exp(std::log(2e4) + rng_.uniform() * std::log(1500.0));
        s.trade_size = 40 + rng_.uniform() * 260;
        s.shares = static_cast<std::int64_t>(s.avg_vol * (60 + rng_.uniform() * 200));
        if (!rng_.percent(config.null_percent))
            s.float_shares = static_cast<std::int64_t>(static_cast<double>(s.shares) * (0.3 + rng_.uniform() * 0.65));

        // The first half hour of the session has passed.
        const double activity = (in_play ? 4 + rng_.uniform() * 8 : 0.4 + rng_.uniform() * 1.4);
        // 1800 of 23400 seconds, about 0.077 of the day. With an average of 1,000,000 shares and
        // an activity of 1, some 76,900 have been traded.
        const double elapsed = clock_ / kSessionSeconds;
        s.vol = static_cast<std::int64_t>(s.avg_vol * elapsed * activity);
        s.tc = static_cast<std::int64_t>(static_cast<double>(s.vol) / s.trade_size) + 1;
        // Price moves grow with the square root of time, so 0.077 of the day gives about 0.28 of
        // the daily volatility.
        s.last = round_price(s.open * std::exp(s.sigma * std::sqrt(elapsed) * rng_.normal()));
        // The high must not lie below the open or the last price, hence the factor of at least 1;
        // trade() then keeps it so.
        s.hod = round_price(std::max(s.open, s.last) * (1 + rng_.uniform() * s.sigma * 0.3));
        s.hodc = static_cast<std::uint32_t>(rng_.below(in_play ? 40 : 8));
        // Prices the volume so far at the middle of the open and the last price.
        s.dvol = static_cast<double>(s.vol) * (s.open + s.last) / 2;
        s.vpm = static_cast<double>(s.vol) / (clock_ / 60) * (0.5 + rng_.uniform());
        s.clock = clock_;
        s.ah_last = s.last;
        stocks_.push_back(std::move(s));
    }
}

void Market::trade(Stock& s, double until) {
    // update() can draw a stock twice at the same clock. The minimum of one second lets it trade
    // again and keeps the pace below from dividing by zero.
    const double dt = std::max(1.0, until - s.clock);
    s.clock = until;
    const double step = s.sigma * std::sqrt(dt / kSessionSeconds);
    s.last = round_price(s.last * std::exp(step * rng_.normal()));
    // Equalling the high does not count; hodc goes up for a higher price alone.
    if (s.last > s.hod) {
        s.hod = s.last;
        ++s.hodc;
    }
    const double expected = s.avg_vol * dt / kSessionSeconds * (0.5 + rng_.uniform() * 2);
    // The added share makes each trade raise the volume, even when the expected amount rounds down
    // to 0.
    const auto shares = static_cast<std::int64_t>(expected * std::exp(0.5 * rng_.normal())) + 1;
    s.vol += shares;
    s.tc += static_cast<std::int64_t>(static_cast<double>(shares) / s.trade_size) + 1;
    s.dvol += static_cast<double>(shares) * s.last;
    // Volume per minute follows the latest pace with some memory.
    const double pace = static_cast<double>(shares) / (dt / 60);
    // At 1000 a minute so far and a latest pace of 2000, the new value is 1200.
    s.vpm = s.vpm * 0.8 + pace * 0.2;
}

void Market::write_row(std::string& out, const Stock& s) const {
    // Time is measured at the stock's own last trade, not at the market's clock, so an idle stock
    // keeps its rvol. An rvol of 2 means twice the average volume for that time of day.
    const double elapsed = std::max(60.0, s.clock) / kSessionSeconds;
    // The order is that of the positional form and must match the keys in reference::symbol_row.
    const std::array<Field, 15> fields = {
        text("sym", s.sym),
        maybe_text("name", s.name),
        number("last", s.last),
        maybe_number("chg", s.no_chg, round2((s.last / s.prev - 1) * 100)),
        integer("vol", s.vol),
        maybe_number("rvol", s.no_rvol, round2(static_cast<double>(s.vol) / (s.avg_vol * elapsed))),
        s.float_shares ? integer("float", *s.float_shares) : null("float"),
        maybe_number("gap", s.no_gap, round2((s.open / s.prev - 1) * 100)),
        number("hod", s.hod),
        integer("hodc", s.hodc),
        number("dvol", std::round(s.dvol)),
        maybe_number("mcap", s.no_mcap, std::round(static_cast<double>(s.shares) * s.last)),
        s.sector ? text("sector", kSectors[*s.sector]) : null("sector"),
        integer("tc", s.tc),
        integer("vpm", static_cast<std::int64_t>(s.vpm)),
    };
    write_fields(out, fields, s.positional, s.omit_nulls);
}

void Market::write_ah_row(std::string& out, const Stock& s) const {
    // Here prev is the last price of the regular session and chg is measured against it, unlike in
    // write_row, which uses the previous close.
    const std::array<Field, 7> fields = {
        text("sym", s.sym),
        maybe_text("name", s.name),
        number("last", s.ah_last),
        number("prev", s.last),
        number("chg", round2((s.ah_last / s.last - 1) * 100)),
        integer("vol", s.ah_vol),
        number("dvol", std::round(s.ah_dvol)),
    };
    write_fields(out, fields, s.positional, s.omit_nulls);
}

std::string Market::snapshot() const {
    std::string out;
    // 280 bytes a row is an estimate that saves reallocations; longer rows still fit, as the
    // string grows.
    out.reserve(stocks_.size() * 280 + 64);
    out += R"({"type":"snapshot","symbols":[)";
    for (std::size_t i = 0; i < stocks_.size(); ++i) {
        if (i) out += ',';
        write_row(out, stocks_[i]);
    }
    out += "]}";
    return out;
}

std::string Market::update(std::size_t count, double seconds) {
    clock_ += seconds;
    std::string out;
    out.reserve(count * 280 + 64);
    out += R"({"type":"update","symbols":[)";
    // With no stocks the count becomes 0, and the loop does not index an empty list.
    count = std::min(count, stocks_.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Draws with replacement, so one message may hold a stock twice, the later row being the
        // newer state.
        Stock& s = stocks_[rng_.below(stocks_.size())];
        trade(s, clock_);
        if (i) out += ',';
        write_row(out, s);
    }
    out += "]}";
    return out;
}

std::string Market::afterhours(std::size_t count) {
    for (Stock& s : stocks_) {
        // The usual move is 0.3 of the daily volatility; about 2 stocks in 100 also jump up by as
        // much as three times it.
        const double move = s.sigma * 0.3 * rng_.normal() + (rng_.percent(2) ? s.sigma * 3 * rng_.uniform() : 0);
        // Starts from the session's last price, not the previous after-hours one, so moves do not
        // add up over calls while the volume below does.
        s.ah_last = round_price(s.last * std::exp(move));
        const auto shares = static_cast<std::int64_t>(s.avg_vol * 0.002 * rng_.uniform());
        s.ah_vol += shares;
        s.ah_dvol += static_cast<double>(shares) * s.ah_last;
    }
    std::vector<std::size_t> order(stocks_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    count = std::min(count, order.size());
    const auto gain = [this](std::size_t i) { return stocks_[i].ah_last / stocks_[i].last; };
    // Sorts just the first count places, largest gain first, and needs count to be at most the
    // size, as capped above. A large count also brings in stocks that fell.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                      [&](std::size_t a, std::size_t b) { return gain(a) > gain(b); });
    std::string out = R"({"type":"afterhours","symbols":[)";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        write_ah_row(out, stocks_[order[i]]);
    }
    out += "]}";
    return out;
}

// size is a minimum: a text already that long comes back unchanged. The object needs at least one
// member, because the padding starts with a comma.
std::string padded_json_object(std::string object, std::size_t size) {
    static constexpr std::string_view kPad = R"(,"pad":"")";
    if (object.size() >= size || object.empty() || object.back() != '}') return object;
    if (object.size() + kPad.size() <= size) {
        object.pop_back();
        object += kPad.substr(0, kPad.size() - 1);
        // The 2 leaves room for the closing quote and brace. For {"a":1} and a size of 20, the
        // text is 14 bytes long here, 4 fillers follow and the end makes 20.
        object.append(size - object.size() - 2, 'x');
        object += "\"}";
    } else {
        // Too few bytes are missing for a pad member, so spaces go after the brace, where JSON
        // allows them.
        object.resize(size, ' ');
    }
    return object;
}

std::string Market::ping() const {
    std::string out = R"({"type":"ping","ts":)";
    // The market's clock in milliseconds: 1800000 before the first update.
    append_integer(out, static_cast<std::int64_t>(clock_ * 1000));
    out += '}';
    return out;
}

// The number i goes out as vol, dvol and tc, so a receiver can tell from the values which message
// it holds.
std::string burst_message(std::size_t i, std::size_t bytes) {
    const std::string n = std::to_string(i);
    return padded_json_object(R"({"type":"update","symbols":[{"sym":"SEQ","last":1,"vol":)" + n +
                                  R"(,"hod":1,"hodc":0,"dvol":)" + n + R"(,"tc":)" + n + R"(,"vpm":0}]})",
                              bytes);
}

// Prepares messages by really trading: the market moves on one second for each, so the volumes
// grow in the order of the pool.
std::vector<std::string> update_pool(Market& market, std::size_t count) {
    count = std::max<std::size_t>(count, 1);
    // Rounds up to about five rows per stock: 1000 stocks at 300 rows a message give 17 messages.
    // The minimum of 1 for count, set above, prevents a division by zero.
    const std::size_t messages = std::max<std::size_t>(1, (5 * market.size() + count - 1) / count);
    std::vector<std::string> pool;
    pool.reserve(messages);
    for (std::size_t i = 0; i < messages; ++i) pool.push_back(market.update(count, 1.0));
    return pool;
}

}  // namespace varediz::sim
