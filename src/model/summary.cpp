#include "model/summary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace varediz::model {

namespace {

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
    }
    const Top3<Item>& result() const { return top_; }

private:
    static constexpr std::size_t kTopN = 3;
    Top3<Item> top_;
    std::array<Key, kTopN> keys_{};
};

}  // namespace

Summary summarize(const RowMap& rows) {
    struct SectorGroup {
        double sum = 0;
        std::size_t count = 0;
        std::size_t first = 0;  // map position of the group's first row
    };
    // One group per sector that rows hold now, by its place among them. The pass reads the
    // dense summary column, not the rows: a row is read only when it makes a top three.
    const SectorTable& sectors = rows.sectors();
    std::vector<SectorGroup> groups(sectors.held().size());
    // Positions, read as rows only at the end.
    TopN<std::size_t, double> leaders;
    TopN<std::size_t, std::uint32_t> hod;
    Summary s;
    const auto fields = rows.summary_fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const SummaryFields& k = fields[i];
        if (k.positive_last) {
            ++s.symbols;
            leaders.offer(i, k.dvol);
        }
        if (k.has_chg) {
            s.up += k.chg > 0;
            s.down += k.chg < 0;
            if (k.sector != kNoSector) {
                SectorGroup& g = groups[sectors.place(k.sector)];
                if (g.count++ == 0) g.first = i;
                g.sum += k.chg;
            }
        }
        if (k.hodc != 0) {
            ++s.hod_breaks;
            hod.offer(i, k.hodc);
        }
    }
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
        strongest.offer({sectors.name(sectors.held()[place]), mean}, std::fabs(mean));
    }
    s.sectors = strongest.result();
    const auto to_rows = [&](const Top3<std::size_t>& top) {
        Top3<const SymbolRow*> out;
        for (const std::size_t i : top) out.items[out.size++] = &rows[i];
        return out;
    };
    s.leaders = to_rows(leaders.result());
    s.hod = to_rows(hod.result());
    return s;
}

}  // namespace varediz::model
