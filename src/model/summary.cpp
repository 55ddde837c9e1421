#include "model/summary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace varediz::model {

namespace {

constexpr std::size_t kPrefetchRows = 2048 / sizeof(SummaryFields);

// Larger first; NaN below every number, so the ranking stays a strict weak order.
bool ranks_above(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a > b); }
bool ranks_above(std::uint32_t a, std::uint32_t b) { return a > b; }

// The first three items of a stable sort by key, largest first, in one pass: an item moves
// past only items it strictly outranks, so among equal keys the one offered first stays ahead.
template <class Item, class Key>
class TopN {
public:
    void offer(const Item& item, Key key) {
        std::size_t pos = top_.size;
        while (pos > 0 && ranks_above(key, keys_[pos - 1])) --pos;
        if (pos >= kTopN) return;
        for (std::size_t i = std::min(top_.size, kTopN - 1); i > pos; --i) {
            top_.items[i] = top_.items[i - 1];
            keys_[i] = keys_[i - 1];
        }
        top_.items[pos] = item;
        keys_[pos] = key;
        top_.size = std::min(top_.size + 1, kTopN);
        bar_ = keys_[kTopN - 1];
        // Any key outranks NaN but NaN, so a NaN at the bottom leaves the list open.
        open_ = top_.size < kTopN || bar_ != bar_;
    }
    // False only when offer(item, key) would not change the list. Once the list is full, most
    // items of a large pass fail this one comparison, made without a branch.
    bool admits(Key key) const { return open_ | (key > bar_); }
    const Top3<Item>& result() const { return top_; }

private:
    static constexpr std::size_t kTopN = 3;
    Top3<Item> top_;
    std::array<Key, kTopN> keys_{};
    Key bar_{};         // the last key, when the list is full
    bool open_ = true;  // not full, or NaN last: admits() lets every key through
};

}  // namespace

Summary summarize(const RowMap& rows) {
    struct SectorGroup {
        double sum = 0;
        std::size_t count = 0;
        std::size_t first = 0;  // map position of the group's first row
    };
    // One group per sector that rows hold now, by its place among them, and one more that
    // takes the rows of no sector or no change, so that every row adds to some group without
    // a branch; that last group is never shown. Ids stay below kNoSector, and every id from
    // sector_count() on has the last place.
    const auto places = rows.sector_places();
    const std::size_t ids = rows.sector_count();
    std::vector<SectorGroup> groups(places[ids] + 1);
    TopN<const SymbolRow*, double> leaders;
    TopN<const SymbolRow*, std::uint32_t> hod;
    // The dense summary column, not the rows: a row is read only when it makes a top three.
    // The counts are plain locals and the conditions that come in no order (the signs, a
    // break or not) are added as 0 or 1, so the pass has no branch the data can mislead.
    std::size_t symbols = 0, up = 0, down = 0, hod_breaks = 0;
    const auto keys = rows.summary_fields();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A frame comes 100 ms after the last one, when the column has left the caches, and
        // the hardware alone fetches it too late: ask for it 2 KiB ahead of the pass.
        if (i + kPrefetchRows < keys.size()) __builtin_prefetch(&keys[i + kPrefetchRows]);
        const SummaryFields& k = keys[i];
        symbols += k.positive_last;
        if (k.positive_last && leaders.admits(k.dvol)) leaders.offer(&rows[i], k.dvol);
        up += k.has_chg & (k.chg > 0);
        down += k.has_chg & (k.chg < 0);
        // No change, or no sector: the last group.
        SectorGroup& g = groups[places[std::min<std::size_t>(k.sector | (k.has_chg - 1u), ids)]];
        if (g.count++ == 0) g.first = i;
        g.sum += k.chg;
        hod_breaks += k.hodc != 0;
        if ((k.hodc != 0) & hod.admits(k.hodc)) hod.offer(&rows[i], k.hodc);
    }
    groups.pop_back();
    Summary s;
    s.symbols = symbols;
    s.up = up;
    s.down = down;
    s.hod_breaks = hod_breaks;
    // Groups in order of first appearance, so that equal means rank as the rows came. Each
    // mean is its group's sum, added up in map order, divided once.
    std::vector<std::uint32_t> present;
    for (std::uint32_t place = 0; place < groups.size(); ++place)
        if (groups[place].count > 0) present.push_back(place);
    std::sort(present.begin(), present.end(),
              [&](std::uint32_t a, std::uint32_t b) { return groups[a].first < groups[b].first; });
    TopN<Summary::Sector, double> strongest;
    for (std::uint32_t place : present) {
        const double mean = groups[place].sum / static_cast<double>(groups[place].count);
        strongest.offer({rows.sector_name(rows.held_sectors()[place]), mean}, std::fabs(mean));
    }
    s.sectors = strongest.result();
    s.leaders = leaders.result();
    s.hod = hod.result();
    return s;
}

}  // namespace varediz::model
